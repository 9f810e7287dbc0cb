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
