// Small tree helpers shared by the semantic passes.
#pragma once

#include "sqlgcb.h"
#include "sqlp.h"
#include "sqxstr.h"

namespace sqlsem {

// The address of child `i` of an inner node, through its extension blocks;
// null past the blocks.
inline SQLOP** KidSlot(SQLOP* t, int32_t i) {
  SQLOP* b = t;
  while (b && i >= SQL_NARG) {
    b = b->u.node.ext;
    i -= SQL_NARG;
  }
  return b ? &b->u.node.arg[i] : nullptr;
}

// The child count of an inner node; 0 for a leaf or null.
inline int32_t Count(const SQLOP* t) { return t && !sqlisleaf(t->code) ? t->u.node.narg : 0; }

inline bool IsNum(int type) { return type < 0; }

// The ordinary numeric missing value "." as a literal.
inline SQLOP* MissingNum(SQL_GCB* gcb) {
  SQLOP* n = sqlaloc(gcb, SQL_LITN);
  SQLPmakemiss(&n->u.nleaf.nbr, '.');
  n->type = -8;
  return n;
}

// A character filler: an empty text, or with `blank` a single blank.
inline SQLOP* MissingChar(SQL_GCB* gcb, bool blank) {
  SQLOP* n = sqlaloc(gcb, SQL_LITC);
  n->u.cleaf.c = n->u.cleaf.string;
  if (blank) {
    n->u.cleaf.string[0] = ' ';
    n->u.cleaf.leng = 1;
    n->type = 1;
  }
  return n;
}

}  // namespace sqlsem

// Aggregate pass helpers.  Two leaves hold the same value: the same code
// and symbol, or the same type and value (number, text, name, parameter);
// padding, links and text addresses do not count.
bool same_leaf(const SQLOP* a, const SQLOP* b);
// Structural equality of two expressions.
bool comp_expr(const SQLOP* a, const SQLOP* b);
// The select item of `list` that computes `expr` (its symbol leaf for a
// named item), or null.
SQLOP* find_expr(SQLOP* list, SQLOP* expr);
// True when `op` holds a reference to an enclosing query's column, also
// through calculated columns; statistics do not count.
bool refs_corr(SQL_GCB* gcb, SQLOP* op);

// Subquery pass helpers.  is_subq: the traversal's current node counts as
// a subquery.  build_list answers the root entry (null when no node gets
// one); do_subq rewrites = ANY and <> ALL below `q`, innermost first;
// promote_corr wraps `sq` and its nested entries in SUBC nodes.
struct SQLSUBQ;
bool is_subq(SQL_GCB* gcb);
SQLSUBQ* build_list(SQL_GCB* gcb, SQLOP* tree);
void do_subq(SQL_GCB* gcb, SQLSUBQ* q);
void promote_corr(SQL_GCB* gcb, SQLSUBQ* sq);
