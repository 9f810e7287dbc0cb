// INTERIM: stand-ins for the table requests until they are in.  The handlers
// answer "request identifier not served".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "qvmeth.h"
#include "qvtbl.h"

extern "C" {

std::atomic<qv_interim_hook_t> qvinterim_hook{nullptr};

QV_INTERIM_HANDLER(qvoeast)
QV_INTERIM_HANDLER(qvoefix)
QV_INTERIM_HANDLER(qvoegrp)
QV_INTERIM_HANDLER(qvoesgs)

}  // extern "C"
