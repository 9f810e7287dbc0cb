// TINV(p, df <, nc>): the quantile of the (noncentral) t distribution; nc
// may have either sign.  The quantile routines bound their steps, so every
// call ends; a bound reached is a failure.
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fnctinv(FNCPAR* p, double* r) {
  const int n = Supplied(p, 3);
  if (n < 2 || AnyMissing(p, n)) return Fail(r, FNC_MISSING);
  const double pr = Num(p, 1), df = Num(p, 2), nc = Noncentrality(p, n, 3);
  if (Bad(pr) || pr <= 0.0 || pr >= 1.0) return Mark(p, 1, r);
  if (Bad(df) || df <= 0.0) return Mark(p, 2, r);
  if (Bad(nc)) return Mark(p, 3, r);
  double q;
  if (zqtnc(pr, df, nc, &q) != 0) return Failed(r);
  return Value(r, q);
}
