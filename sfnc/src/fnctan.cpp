// TAN(x): the tangent, for |x| up to 2^53 and away from the poles (x / pi
// with a fractional part within 1e-10 of one half).
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fnctan(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  if (std::fabs(x) > kTwo53) return Fail(r, FNC_BADARG);
  const unsigned csr = zfpmask();
  const double q = x / 3.141592653589793;
  const double frac = std::fabs(q - std::trunc(q));
  double v = fncmissing();
  if (std::fabs(frac - 0.5) >= 1e-10) v = std::tan(x);
  zfprest(csr);
  return Give(r, v, FNC_BADARG);
}
