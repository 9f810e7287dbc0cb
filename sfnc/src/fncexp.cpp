// EXP(x): e to the x, for x up to 709.78271289338; very negative x gives 0.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncexp(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  if (x > kExpMax) return Fail(r, FNC_BADARG);
  const unsigned csr = zfpmask();
  const double v = std::exp(x);
  zfprest(csr);
  return Give(r, v, FNC_BADARG);
}
