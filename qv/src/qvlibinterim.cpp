// INTERIM: stand-ins for the library, lock and access-control requests until
// they are in.  The handlers answer "request identifier not served"; the
// free routines act on the stand-in handles of qvnbinterim.h; record-level
// sharing and the row-lock manager start as nothing.
#include <cstdlib>

#include "qvmeth.h"
#include "qvnbinterim.h"

extern "C" {

QV_INTERIM_HANDLER(qvhelas)
QV_INTERIM_HANDLER(qvhelda)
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
QV_INTERIM_HANDLER(qvhermd)
QV_INTERIM_HANDLER(qvhernm)
QV_INTERIM_HANDLER(qvhedex)
QV_INTERIM_HANDLER(qvhelok)
QV_INTERIM_HANDLER(qvhetrunc)

int32_t qvfryce(QV_YCEHDL* yce, int del) {
  qvinterim_report(QV_IE_FRYCE, del);
  hslunlink(&yce->list);
  free(yce);
  return 0;
}

// Frees the library with whatever is still open in it.
int32_t qvfryhe(QV_YHEHDL* yhe) {
  qvinterim_report(QV_IE_FRYHE, 0);
  while (!hslempty(&yhe->yoelist)) {
    QV_LIST* l = yhe->yoelist.next;
    hslunlink(l);
    free(l);
  }
  while (!hslempty(&yhe->ycelist)) {
    QV_LIST* l = yhe->ycelist.next;
    hslunlink(l);
    free(l);
  }
  hslunlink(&yhe->list);
  free(yhe);
  return 0;
}

int32_t rlinit(RL_PARM*) {
  qvinterim_report(QV_IE_RLINIT, 0);
  return 0;
}

int32_t plminit(void) {
  qvinterim_report(QV_IE_PLMINIT, 0);
  return 0;
}

}  // extern "C"
