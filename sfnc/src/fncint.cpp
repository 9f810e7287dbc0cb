// INT(x): the integer part, toward 0, with the 1e-12 tolerance; values
// beyond 9.00718e15 are whole already and come back unchanged.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncint(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  if (std::fabs(x) > 9007180000000000.0)
    *r = x;
  else
    *r = x > 0.0 ? std::floor(x + 1.000000000001e-12) : std::ceil(x - 1.000000000001e-12);
  return FNC_OK;
}
