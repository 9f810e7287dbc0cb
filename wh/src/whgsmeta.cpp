// Grouped aggregation answered from index statistics ("metascan"): a
// summary without GROUP BY whose aggregates all concern indexed columns
// takes the minimum, maximum, counts, sums and sums of squares of the key
// values (and of the distinct key values) from the indexes instead of the
// rows.  Prepared when the handle is made (whgsprepmetascan), agreed with
// the WHERE planner (whgsplanmetascan), decided when the read starts
// (whgsismetascan) and carried out at delivery (whgsdometascan).
//
// Without a WHERE, or with one that always holds, the statistics cover
// whole indexes; with a single predicate on the one analysis column that
// the indexes answer alone they cover the predicate's key ranges (EVAL5);
// a row count whose WHERE the indexes answer alone counts the selected
// rows without aggregating them.  A WHERE that the planner did not agree
// on never lets statistics stand for the rows.
//
// Locking: preparation, planning and the decision run on the requesting
// thread before evaluation threads start; the summary is made on the
// delivering thread.
#include <fenv.h>

#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "daidx.h"
#include "damdf.h"
#include "daopn.h"
#include "hsnum.h"
#include "ixfw.h"
#include "sqlstr.h"
#include "wh.h"
#include "whgs.h"

namespace {

// Table header flag: the distinct statistics of its indexes are not kept.
constexpr uint32_t kNoDistinctStats = 0x80;

inline uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}
inline bool Missing(double v) { return (Bits(v) >> 48) == 0xFFFF; }

bool NeedsDistinct(PS_FuncTypes_t f) { return f >= PS_FT_CNTD && f <= PS_FT_STDERRD; }

// The statistics a function asks of its scan (0 for a refused function).
int32_t Request(PS_FuncTypes_t f) {
  switch (f) {
    case PS_FT_CNT:
    case PS_FT_FREQ:
      return 0x8;
    case PS_FT_NMISS:
      return 0x4;
    case PS_FT_SUM:
      return 0x40;
    case PS_FT_USS:
      return 0x100;
    case PS_FT_AVG:
      return 0x8 | 0x40;
    case PS_FT_CSS:
    case PS_FT_STD:
    case PS_FT_STDERR:
    case PS_FT_VAR:
      return 0x8 | 0x40 | 0x100;
    case PS_FT_CNTD:
      return 0x20;
    case PS_FT_SUMD:
      return 0x80;
    case PS_FT_USSD:
      return 0x200;
    case PS_FT_AVGD:
      return 0x20 | 0x80;
    case PS_FT_VARD:
    case PS_FT_CSSD:
    case PS_FT_STDD:
    case PS_FT_STDERRD:
      return 0x20 | 0x80 | 0x200;
    default:
      return 0;
  }
}

// Asks a scan for its minimum (which 0) or maximum (1); false when the
// character buffer cannot be had.
bool AskBound(WHGS_HANDLE* gsh, WHGS_IDXSCAN* s, const DA_NAMESTR* a, int which) {
  int32_t bit = which ? 0x2 : 0x1;
  if (s->gscan.stats & bit) return true;
  if (a->type == DA_NSCHAR) {
    void* buf = calloc(1, a->nlng > 0 ? (size_t)a->nlng : 1);
    if (!buf) return false;
    (which ? s->gscan.maxc : s->gscan.minc) = buf;
  } else {
    (which ? s->gscan.max : s->gscan.min) = gsh->missing;
  }
  s->gscan.stats |= bit;
  return true;
}

// A statistic that overflowed: the column is marked.
double Over(WHGS_HANDLE* gsh, WHGS_PTHREAD* thr, WHGS_COL* c) {
  whgs_mark_excp(gsh, thr, c);
  return gsh->missing;
}

// The statistics of a whole index into its scan.
hs_int32_t ScanWhole(DA_FID* fid, WHGS_IDXSCAN* s) {
  if (!s->keystrp || !s->keystrp->name) return WH_RC_INVALID;
  IX_INDEX_T* ix = nullptr;
  hs_int32_t rc = ixopen(fid, s->keystrp->name, 0, 1, nullptr, &ix);
  if (rc != 0) {
    if (ix) ix_common_close(ix);
    return rc;
  }
  if (!ix) return WH_RC_INVALID;
  rc = ix->fp.gscan ? ix->fp.gscan(ix, nullptr, nullptr, &s->gscan) : WH_RC_INVALID;
  hs_int32_t crc = ix_common_close(ix);
  return rc != 0 ? rc : crc;
}

}  // namespace

extern "C" {

int whgsgetindex(WHGS_HANDLE* gsh, WHGS_COL* col, WHGS_IDXSCAN** spp) {
  if (spp) *spp = nullptr;
  if (!gsh || !col || !col->nstr[0] || !gsh->fid) return 0;
  int32_t nvar0 = col->nstr[0]->nvar0;
  WHGS_IDXSCAN** tail = &gsh->idxscanp;
  for (WHGS_IDXSCAN* s = gsh->idxscanp; s; s = s->next) {
    if (s->nvar0 == nvar0) {
      col->scanp = s;
      if (spp) *spp = s;
      return 1;
    }
    tail = &s->next;
  }
  DA_FID* fid = gsh->fid;
  if (!fid->head.mt.queryidx) return 0;
  int32_t count = 0;
  DA_KEYSTR** keys = nullptr;
  if (fid->head.mt.queryidx(fid, nvar0, &count, &keys) != 0 || count <= 0 || !keys) return 0;
  DA_KEYSTR* best = nullptr;
  for (int32_t i = 0; i < count; i++) {
    DA_KEYSTR* k = keys[i];
    if (!k || (k->keystat.flags & DA_KS_UNTRUSTED) || k->nvar < 1 || !k->nvar0) continue;
    // Only an index with a value tree (the hybrid component) answers
    // statistics; a plain B-tree index refuses them as not supported.
    if (!(k->keyflags & DA_KF_HYB)) continue;
    if (k->nvar0[0] != nvar0) continue;
    if (!best || k->nvar < best->nvar) best = k;
  }
  if (!best) return 0;
  WHGS_IDXSCAN* s = (WHGS_IDXSCAN*)calloc(1, sizeof(WHGS_IDXSCAN));
  if (!s) return 0;
  s->nvar0 = nvar0;
  s->keystrp = best;
  *tail = s;
  col->scanp = s;
  if (spp) *spp = s;
  return 1;
}

void whgsprepmetascan(WHGS_HANDLE* gsh, int32_t gsflags) {
  if (!gsh || !gsh->fid || !(gsflags & GS_MF_METASCAN)) return;
  if (gsh->ngrpby < 1 || !(gsh->grpby[0].flags & WHGS_KD_CONST)) return;  // GROUP BY
  DA_XOEHEAD* xoe = gsh->fid->xoehdr;
  if (!xoe || xoe->numobs == xoe->numdelete) return;
  int32_t fl = gsh->flags.load();
  bool rowcount = false;
  for (int32_t i = 0; i < gsh->nmaincols; i++) {
    WHGS_COL* c = &gsh->cols[i];
    const DA_NAMESTR* a = c->nstr[0];
    PS_FuncTypes_t f = c->gsfunc;
    WHGS_IDXSCAN* s = nullptr;
    switch (f) {
      case PS_FT_MIN:
      case PS_FT_MAX:
      case PS_FT_RANGE:
        if (!a || (a->type == DA_NSCHAR && (fl & WHGS_F_XCODE))) return;
        if (!whgsgetindex(gsh, c, &s)) return;
        if (f != PS_FT_MAX && !AskBound(gsh, s, a, 0)) return;
        if (f != PS_FT_MIN && !AskBound(gsh, s, a, 1)) return;
        break;
      case PS_FT_CNT:
      case PS_FT_FREQ:
        if (!a) {
          rowcount = true;
          break;
        }
        [[fallthrough]];
      default: {
        int32_t bits = Request(f);
        if (!bits || !a) return;
        if (NeedsDistinct(f) && (xoe->flags & kNoDistinctStats)) return;
        if (!whgsgetindex(gsh, c, &s)) return;
        s->gscan.stats |= bits;
        break;
      }
    }
  }
  int32_t add = rowcount ? WHGS_F_ROWCNT : 0;
  if (gsh->idxscanp) {
    add |= WHGS_F_ALLIDX;
    if (rowcount)
      for (int32_t i = 0; i < gsh->nprojcols; i++) {
        WHGS_COL* c = &gsh->cols[i];
        if ((c->gsfunc == PS_FT_CNT || c->gsfunc == PS_FT_FREQ) && !c->nstr[0]) {
          c->scanp = gsh->idxscanp;
          break;
        }
      }
    gsh->idxscanp->gscan.stats |= 0x8 | 0x4;
  }
  gsh->flags.fetch_or(add);
}

hs_int32_t resolve_var(SQLOP* tree, int32_t nvar0) {
  if (!tree) return WH_RC_INVALID;
  if (tree->code == SQL_LOR || tree->code == SQL_LAND || tree->code == SQL_LNOT)
    return WH_RC_NOEVAL5;
  if (tree->code > 35) {
    for (int32_t i = 0; i < tree->u.node.narg; i++) {
      SQLOP* c = get_child(tree, i);
      if (!c) return WH_RC_INVALID;
      hs_int32_t rc = resolve_var(c, nvar0);
      if (rc != 0) return rc;
    }
    return 0;
  }
  if (tree->code == SQL_NAME && tree->u.vleaf.nvar0 != nvar0) return WH_RC_NOEVAL5;
  return 0;
}

int whgsplanmetascan(WHGS_HANDLE* gshandle, WH_HANDLE* wh_handle) {
  WHGS_HANDLE* gsh = gshandle;
  WH_HANDLE* wh = wh_handle;
  if (!gsh || !wh) return 0;
  int32_t fl = gsh->flags.load();
  if (!(fl & (WHGS_F_ROWCNT | WHGS_F_ALLIDX))) return 0;
  if (fl & WHGS_F_MSPLANNED) {
    if (fl & WHGS_F_IDXRANGE) {
      wh->call_flags |= WH_EVAL5;
      return 1;
    }
    return (fl & WHGS_F_IDXONLY) ? 1 : 0;
  }
  int32_t add = WHGS_F_MSPLANNED;
  if (!wh->tree && (fl & WHGS_F_ALLIDX)) {
    SQLOP* root = wh->xtree;
    wh_node_t* w = root ? (wh_node_t*)root->nodeinfo : nullptr;
    WHGS_IDXSCAN* s = gsh->idxscanp;
    if (w && w->aicnts.total == w->aicnts.eval4 && s && !s->next &&
        resolve_var(root, s->nvar0) == 0) {
      wh->call_flags |= WH_EVAL5;
      add |= WHGS_F_IDXRANGE;
    }
  } else if (!wh->tree) {
    add |= WHGS_F_IDXONLY;
  }
  gsh->flags.fetch_or(add);
  return (add & (WHGS_F_IDXRANGE | WHGS_F_IDXONLY)) ? 1 : 0;
}

hs_int32_t whgsismetascan(WHGS_HANDLE* gshandle, WH_HANDLE* wh_handle, DA_FID* mfid,
                          int32_t whflags, int32_t* is_mscan) {
  if (is_mscan) *is_mscan = 0;
  WHGS_HANDLE* gsh = gshandle;
  if (!gsh || !is_mscan) return WH_RC_INVALID;
  int32_t fl = gsh->flags.load();
  if (!(fl & (WHGS_F_ROWCNT | WHGS_F_ALLIDX))) return 0;
  if ((fl & WHGS_F_MSPLANNED) && !(fl & (WHGS_F_IDXRANGE | WHGS_F_IDXONLY))) return 0;
  if (whflags & (WH_EVAL2 | WH_FALSE)) return 0;
  DA_FID* fid = mfid ? mfid : gsh->fid;
  if (!fid) return WH_RC_INVALID;
  bool countonly = (fl & WHGS_F_ROWCNT) && !(fl & WHGS_F_ALLIDX);
  if (whflags == 0 || (whflags & WH_TRUE)) {
    if (countonly) {
      DA_XOEHEAD* xoe = fid->xoehdr;
      if (!xoe) return WH_RC_INVALID;
      WHGS_PTHREAD* t = &gsh->thrd_data[0];
      t->initialized = true;
      t->count += (double)(xoe->numobs - xoe->numdelete);
    } else {
      for (WHGS_IDXSCAN* s = gsh->idxscanp; s; s = s->next) {
        hs_int32_t rc = ScanWhole(fid, s);
        if (rc != 0) return rc;
      }
    }
  } else if (fl & WHGS_F_IDXRANGE) {
    if (!wh_handle || !gsh->idxscanp) return WH_RC_INVALID;
    hs_int32_t rc = wheval5(wh_handle, &gsh->idxscanp->gscan);
    if (rc != 0) return rc;
  } else if (!countonly) {
    // Statistics of whole indexes cannot stand for the rows a WHERE
    // selects: only a row count is answered by counting them.
    return 0;
  }
  gsh->flags.fetch_or(WHGS_F_METASCAN);
  *is_mscan = 1;
  return 0;
}

hs_int32_t whgsdometascan(WHGS_HANDLE* gsh, WHGS_PTHREAD* excpthr) {
  if (!gsh || !excpthr || !gsh->storefp) return WH_RC_INVALID;
  char* row = (char*)calloc(1, (size_t)gsh->proj_len);
  if (!row) return WH_RC_NOMEM;
  int32_t fl = gsh->flags.load();
  hs_int32_t rc = 0;
  fenv_t env;
  feholdexcept(&env);
  if ((fl & WHGS_F_ROWCNT) && !(fl & WHGS_F_ALLIDX)) {
    double n = 0;
    for (int32_t j = 0; j < gsh->nthreads; j++)
      if (gsh->thrd_data[j].initialized) n += gsh->thrd_data[j].count;
    // Every delivered column is a row count here.
    for (int32_t i = 0; i < gsh->nprojcols; i++)
      hscftrc(n, row + gsh->cols[i].coldesc.off, gsh->cols[i].coldesc.len);
  } else {
    for (int32_t i = 0; i < gsh->nprojcols && rc == 0; i++) {
      WHGS_COL* c = &gsh->cols[i];
      char* p = row + c->coldesc.off;
      int32_t len = c->coldesc.len;
      bool nocol = !c->nstr[0];
      WHGS_IDXSCAN* s = c->scanp;
      if (!s && nocol && (c->gsfunc == PS_FT_CNT || c->gsfunc == PS_FT_FREQ)) s = gsh->idxscanp;
      if (!s) {
        rc = WHGS_RC_MSFUNC;
        break;
      }
      const IX_GSCAN* g = &s->gscan;
      double v = gsh->missing;
      bool chr = c->coldesc.ntype == 2;
      switch (c->gsfunc) {
        case PS_FT_MIN:
        case PS_FT_MAX: {
          bool mn = c->gsfunc == PS_FT_MIN;
          if (chr) {
            const void* src = mn ? g->minc : g->maxc;
            if (src)
              memcpy(p, src, (size_t)len);
            else
              memset(p, ' ', (size_t)len);
            continue;
          }
          v = mn ? g->min : g->max;
          break;
        }
        case PS_FT_RANGE:
          if (Missing(g->min) || Missing(g->max)) break;
          v = whgs_sum(excpthr, g->max, -g->min);
          if (excpthr->excp_occurred) v = Over(gsh, excpthr, c);
          break;
        case PS_FT_CNT:
        case PS_FT_FREQ:
          v = g->count + (nocol ? g->nmiss : 0);
          break;
        case PS_FT_CNTD:
          v = g->countd;
          break;
        case PS_FT_NMISS:
          v = g->nmiss;
          break;
        case PS_FT_SUM:
          v = g->sumexcp ? Over(gsh, excpthr, c) : g->count == 0 ? gsh->missing : g->sum;
          break;
        case PS_FT_SUMD:
          v = g->sumdexcp ? Over(gsh, excpthr, c) : g->countd == 0 ? gsh->missing : g->sumd;
          break;
        case PS_FT_USS:
          v = g->ussexcp ? Over(gsh, excpthr, c) : g->uss;
          break;
        case PS_FT_USSD:
          v = g->ussdexcp ? Over(gsh, excpthr, c) : g->ussd;
          break;
        case PS_FT_AVG:
        case PS_FT_CSS:
        case PS_FT_STD:
        case PS_FT_STDERR:
        case PS_FT_VAR:
          v = whgs_calc_stat(gsh, excpthr, c, g->count, g->sum, g->uss, g->sumexcp, g->ussexcp);
          break;
        case PS_FT_AVGD:
        case PS_FT_VARD:
        case PS_FT_CSSD:
        case PS_FT_STDD:
        case PS_FT_STDERRD:
          v = whgs_calc_stat(gsh, excpthr, c, g->countd, g->sumd, g->ussd, g->sumdexcp,
                             g->ussdexcp);
          break;
        default:
          rc = WHGS_RC_MSFUNC;
          break;
      }
      if (rc != 0) break;
      if (c->math_excep.load()) {
        v = gsh->missing;
        gsh->flags.fetch_or(WHGS_F_EXCP);
      }
      hscftrc(v, p, len);
    }
  }
  fesetenv(&env);
  int truth = 1;
  if (rc == 0 && gsh->havtree) rc = wheval(&gsh->whenv, gsh->havtree, row, nullptr, 0, &truth);
  if (rc == 0 && truth) {
    SR_PARMS parms{};
    parms.key_size = 0;
    parms.aux_size = gsh->proj_len;
    rc = gsh->storefp(row, 1, &parms, gsh->cbdata);
    if (rc == 0) gsh->nrecsout = 1;
  }
  free(row);
  return rc;
}

}  // extern "C"
