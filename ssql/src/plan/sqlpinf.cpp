// Predicate inference of the join decomposition: node tests, placement of
// derived predicates, restriction propagation across column comparisons and
// the predicate graph of an n-way JOIN (see sqlpinf.h).
#include "sqlpinf.h"

#include <cctype>
#include <cstring>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqxstr.h"
#include "xf.h"
#include "yp.h"

namespace sqlpi {

namespace {

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ULL;  // the ordinary missing value "."

// Yields null for a null operand as well as for a node of another code, so callers can chain it
// with sqwget and test only the result.
SQLSYM* SymOf(const SQLOP* op) { return op && op->code == SQL_SYM ? op->u.symleaf.sym : nullptr; }
int KindOf(const SQLOP* op) {
  const SQLSYM* s = SymOf(op);
  return s ? s->symtype : 0;
}
// Every bit of `inner` is in `outer`.
bool Contains(uint64_t outer, uint64_t inner) { return (inner & ~outer) == 0; }
// The tag is widened through an unsigned 32-bit value, so a tag with bit 31 set stays 0x80000000
// instead of spreading ones into the upper half, where Contains would then find no step that
// covers it.
uint64_t SymTag(const SQLSYM* s) { return (uint64_t)(uint32_t)s->tag; }
bool IsCmp(int code) { return code >= SQL_CLO && code <= SQL_CHI; }
bool IsRestrictionCode(int code) { return (code >= SQL_ISLO && code <= SQL_ISHI) || IsCmp(code); }
bool IsSetOp(int code) { return code >= SQL_SETL && code <= SQL_SETH; }

// The conjuncts of a clause: its children when it is an AND of more than
// one, else the clause alone.
int32_t ConjunctCount(const SQLOP* w) {
  // An AND with a single child counts as one clause, and Conjunct then hands back the AND node
  // itself. Both functions must keep the same test, or an index from one would pick the wrong node
  // in the other.
  if (!w) return 0;
  return w->code == SQL_LAND && sqlnarg(w) > 1 ? sqlnarg(w) : 1;
}
SQLOP* Conjunct(SQLOP* w, int32_t i) {
  return w->code == SQL_LAND && sqlnarg(w) > 1 ? sqwget(w, i) : w;
}

// Same column: a NAME against a SYM, two NAMEs or two SYMs.
bool SameColumn(const SQLOP* a, const SQLOP* b) {
  return same_names_vs(a, b) || same_syms(a, b) || same_names_vv(a, b);
}

// The sources of a step's child: the children of a FROM (or a set
// operator's input list), or the child itself when it is a step.
template <typename F>
void EachSource(SQLOP* c, F f) {
  // For a child that is no step itself, the callback also receives sources that are not steps.
  // Callers that read a step's tag or clause therefore test sqlisstep themselves.
  if (!c) return;
  if (sqlisstep(c->code)) {
    f(c);
    return;
  }
  for (int32_t i = 0; i < sqlnarg(c); ++i)
    if (SQLOP* s = sqwget(c, i)) f(s);
}

// The source below `c` (a FROM or a step) whose tag contains `tag`.
SQLOP* SourceContaining(SQLOP* c, uint64_t tag) {
  // The first source in list order that covers every bit of the tag wins. With sources tagged 0x2
  // and 0x4, tag 0x4 finds the second, while 0x6 finds none because no single source holds both
  // tables; a zero tag matches the first step.
  SQLOP* found = nullptr;
  EachSource(c, [&](SQLOP* s) {
    if (!found && sqlisstep(s->code) && Contains(s->tag, tag)) found = s;
  });
  return found;
}

// The preserved input of one-sided outer join `oj` (the source of its
// FROM list that holds its join tag's preserved tables), or none for a
// full join or a join without its tag.
SQLOP* PreservedInput(SQLOP* oj) {
  // The join tag may sit in child 4 or in child 3, so both are tried. Only the last decimal digit
  // of jds is the kind: 12 gives 2 and goes on, 13 gives 3 and yields no preserved input.
  SQLOP* j = sqwget(oj, 4);
  if (!j || j->code != SQL_JTAG) j = sqwget(oj, 3);
  if (!j || j->code != SQL_JTAG) return nullptr;
  const int32_t kind = j->u.jtag.jds % 10;
  if (kind != 1 && kind != 2) return nullptr;
  const uint64_t from = (uint64_t)(uint32_t)j->u.jtag.tagfrom;
  if (!from) return nullptr;
  SQLOP* found = nullptr;
  EachSource(sqwget(oj, 1), [&](SQLOP* s) {
    if (!found && sqlisstep(s->code) && Contains(s->tag, from)) found = s;
  });
  return found;
}

// Returns 0 and leaves the buffer untouched for an empty name or one over 8 characters. On success
// the result has no terminating zero, so it may be compared only by length.
int UpperPad8(const char* name, int32_t len, char out[8]) {
  if (len <= 0 || len > 8) return 0;
  memset(out, ' ', 8);
  for (int32_t i = 0; i < len; ++i) out[i] = (char)toupper((unsigned char)name[i]);
  return 1;
}

// Accepts the full nine letters and also the first eight, in either case of letters.
bool IsTranslateName(const char* name, int32_t len) {
  static const char kName[] = "TRANSLATE";
  if (len != 8 && len != 9) return false;
  for (int32_t i = 0; i < len; ++i)
    if (toupper((unsigned char)name[i]) != kName[i]) return false;
  return true;
}

}  // namespace

// ------------------------------------------------------------ node tests

// In byte order of the blank-padded names (DIM10 right after DIM1).
const char funcName[kFuncNames][9] = {
    "ABS     ", "ARCOS   ", "ARSIN   ", "ATAN    ", "BETAINV ", "BYTE    ", "CEIL    ", "CINV    ",
    "COLLATE ", "COMPRESS", "COS     ", "COSH    ", "CSS     ", "CV      ", "DATEJUL ", "DATEPART",
    "DAY     ", "DHMS    ", "DIGAMMA ", "DIM     ", "DIM1    ", "DIM10   ", "DIM2    ", "DIM3    ",
    "DIM4    ", "DIM5    ", "DIM6    ", "DIM7    ", "DIM8    ", "DIM9    ", "ERF     ", "ERFC    ",
    "EXP     ", "FINV    ", "FIPNAME ", "FIPNAMEL", "FIPSTATE", "FLOOR   ", "FUZZ    ", "GAMINV  ",
    "GAMMA   ", "HBOUND  ", "HBOUND1 ", "HBOUND10", "HBOUND2 ", "HBOUND3 ", "HBOUND4 ", "HBOUND5 ",
    "HBOUND6 ", "HBOUND7 ", "HBOUND8 ", "HBOUND9 ", "HMS     ", "HOUR    ", "INDEX   ", "INDEXC  ",
    "INPUT   ", "INT     ", "INTCK   ", "INTNX   ", "JULDATE ", "KURTOSIS", "LBOUND  ", "LBOUND1 ",
    "LBOUND10", "LBOUND2 ", "LBOUND3 ", "LBOUND4 ", "LBOUND5 ", "LBOUND6 ", "LBOUND7 ", "LBOUND8 ",
    "LBOUND9 ", "LEFT    ", "LENGTH  ", "LGAMMA  ", "LOG     ", "LOG10   ", "LOG2    ", "MAX     ",
    "MDY     ", "MEAN    ", "MIN     ", "MINUTE  ", "MOD     ", "MONTH   ", "N       ", "NMISS   ",
    "POISSON ", "PROBBETA", "PROBBNML", "PROBCHI ", "PROBF   ", "PROBGAM ", "PROBHYPR", "PROBIT  ",
    "PROBNEGB", "PROBNORM", "PROBT   ", "PUT     ", "QTR     ", "RANGE   ", "RANK    ", "REPEAT  ",
    "REVERSE ", "RIGHT   ", "ROUND   ", "SCAN    ", "SECOND  ", "SIGN    ", "SIN     ", "SINH    ",
    "SKEWNESS", "SQRT    ", "STD     ", "STDERR  ", "STFIPS  ", "STNAME  ", "STNAMEL ", "SUBSTR  ",
    "SUM     ", "TAN     ", "TANH    ", "TIMEPART", "TINV    ", "TRIM    ", "TRUNC   ", "UPCASE  ",
    "USS     ", "VAR     ", "VERIFY  ", "WEEKDAY ", "YEAR    ", "YYQ     ", "ZIPFIPS ", "ZIPNAME ",
    "ZIPNAMEL", "ZIPSTATE",
};

// A function counts as safe when its name is in funcName or when its code is the one the registry
// gives for TRANSLATE. It accepts both forms of a function node, FUNC and a function symbol, and
// answers 0 for any other node.
int safe_function(SQL_GCB*, const SQLOP* f) {
  const char* name;
  int32_t len;
  int64_t code;
  if (f && f->code == SQL_FUNC) {
    name = f->u.func.name;
    len = f->u.func.namelen;
    code = f->u.func.code;
  } else if (KindOf(f) == SQL_SYM_FUNC) {
    const SQLSYM* s = SymOf(f);
    name = s->name;
    len = s->namelen;
    code = s->u.func.code;
  } else {
    return 0;
  }
  if (len < 0 || len > 32) return 0;
  char key[8];
  if (UpperPad8(name, len, key)) {
    // The binary search compares all 8 bytes with memcmp, so funcName must stay sorted by bytes
    // with its blank padding. The name "dim" is looked up as DIM and five blanks. An entry added
    // out of order could hide itself and its neighbours from the search.
    int lo = 0, hi = kFuncNames - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      int c = memcmp(key, funcName[mid], 8);
      if (c == 0) return 1;
      if (c < 0)
        hi = mid - 1;
      else
        lo = mid + 1;
    }
  }
  // TRANSLATE's name is longer than a list entry: known by its code.
  long tcode = 0;
  if (xfname("TRANSLAT", 8, 'U', nullptr, &tcode) != 0) {
    // Only a call of TRANSLATE itself is told that the registry lacks it;
    // any other function is simply not safe.
    if (IsTranslateName(name, len)) xpmlog(3, 70, (int)len, name);
    return 0;
  }
  return code == (int64_t)tcode ? 1 : 0;
}

// A missing operand counts as constant, which is what lets inv_expr and search_where accept
// restrictions that have no second operand. Columns and subqueries are not constant, a function
// must pass safe_function, and an inner node is constant when its children all are.
int isa_const_expr(SQL_GCB* gcb, const SQLOP* e) {
  if (!e) return 1;
  switch (e->code) {
    case SQL_NAME:
    case SQL_SUBC:
      return 0;
    case SQL_SYM:
      return KindOf(e) == SQL_SYM_FUNC && safe_function(gcb, e);
    case SQL_FUNC:
      return safe_function(gcb, e);
    default:
      break;
  }
  if (sqlisleaf(e->code)) return 1;
  for (int32_t i = 0; i < sqlnarg(e); ++i)
    if (!isa_const_expr(gcb, sqwget(e, i))) return 0;
  return 1;
}

int isa_literal(int code) { return code == SQL_LITN || code == SQL_LITC; }
int isa_name_or_sym(int code) { return code == SQL_NAME || code == SQL_SYM; }
int isa_symV(const SQLOP* op) { return KindOf(op) == SQL_SYM_VAR; }
int isa_symA(const SQLOP* op) { return KindOf(op) == SQL_SYM_ASGN; }
int isa_symB(const SQLOP* op) { return KindOf(op) == SQL_SYM_SOB; }
// This test holds for no operand, which is why the combined test below does not call it.
int isa_symM(const SQLOP*) { return 0; }
int isa_symV_or_symM_or_symB_or_symA(const SQLOP* op) {
  return isa_symV(op) || isa_symB(op) || isa_symA(op);
}

// The two operands may come in either order; the exchange touches only the local pointers. Tags
// are compared in their low 32 bits, together with the variable number.
int same_names_vs(const SQLOP* a, const SQLOP* b) {
  if (a && b && a->code == SQL_SYM && b->code == SQL_NAME) std::swap(a, b);
  if (!a || !b || a->code != SQL_NAME) return 0;
  const SQLSYM* s = SymOf(b);
  return s && (uint32_t)a->tag == (uint32_t)s->tag && a->u.vleaf.var == s->var;
}

int same_names_vv(const SQLOP* a, const SQLOP* b) {
  return a && b && a->code == SQL_NAME && b->code == SQL_NAME && a->tag == b->tag &&
         a->u.vleaf.var == b->u.vleaf.var;
}

// Different symbol objects still count as the same column when variable number, tag and symbol
// type agree. The type has to be part of the test, since a stored column and an assigned one could
// otherwise be taken for each other.
int same_syms(const SQLOP* a, const SQLOP* b) {
  const SQLSYM* s = SymOf(a);
  const SQLSYM* t = SymOf(b);
  return s && t && (s == t || (s->var == t->var && s->tag == t->tag && s->symtype == t->symtype));
}

// A list item is either the symbol itself or a node with the symbol as child 0, such as an
// assignment. With must_be_SYM_ASGN set, a matching item counts only if the listed symbol is an
// assigned one.
int on_aux(const SQLOP* step, int32_t child, const SQLOP* sym, int must_be_SYM_ASGN) {
  const SQLOP* list = sqwget(step, child);
  if (!list || sqlisleaf(list->code)) return 0;
  for (int32_t j = 0; j < sqlnarg(list); ++j) {
    const SQLOP* it = sqwget(list, j);
    if (it && it->code != SQL_SYM) it = sqwget(it, 0);
    if (!it || !same_syms(it, sym)) continue;
    if (!must_be_SYM_ASGN || isa_symA(it)) return 1;
  }
  return 0;
}

int on_OBJ_clause(const SQLOP* step, const SQLOP* sym) {
  const SQLSYM* s = SymOf(sym);
  if (!step || !s || !Contains(step->tag, SymTag(s))) return 0;
  return on_aux(step, 0, sym, 0);
}

int on_earlylist(const SQLOP* step, const SQLOP* sym) { return on_aux(step, 5, sym, 1); }
int on_objeval(const SQLOP* step, const SQLOP* sym) { return on_aux(step, 6, sym, 1); }

// The search covers the step's own object list and those of its direct sources, and goes no
// deeper. make_pred relies on it to drop a relation whose columns the join cannot see.
int find_sym(const SQLOP* step, const SQLOP* sym) {
  if (on_OBJ_clause(step, sym)) return 1;
  SQLOP* c1 = sqwget(step, 1);
  if (!c1) return 0;
  if (c1->code == SQL_FROM) {
    for (int32_t i = 0; i < sqlnarg(c1); ++i)
      if (on_OBJ_clause(sqwget(c1, i), sym)) return 1;
    return 0;
  }
  return on_OBJ_clause(c1, sym);
}

// The node is overwritten in place, so its parent's pointer stays valid. A NAME that matches
// nothing in the object list remains a NAME, and TakesPart later passes over a comparison that
// holds one.
void name_to_symV(SQLOP* name, const SQLOP* obj) {
  if (!name || name->code != SQL_NAME || !obj || sqlisleaf(obj->code)) return;
  for (int32_t j = 0; j < sqlnarg(obj); ++j) {
    const SQLOP* it = sqwget(obj, j);
    if (it && it->code != SQL_SYM) it = sqwget(it, 0);
    const SQLSYM* s = SymOf(it);
    if (s && (uint32_t)s->tag == (uint32_t)name->tag && s->var == name->u.vleaf.var) {
      *name = *it;
      return;
    }
  }
}

void symV_to_name(SQLOP* t, const SQLOP* replacement) {
  const SQLSYM* s = SymOf(replacement);
  if (!t || !s) return;
  // SymsToNames passes the same node as target and replacement, so the symbol and the tag must
  // both be read before the node's union is cleared.
  const uint64_t tag = replacement->tag;
  memset(&t->u, 0, sizeof t->u);
  t->code = SQL_NAME;
  t->tag = tag;
  size_t n = s->namelen > 0 && (size_t)s->namelen <= sizeof t->u.vleaf.name ? (size_t)s->namelen
                                                                            : sizeof t->u.vleaf.name;
  memcpy(t->u.vleaf.name, s->name, n);
  t->u.vleaf.namelen = (int16_t)n;
  t->u.vleaf.var = s->var;
  t->u.vleaf.leng = s->leng;
  // The node's type carries kind and length in one number: a character column of length 20 becomes
  // 20, a numeric one of length 8 becomes -8.
  t->type = s->type == 2 ? s->leng : (int16_t)-s->leng;
  if (s->symtype == SQL_SYM_VAR) {
    t->u.vleaf.ds = s->u.var.ds;
    if (const NAMESTR* nm = s->u.var.nm) {
      t->u.vleaf.offset = nm->npos;
      t->u.vleaf.nvar0 = nm->nvar0;
    }
  }
}

// Ensures operand 0 is the one that covers the tag, exchanging the operands and mirroring the
// comparison if it is not. For the tag of x, 5 < x becomes x > 5. The exchange also takes place
// when neither operand covers the tag, so callers pass a tag taken from one of them.
void mak0_operand(SQL_GCB* gcb, SQLOP* p, uint64_t tag) {
  SQLOP* o0 = sqwget(p, 0);
  SQLOP* o1 = sqwget(p, 1);
  if (o0 && Contains(o0->tag, tag)) return;
  sqlset(gcb, p, 0, o1);
  sqlset(gcb, p, 1, o0);
  p->code = (int16_t)reverse_comp(p->code);
}

// The caller must store the result in place of the AND: an AND without children yields null, one
// with a single child yields that child. The slot is emptied before the AND is freed, because the
// child has to outlive it.
SQLOP* simp_and(SQL_GCB* gcb, SQLOP* land) {
  if (!land || land->code != SQL_LAND) return land;
  int32_t n = sqlnarg(land);
  if (n > 1) return land;
  SQLOP* only = n == 1 ? sqwget(land, 0) : nullptr;
  if (n == 1) sqlset(gcb, land, 0, nullptr);
  sqlfree(gcb, &land);
  return only;
}

// Only empty children at the end are cut, and at least one child is kept. A gap in the middle must
// stay, since a step's children are known by position: 2 is the WHERE, 5 the early assignments, 6
// the late ones.
void cleanup_step(SQL_GCB* gcb, SQLOP* step) {
  while (sqlnarg(step) > 1 && !sqwget(step, sqlnarg(step) - 1)) sqlrdlt(gcb, step, sqlnarg(step) - 1);
}

// ------------------------------------------------------------ placement

int can_be_pushed_to_SOB_or_SRC(SQL_GCB* gcb, const SQLOP* p) {
  // -1: go on; 0 or 1 ends the walk.
  struct Walk {
    SQL_GCB* gcb;
    int Go(const SQLOP* n) {
      if (!n) return -1;
      if (isa_symA(n)) {
        const SQLOP* e = SymOf(n)->u.asgn.expr;
        int r = Go(e);
        return r < 0 ? 1 : r;
      }
      if (n->code == SQL_CASE || n->code == SQL_WHEN) return 0;
      if (sqlisleaf(n->code)) return -1;
      for (int32_t i = 0; i < sqlnarg(n); ++i) {
        int r = Go(sqwget(n, i));
        if (r >= 0) return r;
      }
      return -1;
    }
  } w{gcb};
  // A walk that meets neither an assigned symbol nor a CASE ends at -1, which counts as pushable;
  // so does a null predicate.
  int r = w.Go(p);
  return r < 0 ? 1 : r;
}

// Follows assigned symbols through their defining expressions. If z is y + 1 and y is x * 2, then
// asking whether the expression of z depends on x reaches y, goes on into x * 2 and answers 1.
int depends_on(SQL_GCB* gcb, const SQLOP* e, const SQLOP* sym) {
  const SQLSYM* target = SymOf(sym);
  if (!e || !target) return 0;
  // -1: go on.
  struct Walk {
    SQL_GCB* gcb;
    const SQLOP* sym;
    int Go(const SQLOP* n) {
      if (!n) return -1;
      if (isa_symA(n) && Contains(n->tag, sym->tag)) {
        if (same_syms(n, sym)) return 1;
        return depends_on(gcb, SymOf(n)->u.asgn.expr, sym);
      }
      if (sqlisleaf(n->code)) return -1;
      for (int32_t i = 0; i < sqlnarg(n); ++i) {
        int r = Go(sqwget(n, i));
        if (r >= 0) return r;
      }
      return -1;
    }
  } w{gcb, sym};
  int r = w.Go(e);
  return r < 0 ? 0 : r;
}

// Moves the assignment of `col` from the step's late list (child 6) to its early list (child 5),
// so that its value exists by the time the step's WHERE is tested. Assignments listed before it
// that its expression depends on move along, in their order.
void obje_to_erly(SQL_GCB* gcb, SQLOP* source, const SQLOP* col) {
  SQLOP* erly = sqwget(source, 5);
  if (!erly) {
    erly = sqlaloc(gcb, SQL_ERLY);
    erly->tag = source->tag;
    sqlset(gcb, source, 5, erly);
  }
  SQLOP* obje = sqwget(source, 6);
  if (!obje) return;
  // A lone assignment is moved without comparing it to `col`. Its slot is emptied before the list
  // is freed, or the assignment would be freed while the early list still points to it.
  // cleanup_step then drops the empty child 6.
  if (sqlnarg(obje) == 1) {
    sqlset(gcb, erly, -1, sqwget(obje, 0));
    sqlset(gcb, obje, 0, nullptr);
    sqlfree(gcb, &obje);
    sqlset(gcb, source, 6, nullptr);
    cleanup_step(gcb, source);
    return;
  }
  const SQLSYM* cs = SymOf(col);
  const SQLOP* def = cs && cs->symtype == SQL_SYM_ASGN ? cs->u.asgn.expr : nullptr;
  for (int32_t i = 0; i < sqlnarg(obje); ++i) {
    SQLOP* a = sqwget(obje, i);
    if (!a) continue;
    const SQLOP* target = sqwget(a, 0);
    bool mine = same_syms(target, col);
    if (!mine && !(def && depends_on(gcb, def, target))) continue;
    sqlset(gcb, erly, -1, a);
    erly->tag |= a->tag;
    sqlset(gcb, obje, i, nullptr);
    // The walk ends at the column's own assignment, so only entries listed before it are
    // considered as ones it depends on. This keeps definitions ahead of their uses in the early
    // list.
    if (mine) break;
  }
  sqlcln(gcb, obje);
  if (sqlnarg(obje) == 0) {
    sqlfree(gcb, &obje);
    sqlset(gcb, source, 6, nullptr);
    cleanup_step(gcb, source);
    return;
  }
  // The tag of the late list is rebuilt from the assignments left in it, as the moved ones may
  // have been the only ones that contributed some bits.
  uint64_t tag = 0;
  for (int32_t i = 0; i < sqlnarg(obje); ++i)
    if (const SQLOP* a = sqwget(obje, i)) tag |= a->tag;
  obje->tag = tag;
}

// Walks down from `source` to the deepest step where a predicate on `col` can be tested. `parent`
// is the last step the walk could stop at and is returned when the next one must not be entered;
// callers start with null, so null means no place was found. Only with `pushing` set does the walk
// change the tree, by moving assignments.
SQLOP* find_dqc(SQL_GCB* gcb, uint64_t tag, SQLOP* parent, SQLOP* source, SQLOP* col, int pushing,
                const SQLOP* pred) {
  if (!isa_symV_or_symM_or_symB_or_symA(col)) return source;
  for (;;) {
    if (!source) return parent;
    switch (source->code) {
      case SQL_EXTR:
      case SQL_AGGR:
        return parent;
      case SQL_UNIO:
      case SQL_UALL:
      case SQL_XCPT:
      case SQL_XALL:
        // Without a step above that could hold the predicate, because that one is a set operator
        // too, the answer is null and the callers give up the push.
        return parent && IsSetOp(parent->code) ? nullptr : parent;
      case SQL_NSCT:
      case SQL_NALL:
      case SQL_OTRU:
      case SQL_JOIN: {
        // A tag that no single source covers belongs to columns of several tables, so the join
        // itself is the deepest place that sees them all.
        SQLOP* next = SourceContaining(sqwget(source, 1), tag);
        if (!next) return source;
        parent = source;
        source = next;
        continue;
      }
      case SQL_SRC:
      case SQL_SOB:
        return can_be_pushed_to_SOB_or_SRC(gcb, pred) ? source : parent;
      case SQL_FIL:
      case SQL_UNIQ:
      case SQL_SORT:
      case SQL_STJ: {
        SQLOP* c1 = sqwget(source, 1);
        // An assigned column can be tested no deeper than the step that computes it, whether late
        // or early. If this step does not compute it, the walk goes on into child 1; an absent
        // child is caught at the top of the loop, which then returns this step as the parent.
        if (isa_symA(col)) {
          if (on_objeval(source, col)) {
            if (pushing) obje_to_erly(gcb, source, col);
            return source;
          }
          if (on_earlylist(source, col)) return source;
        } else if (!c1 || !Contains(c1->tag, tag)) {
          return source;
        }
        parent = source;
        source = c1;
        continue;
      }
      case SQL_REPS: {
        // The walk enters whichever input covers the tag but leaves `parent` alone. If the step
        // below refuses the predicate, the result is therefore the step above this one, not this
        // one.
        SQLOP* c1 = sqwget(source, 1);
        SQLOP* c3 = sqwget(source, 3);
        if (c1 && Contains(c1->tag, tag))
          source = c1;
        else if (c3 && Contains(c3->tag, tag))
          source = c3;
        else
          return parent;
        continue;
      }
      case SQL_OTRJ: {
        // A condition the WHERE implies may go into the preserved input of
        // an outer join, whose rows the join passes on unchanged.  It must
        // not go into the join itself, whose predicate decides which rows
        // match (a row that fails it comes out padded with missing values,
        // which may pass the WHERE), nor into the input that supplies the
        // padding: it stays above the join.
        SQLOP* kept = PreservedInput(source);
        // A column that comes from the padded input, or a tag that needs both inputs, ends the
        // walk here.
        if (!kept || !Contains(kept->tag, tag)) return parent;
        source = kept;
        continue;
      }
      default:
        return source;
    }
  }
}

// Repeats the walk of find_dqc with pushing on and ignores its result; what counts is that the
// column's assignment moves to the early list. inv_cc calls it only after both operands have a
// place, so a refused predicate leaves the tree as it was.
void finalize_symA(SQL_GCB* gcb, SQLOP* p, SQLOP* join, int which) {
  SQLOP* o = sqwget(p, which);
  if (isa_symA(o)) find_dqc(gcb, o->tag, nullptr, join, o, 1, p);
}

namespace {

// Depth of `target` below `root` (0 for root itself), or -1.
int32_t DepthOf(const SQLOP* root, const SQLOP* target, int32_t level) {
  if (!root) return -1;
  if (root == target) return level;
  if (sqlisleaf(root->code)) return -1;
  for (int32_t i = 0; i < sqlnarg(root); ++i) {
    int32_t d = DepthOf(sqwget(root, i), target, level + 1);
    if (d >= 0) return d;
  }
  return -1;
}

// Every SYM node of `p` becomes the NAME of its column (table-read form).
void SymsToNames(SQLOP* p) {
  if (!p) return;
  if (p->code == SQL_SYM) {
    symV_to_name(p, p);
    return;
  }
  if (sqlisleaf(p->code)) return;
  for (int32_t i = 0; i < sqlnarg(p); ++i) SymsToNames(sqwget(p, i));
}

}  // namespace

SQLOP* inv_cc(SQL_GCB* gcb, SQLOP* join, SQLOP* p) {
  SQLOP* o0 = sqwget(p, 0);
  SQLOP* o1 = sqwget(p, 1);
  // Operands from different tables share no tag bit, for example 0x2 and 0x4. Such a predicate
  // needs the join and cannot move below it.
  if (!o0 || !o1 || !(o0->tag & o1->tag)) return nullptr;
  if (!isa_symV_or_symM_or_symB_or_symA(o0) || !isa_symV_or_symM_or_symB_or_symA(o1)) return nullptr;
  // Both walks are made with pushing off. A walk that ends at the join itself means the predicate
  // would gain nothing by moving, so null is returned, just as when there is no place.
  SQLOP* d0 = find_dqc(gcb, o0->tag, nullptr, join, o0, 0, p);
  if (!d0 || d0 == join) return nullptr;
  SQLOP* d1 = find_dqc(gcb, o1->tag, nullptr, join, o1, 0, p);
  if (!d1 || d1 == join) return nullptr;
  SQLOP* step;
  if (d0 == d1) {
    finalize_symA(gcb, p, join, 0);
    finalize_symA(gcb, p, join, 1);
    step = d0;
  } else {
    int32_t l0 = DepthOf(join, d0, 0), l1 = DepthOf(join, d1, 0);
    // The step nearer to the join is chosen, since the deeper column has already been passed up to
    // it, while the other one does not exist further down. With depths 2 and 3 the predicate goes
    // to the step at 2, and only that column's assignment has to move.
    if (l0 < l1) {
      finalize_symA(gcb, p, join, 0);
      step = d0;
    } else if (l1 < l0) {
      finalize_symA(gcb, p, join, 1);
      step = d1;
    } else {
      finalize_symA(gcb, p, join, 0);
      finalize_symA(gcb, p, join, 1);
      step = d1;
    }
  }
  if (step->code == SQL_SRC) SymsToNames(p);
  return step;
}

// Turns comparisons of a column with a constant so that the column is operand 0, here and in the
// steps below. search_where and inv_expr look for the column only there, so this must run before
// restrictions are propagated. For instance 10 >= x becomes x <= 10.
void place_in_cf(SQL_GCB* gcb, SQLOP* step) {
  if (!step || !sqlisstep(step->code)) {
    if (hsdebugbuild) xpslog("place_in_cf: bad arg%n");
    return;
  }
  if (SQLOP* w = sqwget(step, 2)) {
    for (int32_t i = 0; i < ConjunctCount(w); ++i) {
      SQLOP* c = Conjunct(w, i);
      if (!c || !IsCmp(c->code)) continue;
      SQLOP* o0 = sqwget(c, 0);
      SQLOP* o1 = sqwget(c, 1);
      SQLOP* col = nullptr;
      if (o0 && isa_name_or_sym(o0->code) && isa_const_expr(gcb, o1))
        col = o0;
      else if (o1 && isa_name_or_sym(o1->code) && isa_const_expr(gcb, o0))
        col = o1;
      if (!col) continue;
      // The column gets the step's full tag so that the containment test in mak0_operand
      // recognises it; without this a column with a narrower tag would be moved away from the
      // first place.
      col->tag = step->tag;
      mak0_operand(gcb, c, step->tag);
    }
  }
  auto below = [&](SQLOP* s) {
    if (sqlisstep(s->code)) place_in_cf(gcb, s);
  };
  EachSource(sqwget(step, 1), below);
  if (step->code == SQL_REPS) EachSource(sqwget(step, 3), below);
}

// ------------------------------------------------------------ restrictions

int32_t reverse_comp(int32_t comp) {
  // This mirrors a comparison for exchanged operands; it does not negate it. Equality, inequality
  // and codes that are no comparisons come back unchanged.
  switch (comp) {
    case SQL_CLT:
      return SQL_CGT;
    case SQL_CGT:
      return SQL_CLT;
    case SQL_CLE:
      return SQL_CGE;
    case SQL_CGE:
      return SQL_CLE;
    default:
      return comp;
  }
}

// Given a from b and b to c, returns the relation of a to c, or kNoRelation when nothing follows.
// From x <= y and y < z follows x < z; from x < y and y > z nothing follows. An inequality carries
// over only through an equality.
int32_t inferred_comp(int32_t from, int32_t to) {
  constexpr int32_t N = kNoRelation;
  // Rows: from CEQ..CGE; columns: to CEQ..CGE.
  static const int32_t table[6][6] = {
      {SQL_CEQ, SQL_CNE, SQL_CLT, SQL_CLE, SQL_CGT, SQL_CGE},
      {SQL_CNE, N, N, N, N, N},
      {SQL_CLT, N, SQL_CLT, SQL_CLT, N, N},
      {SQL_CLE, N, SQL_CLT, SQL_CLE, N, N},
      {SQL_CGT, N, N, N, SQL_CGT, SQL_CGT},
      {SQL_CGE, N, N, N, SQL_CGT, SQL_CGE},
  };
  if (!IsCmp(from) || !IsCmp(to)) return N;
  // The index works only while the six comparison codes are consecutive from SQL_CEQ in the order
  // of the table's rows and columns.
  return table[from - SQL_CEQ][to - SQL_CEQ];
}

// Returns the column that a conjunct restricts: the conjunct itself if it is a bare column, else
// operand 0 of a restriction whose second operand is constant or absent. A constant on the left is
// not recognised, which is why place_in_cf runs first.
SQLOP* inv_expr(SQL_GCB* gcb, SQLOP* e) {
  if (!e) return nullptr;
  if (isa_name_or_sym(e->code)) return e;
  if (!IsRestrictionCode(e->code)) return nullptr;
  SQLOP* o0 = sqwget(e, 0);
  if (!o0 || !isa_name_or_sym(o0->code) || !isa_const_expr(gcb, sqwget(e, 1))) return nullptr;
  return o0;
}

// The result is the whole WHERE clause, not the matching conjunct; inv_static_wh goes through the
// conjuncts again to use each that fits.
SQLOP* search_where(SQL_GCB* gcb, SQLOP* source, const SQLOP* col) {
  if (!source || !col) {
    if (hsdebugbuild) xpslog("search_where: bad arg(s)%n");
    return nullptr;
  }
  if (!isa_symV_or_symM_or_symB_or_symA(col)) return nullptr;
  SQLOP* w = sqwget(source, 2);
  if (!w) return nullptr;
  for (int32_t i = 0; i < ConjunctCount(w); ++i) {
    SQLOP* c = Conjunct(w, i);
    // Conjuncts marked as copied were derived from another source's restriction. Skipping them
    // keeps a restriction from being sent back and forth between the two sides of a comparison.
    if (!c || (c->attr & kAttrCopied)) continue;
    if (SameColumn(c, col)) return w;
    if (!IsRestrictionCode(c->code)) continue;
    const SQLOP* o0 = sqwget(c, 0);
    if (SameColumn(o0, col) && isa_const_expr(gcb, sqwget(c, 1))) return w;
  }
  return nullptr;
}

// Looks for a clause that restricts `col`, from step `p` downwards. The first step with such a
// clause ends the search, so restrictions further down are not collected as well.
SQLOP* find_static_wh(SQL_GCB* gcb, SQLOP* p, const SQLOP* col) {
  if (!isa_symV_or_symM_or_symB_or_symA(col)) return nullptr;
  const uint64_t tag = col->tag;
  while (p) {
    switch (p->code) {
      case SQL_OTRU:
      case SQL_JOIN: {
        if (SQLOP* w = search_where(gcb, p, col)) return w;
        p = SourceContaining(sqwget(p, 1), tag);
        continue;
      }
      case SQL_SRC:
      case SQL_SOB:
        return search_where(gcb, p, col);
      case SQL_FIL:
      case SQL_UNIQ:
      case SQL_SORT:
      case SQL_STJ: {
        // A column computed in this step does not exist below it, so the search ends here whether
        // or not the clause restricts it.
        if (isa_symA(col) && (on_objeval(p, col) || on_earlylist(p, col))) return search_where(gcb, p, col);
        if (SQLOP* w = search_where(gcb, p, col)) return w;
        SQLOP* c1 = sqwget(p, 1);
        p = c1 && Contains(c1->tag, tag) ? c1 : nullptr;
        continue;
      }
      case SQL_REPS: {
        if (SQLOP* w = search_where(gcb, p, col)) return w;
        SQLOP* c1 = sqwget(p, 1);
        SQLOP* c3 = sqwget(p, 3);
        p = c1 && Contains(c1->tag, tag) ? c1 : c3 && Contains(c3->tag, tag) ? c3 : nullptr;
        continue;
      }
      default:
        return nullptr;
    }
  }
  return nullptr;
}

// Returns -1 when the name does not fit in 8 characters or the registry does not know it; the
// latter two cases are reported to the user. The caller then has to discard the expression.
int32_t func_to_symF(SQL_GCB* gcb, SQLOP* t) {
  if (!t || t->code != SQL_FUNC) {
    xpslog("func_to_symF: (t == NULL) || (t->code != SQL_FUNC)");
    return -1;
  }
  char name[8];
  int32_t len = t->u.func.namelen;
  FNCSTR fs{};
  long code = 0;
  if (!UpperPad8(t->u.func.name, len, name) || xfname(name, len, 'U', &fs, &code) != 0) {
    int32_t shown = len > 0 && len <= 32 ? len : 0;
    xpmlog(3, 70, (int)shown, t->u.func.name);
    return -1;
  }
  // Parameter block and type are read before the node is handed to sqlsymf. The saved type's sign
  // also chooses the symbol's kind: below zero gives 1, otherwise 2.
  void* par = t->u.func.par;
  const int32_t type = t->type;
  auto* desc = static_cast<FNCSTR*>(sqlmem(gcb, sizeof(FNCSTR), 0));
  *desc = fs;
  SQLSYM* s = sqlsymf(gcb, t, type, desc, code, type < 0 ? 1 : 2);
  if (s && par) s->u.func.par = par;
  if (s) {
    t->type = s->type == 2 ? s->leng : (int16_t)-s->leng;
    t->tag = SymTag(s);
  }
  return 0;
}

void symF_to_func(SQL_GCB* gcb, SQLOP* t, SQLOP* flst) {
  if (KindOf(t) != SQL_SYM_FUNC) return;
  SQLSYM* fs = SymOf(t);
  // This runs while the node is still a symbol and before the parameter block is read from that
  // symbol, so that a block set up by the call is the one carried over into the FUNC node.
  if (flst && flst->code == SQL_FLST && sqwget(flst, 0) == t) sqldsfn(gcb, flst);
  auto* par = static_cast<FNCPAR*>(fs->u.func.par);
  const int16_t type = t->type;
  const uint64_t tag = t->tag;
  memset(&t->u, 0, sizeof t->u);
  t->code = SQL_FUNC;
  t->type = type;
  t->tag = tag;
  memcpy(t->u.func.name, fs->name, sizeof t->u.func.name);
  t->u.func.namelen = fs->namelen;
  t->u.func.par = par;
  t->u.func.str = fs->u.func.res;
  t->u.func.code = fs->u.func.code;
  t->u.func.type = fs->u.func.xftype;
  if (!par || !flst || flst->code != SQL_FLST) return;
  // Child 0 of the list is the function itself, so arguments start at 1 and use the same index in
  // the parameter block.
  for (int32_t j = 1; j < sqlnarg(flst); ++j) {
    const SQLOP* a = sqwget(flst, j);
    FNCARG& arg = par->par[j];
    if (!a || a->type < 0) {
      arg.type = FNC_TNUM;
      arg.loc.floc = static_cast<double*>(sqlmem(gcb, 8, 0));
    } else {
      // One allocation holds the string's head in its first 16 bytes and the text behind it: an
      // argument of length 20 takes 36 bytes, with data pointing 16 bytes in.
      auto* xs = static_cast<X_STRING*>(sqlmem(gcb, (int64_t)a->type + 16, 0));
      xs->maxlen = (int16_t)a->type;
      xs->data = reinterpret_cast<char*>(xs) + 16;
      arg.type = FNC_TCHR;
      arg.loc.uloc = xs;
    }
  }
}

// Recognises equal columns and equal restrictions of a column by a literal. Any other second
// operand gives 0, so an unclear case counts as different and at worst leaves a repeated condition
// in the clause.
int same_operands(const SQLOP* a, const SQLOP* b) {
  if (!a || !b) return !a && !b;
  if (a->code != b->code) return 0;
  if (a->code == SQL_NAME) return same_names_vv(a, b);
  if (a->code == SQL_SYM) return same_syms(a, b);
  if (sqlisleaf(a->code)) return 0;
  const SQLOP* a0 = sqwget(a, 0);
  const SQLOP* b0 = sqwget(b, 0);
  if (!a0 || !b0 || !isa_name_or_sym(a0->code) || !SameColumn(a0, b0)) return 0;
  const SQLOP* a1 = sqwget(a, 1);
  const SQLOP* b1 = sqwget(b, 1);
  if (!a1 || !b1) return !a1 && !b1;
  if (a1->code != b1->code) return 0;
  if (a1->code == SQL_LITN) return a1->u.nleaf.nbr == b1->u.nleaf.nbr;
  if (a1->code == SQL_LITC) {
    int32_t n = a1->u.cleaf.leng;
    if (n < 0 || b1->u.cleaf.leng < n || (n > 0 && (!a1->u.cleaf.c || !b1->u.cleaf.c))) return 0;
    return n == 0 || memcmp(a1->u.cleaf.c, b1->u.cleaf.c, (size_t)n) == 0;
  }
  return 0;
}

int isa_duplicate(const SQLOP* step, const SQLOP* n) {
  const SQLOP* w = sqwget(step, 2);
  if (!w) return 0;
  if (same_operands(w, n)) return 1;
  if (w->code != SQL_LAND) return 0;
  for (int32_t i = 0; i < sqlnarg(w); ++i)
    if (same_operands(sqwget(w, i), n)) return 1;
  return 0;
}

namespace {

// Rewrites a copied restriction for the step that receives it. With `src` set, it is put into the
// form a table read uses, with NAME and FUNC nodes; otherwise into SYM nodes. The column equal to
// `old` becomes `col`, and tags that are set are changed to the new column's.
struct Replacer {
  SQL_GCB* gcb;
  const SQLOP* col;
  bool src;
  const SQLOP* old;

  int32_t Go(SQLOP* n, SQLOP* parent) {
    if (!n) return 0;
    if (src) {
      if (KindOf(n) == SQL_SYM_FUNC) {
        symF_to_func(gcb, n, parent);
      } else if (isa_name_or_sym(n->code) && same_operands(n, old)) {
        symV_to_name(n, col);
      } else if (n->code != SQL_FUNC && n->tag) {
        n->tag = col->tag;
      }
    } else {
      if (n->code == SQL_FUNC) {
        if (func_to_symF(gcb, n) == -1) return -1;
      } else if (!isa_name_or_sym(n->code)) {
        if (n->tag) n->tag = col->tag;
      } else if (KindOf(n) != SQL_SYM_FUNC && same_operands(n, old)) {
        *n = *col;
      }
    }
    if (sqlisleaf(n->code)) return 0;
    for (int32_t i = 0; i < sqlnarg(n); ++i)
      if (Go(sqwget(n, i), n) == -1) return -1;
    return 0;
  }
};

}  // namespace

int32_t replace(SQL_GCB* gcb, SQLOP* e, const SQLOP* col, int src, const SQLOP* old) {
  if (!e || !col) return 0;
  // The column searched for may be a node of the copy itself.
  SQLOP oldcopy = *old;
  // A failure may leave the expression partly rewritten, so the caller must free it and not attach
  // it. Only the form for steps other than a table read can fail, on a function that cannot be
  // resolved.
  if (Replacer{gcb, col, src != 0, &oldcopy}.Go(e, nullptr) == -1) return -1;
  e->tag = col->tag;
  return 0;
}

// For a comparison of two columns, derives restrictions on one from constant restrictions on the
// other. Forward goes from operand 0 in source v0 to operand 1 in source v1, backward the other
// way. Returns the number of conjuncts added.
int32_t inv_static_wh(SQL_GCB* gcb, SQLOP* from, int32_t v0, int32_t v1, SQLOP* pred, int dir) {
  if (dir != kDirForward && dir != kDirBackward) {
    if (hsdebugbuild) xpslog("inv_static_wh: bad direction, dir = %d%n", dir);
    return 0;
  }
  const bool fwd = dir == kDirForward;
  SQLOP* target = sqwget(from, fwd ? v1 : v0);
  SQLOP* other = sqwget(from, fwd ? v0 : v1);
  if (!target || !other || target->code == SQL_EXTR) return 0;
  SQLOP* fromcol = sqwget(pred, fwd ? 0 : 1);
  SQLOP* tocol = sqwget(pred, fwd ? 1 : 0);
  if (!fromcol || !tocol) return 0;
  SQLOP* stwh = find_static_wh(gcb, other, fromcol);
  if (!stwh) return 0;
  const int32_t n = ConjunctCount(stwh);
  int32_t added = 0;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* r = Conjunct(stwh, i);
    if (!r || (r->attr & kAttrCopied)) continue;
    SQLOP* c = inv_expr(gcb, r);
    if (!c || !(same_names_vs(c, fromcol) || same_syms(c, fromcol))) continue;
    int32_t code;
    // Across an equality the restriction is carried over with its own code, whatever kind it is.
    // Across another comparison only comparisons can be combined.
    if (pred->code == SQL_CEQ) {
      code = r->code;
    } else if (IsCmp(pred->code)) {
      if (!IsCmp(r->code)) continue;
      int32_t to = fwd ? pred->code : reverse_comp(pred->code);
      // The constant is put on the left so that the relations chain through the column. With x < y
      // and x > 5 this reads 5 < x and x < y, giving 5 < y, and the second reversal stores y > 5.
      // With x < 5 instead, nothing follows and the restriction is skipped.
      int32_t k = inferred_comp(reverse_comp(r->code), to);
      if (k == kNoRelation) continue;
      code = reverse_comp(k);
    } else {
      continue;
    }
    // The walk starts at the target with no parent, so null means that even the target cannot take
    // the condition. Pushing is on, as an assigned column has to be computed before the new
    // condition tests it.
    SQLOP* step = find_dqc(gcb, target->tag, nullptr, target, tocol, 1, r);
    if (!step) continue;
    SQLOP* copy = sqlcpy(gcb, r);
    copy->code = (int16_t)code;
    // The mark keeps search_where and the loop above from using this copy as a source for further
    // derivations.
    copy->attr |= kAttrCopied;
    if (replace(gcb, copy, tocol, step->code == SQL_SRC, c) == -1) {
      sqlfree(gcb, &copy);
      continue;
    }
    // Only bare columns and comparisons with a literal are checked for duplicates, as
    // same_operands can confirm nothing beyond literals.
    bool simple = isa_name_or_sym(copy->code) ||
                  (IsCmp(copy->code) && sqwget(copy, 1) && isa_literal(sqwget(copy, 1)->code));
    if (simple && isa_duplicate(step, copy)) {
      sqlfree(gcb, &copy);
      continue;
    }
    sqlmand(gcb, copy, -1, step, 2);
    ++added;
  }
  return added;
}

// The forward pass may add conjuncts to the side the backward pass reads, but they are marked as
// copied, so the second pass uses only the original restrictions.
int32_t propagate_str(SQL_GCB* gcb, SQLOP* from, int32_t v0, int32_t v1, SQLOP* pred) {
  return inv_static_wh(gcb, from, v0, v1, pred, kDirForward) +
         inv_static_wh(gcb, from, v0, v1, pred, kDirBackward);
}

// ------------------------------------------------------------ the graph

const uint32_t pjd_comp[6] = {kRelEq, kRelNe, kRelLt, kRelLe, kRelGt, kRelGe};

// The forward and reverse relation bits of a comparison code; 0 for any
// other code.
static uint32_t rel_forward(int32_t code) {
  switch (code) {
    case SQL_CEQ: return kRelEq;
    case SQL_CNE: return kRelNe;
    case SQL_CLT: return kRelLt;
    case SQL_CLE: return kRelLe;
    case SQL_CGT: return kRelGt;
    case SQL_CGE: return kRelGe;
    default: return 0;
  }
}

static uint32_t rel_reverse(int32_t code) { return rel_forward(reverse_comp(code)); }

// Combines sets of relation bits: `a` relates i to k, `b` relates k to j, and the result holds
// what follows for i and j. Equality passes on the other set unchanged, masked so that kRelUnsat
// is never inherited. Two inequalities in a row yield nothing.
uint32_t infer(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  const uint32_t six = kRelEq | kRelNe | kRelLt | kRelLe | kRelGt | kRelGe;
  if (a & kRelEq) r |= b & six;
  if ((a & kRelNe) && (b & kRelEq)) r |= kRelNe;
  if ((a & kRelLt) && (b & (kRelEq | kRelLt | kRelLe))) r |= kRelLt;
  if ((a & kRelLe) && (b & kRelLt)) r |= kRelLt;
  if ((a & kRelLe) && (b & (kRelEq | kRelLe))) r |= kRelLe;
  if ((a & kRelGt) && (b & (kRelEq | kRelGt | kRelGe))) r |= kRelGt;
  if ((a & kRelGe) && (b & kRelGt)) r |= kRelGt;
  if ((a & kRelGe) && (b & (kRelEq | kRelGe))) r |= kRelGe;
  return r;
}

int unsatisfiable(uint32_t f) {
  // Bits that can hold together are not contradictions: <= with >= merely means equal, and = with
  // <= is fine. By contrast = with <, or < with >=, can hold for no pair of values.
  if (f & kRelEq) return (f & (kRelNe | kRelLt | kRelGt)) != 0;
  if (f & kRelLt) return (f & (kRelGt | kRelGe)) != 0;
  return (f & kRelLe) && (f & kRelGt);
}

// Adds a column once; a repeated column succeeds without change and keeps the FROM position of its
// first use. The number given is the count of entries so far, so the vertices run from 0 without
// gaps and serve as row and column indexes of the matrices.
int32_t stick_in_list(SQL_GCB* gcb, SQLGPHF* g, sqllist* p_list, SQLOP* symop, int32_t assoc_v_n) {
  int32_t count = 0;
  for (SQLLIST_NODE* n = g->listfcb->iterator(*p_list, nullptr); n; n = g->listfcb->iterator(*p_list, n)) {
    auto* v = static_cast<TRANSITIVITY_VERTEX_INFO*>(n->datapointer);
    if (v && same_syms(v->symop, symop)) return 0;
    ++count;
  }
  auto* v = static_cast<TRANSITIVITY_VERTEX_INFO*>(sqlmem(gcb, sizeof(TRANSITIVITY_VERTEX_INFO), 0));
  v->symop = symop;
  v->v_n = count;
  v->assoc_v_n = assoc_v_n;
  return g->listfcb->insertb(gcb, p_list, v) == 0 ? 0 : -1;
}

int32_t find_vertex(SQL_GCB*, SQLGPHF* g, sqllist list, const SQLOP* symop) {
  if (!symop) return -1;
  for (SQLLIST_NODE* n = g->listfcb->iterator(list, nullptr); n; n = g->listfcb->iterator(list, n)) {
    auto* v = static_cast<TRANSITIVITY_VERTEX_INFO*>(n->datapointer);
    if (v && same_syms(v->symop, symop)) return v->v_n;
  }
  return -1;
}

int32_t add_predicate(SQL_GCB* gcb, SQLGPHF* g, int32_t v0, int32_t v1, graph G, SQLOP* p) {
  // Edges are looked up and stored with the lower vertex first, so predicates written as a = b and
  // b = a meet on the same edge.
  const int32_t lo = v0 < v1 ? v0 : v1, hi = v0 < v1 ? v1 : v0;
  edge_data* ed = nullptr;
  if (!g->isadj(g, G, lo, hi)) {
    if (g->add_edge(gcb, g, G, lo, hi, 1, &ed) != 0 || !ed) return -1;
    sqllist empty = nullptr;
    g->listfcb->init(&empty);
    ed->asdatapointer = empty;
  } else if (g->get_p_ed(g, G, lo, hi, &ed) != 0 || !ed) {
    return -1;
  }
  // The list head lives in the edge's own data pointer. Inserting through its address updates the
  // edge, even when the list was empty.
  auto* list = reinterpret_cast<sqllist*>(&ed->asdatapointer);
  return g->listfcb->insertb(gcb, list, p);
}

// Takes over `lit` in every case: it is either freed or attached to the join. The join is marked
// afterwards, so further contradictions found in it add nothing.
void propagate_UNSAT(SQL_GCB* gcb, SQLOP* join, SQLOP* lit) {
  if (!join || join->code != SQL_JOIN || (join->attr & kAttrUnsatSpread)) {
    sqlfree(gcb, &lit);
    return;
  }
  struct Walk {
    SQL_GCB* gcb;
    const SQLOP* lit;
    void Go(SQLOP* n, bool top) {
      if (!n || sqlisleaf(n->code)) return;
      if (!top && sqlisstep(n->code)) {
        // A step already marked has received the literal, as have the steps below it, so its whole
        // subtree is skipped.
        if (n->attr & kAttrUnsatSpread) return;
        sqlmand(gcb, sqlcpy(gcb, lit), -1, n, 2);
      }
      for (int32_t i = 0; i < sqlnarg(n); ++i) Go(sqwget(n, i), false);
    }
  } w{gcb, lit};
  w.Go(join, true);
  join->attr |= kAttrUnsatSpread;
  sqlmand(gcb, lit, -1, join, 2);
}

namespace {

// The predicate's operands ordered so that the one of the lower FROM
// position comes first (on equal positions exchanged unless operand 0's tag
// contains operand 1's).
void OrderByPosition(SQL_GCB* gcb, SQLOP* p, int32_t pos0, int32_t pos1) {
  SQLOP* o0 = sqwget(p, 0);
  SQLOP* o1 = sqwget(p, 1);
  if (!o0 || !o1) return;
  // If operand 0 is already in the lower position, its own tag is asked for and nothing changes.
  // With positions 2 and 0 the tag of operand 1 is asked for, and mak0_operand exchanges the two
  // and mirrors the comparison.
  mak0_operand(gcb, p, pos0 < pos1 ? o0->tag : o1->tag);
}

// The WHERE clause of the join being studied, always an AND while
// construct_graph works.
SQLOP* WhereAnd(SQLOP* join) { return sqwget(join, 2); }

}  // namespace

// Turns one inferred relation between columns i and j into a predicate. Within one source it goes
// down into that source, between sources it joins the WHERE, and a contradiction becomes a literal
// spread over the join's steps. A return of -1 means the graph has been destroyed; a relation that
// cannot be placed is dropped with 0.
int32_t make_pred(SQL_GCB* gcb, SQLGPHF* g, TRANSITIVITY_VERTEX_INFO** vec, int32_t i, int32_t j,
                  uint32_t flag, SQLOP* join, graph* p_graph) {
  int32_t code;
  switch (flag) {
    case kRelEq:
    case kRelUnsat: code = SQL_CEQ; break;
    case kRelNe: code = SQL_CNE; break;
    case kRelLt: code = SQL_CLT; break;
    case kRelLe: code = SQL_CLE; break;
    case kRelGt: code = SQL_CGT; break;
    case kRelGe: code = SQL_CGE; break;
    default:
      if (hsdebugbuild) xpslog("%make_pred: bad_flag, destroying graph.");
      if (*p_graph) g->destroy(gcb, g, p_graph, free_predicates, nullptr);
      return -1;
  }
  const SQLOP* s0 = vec[i]->symop;
  const SQLOP* s1 = vec[j]->symop;
  if (!find_sym(join, s0) || !find_sym(join, s1)) return 0;
  SQLOP* p = sqlaloc(gcb, code);
  sqlset(gcb, p, 0, sqlcpy(gcb, s0));
  sqlset(gcb, p, 1, sqlcpy(gcb, s1));
  p->tag = s0->tag | s1->tag;
  p->type = -8;
  p->attr |= kAttrInferred;
  int32_t pos0 = vec[i]->assoc_v_n, pos1 = vec[j]->assoc_v_n;
  OrderByPosition(gcb, p, pos0, pos1);
  if ((s0->tag & s1->tag) || flag == kRelUnsat) {
    SQLOP* r = inv_cc(gcb, join, p);
    if (flag == kRelUnsat) {
      for (int k = 0; k < 2; ++k) {
        SQLOP* o = sqwget(p, k);
        sqlset(gcb, p, k, nullptr);
        sqlfree(gcb, &o);
      }
      sqlfrehd(gcb, p);
      SQLOP* lit = sqlaloc(gcb, SQL_LITN);
      // The pattern is a NaN, so it is copied bit by bit; assigning the integer would convert it
      // to an ordinary large number.
      memcpy(&lit->u.nleaf.nbr, &kMissingBits, sizeof lit->u.nleaf.nbr);
      lit->type = -8;
      lit->attr |= kAttrInferred;
      propagate_UNSAT(gcb, join, lit);
    } else if (!r) {
      sqlfree(gcb, &p);
    } else {
      // The predicate itself goes into the step below, while a marked copy stays in the join's
      // WHERE so that restriction propagation can use it. Infer removes the marked copies at the
      // end, which keeps the condition from being tested twice.
      p->attr |= kAttrJoinCopy;
      SQLOP* copy = sqlcpy(gcb, p);
      sqlmand(gcb, p, -1, r, 2);
      sqlset(gcb, WhereAnd(join), -1, copy);
    }
    return 0;
  }
  // Only equalities become edges of the graph; other relations are just added to the WHERE.
  if (code == SQL_CEQ && *p_graph &&
      add_predicate(gcb, g, pos0 < pos1 ? pos0 : pos1, pos0 < pos1 ? pos1 : pos0, *p_graph, p) != 0) {
    g->destroy(gcb, g, p_graph, free_predicates, nullptr);
    sqlfree(gcb, &p);
    return -1;
  }
  sqlset(gcb, WhereAnd(join), -1, p);
  return 0;
}

}  // namespace sqlpi

// ------------------------------------------------------------ construct_graph

using namespace sqlpi;

namespace {

// The most columns whose relations are closed (the closure is cubic).
constexpr int32_t kMaxInferVertices = 512;

struct Part {
  SQLOP* o0;
  SQLOP* o1;
  int32_t pos0, pos1;
};

// A comparison of two columns, each within one FROM source.
bool TakesPart(SQLOP* c, SQLOP* from, Part* out) {
  if (!c || c->code < SQL_CLO || c->code > SQL_CHI) return false;
  SQLOP* o0 = sqwget(c, 0);
  SQLOP* o1 = sqwget(c, 1);
  // Both operands must be SYM nodes with a tag, so a column still in NAME form takes no part. The
  // lookup below must also find each one a source, and `out` is written only on success.
  if (!o0 || !o1 || o0->code != SQL_SYM || o1->code != SQL_SYM || !o0->tag || !o1->tag) return false;
  int32_t p0 = sqltgff((uint32_t)o0->tag, from), p1 = sqltgff((uint32_t)o1->tag, from);
  if (p0 < 0 || p1 < 0 || (o0->tag >> 32) || (o1->tag >> 32)) return false;
  *out = {o0, o1, p0, p1};
  return true;
}

// The copies of the column comparisons inside the sources' own clauses.
int32_t Augment(SQL_GCB* gcb, SQLOP* join, SQLOP* land) {
  SQLOP* from = sqwget(join, 1);
  int32_t copies = 0;
  for (int32_t s = 0; s < sqlnarg(from); ++s) {
    SQLOP* src = sqwget(from, s);
    if (!src) continue;
    int32_t first = 2, last = 2;
    switch (src->code) {
      case SQL_OTRU: case SQL_SRC: case SQL_FIL: case SQL_UNIQ: case SQL_SORT: case SQL_STJ: case SQL_REPS:
        break;
      case SQL_JOIN:
        last = 3;
        break;
      default:
        continue;
    }
    for (int32_t k = first; k <= last; ++k) {
      SQLOP* w = sqwget(src, k);
      if (!w) continue;
      for (int32_t i = 0; i < (w->code == SQL_LAND && sqlnarg(w) > 1 ? sqlnarg(w) : 1); ++i) {
        SQLOP* c = w->code == SQL_LAND && sqlnarg(w) > 1 ? sqwget(w, i) : w;
        if (!c || c->code < SQL_CLO || c->code > SQL_CHI) continue;
        SQLOP* a = sqwget(c, 0);
        SQLOP* b = sqwget(c, 1);
        if (!a || !b || !isa_name_or_sym(a->code) || !isa_name_or_sym(b->code)) continue;
        SQLOP* copy = sqlcpy(gcb, c);
        // A table read holds its columns as NAME nodes. They are matched with the source's object
        // list to become symbols, since only comparisons of symbols enter the inference. The
        // source keeps its own clause; just the copy is changed.
        if (sqwget(copy, 0)->code == SQL_NAME) {
          name_to_symV(sqwget(copy, 0), sqwget(src, 0));
          name_to_symV(sqwget(copy, 1), sqwget(src, 0));
        }
        sqlset(gcb, land, -1, copy);
        ++copies;
      }
    }
  }
  return copies;
}

// Compacts the join's WHERE AND.
void Compact(SQL_GCB* gcb, SQLOP* land) { sqlcln(gcb, land); }

// Frees conjunct `i` of the AND and empties its slot.
void Drop(SQL_GCB* gcb, SQLOP* land, int32_t i) {
  // The slot stays behind as an empty one, so the other conjuncts keep their indexes and a loop
  // over the AND can go on. Compact closes the gaps once the loop is done.
  SQLOP* c = sqwget(land, i);
  sqlset(gcb, land, i, nullptr);
  sqlfree(gcb, &c);
}

// Two n by n matrices stored row by row: `a` holds the stated relations and `t` their closure. The
// bits in cell (i, j) relate column i to column j, and cell (j, i) holds the mirrored ones.
struct Matrices {
  SQL_GCB* gcb;
  int32_t n = 0;
  uint32_t* a = nullptr;
  uint32_t* t = nullptr;
  TRANSITIVITY_VERTEX_INFO** vec = nullptr;
  uint32_t& A(int32_t i, int32_t j) { return a[(int64_t)i * n + j]; }
  uint32_t& T(int32_t i, int32_t j) { return t[(int64_t)i * n + j]; }
  void Release() {
    // The sizes are computed again from n, so n must not change between allocation and release.
    const long cells = (long)n * (long)n * (long)sizeof(uint32_t);
    if (a) xmfree(gcb->sqlpool, a, cells);
    if (t) xmfree(gcb->sqlpool, t, cells);
    if (vec) xmfree(gcb->sqlpool, vec, (long)n * (long)sizeof(*vec));
    a = t = nullptr;
    vec = nullptr;
  }
};

// The inferred relations turned into predicates; false when the
// generation failed (the graph is gone then).
bool Generate(SQL_GCB* gcb, SQLGPHF* g, Matrices& m, sqllist vertices, SQLOP* join, graph* p_graph) {
  const int32_t n = m.n;
  // The closure starts from the stated relations and only adds bits, step by step through each
  // column k. With a < b and b <= c, the round for b combines the two and sets < in the cell of a
  // and c.
  memcpy(m.t, m.a, (size_t)n * (size_t)n * sizeof(uint32_t));
  for (int32_t k = 0; k < n; ++k)
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t ik = m.T(i, k);
      if (!ik) continue;
      for (int32_t j = 0; j < n; ++j) m.T(i, j) |= infer(ik, m.T(k, j));
    }
  // The contradiction bit is set in the stated matrix alone. The closure never contains it, so it
  // survives the exclusive or that follows.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      if (unsatisfiable(m.T(i, j))) m.A(i, j) |= kRelUnsat;
  // As the closure includes every stated relation, the exclusive or leaves just those that are
  // new. In the example of a < b and b <= c, only a < c remains to be generated.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) m.A(i, j) ^= m.T(i, j);
  m.vec = static_cast<TRANSITIVITY_VERTEX_INFO**>(sqlmem(gcb, (int64_t)n * (int64_t)sizeof(*m.vec), 0));
  for (SQLLIST_NODE* v = g->listfcb->iterator(vertices, nullptr); v; v = g->listfcb->iterator(vertices, v)) {
    auto* tvi = static_cast<TRANSITIVITY_VERTEX_INFO*>(v->datapointer);
    if (tvi && tvi->v_n >= 0 && tvi->v_n < n) m.vec[tvi->v_n] = tvi;
  }
  // Only cells above the diagonal are visited, because the one across it states the same relation
  // with the columns exchanged.
  for (int32_t i = 0; i + 1 < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) {
      const uint32_t f = m.A(i, j);
      if (!f) continue;
      if (f & kRelUnsat) {
        if (make_pred(gcb, g, m.vec, i, j, kRelUnsat, join, p_graph) < 0) return false;
        continue;
      }
      for (uint32_t b : pjd_comp)
        if ((f & b) && make_pred(gcb, g, m.vec, i, j, b, join, p_graph) < 0) return false;
    }
  return true;
}

void Trace(SQL_GCB* gcb, const char* token, const char* title, SQLOP* join) {
  if (!hsdebugbuild || !sqldbg(gcb, token)) return;
  xpslog(title);
  sqltrep(gcb, join);
}

// The inference proper over the join's WHERE AND `land`; `entry` the
// number of its conjuncts on entry.
void Infer(SQL_GCB* gcb, SQLGPHF* g, graph* p_graph, SQLOP* join, SQLOP* land, int32_t entry) {
  // Works in a fixed order: add copies of the sources' comparisons, number the columns, fill the
  // matrix, drop the copies, generate new predicates, then propagate restrictions. `entry`
  // separates the original conjuncts from everything appended after them, so it must be kept right
  // whenever the AND is compacted.
  SQLOP* from = sqwget(join, 1);
  int32_t copies = Augment(gcb, join, land);
  Trace(gcb, "cgwca$", "%nTree after WHERE clause augmentation in construct_graph()%n", join);
  sqllist vertices = nullptr;
  g->listfcb->init(&vertices);
  Part pt;
  for (int32_t i = 0; i < sqlnarg(land); ++i) {
    if (!TakesPart(sqwget(land, i), from, &pt)) continue;
    if (stick_in_list(gcb, g, &vertices, pt.o0, pt.pos0) != 0 ||
        stick_in_list(gcb, g, &vertices, pt.o1, pt.pos1) != 0) {
      if (*p_graph) g->destroy(gcb, g, p_graph, nullptr, nullptr);
      return;
    }
  }
  Matrices m{gcb};
  m.n = g->listfcb->length(vertices);
  if (m.n > kMaxInferVertices) {
    // The closure costs the cube of the columns compared: a clause this
    // large keeps its comparisons as stated, and its equalities still
    // make the graph.
    for (int32_t c = 0; c < sqlnarg(land); ++c) {
      SQLOP* p = sqwget(land, c);
      if (!TakesPart(p, from, &pt) || p->code != SQL_CEQ || !*p_graph || pt.pos0 == pt.pos1) continue;
      if (add_predicate(gcb, g, pt.pos0, pt.pos1, *p_graph, p) != 0) {
        g->destroy(gcb, g, p_graph, nullptr, nullptr);
        return;
      }
    }
    m.n = 0;
  }
  if (m.n >= 2) {
    const int64_t cells = (int64_t)m.n * m.n * (int64_t)sizeof(uint32_t);
    m.a = static_cast<uint32_t*>(sqlmem(gcb, cells, 0));
    m.t = static_cast<uint32_t*>(sqlmem(gcb, cells, 0));
    memset(m.a, 0, (size_t)cells);
    // Each column equals itself, so passing through a column's own cell in the closure returns the
    // relations it already has.
    for (int32_t i = 0; i < m.n; ++i) m.A(i, i) = kRelEq;
    int32_t deleted = 0, below = 0;
    for (int32_t c = 0; c < sqlnarg(land); ++c) {
      SQLOP* p = sqwget(land, c);
      if (!TakesPart(p, from, &pt)) continue;
      int32_t i = find_vertex(gcb, g, vertices, pt.o0), j = find_vertex(gcb, g, vertices, pt.o1);
      if (i < 0 || j < 0) continue;
      uint32_t f = rel_forward(p->code), r = rel_reverse(p->code);
      // A comparison already known is redundant, also when written the other way round: a < b
      // stores > in the mirrored cell, so a later b > a finds its bit set and is dropped.
      if (m.A(i, j) & f) {
        Drop(gcb, land, c);
        ++deleted;
        if (c < entry) ++below;
        continue;
      }
      m.A(i, j) |= f;
      m.A(j, i) |= r;
      // An equality between columns of one source is not an edge, as an edge joins two different
      // FROM positions.
      if (p->code == SQL_CEQ && *p_graph && pt.pos0 != pt.pos1 &&
          add_predicate(gcb, g, pt.pos0, pt.pos1, *p_graph, p) != 0) {
        g->destroy(gcb, g, p_graph, nullptr, nullptr);
        m.Release();
        return;
      }
    }
    if (deleted) {
      Compact(gcb, land);
      // Dropped original conjuncts shift the boundary. With 3 on entry and one of them a
      // duplicate, the appended ones now start at index 2.
      entry -= below;
    }
    Trace(gcb, "cgahdups$", "%nTree after handling duplicates%n", join);
  }
  if (copies) {
    // The relations of the copies are in the matrix by now, and the sources still test them, so
    // the copies leave the join's WHERE before new predicates are appended behind `entry`.
    for (int32_t i = entry; i < sqlnarg(land); ++i) Drop(gcb, land, i);
    Compact(gcb, land);
    Trace(gcb, "cgatuwc$", "%nTree after tidying up the WHERE clause%n", join);
  }
  if (m.n >= 2) {
    Trace(gcb, "cgbaiepg$", "%nTree before adding the indicated edges to the predicate graph%n", join);
    bool ok = Generate(gcb, g, m, vertices, join, p_graph);
    m.Release();
    if (!ok) return;
    Trace(gcb, "cgapmtr$", "%nTree after propagating MULTIPLE table restrictions in construct_graph()%n",
          join);
  }
  // The constants must stand on the right before the loop below, or restrictions such as 5 < x
  // would not be found and carried across.
  place_in_cf(gcb, join);
  for (int32_t c = 0; c < sqlnarg(land); ++c) {
    SQLOP* p = sqwget(land, c);
    if (!TakesPart(p, from, &pt)) continue;
    OrderByPosition(gcb, p, pt.pos0, pt.pos1);
    // The exchange may have swapped the operands, so positions taken before it no longer match
    // them. propagate_str needs pos0 to be the source of operand 0.
    if (!TakesPart(p, from, &pt)) continue;
    propagate_str(gcb, from, pt.pos0, pt.pos1, p);
  }
  Trace(gcb, "cgapstr$", "%nTree after propagating SINGLE table restrictions in construct_graph()%n", join);
  bool removed = false;
  // Copies of predicates that were moved into a source have served the propagation and are removed
  // here; the other inferred predicates stay in the WHERE.
  for (int32_t i = entry; i < sqlnarg(land); ++i) {
    SQLOP* p = sqwget(land, i);
    if (p && (p->attr & kAttrJoinCopy)) {
      Drop(gcb, land, i);
      removed = true;
    }
  }
  if (removed) Compact(gcb, land);
}

}  // namespace

void construct_graph(SQL_GCB* gcb, SQLGPHF* g, graph* p_graph, SQLOP* join, int32_t* p_do_the_analysis) {
  *p_graph = nullptr;
  *p_do_the_analysis = 0;
  SQLOP* w = sqwget(join, 2);
  SQLOP* from = sqwget(join, 1);
  if (!w || !from) return;
  // The graph is built only if the clause holds an equality; without one, the inference still runs
  // with a null graph.
  bool eq = w->code == SQL_CEQ;
  if (w->code == SQL_LAND)
    for (int32_t i = 0; i < sqlnarg(w) && !eq; ++i) eq = sqwget(w, i) && sqwget(w, i)->code == SQL_CEQ;
  if (eq) {
    *p_do_the_analysis = 1;
    // The graph has one vertex for each source of the FROM. If it cannot be set up, the analysis
    // flag stays at 1 while the graph is null, and the WHERE is left as it was.
    if (g->init(gcb, g, p_graph, sqlnarg(from), UNDIRECTED) != 0) {
      *p_graph = nullptr;
      return;
    }
  }
  // The conjuncts are worked on as the children of one AND.
  const int32_t entry = w->code == SQL_LAND && sqlnarg(w) > 1 ? sqlnarg(w) : 1;
  SQLOP* land = w;
  // A single condition is wrapped so that the inference can append conjuncts to it and use
  // indexes. simp_and removes the wrapper at the end if nothing was added.
  if (!(w->code == SQL_LAND && sqlnarg(w) > 1)) {
    land = sqlaloc(gcb, SQL_LAND);
    land->tag = w->tag;
    sqlset(gcb, land, 0, w);
    sqlset(gcb, join, 2, land);
  }
  Infer(gcb, g, p_graph, join, land, entry);
  // The WHERE is read again from the join, because ANDing a contradiction literal into it may have
  // put another node in that place.
  land = sqwget(join, 2);
  if (land && land->code == SQL_LAND) {
    sqlcln(gcb, land);
    sqlset(gcb, join, 2, simp_and(gcb, land));
  }
  // If no conjunct is left, child 2 is empty, and this cuts it off when nothing follows it.
  cleanup_step(gcb, join);
  Trace(gcb, "cgend$", "%nTree after construct_graph()%n", join);
}

void free_predicates(SQL_GCB* gcb, SQLGPHF* g, void** p) {
  if (!p) return;
  // Frees the list of an edge but passes no function for its items: the predicates are also
  // conjuncts of the join's WHERE and belong to the tree.
  auto* list = reinterpret_cast<sqllist*>(p);
  if (*list) g->listfcb->destroy(gcb, list, nullptr);
  *p = nullptr;
}

int sql_on_OBJ_clause(SQLOP* step, SQLOP* searched_for_sym) { return on_OBJ_clause(step, searched_for_sym); }
