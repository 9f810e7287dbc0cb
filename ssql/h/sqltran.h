// The WHERE normaliser, the comparison algebra over value sets, and the
// semantic pre-pass.
//
// `sqltran` rewrites a truth-valued tree in place into an equivalent,
// simpler one the planner can match against indexes: signs and data
// references folded into literals, the column on the left of a comparison,
// NOT pushed down to the predicates, AND and OR flattened, BETWEEN turned
// into membership of a range, comparisons of one operand under one AND or
// OR combined into IN and NOT IN over ordered value sets and ranges,
// contradictions and tautologies turned into the constants 0 and 1, and
// character literals longer than their column cut or decided.
//
// Missing numeric values are ordinary values that sort below every number
// (._ lowest, then ., then .A to .Z), so every rewrite holds in two-valued
// logic over them.
//
// Value sets: a SET node (380) whose members are literals and ranges
// (RANB 360 both ends in, RANL 361 high end out, RANH 362 low end out,
// RANN 363 both out; children low bound, high bound).  A set built by
// `add_to_set` is ascending, holds no literal twice, no literal inside a
// range or on an included end of it, and no two ranges that overlap or
// touch at a point one of them includes.
//
// `sqlrsem` runs before names are resolved: it folds NOT into EXISTS, IN,
// BETWEEN, LIKE and CONTAINS, a minus sign into a numeric literal, gives an
// INSERT without a column list the list `*`, drops INTO from a view
// definition and splits chained comparisons (`sqwrnge`).
//
// Nodes come from and go back to the statement's node pool (sqlaloc,
// sqlfree, sqlfret); nothing here locks: one thread owns a tree.  Out of
// memory abandons the request through the thread's abort point, as every
// node allocation does.
#pragma once

#include <cstdint>

#include "sqlstr.h"

struct SQL_GCB;

// Status of a set member that is neither literal nor range (a broken tree).
#define SQL_RC_SETMEMBER ((int32_t)0x8001000b)

// Normalises the subtree `t` (null: nothing) in place.  A non-zero `debug`
// prints the tree after each pass that changed it, in the debug program.
void sqltran(SQL_GCB* gcb, SQLOP* t, int32_t debug);

// Cycles of pass 2 after which sqltran stops with a log line: a tree whose
// rewrites never settle must not hold the request forever.  Tests lower it.
extern int32_t sqltran_maxcycles;

// A comparison [a, b, C2, C3, ...] whose later children are comparisons
// holding only their right operand (a < b <= c) becomes the AND of the
// pairwise comparisons, each middle operand copied once.
void sqwrnge(SQL_GCB* gcb, SQLOP* t);

// 1 when a and b are the same operand: the same symbol, or name leaves with
// the same name (case sensitive).
int sqlncmp(const SQLOP* a, const SQLOP* b);

// Compares two literals: 0 unless both numeric or both character; with r 0
// just 1 (comparable).  Else 2 (a < b), 4 (equal) or 8 (a > b; reported
// only with r 2, with r 1 "greater" is 0).  With checkdate, numbers of
// different datetype are not comparable.  Texts compare blank padded.
int sqlccmp(const SQLOP* a, const SQLOP* b, int32_t r, int32_t checkdate);

// The semantic pre-pass over a parsed statement: 0, or 2 when the
// pass-through layer refused a CONNECTION TO query.
int sqlrsem(SQL_GCB* gcb, SQLOP* tree);

// ------------------------------------------------- the comparison algebra
// Each returns 1 when it changed the node.
int do_and(SQLOP* t, SQL_GCB* gcb);
int do_or(SQLOP* t, SQL_GCB* gcb);
int do_set(SQLOP* t, SQL_GCB* gcb);
// Adds a copy of `e` (literal or range) to `s`, keeping it normalised; a
// member of another kind logs and abandons the request (SQL_RC_SETMEMBER).
void add_to_set(SQL_GCB* gcb, SQLOP* s, SQLOP* e);
// A new set holding every member of s and of t.
SQLOP* union_set(SQL_GCB* gcb, SQLOP* s, SQLOP* t);
// Inserts a copy of e at position i of s, shifting the later members up.
void insert(SQL_GCB* gcb, SQLOP* s, int32_t i, SQLOP* e);
// The literal e against the range r: 0 above, 1 below, 2 inside, 4 on the
// excluded low end (which r now includes), 8 on the excluded high end
// (likewise); 0 when not comparable.
int point_in_set(SQLOP* r, SQLOP* e);
int in_set(const SQLOP* e, const SQLOP* s);
int in_range(const SQLOP* e, const SQLOP* r);
// Whether a child of connective t is truth-valued (codes 200 to 275), and
// the count of non-null children before the first such child.
void check_for_Boolean(const SQLOP* t, int* hasbool, int* others);
// A node as a constant truth value: 0, 1, or -1 (not a constant).
int truth_of(const SQLOP* t);
// Range code of exclusion bits (1 low end out, 2 high end out), and back
// (0 for a code that is not a range).
int range_code(int bits);
int range_bits(int code);
