// Test support of expressions evaluated or compiled on their own: the
// parent links and run-time holders the plan's finishing pass makes.
#pragma once

#include <cstring>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxstr.h"
#include "sqxval.h"

namespace sqltest {

// A value stack of `n` entries for evaluations, and `step` zeroed as a
// step record of the statement.
inline void Evaluating(SQL_GCB* gcb, SQSTEP* step, int n = 10) {
  gcb->valstack = sqlmem(gcb, n * (int64_t)sizeof(VALSTACK), 0);
  gcb->val_len = n;
  memset(step, 0, sizeof *step);
  step->gcb = gcb;
}

// Links `t` below `parent` (a subquery keeps its own parent) and hangs the
// holders of LIKE patterns, concatenations and CASE on its nodes, down the
// tree.  `compiled`: as the code generator wants them (a constant
// pattern's length from the literal, another's unknown; the items of an
// assignment or output list without parent); else as the interpreter does
// (the pattern's length its type).
inline void Finish(SQL_GCB* gcb, SQLOP* t, SQLOP* parent, bool compiled) {
  if (parent && t->code != SQL_SUBC && t->code != SQL_SUBA) t->nodeinfo = parent;
  if (t->code == SQL_LIKE || t->code == SQL_NLKE) {
    auto* h = static_cast<SQLIKE*>(sqlmem(gcb, sizeof(SQLIKE), 0));
    SQLOP* pat = sqwget(t, 1);
    h->plen = pat->type;
    if (pat->code == SQL_LITC) {
      h->pattern = pat->u.cleaf.c;
      if (compiled) h->plen = pat->u.cleaf.leng;
      h->pconst = 1;
    } else {
      h->pattern = static_cast<char*>(sqlmem(gcb, pat->type, 0));
      if (compiled) h->plen = -1;
    }
    sqlsetx(t, h);
  } else if (t->code == SQL_CONC) {
    auto* h = static_cast<X_STRING*>(sqlmem(gcb, sizeof(X_STRING), 0));
    h->maxlen = h->curlen = t->type;
    h->data = static_cast<char*>(sqlmem(gcb, t->type + 1, 0));
    sqlsetx(t, h);
  } else if (t->code == SQL_CASE) {
    sqlsetx(t, sqlmem(gcb, sizeof(SQXCASE), 0));
  }
  if (sqlisleaf(t->code)) return;
  const bool orphans = compiled && (t->code == SQL_ASGN || t->code == SQL_OBJE);
  for (int i = 0; i < t->u.node.narg; ++i)
    if (SQLOP* k = sqwget(t, i)) Finish(gcb, k, orphans ? nullptr : t, compiled);
}

}  // namespace sqltest
