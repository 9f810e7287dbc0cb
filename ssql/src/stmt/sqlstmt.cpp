// One statement's parse, and the closing of the tables and external opens
// it holds.
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hspwmask.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlstmt.h"
#include "sqp.h"
#include "sqxstr.h"
#include "xc.h"
#include "xci.h"
#include "xh.h"
#include "xm.h"
#include "yp.h"
#include "zstr.h"

namespace {

// Debug bit of the parse tree trace (_TREE).
constexpr uint64_t kDbgTree = 0x1000;

// Closes the open table of a data set through the access layer in force;
// a failure is logged and the handle is dropped all the same.
void CloseTable(SQLDS* ds) {
  if (!ds->fid) return;
  sqlxver(sqldsio(nullptr)->close(static_cast<XO_FID*>(ds->fid), 0));
  ds->fid = nullptr;
}

// Closes one external open by its kind; the entry is left closed (kind 3).
void CloseExternal(SQL_GCB* gcb, SQL_XCOPEN* xc) {
  if (xc->fid) {
    switch (xc->type) {
      case 1:
        sqlxver(xcclose(static_cast<XC_FID*>(xc->fid), 1));
        break;
      case 2:
        sqlxver(xciclos(xc->fid));
        break;
      case 4:
        sqpclos(gcb, static_cast<SQPTABLE*>(xc->fid));
        break;
      default:
        break;
    }
  }
  xc->fid = nullptr;
  xc->type = 3;
}

}  // namespace

void sqlstmt(SQL_GCB* gcb, char* query, int32_t* more, int32_t* synerr, char** retquery) {
  SQLOP* tree = nullptr;
  int m = 0;
  int loc = -1;
  char* text = nullptr;
  int rc = SQLPparse(gcb, query, &tree, &m, &text, &loc, gcb->opt.grammar);
  if (more) *more = m;
  *synerr = rc;
  if (rc == 0) {
    gcb->yow.tree = tree;
    if ((gcb->opt.dbg & kDbgTree) || (hsdebugbuild && sqldbg(gcb, "$parse"))) {
      xpslog("SQL tree after parsing:%n");
      sqltrep(gcb, tree);
    }
  }
  if (retquery) {
    *retquery = text;
    return;
  }
  if (!text) return;
  if (rc != 0 && *text) {
    // The statement's text may hold passwords (a CONNECT's connection
    // text, table options): the echo masks them.
    int64_t n = 0;
    char* m = hspwmaskdup(text, (int64_t)strlen(text), &n);
    if (m) xpmlog(3, 707, m);
    free(m);
  }
  xmfree(gcb->sqlpool, text, -1);
}

void sqlclos(SQL_GCB* gcb, int32_t) {
  for (SQLDS* ds = gcb->sqlds.list; ds; ds = ds->next) CloseTable(ds);
  for (SQL_XCOPEN* xc = gcb->xc_list; xc; xc = xc->next) CloseExternal(gcb, xc);
}

void sqldsclose(SQL_GCB* gcb, SQLDS* ds) {
  SQLDS* prev = nullptr;
  SQLDS* p = gcb->sqlds.list;
  while (p && p != ds) {
    prev = p;
    p = p->next;
  }
  if (!p) return;
  if (prev)
    prev->next = p->next;
  else
    gcb->sqlds.list = p->next;
  if (gcb->sqlds.last == p) gcb->sqlds.last = prev;
  if (!p->fid) return;
  CloseTable(p);
  // Numbers and tag bits come from `numds`: only the newest number can be
  // given back, or a later table would share the tag of one still open.
  if (p->num >= 1 && p->num == gcb->sqlds.numds) gcb->sqlds.numds -= 1;
}

SQLDS* sqldscheck(SQL_GCB* gcb, const FNAME3* fname) {
  char lib[8];
  if (fname->lib.libref[0] == ' ')
    xhgetdeflib(lib);
  else
    memcpy(lib, fname->lib.libref, 8);
  int len = fname->mem.len;
  if (len < 0 || len > (int)sizeof fname->mem.name) return nullptr;
  for (SQLDS* ds = gcb->sqlds.list; ds; ds = ds->next)
    if (ds->fid && memcmp(ds->lib, lib, 8) == 0 && ds->memlen == len &&
        wzstcmn(ds->mem, len, fname->mem.name, len) == 0)
      return ds;
  return nullptr;
}
