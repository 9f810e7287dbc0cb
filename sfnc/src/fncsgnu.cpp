// SIGNUM(x, y): x when y >= 0, x with its sign bit inverted when y < 0.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncsgnu(FNCPAR* p, double* r) {
  if (fnzmiss(p, 2)) return Fail(r, FNC_MISSING);
  const double x = Num(p, 1), y = Num(p, 2);
  if (Bad(x)) return Reject(p, 1, r, FNC_BADARG);
  if (Bad(y)) return Reject(p, 2, r, FNC_BADARG);
  *r = y < 0.0 ? -x : x;
  return FNC_OK;
}
