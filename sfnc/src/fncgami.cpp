// GAMINV(p, a): the quantile of the gamma distribution with shape a, half
// the chi-square quantile with 2a degrees of freedom.
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncgami(FNCPAR* p, double* r) {
  if (Supplied(p, 2) < 2 || AnyMissing(p, 2)) return Fail(r, FNC_MISSING);
  const double pr = Num(p, 1), a = Num(p, 2);
  if (Bad(pr) || pr < 0.0 || pr >= 1.0) return Mark(p, 1, r);
  if (Bad(a) || a <= 0.0) return Mark(p, 2, r);
  double q;
  if (zqc(pr, 2.0 * a, &q) != 0) return Failed(r);
  return Value(r, q / 2.0);
}
