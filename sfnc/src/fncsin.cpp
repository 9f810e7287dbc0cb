// SIN(x): the sine, for |x| up to 2^53.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncsin(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  if (std::fabs(x) > kTwo53) return Fail(r, FNC_BADARG);
  const unsigned csr = zfpmask();
  const double v = std::sin(x);
  zfprest(csr);
  return Give(r, v, FNC_BADARG);
}
