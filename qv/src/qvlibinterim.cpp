// INTERIM: stand-ins for the library, lock and access-control requests until
// they are in.  The handlers answer "request identifier not served"; the
// free routines act on the stand-in handles of qvlib.h; record-level
// sharing starts as nothing; a lock holder is named from the list of
// connection blocks.
#include <cstdlib>
#include <cstring>

#include "qvmeth.h"
#include "qvlib.h"
#include "zstr.h"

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

// Walks the connection list under its own lock.
int qvownid(int32_t ownpid, QV_OWNINFO* info) {
  int found = 0;
  pthread_mutex_lock(&QVDGCBLOCK);
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) {
    QVDGCB* g = reinterpret_cast<QVDGCB*>(l);
    if (__atomic_load_n(&g->zultid, __ATOMIC_SEQ_CST) != ownpid) continue;
    int n = zstrip(g->user, (int)strnlen(g->user, sizeof g->user - 1));
    memcpy(info->ryxouser, g->user, (size_t)n);
    info->ryxouser[n] = '\0';
    n = zstrip(g->osuser, (int)strnlen(g->osuser, sizeof g->osuser - 1));
    memcpy(info->osuser, g->osuser, (size_t)n);
    info->osuser[n] = '\0';
    found = 1;
    break;
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  if (!found) {
    strcpy(info->ryxouser, "********");
    strcpy(info->osuser, "********");
  }
  return found;
}

int32_t rlinit(RL_PARM*) {
  qvinterim_report(QV_IE_RLINIT, 0);
  return 0;
}

}  // extern "C"
