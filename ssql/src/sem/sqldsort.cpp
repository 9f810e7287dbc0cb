// Sort sources: an ORDER BY directly over one table read is handed to the
// table engine, which then delivers the rows in that order; the SORT node
// becomes the read.  Every key must be a plain column of the read's own
// table, else the sort stays.  A read with a correlation predicate keeps
// its sort too: each run of the subquery may read its rows through an
// index on the correlated column, in that index's order and not in the one
// the table engine was asked for.
#include <cstdint>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlsem.h"
#include "sqxstr.h"
#include "xm.h"
#include "yp.h"

namespace {

// nodeflags bit of a read: its rows come in the order given to its table.
constexpr uint16_t kReadOrdered = 0x20;
// Slot of a SELECT ... INTO's target on a sort.
constexpr int32_t kIntoSlot = 10;

void GiveBack(SQL_GCB* gcb, int32_t* keys, int32_t n) {
  if (keys && gcb->sqlpool) xmfree(gcb->sqlpool, keys, (long)n * (long)sizeof(int32_t));
}

// A sort that computes something of its own (a predicate, evaluation
// lists) cannot simply become the read.
bool OnlyKeysAndInto(const SQLOP* sort) {
  const int32_t n = sort->u.node.narg;
  for (int32_t i = 2; i < n; ++i) {
    if (i == 3 || i == kIntoSlot) continue;
    const SQLOP* c = sqwget(sort, i);
    if (c && c->code != SQL_NULL) return false;
  }
  return true;
}

}  // namespace

void dfr_sort(SQL_GCB* gcb, SQLOP* sort) {
  if (!sort || sort->code != SQL_SORT) return;
  SQLOP* r = sqwget(sort, 1);
  if (!r || r->code != SQL_SRC) return;
  // Slot 3 of a read: its correlation predicate (see the note above).
  if (sqwget(r, 3)) return;
  SQLOP* tabl = sqwget(r, 1);
  if (!tabl || tabl->code != SQL_TABL || !tabl->u.tleaf.ds) return;
  SQLOP* ordr = sqwget(sort, 3);
  if (!ordr || sqlisleaf(ordr->code) || !OnlyKeysAndInto(sort)) return;
  const bool trace = hsdebugbuild && sqldbg(gcb, "dfr_sort");
  if (trace) {
    xpslog("sqldfr: dfr_sort() this.\n");
    sqltrep(gcb, sort);
  }
  const int32_t n = ordr->u.node.narg;
  if (n <= 0) return;
  SQLDS* ds = tabl->u.tleaf.ds;
  auto* keys = static_cast<int32_t*>(sqlmem(gcb, (int64_t)n * (int64_t)sizeof(int32_t), 0));
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* item = sqwget(ordr, i);
    SQLOP* key = item && !sqlisleaf(item->code) ? sqwget(item, 0) : nullptr;
    SQLSYM* s = key && key->code == SQL_SYM ? key->u.symleaf.sym : nullptr;
    // Every key must be a numbered column of the read's own table: the
    // engine can only order the rows of the table it reads.
    if (!s || s->symtype != SQL_SYM_VAR || s->var == 0 || s->u.var.ds != ds) {
      GiveBack(gcb, keys, n);
      return;
    }
    keys[i] = item->code == SQL_ASC ? s->var : -s->var;
  }
  auto* fid = static_cast<XO_FID*>(ds->fid);
  int32_t out = n;
  if (!fid || xoordr(fid, 2, n, keys, &out) != 0) {
    GiveBack(gcb, keys, n);
    return;
  }
  if (out == 0) (void)xosthcnt(fid, 1);
  r->nodeflags |= kReadOrdered;
  SQLOP* obj = sqwget(sort, 0);
  SQLOP* into = sort->u.node.narg > kIntoSlot ? sqwget(sort, kIntoSlot) : nullptr;
  sqlfret(gcb, &ordr);
  SQLOP* robj = sqwget(r, 0);
  sqlfret(gcb, &robj);
  // The sort's own extension blocks (none below eleven children) go with
  // the copy; the read's children move over.
  SQLOP* ext = sort->u.node.ext;
  while (ext) {
    SQLOP* nx = ext->u.node.ext;
    sqlfree(gcb, &ext);
    ext = nx;
  }
  sqlcopo(r, sort);
  r->u.node.ext = nullptr;
  r->u.node.narg = 0;
  sqlfree(gcb, &r);
  sqlset(gcb, sort, 0, obj);
  if (into) sqlset(gcb, sort, kIntoSlot, into);
  if (trace) {
    xpslog("sqldfr: dfr_sort() becomes this.\n");
    sqltrep(gcb, sort);
  }
  if (!ds->sort_order)
    ds->sort_order = static_cast<XO_SORT_ORDER*>(sqlmem(gcb, sizeof(XO_SORT_ORDER), 0));
  ds->sort_order->count = n;
  ds->sort_order->list = keys;
  ds->flags |= 9;
}

int32_t sqlsortsrc(SQL_GCB* gcb) {
  SQLOP* root = gcb->sqltree;
  SQLTRV trv{gcb, root, -1, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    if (n->code != SQL_SORT) continue;
    dfr_sort(gcb, n);
    n->nodeflags &= (uint16_t)~kReadOrdered;
  }
  return 0;
}
