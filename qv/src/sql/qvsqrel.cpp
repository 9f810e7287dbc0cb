// The release of SQL statements and connections, and of every module and
// connection of a client connection when it ends.
//
// Failures while releasing are written to the server log and do not stop
// the release.  The driver's terminate is not called at the client's end:
// the native driver's ends the process-wide access-control layer, which the
// other clients of a record-level server still use.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "qvmeth.h"
#include "qvsql.h"
#include "qvsqfet.h"
#include "vv.h"
#include "xh.h"
#include "yf.h"

extern "C" {

int32_t qvfrstmt(QV_SQPSTMT* st) {
  int32_t result = 0;
  qvsqfstop(st);  // joins a running fetch thread, never waiting on the client without limit
  QV_SQPCON* con = st->con;
  if (st->sqlstmt && con && con->mod && con->mod->sqlmod.fnc.destroy) {
    int32_t rc = con->mod->sqlmod.fnc.destroy(st->sqlstmt);
    if (rc != 0) {
      hsprint("Error destroying SQL statement context: %s\n", hsstrer(rc));
      result = rc;
    }
  }
  st->sqlstmt = nullptr;
  free(st->sqlvars);
  st->sqlvars = nullptr;
  free(st->sqlbuf);
  st->sqlbuf = st->combuf = st->compressbuf = nullptr;
  if (st->log) st->log->mt.closelog(st->log);
  st->log = nullptr;
  if (con && con->gcb) osmdel(con->gcb->osm, st->objid);
  hslunlink(&st->list);
  free(st);
  return result;
}

int32_t qvfrcon(QV_SQPCON* con) {
  while (!hslempty(&con->stmts)) qvfrstmt(reinterpret_cast<QV_SQPSTMT*>(con->stmts.next));
  if (con->sqlcon.log) con->sqlcon.log->mt.closelog(con->sqlcon.log);
  con->sqlcon.log = nullptr;
  int32_t result = 0;
  if (con->mod && con->mod->sqlmod.fnc.disconnect) {
    int32_t rc = con->mod->sqlmod.fnc.disconnect(&con->sqlcon);
    if (rc != 0) {
      hsprint("qvfrcon: Disconnect returned failure: %s\n", hsstrer(rc));
      result = rc;
    }
  }
  yfdel(999, vvgvlcb(9), vvgvlcb(10));
  if (con->libname[0] && !con->borrowed) {
    char ref[9];
    memset(ref, ' ', 8);
    memcpy(ref, con->libname, strnlen(con->libname, 8));
    ref[8] = '\0';
    xhldasn(ref);
  }
  if (con->runflags & QV_RUN_LOCKINIT) pthread_mutex_destroy(&con->runlock);
  for (int& fd : con->monstop)
    if (fd >= 0) close(fd);
  free(con->conopts);
  if (con->gcb) osmdel(con->gcb->osm, con->objid);
  hslunlink(&con->list);
  free(con);
  return result;
}

int32_t qvsqshut(QVDGCB* gcb) {
  qvrelhook_report(QV_RH_SQSHUT, 0);
  while (!hslempty(&gcb->sqlmod)) {
    auto* mod = reinterpret_cast<QV_SQPMOD*>(gcb->sqlmod.next);
    while (!hslempty(&mod->cons)) qvfrcon(reinterpret_cast<QV_SQPCON*>(mod->cons.next));
    hslunlink(&mod->list);
    free(mod);
  }
  return 0;
}

int32_t qvsqbusy(QVDGCB* gcb) {
  if (!gcb->sqlmod.next) return 0;
  for (QV_LIST* m = gcb->sqlmod.next; m != &gcb->sqlmod; m = m->next) {
    auto* mod = reinterpret_cast<QV_SQPMOD*>(m);
    for (QV_LIST* c = mod->cons.next; c != &mod->cons; c = c->next) {
      auto* con = reinterpret_cast<QV_SQPCON*>(c);
      for (QV_LIST* t = con->stmts.next; t != &con->stmts; t = t->next)
        if (reinterpret_cast<QV_SQPSTMT*>(t)->dptid != 0) return 1;
    }
  }
  return 0;
}

}  // extern "C"
