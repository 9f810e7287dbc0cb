// COSH(x): the hyperbolic cosine, for |x| up to 709.78271289338.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fnccosh(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  if (std::fabs(x) > kExpMax) return Fail(r, FNC_BADARG);
  const unsigned csr = zfpmask();
  const double v = std::cosh(x);
  zfprest(csr);
  return Give(r, v, FNC_BADARG);
}
