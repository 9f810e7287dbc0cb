// Looking through the statement tree on behalf of the join steps, the
// parallel join and group-select and the table scan: the column behind a
// computed column that only copies another one, and the step that feeds an
// input of a join (through one filter step).
#pragma once

#include <cstdint>

struct SQLOP;
struct SQLSYM;

// Follows `objsym` while it is a computed column (symbol kind 2) defined as
// a plain reference to another symbol.  When the chain ends at a symbol of
// another kind: *rsym is that symbol, *rnode the last reference followed
// (null when `objsym` itself was no computed column), answer 1.  When a
// definition on the way is anything but a reference: answer 0 with *rnode
// and *rsym untouched.
int32_t sqlresolve_asgn(SQLSYM* objsym, SQLOP** rnode, SQLSYM** rsym);

// Child `i` of `node`, or that child's child 1 when the child is a filter
// step (FIL), one level only; null when there is no such child.
SQLOP* sqlgetsrc(SQLOP* node, int32_t i);
