// The depth of a statement tree (tree/sqldepth.cpp).
//
// Locking: none; the tree belongs to the caller's statement.
#pragma once

#include <cstdint>

#include "sqlstr.h"

// Whether the tree under `root` is more than `limit` levels deep, walked
// without recursion.  The recursive walks of the passes, the rewrites, the
// planner, the code generator and the text writer go no deeper than
// SQLP_MAXDEPTH: a statement's tree is measured after the parse and again
// once its views are put in.
bool sqltoodeep(const SQLOP* root, int32_t limit);
