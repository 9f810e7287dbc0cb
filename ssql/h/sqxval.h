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

// Evaluation state of a CASE node (in its spare slot).
struct SQXCASE {
  VALSTACK op;
  int32_t true_;  // the matching branch was found
};
