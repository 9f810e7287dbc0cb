// TRIGAMMA(x): the trigamma function; a pole gives 256.
#include "fncmath.h"
#include "zspec.h"

using namespace fncsub;

extern "C" rctype fnctgam(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  int ier = 0;
  const double v = ztigama(x, &ier);
  if (ier) return Fail(r, FNC_BADARG);
  return Give(r, v, FNC_BADARG);
}
