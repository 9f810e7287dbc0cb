// INTERIM: stand-ins for the table requests until they are in.  The handlers
// answer "request identifier not served"; the FORCESAVE close-down step acts
// on the stand-in handle of qvtbl.h.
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

QV_INTERIM_HANDLER(qvvedef)
QV_INTERIM_HANDLER(qvoeloa)
QV_INTERIM_HANDLER(qvoecls)
QV_INTERIM_HANDLER(qvoefor)
QV_INTERIM_HANDLER(qvoests)
QV_INTERIM_HANDLER(qvoegtr)
QV_INTERIM_HANDLER(qvoegst)
QV_INTERIM_HANDLER(qviedef)
QV_INTERIM_HANDLER(qviests)
QV_INTERIM_HANDLER(qvoerop)
QV_INTERIM_HANDLER(qvvenmu)
QV_INTERIM_HANDLER(qvoeast)
QV_INTERIM_HANDLER(qvoefix)
QV_INTERIM_HANDLER(qvoegrp)
QV_INTERIM_HANDLER(qvoesgs)
QV_INTERIM_HANDLER(qvoernge)

int32_t qvinterim_forcesave(QV_YOEHDL*) {
  qvinterim_report(QV_IE_FORCESAVE, 0);
  return 0;
}

}  // extern "C"
