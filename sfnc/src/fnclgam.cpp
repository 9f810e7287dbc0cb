// LGAMMA(x): the natural logarithm of the gamma function, for x above 0.
#include "fncmath.h"
#include "zspec.h"

using namespace fncsub;

extern "C" rctype fnclgam(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  if (x <= 0.0) return Fail(r, FNC_BADARG);
  return Give(r, zlgamma(x), FNC_BADARG);
}
