// BETAINV(p, a, b): the x with I_x(a, b) = p.
#include "fncprob.h"

using namespace fncsub;

// Rejects missing arguments first, then checks the ranges in argument order, before zprobin solves
// for x.
extern "C" rctype fncbinv(FNCPAR* p, double* r) {
  if (Supplied(p, 3) < 3 || AnyMissing(p, 3)) return Fail(r, FNC_MISSING);
  const double pr = Num(p, 1), a = Num(p, 2), b = Num(p, 3);
  // The ends 0 and 1 pass here, while a and b must exceed 0.
  if (Bad(pr) || pr < 0.0 || pr > 1.0) return Mark(p, 1, r);
  if (Bad(a) || a <= 0.0) return Mark(p, 2, r);
  if (Bad(b) || b <= 0.0) return Mark(p, 3, r);
  double x;
  if (zprobin(pr, a, b, &x) != 0) return Failed(r);
  return Value(r, x);
}
