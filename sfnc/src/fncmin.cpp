// MIN(x1, x2, ...): the smallest present value.  The walk starts from the
// largest double; a list that leaves it there gives ".", 1.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncmin(FNCPAR* p, double* r) {
  const int n = Args(p);
  if (const int bad = FirstBad(p, n)) return Reject(p, bad, r, FNC_BADARG + bad);
  double m = kBigDbl;
  for (int k = 1; k <= n; ++k) {
    const double x = Num(p, k);
    if (!fncismiss(x) && x < m) m = x;
  }
  if (m == kBigDbl) return Fail(r, FNC_MISSING);
  *r = m;
  return FNC_OK;
}
