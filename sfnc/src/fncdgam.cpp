// DIGAMMA(x): the digamma function; a pole gives 256.
#include "fncmath.h"
#include "zspec.h"

using namespace fncsub;

extern "C" rctype fncdgam(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  double v;
  if (zdigama(x, &v) != 0) return Fail(r, FNC_BADARG);
  return Give(r, v, FNC_BADARG);
}
