// CEIL(x): the least integer not below x, a value within 1e-12 above an
// integer counting as that integer.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncceil(double x, double* r) {
  const rctype rc = Screen(x, r);
  if (rc >= 0) return rc;
  *r = std::ceil(x - 1.000000000001e-12);
  return FNC_OK;
}
