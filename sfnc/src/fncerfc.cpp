// ERFC(x): the complementary error function.
#include "fncmath.h"
#include "zspec.h"

using namespace fncsub;

extern "C" rctype fncerfc(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  return Give(r, zferfc(x), FNC_BADARG);
}
