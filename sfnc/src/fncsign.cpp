// SIGN(x): 1, -1 or 0.
#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncsign(double x, double* r) {
  const rctype rc = Screen(x, r);
  // A negative rc lets x through; otherwise it is the final status.
  if (rc >= 0) return rc;
  *r = x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0;
  return FNC_OK;
}
