// The deferral pass: every query level (the main query, each view and
// inline view, each subquery; innermost first) becomes a chain of plain
// steps whose output lists hold only what their consumers need, whose
// calculated columns are evaluated once where first needed, and whose
// conditions sit as low as their meaning allows.  Steps that add nothing
// go, filters over filters merge, and an ORDER BY over one table read may
// be handed to the table engine.  Then implied single-table conditions are
// copied down to the table reads and the top ORDER BY is checked against
// the sorted output.
//
// Errors are logged (message group 3) and set SQL_PRE_ERROR; the walk goes
// on.  The pass touches only the statement's tree, symbols and data sets.
#include <cstdint>
#include <cstring>

#include "hs.h"
#include "sqldfrint.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlsem.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

// attr bit of a step that stands for an inline view.
constexpr uint16_t kInlineView = 0x400;
// SQL_GCB.flags: the statement has an aggregation.
constexpr int32_t kHasAggr = 0x1;
// Debug bit of the pass's trace.
constexpr uint64_t kDbgDfr = 0x4;

bool IsSetOp(int32_t code) { return code >= SQL_SETL && code <= SQL_SETH; }
// The set operators whose columns are all demanded (not OUTER UNION).
bool IsDistinctSetOp(int32_t code) { return code >= SQL_UNIO && code <= SQL_NALL; }

bool Tracing(const SQL_GCB* gcb) {
  return (gcb->opt.dbg & kDbgDfr) || (hsdebugbuild && sqldbg(gcb, "dfr$"));
}

void Trace(SQL_GCB* gcb, int32_t msg, SQLOP* t) {
  if (!Tracing(gcb)) return;
  xpmlog(3, msg);
  sqltrep(gcb, t);
}

// Frees a node record alone: its children (and extension blocks) have
// moved elsewhere.
void FreeHeadOnly(SQL_GCB* gcb, SQLOP* t) {
  t->u.node.narg = 0;
  t->u.node.ext = nullptr;
  sqlfree(gcb, &t);
}

SQLSYM* ItemSym(SQLOP* item) {
  if (item && item->code == SQL_ASGN) item = sqwget(item, 0);
  return item && item->code == SQL_SYM ? item->u.symleaf.sym : nullptr;
}

// A calculated column that only renames a column stands for that column.
SQLSYM* Through(SQLSYM* s) {
  if (s && s->symtype == SQL_SYM_ASGN) {
    const SQLOP* e = s->u.asgn.expr;
    if (e && e->code == SQL_SYM && e->u.symleaf.sym) return e->u.symleaf.sym;
  }
  return s;
}

bool SameColumn(const SQLSYM* a, const SQLSYM* b) {
  return a == b || (a && b && a->namelen == b->namelen &&
                    memcmp(a->name, b->name, (size_t)a->namelen) == 0);
}

bool InList(SQLSYM* s, SQLOP* list) {
  for (int32_t k = 0; k < sqlnarg(list); ++k)
    if (SameColumn(s, Through(ItemSym(sqwget(list, k))))) return true;
  return false;
}

// An ORDER BY column missing from the sorted output.  Over a DISTINCT the
// column was added to the rows made distinct, so their set is no longer
// the one asked for: the statement fails.  Otherwise the sort still reads
// the column from its input and orders correctly, which is only a note;
// when even the input lacks it, nothing could order the rows: failure.
void CheckOrderBy(SQL_GCB* gcb) {
  SQLOP* t = sqwget(gcb->sqltree, 0);
  if (!t || t->code != SQL_SORT) return;
  SQLOP* obj = sqwget(t, 0);
  SQLOP* in = sqwget(t, 1);
  SQLOP* ordr = sqwget(t, 3);
  for (int32_t k = 0; k < sqlnarg(ordr); ++k) {
    SQLOP* item = sqwget(ordr, k);
    SQLOP* key = sqwget(item, 0);
    if (!key || key->code != SQL_SYM) continue;
    SQLSYM* s = Through(key->u.symleaf.sym);
    if (InList(s, obj)) continue;
    if (in && in->code == SQL_UNIQ) {
      xpmlog(3, 693);
      gcb->preprc |= SQL_PRE_ERROR;
    } else {
      xpmlog(3, 114);
      const bool delivered =
          in && sqlisstep(in->code) && (InList(s, sqwget(in, 0)) || InList(key->u.symleaf.sym,
                                                                          sqwget(in, 0)));
      gcb->preprc |= delivered ? SQL_PRE_WARN : SQL_PRE_ERROR;
    }
    return;
  }
}

// The walk over one level: the number of steps entered and whether a sort
// is open above the current step.
struct Level {
  int32_t steps = 0;
  bool sort_seen = false;
};

SQLOP* WrapSource(SQL_GCB* gcb, SQLOP* parent, int32_t i, SQLOP* k) {
  if (!k) return k;
  if (k->code == SQL_TABL) return make_src(gcb, parent, i, k, SQL_SRC);
  if (k->code == SQL_SOBT) return make_src(gcb, parent, i, k, SQL_SOB);
  if (k->code == SQL_EXTR && parent->code == SQL_FROM) return make_src(gcb, parent, i, k, SQL_FIL);
  return k;
}

// Distributes a join's predicate over its inputs.
void DistributeJoin(SQL_GCB* gcb, SQLOP* t, int32_t c, SQLOP* in) {
  SQLOP* tag = sqwget(t, 3);
  if (tag) {
    sqlset(gcb, t, 4, tag);
    sqlset(gcb, t, 3, nullptr);
  }
  SQLOP* w = sqwget(t, 2);
  if (sqlisnull(w) || !in || in->code != SQL_FROM) return;
  const bool land = w->code == SQL_LAND;
  const int32_t n = land ? sqlnarg(w) : 1;
  bool moved = false;
  for (int32_t k = 0; k < n; ++k) {
    SQLOP* holder = land ? w : t;
    const int32_t hi = land ? k : 2;
    SQLOP* p = sqwget(holder, hi);
    if (sqlisnull(p)) continue;
    if (c == SQL_JOIN && (p->code == SQL_LITN || p->code == SQL_LITC)) {
      if (zero_and(gcb, p, in)) {
        sqlfret(gcb, &p);
        sqlset(gcb, holder, hi, nullptr);
        moved = true;
      }
      continue;
    }
    const int32_t at = sqltgff((uint32_t)p->tag, in);
    if (at < 0) continue;
    if (c == SQL_JOIN) {
      move_and(gcb, holder, hi, sqwget(in, at), 2);
      moved = true;
    } else if (push_outof_otrj(gcb, t, holder, hi, in, at)) {
      moved = true;
    }
  }
  if (moved) dfr_compact(gcb, t, 2);
}

void ResolveKeys(SQL_GCB* gcb, SQLOP* t, int32_t c, SQLOP* in) {
  SQLOP* keys = sqwget(t, 3);
  SQLOP* obj = sqwget(t, 0);
  for (int32_t j = 0; j < sqlnarg(keys); ++j) {
    SQLOP* item = sqwget(keys, j);
    if (!item) continue;
    SQLOP* key = c == SQL_AGGR ? item : sqwget(item, 0);
    if (!key) continue;
    if (key->code == SQL_LITN)
      dfr_temp(gcb, key, obj, key->u.nleaf.nbr, in, c == SQL_SORT);
    else if (key->code > SQL_LFHI && c == SQL_AGGR)
      dfr_temp(gcb, key, keys, (double)(j + 1), in, 0);
    else if (key->code > SQL_LFHI)
      dfr_temp(gcb, key, item, 1.0, in, 1);
  }
}

void PreVisit(SQL_GCB* gcb, SQLOP* t, Level* lv) {
  const bool first = ++lv->steps == 1;
  if (t->code == SQL_SORT) lv->sort_seen = true;
  dfr_fudges(gcb, t);
  const int32_t c = t->code;
  clean_narg(t);
  if (c == SQL_SRC) {
    if (!first) clean_obj(gcb, t);
    return;
  }
  if (c == SQL_SOB) {
    if (!first) clean_obj(gcb, t);
    demand_sob(gcb, t);
    return;
  }
  SQLOP* in = sqwget(t, 1);
  if (in && in->code == SQL_EXTR && sqlnarg(in) > 2) make_extr(gcb, in);
  if (lv->sort_seen && in && in->code == SQL_SORT) {
    junk_step(gcb, in);
    in = sqwget(t, 1);
  }
  if (in && (in->code == SQL_TABL || in->code == SQL_SOBT)) in = WrapSource(gcb, t, 1, in);
  int32_t ic = in ? in->code : 0;
  if (c != SQL_OTRJ) {
    if (ic == SQL_SRC) dfr_src(gcb, t, in);
    if (ic == SQL_SOB) dfr_sob(gcb, t, in);
  }
  if (ic == SQL_FROM) {
    for (int32_t k = 0; k < sqlnarg(in); ++k) {
      SQLOP* kid = WrapSource(gcb, in, k, sqwget(in, k));
      if (!kid || c == SQL_OTRJ) continue;
      if (kid->code == SQL_SRC) dfr_src(gcb, t, kid);
      if (kid->code == SQL_SOB) dfr_sob(gcb, t, kid);
    }
  }
  if (c == SQL_JOIN || c == SQL_OTRJ) DistributeJoin(gcb, t, c, in);
  const bool sinks = c != SQL_AGGR && c != SQL_OTRJ && c != SQL_SRC && c != SQL_SOB &&
                     c != SQL_EXTR && ic != SQL_FROM && ic != SQL_SRC && ic != SQL_SOB &&
                     ic != SQL_EXTR && !IsSetOp(ic);
  if (sinks && in && sqlisstep(in->code)) {
    if (ic == SQL_OTRJ)
      push_into_otrj(gcb, t, in);
    else if (!sqlisnull(sqwget(t, 2)))
      move_and(gcb, t, 2, in, 2);
    in = sqwget(t, 1);
    ic = in ? in->code : 0;
  }
  if (c == SQL_AGGR) gcb->flags |= kHasAggr;
  if (c == SQL_SORT || c == SQL_AGGR) ResolveKeys(gcb, t, c, in);
  if (first) demand_all(gcb, sqwget(t, 0));
  if (!IsSetOp(c)) {
    dfr_push(gcb, t, in);
  } else {
    for (int32_t k = 0; k < 2 && k < sqlnarg(in); ++k) {
      SQLOP* op = sqwget(in, k);
      if (op && sqlisstep(op->code)) demand_all(gcb, sqwget(op, 0));
    }
  }
  if (c == SQL_JOIN && sqlnarg(in) == 0) {
    xpmlog(3, 113);
    gcb->preprc |= SQL_PRE_ERROR;
  }
  clean_obj(gcb, t);
}

bool HasCounter(SQLOP* obj) {
  for (int32_t k = 0; k < sqlnarg(obj); ++k) {
    const SQLSYM* s = ItemSym(sqwget(obj, k));
    if (s && s->symtype == SQL_SYM_COUN) return true;
  }
  return false;
}

void PostVisit(SQL_GCB* gcb, SQLOP* t, Level* lv) {
  SQLOP* obj = sqwget(t, 0);
  for (int32_t j = 0; j < sqlnarg(obj); ++j) {
    SQLOP* it = sqwget(obj, j);
    if (!it || it->code != SQL_ASGN) continue;
    sqlset(gcb, obj, j, sqwget(it, 0));
    FreeHeadOnly(gcb, it);
  }
  if (sqlnarg(t) > 5) sqlset(gcb, t, 5, nullptr);
  int32_t c = t->code;
  if (c != SQL_SRC && c != SQL_EXTR) {
    dfr_sym(gcb, t, 2, 5, SQL_ERLY);
    if (c == SQL_AGGR) dfr_sym(gcb, t, 3, 5, SQL_ERLY);
    for (int32_t j = 0; j < sqlnarg(obj); ++j) {
      SQLOP* it = sqwget(obj, j);
      if (it && it->code != SQL_SYM && it->code != SQL_ASGN)
        sqltmx(gcb, it, nullptr, 0, obj, j);
    }
    dfr_sym(gcb, t, 0, 6, SQL_OBJE);
  }
  clean_narg(t);
  if (c == SQL_FIL && sqlnarg(t) == 2) {
    SQLOP* in = sqwget(t, 1);
    if (in && (in->code == SQL_UNIQ || in->code == SQL_SOB)) {
      if (sqlnarg(obj) == sqlnarg(sqwget(in, 0)) && !HasCounter(obj)) junk_step(gcb, t);
    } else {
      junk_step(gcb, t);
    }
    c = t->code;
  }
  if (c == SQL_FIL) {
    SQLOP* in = sqwget(t, 1);
    if (in && in->code == SQL_FIL) combine_fil(gcb, t);
  }
  if (c == SQL_SORT) {
    lv->sort_seen = false;
    dfr_sort(gcb, t);
  }
}

}  // namespace

void clean_narg(SQLOP* ts) {
  if (!ts || sqlisleaf(ts->code)) return;
  while (ts->u.node.narg > 1 && sqlisnull(sqwget(ts, ts->u.node.narg - 1))) --ts->u.node.narg;
}

void append_list(SQL_GCB* gcb, SQLOP* list, SQLOP* add) {
  if (!add) return;
  for (int32_t k = 0; k < sqlnarg(add); ++k) sqlset(gcb, list, -1, sqwget(add, k));
  SQLOP* b = add->u.node.ext;
  while (b) {
    SQLOP* nx = b->u.node.ext;
    sqlfree(gcb, &b);
    b = nx;
  }
  FreeHeadOnly(gcb, add);
}

void junk_step(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* obj = sqwget(t, 0);
  SQLOP* in = sqwget(t, 1);
  if (!in || !sqlisstep(in->code)) return;
  const int32_t ic = in->code;
  const bool keep = t->code != SQL_SORT && !IsSetOp(ic) && ic != SQL_UNIQ && ic != SQL_SORT &&
                    ic != SQL_SELU;
  if (!keep) {
    SQLOP* iobj = sqwget(in, 0);
    if (sqlnarg(obj) != sqlnarg(iobj)) return;
    for (int32_t j = 0; j < sqlnarg(obj); ++j) {
      const SQLOP* a = sqwget(obj, j);
      const SQLOP* b = sqwget(iobj, j);
      if (!a || !b || a->code != SQL_SYM || b->code != SQL_SYM ||
          a->u.symleaf.sym != b->u.symleaf.sym)
        return;
    }
  }
  SQLOP* w = sqwget(t, 2);
  for (int32_t j = 3; j < sqlnarg(t); ++j) {
    SQLOP* c = sqwget(t, j);
    sqlfret(gcb, &c);
  }
  const bool inline_view = (t->attr & kInlineView) != 0;
  SQLOP* b = t->u.node.ext;
  while (b) {
    SQLOP* nx = b->u.node.ext;
    sqlfree(gcb, &b);
    b = nx;
  }
  sqlcopo(in, t);
  if (keep) sqlset(gcb, t, 0, obj);
  if (!sqlisnull(w)) sqlmand(gcb, w, -1, t, 2);
  if (inline_view) t->attr |= kInlineView;
  FreeHeadOnly(gcb, in);
}

void combine_fil(SQL_GCB* gcb, SQLOP* f1) {
  SQLOP* f2 = sqwget(f1, 1);
  SQLOP* early = sqwget(f2, 5);
  SQLOP* oeval = sqwget(f2, 6);
  SQLOP* mine = sqwget(f1, 5);
  SQLOP* merged = early;
  if (!merged) {
    merged = oeval;
    if (merged) merged->code = SQL_ERLY;
  } else {
    append_list(gcb, merged, oeval);
  }
  if (!merged) merged = mine;
  else append_list(gcb, merged, mine);
  if (merged) sqlset(gcb, f1, 5, merged);
  else if (sqlnarg(f1) > 5) sqlset(gcb, f1, 5, nullptr);
  if (!sqlisnull(sqwget(f2, 2))) sqlmand(gcb, f2, 2, f1, 2);
  SQLOP* o2 = sqwget(f2, 0);
  sqlfret(gcb, &o2);
  sqlset(gcb, f1, 1, sqwget(f2, 1));
  if (f2->attr & kInlineView) f1->attr |= kInlineView;
  FreeHeadOnly(gcb, f2);
  clean_narg(f1);
}

int32_t dfr_fudges(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* in = sqwget(t, 1);
  if (in && in->code == SQL_SORT) dfr_copyobj(gcb, in);
  switch (t->code) {
    case SQL_VIEW:
    case SQL_ILVW:
      for (SQLOP* s = in; s && sqlisstep(s->code); s = sqwget(s, 1)) {
        if (s->code == SQL_AGGR) {
          demand_all(gcb, sqwget(t, 0));
          break;
        }
      }
      if (t->code == SQL_ILVW) t->attr |= kInlineView;
      t->code = SQL_FIL;
      return -1;
    case SQL_SLCT:
      t->code = SQL_FIL;
      return -1;
    case SQL_SELU: {
      SQLOP* io = in && sqlisstep(in->code) ? sqwget(in, 0) : nullptr;
      if (in && sqlisstep(in->code) && sqlnarg(io) == 0) dfr_cloneobj(gcb, t, in);
      t->code = SQL_UNIQ;
      demand_all(gcb, sqwget(t, 0));
      break;
    }
    default:
      if (t->code == SQL_UNIQ || IsDistinctSetOp(t->code)) demand_all(gcb, sqwget(t, 0));
  }
  if (t->code != SQL_FIL && in && in->code == SQL_EXTR) {
    SQLOP* x = sqlaloc(gcb, SQL_EXTR);
    sqlset(gcb, x, 0, sqwget(in, 0));
    sqlset(gcb, x, 1, sqwget(in, 1));
    x->tag = in->tag;
    SQLOP* o = sqlaloc(gcb, SQL_OBJ);
    o->tag = in->tag;
    in->code = SQL_FIL;
    sqlset(gcb, in, 0, o);
    sqlset(gcb, in, 1, x);
  }
  return 0;
}

void dfr_subc(SQL_GCB* gcb, SQLSUBQ* sq) {
  SQLOP* q = sq->q;
  if (!q) return;
  Trace(gcb, 130, q);
  if (q->code == SQL_SUBC) {
    q = sqwget(q, 0);
    if (q && (q->code == SQL_SALL || q->code == SQL_SANY)) q = sqwget(q, 0);
    if (!q) return;
    if (q->code == SQL_SORT) {
      // The parser leaves a subquery's sort without an output list; it is
      // its input's, so the sort can go.
      if (sqlnarg(sqwget(q, 0)) == 0) dfr_copyobj(gcb, q);
      junk_step(gcb, q);
    }
    if (q->code == SQL_SELU && sq->ex && (sq->ex->code == SQL_EXST || sq->ex->code == SQL_NEXS))
      q->code = SQL_SLCT;
  }
  Level lv;
  SQLTRV trv{gcb, q, -3, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    if (n->code == SQL_SUBC) {
      if (trv.dir == SQL_TRV_ENTER) sqlhold(gcb);
      continue;
    }
    if (!sqlisstep(n->code)) continue;
    if (trv.dir == SQL_TRV_ENTER) {
      PreVisit(gcb, n, &lv);
    } else if (trv.dir == SQL_TRV_LEAVE) {
      PostVisit(gcb, n, &lv);
      sqlhold(gcb);
    }
  }
  Trace(gcb, 141, q);
}

void dfr_loop(SQL_GCB* gcb, SQLSUBQ* sq) {
  for (SQLSUBQ* in = sq->iq; in; in = in->next_iq) dfr_loop(gcb, in);
  dfr_subc(gcb, sq);
}

void sqldfr(SQL_GCB* gcb) {
  SQLOP* t = sqwget(gcb->sqltree, 0);
  if (!t) return;
  if (t->code == SQL_SORT) {
    Trace(gcb, 130, gcb->sqltree);
    dfr_copyobj(gcb, t);
  }
  if (gcb->subq) {
    dfr_loop(gcb, gcb->subq);
  } else {
    // A statement without a level list is one level: its query.
    SQLSUBQ top{};
    top.q = t;
    dfr_subc(gcb, &top);
  }
  if (dfr_pulldownwc(gcb) > 0 && Tracing(gcb)) {
    xpslog("Tree after WHERE pulldown\n");
    sqltrep(gcb, gcb->sqltree);
  }
  CheckOrderBy(gcb);
}
