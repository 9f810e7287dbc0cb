// TANH(x): the hyperbolic tangent.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fnctanh(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  const unsigned csr = zfpmask();
  const double v = std::tanh(x);
  // The early return above comes before the mask, so only this path has a state to restore.
  zfprest(csr);
  return Give(r, v, FNC_BADARG);
}
