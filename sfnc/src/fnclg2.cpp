// LOG2(x): the base-2 logarithm as ln(x) / ln(2), for x above 0.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fnclg2(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  if (x <= 0.0) return Fail(r, FNC_BADARG);
  const unsigned csr = zfpmask();
  const double v = std::log(x) * 1.4426950408889634;
  zfprest(csr);
  return Give(r, v, FNC_BADARG);
}
