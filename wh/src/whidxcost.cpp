// Costing of a segment-evaluated (EVAL1) index tree: the segment list is
// gathered (whseglist.cpp), the number of evaluation threads is lowered so
// that a thread gets up to four segments when few rows of each match, and
// index nodes that are cheap to test row by row, or touch so many index
// values that probing them costs more than it saves, move into the row
// tree.  What stays is pre-evaluated over the segment list.
//
// segload, the share of a segment's rows expected to match, is the root's
// segrows over the index segment size.  A node is cheap when it makes at
// most 8 probes or the whole plan expects at most 200 rows.
//
// The index segment size is the low 32 bits of the table header's 64-bit
// value.  When those bits are 0 there is no segment count to divide by: the
// plan then uses no index at all (the index tree joins the row tree), as
// for a segment size the table request refuses.
//
// Locking: runs on the planning thread, which owns the handle.
#include <climits>
#include <cstdio>

#include "damdf.h"
#include "daopn.h"
#include "ixfw.h"
#include "whidxp.h"

using whidx::Info;
using whidx::IsLogic;

namespace {

constexpr int64_t kHighCostValues = 20000;

bool Cheap(const wh_node_t* w, int64_t totrows) { return w->aicnts.eval2 <= 8 || totrows <= 200; }

// A plan without index use: the index tree joins the row tree and the
// index methods go.
hs_int32_t NoIndexUse(WH_HANDLE* wh) {
  if (wh->debugfp)
    fprintf(wh->debugfp, "whinit costing: index segment size %lld unusable, no index used\n",
            (long long)(wh->fid && wh->fid->xoehdr ? wh->fid->xoehdr->idxsegsize : 0));
  if (wh->xtree) {
    hs_int32_t rc = move_indexnode(wh, -1);
    if (rc != 0) return rc;
  }
  wh->call_flags &= ~(WH_EVAL1 | WH_EVAL3 | WH_EVAL4 | WH_XTREE | WH_SEGLIST);
  wh->eval3 = nullptr;
  if (wh->seglist) {
    ixfreel(wh->seglist);
    wh->seglist = nullptr;
  }
  return 0;
}

// Every index node goes to the row tree (segload high, probes cheap).
hs_int32_t MoveAll(WH_HANDLE* wh) {
  hs_int32_t rc = 0;
  if (!wh->tree) {
    wh->tree = wh->xtree;
    wh->xtree = nullptr;
    wh->call_flags |= WH_EVAL2;
  } else if (wh->xtree->code == SQL_LOR) {
    rc = move_indexnode(wh, -1);
  } else {
    if (wh->xtree->code != SQL_LAND) {
      // A single predicate is wrapped first, so it moves as a child.
      SQLOP* land = nullptr;
      rc = get_node(&land);
      if (rc != 0) return rc;
      land->code = SQL_LAND;
      Info(land)->idx.status = WH_XST_ALL;
      rc = set_child(land, 0, wh->xtree);
      if (rc != 0) {
        free_node(land, nullptr);
        return rc;
      }
      wh->xtree = land;
    }
    SQLOP* x = wh->xtree;
    for (int32_t i = 0; i < x->u.node.narg && rc == 0; i++) {
      SQLOP* c = get_child(x, i);
      if (c && Info(c) && Info(c)->idx.status == WH_XST_ALL) rc = move_indexnode(wh, i);
    }
    if (rc != 0) return rc;
    rc = free_tree(&wh->xtree, nullptr);
  }
  if (rc != 0) return rc;
  wh->xtree = nullptr;
  if (!wh->seglist) wh->call_flags &= ~WH_EVAL1;
  if (wh->debugfp)
    tree_print("whinit costing: high segment yield prunes all nodes", wh->tree, wh->debugfp);
  return 0;
}

// The two passes over the children of a LAND index tree.
hs_int32_t PruneLand(WH_HANDLE* wh, float segload, int64_t totrows, bool* moved) {
  SQLOP* x = wh->xtree;
  int32_t n = x->u.node.narg;
  int32_t best = -1, besthigh = -1;
  int64_t bestrows = 0, highrows = 0;
  for (int32_t i = 0; i < n; i++) {
    SQLOP* c = get_child(x, i);
    if (!c) return WH_RC_INVALID;
    wh_node_t* cw = Info(c);
    if (!cw || cw->idx.status != WH_XST_ALL) continue;
    if (cw->segstats.nvalues > kHighCostValues) {
      cw->idx.flags |= WH_IDXF_HIGHCOST;
      if (besthigh < 0 || cw->segrows < highrows) {
        besthigh = i;
        highrows = cw->segrows;
      }
    } else if (best < 0 || cw->segrows < bestrows) {
      best = i;
      bestrows = cw->segrows;
    }
  }
  bool sparse = best >= 0 && bestrows < 100;
  for (int32_t i = 0; i < n; i++) {
    SQLOP* c = get_child(x, i);
    // A composite key's further columns may have gone with their head.
    if (!c) continue;
    wh_node_t* cw = Info(c);
    if (!cw || cw->idx.status != WH_XST_ALL) continue;
    bool high = cw->idx.flags & WH_IDXF_HIGHCOST;
    bool move = false;
    if (high)
      move = Cheap(cw, totrows) && !(best < 0 && i == besthigh);
    else if (i != best)
      move = Cheap(cw, totrows) && (sparse || segload > 0.25f);
    if (!move) continue;
    if (wh->debugfp && high)
      fprintf(wh->debugfp, "whinit costing: prunes high cost node %d\n", i);
    else if (wh->debugfp)
      fprintf(wh->debugfp, "whinit costing: prunes high yield node %d\n", i);
    hs_int32_t rc = move_indexnode(wh, i);
    if (rc != 0) return rc;
    *moved = true;
  }
  return *moved ? shiftnodeargs(x) : 0;
}

}  // namespace

namespace whidx {

bool TableSegs(const WH_HANDLE* wh, int64_t* segsize, int64_t* tblsegs) {
  *segsize = 0;
  *tblsegs = 0;
  if (!wh || !wh->fid || !wh->fid->xoehdr) return false;
  const DA_XOEHEAD* h = wh->fid->xoehdr;
  int64_t s = (int64_t)(uint32_t)(uint64_t)h->idxsegsize;
  if (s == 0) return false;
  int64_t n = h->numobs;
  *segsize = s;
  *tblsegs = n <= 0 ? 0 : (n - 1) / s + 1;
  return true;
}

}  // namespace whidx

extern "C" {

hs_int32_t cost_segments(WH_HANDLE* wh, int32_t* maxthreadsp, int64_t tblsegs) {
  if (!wh || !maxthreadsp || !wh->xtree || !Info(wh->xtree)) return WH_RC_INVALID;
  int64_t segsize = 0, unused = 0;
  if (!whidx::TableSegs(wh, &segsize, &unused)) return WH_RC_INVALID;
  FILE* fp = wh->debugfp;
  int64_t nsegs = tblsegs;
  if (wh->seglist) {
    int r = ixcntl(wh->seglist, &nsegs);
    if (r != 0) {
      return wh_trap_error("whinit", __LINE__, r == 1 ? IX_RC_FAIL : r);
    }
  }
  if (nsegs == 0) {
    if (fp) fputs("whinit costing: detects no TRUE segments (TRIVIALLY FALSE)\n", fp);
    wh->call_flags = WH_FALSE;
    return 0;
  }
  wh_node_t* root = Info(wh->xtree);
  float segload = (float)root->segrows / (float)segsize;
  int64_t n;
  if (segload > 0.5f)
    n = nsegs;
  else if (segload > 0.25f)
    n = (nsegs + 1) / 2;
  else if (segload > 0.1f)
    n = (nsegs + 2) / 3;
  else
    n = (nsegs + 3) / 4;
  if (n < *maxthreadsp) {
    if (fp)
      fprintf(fp, "whinit costing: segment yield of %d reduces whthrds from %d to %d\n",
              (int)(root->segrows > INT32_MAX ? INT32_MAX : root->segrows), *maxthreadsp, (int)n);
    *maxthreadsp = (int32_t)n;
  }
  int64_t totrows = root->segrows;
  if (__builtin_mul_overflow(totrows, nsegs, &totrows) || totrows > INT32_MAX) totrows = INT32_MAX;
  hs_int32_t rc = 0;
  if (Cheap(root, totrows) && segload > 0.75f) return MoveAll(wh);
  bool moved = false;
  if (wh->xtree->code == SQL_LAND) {
    rc = PruneLand(wh, segload, totrows, &moved);
    if (rc != 0) return rc;
  }
  if (moved && fp) {
    tree_print("whinit costing: wh-tree after costing", wh->tree, fp);
    tree_print("whinit costing: INDEX-tree after costing", wh->xtree, fp);
  }
  if (wh->xtree) {
    rc = preeval_segments(wh, wh->xtree, wh->seglist);
    if (rc != 0) return rc;
    if (wh->seglist) ixrwndl(wh->seglist);
  }
  return 0;
}

hs_int32_t wh_cost_indextree(WH_HANDLE* wh, int32_t* iflags, int32_t* maxthreadsp) {
  if (!wh || !iflags || !maxthreadsp) return WH_RC_INVALID;
  if (wh->seglist) {
    ixfreel(wh->seglist);
    wh->seglist = nullptr;
  }
  FILE* fp = wh->debugfp;
  int64_t segsize = 0, tblsegs = 0;
  if (!whidx::TableSegs(wh, &segsize, &tblsegs)) return NoIndexUse(wh);
  bool costing = *iflags & WH_IF_COST;
  hs_int32_t rc = 0;
  if (costing && tblsegs < 1) {
    if (fp) fprintf(fp, "whinit costing: Table size (%d segs) to small for costing\n", (int)tblsegs);
    // Never below one thread.
    int32_t lim = tblsegs < 1 ? 1 : (int32_t)tblsegs;
    if (lim < *maxthreadsp) {
      if (fp)
        fprintf(fp, "whinit costing: Table size reduces whthrds from %d to %d\n", *maxthreadsp, lim);
      *maxthreadsp = lim;
    }
    if (fp) tree_print("whinit: INDEX tree after split", wh->xtree, fp);
  } else if (costing || ((wh->call_flags & WH_EVAL1) && (wh->call_flags & WH_SEGLIST))) {
    int32_t alltrue = 0;
    if (!wh->xtree) return WH_RC_INVALID;
    rc = gatherseglists(wh, wh->xtree, &wh->seglist, &alltrue, costing);
    if (rc != 0) return rc;
    if (fp) tree_print("whinit: INDEX tree after split", wh->xtree, fp);
    if (costing) {
      if ((*iflags & WH_IF_SEGPRE) && !wh->tree) {
        rc = preeval_segments(wh, wh->xtree, wh->seglist);
        if (rc != 0) return rc;
        if (wh->seglist) ixrwndl(wh->seglist);
      } else {
        rc = cost_segments(wh, maxthreadsp, tblsegs);
        if (rc != 0) return rc;
      }
    }
  } else if (fp) {
    tree_print("whinit: INDEX tree after split", wh->xtree, fp);
  }
  if (wh->seglist) ixrwndl(wh->seglist);
  if ((wh->call_flags & WH_SEGLIST) && !wh->seglist) {
    wh->call_flags &= ~WH_SEGLIST;
    if (fp && (wh->call_flags & WH_EVAL1)) fputs("whinit: checking all index segments\n", fp);
  }
  return 0;
}

}  // extern "C"
