// Metascan evaluation (EVAL5): the statistics of every key range of the
// index tree, from the indexes' statistics scans, into one record of the
// caller.  No row list is built and no row is read.
//
// Ranges handed to an index's gscan, low and high bound (an absent key is
// an open bound):
//   CEQ, a value-list member   [key, key]
//   CLT, CLE                    (open, key) with IX_LT or IX_LE
//   CGT, CGE                    (key, open) with IX_GT or IX_GE
//   a range member              its low and high keys with its codes
// A set leaf (IN a value set) scans each of its values, as segment
// evaluation probes each.  The children of LAND and LOR all add to the same record: the counts
// describe the selected rows only for a single predicate, which is what the
// metascan planner lets through.
//
// Locking: thread 0's key state, like EVAL3 and EVAL4 (see wh.h).
#include <cstring>

#include "ixbld.h"
#include "ixfw.h"
#include "whidxp.h"

using whidx::Info;
using whidx::IsLogic;

namespace {

void Bound(IX_SEGOP_T* p, void* key, int32_t op, int32_t len) {
  memset(p, 0, sizeof *p);
  p->value = key;
  p->op = op;
  p->v_length = key ? len : 0;
}

hs_int32_t Scan(IX_INDEX_T* ix, IX_SEGOP_T* lo, IX_SEGOP_T* hi, IX_GSCAN* scanp) {
  hs_int32_t rc = ix->fp.gscan ? ix->fp.gscan(ix, lo, hi, scanp) : IX_RC_FAIL;
  if (rc != 0) {
    return wh_trap_error("wheval5", __LINE__, rc);
  }
  return 0;
}

hs_int32_t Leaf(SQLOP* tree, wh_node_t* w, IX_GSCAN* scanp) {
  wh_idx_t* x = &w->idx;
  if (x->status != WH_XST_ALL) return WH_RC_INVALID;
  IX_INDEX_T* ix = x->ixh;
  if (!ix || !x->key.tsm || x->key.numthreads < 1) return WH_RC_INVALID;
  wh_idxtsm_t* ts = &x->key.tsm[0];
  unsigned char* kb = (unsigned char*)ts->keybuf;
  int32_t len = x->key.len;
  IX_SEGOP_T lo, hi;
  int32_t nk = 0;
  if (x->ntype == WH_XNT_COMPARELIT && !(x->flags & WH_IDXF_HEAD)) {
    hs_int32_t rc = whmakeidxkey(tree, 0, nullptr, &nk);
    if (rc != 0) return rc;
    switch (tree->code) {
      case SQL_CEQ:
        Bound(&lo, kb, IX_GE, len);
        Bound(&hi, kb, IX_LE, len);
        break;
      case SQL_CLT:
      case SQL_CLE:
        Bound(&lo, nullptr, IX_GE, len);
        Bound(&hi, kb, tree->code == SQL_CLT ? IX_LT : IX_LE, len);
        break;
      case SQL_CGT:
      case SQL_CGE:
        Bound(&lo, kb, tree->code == SQL_CGT ? IX_GT : IX_GE, len);
        Bound(&hi, nullptr, IX_LE, len);
        break;
      default:
        return WH_RC_INVALID;
    }
    return Scan(ix, &lo, &hi, scanp);
  }
  if (x->ntype == WH_XNT_INSJSET && !(x->flags & WH_IDXF_HEAD)) {
    // Every value of the set leaf, each as an equality range: its key
    // building takes the next value on each call.
    SQLOP* set = x->valu ? get_child(x->valu, 0) : nullptr;
    if (!set || (set->code != SQL_SETN && set->code != SQL_SETC)) return WH_RC_INVALID;
    if (ts->vds) ((ix_var_t*)ts->vds)[0].value = nullptr;
    for (int32_t m = 0; m < set->u.setleaf.num; m++) {
      hs_int32_t rc = whmakeidxkey(tree, 0, nullptr, &nk);
      if (rc != 0) return rc;
      Bound(&lo, kb, IX_GE, len);
      Bound(&hi, kb, IX_LE, len);
      rc = Scan(ix, &lo, &hi, scanp);
      if (rc != 0) return rc;
    }
    return 0;
  }
  wh_idxset_t* sp = (wh_idxset_t*)ts->setptrs;
  whidx::ResetMembers(ts, &x->key);
  int32_t hoff = whidx::HighOff(&x->key, x->xkeystr);
  for (int64_t k = 0; k < x->key.permutations; k++) {
    hs_int32_t rc = whmakeidxkey(tree, 0, sp, &nk);
    if (rc != 0) return rc;
    if (nk == 1) {
      Bound(&lo, kb, IX_GE, len);
      Bound(&hi, kb, IX_LE, len);
    } else {
      SQLOP* m = whidx::RangeMember(tree, sp);
      if (!m) return WH_RC_KEY;
      int32_t lop, hop;
      whidx::RangeOps(m->code, &lop, &hop);
      Bound(&lo, kb, lop, len);
      Bound(&hi, kb + hoff, hop, len);
    }
    rc = Scan(ix, &lo, &hi, scanp);
    if (rc != 0) return rc;
    if (!whidx::Advance(sp, x->key.setcnt)) break;
  }
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t eval5(WH_HANDLE* wh, SQLOP* tree, IX_GSCAN* scanp) {
  wh_node_t* w = Info(tree);
  if (!wh || !tree || !w || !scanp) return WH_RC_INVALID;
  if (!IsLogic(tree)) return Leaf(tree, w, scanp);
  for (int32_t i = 0; i < tree->u.node.narg; i++) {
    SQLOP* c = get_child(tree, i);
    if (!c) return WH_RC_INVALID;
    if (!Info(c) || Info(c)->idx.status != WH_XST_ALL) continue;
    hs_int32_t rc = eval5(wh, c, scanp);
    if (rc != 0) return rc;
  }
  return 0;
}

hs_int32_t wheval5(WH_HANDLE* where_handle, IX_GSCAN* scanp) {
  if (!where_handle) return WH_RC_ARGS;
  if (!(where_handle->call_flags & WH_EVAL5)) return WH_RC_NOIDX;
  return eval5(where_handle, where_handle->xtree, scanp);
}

}  // extern "C"
