// Segment lists of the index tree and their pre-evaluation.
//
// Every index can tell, before any row is read, which of the table's index
// segments may hold keys a predicate selects: gatherseglists asks the index
// of each leaf (its preseg and prepnt operations, one probe per key) and
// combines the answers through LAND (IX_AND) and LOR (IX_OR) into the
// plan's segment list, a row list in which row k + 1 stands for segment k.
// No list means every segment.  With costing it also estimates, per node,
// the index values touched (nvalues), the segments (nsegs) and the rows
// (nrows, and segrows per segment) that match.  preeval_segments lets each
// index pre-evaluate its keys over that list once, so that segment
// evaluation (wheval1) takes each segment's rows from the index's state.
//
// Keys are built in thread 0's key state.  Probing a value list stops as
// soon as the list has become "every segment", unless costing still counts
// values, and then at 20000 values.
//
// An index whose type has no pre-evaluation (the framework's default slots)
// is left to probe segment by segment: its nodes are passed over rather
// than failing the plan.
//
// Locking: runs on the planning thread, which owns the handle.
#include <climits>
#include <cstdio>
#include <cstring>

#include "daidx.h"
#include "damdf.h"
#include "daopn.h"
#include "hsnum.h"
#include "hsutil.h"
#include "ixbld.h"
#include "ixfw.h"
#include "whidxp.h"

using whidx::Info;
using whidx::IsLogic;

namespace {

#define TRAP(rc) wh_trap_error("whinit", __LINE__, (hs_int32_t)(rc))

constexpr int64_t kMaxValues = 20000;

struct Gather {
  WH_HANDLE* wh;
  bool costing;
  int64_t tblsegs;
};

bool SameIndex(const DA_KEYSTR* a, const DA_KEYSTR* b) {
  if (!a || !b) return false;
  if (a == b) return true;
  if (!a->name || !b->name) return false;
  int16_t l = a->name->len;
  if (l != b->name->len || l < 0 || l > U_SNAMELEN) return false;
  return hscasecmp(a->name->name, b->name->name, l) == 0;
}

int64_t Clamp32(int64_t v) { return v < 1 ? 1 : v > INT32_MAX ? INT32_MAX : v; }

// A probe of the index that failed: the index's own status when it says
// the file is damaged (the request then names the table), else the key's.
hs_int32_t KeyFailure(hs_int32_t r) { return ix_damage_status(r) ? r : WH_RC_KEY; }

void SetSegrows(wh_node_t* w) {
  w->segrows = w->segstats.nsegs < 1 ? 0 : w->segstats.nrows / w->segstats.nsegs;
}

void Probe(IX_SEGOP_T* p, ix_list_t list, void* value, int32_t op, int32_t len, ix_list_t hy) {
  memset(p, 0, sizeof *p);
  p->list = list;
  p->value = value;
  p->op = op;
  p->v_length = len;
  p->hy_list = hy;
}

void ToNode(wh_node_t* w, const IX_SEGSTATS_T& st) {
  w->segstats.segratio = st.segratio;
  w->segstats.maxsegratio = st.maxsegratio;
  w->segstats.nsegs = st.nsegs;
  w->segstats.nvalues = st.nvalues;
  w->segstats.nrows = st.nrows;
}

// Estimates of a leaf whose index gives no list.
void NoListEstimates(const Gather& g, wh_node_t* w) {
  const DA_KEYSTR* k = w->idx.xkeystr;
  int64_t numvals = k ? k->keystat.numvals : 0;
  int64_t numobs = g.wh->fid->xoehdr->numobs;
  wh_segstats_t* s = &w->segstats;
  if (w->idx.ntype == WH_XNT_NINMIXSET) {
    s->nvalues = numvals / 2;
    s->nsegs = g.tblsegs / 2;
    s->nrows = numobs / 2;
    return;
  }
  s->nvalues = w->idx.ntype == WH_XNT_NINLITSET && w->idx.valu ? w->idx.valu->u.node.narg : 1;
  s->nsegs = g.tblsegs;
  if (s->nvalues == numvals || numvals < 1) {
    // Without a value count nothing is known: every row may qualify.
    s->nrows = numobs;
  } else {
    float r = (float)numobs * (float)(numvals - s->nvalues) / (float)numvals;
    s->nrows = r < 1.0f ? 0 : r >= 4e18f ? (int64_t)4e18 : (int64_t)r;
  }
}

void TraceLeaf(const Gather& g, wh_node_t* w, bool nolist) {
  FILE* fp = g.wh->debugfp;
  if (!fp) return;
  const U_SNAME* n = w->idx.xkeystr ? w->idx.xkeystr->name : nullptr;
  int len = n && n->len > 0 && n->len <= U_SNAMELEN ? n->len : 0;
  fprintf(fp, "whinit: INDEX %.*s %s %d%% of segs (%s maxsegratio %d%%)\n", len, n ? n->name : "",
          nolist ? "uses at least" : "uses", (int)w->segstats.segratio,
          nolist ? "EXCEEDS" : "WITHIN", (int)w->segstats.maxsegratio);
}

// The key of member m of a value set in thread 0's key state, as
// whmakeidxkey builds it for the member after the one before: a set of
// 8-byte numbers on a key of one 8-byte part takes the member's bytes in
// the index's order (ixmkkey's conversion) without the builder's walk over
// the key parts; every other set goes through whmakeidxkey.
hs_int32_t MemberKey(SQLOP* tree, const wh_idx_t* x, const SQLOP* set, wh_idxtsm_t* ts, int32_t m) {
  ix_var_t* v = (ix_var_t*)ts->vds;
  if (set->code == SQL_SETN && x->key.ncnt == 1 && x->key.nodes && x->key.nodes[0] == tree && v &&
      ts->keybuf && set->u.setleaf.p && m >= 0 && m < set->u.setleaf.num && x->xkeystr &&
      whidx::PartLen(x->xkeystr, 0) == 8) {
    const char* member = (const char*)set->u.setleaf.p + (size_t)m * 8;
    v[0].type = IX_NUMERIC;
    v[0].length = 8;
    v[0].value = member;
    hsnumkey8(ts->keybuf, member);
    return 0;
  }
  int32_t nk = 0;
  return whmakeidxkey(tree, 0, nullptr, &nk);
}

hs_int32_t GatherNode(const Gather& g, SQLOP* tree, ix_list_t* out, int32_t* alltrue);

hs_int32_t GatherLogic(const Gather& g, SQLOP* tree, wh_node_t* w, ix_list_t* out,
                       int32_t* alltrue) {
  int32_t op = tree->code == SQL_LAND ? IX_AND : IX_OR;
  bool isor = op == IX_OR;
  ix_list_t acc = nullptr;
  bool all = false, first = true;
  const DA_KEYSTR* prev = nullptr;
  int64_t nrows = 0, nvalues = 0;
  for (int32_t i = 0; i < tree->u.node.narg; i++) {
    SQLOP* c = get_child(tree, i);
    if (!c) {
      ixfreel(acc);
      return WH_RC_INVALID;
    }
    wh_node_t* cw = Info(c);
    if (!cw || cw->idx.status != WH_XST_ALL) continue;
    ix_list_t cl = nullptr;
    int32_t cat = 0;
    hs_int32_t rc = GatherNode(g, c, &cl, &cat);
    if (rc != 0) {
      ixfreel(acc);
      return rc;
    }
    if (!cl && !cat) {
      // A child that restricts nothing yet claims to: logged, refused.
      ixfreel(acc);
      wh_trap_error("whinit", __LINE__, WH_RC_INVALID);
      return WH_RC_INVALID;
    }
    if (cl && !all) {
      if (!acc) {
        acc = cl;
      } else {
        int r = ixop(acc, cl, acc, op);
        ixfreel(cl);
        if (r != 0) {
          ixfreel(acc);
          return TRAP(r == 1 ? IX_RC_FAIL : r);
        }
      }
    } else {
      ixfreel(cl);
      if (isor) {
        ixfreel(acc);
        acc = nullptr;
        all = true;
        if (!g.costing) break;
      }
    }
    if (g.costing) {
      int64_t n = cw->segstats.nrows;
      if (first) {
        nrows = n;
      } else if (isor) {
        int64_t big = nrows > n ? nrows : n, small = nrows > n ? n : nrows;
        int64_t sum = 0;
        if (__builtin_add_overflow(SameIndex(prev, cw->idx.xkeystr) ? nrows : big,
                                   SameIndex(prev, cw->idx.xkeystr) ? n : small / 2, &sum))
          sum = INT64_MAX;
        nrows = Clamp32(sum);
      } else {
        nrows = Clamp32((nrows < n ? nrows : n) / 2);
      }
      nvalues += cw->segstats.nvalues;
      prev = cw->idx.xkeystr;
      first = false;
    }
  }
  if (g.costing) {
    w->segstats.nrows = nrows;
    w->segstats.nvalues = nvalues;
    int64_t cnt = g.tblsegs;
    if (acc) {
      int r = ixcntl(acc, &cnt);
      if (r != 0) {
        ixfreel(acc);
        return TRAP(r == 1 ? IX_RC_FAIL : r);
      }
    }
    w->segstats.nsegs = cnt;
    SetSegrows(w);
  }
  *out = acc;
  *alltrue = acc ? 0 : 1;
  return 0;
}

hs_int32_t GatherLeaf(const Gather& g, SQLOP* tree, wh_node_t* w, ix_list_t* out,
                      int32_t* alltrue) {
  wh_idx_t* x = &w->idx;
  w->segstats = wh_segstats_t{};
  w->segrows = 0;
  if (!(x->flags & WH_IDXF_SEGLIST)) {
    if (g.costing) {
      NoListEstimates(g, w);
      SetSegrows(w);
    }
    return 0;
  }
  IX_INDEX_T* ix = x->ixh;
  if (!ix || !x->key.tsm || x->key.numthreads < 1 || !ix->fp.preseg || !ix->fp.prepnt)
    return WH_RC_INVALID;
  wh_idxtsm_t* ts = &x->key.tsm[0];
  unsigned char* kb = (unsigned char*)ts->keybuf;
  IX_SEGSTATS_T st{};
  ix_list_t hy = nullptr;
  bool probed = false, failed = false;
  hs_int32_t rc = 0;
  int32_t nk = 0;
  bool single = !(x->flags & WH_IDXF_HEAD);
  // Further probes are needed while a list is kept, or while costing
  // counts values below the limit.
  auto more = [&] { return hy || (g.costing && st.nvalues < kMaxValues); };

  if (x->ntype == WH_XNT_INSJSET && single) {
    SQLOP* set = x->valu ? get_child(x->valu, 0) : nullptr;
    if (!set || (set->code != SQL_SETN && set->code != SQL_SETC)) return WH_RC_INVALID;
    if (ts->vds) ((ix_var_t*)ts->vds)[0].value = nullptr;
    for (int32_t m = 0; m < set->u.setleaf.num; m++) {
      if (MemberKey(tree, x, set, ts, m) != 0) {
        rc = WH_RC_KEY;
        break;
      }
      IX_SEGOP_T p;
      Probe(&p, nullptr, kb, IX_EQ, x->key.len, hy);
      hs_int32_t r = ix->fp.preseg(ix, &p, 1, &st);
      hy = p.hy_list;
      probed = true;
      if (r != 0) {
        rc = KeyFailure(r);
        break;
      }
      if (!more()) break;
    }
  } else if (x->ntype == WH_XNT_COMPARELIT && single) {
    int op = whidx::IxCode(tree->code);
    if (op < 0 || op == IX_NE) return WH_RC_INVALID;
    rc = whmakeidxkey(tree, 0, nullptr, &nk);
    if (rc == WH_RC_KEY) {
      *alltrue = 1;
      return 0;
    }
    if (rc != 0) return rc;
    IX_SEGOP_T p;
    Probe(&p, nullptr, kb, op, x->key.len, nullptr);
    hs_int32_t r = ix->fp.preseg(ix, &p, 1, &st);
    hy = p.hy_list;
    probed = true;
    if (r != 0) rc = KeyFailure(r);
  } else {
    wh_idxset_t* sp = (wh_idxset_t*)ts->setptrs;
    whidx::ResetMembers(ts, &x->key);
    int32_t hoff = whidx::HighOff(&x->key, x->xkeystr);
    for (int64_t k = 0; k < x->key.permutations; k++) {
      if (whmakeidxkey(tree, 0, sp, &nk) != 0) {
        rc = WH_RC_KEY;
        break;
      }
      IX_SEGOP_T p, q;
      hs_int32_t r;
      if (nk == 1) {
        Probe(&p, nullptr, kb, IX_EQ, x->key.len, hy);
        r = ix->fp.preseg(ix, &p, 1, &st);
      } else {
        SQLOP* m = whidx::RangeMember(tree, sp);
        if (!m) {
          rc = WH_RC_KEY;
          break;
        }
        int32_t lo, hi;
        whidx::RangeOps(m->code, &lo, &hi);
        Probe(&p, nullptr, kb, lo, x->key.len, hy);
        Probe(&q, nullptr, kb + hoff, hi, x->key.len, nullptr);
        r = ix->fp.prepnt(ix, &p, &q, 1, &st);
      }
      hy = p.hy_list;
      probed = true;
      if (r != 0) {
        // The index cannot narrow this list: every segment.
        failed = true;
        break;
      }
      if (!more() || !whidx::Advance(sp, x->key.setcnt)) break;
    }
  }
  if (rc != 0 || failed) {
    ixfreel(hy);
    hy = nullptr;
  }
  ToNode(w, st);
  if (g.costing) SetSegrows(w);
  if (probed && rc == 0) TraceLeaf(g, w, hy == nullptr);
  if (rc != 0) return rc;
  *out = hy;
  *alltrue = hy ? 0 : 1;
  return 0;
}

hs_int32_t GatherNode(const Gather& g, SQLOP* tree, ix_list_t* out, int32_t* alltrue) {
  *out = nullptr;
  *alltrue = 1;
  wh_node_t* w = Info(tree);
  if (!tree || !w) return WH_RC_INVALID;
  if (IsLogic(tree)) return GatherLogic(g, tree, w, out, alltrue);
  if (w->idx.status != WH_XST_ALL) return WH_RC_INVALID;
  return GatherLeaf(g, tree, w, out, alltrue);
}

// Whether the index pre-evaluates keys (its type replaced the defaults).
bool CanPreeval(const IX_INDEX_T* ix) {
  return ix && ix->fp.preeval && ix->fp.preevalpnt && ix->fp.preevallist && ix->fp.preevalcln &&
         ix->fp.preeval != ix_default_preeval && ix->fp.preevalpnt != ix_default_preevalpnt &&
         ix->fp.preevallist != ix_default_preevallist;
}

hs_int32_t PreevalLeaf(SQLOP* tree, wh_node_t* w, ix_list_t seglist) {
  wh_idx_t* x = &w->idx;
  IX_INDEX_T* ix = x->ixh;
  if (!ix || !x->key.tsm || x->key.numthreads < 1) return WH_RC_INVALID;
  if (!CanPreeval(ix)) return 0;
  if (x->preevalpvt) {
    ix->fp.preevalcln(ix, x->preevalpvt);
    x->preevalpvt = nullptr;
  }
  x->didpreeval = 0;
  wh_idxtsm_t* ts = &x->key.tsm[0];
  unsigned char* kb = (unsigned char*)ts->keybuf;
  void* state = nullptr;
  hs_int32_t rc = 0;
  int32_t nk = 0;
  bool single = !(x->flags & WH_IDXF_HEAD);
  auto one = [&](int32_t op) -> hs_int32_t {
    if (seglist) ixrwndl(seglist);
    IX_SEGOP_T p;
    Probe(&p, seglist, kb, op, x->key.len, nullptr);
    p.ixpriv = state;
    hs_int32_t r = ix->fp.preeval(ix, &p);
    state = p.ixpriv;
    return r != 0 ? TRAP(r) : 0;
  };
  if (x->ntype == WH_XNT_INSJSET && single) {
    SQLOP* set = x->valu ? get_child(x->valu, 0) : nullptr;
    if (!set || (set->code != SQL_SETN && set->code != SQL_SETC)) return WH_RC_INVALID;
    if (ts->vds) ((ix_var_t*)ts->vds)[0].value = nullptr;
    for (int32_t m = 0; m < set->u.setleaf.num && rc == 0; m++) {
      rc = MemberKey(tree, x, set, ts, m);
      if (rc == 0) rc = one(IX_EQ);
    }
  } else if (x->ntype == WH_XNT_COMPARELIT && single) {
    int op = whidx::IxCode(tree->code);
    if (op < 0) return WH_RC_INVALID;
    rc = whmakeidxkey(tree, 0, nullptr, &nk);
    if (rc == 0) rc = one(op);
  } else {
    wh_idxset_t* sp = (wh_idxset_t*)ts->setptrs;
    whidx::ResetMembers(ts, &x->key);
    int32_t hoff = whidx::HighOff(&x->key, x->xkeystr);
    for (int64_t k = 0; k < x->key.permutations && rc == 0; k++) {
      rc = whmakeidxkey(tree, 0, sp, &nk);
      if (rc != 0) break;
      if (nk == 1) {
        rc = one(IX_EQ);
      } else {
        SQLOP* m = whidx::RangeMember(tree, sp);
        if (!m) {
          rc = WH_RC_KEY;
          break;
        }
        int32_t lo, hi;
        whidx::RangeOps(m->code, &lo, &hi);
        if (seglist) ixrwndl(seglist);
        IX_SEGOP_T p, q;
        Probe(&p, seglist, kb, lo, x->key.len, nullptr);
        Probe(&q, seglist, kb + hoff, hi, x->key.len, nullptr);
        p.ixpriv = state;
        hs_int32_t r = ix->fp.preevalpnt(ix, &p, &q);
        state = p.ixpriv;
        if (r != 0) rc = TRAP(r);
      }
      if (rc == 0) whidx::Advance(sp, x->key.setcnt);
    }
  }
  if (rc != 0) {
    // The index keeps no state after its own failure; one left by earlier
    // keys goes back to it.
    if (state) ix->fp.preevalcln(ix, state);
    return rc;
  }
  x->didpreeval = 1;
  x->preevalpvt = state;
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t gatherseglists(WH_HANDLE* wh, SQLOP* tree, ix_list_t* seglist, int32_t* alltrue,
                          int32_t do_costing) {
  if (!seglist || !alltrue) return WH_RC_INVALID;
  *seglist = nullptr;
  *alltrue = 1;
  if (!wh || !tree || !wh->fid) return WH_RC_INVALID;
  Gather g{wh, do_costing != 0, 0};
  int64_t segsize = 0;
  if (!whidx::TableSegs(wh, &segsize, &g.tblsegs)) return WH_RC_INVALID;
  return GatherNode(g, tree, seglist, alltrue);
}

hs_int32_t preeval_segments(WH_HANDLE* wh, SQLOP* tree, ix_list_t seglist) {
  wh_node_t* w = Info(tree);
  if (!wh || !tree || !w) return WH_RC_INVALID;
  if (IsLogic(tree)) {
    for (int32_t i = 0; i < tree->u.node.narg; i++) {
      SQLOP* c = get_child(tree, i);
      if (!c) return WH_RC_INVALID;
      if (!Info(c) || Info(c)->idx.status != WH_XST_ALL) continue;
      hs_int32_t rc = preeval_segments(wh, c, seglist);
      if (rc != 0) return rc;
    }
    return 0;
  }
  if (w->idx.status != WH_XST_ALL) return 0;
  return PreevalLeaf(tree, w, seglist);
}

}  // extern "C"
