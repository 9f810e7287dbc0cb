// GAMMA(x): the gamma function; a pole or an overflow gives 256.
#include "fncmath.h"
#include "zspec.h"

using namespace fncsub;

extern "C" rctype fncgam(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  double v;
  if (zgamma(x, &v) != 0) return Fail(r, FNC_BADARG);
  return Give(r, v, FNC_BADARG);
}
