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
