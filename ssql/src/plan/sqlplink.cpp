// Planning of the steps whose function depends on their role in the query:
// set operations (do_setop), summaries (rmdetected, do_aggr) and subquery
// calls and quantified comparisons (do_subcall, do_anyall).
//
// The step walk plans set operations and summaries bottom-up, before the
// order pass, so that the SORT and UNIQ steps put under them here can be
// taken out again when their input already comes in order; subquery calls
// are linked after it, top-down, each knowing its enclosing subquery.
// Everything made here lives in statement memory.
#include <cstring>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqlstr.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

void SetName(SQSTEP* u, const char* name) {
  memset(u->name, 0, sizeof u->name);
  memcpy(u->name, name, strlen(name) < sizeof u->name ? strlen(name) : sizeof u->name - 1);
}

SQSTEP* StepOf(SQL_GCB* gcb, SQLOP* op) {
  auto* u = static_cast<SQSTEP*>(op->nodeinfo);
  return u ? u : sqxstep(gcb, op);
}

}  // namespace

int32_t do_setop(SQL_GCB* gcb, SQLOP* setop, sqllstf* listfcb) {
  const SQXGFP& g = gcb->gfp;
  SQSTEP* u = StepOf(gcb, setop);
  // How the inputs are prepared: none, a UNIQ above (UNION), or a SORT
  // or UNIQ over each input.
  enum { kNone, kUniqAbove, kSortEach, kUniqEach } inputs = kNone;
  switch (setop->code) {
    case SQL_UNIO:
      setop->code = SQL_UALL;
      inputs = kUniqAbove;
      [[fallthrough]];
    case SQL_UALL:
      u->fun = g.sqxuall;
      SetName(u, "sqxuall");
      break;
    case SQL_XCPT:
      u->fun = g.sqxxall;
      SetName(u, "sqxxcpt");
      u->attribs |= SQX_ATTR_EXCEPT;
      inputs = kUniqEach;
      break;
    case SQL_XALL:
      u->fun = g.sqxxall;
      SetName(u, "sqxxall");
      inputs = kSortEach;
      break;
    case SQL_NSCT:
      u->fun = g.sqxnall;
      SetName(u, "sqxnsct");
      u->attribs |= SQX_ATTR_INTERSECT;
      inputs = kUniqEach;
      break;
    case SQL_NALL:
      u->fun = g.sqxnall;
      SetName(u, "sqxnall");
      inputs = kSortEach;
      break;
    case SQL_OTRU:
      u->fun = g.sqxotru;
      SetName(u, "sqxotru");
      break;
    default:
      xpmlog(3, 197, sqlcode(gcb, setop->code));
      return -1;
  }
  if (inputs == kUniqAbove) {
    // `setop` itself becomes the UNIQ; the UNION ALL moves below it.
    if (ins_uniq(gcb, setop, listfcb) != 0) {
      if (hsdebugbuild) xpmlog(3, 222, "UNIO");
      return -1;
    }
  } else if (inputs != kNone) {
    const int32_t elimdups = inputs == kUniqEach ? 1 : 0;
    if (ins_sort_or_uniq(gcb, setop, 0, elimdups, listfcb) != 0) {
      if (hsdebugbuild) xpmlog(3, 222, "SQX_OUTER");
      return -1;
    }
    if (ins_sort_or_uniq(gcb, setop, 1, elimdups, listfcb) != 0) {
      if (hsdebugbuild) xpmlog(3, 222, "SQX_INNER");
      return -1;
    }
  }
  if (listfcb) adorn_setop(gcb, u, listfcb);
  return 0;
}

// ------------------------------------------------------------ summaries

int32_t is_groupby(const SQLSYM* sym, const SQLOP* groupby, int32_t groupby_nargs) {
  if (!sym) return 0;
  for (int32_t i = 0; i < groupby_nargs; ++i) {
    const SQLOP* g = sqwget(groupby, i);
    if (g && g->code == SQL_SYM && g->u.symleaf.sym == sym) return 1;
  }
  return 0;
}

namespace {

bool Detail(const SQLSYM* s) {
  return s->symtype == SQL_SYM_VAR || s->symtype == SQL_SYM_SOB || s->symtype == SQL_SYM_EXT;
}

// A symbol leaf: whether its value is known once per group.
int32_t LeafPerGroup(SQL_GCB* gcb, const SQLOP* leaf, const SQLOP* groupby, int32_t n) {
  const SQLSYM* s = leaf->u.symleaf.sym;
  if (!s) return 1;
  if (Detail(s)) return is_groupby(s, groupby, n);
  if (s->symtype == SQL_SYM_ASGN) {
    if (is_groupby(s, groupby, n)) return 1;
    return s->u.asgn.expr ? is_aggr(gcb, s->u.asgn.expr, groupby, n) : 1;
  }
  return 1;  // statistics and the other kinds
}

}  // namespace

int32_t is_aggr(SQL_GCB* gcb, SQLOP* op, const SQLOP* groupby, int32_t groupby_nargs) {
  if (!op || op->code == SQL_LITN || op->code == SQL_LITC) return 1;
  if (op->code == SQL_SYM) return LeafPerGroup(gcb, op, groupby, groupby_nargs);
  SQLTRV trv{gcb, op, -1, 0};
  while (SQLOP* t = sqltrav(&trv)) {
    if (sqlisstep(t->code)) {
      // A nested query is computed on its own; the values passed to it
      // are leaves of the SUBC and are walked.
      sqlhold(gcb);
      continue;
    }
    if (t->code != SQL_SYM) continue;
    if (!LeafPerGroup(gcb, t, groupby, groupby_nargs)) {
      sqltxit(gcb);
      return 0;
    }
  }
  return 1;
}

int32_t rmdetected(SQL_GCB* gcb, SQLOP* aggr, int32_t* refs_sfnc) {
  *refs_sfnc = 0;
  SQLOP* obj = sqwget(aggr, 0);
  if (!obj) {
    if (hsdebugbuild) xpmlog(3, 226);
    return 0;
  }
  const int32_t nobj = sqlnarg(obj);
  for (int32_t i = 0; i < nobj; ++i)
    if (sqlrsf(gcb, sqwget(obj, i))) {
      *refs_sfnc = 1;
      break;
    }
  SQLOP* groupby = sqwget(aggr, 3);
  const int32_t n = groupby ? sqlnarg(groupby) : 0;
  for (int32_t i = 0; i < nobj; ++i)
    if (!is_aggr(gcb, sqwget(obj, i), groupby, n)) return 1;
  SQLOP* having = sqwget(aggr, 2);
  return having && !is_aggr(gcb, having, groupby, n) ? 1 : 0;
}

int32_t do_aggr(SQL_GCB* gcb, SQLOP* aggr, sqllstf* listfcb) {
  SQSTEP* u = StepOf(gcb, aggr);
  if (u->attribs & SQX_ATTR_GROUPBY) {
    u->fun = gcb->gfp.sqxsumg;
    SetName(u, "sqxsumg");
    // The groups arrive together: a SORT by the GROUP BY items.
    if (ins_sort_or_uniq(gcb, aggr, -1, 0, listfcb) != 0) {
      if (hsdebugbuild) xpslog("%2zins_sort_or_uniq() failed for an SQL_AGGR");
      return -1;
    }
  } else {
    u->fun = gcb->gfp.sqxsumn;
    SetName(u, "sqxsumn");
  }
  if (listfcb) adorn_aggr(gcb, u, listfcb);
  return 0;
}

// ------------------------------------------------------------ subqueries

namespace {

SQX_SUBQSTEP* NewSubq(SQL_GCB* gcb, int32_t type) {
  auto* q = static_cast<SQX_SUBQSTEP*>(sqlmem(gcb, sizeof(SQX_SUBQSTEP), 0));
  q->type = type;
  return q;
}

// The one numeric value of an EXISTS, IN or quantified-comparison step.
SQXSYM* NumberEntry(SQL_GCB* gcb) {
  auto* e = static_cast<SQXSYM*>(sqlmem(gcb, sizeof(SQXSYM), 0));
  e->l.leng = 8;
  e->l.type = 1;
  return e;
}

// The quantifier node under a SUBC (SALL or SANY) becomes a store step
// over the subquery, so that its rows can be read again for each outer
// row: the kind of subquery, or 0 without a quantifier; -1 when the
// quantifier holds no query.
int32_t Quantifier(SQL_GCB* gcb, SQLOP* subc, sqllstf* listfcb) {
  SQLOP* q = sqwget(subc, 0);
  if (!q || (q->code != SQL_SALL && q->code != SQL_SANY)) return 0;
  const int32_t type = q->code == SQL_SALL ? SQX_SUBQ_ALL : SQX_SUBQ_ANY;
  SQLOP* top = sqwget(q, 0);
  if (!top || !sqlisstep(top->code)) {
    if (hsdebugbuild) xpslog("sqlplan: do_subcall, anyall contrib not step.");
    gcb->preprc |= 0x4;
    return -1;
  }
  SQLOP* list = sqwget(top, 0);
  q->code = SQL_STJ;
  q->nodeinfo = nullptr;
  sqlset(gcb, q, 1, top);
  sqlset(gcb, q, 0, list ? sqlcpy(gcb, list) : nullptr);
  sqxstep(gcb, q);
  return do_step(gcb, q, listfcb) == 0 ? type : -1;
}

// The correlation map of subquery step u: one entry per value passed in
// (children 1 onwards of the SUBC), laid out as a row, and the buffer
// they are copied into.
int32_t Correlation(SQL_GCB* gcb, SQLOP* subc, SQSTEP* u, SQSTEP* outer, SQX_SUBQSTEP* hook) {
  const int32_t n = sqlnarg(subc) - 1;
  if (n < 1) return 0;
  u->xsub = static_cast<SQXSYM*>(sqlmem(gcb, (int64_t)n * (int64_t)sizeof(SQXSYM), 0));
  int64_t off = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const SQLOP* c = sqwget(subc, i);
    SQXSYM& e = u->xsub[i - 1];
    if (c && c->code == SQL_SYM && c->u.symleaf.sym) {
      e.sym = c->u.symleaf.sym;
      e.l.type = e.sym->type;
      e.l.leng = e.sym->leng;
    } else if (c && c->code == SQL_SUBP && outer && c->u.subparm >= 1 && c->u.subparm <= outer->xsubn &&
               outer->xsub) {
      // A value the enclosing subquery was passed.
      const SQXSYM& from = outer->xsub[c->u.subparm - 1];
      e.sym = from.sym;
      e.l.type = from.l.type;
      e.l.leng = from.l.leng;
    } else {
      xpmlog(3, 220, c ? (int)c->code - SQL_SUBP : -1 - SQL_SUBP, (int)i);
      return -1;
    }
    if (e.l.type == 1) off = (off + 7) & ~int64_t{7};
    e.l.offset = off;
    e.buf_off = off;
    off += e.l.leng > 0 ? e.l.leng : 0;
  }
  u->xsubn = n;
  hook->corr.keylen = off;
  u->source[7] = static_cast<char*>(sqlmem(gcb, off > 0 ? off : 1, 0));
  if (gcb->opt.dbg & SQL_DBG_PLAN) xpmlog(3, 221, (int)n);
  return 0;
}

}  // namespace

int32_t do_subcall(SQL_GCB* gcb, SQLOP* step, SQSTEP* outer, sqllstf* listfcb) {
  SQSTEP* u = sqxstep(gcb, step);
  u->subq = outer;
  u->fun = gcb->gfp.sqxsubq;
  SetName(u, "sqxsubq");
  // The parent first: building the store step below must not move the
  // running traversal.
  SQLOP* parent = nullptr;
  int32_t pos = -1;
  sqlup(gcb, &parent, &pos);
  const int32_t quant = Quantifier(gcb, step, listfcb);
  if (quant < 0) return -1;
  // A subquery that is a step's WHERE or join tag, or the value of an
  // assignment, is evaluated through that step, not through a parent
  // expression.
  const bool through_step = parent && sqlisstep(parent->code) && (pos == 2 || pos == 4);
  if (parent && !through_step && parent->code != SQL_ASGN) u->svparent = parent;
  SQX_SUBQSTEP* hook = NewSubq(gcb, 0);
  u->stephook = hook;
  hook->state = sqlnarg(step) >= 2 ? SQX_SUBQ_CORRELATED : SQX_SUBQ_UNCORRELATED;
  if (quant) {
    hook->type = quant;
  } else if (parent && (parent->code == SQL_EXST || parent->code == SQL_NEXS)) {
    hook->type = SQX_SUBQ_EXISTS;
  } else if (parent && (parent->code == SQL_IN || parent->code == SQL_NIN) && pos == 1) {
    hook->type = SQX_SUBQ_IN;
  } else {
    hook->type = SQX_SUBQ_SCALAR;
  }
  // The row the subquery delivers.
  SQLOP* top = sqwget(step, 0);
  SQSTEP* tu = top ? static_cast<SQSTEP*>(top->nodeinfo) : nullptr;
  if (!tu) {
    gcb->preprc |= 0x4;
    return -1;
  }
  hook->res_len = (int32_t)tu->bufleng;
  if (hook->res_len > 0) tu->buf = static_cast<char*>(sqlmem(gcb, hook->res_len, 0));
  switch (hook->type) {
    case SQX_SUBQ_IN:
      hook->in.dict = sqxdcre(gcb, tu->bufleng, 0, u->stepid);
      if (!hook->in.dict) {
        xpmlog(3, 199);
        return -1;
      }
      [[fallthrough]];
    case SQX_SUBQ_EXISTS:
      u->xsymn = 1;
      u->xsym = NumberEntry(gcb);
      u->source[0] = reinterpret_cast<char*>(&hook->result);
      if (hook->type == SQX_SUBQ_EXISTS) hook->res_len = 0;
      break;
    default:
      u->source[0] = tu->buf;
      u->xsym = tu->xsym;
      u->xsymn = tu->xsymn;
      break;
  }
  return Correlation(gcb, step, u, outer, hook);
}

int32_t do_anyall(SQL_GCB* gcb, SQLOP* cc, SQLOP* sq) {
  SQLOP* q = sqwget(sq, 0);
  if (!q || (q->code != SQL_SALL && q->code != SQL_SANY)) return 0;
  SQLOP* parent = nullptr;
  int32_t pos = -1;
  sqlup(gcb, &parent, &pos);
  SQLOP* suba = sqlaloc(gcb, SQL_SUBA);
  suba->tag = cc->tag;
  sqlset(gcb, suba, 2, cc);
  if (parent && pos >= 0) sqlset(gcb, parent, pos, suba);
  sqltrst(gcb, suba);
  SQSTEP* u = sqxstep(gcb, suba);
  u->fun = gcb->gfp.sqxsuba;
  SetName(u, "sqxsuba");
  u->xsymn = 1;
  u->xsym = NumberEntry(gcb);
  u->svparent = static_cast<SQLOP*>(cc->nodeinfo);
  cc->nodeinfo = nullptr;
  u->stephook = NewSubq(gcb, q->code == SQL_SALL ? SQX_SUBQ_ALL : SQX_SUBQ_ANY);
  return 0;
}
