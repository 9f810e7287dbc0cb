// PROBT(t, df <, nc>): P(T <= t) for the (noncentral) t distribution; nc
// may have either sign and only df has a range to check.
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncprt(FNCPAR* p, double* r) {
  const int n = Supplied(p, 3);
  if (n < 2 || AnyMissing(p, n)) return Fail(r, FNC_MISSING);
  const double t = Num(p, 1), df = Num(p, 2), nc = Noncentrality(p, n, 3);
  if (Bad(t)) return Mark(p, 1, r);
  if (Bad(df) || df <= 0.0) return Mark(p, 2, r);
  if (Bad(nc)) return Mark(p, 3, r);
  double v;
  if (zplbtnc(t, df, nc, &v) != 0) return Failed(r);
  return Value(r, v);
}
