// FUZZ(x): the nearest integer when x lies within 1e-12 of it, else x.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncfuzz(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  const double a = x + 1.000000000001e-12, b = std::floor(a);
  *r = a - b <= 2.0 * 1.000000000001e-12 ? b : x;
  return FNC_OK;
}
