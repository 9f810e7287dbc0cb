// ATAN(x): the arctangent in radians.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

// Runs atan between zfpmask and zfprest, handing the saved csr back before Give returns the
// status.
extern "C" rctype fncatan(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  const unsigned csr = zfpmask();
  const double v = std::atan(x);
  zfprest(csr);
  return Give(r, v, FNC_BADARG);
}
