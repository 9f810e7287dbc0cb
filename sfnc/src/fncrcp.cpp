// RECIP(x): 1 / x, for x other than 0; a reciprocal beyond the largest
// double (x below about 5.6e-309 in magnitude) is an overflow.
#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncrcp(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  if (x == 0.0) return Fail(r, FNC_BADARG);
  const unsigned csr = zfpmask();
  const double v = 1.0 / x;
  zfprest(csr);
  return Give(r, v, FNC_NOCOMPUTE);
}
