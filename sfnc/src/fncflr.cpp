// FLOOR(x): the greatest integer not above x, a value within 1e-12 below an
// integer counting as that integer.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncflr(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  *r = std::floor(x + 1.000000000001e-12);
  return FNC_OK;
}
