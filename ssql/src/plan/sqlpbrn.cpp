// Rewrites of the resolved statement tree before join decomposition, in
// one preorder walk:
//   - a SORT whose order nobody above it can observe (it feeds a set
//     operator, a summary, another SORT or UNIQ, a FROM list or a subquery
//     value) goes, or becomes a filter step;
//   - character literals leave BY lists and GROUP BY lists; a list left
//     empty, or holding only columns defined as literals, drops the SORT or
//     makes the summary ungrouped;
//   - a filter or join whose FROM list holds sources that contribute no
//     column is rebuilt around a row repetition step (REPS);
//   - x IN (SELECT c FROM t), with a single-column index on t.c, becomes
//     an index probe (INX, NINX over an LKUP node and its lookup plan).
// The walk works on the tree alone: no executor step exists yet.
#include <atomic>
#include <cstring>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqlstr.h"
#include "sqxstr.h"
#include "xik.h"
#include "xm.h"
#include "xo.h"
#include "yp.h"

namespace {

std::atomic<int32_t> gTestOff{0};

constexpr int kRidItem = 25;     // information item: the spare row identifier
constexpr int16_t kNoLookup = 0x4;  // keyflags: the lookup must not use the index

bool IsSetOperator(int code) { return code >= SQL_UNIO && code <= SQL_OTRU; }

// Drops the trailing empty children from the child count.
void DropTrailing(SQL_GCB* gcb, SQLOP* t) {
  while (sqlnarg(t) > 0 && !sqwget(t, sqlnarg(t) - 1)) sqlrdlt(gcb, t, sqlnarg(t) - 1);
}

// Moves child i of `from` to child i of `to`.
void MoveKid(SQL_GCB* gcb, SQLOP* from, SQLOP* to, int32_t i) {
  SQLOP* k = sqwget(from, i);
  if (!k) return;
  sqlset(gcb, to, i, k);
  sqlset(gcb, from, i, nullptr);
}

// The symbol of an output item, or none.
const SQLSYM* SymOf(const SQLOP* item) {
  return item && item->code == SQL_SYM ? item->u.symleaf.sym : nullptr;
}

bool SameName(const char* a, int32_t al, const char* b, int32_t bl) {
  return al == bl && al >= 0 && memcmp(a, b, (size_t)al) == 0;
}

// The SORT (or UNIQ) becomes a filter step: its BY list goes.
void convert_to_fil(SQL_GCB* gcb, SQLOP* sort_or_uniq) {
  sort_or_uniq->code = SQL_FIL;
  SQLOP* by = sqwget(sort_or_uniq, 3);
  if (by) {
    sqlset(gcb, sort_or_uniq, 3, nullptr);
    sqlfret(gcb, &by);
  }
  DropTrailing(gcb, sort_or_uniq);
}

// Under the statement, a SORT whose output is its input's, column for
// column, is simply taken out; anywhere else it becomes a filter.
void eliminate_sort(SQL_GCB* gcb, SQLOP* parent_of_sort, int32_t which_kid, SQLOP* sort) {
  SQLOP* input = sqwget(sort, 1);
  if (parent_of_sort && parent_of_sort->code == SQL_SSEL && input) {
    const SQLOP* out = sqwget(sort, 0);
    const SQLOP* in = sqwget(input, 0);
    const int32_t n = sqlnarg(out);
    bool same = n == sqlnarg(in);
    if (same && n > 0) {
      auto** syms = static_cast<const SQLSYM**>(sqlmem(gcb, n * (int64_t)sizeof(SQLSYM*), 0));
      for (int32_t i = 0; i < n; ++i) syms[i] = SymOf(sqwget(in, i));
      for (int32_t i = 0; i < n && same; ++i) {
        const SQLSYM* s = SymOf(sqwget(out, i));
        int32_t j = 0;
        while (j < n && (!s || syms[j] != s)) ++j;
        if (j == n) {
          same = false;
        } else {
          syms[j] = nullptr;  // each input item serves one output item
        }
      }
      xmfree(gcb->sqlpool, syms, n * (long)sizeof(SQLSYM*));
    }
    if (same) {
      sqlset(gcb, parent_of_sort, which_kid, input);
      sqlset(gcb, sort, 1, nullptr);
      sqlfret(gcb, &sort);
      sqltrst(gcb, input);
      return;
    }
  }
  convert_to_fil(gcb, sort);
}

// A SORT or AGGR whose BY list says nothing.
void reduce(SQL_GCB* gcb, SQLOP* step, SQLOP* parent, int32_t which_kid) {
  if (step->code == SQL_SORT) {
    eliminate_sort(gcb, parent, which_kid, step);
    return;
  }
  SQLOP* by = sqwget(step, 3);
  if (!by) return;
  sqlset(gcb, step, 3, nullptr);
  sqlfrehd(gcb, by);
}

// The order of a SORT is observed unless a step ancestor reached through
// filters and joins only consumes rows as a set.
bool SortNeeded(SQL_GCB* gcb) {
  const int32_t d = sqltlvl(gcb);
  for (int32_t n = 1; n <= d - 1; ++n) {
    SQLOP* a = nullptr;
    int32_t i = 0;
    sqlupn(gcb, n, &a, &i);
    if (!a) return true;
    const int c = a->code;
    if (IsSetOperator(c) || c == SQL_AGGR || c == SQL_FROM || c == SQL_SORT || c == SQL_SUBC || c == SQL_UNIQ)
      return false;
    if (!sqlisstep(c)) return true;
  }
  return true;
}

bool LiteralDefined(const SQLOP* e) {
  const SQLSYM* s = SymOf(e);
  if (!s || s->symtype != SQL_SYM_ASGN || !s->u.asgn.expr) return false;
  const int c = s->u.asgn.expr->code;
  return c == SQL_LITC || c == SQL_LITN;
}

// Character literals leave the BY list; true when the node was reduced.
bool ConstantBy(SQL_GCB* gcb, SQLOP* node) {
  SQLOP* by = sqwget(node, 3);
  if (!by) return false;
  const bool sort = node->code == SQL_SORT;
  SQLOP* parent = nullptr;
  int32_t which = 0;
  sqlup(gcb, &parent, &which);
  int32_t removed = 0;
  for (int32_t i = 0; i < sqlnarg(by); ++i) {
    SQLOP* item = sqwget(by, i);
    const SQLOP* e = sort ? sqwget(item, 0) : item;
    if (e && e->code == SQL_LITC) {
      sqlset(gcb, by, i, nullptr);
      sqlfret(gcb, &item);
      ++removed;
    } else if (hsdebugbuild && e && e->code != SQL_SYM &&
               (sqldbg(gcb, "pbrn$") || ((gcb->opt.dbg & 0x20) && (gcb->opt.dbg & SQL_DBG_VERBOSE)))) {
      xpslog("sqlpbrn: sym_or_lit->code = %s!", sqlcode(gcb, e->code));
      gcb->preprc |= 0x20;
    }
  }
  if (removed) {
    sqlcln(gcb, by);
    if (sqlnarg(by) == 0) {
      reduce(gcb, node, parent, which);
      return true;
    }
  }
  const int32_t n = sqlnarg(by);
  int32_t literal = 0;
  for (int32_t i = 0; i < n; ++i) {
    const SQLOP* item = sqwget(by, i);
    if (LiteralDefined(sort ? sqwget(item, 0) : item)) ++literal;
  }
  if (n > 0 && literal == n) {
    reduce(gcb, node, parent, which);
    return true;
  }
  return false;
}

// A plain SORT taken as a non-contributing source collapses into its own
// input; one with a filter becomes a filter step.
void CollapseSort(SQL_GCB* gcb, SQLOP* e) {
  if (sqlnarg(e) != 4) return;
  if (sqwget(e, 2)) {
    SQLOP* by = sqwget(e, 3);
    sqlset(gcb, e, 3, nullptr);
    sqlfret(gcb, &by);
    sqlcln(gcb, e);
    e->code = SQL_FIL;
    return;
  }
  SQLOP* input = sqwget(e, 1);
  if (!input) return;
  sqldlnk(gcb, e);
  SQLOP* scratch = sqlaloc(gcb, SQL_SORT);
  sqlcopo(e, scratch);
  sqlcopo(input, e);
  sqlset(gcb, scratch, 1, nullptr);
  sqlfret(gcb, &scratch);
  if (e->code != SQL_UNIO) {
    SQLOP* out = sqwget(e, 0);
    sqlset(gcb, e, 0, sqlaloc(gcb, SQL_OBJ));
    sqlfret(gcb, &out);
  }
}

// Sources of FIL or JOIN `t` that contribute no column move under a REPS
// step that takes t's place.  0, or -1 for a source whose table is not
// open (message 181).
int32_t NonContributing(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* in = sqwget(t, 1);
  if (!in) return 0;
  const bool from = in->code == SQL_FROM;
  const int32_t m = from ? sqlnarg(in) : 1;
  SQLOP* reps = nullptr;
  SQLOP* nfrom = nullptr;
  int32_t k = 0;
  for (int32_t i = 0; i < m; ++i) {
    SQLOP* e = from ? sqwget(in, i) : in;
    if (!e || sqlnarg(sqwget(e, 0)) > 0) continue;
    if (e->code == SQL_SRC) {
      const SQLOP* tab = sqwget(e, 1);
      const SQLDS* ds = tab && tab->code == SQL_TABL ? tab->u.tleaf.ds : nullptr;
      if (!ds || !ds->fid) {
        xpmlog(3, 181, (int)i);
        return -1;
      }
      if (t->code == SQL_FIL && (ds->nobs <= 0 || sqwget(e, 2) || sqwget(e, 3))) continue;
    }
    if (!reps) {
      reps = sqlaloc(gcb, SQL_REPS);
      reps->tag = t->tag;
      nfrom = sqlaloc(gcb, SQL_FROM);
      sqlset(gcb, reps, 3, nfrom);
    }
    if (e->code == SQL_SORT) CollapseSort(gcb, e);
    sqlset(gcb, nfrom, -1, e);
    nfrom->tag |= e->tag;
    sqlset(gcb, from ? in : t, from ? i : 1, nullptr);
    ++k;
  }
  if (!k) return 0;
  SQLOP* parent = nullptr;
  int32_t which = 0;
  sqlup(gcb, &parent, &which);
  if (parent) sqlset(gcb, parent, which, reps);
  sqlcpyt(gcb, t, 0, reps, 0);
  if (k == 1) {
    sqlset(gcb, reps, 3, sqwget(nfrom, 0));
    sqlset(gcb, nfrom, 0, nullptr);
    sqlfret(gcb, &nfrom);
  }
  if (k < m) sqlset(gcb, reps, 1, t);
  if (!sqwget(reps, 1)) {
    MoveKid(gcb, t, reps, 5);
    MoveKid(gcb, t, reps, 6);
  }
  MoveKid(gcb, t, reps, 10);
  if (from) sqlcln(gcb, in);
  if (t->code == SQL_JOIN && from && sqlnarg(in) == 1) {
    MoveKid(gcb, t, reps, 5);
    MoveKid(gcb, t, reps, 6);
    SQLOP* left = sqwget(in, 0);
    if (sqwget(t, 2) || sqwget(t, 3)) {
      t->code = SQL_FIL;
      sqlset(gcb, t, 1, left);
      sqlmand(gcb, t, 3, t, 2);
      sqlset(gcb, t, 3, nullptr);
      DropTrailing(gcb, t);
      sqlset(gcb, in, 0, nullptr);
      sqlfrehd(gcb, in);
    } else {
      sqlset(gcb, reps, 1, left);
      sqlfrehd(gcb, t);
    }
  }
  DropTrailing(gcb, reps);
  if (!parent) gcb->sqltree = reps;
  sqltrst(gcb, reps);
  return 0;
}

// x IN (SELECT c FROM t) over a single-column index on t.c becomes an
// index probe.  0 (rewritten, or left alone), or -1 when the open table
// cannot name the row identifier the probe needs.
int32_t do_transform(SQL_GCB* gcb, SQLOP* inop) {
  SQLOP* s = sqwget(inop, 1);
  SQLOP* src = sqwget(s, 0);
  if (!src || src->code != SQL_SRC || sqwget(s, 1)) return 0;
  SQLOP* obj = sqwget(src, 0);
  const int32_t n = sqlnarg(obj);
  if (n > 1 || sqwget(src, 2) || sqwget(src, 3)) return 0;
  const SQLOP* tab = sqwget(src, 1);
  SQLDS* ds = tab && tab->code == SQL_TABL ? tab->u.tleaf.ds : nullptr;
  if (!ds || !ds->fid) return 0;
  for (int32_t i = 0; i < n; ++i)
    if (!SymOf(sqwget(obj, i)) || SymOf(sqwget(obj, i))->symtype != SQL_SYM_VAR) return 0;
  // The output item whose column is key part j, or -1.
  auto ItemOf = [&](XIKEYSTR* key, int32_t j) {
    const NAMESTR* col = xikpart(key, j)->knamptr;
    for (int32_t i = 0; col && i < n; ++i) {
      const SQLSYM* sym = SymOf(sqwget(obj, i));
      if (SameName(col->name_p, col->namelen, sym->name, sym->namelen)) return i;
    }
    return -1;
  };
  XIKEYSTR* chosen = nullptr;
  for (XIKEYSTR* key = ds->keys; key && !chosen; key = key->next) {
    if (key->keyparts != n) continue;
    bool all = true;
    for (int32_t j = 0; j < n && all; ++j) all = ItemOf(key, j) >= 0;
    if (!all) continue;
    if (key->keyflags & kNoLookup) {
      xpmlog(3, 585, (int)key->knamel, key->kname, ds->lib, (int)ds->memlen, ds->mem);
      continue;
    }
    chosen = key;
  }
  if (!chosen) return 0;
  auto* plan = static_cast<SQXLKUP*>(sqlmem(gcb, sizeof(SQXLKUP), 0));
  plan->perm = static_cast<PERM*>(sqlmem(gcb, n * (int64_t)sizeof(PERM), 0));
  for (int32_t j = 0; j < n; ++j) plan->perm[j].argid = ItemOf(chosen, j);
  inop->code = inop->code == SQL_IN ? SQL_INX : SQL_NINX;
  src->code = SQL_LKUP;
  sqlset(gcb, inop, 1, src);
  sqlset(gcb, s, 0, nullptr);
  sqlfrehd(gcb, s);
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* item = sqwget(obj, i);
    const SQLSYM* sym = SymOf(item);
    const int16_t type = item->type;
    memset(static_cast<void*>(item), 0, sizeof *item);
    item->type = type;
    item->code = SQL_NAME;
    item->u.vleaf.ds = sym->u.var.ds;
    memcpy(item->u.vleaf.name, sym->name, sizeof item->u.vleaf.name);
    item->u.vleaf.namelen = sym->namelen;
    item->u.vleaf.var = sym->var;
    item->u.vleaf.leng = sym->leng;
    item->u.vleaf.offset = sym->u.var.nm ? sym->u.var.nm->npos : 0;
  }
  plan->ds = ds;
  plan->pfo = static_cast<XO_FID*>(ds->fid);
  plan->keyptr = chosen;
  plan->kvalptr = plan->kmaxptr = static_cast<char*>(sqlmem(gcb, chosen->keylen > 0 ? chosen->keylen : 1, 0));
  const int32_t rc = xoinfo(plan->pfo, kRidItem, &plan->ridptr);
  if (rc < 0) {
    sqlxver(rc);
    return -1;
  }
  src->nodeinfo = plan;
  return 0;
}

}  // namespace

void sqlpbrntest(int32_t off) { gTestOff.store(off, std::memory_order_relaxed); }

int32_t sqlpbrn(SQL_GCB* gcb) {
  if (gTestOff.load(std::memory_order_relaxed)) return 0;
  const bool trace = hsdebugbuild && (sqldbg(gcb, "pbrn$") ||
                                      ((gcb->opt.dbg & 0x20) && (gcb->opt.dbg & SQL_DBG_VERBOSE)));
  if (trace) {
    xpmlog(3, 182);
    sqltrep(gcb, gcb->sqltree);
  }
  int32_t rc = 0;
  SQLTRV trv{gcb, gcb->sqltree, -1, 0};
  for (SQLOP* t = sqltrav(&trv); t; t = sqltrav(&trv)) {
    const int code = t->code;
    if (code == SQL_SORT && !SortNeeded(gcb)) {
      SQLOP* parent = nullptr;
      int32_t which = 0;
      sqlup(gcb, &parent, &which);
      eliminate_sort(gcb, parent, which, t);
      continue;
    }
    if ((code == SQL_SORT || code == SQL_AGGR) && ConstantBy(gcb, t)) continue;
    if ((code == SQL_FIL && !sqwget(t, 2) && !sqwget(t, 3)) || code == SQL_JOIN) {
      if (NonContributing(gcb, t) < 0) {
        sqltxit(gcb);
        rc = -1;
        break;
      }
      continue;
    }
    if (code == SQL_IN || code == SQL_NIN) {
      if (do_transform(gcb, t) < 0) {
        sqltxit(gcb);
        rc = -1;
        break;
      }
    }
  }
  if (trace) {
    xpmlog(3, 183);
    sqltrep(gcb, gcb->sqltree);
  }
  return rc;
}
