// The WHERE planner's entry: a clause in its transport form becomes a
// planned handle for one open table, with the word of method and outcome
// flags that tells the caller how to evaluate it; column resolution, the
// set-up of transcoding, pre-evaluation against the columns' minima and
// maxima, and the end of a handle.
//
// Unless the caller sets planning flag 0x1, the predicates that indexes
// answer are split off into the index tree (whidxcov.cpp), pruned against
// the indexes' minima and maxima, given their method (whidxplan.cpp) and
// opened with their key spaces (whidxopen.cpp); a segment-evaluated plan
// then gathers its segment list and, with costing, its thread count and
// the nodes it leaves to the row tree (whseglist.cpp, whidxcost.cpp).  The
// rest is the row tree, evaluated row by row (EVAL2).  A caller that plans again hands its previous handle back:
// an open EVAL3 index of the same name passes to the new plan.
//
// Status 1.  When the read is grouped (`gshandle` given) and no index tree
// was split off, the metascan planner of grouped aggregation is asked
// whether it takes the clause.  Its
// "yes" does not end the plan: whinit completes the row tree as for any
// clause and returns status 1 (bit 31 clear, not an error) with the handle
// and its flags.  Callers (the WHERE-set request) treat only negative
// statuses as failures and must keep the handle of a status-1 plan and
// apply its row test: the grouped read then decides from the flags (EVAL2
// present) whether statistics can answer it, so rows the clause excludes
// are never aggregated.
//
// Locking: whinit and whterm run on the thread of the request; a handle is
// owned by one thread while it is planned or ended.  whevalminmax keeps no
// state and may run on any thread.
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "daopn.h"
#include "damdf.h"
#include "dagcb.h"
#include "dalib.h"
#include "vzmp.h"
#include "hsutil.h"
#include "ixfw.h"
#include "wh.h"
#include "zstr.h"

namespace {

inline uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}

// Order of two numbers with missing values below all numbers, by kind.
int OrderNum(double a, double b) {
  uint64_t ba = Bits(a), bb = Bits(b);
  bool ma = (ba >> 48) == 0xFFFF, mb = (bb >> 48) == 0xFFFF;
  if (ma && mb) {
    int ra = -(int)(int8_t)(uint8_t)(ba >> 40), rb = -(int)(int8_t)(uint8_t)(bb >> 40);
    return ra < rb ? -1 : ra > rb ? 1 : 0;
  }
  if (ma) return -1;
  if (mb) return 1;
  // A NaN or infinity that is no missing value is taken as ".".
  bool na = ((ba >> 52) & 0x7FF) == 0x7FF, nb = ((bb >> 52) & 0x7FF) == 0x7FF;
  if (na || nb) {
    double dot;
    uint64_t d = 0xFFFFFE0000000000ull;
    memcpy(&dot, &d, 8);
    return OrderNum(na ? dot : a, nb ? dot : b);
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

inline int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The description of a resolved column leaf, or null.
DA_NAMESTR* Column(WH_HANDLE* wh, SQLOP* leaf) {
  DA_FID* fid = wh->fid;
  if (!fid || !fid->vars || !fid->numvar) return nullptr;
  int32_t k = leaf->u.vleaf.nvar0 - 1;
  if (k < 0 || k >= *fid->numvar) return nullptr;
  DA_NAMESTR* v = &fid->vars[k];
  return v->nvar0 == leaf->u.vleaf.nvar0 ? v : nullptr;
}

// Whether a value side holds only literals of the column's kind.
bool KindFits(SQLOP* n, bool num) {
  if (!n) return false;
  switch (n->code) {
    case SQL_LITN:
      return num;
    case SQL_LITC:
      return !num;
    case SQL_SET:
    case SQL_STNX:
    case SQL_RANB:
    case SQL_RANL:
    case SQL_RANH:
    case SQL_RANN:
      for (int32_t i = 0; i < n->u.node.narg; i++)
        if (!KindFits(get_child(n, i), num)) return false;
      return true;
    default:
      return false;
  }
}

typedef hs_int32_t (*leaf_fn)(WH_HANDLE* wh, SQLOP* leaf);

// Visits every NAME leaf of the tree; a missing child is 0x80000603.
hs_int32_t Walk(WH_HANDLE* wh, SQLOP* t, leaf_fn fn) {
  if (!t) return WH_RC_INVALID;
  if (t->code > SQL_LFHI) {
    for (int32_t i = 0; i < t->u.node.narg; i++) {
      hs_int32_t rc = Walk(wh, get_child(t, i), fn);
      if (rc != 0) return rc;
    }
    return 0;
  }
  return t->code == SQL_NAME ? fn(wh, t) : 0;
}

hs_int32_t Xcode(WH_HANDLE* wh, SQLOP* leaf) {
  DA_NAMESTR* v = Column(wh, leaf);
  if (v && v->type == DA_NSCHAR && wh->fid->head.mt.settranscodenvar0)
    (void)wh->fid->head.mt.settranscodenvar0(wh->fid, v->nvar0, 1);
  return 0;
}

hs_int32_t Preval(WH_HANDLE* wh, SQLOP* n, wh_preval_t* state);

hs_int32_t PrevalLogic(WH_HANDLE* wh, SQLOP* n, wh_preval_t* state) {
  bool isand = n->code == SQL_LAND;
  int32_t narg = n->u.node.narg;
  if (narg == 0) {
    *state = WH_PREVAL_TRUE;
    return 0;
  }
  int32_t undecided = 0;
  for (int32_t i = 0; i < narg; i++) {
    SQLOP* c = get_child(n, i);
    if (!c) return WH_RC_INVALID;
    wh_preval_t s = WH_PREVAL_NONE;
    hs_int32_t rc = Preval(wh, c, &s);
    if (rc != 0) return rc;
    if (s == WH_PREVAL_NONE) {
      undecided++;
    } else if (isand && s == WH_PREVAL_FALSE) {
      *state = WH_PREVAL_FALSE;
      return 0;
    } else if (!isand && s == WH_PREVAL_TRUE) {
      *state = WH_PREVAL_TRUE;
      return 0;
    }
  }
  *state = undecided ? WH_PREVAL_NONE : (isand ? WH_PREVAL_TRUE : WH_PREVAL_FALSE);
  return 0;
}

hs_int32_t PrevalCompare(WH_HANDLE* wh, SQLOP* n, wh_preval_t* state) {
  SQLOP* a = get_child(n, 0);
  if (!a) return WH_RC_INVALID;
  SQLOP* b = n->u.node.narg > 1 ? get_child(n, 1) : nullptr;
  if (a->code == SQL_NAME) {
    bool plain = (n->code >= SQL_CEQ && n->code <= SQL_CGE) || n->code == SQL_IN;
    DA_NAMESTR* v = Column(wh, a);
    // Only statistics that hold real values decide anything.
    const uint32_t kStats = DA_NSF_STATS | DA_NSF_STATSOK;
    if (!plain || !b || !v || (v->flags & kStats) != kStats || !v->minptr || !v->maxptr) return 0;
    bool num = v->type != DA_NSCHAR;
    if (!KindFits(b, num)) return 0;
    int32_t ans = 0;
    hs_int32_t rc = whevalminmax(&wh->whenv, n->code, b, v->minptr, v->maxptr, v->nlng, &ans);
    if (rc != 0) return rc;
    if (ans == WH_TRUE) *state = WH_PREVAL_TRUE;
    if (ans == WH_FALSE) *state = WH_PREVAL_FALSE;
    if (ans && wh->debugfp)
      fprintf(wh->debugfp, "whinit: minmax prevalue on col %.*s is %s\n", v->name ? (int)v->name_l : 0,
              v->name ? v->name : "", ans == WH_TRUE ? "TRUE" : "FALSE");
    return 0;
  }
  for (int32_t i = 0; i < n->u.node.narg; i++) {
    SQLOP* c = get_child(n, i);
    if (!c) return WH_RC_INVALID;
    if (c->code != SQL_LITN && c->code != SQL_LITC) return 0;
  }
  SQLOP res;
  int t = 0;
  hs_int32_t rc = wheval(&wh->whenv, n, nullptr, &res, 0, &t);
  if (rc != 0) return rc;
  *state = t ? WH_PREVAL_TRUE : WH_PREVAL_FALSE;
  return 0;
}

hs_int32_t Preval(WH_HANDLE* wh, SQLOP* n, wh_preval_t* state) {
  *state = WH_PREVAL_NONE;
  hs_int32_t rc = 0;
  switch (n->code) {
    case SQL_LAND:
    case SQL_LOR:
      rc = PrevalLogic(wh, n, state);
      break;
    case SQL_CEQ:
    case SQL_CNE:
    case SQL_CLT:
    case SQL_CLE:
    case SQL_CGT:
    case SQL_CGE:
    case SQL_CTEQ:
    case SQL_CTNE:
    case SQL_CTLT:
    case SQL_CTLE:
    case SQL_CTGT:
    case SQL_CTGE:
    case SQL_IN:
    case SQL_NIN:
      rc = PrevalCompare(wh, n, state);
      break;
    case SQL_LITN: {
      uint64_t b = Bits(n->u.nleaf.nbr);
      bool no = (b << 1) == 0 || ((b >> 52) & 0x7FF) == 0x7FF;
      *state = no ? WH_PREVAL_FALSE : WH_PREVAL_TRUE;
      break;
    }
    case SQL_LITC: {
      int32_t l = n->u.cleaf.leng;
      *state = l <= 0 || vzAL(' ', n->u.cleaf.c, l) ? WH_PREVAL_FALSE : WH_PREVAL_TRUE;
      break;
    }
    default:
      break;
  }
  if (rc == 0 && n->nodeinfo) ((wh_node_t*)n->nodeinfo)->state = *state;
  return rc;
}

// One element of the decision of whevalminmax: a literal against the range.
hs_int32_t MinMax(wh_env_t* env, int code, SQLOP* node, const void* minp, const void* maxp,
                  int32_t len, int32_t* ans) {
  *ans = 0;
  if (!node) return WH_RC_INVALID;
  switch (node->code) {
    case SQL_SET:
    case SQL_STNX: {
      int32_t nfalse = 0, nundec = 0;
      bool hit = false;
      int32_t n = node->u.node.narg;
      for (int32_t i = 0; i < n; i++) {
        SQLOP* e = get_child(node, i);
        if (!e) return WH_RC_INVALID;
        int32_t a = 0;
        hs_int32_t rc = MinMax(env, SQL_CEQ, e, minp, maxp, len, &a);
        if (rc != 0) return rc;
        if (a == WH_TRUE) {
          hit = true;
          break;
        }
        if (a == WH_FALSE) {
          nfalse++;
          if (nundec) break;
        } else {
          nundec++;
        }
      }
      *ans = hit ? WH_TRUE : (nfalse == n ? WH_FALSE : 0);
      return 0;
    }
    case SQL_RANB:
    case SQL_RANL:
    case SQL_RANH:
    case SQL_RANN: {
      if (node->u.node.narg < 2) return WH_RC_INVALID;
      SQLOP* lo = get_child(node, 0);
      SQLOP* hi = get_child(node, 1);
      if (!lo || !hi) return WH_RC_INVALID;
      bool lox = node->code == SQL_RANH || node->code == SQL_RANN;
      bool hix = node->code == SQL_RANL || node->code == SQL_RANN;
      hs_int32_t rc = MinMax(env, lox ? SQL_CGT : SQL_CGE, lo, minp, maxp, len, ans);
      if (rc != 0 || *ans == 0 || *ans == WH_FALSE) return rc;
      return MinMax(env, hix ? SQL_CLT : SQL_CLE, hi, minp, maxp, len, ans);
    }
    default:
      break;
  }
  int cmplow, cmphi;
  if (node->code == SQL_LITN) {
    double lo, hi;
    memcpy(&lo, minp, 8);
    memcpy(&hi, maxp, 8);
    cmplow = OrderNum(node->u.nleaf.nbr, lo);
    cmphi = OrderNum(node->u.nleaf.nbr, hi);
  } else if (node->code == SQL_LITC) {
    hs_nlsenv_t* t = env ? env->targenv : nullptr;
    const char* c = node->u.cleaf.c;
    int32_t l = node->u.cleaf.leng;
    if (t && t->nls_strcom) {
      cmplow = Sign(t->nls_strcom(t, c, l, (const char*)minp, len));
      cmphi = Sign(t->nls_strcom(t, c, l, (const char*)maxp, len));
    } else {
      cmplow = Sign(zstrcom(c, l, (const char*)minp, len));
      cmphi = Sign(zstrcom(c, l, (const char*)maxp, len));
    }
  } else {
    return 0;
  }
  switch (code) {
    case SQL_CEQ:
    case SQL_CNE:
      if (cmplow < 0 || cmphi > 0)
        *ans = code == SQL_CEQ ? WH_FALSE : WH_TRUE;
      else if (cmplow == 0 && cmphi == 0)
        *ans = code == SQL_CEQ ? WH_TRUE : WH_FALSE;
      break;
    case SQL_CLT:
    case SQL_CLE:
      if (cmphi > 0 || (cmphi == 0 && code == SQL_CLE))
        *ans = WH_TRUE;
      else if (cmplow < 0 || (cmplow == 0 && code == SQL_CLT))
        *ans = WH_FALSE;
      break;
    case SQL_CGT:
    case SQL_CGE:
      if (cmplow < 0 || (cmplow == 0 && code == SQL_CGE))
        *ans = WH_TRUE;
      else if (cmphi > 0 || (cmphi == 0 && code == SQL_CGT))
        *ans = WH_FALSE;
      break;
    default:
      break;
  }
  return 0;
}

void TraceResult(FILE* fp, int32_t flags, bool reuse) {
  fputs("whinit returns:", fp);
  if (flags & WH_TRUE)
    fputs(" TRUE", fp);
  else if (flags & WH_FALSE)
    fputs(" FALSE", fp);
  else if (flags & WH_ALL)
    fputs(" ALL", fp);
  else if (flags & WH_SOME)
    fputs(" SOME", fp);
  else if (flags & WH_NONE)
    fputs(" NONE", fp);
  if (flags & WH_EVAL1) fputs((flags & WH_SEGLIST) ? " EVAL1(w/SEGLIST)" : " EVAL1", fp);
  if (flags & WH_EVAL2) fputs(" EVAL2", fp);
  if (flags & WH_EVAL3) fprintf(fp, "%s", reuse ? " EVAL3(reuse)" : " EVAL3");
  if (flags & WH_EVAL4) fputs(" EVAL4", fp);
  if (flags & WH_EVAL5) fputs(" EVAL5", fp);
  fputs("\n", fp);
  fflush(fp);
}

// Releases the indexes' pre-evaluation states of the index tree while every
// index is still open: a node that shares an index may come after the node
// that opened (and closes) it.
void ReleasePreeval(SQLOP* t) {
  if (!t) return;
  wh_node_t* w = (wh_node_t*)t->nodeinfo;
  if (w && w->idx.preevalpvt && w->idx.ixh && w->idx.ixh->fp.preevalcln) {
    w->idx.ixh->fp.preevalcln(w->idx.ixh, w->idx.preevalpvt);
    w->idx.preevalpvt = nullptr;
  }
  if (t->code != SQL_LAND && t->code != SQL_LOR) return;
  for (int32_t i = 0; i < t->u.node.narg; i++) ReleasePreeval(get_child(t, i));
}

// Same index name: same length, equal ignoring case.
bool SameIndex(const DA_KEYSTR* a, const DA_KEYSTR* b) {
  if (!a || !b || !a->name || !b->name) return false;
  int16_t l = a->name->len;
  if (l != b->name->len || l < 0 || l > U_SNAMELEN) return false;
  return hscasecmp(a->name->name, b->name->name, l) == 0;
}

// Hands the open EVAL3 index of the previous plan to the new one when both
// read the same index; true when it did.
bool HandOver(WH_HANDLE* prev, WH_HANDLE* wh) {
  if (!prev || !(prev->call_flags & WH_EVAL3) || !(wh->call_flags & WH_EVAL3)) return false;
  if (!prev->eval3 || !wh->eval3 || !prev->eval3->nodeinfo || !wh->eval3->nodeinfo) return false;
  wh_idx_t* o = &((wh_node_t*)prev->eval3->nodeinfo)->idx;
  wh_idx_t* n = &((wh_node_t*)wh->eval3->nodeinfo)->idx;
  if (!o->ixh || !SameIndex(o->xkeystr, n->xkeystr)) return false;
  n->ixh = o->ixh;
  n->ixtype = o->ixtype;
  n->idxnum = o->idxnum;
  n->forcedbt = o->forcedbt;
  n->flags = o->flags;
  o->ixh = nullptr;
  o->flags &= ~WH_IDXF_OPENED;
  if (!wh->lin.transpipeh) {
    wh->lin.transpipeh = prev->lin.transpipeh;
    prev->lin.transpipeh = nullptr;
  }
  return true;
}

}  // namespace

extern "C" {

hs_int32_t resolve_offsets(WH_HANDLE* wh, SQLOP* node) {
  if (!wh || !node || node->code != SQL_NAME) return WH_RC_INVALID;
  DA_FID* fid = wh->fid;
  if (!fid || !fid->vars || !fid->numvar) return WH_RC_NOVARS;
  DA_NAMESTR* v = Column(wh, node);
  if (!v) return WH_RC_BADCOL;
  // The value's kind and length come from the column, never from the
  // clause: the interpreter reads that many bytes of the row.
  if (v->type == DA_NSCHAR) {
    if (v->nlng < 0 || v->nlng > INT16_MAX) return WH_RC_BADCOL;
    node->type = (int16_t)v->nlng;
  } else {
    if (v->nlng < 1 || v->nlng > 8) return WH_RC_BADCOL;
    node->type = (int16_t)-v->nlng;
  }
  node->u.vleaf.offset = v->npos;
  node->u.vleaf.leng = (int16_t)v->nlng;
  return 0;
}

hs_int32_t resolve_vars(WH_HANDLE* wh, SQLOP* tree) { return Walk(wh, tree, resolve_offsets); }

hs_int32_t resolve_xcoding(WH_HANDLE* wh, SQLOP* tree) { return Walk(wh, tree, Xcode); }

hs_int32_t preevaluate(WH_HANDLE* wh, SQLOP* tree, wh_preval_t* state) {
  if (!wh || !tree || !state) return WH_RC_INVALID;
  return Preval(wh, tree, state);
}

hs_int32_t whevalminmax(wh_env_t* whenv, int cmpcode, SQLOP* node, const void* minptr,
                        const void* maxptr, int32_t len, int32_t* state) {
  if (!state) return WH_RC_INVALID;
  *state = 0;
  if (!minptr || !maxptr) return WH_RC_INVALID;
  return MinMax(whenv, cmpcode, node, minptr, maxptr, len, state);
}

hs_int32_t whterm(WH_HANDLE* wh_handle) {
  if (!wh_handle) return WH_RC_INVALID;
  hs_int32_t rc = free_tree(&wh_handle->tree, nullptr);
  if (rc != 0) return rc;
  ReleasePreeval(wh_handle->xtree);
  rc = free_tree(&wh_handle->xtree, nullptr);
  if (rc != 0) return rc;
  free(wh_handle->treetext);
  wh_handle->treetext = nullptr;
  QKNLSPipelineh pl = wh_handle->lin.transpipeh;
  if (pl && pl->gen.destroy) pl->gen.destroy(pl);
  wh_handle->lin.transpipeh = nullptr;
  return free_handle(wh_handle);
}

hs_int32_t whinit(hs_nlsenv_t* targenv, const void* clause, int64_t clauselen, DA_FID* fid,
                  int32_t iflags, int32_t* maxthreadsp, int32_t* call_flags, FILE* fp,
                  int32_t exidxcnt, U_SNAME* exidxarr, QVDGCB* gcb_handle, WHGS_HANDLE* gshandle,
                  WH_HANDLE** wh_handle) {
  hs_int32_t rc = 0;
  WH_HANDLE* wh = nullptr;
  WH_HANDLE* prev = wh_handle ? *wh_handle : nullptr;
  int32_t result = 0;
  bool settled = false, metascan = false, reuse = false, askmeta = true;
  int anypruned = 0;
  wh_preval_t state = WH_PREVAL_NONE;

  if (!clause || clauselen < 0 || !fid || !maxthreadsp || !call_flags || !wh_handle ||
      *maxthreadsp == 0) {
    rc = WH_RC_ARGS;
    goto end;
  }
  rc = get_handle(&wh);
  if (rc != 0) goto end;
  wh->debugfp = fp;
  wh->fid = fid;
  wh->numthreads = *maxthreadsp;
  wh->exidxcnt = exidxcnt;
  wh->exidxarr = exidxarr;
  wh->whenv.targenv = targenv;
  wh->whenv.dataenv = fid->nlsenv;
  if (fp) fputs("\nwhinit: ", fp);

  rc = get_whclause(gcb_handle, clause, clauselen, wh, &wh->tree);
  if (rc != 0) goto end;
  if (fp || (iflags & WH_IF_TEXT)) {
    char* text = nullptr;
    (void)whsayit(wh, &text);
    wh->treetext = text;
  }
  if (fp) fprintf(fp, "WHERE %s\n", whsay(wh));
  wh->lin.data_cei = (int32_t)(fid->nlsenv ? fid->nlsenv->encoding : 0);
  wh->lin.targ_cei = (int32_t)(targenv ? targenv->encoding : 0);
  wh->lin.needs_xcoding = targenv && fid->nlsenv ? hsnlstpneeded(targenv, fid->nlsenv) : 0;

  rc = resolve_vars(wh, wh->tree);
  if (rc != 0) goto end;
  if (fp) tree_print("whinit: wh-tree presented", wh->tree, fp);

  if (fid->xoehdr && fid->xoehdr->numobs == fid->xoehdr->numdelete) {
    state = WH_PREVAL_FALSE;
    if (wh->tree->nodeinfo) ((wh_node_t*)wh->tree->nodeinfo)->state = state;
  } else {
    rc = preevaluate(wh, wh->tree, &state);
    if (rc != 0) goto end;
  }
  if (state != WH_PREVAL_NONE) {
    wh->call_flags |= state == WH_PREVAL_TRUE ? WH_TRUE : WH_FALSE;
    result = wh->call_flags;
    settled = true;
    goto end;
  }

  if (!(iflags & WH_IF_NOINDEX)) {
    rc = chk4indexes(wh, wh->tree);
    if (rc != 0) goto end;
    wh_idxstatus_t cover = ((wh_node_t*)wh->tree->nodeinfo)->idx.status;
    if (cover == WH_XST_SOME || cover == WH_XST_ALL) {
      askmeta = false;
      rc = treesplit(wh, &wh->tree, &wh->xtree);
      if (rc != 0) goto end;
      if (fp) tree_print("whinit: wh-tree after split", wh->tree, fp);
      int32_t pr = 0;
      rc = prune_xtree(wh, &wh->xtree, &pr);
      if (rc != 0) goto end;
      if (pr) {
        wh->call_flags |= pr;
        if (fp) fprintf(fp, "whinit: INDEX tree evaluated to %s\n", pr == WH_TRUE ? "TRUE" : "FALSE");
        if (pr == WH_FALSE || !wh->tree) {
          result = wh->call_flags;
          settled = true;
          goto end;
        }
        rc = free_tree(&wh->xtree, nullptr);
        if (rc != 0) goto end;
      }
    }
  }
  // When no index tree was split off the metascan planner is asked, and its
  // answer only makes the status 1.
  if (askmeta && gshandle && whgsplanmetascan(gshandle, wh)) metascan = true;

  if (wh->tree) {
    rc = prune_weird_nodes(wh, &wh->tree, &anypruned);
    if (rc != 0) goto end;
    if (fp && anypruned) tree_print("whinit: wh-tree after pruning", wh->tree, fp);
  }
  if (wh->tree) {
    wh->call_flags |= WH_EVAL2;
    wh->call_flags &= ~WH_TRUE;
  }
  if (wh->xtree) {
    rc = wh_plan_indextree(wh, &iflags, gshandle);
    if (rc != 0) goto end;
    reuse = HandOver(prev, wh);
    int32_t nshared = 0;
    wh_xarr_t shared[WH_MAXSHARED];
    memset(shared, 0, sizeof shared);
    rc = openindexes(wh, wh->xtree, !reuse, &nshared, shared);
    if (rc != 0) goto end;
  }
  if (!reuse && (wh->call_flags & WH_EVAL1)) {
    rc = wh_cost_indextree(wh, &iflags, maxthreadsp);
    if (rc != 0) goto end;
  } else {
    if (fp && wh->xtree) tree_print("whinit: INDEX tree after split", wh->xtree, fp);
    if (wh->seglist) {
      ixfreel(wh->seglist);
      wh->seglist = nullptr;
    }
  }
  if (wh->lin.needs_xcoding && wh->tree) {
    rc = resolve_xcoding(wh, wh->tree);
    if (rc != 0) goto end;
  }
  if (!wh->tree && !wh->xtree)
    wh->call_flags = WH_NONE;
  else
    wh->call_flags |= anypruned ? WH_SOME : WH_ALL;

end:
  if (prev) {
    whterm(prev);
    *wh_handle = nullptr;
  }
  int32_t flags = 0;
  if (rc != 0) {
    if (wh) whterm(wh);
    wh = nullptr;
  } else {
    flags = settled ? result : wh->call_flags;
    if (metascan) rc = 1;
    wh->whinitrc = rc;
  }
  if (call_flags) *call_flags = flags;
  if (fp) TraceResult(fp, flags, reuse);
  if (wh_handle) *wh_handle = wh;
  return rc;
}

}  // extern "C"
