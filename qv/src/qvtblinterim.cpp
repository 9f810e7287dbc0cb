// INTERIM: the test hook through which the stand-in handlers (the SQL
// requests, until they are in) and the release routines report their calls.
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

}  // extern "C"
