// RANGE(x1, x2, ...): the largest minus the smallest present value.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncrang(FNCPAR* p, double* r) {
  return Masked([&] {
    const int n = Args(p);
    if (const int bad = FirstBad(p, n)) return Reject(p, bad, r, FNC_BADARG + bad);
    double lo = 0.0, hi = 0.0;
    long c = 0;
    for (int k = 1; k <= n; ++k) {
      const double x = Num(p, k);
      if (fncismiss(x)) continue;
      // The first present value sets both bounds, so the 0.0 starts never count and a lone value
      // gives 0; for 5, ., 2, 9 lo ends at 2, hi at 9, the result is 7.
      if (!c++) {
        lo = hi = x;
      } else if (x < lo) {
        lo = x;
      } else if (x > hi) {
        hi = x;
      }
    }
    if (!c) return Fail(r, FNC_MISSING);
    return Give(r, hi - lo, FNC_NOCOMPUTE);
  });
}
