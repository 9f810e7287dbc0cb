// ABS(x): the absolute value.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

// A status of 0 or more from Screen ends the call before fabs runs.
extern "C" rctype fncabs(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  *r = std::fabs(x);
  return FNC_OK;
}
