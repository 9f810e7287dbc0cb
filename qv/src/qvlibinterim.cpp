// INTERIM: stand-ins for the member, listing, utility-file and truncate
// requests until they are in.  The handlers answer "request identifier not
// served"; the utility-file release acts on the stand-in handle of qvlib.h.
#include <cstdlib>
#include <cstring>

#include "qvmeth.h"
#include "qvlib.h"
#include "zstr.h"

extern "C" {

QV_INTERIM_HANDLER(qvdexis)
QV_INTERIM_HANDLER(qvdedop)
QV_INTERIM_HANDLER(qvdedrd)
QV_INTERIM_HANDLER(qvdecls)
QV_INTERIM_HANDLER(qvdedel)
QV_INTERIM_HANDLER(qvdernm)
QV_INTERIM_HANDLER(qvceopn)
QV_INTERIM_HANDLER(qvcerop)
QV_INTERIM_HANDLER(qvceclo)
QV_INTERIM_HANDLER(qvcered)
QV_INTERIM_HANDLER(qvcewrt)
QV_INTERIM_HANDLER(qvcefor)
QV_INTERIM_HANDLER(qvcetrc)
QV_INTERIM_HANDLER(qvcelok)
QV_INTERIM_HANDLER(qvhetrunc)

int32_t qvfryce(QV_YCEHDL* yce, int del) {
  qvinterim_report(QV_IE_FRYCE, del);
  hslunlink(&yce->list);
  free(yce);
  return 0;
}

}  // extern "C"
