// The choice of the index tree's method: the index nodes are counted by the
// evaluation methods they allow (analyze_indexes), a conjunction holding a
// near-unique equality keeps only the most selective such node in the index
// tree, and the counts of the root then give batch evaluation (EVAL3), the
// whole-table row list (EVAL4) or segment evaluation (EVAL1).  The move of
// one index node into the row tree (move_indexnode) serves the choice and
// costing (whidxcost.cpp).
//
// Counts of a node (aicnts), summed over a subtree: `total` index
// predicates, `eval4` and `eval3` those that list and batch evaluation
// answer, `eval2` the probes (1 per comparison, the values of a list).
// Marks: WH_IDXF_SEGLIST (the node can produce a segment list) and
// WH_IDXF_NEARUNIQ (an equality fixing a whole key of an index whose
// distinct values are at least 3/4 of its rows).
//
// Locking: runs on the planning thread, which owns the handle.
#include <cstdio>

#include "daidx.h"
#include "whgs.h"
#include "whidxp.h"

using whidx::Info;
using whidx::IsLogic;

namespace {

constexpr int32_t kMarks = WH_IDXF_SEGLIST | WH_IDXF_NEARUNIQ | WH_IDXF_HIGHCOST;

// Distinct values per row of an index; 0 without rows.
double Density(const DA_KEYSTR* k) {
  if (k->keystat.highobs < 1) return 0.0;
  return (double)k->keystat.numvals / (double)k->keystat.highobs;
}

// Probes of a value list: a value set counts its values, any other
// element 1.
int64_t ListProbes(SQLOP* list) {
  if (!list) return 0;
  int64_t n = 0;
  for (int32_t i = 0; i < list->u.node.narg; i++) {
    SQLOP* e = get_child(list, i);
    if (e && (e->code == SQL_SETN || e->code == SQL_SETC))
      n += e->u.setleaf.num > 0 ? e->u.setleaf.num : 0;
    else
      n++;
  }
  return n;
}

hs_int32_t AnalyzeLeaf(SQLOP* node, wh_node_t* w, bool costing) {
  wh_idx_t* x = &w->idx;
  const DA_KEYSTR* k = x->xkeystr;
  if (x->status == WH_XST_NONE || !k || !(k->keyflags & 0x40)) return WH_RC_INVALID;
  bool simple = k->nvar == 1;
  wh_aicnts_t* c = &w->aicnts;
  switch (x->ntype) {
    case WH_XNT_COMPARELIT:
      c->eval2++;
      if (node->code == SQL_CEQ) {
        x->flags |= WH_IDXF_SEGLIST;
        if (simple) {
          c->eval3++;
          c->eval4++;
        }
        if (x->key.len == k->length && Density(k) >= 0.75) x->flags |= WH_IDXF_NEARUNIQ;
      } else if (node->code != SQL_CNE) {
        x->flags |= WH_IDXF_SEGLIST;
        if (simple) c->eval4++;
      }
      break;
    case WH_XNT_INLITSET:
    case WH_XNT_INSJSET:
    case WH_XNT_INMIXSET:
      if (x->ntype != WH_XNT_INMIXSET || costing) x->flags |= WH_IDXF_SEGLIST;
      c->eval2 = ListProbes(x->valu);
      if (simple && x->ntype != WH_XNT_INSJSET) c->eval4++;
      break;
    case WH_XNT_NINLITSET:
    case WH_XNT_NINMIXSET:
      c->eval2 = x->valu ? x->valu->u.node.narg : 0;
      break;
    default:
      return WH_RC_INVALID;
  }
  c->total++;
  return 0;
}

// The row tree as a LAND (made one around the old row tree when needed)
// with `node` appended; without a row tree `node` becomes it and the plan
// gets EVAL2.
hs_int32_t ToRowTree(WH_HANDLE* wh, SQLOP* node) {
  if (!wh->tree) {
    wh->tree = node;
    wh->call_flags |= WH_EVAL2;
    return 0;
  }
  if (wh->tree->code != SQL_LAND) {
    SQLOP* land = nullptr;
    hs_int32_t rc = get_node(&land);
    if (rc != 0) return rc;
    land->code = SQL_LAND;
    rc = set_child(land, 0, wh->tree);
    if (rc != 0) {
      free_node(land, nullptr);
      return rc;
    }
    wh->tree = land;
  }
  return set_child(wh->tree, wh->tree->u.node.narg, node);
}

// Empties the slot that holds `node` anywhere in the tree; true when found.
bool Unhook(SQLOP* t, SQLOP* node) {
  if (!t || !IsLogic(t)) return false;
  for (int32_t i = 0; i < t->u.node.narg; i++) {
    SQLOP* c = get_child(t, i);
    if (c == node) return set_child(t, i, nullptr) == 0;
    if (Unhook(c, node)) return true;
  }
  return false;
}

}  // namespace

extern "C" {

hs_int32_t analyze_indexes(WH_HANDLE* wh, SQLOP* xtree, int32_t do_costing) {
  wh_node_t* w = Info(xtree);
  if (!wh || !xtree || !w) return WH_RC_INVALID;
  w->aicnts = wh_aicnts_t{};
  w->idx.flags &= ~kMarks;
  if (!IsLogic(xtree)) return AnalyzeLeaf(xtree, w, do_costing != 0);
  bool isand = xtree->code == SQL_LAND;
  bool anyl = false, alll = true, anyu = false, allu = true;
  for (int32_t i = 0; i < xtree->u.node.narg; i++) {
    SQLOP* c = get_child(xtree, i);
    if (!c) return WH_RC_INVALID;
    wh_node_t* cw = Info(c);
    if (!cw || cw->idx.status != WH_XST_ALL) continue;
    hs_int32_t rc = analyze_indexes(wh, c, do_costing);
    if (rc != 0) return rc;
    w->aicnts.total += cw->aicnts.total;
    w->aicnts.eval4 += cw->aicnts.eval4;
    w->aicnts.eval3 += cw->aicnts.eval3;
    w->aicnts.eval2 += cw->aicnts.eval2;
    bool l = cw->idx.flags & WH_IDXF_SEGLIST, u = cw->idx.flags & WH_IDXF_NEARUNIQ;
    anyl |= l;
    alll &= l;
    anyu |= u;
    allu &= u;
  }
  if ((isand && anyl) || alll) w->idx.flags |= WH_IDXF_SEGLIST;
  if ((isand && anyu) || allu) w->idx.flags |= WH_IDXF_NEARUNIQ;
  return 0;
}

hs_int32_t move_indexnode(WH_HANDLE* wh, int32_t arg) {
  if (!wh || !wh->xtree) return WH_RC_INVALID;
  if (arg == -1) {
    SQLOP* x = wh->xtree;
    wh->xtree = nullptr;
    return ToRowTree(wh, x);
  }
  SQLOP* x = wh->xtree;
  if (!IsLogic(x) || arg < 0 || arg >= x->u.node.narg) return WH_RC_INVALID;
  SQLOP* node = get_child(x, arg);
  if (!node) return WH_RC_INVALID;
  hs_int32_t rc = set_child(x, arg, nullptr);
  if (rc == 0) rc = ToRowTree(wh, node);
  if (rc != 0) {
    // A failing append leaves the node out of the row tree: back in its
    // place, so that nothing is lost or held twice.
    set_child(x, arg, node);
    return rc;
  }
  // The further columns of a composite key go with their head.
  wh_idxkey_t* key = &Info(node)->idx.key;
  for (int32_t i = 1; i < key->ncnt && key->nodes; i++) {
    SQLOP* part = key->nodes[i];
    if (!part || part == node || !Unhook(wh->xtree, part)) continue;
    rc = ToRowTree(wh, part);
    if (rc != 0) {
      // Not in either tree: release it rather than lose it.  Its
      // predicate is then missing from the plan, so the failure ends it.
      free_tree(&part, nullptr);
      return rc;
    }
  }
  return 0;
}

hs_int32_t wh_plan_indextree(WH_HANDLE* wh, int32_t* iflags, WHGS_HANDLE* gshandle) {
  if (!wh || !iflags || !wh->xtree) return WH_RC_INVALID;
  hs_int32_t rc = analyze_indexes(wh, wh->xtree, *iflags & WH_IF_COST);
  if (rc != 0) return rc;
  if (gshandle && whgsplanmetascan(gshandle, wh)) {
    *iflags &= ~WH_IF_COST;
    if (wh->call_flags & WH_EVAL5) return 0;
  }
  // Near-unique shortcut: the most selective near-unique node answers the
  // conjunction; the row tree tests the rest on its few rows.
  bool shortcut = (*iflags & WH_IF_COST) && (Info(wh->xtree)->idx.flags & WH_IDXF_NEARUNIQ);
  if (shortcut && wh->xtree->code == SQL_LAND) {
    SQLOP* x = wh->xtree;
    int32_t keep = -1;
    int64_t best = 0;
    for (int32_t i = 0; i < x->u.node.narg; i++) {
      wh_node_t* cw = Info(get_child(x, i));
      if (!cw || cw->idx.status != WH_XST_ALL || !(cw->idx.flags & WH_IDXF_NEARUNIQ)) continue;
      if (keep < 0 || cw->aicnts.total < best) {
        keep = i;
        best = cw->aicnts.total;
      }
    }
    bool moved = false;
    for (int32_t i = 0; i < x->u.node.narg; i++) {
      SQLOP* c = get_child(x, i);
      if (i == keep || !c || !Info(c) || Info(c)->idx.status != WH_XST_ALL) continue;
      rc = move_indexnode(wh, i);
      if (rc != 0) return rc;
      moved = true;
    }
    if (moved) {
      rc = shiftnodeargs(x);
      if (rc != 0) return rc;
      if (x->u.node.narg == 1) whidx::Collapse(&wh->xtree);
      // The counts of what is left.
      rc = analyze_indexes(wh, wh->xtree, *iflags & WH_IF_COST);
      if (rc != 0) return rc;
      if (wh->debugfp)
        tree_print("whinit costing: wh-tree after near unique xtree pruning", wh->tree, wh->debugfp);
    }
  }
  SQLOP* r = wh->xtree;
  wh_node_t* rw = Info(r);
  bool open = (*iflags & WH_IF_EVAL34) || shortcut;
  if (open && rw->aicnts.total == 1 && rw->aicnts.eval3 == 1) {
    wh->call_flags |= WH_EVAL3;
    wh->eval3 = r;
  } else if (open && rw->aicnts.total == rw->aicnts.eval4) {
    wh->call_flags |= WH_EVAL4;
  } else {
    wh->call_flags |= WH_EVAL1;
    if (rw->idx.flags & WH_IDXF_SEGLIST) wh->call_flags |= WH_SEGLIST;
  }
  wh->call_flags |= WH_XTREE;
  return 0;
}

}  // extern "C"
