// PROBCHI(x, df <, nc>): P(X <= x) for the (noncentral) chi-square
// distribution.
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncprc(FNCPAR* p, double* r) {
  const int n = Supplied(p, 3);
  if (n < 2 || AnyMissing(p, n)) return Fail(r, FNC_MISSING);
  const double x = Num(p, 1), df = Num(p, 2), nc = Noncentrality(p, n, 3);
  // The checks run in argument order and stop at the first failure, so one argument at most is
  // marked.
  if (Bad(x) || x < 0.0) return Mark(p, 1, r);
  if (Bad(df) || df <= 0.0) return Mark(p, 2, r);
  if (Bad(nc) || nc < 0.0) return Mark(p, 3, r);
  double lo, up;
  if (zplbcnc(x, df, nc, &lo, &up) != 0) return Failed(r);
  // The routine fills both tails; P(X <= x) is the lower.
  return Value(r, lo);
}
