// Node helpers shared by the WHERE normaliser, the comparison algebra and
// the semantic pre-pass.  Plain functions: they run below the abort point
// of the request and hold nothing that needs a destructor.
#pragma once

#include <cstdint>

#include "sqlstr.h"

struct SQL_GCB;

// Child i of t (any index; null beyond the children or for a leaf).
SQLOP* sqtarg(const SQLOP* t, int32_t i);
// The node count of children, 0 for a leaf.
inline int32_t sqtnarg(const SQLOP* t) { return t && t->code > SQL_LFHI ? t->u.node.narg : 0; }
inline bool sqtislit(const SQLOP* t) { return t && (t->code == SQL_LITN || t->code == SQL_LITC); }
inline bool sqtisrange(const SQLOP* t) { return t && t->code >= SQL_RANB && t->code <= SQL_RANN; }
inline bool sqtiscomp(const SQLOP* t) { return t && t->code >= SQL_CEQ && t->code <= SQL_CGE; }

// Returns the node and the chain of extension blocks behind it to the free
// list, not its children.
void freeinter(SQL_GCB* gcb, SQLOP* t);
// t takes f's place: t's extension blocks are freed (its children must be
// gone or held elsewhere), f's fields are copied in (an inline text pointer
// follows), and f's node alone goes to the free list.
void sqtbecome(SQL_GCB* gcb, SQLOP* t, SQLOP* f);
// t's children are freed and t becomes the truth constant v (0 or 1).
void sqtconst(SQL_GCB* gcb, SQLOP* t, int v);
// Sets a numeric literal's value with its byte-comparable form.
void sqtsetnbr(SQLOP* t, double v);
// A missing value: a NaN whose top 16 bits are all ones.
bool sqtmissing(double d);
// sqlccmp of two numeric literals of these values without datetype (r 2,
// checkdate 0): 2, 4 or 8, 0 when they do not compare.
int sqtnumcmp(double x, double y);
