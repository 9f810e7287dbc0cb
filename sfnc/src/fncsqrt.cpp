// SQRT(x): the square root, for x not below 0.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncsqrt(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  if (x < 0.0) return Fail(r, FNC_BADARG);
  *r = std::sqrt(x);
  return FNC_OK;
}
