// ARCOS(x): the arccosine in radians, for x in [-1, 1].
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncacos(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  if (x < -1.0 || x > 1.0) return Fail(r, FNC_BADARG);
  const unsigned csr = zfpmask();
  const double v = std::acos(x);
  zfprest(csr);
  return Give(r, v, FNC_BADARG);
}
