// PROBF(x, ndf, ddf <, nc>): P(F <= x) for the (noncentral) F
// distribution, kept within [0, 1] against the rounding of the series.
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncprf(FNCPAR* p, double* r) {
  const int n = Supplied(p, 4);
  if (n < 3 || AnyMissing(p, n)) return Fail(r, FNC_MISSING);
  const double x = Num(p, 1), ndf = Num(p, 2), ddf = Num(p, 3), nc = Noncentrality(p, n, 4);
  if (Bad(x) || x < 0.0) return Mark(p, 1, r);
  if (Bad(ndf) || ndf <= 0.0) return Mark(p, 2, r);
  if (Bad(ddf) || ddf <= 0.0) return Mark(p, 3, r);
  if (Bad(nc) || nc < 0.0) return Mark(p, 4, r);
  double v;
  if (zplbfnc(x, ndf, ddf, nc, &v) != 0 || fncnotfinite(v)) return Failed(r);
  *r = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
  return FNC_OK;
}
