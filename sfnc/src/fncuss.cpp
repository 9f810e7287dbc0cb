// USS(x1, x2, ...): the uncorrected sum of squares of the present values,
// last to first.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncuss(FNCPAR* p, double* r) {
  return Masked([&] {
    const int n = Args(p);
    if (const int bad = FirstBad(p, n)) return Reject(p, bad, r, FNC_BADARG + bad);
    double sum = 0.0;
    long c = 0;
    for (int k = n; k >= 1; --k) {
      const double x = Num(p, k);
      if (fncismiss(x)) continue;
      sum += x * x;
      ++c;
    }
    if (!c) return Fail(r, FNC_MISSING);
    return Give(r, sum, FNC_NOCOMPUTE);
  });
}
