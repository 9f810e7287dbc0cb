// Column demand of the deferral pass: each step, when first entered, tells
// its input which columns it needs (its demanded output columns, the
// columns of its predicate and key list, the values it passes to
// subqueries).  A needed column is found in, or added to, the output list
// of the input that can deliver it; a calculated column is demanded whole
// from an input that can compute it or broken down into the columns its
// expression uses; a statistic computed by the step itself is demanded
// through its argument.  Output lists are then cleaned of every item
// nobody demanded.
//
// Walks over client trees use the iterative traversal.  Following chains
// of calculated columns recurses once per level; the chain is cut (message
// 115, statement failed) beyond kMaxChain levels.
#include <cstdint>

#include "hs.h"
#include "sqldfrint.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

// PushAsym reports a chain beyond this depth; HasStat, FindConstant and PushJoinSym just answer 0.
constexpr int32_t kMaxChain = 1000;

bool IsSetOp(int32_t code) { return code >= SQL_SETL && code <= SQL_SETH; }
uint32_t SymTag(const SQLSYM* s) { return (uint32_t)s->tag; }

void Demand(SQLOP* sym) {
  if (sym && sym->code == SQL_SYM) sym->u.symleaf.flags |= SQL_SYMLF_DEMAND;
}
bool Demanded(const SQLOP* sym) {
  return sym && sym->code == SQL_SYM && (sym->u.symleaf.flags & SQL_SYMLF_DEMAND);
}

// The item as judged: an ASGN pair by its first child.
SQLOP* Judged(SQLOP* item) {
  return item && item->code == SQL_ASGN ? sqwget(item, 0) : item;
}

// A new SYM item for symbol `s`.
SQLOP* NewSymItem(SQL_GCB* gcb, SQLSYM* s) {
  SQLOP* t = sqlaloc(gcb, SQL_SYM);
  sqlsymx(gcb, t, s);
  t->tag = (uint64_t)SymTag(s);
  // The symbol's length, negated when its type is 1: a length of 8 gives -8 for type 1 and 8
  // otherwise.
  t->type = (int16_t)(s->type == 1 ? -s->leng : s->leng);
  return t;
}

// The output list of step `step`, made empty when missing.
SQLOP* ObjOf(SQL_GCB* gcb, SQLOP* step) {
  SQLOP* o = sqwget(step, 0);
  if (!o) {
    o = sqlaloc(gcb, SQL_OBJ);
    sqlset(gcb, step, 0, o);
  }
  return o;
}

void SetError(SQL_GCB* gcb, int32_t msg) {
  xpmlog(3, msg);
  gcb->preprc |= SQL_PRE_ERROR;
}

void PushAsym(SQL_GCB* gcb, SQLOP* t, SQLSYM* sym, SQLOP* from, SQLOP* step, int32_t mode,
              int32_t depth);
void PushStat(SQL_GCB* gcb, SQLSYM* sym, SQLOP* from, SQLOP* step);

// Demands the column of the SYM node `n` by its symbol's kind.
void PushByKind(SQL_GCB* gcb, SQLOP* n, SQLOP* from, SQLOP* step, int32_t mode, int32_t depth) {
  // Only calculated columns lead on to further columns, so only that case raises the depth. SS,
  // FUNC and COUN symbols ask nothing of the input, and an unlisted kind fails the statement.
  SQLSYM* s = n->u.symleaf.sym;
  if (!s) return;
  switch (s->symtype) {
    case SQL_SYM_VAR: case SQL_SYM_RID: case SQL_SYM_SOB: case SQL_SYM_EXT:
      push_sym(gcb, s, from);
      break;
    case SQL_SYM_ASGN:
      PushAsym(gcb, n, s, from, step, mode, depth + 1);
      break;
    case SQL_SYM_STAT:
      PushStat(gcb, s, from, step);
      break;
    case SQL_SYM_SS: case SQL_SYM_FUNC: case SQL_SYM_COUN:
      break;
    default:
      SetError(gcb, 124);
  }
}

// The values a subquery call passes in (its children from the second on).
void PushCallValues(SQL_GCB* gcb, SQLOP* subc, SQLOP* from, SQLOP* step, int32_t mode,
                    int32_t depth) {
  for (int32_t k = 1; k < sqlnarg(subc); ++k) {
    SQLOP* v = sqwget(subc, k);
    if (v && v->code == SQL_SYM) PushByKind(gcb, v, from, step, mode, depth);
  }
}

int32_t HasStat(SQL_GCB* gcb, SQLOP* step, SQLOP* expr, int32_t depth) {
  if (!expr || depth > kMaxChain) return 0;
  SQLTRV trv{gcb, expr, -1, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    if (n->code != SQL_SYM || !n->u.symleaf.sym) continue;
    SQLSYM* s = n->u.symleaf.sym;
    if ((s->symtype == SQL_SYM_ASGN && HasStat(gcb, step, s->u.asgn.expr, depth + 1)) ||
        (s->symtype == SQL_SYM_STAT && find_stat(step, s))) {
      // The walk is left before its end, so it is closed with sqltxit; in a nested call each level
      // closes its own walk.
      sqltxit(gcb);
      return 1;
    }
  }
  return 0;
}

// Tries the cheapest source first: a column already in the input's output list is just demanded.
// Otherwise `mode` decides. Mode 1 asks the input for the whole column, 3 does so unless the
// expression needs a statistic of this aggregation, 4 looks for it below nested joins, and 5 is
// turned into 1 or 4 for this column. Modes 0 and 2, and whatever the others could not settle,
// break the column down into the columns of its expression.
void PushAsym(SQL_GCB* gcb, SQLOP* t, SQLSYM* sym, SQLOP* from, SQLOP* step, int32_t mode,
              int32_t depth) {
  if (depth > kMaxChain) {
    SetError(gcb, 115);
    return;
  }
  // Tag 0 means the column belongs to no particular input, so the tag cannot pick one of the
  // FROM's inputs; push_constant searches them for the symbol instead.
  if (SymTag(sym) == 0 && from && from->code == SQL_FROM) {
    push_constant(gcb, sym, from);
    return;
  }
  SQLOP* list = nullptr;
  int32_t src = 0;
  get_obj(gcb, SymTag(sym), from, &list, &src);
  if (SQLOP* have = find_sym(sym, list)) {
    Demand(Judged(have));
    return;
  }
  if (mode == 5) {
    SQLOP* j = sqwget(step, 4);
    const uint32_t tag = SymTag(sym);
    // All tag bits of the column must lie in tagfrom. With tagfrom 3, a column of tag 1 passes (3
    // & 1 is 1), but one of tag 5 does not (3 & 5 is 1, not 5) and gets mode 4.
    const bool preserved = j && j->code == SQL_JTAG && j->u.jtag.jds % 10 <= 2 &&
                           ((uint32_t)j->u.jtag.tagfrom & tag) == tag;
    mode = preserved ? 1 : 4;
  }
  // A table read is excluded because push_sym ignores calculated columns there. Without a list, no
  // single input covers the column. Both cases go on to the breakdown.
  if (!src && list && mode == 1) {
    push_sym(gcb, sym, from);
    return;
  }
  // This test follows the attempts to get the column whole, so a column expanded earlier can still
  // be demanded from an input that lists it.
  if (sym->symflags & SQL_SYMF_EXPANDED) return;
  SQLOP* expr = sym->u.asgn.expr;
  if (mode == 3) {
    // A column that needs a statistic of this step cannot come from below, so it is flagged and
    // broken down. One without a statistic is left to the input, unless its tag is 0, in which
    // case it is broken down as well.
    if (HasStat(gcb, step, expr, depth)) {
      t->u.symleaf.flags |= SQL_SYMLF_HASSTAT;
    } else if (SymTag(sym) != 0) {
      push_sym(gcb, sym, from);
      return;
    }
  } else if (mode == 4) {
    if (push_join_sym(gcb, t, sym, from)) return;
  }
  // Marked before the walk: a column met again inside its own expression
  // is not followed twice.
  sym->symflags |= SQL_SYMF_EXPANDED;
  if (!expr) return;
  SQLTRV trv{gcb, expr, -1, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    if (n->code == SQL_SUBC) {
      sqlhold(gcb);
      PushCallValues(gcb, n, from, step, mode, depth);
    } else if (n->code == SQL_SYM) {
      PushByKind(gcb, n, from, step, mode, depth);
    }
  }
}

// A statistic computed by this very step needs its argument from the input, with the symbol from
// sqlsymn standing in when there is none. One computed further down is demanded like an ordinary
// column.
void PushStat(SQL_GCB* gcb, SQLSYM* sym, SQLOP* from, SQLOP* step) {
  if (find_stat(step, sym)) {
    SQLSYM* arg = sym->u.stat.statexpr;
    push_sym(gcb, arg ? arg : sqlsymn(gcb), from);
  } else {
    push_sym(gcb, sym, from);
  }
}

// Follows the input chain downwards until an output list holds the symbol, and branches at a FROM.
// `depth` grows at those branches only, not with each step of a chain.
int32_t FindConstant(SQLSYM* sym, SQLOP* step, int32_t depth) {
  while (step && !sqlisleaf(step->code) && depth <= kMaxChain) {
    if (step->code == SQL_FROM) {
      for (int32_t k = 0; k < sqlnarg(step); ++k)
        if (FindConstant(sym, sqwget(step, k), depth + 1)) return 1;
      return 0;
    }
    if (!sqlisstep(step->code)) return 0;
    if (find_sym(sym, sqwget(step, 0))) return 1;
    step = sqwget(step, 1);
  }
  return 0;
}

// Looks for an input that already lists the column and never adds it to a plain step. When it is
// found below a nested join, each join on the way back up gets a demanded copy of `t` in its
// output list, as the value would otherwise stop there. A column whose tag equals that of `from`
// is refused at once, and the caller then breaks it down.
int32_t PushJoinSym(SQL_GCB* gcb, SQLOP* t, SQLSYM* sym, SQLOP* from, int32_t depth) {
  if (!from || (uint64_t)SymTag(sym) == from->tag || sqlnarg(from) == 0 || depth > kMaxChain)
    return 0;
  for (int32_t k = 0; k < sqlnarg(from); ++k) {
    SQLOP* c = sqwget(from, k);
    if (sqlisnull(c) || sqlisleaf(c->code)) continue;
    if (c->code == SQL_JOIN || c->code == SQL_OTRJ) {
      if (PushJoinSym(gcb, t, sym, sqwget(c, 1), depth + 1)) {
        SQLOP* copy = sqlaloc(gcb, t->code);
        sqlcopo(t, copy);
        Demand(copy);
        sqlset(gcb, ObjOf(gcb, c), -1, copy);
        return 1;
      }
      continue;
    }
    SQLOP* list = nullptr;
    int32_t src = 0;
    get_obj(gcb, SymTag(sym), c, &list, &src);
    SQLOP* have = list && !src ? find_sym(sym, list) : nullptr;
    if (have) {
      Demand(Judged(have));
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Columns match by symbol address, not by name. The result is the list item itself, possibly an
// ASGN pair, so callers apply Judged before setting the demand flag.
SQLOP* find_sym(SQLSYM* sym, SQLOP* list) {
  for (int32_t k = 0; k < sqlnarg(list); ++k) {
    SQLOP* it = sqwget(list, k);
    SQLOP* j = Judged(it);
    if (j && j->code == SQL_SYM && j->u.symleaf.sym == sym) return it;
  }
  return nullptr;
}

// For a single input, all bits of `tag` must be in its tag: an input of tag 6 delivers tag 2 but
// not tag 3. Tag 0 passes this test for any input. *robj stays null when no step qualifies, so
// callers must check it; a step without an output list gets an empty one.
void get_obj(SQL_GCB* gcb, uint32_t tag, SQLOP* from, SQLOP** robj, int32_t* src) {
  *robj = nullptr;
  *src = 0;
  SQLOP* in = nullptr;
  if (from && from->code == SQL_FROM) {
    const int32_t k = sqltgff(tag, from);
    in = k >= 0 ? sqwget(from, k) : nullptr;
  } else if (from && (from->tag & tag) == tag) {
    in = from;
  }
  if (!in || !sqlisstep(in->code)) return;
  *robj = ObjOf(gcb, in);
  *src = in->code == SQL_SRC ? 1 : 0;
}

void push_sym(SQL_GCB* gcb, SQLSYM* sym, SQLOP* from) {
  if (!sym) return;
  SQLOP* list = nullptr;
  int32_t src = 0;
  get_obj(gcb, SymTag(sym), from, &list, &src);
  // A table read delivers only VAR, RID and COUN symbols; a request for another kind is dropped
  // without a message.
  if (src && sym->symtype != SQL_SYM_VAR && sym->symtype != SQL_SYM_RID &&
      sym->symtype != SQL_SYM_COUN)
    return;
  if (!list) return;
  SQLOP* it = find_sym(sym, list);
  if (!it) {
    it = NewSymItem(gcb, sym);
    sqlset(gcb, list, -1, it);
    // The list's tag has to cover the new item as well.
    list->tag |= it->tag;
  }
  Demand(Judged(it));
}

int32_t push_join_sym(SQL_GCB* gcb, SQLOP* t, SQLSYM* sym, SQLOP* from) {
  return PushJoinSym(gcb, t, sym, from, 0);
}

void push_asym(SQL_GCB* gcb, SQLOP* t, SQLSYM* sym, SQLOP* from, SQLOP* step, int32_t push_ass) {
  PushAsym(gcb, t, sym, from, step, push_ass, 0);
}

void push_stat(SQL_GCB* gcb, SQLOP*, SQLSYM* sym, SQLOP* from, SQLOP* step) {
  PushStat(gcb, sym, from, step);
}

// Child 7 of an aggregation lists the statistics it computes; for any other step the answer is 0.
int32_t find_stat(SQLOP* step, SQLSYM* sym) {
  if (!step || step->code != SQL_AGGR) return 0;
  SQLOP* list = sqwget(step, 7);
  for (int32_t k = 0; k < sqlnarg(list); ++k) {
    const SQLOP* it = sqwget(list, k);
    if (it && it->code == SQL_SYM && it->u.symleaf.sym == sym) return 1;
  }
  return 0;
}

int32_t has_stat(SQL_GCB* gcb, SQLOP* step, SQLOP* expr) { return HasStat(gcb, step, expr, 0); }

// The first input with the symbol anywhere below it becomes the one supplier, and the search ends
// there. The symbol goes on that input's own output list even if it was found deeper, so that the
// input's own dfr_push can pass the demand down.
void push_constant(SQL_GCB* gcb, SQLSYM* sym, SQLOP* from) {
  for (int32_t k = 0; k < sqlnarg(from); ++k) {
    SQLOP* c = sqwget(from, k);
    if (!FindConstant(sym, c, 0)) continue;
    SQLOP* list = ObjOf(gcb, c);
    SQLOP* it = find_sym(sym, list);
    if (!it) {
      it = NewSymItem(gcb, sym);
      sqlset(gcb, list, -1, it);
    }
    Demand(Judged(it));
    return;
  }
}

int32_t find_constant(SQLSYM* sym, SQLOP* step) { return FindConstant(sym, step, 0); }

namespace {

// Readies the output list of subquery top step `q` as the result its call
// reads.
void ReadyCallResult(SQL_GCB* gcb, SQLOP* q) {
  SQLOP* obj = sqwget(q, 0);
  bool star = false;
  for (int32_t j = 0; j < sqlnarg(obj); ++j) {
    SQLOP* it = sqwget(obj, j);
    if (sqlisnull(it)) continue;
    const int32_t c = it->code;
    if (c == SQL_LITN || c == SQL_LITC || c == SQL_SUBC) continue;
    if (c == SQL_STAR) {
      sqlfret(gcb, &it);
      sqlset(gcb, obj, j, nullptr);
      star = true;
    } else if (c == SQL_SYM) {
      Demand(it);
    } else if (c == SQL_ASGN) {
      // The call reads this list directly, so its columns are demanded here rather than by a step
      // above.
      Demand(sqwget(it, 0));
    } else if ((c >= 200 && c <= 383) || c == SQL_SUBP) {
      // An expression becomes a calculated column in the same slot, so the result keeps its
      // position.
      Demand(sqltmx(gcb, it, nullptr, 0, obj, j));
    } else {
      SetError(gcb, 128);
    }
  }
  if (star) clean_obj(gcb, q);
}

}  // namespace

// `mode` tells PushAsym how to treat calculated columns, and the kind of input outranks the kind
// of step: an aggregation over a table read gets 2, not 3. Demand must already be set on this
// step's output list, since undemanded output columns are skipped.
void dfr_push(SQL_GCB* gcb, SQLOP* ts, SQLOP* tfrom) {
  int32_t mode = 1;
  const int32_t fc = tfrom ? tfrom->code : 0;
  if (fc == SQL_SRC || fc == SQL_SOB || fc == SQL_EXTR || IsSetOp(fc))
    mode = 2;
  else if (ts->code == SQL_AGGR)
    mode = 3;
  else if (ts->code == SQL_OTRJ)
    mode = 5;
  bool inpair = false;
  // Covers children 3, 2 and 0, the input in 1 being skipped. A step with five children starts at
  // 3, so child 4 is not walked; one with two starts at 1 and goes straight to 0.
  const int32_t top = (sqlnarg(ts) < 4 ? sqlnarg(ts) : 4) - 1;
  for (int32_t slot = top; slot >= 0; --slot) {
    if (slot == 1) continue;
    SQLOP* sub = sqwget(ts, slot);
    if (sqlisnull(sub)) continue;
    SQLTRV trv{gcb, sub, slot == 0 ? -3 : -1, 0};
    while (SQLOP* n = sqltrav(&trv)) {
      const bool leaving = trv.dir == SQL_TRV_LEAVE;
      if (leaving) {
        if (n->code == SQL_ASGN) inpair = false;
        continue;
      }
      if (sqlisstep(n->code)) {
        sqlhold(gcb);
      } else if (n->code == SQL_NAME || n->code == SQL_ANAM) {
        if (gcb->preprc != SQL_PRE_ERROR) {
          gcb->preprc |= SQL_PRE_ERROR;
          xpmlog(3, 129, (int)n->u.vleaf.namelen, n->u.vleaf.name);
        }
      } else if (n->code == SQL_SYM) {
        // Predicates and keys need their columns in any case, output columns only if a consumer
        // asked. SYMs inside an ASGN pair are passed over because the pair's column is followed
        // through its symbol when the pair is entered.
        if (!inpair && (slot != 0 || Demanded(n))) PushByKind(gcb, n, tfrom, ts, mode, 0);
      } else if (n->code == SQL_ASGN) {
        inpair = true;
        SQLOP* ref = sqwget(n, 0);
        if (Demanded(ref)) PushAsym(gcb, ref, ref->u.symleaf.sym, tfrom, ts, mode, 0);
      } else if (n->code == SQL_SUBC) {
        sqlhold(gcb);
        // Mode 0 matches no special case in PushAsym, so a calculated value that the input does
        // not already list is broken down into its columns.
        PushCallValues(gcb, n, tfrom, ts, 0, 0);
        SQLOP* q = sqwget(n, 0);
        if (q && (q->code == SQL_SALL || q->code == SQL_SANY)) q = sqwget(q, 0);
        if (q && sqlisstep(q->code)) ReadyCallResult(gcb, q);
      }
    }
  }
}

// Literals and expressions become demanded calculated columns, which keeps clean_obj from dropping
// a bare literal. A removed star leaves an empty slot that clean_obj closes later.
void demand_all(SQL_GCB* gcb, SQLOP* obj) {
  for (int32_t j = 0; j < sqlnarg(obj); ++j) {
    SQLOP* it = sqwget(obj, j);
    if (sqlisnull(it)) continue;
    if (it->code == SQL_STAR) {
      sqlfret(gcb, &it);
      sqlset(gcb, obj, j, nullptr);
    } else if (it->code == SQL_ASGN) {
      Demand(sqwget(it, 0));
    } else if (it->code == SQL_SYM) {
      Demand(it);
    } else {
      Demand(sqltmxa(gcb, it, nullptr, 0, obj, j));
    }
  }
}

// The SOB step applies its predicate itself, so the predicate's columns go on its own output list
// instead of being asked of an input.
void demand_sob(SQL_GCB* gcb, SQLOP* sob) {
  SQLOP* w = sqwget(sob, 2);
  if (sqlisnull(w)) return;
  SQLOP* list = ObjOf(gcb, sob);
  SQLTRV trv{gcb, w, -1, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    if (n->code != SQL_SYM || !n->u.symleaf.sym) continue;
    SQLOP* it = find_sym(n->u.symleaf.sym, list);
    if (!it) {
      it = NewSymItem(gcb, n->u.symleaf.sym);
      sqlset(gcb, list, -1, it);
      list->tag |= it->tag;
    }
    Demand(Judged(it));
  }
  if (hsdebugbuild && (gcb->opt.dbg & 0x4) && (gcb->opt.dbg & SQL_DBG_VERBOSE)) {
    xpslog("tree after demand_sob.\n");
    sqltrep(gcb, sob);
  }
}

// Drops literals, stars and undemanded columns, so it must run after the consumers have set their
// demand. Expressions not yet turned into columns stay. From a demanded, b undemanded and c
// demanded, a and c remain.
void clean_obj(SQL_GCB* gcb, SQLOP* from) {
  SQLOP* obj = sqwget(from, 0);
  if (!obj || sqlisleaf(obj->code)) return;
  bool gap = false;
  for (int32_t j = 0; j < sqlnarg(obj); ++j) {
    SQLOP* it = sqwget(obj, j);
    if (sqlisnull(it)) {
      gap = true;
      continue;
    }
    SQLOP* judged = Judged(it);
    const int32_t c = judged ? judged->code : 0;
    const bool out = c == SQL_LITN || c == SQL_LITC || c == SQL_STAR ||
                     (c == SQL_SYM && !Demanded(judged));
    if (!out) continue;
    if (it->code == SQL_ASGN) {
      // The expression belongs to the column's symbol.
      sqlfret(gcb, &judged);
      // With the child count at 0, freeing the pair leaves the shared expression alone.
      it->u.node.narg = 0;
      sqlfree(gcb, &it);
    } else {
      sqlfret(gcb, &it);
    }
    sqlset(gcb, obj, j, nullptr);
    gap = true;
  }
  if (gap) sqlcln(gcb, obj);
}
