// Private helpers of the date and time handlers.
#pragma once

#include "fncint.h"
#include "zdate.h"

namespace fncsub {

// The handlers of one date, time or datetime argument: a missing argument
// gives "." and 1; a result the routine cannot give, "." and 256.
inline rctype DatePart(FNCPAR* p, double* r, double (*routine)(double)) {
  const double x = Num(p, 1);
  if (fncismiss(x)) {
    *r = fncmissing();
    return FNC_MISSING;
  }
  *r = routine(x);
  if (fncismiss(*r)) {
    *r = fncmissing();
    return FNC_BADARG;
  }
  return FNC_OK;
}

}  // namespace fncsub
