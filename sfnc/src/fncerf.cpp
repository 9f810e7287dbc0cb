// ERF(x): the error function.
#include "fncmath.h"
#include "zspec.h"

using namespace fncsub;

// Hands x to zferf only when Screen returns a negative status.
extern "C" rctype fncerf(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  return Give(r, zferf(x), FNC_BADARG);
}
