// POISSON(m, n): P(X <= n) for X Poisson with mean m, the upper tail
// Q(R(n) + 1, m) of the incomplete gamma function.
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncpoi(FNCPAR* p, double* r) {
  if (Supplied(p, 2) < 2 || AnyMissing(p, 2)) return Fail(r, FNC_MISSING);
  const double m = Num(p, 1), nv = Num(p, 2);
  if (Bad(m) || m < 0.0) return Mark(p, 1, r);
  if (Bad(nv) || !Whole(nv)) return Mark(p, 2, r);
  double lo, up, d;
  if (zigamma(m, Round53(nv) + 1.0, &lo, &up, &d) != 0) return Failed(r);
  return Value(r, up);
}
