// PROBGAM(x, a): the lower regularized incomplete gamma function P(a, x).
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncprg(FNCPAR* p, double* r) {
  if (Supplied(p, 2) < 2 || AnyMissing(p, 2)) return Fail(r, FNC_MISSING);
  const double x = Num(p, 1), a = Num(p, 2);
  if (Bad(x) || x < 0.0) return Mark(p, 1, r);
  if (Bad(a) || a <= 0.0) return Mark(p, 2, r);
  double lo, up, d;
  if (zigamma(x, a, &lo, &up, &d) != 0) return Failed(r);
  return Value(r, lo);
}
