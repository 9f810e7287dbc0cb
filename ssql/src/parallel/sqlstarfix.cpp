// The star join's tree rewrite: the accepted JOIN becomes an XSTJ step
// node, or, when its select list holds computed columns, a FIL that
// computes them over a new XSTJ whose select list names every table column
// they need, each once (sqlstarint.h).
#include "sqlgcb.h"
#include "sqlstarint.h"
#include "sqlstr.h"
#include "sqxstr.h"

namespace {

constexpr char kStem[] = "sqlstarfix";

#define STJ_TRACE(gcb, rc) sqlstartrace((gcb), (rc), kStem, __LINE__)
#define STJ_ASSERT() sqlstarassert(kStem, __LINE__)

SQLSYM* SymOf(const SQLOP* t) { return t && t->code == SQL_SYM ? t->u.symleaf.sym : nullptr; }

bool IsColumn(const SQLSYM* s) { return s && s->symtype == SQL_SYM_VAR; }

// Empties the slots of `t` from `keep` on and leaves it `keep` children.
void Truncate(SQL_GCB* gcb, SQLOP* t, int32_t keep) {
  const int32_t n = sqlnarg(t);
  for (int32_t i = keep; i < n; ++i) sqlset(gcb, t, i, nullptr);
  if (n > keep) t->u.node.narg = keep;
}

// Where the columns of one computed column's expression are looked up.
struct Scope {
  SQLOP* from;  // the whole FROM, or null
  SQLOP* src;   // one FIL's SRC, or null
};

SQLOP* Lookup(SQLOP* sym, const Scope& sc) { return sc.from ? FindFrom(sym, sc.from) : FindSrc(sym, sc.src); }

// Adds every table column of `expr` (pre-order) to `obj`; false when one
// has no source.
bool AddColumns(SQL_GCB* gcb, SQLOP* obj, SQLOP* expr, const Scope& sc) {
  if (!expr) return true;
  if (expr->code == SQL_SYM) {
    if (!IsColumn(SymOf(expr))) return true;
    SQLOP* hit = Lookup(expr, sc);
    if (!hit) return false;
    SmartSet(gcb, obj, hit);
    return true;
  }
  if (sqlisleaf(expr->code)) return true;
  for (int32_t i = 0; i < sqlnarg(expr); ++i)
    if (!AddColumns(gcb, obj, sqwget(expr, i), sc)) return false;
  return true;
}

}  // namespace

SQLOP* FindExpr(SQLOP* node, SQLOP* list) {
  SQLSYM* s = SymOf(node);
  if (!s) return STJ_ASSERT(), nullptr;
  if (!list) return nullptr;
  if (sqlisleaf(list->code)) return STJ_ASSERT(), nullptr;
  if (s->symtype != SQL_SYM_ASGN || !s->u.asgn.expr) return nullptr;
  for (int32_t i = 0; i < sqlnarg(list); ++i) {
    SQLOP* a = sqwget(list, i);
    if (a && a->code == SQL_ASGN && sqwget(a, 1) == s->u.asgn.expr) return a;
  }
  return nullptr;
}

SQLOP* FindSym(SQLOP* node, SQLOP* list) {
  SQLSYM* s = SymOf(node);
  if (!s) return STJ_ASSERT(), nullptr;
  if (!list) return nullptr;
  if (sqlisleaf(list->code)) return STJ_ASSERT(), nullptr;
  for (int32_t i = 0; i < sqlnarg(list); ++i) {
    SQLOP* c = sqwget(list, i);
    SQLSYM* cs = SymOf(c);
    if (IsColumn(cs) && cs == s) return c;
  }
  return nullptr;
}

SQLOP* FindSrc(SQLOP* node, SQLOP* src) {
  if (!SymOf(node)) return STJ_ASSERT(), nullptr;
  if (!src || (src->code != SQL_SRC && src->code != SQL_FIL)) return nullptr;
  return FindSym(node, sqwget(src, 0));
}

SQLOP* FindFrom(SQLOP* node, SQLOP* from) {
  if (!SymOf(node)) return STJ_ASSERT(), nullptr;
  if (!from || sqlisleaf(from->code)) return STJ_ASSERT(), nullptr;
  for (int32_t i = 0; i < sqlnarg(from); ++i) {
    SQLOP* s = sqwget(from, i);
    if (!s || (s->code != SQL_SRC && s->code != SQL_FIL)) continue;
    if (SQLOP* hit = FindSym(node, sqwget(s, 0))) return hit;
  }
  return nullptr;
}

void SmartSet(SQL_GCB* gcb, SQLOP* obj, SQLOP* var) {
  SQLSYM* s = SymOf(var);
  for (int32_t i = 0; i < sqlnarg(obj); ++i)
    if (SymOf(sqwget(obj, i)) == s) return;
  sqlset(gcb, obj, -1, var);
}

int32_t sqlfixupjoinexpr(SQL_GCB* gcb, SQLOP* join, SQLOP* from, int32_t jtype, SQLOP** joinRet) {
  *joinRet = nullptr;
  SQLOP* step = sqlaloc(gcb, jtype);
  SQLOP* obje = sqlaloc(gcb, SQL_OBJE);
  SQLOP* defs = sqwget(join, 6);
  Truncate(gcb, join, 1);
  sqlset(gcb, join, 1, step);
  sqlset(gcb, join, 6, obje);
  SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
  sqlset(gcb, step, 0, obj);
  sqlset(gcb, step, 1, sqlaloc(gcb, SQL_EXTL));

  SQLOP* list = sqwget(join, 0);
  for (int32_t i = 0; i < sqlnarg(list); ++i) {
    SQLOP* c = sqwget(list, i);
    SQLSYM* s = SymOf(c);
    if (!s) return STJ_ASSERT();
    if (IsColumn(s)) {
      SQLOP* hit = FindFrom(c, from);
      if (!hit) return SQSS_RC_INTERNAL;
      SmartSet(gcb, obj, hit);
      continue;
    }
    if (s->symtype != SQL_SYM_ASGN) return STJ_ASSERT();
    Scope sc{from, nullptr};
    SQLOP* asgn = FindExpr(c, defs);
    for (int32_t k = 0; !asgn && k < sqlnarg(from); ++k) {
      SQLOP* f = sqwget(from, k);
      if (!f || f->code != SQL_FIL) continue;
      asgn = FindExpr(c, sqwget(f, 6));
      sc = Scope{nullptr, sqwget(f, 1)};
    }
    if (!asgn) return SQSS_RC_INTERNAL;
    sqlset(gcb, obje, -1, asgn);
    if (!AddColumns(gcb, obj, sqwget(asgn, 1), sc)) return SQSS_RC_INTERNAL;
  }
  join->code = SQL_FIL;
  *joinRet = step;
  return 0;
}

int32_t FixupTree(SQL_GCB* gcb, SQSS* sqss) {
  SQLOP* join = sqss->join;
  if (sqss->nexpr == 0) {
    join->code = SQL_XSTJ;
    Truncate(gcb, join, 1);
    sqlset(gcb, join, 1, sqlaloc(gcb, SQL_EXTL));
    return 0;
  }
  SQLOP* step = nullptr;
  const int32_t rc = sqlfixupjoinexpr(gcb, join, sqss->from, SQL_XSTJ, &step);
  if (rc != 0) return STJ_TRACE(gcb, rc);
  sqss->join = step;
  return 0;
}
