// The plan's finishing pass: step ids, scopes and parent steps; where every
// symbol's value lies at run time; sums and products flattened; the run-time
// holders of LIKE, CONC and CASE.
#include <cstring>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "yp.h"

namespace {

bool IsOperator(int code) { return code >= 200 && code <= 383; }

SQSTEP* StepOf(const SQLOP* t) {
  return t && sqlisstep(t->code) ? static_cast<SQSTEP*>(t->nodeinfo) : nullptr;
}

// Steps whose SYM leaves lie in their own row.
bool OwnRow(int code) {
  return code == SQL_EXTR || code == SQL_XPGB || code == SQL_XSTJ || code == SQL_XPJN;
}

// The entry of `sym` in the output map of step node `t`, or none.
SQXSYM* symfind(const SQLOP* t, const SQLSYM* sym) {
  const SQSTEP* u = StepOf(t);
  if (!u) return nullptr;
  for (int32_t i = 0; i < u->xsymn; ++i)
    if (u->xsym[i].sym == sym) return &u->xsym[i];
  return nullptr;
}

void Locate(SQLOC* loc, const SQXSYM* e, int16_t source) {
  *loc = e->l;
  loc->source = source;
  loc->offset = e->buf_off;
}

// Locates `sym` among the sources `from` of step `u`: 0 found (or nothing
// to locate), 1 not found (reported).
int32_t find_sym(SQL_GCB*, SQLSYM* sym, SQLOP* from, SQSTEP* u, SQLOC* loc) {
  if (!sym || !u) {
    xpmlog(3, sym ? 210 : 209);
    return 1;
  }
  if (sym->symtype == SQL_SYM_COUN || sym->symtype == SQL_SYM_FUNC) return 0;
  if (sym->symtype == SQL_SYM_SS) {
    sym = sym->u.stat.statexpr;
    if (!sym) return 0;
  }
  for (SQLSYM* s = sym; !s->inherit && s->symtype == SQL_SYM_ASGN && s->u.asgn.expr &&
                        s->u.asgn.expr->code == SQL_SYM && s->u.asgn.expr->u.symleaf.sym;
       s = s->inherit)
    s->inherit = s->u.asgn.expr->u.symleaf.sym;
  for (int32_t i = 0; i < u->xtmpn; ++i)
    if (u->xtmp[i].sym == sym) {
      Locate(loc, &u->xtmp[i], 0);
      return 0;
    }
  if (from && from->code == SQL_FROM) {
    for (int32_t i = 0; i < from->u.node.narg; ++i)
      if (const SQXSYM* e = symfind(sqwget(from, i), sym)) {
        Locate(loc, e, (int16_t)(i + 1));
        return 0;
      }
  } else if (const SQXSYM* e = symfind(from, sym)) {
    Locate(loc, e, 1);
    return 0;
  }
  xpmlog(3, 195, (int)sym->namelen, sym->name, (int)sym->var, (int)sym->tag);
  return 1;
}

// Every SYM leaf of `subtree` found in the output map of `step` is placed in
// the step's own row; subquery calls pass their values (children 1 on) only.
void find_special(SQL_GCB* gcb, SQLOP* step, SQLOP* subtree) {
  if (!subtree) return;
  SQLTRV trv{gcb, subtree, -1, 0};
  for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;) {
    if (t->code == SQL_SYM) {
      if (const SQXSYM* e = symfind(step, t->u.symleaf.sym)) Locate(&t->u.symleaf.d, e, 0);
    } else if (t->code == SQL_SUBC || t->code == SQL_SUBA) {
      sqlhold(gcb);
      for (int32_t i = 1; i < t->u.node.narg; ++i) find_special(gcb, step, sqwget(t, i));
    }
  }
}

// Flattens nested AADD (or AMUL) nodes under `t` into the operands of `t`,
// left to right.
void collapse(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* copy = sqlaloc(gcb, t->code);
  sqlcopo(t, copy);
  const int16_t code = t->code, type = t->type;
  memset(static_cast<void*>(t), 0, sizeof *t);
  t->code = code;
  t->type = type;
  SQLTRV trv{gcb, copy, -1, 0};
  for (SQLOP* n; (n = sqltrav(&trv)) != nullptr;) {
    if (n->code == code) continue;
    sqlset(gcb, t, -1, n);
    if (!sqlisleaf(n->code)) sqlhold(gcb);
  }
  sqlfree(gcb, &copy);
}

void HangHolder(SQL_GCB* gcb, SQLOP* t) {
  if (t->code == SQL_LIKE || t->code == SQL_NLKE) {
    auto* h = static_cast<SQLIKE*>(sqlmem(gcb, sizeof(SQLIKE), 0));
    SQLOP* pat = sqwget(t, 1);
    h->plen = pat ? pat->type : 0;
    if (pat && pat->code == SQL_LITC) {
      h->pattern = pat->u.cleaf.c;
      h->pconst = 1;
    } else {
      h->pattern = h->plen > 0 ? static_cast<char*>(sqlmem(gcb, h->plen, 0)) : nullptr;
    }
    sqlsetx(t, h);
  } else if (t->code == SQL_CONC) {
    auto* h = static_cast<X_STRING*>(sqlmem(gcb, sizeof(X_STRING), 0));
    h->maxlen = h->curlen = t->type;
    h->data = static_cast<char*>(sqlmem(gcb, (int64_t)(t->type > 0 ? t->type : 0) + 1, 0));
    sqlsetx(t, h);
  } else if (t->code == SQL_CASE) {
    sqlsetx(t, sqlmem(gcb, sizeof(SQXCASE), 0));
  } else if ((t->code == SQL_IN || t->code == SQL_NIN) && t->u.node.narg == 2) {
    const SQLOP* list = t->u.node.arg[1];
    if (list && list->code == SQL_SET && list->u.node.narg > SQX_INSET_SCAN)
      sqlsetx(t, sqlmem(gcb, sizeof(SQXINSET), 0));
  }
}

enum Mark { kSrc = 1, kSob = 2, kExtr = 4, kPgb = 8, kXstj = 16 };

int MarkOf(int code) {
  switch (code) {
    case SQL_SRC: return kSrc;
    case SQL_SOB: return kSob;
    case SQL_EXTR: return kExtr;
    case SQL_XPGB:
    case SQL_XPJN: return kPgb;
    case SQL_XSTJ: return kXstj;
    default: return 0;
  }
}

struct Pass {
  SQL_GCB* gcb;
  SQSTEP* up = nullptr;
  SQLOP* tfrom = nullptr;
  int32_t counter = 0;
  int32_t err = 0;
  int marks = 0;
  bool vtrace = false;

  void StepEnter(SQLOP* t, SQSTEP* u) {
    u->parent = up;
    u->stepid = ++counter;
    u->step = t;
    up = u;
    tfrom = sqwget(t, 1);
    marks &= ~kSrc;
    marks |= MarkOf(t->code);
    if (t->code == SQL_SOB) find_special(gcb, t, sqwget(t, 2));
    if (OwnRow(t->code)) find_special(gcb, t, t);
    if (vtrace) Trace("sqlpbuf: tree after preorder %d.", t->code);
  }

  void StepLeave(SQLOP* t) {
    if (vtrace) Trace("sqlpbuf: tree before postorder %d.", t->code);
    if (!up) return;
    up->stepscope = counter;
    up = up->parent;
    if (up && up->step && !OwnRow(up->step->code)) {
      tfrom = sqwget(up->step, 1);
      for (int32_t i = 0; i < up->xsymn; ++i)
        err |= find_sym(gcb, up->xsym[i].sym, tfrom, up, &up->xsym[i].l);
    } else {
      tfrom = nullptr;
    }
    marks &= ~MarkOf(t->code);
    if (vtrace) Trace("sqlpbuf: tree after postorder %d.", t->code);
  }

  void OtherEnter(SQLOP* t) {
    if (t->code == SQL_SUBC || t->code == SQL_SUBA) {
      if (auto* call = static_cast<SQSTEP*>(t->nodeinfo)) {
        call->parent = up;
        call->stepid = ++counter;
      }
      return;
    }
    if (t->code == SQL_SYM && up && marks == 0)
      err |= find_sym(gcb, t->u.symleaf.sym, tfrom, up, &t->u.symleaf.d);
    const bool inSrc = (marks & kSrc) != 0;
    if (!inSrc && (t->code == SQL_AADD || t->code == SQL_AMUL)) collapse(gcb, t);
    if (sqlisleaf(t->code) || (!inSrc && IsOperator(t->code))) {
      SQLOP* parent = nullptr;
      int32_t i = 0;
      sqlup(gcb, &parent, &i);
      if (parent && IsOperator(parent->code)) t->nodeinfo = parent;
    }
  }

  // Postorder of a node that is no step: its evaluation holder, and the
  // parameter block of a function the engine does not call (a function
  // moved into a table's WHERE has its own by then).
  void OtherLeave(SQLOP* t) {
    if (t->code == SQL_FLST && !(marks & kSrc)) sqldsfn(gcb, t);
    HangHolder(gcb, t);
  }

  void Trace(const char* text, int code) {
    xpslog(text, code);
    sqltrep(gcb, gcb->sqltree);
  }
};

}  // namespace

int32_t sqlpbuf(SQL_GCB* gcb) {
  const bool trace = hsdebugbuild && ((gcb->opt.dbg & SQL_DBG_PLAN) || sqldbg(gcb, "pbuf$"));
  if (trace) {
    xpslog("%n:sqlpbuf: tree before planning buffers.");
    sqltrep(gcb, gcb->sqltree);
  }
  Pass p{gcb};
  p.vtrace = hsdebugbuild && sqldbg(gcb, "vpbuf$");
  SQLTRV trv{gcb, gcb->sqltree, -3, 0};
  for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;) {
    SQSTEP* u = StepOf(t);
    const bool leaving = trv.dir == SQL_TRV_LEAVE;
    if (u && !leaving)
      p.StepEnter(t, u);
    else if (u && leaving)
      p.StepLeave(t);
    else if (!leaving)
      p.OtherEnter(t);
    else
      p.OtherLeave(t);
  }
  if (trace) {
    xpslog("%n:sqlpbuf: tree after planning buffers.");
    sqltrep(gcb, gcb->sqltree);
  }
  return p.err;
}
