// Predicate placement of the deferral pass: conjuncts move into table
// reads (in the form the table engine evaluates), dictionary reads and
// join inputs; conditions bound for a pass-through read or an outer join
// go into a filter put above it; constant false conjuncts of an inner join
// are copied into every input; across an outer join only the sides where
// a condition keeps its meaning receive it; finally the WHERE pull-down
// copies implied single-table conditions from every filter and every
// inner join into the table reads below it.
//
// Walks over client-built trees use the iterative traversal; the only
// recursion (copy_pred over AND, OR and NOT) stops at the parser's
// nesting depth and then copies nothing, which is always correct.
#include <cstdint>
#include <cstring>

#include "fnc.h"
#include "hs.h"
#include "sqldfrint.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

SQLOP* NewObj(SQL_GCB* gcb, uint64_t tag) {
  SQLOP* o = sqlaloc(gcb, SQL_OBJ);
  o->tag = tag;
  return o;
}

// A new step of `code` with an empty output list and `input`.
SQLOP* NewStep(SQL_GCB* gcb, int32_t code, SQLOP* input) {
  SQLOP* s = sqlaloc(gcb, code);
  sqlset(gcb, s, 0, NewObj(gcb, 0));
  sqlset(gcb, s, 1, input);
  s->tag = input ? input->tag : 0;
  return s;
}

bool Missing(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return (b >> 48) == 0xFFFF;
}

bool Blank(const SQLOP* lit) {
  const char* c = lit->u.cleaf.c;
  for (int32_t i = 0; c && i < lit->u.cleaf.leng; ++i)
    if (c[i] != ' ') return false;
  return true;
}

// A join tag's kind without its nomiss mark: 0 inner, 1 left, 2 right,
// 3 full.
int32_t JoinKind(const SQLOP* jtag) { return jtag->u.jtag.jds % 10; }

SQLOP* JoinTag(const SQLOP* otrj, int32_t slot) {
  SQLOP* j = sqwget(otrj, slot);
  return j && j->code == SQL_JTAG ? j : nullptr;
}

}  // namespace

// After conjuncts left the predicate W in `slot` of `step`: an AND is
// compacted, and with fewer than two conjuncts left its only one (or
// nothing) takes its place.
void dfr_compact(SQL_GCB* gcb, SQLOP* step, int32_t slot) {
  SQLOP* w = sqwget(step, slot);
  if (!w || w->code != SQL_LAND) return;
  sqlcln(gcb, w);
  if (sqlnarg(w) >= 2) return;
  SQLOP* only = sqlnarg(w) == 1 ? sqwget(w, 0) : nullptr;
  sqlset(gcb, step, slot, only);
  w->u.node.narg = 0;
  sqlfrehd(gcb, w);
}

SQLOP* make_src(SQL_GCB* gcb, SQLOP* ts, int32_t i, SQLOP* tabl, int32_t code) {
  SQLOP* s = NewStep(gcb, code, tabl);
  if (ts->code == SQL_FROM && code != SQL_FIL) {
    SQLOP* f = NewStep(gcb, SQL_FIL, s);
    sqlset(gcb, ts, i, f);
    return f;
  }
  sqlset(gcb, ts, i, s);
  return s;
}

void make_extr(SQL_GCB* gcb, SQLOP* from) {
  SQLOP* old = sqwget(from, 0);
  SQLOP* e = sqlaloc(gcb, SQL_EXTR);
  sqlset(gcb, e, 0, old);
  sqlset(gcb, e, 1, sqwget(from, 1));
  e->tag = from->tag;
  SQLOP* o = NewObj(gcb, old ? old->tag : 0);
  for (int32_t j = 0; j < sqlnarg(old); ++j) {
    SQLOP* it = sqwget(old, j);
    if (it && it->code == SQL_SYM && it->u.symleaf.sym &&
        it->u.symleaf.sym->symtype == SQL_SYM_EXT)
      sqlset(gcb, o, -1, sqlcpy(gcb, it));
  }
  from->code = SQL_FIL;
  sqlset(gcb, from, 0, o);
  sqlset(gcb, from, 1, e);
}

void make_fil(SQL_GCB* gcb, SQLOP* old) {
  SQLOP* copy = sqlaloc(gcb, old->code);
  sqlcopo(old, copy);
  const int16_t type = old->type;
  memset(old, 0, sizeof *old);
  old->code = SQL_FIL;
  old->type = type;
  sqlset(gcb, old, 0, nullptr);
  sqlset(gcb, old, 1, copy);
  old->tag = copy->tag;
  SQLOP* cobj = sqwget(copy, 0);
  if (cobj) {
    dfr_copyobj(gcb, old);
    SQLOP* o = sqwget(old, 0);
    if (o) o->tag = cobj->tag;
  } else {
    sqlset(gcb, old, 0, NewObj(gcb, 0));
  }
}

void move_and(SQL_GCB* gcb, SQLOP* f, int32_t fi, SQLOP* t, int32_t ti) {
  if (t->code == SQL_EXTR || t->code == SQL_OTRJ) make_fil(gcb, t);
  sqlmand(gcb, f, fi, t, ti);
}

int32_t zero_and(SQL_GCB* gcb, SQLOP* lit, SQLOP* f) {
  bool no = false;
  if (lit->code == SQL_LITN)
    no = Missing(lit->u.nleaf.nbr) || lit->u.nleaf.nbr == 0.0;
  else if (lit->code == SQL_LITC)
    no = Blank(lit);
  if (!no) return 0;
  for (int32_t k = 0; k < sqlnarg(f); ++k) {
    SQLOP* c = sqwget(f, k);
    if (c && sqlisstep(c->code)) move_and(gcb, sqlcpy(gcb, lit), -1, c, 2);
  }
  return 1;
}

namespace {

// 1 when the conjunct may go to table read `src` (2 when it also uses a
// subquery parameter); 0 when it must stay.
int32_t SrcQualifies(SQL_GCB* gcb, SQLOP* conj, const SQLOP* src) {
  int32_t r = 1;
  SQLTRV trv{gcb, conj, -1, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    bool bad = false;
    switch (n->code) {
      case SQL_SWIT: case SQL_CASE: case SQL_FCOA: case SQL_FTRN: case SQL_CMPS:
      case SQL_SUBC: case SQL_USET: case SQL_IVAL:
        bad = true;
        break;
      case SQL_SUBP:
        r = 2;
        break;
      case SQL_SYM: {
        const SQLSYM* s = n->u.symleaf.sym;
        if (!s) bad = true;
        else if (s->symtype == SQL_SYM_VAR) bad = (uint64_t)(uint32_t)s->tag != src->tag;
        else bad = s->symtype != SQL_SYM_FUNC;
        break;
      }
      default:
        bad = sqlisstep(n->code);
    }
    if (bad) {
      sqltxit(gcb);
      return 0;
    }
  }
  return r;
}

bool SobQualifies(SQL_GCB* gcb, SQLOP* conj, const SQLOP* sob) {
  SQLTRV trv{gcb, conj, -1, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    bool bad = false;
    switch (n->code) {
      case SQL_SUBP: case SQL_SWIT: case SQL_CASE: case SQL_FLST: case SQL_FCOA:
      case SQL_FTRN: case SQL_CMPS: case SQL_SUBC: case SQL_USET: case SQL_IVAL:
        bad = true;
        break;
      case SQL_SYM: {
        const SQLSYM* s = n->u.symleaf.sym;
        bad = !s || s->symtype != SQL_SYM_SOB || (uint64_t)(uint32_t)s->tag != sob->tag;
        break;
      }
      default:
        bad = sqlisstep(n->code);
    }
    if (bad) {
      sqltxit(gcb);
      return false;
    }
  }
  return true;
}

// Moves the qualifying conjuncts of `from`'s predicate into `to`.
void MoveConjuncts(SQL_GCB* gcb, SQLOP* from, SQLOP* to, bool sob) {
  SQLOP* w = sqwget(from, 2);
  if (sqlisnull(w)) return;
  const bool land = w->code == SQL_LAND;
  const int32_t n = land ? sqlnarg(w) : 1;
  bool moved = false;
  for (int32_t k = 0; k < n; ++k) {
    SQLOP* holder = land ? w : from;
    const int32_t hi = land ? k : 2;
    SQLOP* c = sqwget(holder, hi);
    if (sqlisnull(c)) continue;
    if (sob) {
      if (!SobQualifies(gcb, c, to)) continue;
      sqlmand(gcb, holder, hi, to, 2);
    } else {
      const int32_t q = SrcQualifies(gcb, c, to);
      if (!q) continue;
      dfr_tosrc(gcb, c, holder, hi, to, q == 2 ? 3 : 2);
    }
    moved = true;
  }
  if (!moved) return;
  dfr_compact(gcb, from, 2);
  if (sqlisnull(sqwget(from, 2)) && sqlnarg(from) == 3) from->u.node.narg = 2;
  if (hsdebugbuild && (gcb->opt.dbg & 0x4) && (gcb->opt.dbg & SQL_DBG_VERBOSE)) {
    xpmlog(3, 127, sob ? "sob" : "src");
    sqltrep(gcb, from);
  }
}

// The function call `f` (FLST) in the form the engine calls: its first
// child becomes a FUNC leaf over the symbol's parameter block, with an
// argument area for each argument.
void FuncToEngine(SQL_GCB* gcb, SQLOP* f) {
  SQLOP* head = sqwget(f, 0);
  if (!head || head->code != SQL_SYM || !head->u.symleaf.sym) return;
  SQLSYM* fs = head->u.symleaf.sym;
  sqldsfn(gcb, f);
  auto* par = static_cast<FNCPAR*>(fs->u.func.par);
  memset(&head->u, 0, sizeof head->u);
  head->code = SQL_FUNC;
  memcpy(head->u.func.name, fs->name, sizeof head->u.func.name);
  head->u.func.namelen = fs->namelen;
  head->u.func.par = par;
  head->u.func.str = fs->u.func.res;
  head->u.func.code = fs->u.func.code;
  head->u.func.type = fs->u.func.xftype;
  if (!par) return;
  for (int32_t j = 1; j < sqlnarg(f); ++j) {
    const SQLOP* a = sqwget(f, j);
    FNCARG& arg = par->par[j];
    if (!a || a->type < 0) {
      arg.type = FNC_TNUM;
      arg.loc.floc = static_cast<double*>(sqlmem(gcb, 8, 0));
    } else {
      const int32_t len = a->type;
      auto* xs = static_cast<X_STRING*>(sqlmem(gcb, (int64_t)len + 16, 0));
      xs->maxlen = (int16_t)len;
      xs->data = reinterpret_cast<char*>(xs) + 16;
      arg.type = FNC_TCHR;
      arg.loc.uloc = xs;
    }
  }
}

}  // namespace

void dfr_src(SQL_GCB* gcb, SQLOP* from, SQLOP* src) { MoveConjuncts(gcb, from, src, false); }

void dfr_sob(SQL_GCB* gcb, SQLOP* from, SQLOP* sob) { MoveConjuncts(gcb, from, sob, true); }

void dfr_tosrc(SQL_GCB* gcb, SQLOP* t, SQLOP* from, int32_t from_i, SQLOP* src, int32_t src_i) {
  SQLTRV trv{gcb, t, -1, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    if (n->code == SQL_FLST) {
      FuncToEngine(gcb, n);
      continue;
    }
    if (n->code != SQL_SYM) continue;
    SQLSYM* s = n->u.symleaf.sym;
    if (s && s->symtype == SQL_SYM_VAR) {
      const int16_t type = n->type;
      memset(&n->u, 0, sizeof n->u);
      n->code = SQL_NAME;
      n->tag = (uint64_t)(uint32_t)s->tag;
      n->type = type;
      memcpy(n->u.vleaf.name, s->name, sizeof n->u.vleaf.name);
      n->u.vleaf.namelen = s->namelen;
      n->u.vleaf.ds = s->u.var.ds;
      n->u.vleaf.var = s->var;
      n->u.vleaf.leng = s->leng;
      if (const NAMESTR* nm = s->u.var.nm) {
        n->u.vleaf.offset = nm->npos;
        n->u.vleaf.nvar0 = nm->nvar0;
      }
    } else if (s && s->symtype == SQL_SYM_FUNC) {
      // A function symbol outside a call: nothing the engine can read.
      if (hsdebugbuild) xpslog("dfr_tosrc sez huh?\n");
      memset(&n->u, 0, sizeof n->u);
      n->code = SQL_NULL;
    }
  }
  sqlmand(gcb, from, from_i, src, src_i);
  if (SQLOP* now = sqwget(src, src_i)) now->tag = src->tag;
}

void push_into_otrj(SQL_GCB* gcb, SQLOP* s, SQLOP* f) {
  SQLOP* w = sqwget(s, 2);
  const SQLOP* j = JoinTag(f, 3);
  if (sqlisnull(w) || !j || JoinKind(j) == 3) return;
  SQLOP* list = sqwget(f, 1);
  if (!list || list->code != SQL_FROM) return;
  const int32_t p = JoinKind(j) == 1 ? 0 : 1;
  SQLOP* x = sqwget(list, p);
  if (!x) return;
  if (x->code == SQL_TABL) x = make_src(gcb, list, p, x, SQL_SRC);
  else if (x->code == SQL_SOBT) x = make_src(gcb, list, p, x, SQL_SOB);
  else if (x->code == SQL_EXTR) make_extr(gcb, x);
  if (!sqlisstep(x->code)) return;
  const bool land = w->code == SQL_LAND;
  const int32_t n = land ? sqlnarg(w) : 1;
  bool moved = false;
  for (int32_t k = 0; k < n; ++k) {
    SQLOP* holder = land ? w : s;
    const int32_t hi = land ? k : 2;
    SQLOP* c = sqwget(holder, hi);
    if (sqlisnull(c) || sqltgff((uint32_t)c->tag, list) != p) continue;
    move_and(gcb, holder, hi, x, 2);
    moved = true;
  }
  if (moved) dfr_compact(gcb, s, 2);
}

int32_t push_outof_otrj(SQL_GCB* gcb, SQLOP* otrj, SQLOP* where, int32_t wi, SQLOP* from,
                        int32_t fi) {
  const SQLOP* j = JoinTag(otrj, 4);
  if (!j || JoinKind(j) == 3) return 0;
  const int32_t nul = JoinKind(j) == 1 ? 1 : 0;
  if (fi != nul) return 0;
  SQLOP* c = sqwget(from, fi);
  if (!c) return 0;
  if (c->code != SQL_FIL) make_fil(gcb, c);
  move_and(gcb, where, wi, c, 2);
  return 1;
}

SQLOP* check_otrj(SQLOP* oj, SQLOP* src) {
  const SQLOP* j = JoinTag(oj, 4);
  if (j && JoinKind(j) < 3) {
    const uint64_t from = (uint64_t)(uint32_t)j->u.jtag.tagfrom;
    if ((src->tag & from) == from) return nullptr;
  }
  return oj;
}

namespace {

// Deepest AND/OR/NOT nesting copy_pred follows; the parser allows no more.
constexpr int32_t kMaxCopyDepth = SQLP_MAXNEST;

SQLOP* CopyPred(SQL_GCB* gcb, SQLOP* table, SQLOP* ojoin, SQLOP* wop, bool whole, int32_t depth);

SQLOP* CopyLogic(SQL_GCB* gcb, SQLOP* table, SQLOP* ojoin, SQLOP* wop, bool whole,
                 int32_t depth) {
  // Under a NOT only an exact copy keeps the meaning; across an outer
  // join a negation is true for the rows the join adds and may not go down.
  const bool lnot = wop->code == SQL_LNOT;
  if (lnot && ojoin) return nullptr;
  const bool kidwhole = whole || lnot;
  SQLOP* nw = sqlaloc(gcb, wop->code);
  int32_t kids = 0, copied = 0;
  for (int32_t k = 0; k < sqlnarg(wop); ++k) {
    SQLOP* c = sqwget(wop, k);
    if (sqlisnull(c)) continue;
    ++kids;
    SQLOP* cc = CopyPred(gcb, table, ojoin, c, kidwhole, depth + 1);
    if (!cc) {
      if (wop->code == SQL_LOR) break;
      continue;
    }
    sqlset(gcb, nw, -1, cc);
    ++copied;
  }
  if (copied == 0) {
    sqlfrehd(gcb, nw);
    return nullptr;
  }
  if (wop->code == SQL_LAND && (!whole || copied == kids)) {
    if (copied > 1) return nw;
    SQLOP* only = sqwget(nw, 0);
    nw->u.node.narg = 0;
    sqlfrehd(gcb, nw);
    return only;
  }
  if (wop->code != SQL_LAND && copied == kids) return nw;
  sqlfret(gcb, &nw);
  return nullptr;
}

int32_t Mirror(int32_t code) {
  switch (code) {
    case SQL_CLT: return SQL_CGT;
    case SQL_CLE: return SQL_CGE;
    case SQL_CGT: return SQL_CLT;
    case SQL_CGE: return SQL_CLE;
    default: return code;
  }
}

SQLOP* CopyCompare(SQL_GCB* gcb, SQLOP* table, SQLOP* ojoin, SQLOP* wop) {
  SQLOP* a = sqwget(wop, 0);
  SQLOP* b = sqwget(wop, 1);
  int32_t code = wop->code;
  SQLOP *col, *val;
  if (a && a->code == SQL_SYM) {
    col = a;
    val = b;
  } else if (b && b->code == SQL_SYM && code != SQL_IN) {
    // The column second: the copy names it first, so the order turns.
    col = b;
    val = a;
    code = Mirror(code);
  } else {
    return nullptr;
  }
  if (!val) return nullptr;
  if (ojoin && (code == SQL_CNE || code == SQL_CLT || code == SQL_CLE)) return nullptr;
  const SQLSYM* s = col->u.symleaf.sym;
  if (s && s->symtype == SQL_SYM_ASGN) {
    const SQLOP* e = s->u.asgn.expr;
    s = e && e->code == SQL_SYM ? e->u.symleaf.sym : nullptr;
  }
  if (!s || s->symtype != SQL_SYM_VAR || s->u.var.ds != table->u.tleaf.ds) return nullptr;
  if (code == SQL_IN) {
    if (val->code != SQL_SET || ojoin) return nullptr;
  } else {
    if (val->code != SQL_LITN && val->code != SQL_LITC) return nullptr;
    if (ojoin && code != SQL_CGT &&
        (val->code == SQL_LITN ? Missing(val->u.nleaf.nbr) : Blank(val)))
      return nullptr;
  }
  SQLOP* nw = sqlaloc(gcb, code);
  SQLOP* name = sqlaloc(gcb, SQL_NAME);
  name->type = col->type;
  name->u.vleaf.ds = s->u.var.ds;
  memcpy(name->u.vleaf.name, s->name, sizeof name->u.vleaf.name);
  name->u.vleaf.namelen = s->namelen;
  name->u.vleaf.var = s->var;
  if (const NAMESTR* nm = s->u.var.nm) {
    name->u.vleaf.nvar0 = nm->nvar0;
    name->u.vleaf.offset = nm->npos;
    name->u.vleaf.leng = (int16_t)nm->nlng;
  }
  sqlset(gcb, nw, 0, name);
  sqlset(gcb, nw, 1, sqlcpy(gcb, val));
  return nw;
}

SQLOP* CopyPred(SQL_GCB* gcb, SQLOP* table, SQLOP* ojoin, SQLOP* wop, bool whole,
                int32_t depth) {
  if (sqlisnull(wop) || depth > kMaxCopyDepth) return nullptr;
  switch (wop->code) {
    case SQL_LOR: case SQL_LAND: case SQL_LNOT:
      return CopyLogic(gcb, table, ojoin, wop, whole, depth);
    case SQL_CEQ: case SQL_CNE: case SQL_CLT: case SQL_CLE: case SQL_CGT: case SQL_CGE:
    case SQL_IN:
      return CopyCompare(gcb, table, ojoin, wop);
    default:
      return nullptr;
  }
}

}  // namespace

int32_t copy_pred(SQL_GCB* gcb, SQLOP*, SQLOP* table, SQLOP* ojoin, SQLOP* wop,
                  SQLOP** newwop) {
  *newwop = CopyPred(gcb, table, ojoin, wop, false, 0);
  return *newwop ? 1 : 0;
}

int32_t dfr_pulldownwc(SQL_GCB* gcb) {
  int32_t count = 0;
  SQLTRV trv{gcb, gcb->sqltree, -1, 0};
  while (SQLOP* r = sqltrav(&trv)) {
    if (r->code != SQL_SRC) continue;
    SQLOP* table = sqwget(r, 1);
    if (!table || table->code != SQL_TABL) continue;
    SQLOP* o = nullptr;
    for (int32_t up = 1;; ++up) {
      SQLOP** entry = nullptr;
      if (sqlstkpeek(gcb, up, &entry) < 0 || !entry || !*entry) break;
      SQLOP* a = *entry;
      // The statement node, and the query around a subquery, are not
      // steps the read lies below.
      if (a == gcb->sqltree || a->code == SQL_SUBC) break;
      if (a->code == SQL_OTRJ) {
        o = check_otrj(a, r);
      } else if (a->code == SQL_FIL || a->code == SQL_JOIN) {
        // An inner join's own predicate restricts its inputs as a filter's
        // does: a row of the read that fails what the predicate implies for
        // it is in no joined row (the OR of conjunctions over two tables
        // gives each table the OR of its own parts).
        SQLOP* w = sqwget(a, 2);
        SQLOP* c = nullptr;
        if (sqlisnull(w) || !copy_pred(gcb, r, table, o, w, &c)) continue;
        SQLOP* p = sqwget(r, 2);
        if (sqlisnull(p)) {
          sqlset(gcb, r, 2, c);
        } else if (p->code == SQL_LAND) {
          sqlset(gcb, p, -1, c);
        } else {
          SQLOP* l = sqlaloc(gcb, SQL_LAND);
          sqlset(gcb, l, 0, p);
          sqlset(gcb, l, 1, c);
          sqlset(gcb, r, 2, l);
        }
        ++count;
      }
    }
  }
  return count;
}
