// PROBBETA(x, a, b): the regularized incomplete beta function I_x(a, b).
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncprb(FNCPAR* p, double* r) {
  if (Supplied(p, 3) < 3 || AnyMissing(p, 3)) return Fail(r, FNC_MISSING);
  const double x = Num(p, 1), a = Num(p, 2), b = Num(p, 3);
  if (Bad(x) || x < 0.0 || x > 1.0) return Mark(p, 1, r);
  if (Bad(a) || a <= 0.0) return Mark(p, 2, r);
  if (Bad(b) || b <= 0.0) return Mark(p, 3, r);
  double v, d;
  if (zibeta(x, a, b, &v, &d) != 0) return Failed(r);
  return Value(r, v);
}
