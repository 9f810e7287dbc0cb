// Evaluation lists, key references and output list copies of the
// deferral pass.
#include <cmath>
#include <cstring>

#include "sqldfrint.h"
#include "sqlds.h"
#include "sqlplnint.h"
#include "sqlsemint.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

using namespace sqlsem;

// A column whose pair already stands in some evaluation list gives null here, so dfr_eval and
// dfr_expr pass it by and its expression is not placed a second time.
SQLSYM* UnplacedCalc(const SQLOP* t) {
  if (!t || t->code != SQL_SYM || !t->u.symleaf.sym) return nullptr;
  SQLSYM* s = t->u.symleaf.sym;
  return s->symtype == SQL_SYM_ASGN && !(s->symflags & SQL_SYMF_PLACED) ? s : nullptr;
}

SQLOP* OutputList(SQL_GCB* gcb, SQLOP* step) {
  SQLOP* obj = sqwget(step, 0);
  if (!obj) {
    obj = sqlaloc(gcb, SQL_OBJ);
    sqlset(gcb, step, 0, obj);
  }
  return obj;
}

// The reference an output list's item stands for: the column of a named
// item, a SYM itself; any other item becomes a demanded calculated column
// made in its place.
SQLOP* ItemRef(SQL_GCB* gcb, SQLOP* list, int32_t j) {
  SQLOP* item = sqwget(list, j);
  if (!item) return nullptr;
  if (item->code == SQL_ASGN) return sqwget(item, 0);
  if (item->code == SQL_SYM) return item;
  // The calculated column is made in slot j itself, so the positions of the other items hold. It
  // is marked demanded because clean_obj drops a SYM without that flag.
  SQLOP* r = sqltmxa(gcb, item, nullptr, 0, list, j);
  r->u.symleaf.flags |= SQL_SYMLF_DEMAND;
  return r;
}

void Error(SQL_GCB* gcb) { gcb->preprc |= SQL_PRE_ERROR; }

}  // namespace

void dfr_sym(SQL_GCB* gcb, SQLOP* sel, int32_t list_n, int32_t eval_n, int32_t eval_code) {
  SQLOP* list = sqwget(sel, list_n);
  SQLOP* eval = sqwget(sel, eval_n);
  if (!list) return;
  SQLTRV trv{gcb, list, -1, 0};
  while (SQLOP* t = sqltrav(&trv)) {
    if (t->code == SQL_SUBC) {
      sqlhold(gcb);
      // Child 0 is the subquery itself, so the values start at 1. `eval` goes by address so that a
      // list made for one value also takes the next.
      for (int32_t k = 1; k < Count(t); ++k) dfr_eval(gcb, sel, sqwget(t, k), &eval, eval_n, eval_code);
      continue;
    }
    dfr_eval(gcb, sel, t, &eval, eval_n, eval_code);
  }
}

void dfr_eval(SQL_GCB* gcb, SQLOP* sel, SQLOP* t2, SQLOP** eval, int32_t eval_n, int32_t eval_code) {
  SQLSYM* s = UnplacedCalc(t2);
  if (!s) return;
  // The list is made when the first unplaced column turns up, so a step without one gets no empty
  // child.
  if (!*eval) {
    *eval = sqlaloc(gcb, eval_code);
    sqlset(gcb, sel, eval_n, *eval);
  }
  dfr_expr(gcb, *eval, t2, s, 0);
}

// Works depth first: if a uses b and b uses c, all calculated, the list receives c, b, a. PLACED
// is set only after the walk, so `s != sym` stops a direct self-reference and `level` ends longer
// cycles.
void dfr_expr(SQL_GCB* gcb, SQLOP* list, SQLOP* ref, SQLSYM* sym, int32_t level) {
  if (level >= SQL_DFR_MAXLEVEL) {
    xpmlog(3, 115);
    return;
  }
  SQLOP* expr = sym->u.asgn.expr;
  if (expr) {
    // A subquery's own columns are placed inside it; only the values it
    // is handed count here.
    SQLTRV trv{gcb, expr, -1, 0};
    while (SQLOP* t = sqltrav(&trv)) {
      if (t->code == SQL_SUBC) {
        sqlhold(gcb);
        for (int32_t k = 1; k < Count(t); ++k)
          if (SQLSYM* s = UnplacedCalc(sqwget(t, k)); s && s != sym) dfr_expr(gcb, list, sqwget(t, k), s, level + 1);
        continue;
      }
      if (SQLSYM* s = UnplacedCalc(t); s && s != sym) dfr_expr(gcb, list, t, s, level + 1);
    }
  }
  if (sym->symflags & SQL_SYMF_PLACED) return;  // placed on the way
  SQLOP* pair = sqlaloc(gcb, SQL_ASGN);
  sqlset(gcb, pair, 0, sqlcpy(gcb, ref));
  if (expr) sqlset(gcb, pair, 1, expr);
  sqlset(gcb, list, -1, pair);
  sym->symflags |= SQL_SYMF_PLACED;
}

void dfr_temp(SQL_GCB* gcb, SQLOP* tt, SQLOP* list, double ii, SQLOP* from, int32_t sort) {
  // The missing values are NaNs: told apart first, as a comparison with
  // one traps where the statement runs with floating-point traps on.
  if (std::isnan(ii) || !(ii > 0) || std::isinf(ii) || ii != std::floor(ii)) {
    xpmlog(3, sort ? 122 : 121);
    Error(gcb);
    return;
  }
  int32_t n = Count(list);
  // Compared as doubles before any cast. With 3 items, position 3 passes (2 >= 3 is false) and 4
  // fails (3 >= 3); 3000000000 fails too and is reported as 2147483647, as it does not fit an
  // int32_t.
  if (ii - 1 >= (double)n) {
    int32_t pos = ii > 2147483647.0 ? 2147483647 : (int32_t)ii;
    xpmlog(3, sort ? 120 : 119, (int)n, (int)pos);
    Error(gcb);
    return;
  }
  int32_t k = (int32_t)ii - 1;
  SQLOP* item = sqwget(list, k);
  if (!item) return;
  SQLOP* ref = nullptr;
  SQLOP* x = nullptr;
  if (item->code == SQL_ASGN) {
    ref = sqwget(item, 0);
    x = ref && ref->code == SQL_SYM && ref->u.symleaf.sym ? ref->u.symleaf.sym->u.asgn.expr : nullptr;
  } else if (item->code == SQL_SYM) {
    ref = x = item;
  } else {
    *KidSlot(list, k) = nullptr;
    // The expression moves to the input's output list, so its old slot was emptied first to avoid
    // two parents; the slot then gets a copy of the reference.
    ref = x = sqltmxa(gcb, item, nullptr, 0, OutputList(gcb, from), -1);
    ref->u.symleaf.flags |= SQL_SYMLF_DEMAND;
    sqlset(gcb, list, k, sqlcpy(gcb, ref));
  }
  if (!ref) return;
  // A positional key is overwritten in place by the column it names: ORDER BY 2 becomes a
  // reference to the second item. An expression key was already replaced through its list slot.
  if (tt && tt->code == SQL_LITN) sqlcopo(ref, tt);
  if (!sort && x && !sql_on_OBJ_clause(from, x) && sqlrsf(gcb, x)) {
    xpmlog(3, 118);
    Error(gcb);
  }
}

// ItemRef first turns the input's expressions into columns, so both lists name the same symbols
// slot by slot. junk_step compares exactly that before it drops a sort.
void dfr_copyobj(SQL_GCB* gcb, SQLOP* to) {
  SQLOP* obj = OutputList(gcb, to);
  SQLOP* in = sqwget(sqwget(to, 1), 0);
  for (int32_t j = 0; j < Count(in); ++j)
    if (SQLOP* ref = ItemRef(gcb, in, j)) sqlset(gcb, obj, j, sqlcpy(gcb, ref));
}

// The items come from the consumer above, so they are marked demanded at once. Anything but a
// column is skipped, while the others keep their slot numbers.
void dfr_cloneobj(SQL_GCB* gcb, SQLOP* from, SQLOP* to) {
  SQLOP* obj = OutputList(gcb, to);
  SQLOP* src = sqwget(from, 0);
  for (int32_t j = 0; j < Count(src); ++j) {
    SQLOP* item = sqwget(src, j);
    if (item && item->code == SQL_ASGN) item = sqwget(item, 0);
    if (!item || item->code != SQL_SYM) continue;
    SQLOP* c = sqlcpy(gcb, item);
    c->u.symleaf.flags |= SQL_SYMLF_DEMAND;
    sqlset(gcb, obj, j, c);
  }
}
