// FINV(p, ndf, ddf <, nc>): the quantile of the (noncentral) F
// distribution.
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncfinv(FNCPAR* p, double* r) {
  const int n = Supplied(p, 4);
  // The test covers just the supplied arguments, so a missing fourth one gives status 1, while a
  // three-argument call takes nc as 0.
  if (n < 3 || AnyMissing(p, n)) return Fail(r, FNC_MISSING);
  const double pr = Num(p, 1), ndf = Num(p, 2), ddf = Num(p, 3), nc = Noncentrality(p, n, 4);
  // p = 0 passes, but p = 1 is refused because its quantile is infinite.
  if (Bad(pr) || pr < 0.0 || pr >= 1.0) return Mark(p, 1, r);
  if (Bad(ndf) || ndf <= 0.0) return Mark(p, 2, r);
  if (Bad(ddf) || ddf <= 0.0) return Mark(p, 3, r);
  if (Bad(nc) || nc < 0.0) return Mark(p, 4, r);
  double q;
  if (zqfnc(pr, ndf, ddf, nc, &q) != 0) return Failed(r);
  return Value(r, q);
}
