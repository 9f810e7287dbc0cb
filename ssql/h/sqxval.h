// A value of the executor's value stack: a number, or a character value
// viewing bytes owned elsewhere.  The interpreter and generated code leave
// their results here; a step suspended for a subquery keeps a copy.
#pragma once

#include <cstdint>

#include "sqlgcb.h"

struct VALSTACK {
  union {
    double nbr;
    X_STRING c;
  } u;
  int32_t type;  // 1 numeric, 2 character
};

// Run-time holder of a LIKE or NOT LIKE node (in its spare slot): the
// pattern's bytes and length, its compiled form, 1 when the pattern is a
// character literal (its bytes are then the literal's own).
struct SQLIKE {
  char* pattern;
  int32_t plen;
  void* parse;
  int32_t pconst;
};

// IN lists of more values than this are looked up by binary search (the
// interpreter, with the holder below); shorter ones are compiled as a
// chain of comparisons or scanned.
constexpr int32_t SQX_INSET_SCAN = 16;

// Run-time holder of an IN or NOT IN node over a long value list (in the
// node's spare slot, hung by the planner): the list's numbers and its
// character literals, each sorted, made at the first row.
struct SQXINSET {
  int32_t state;  // 0 not made yet, 1 made, -1 the list is scanned (it holds ranges)
  int32_t nnum;
  double* num;
  int32_t nchr;
  const SQLOP** chr;
};

// Evaluation state of a CASE node (in its spare slot).
struct SQXCASE {
  VALSTACK op;
  int32_t true_;  // the matching branch was found
};

// ------------------------------------------------------------ interpreter
// Comparison masks: 1 less, 2 equal, 4 greater, 0 no answer.  The default
// mode ranks missing numbers "._" < "." < ".A" ... ".Z" below every number;
// the ANSI mode (statement option ansimiss) answers nothing for a missing
// number.  Character values compare blank padded in both modes.
int32_t cmp_num_zul(double a, double b);
int32_t cmp_num_ansi(double a, double b);
int32_t cmp_val_zul(const VALSTACK* a1, const VALSTACK* a2);
int32_t cmp_val_ansi(const VALSTACK* a1, const VALSTACK* a2);
// Truth of a value: a number that is not missing and not 0, a character
// value that is not all blanks.
bool sqxtrue(const VALSTACK* v);

// Evaluates tree `t` for `step` post-order on the statement's value stack,
// `valstack` pointing at entry `istack` (subqret 0), or continues upwards
// from the finished node `t` whose values lie just below `valstack`
// (subqret 1).  Answers 0 true, 2 false (the value stays in the bottom
// entry), 3 stopped at a subquery (the step is suspended), -1 internal
// error, -3 a function failed.
int32_t sqxexpi(SQSTEP* step, SQLOP* t, VALSTACK* valstack, int32_t istack, int32_t subqret);
// Resumes an evaluation of `step` that stopped at a subquery, once the
// subquery step has delivered its row (or none).
int32_t sqxexic(SQSTEP* step);
// Loads leaf `t` into `v`: 0, or -1 for a leaf the interpreter cannot load
// (the entry then holds ".").
int32_t leafexpr(SQSTEP* step, SQLOP* t, VALSTACK* v);

// Writes one value for the expression traces: message 373, then 374 (a
// missing number), 375 (a number) or 376 (characters) of group 3.
void sqxdumpval(const VALSTACK* v);

// ------------------------------------------------------------ LIKE
// Patterns compile into the WHERE layer's LIKE segments (wh.h).
// 1 when `string` (lens bytes, trailing blanks ignored) matches the LIKE
// pattern, else 0.  action 0: compile a temporary list; 1: use the list at
// *pfirst, compiling it when there is none; 2: recompile; 3: free the list
// and answer 0.  Segments come from the calling thread's pool.
int32_t sqwlike(const char* string, int32_t lens, const char* pattern, int32_t lenp,
                int32_t action, LIKE** pfirst);
