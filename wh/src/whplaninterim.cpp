// INTERIM: the choice of the index tree's method and its costing, until
// index planning and costing are in.  The choice counts the index nodes as
// the planner will (without costing, so no near-unique shortcut and no
// metascan question on this path): with planning flag 0x2, an index tree
// of one equality on a one-column index is read in batches (EVAL3), one
// that list evaluation answers whole becomes a row list (EVAL4), anything
// else is evaluated segment by segment (EVAL1).  Costing gathers no
// segment list and moves nothing: every segment is checked.
#include <cstdio>

#include "daidx.h"
#include "whidxp.h"

using whidx::Info;
using whidx::IsLogic;

namespace {

struct Counts {
  int64_t total = 0, eval4 = 0, eval3 = 0;
};

hs_int32_t Count(SQLOP* node, Counts* c) {
  wh_node_t* w = Info(node);
  if (!node || !w) return WH_RC_INVALID;
  if (IsLogic(node)) {
    for (int32_t i = 0; i < node->u.node.narg; i++) {
      SQLOP* k = get_child(node, i);
      if (!k) return WH_RC_INVALID;
      if (!Info(k) || Info(k)->idx.status != WH_XST_ALL) continue;
      hs_int32_t rc = Count(k, c);
      if (rc != 0) return rc;
    }
    return 0;
  }
  const DA_KEYSTR* k = w->idx.xkeystr;
  if (w->idx.status == WH_XST_NONE || !k || !(k->keyflags & 0x40)) return WH_RC_INVALID;
  bool simple = k->nvar == 1;
  switch (w->idx.ntype) {
    case WH_XNT_COMPARELIT:
      if (node->code == SQL_CEQ && simple) {
        c->eval3++;
        c->eval4++;
      } else if (node->code != SQL_CEQ && node->code != SQL_CNE && simple) {
        c->eval4++;
      }
      break;
    case WH_XNT_INLITSET:
    case WH_XNT_INMIXSET:
      if (simple) c->eval4++;
      break;
    case WH_XNT_INSJSET:
    case WH_XNT_NINLITSET:
    case WH_XNT_NINMIXSET:
      break;
    default:
      return WH_RC_INVALID;
  }
  c->total++;
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t wh_plan_indextree(WH_HANDLE* wh, int32_t* iflags, WHGS_HANDLE*) {
  if (!wh || !iflags || !wh->xtree) return WH_RC_INVALID;
  Counts c;
  hs_int32_t rc = Count(wh->xtree, &c);
  if (rc != 0) return rc;
  bool open = (*iflags & WH_IF_EVAL34) != 0;
  if (open && c.total == 1 && c.eval3 == 1) {
    wh->call_flags |= WH_EVAL3;
    wh->eval3 = wh->xtree;
  } else if (open && c.total == c.eval4) {
    wh->call_flags |= WH_EVAL4;
  } else {
    wh->call_flags |= WH_EVAL1;
  }
  wh->call_flags |= WH_XTREE;
  return 0;
}

hs_int32_t wh_cost_indextree(WH_HANDLE* wh, int32_t*, int32_t*) {
  if (!wh) return WH_RC_INVALID;
  if (wh->seglist) {
    ixfreel(wh->seglist);
    wh->seglist = nullptr;
  }
  if (wh->debugfp && wh->xtree) tree_print("whinit: INDEX tree after split", wh->xtree, wh->debugfp);
  if (wh->call_flags & WH_SEGLIST) {
    wh->call_flags &= ~WH_SEGLIST;
    if (wh->debugfp && (wh->call_flags & WH_EVAL1))
      fputs("whinit: checking all index segments\n", wh->debugfp);
  }
  return 0;
}

}  // extern "C"
