// SKEWNESS(x1, ...): the sample skewness of the present values; no spread
// gives ".", 256.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncskew(FNCPAR* p, double* r) {
  return Masked([&] {
    long c;
    double mean, css;
    const rctype rc = Spread(p, r, &c, &mean, &css);
    if (rc >= 0) return rc;
    // The closing factor divides by c - 2, which would be 0 for two values.
    if (c < 3) return Fail(r, FNC_MISSING);
    const double s = std::sqrt(css / (double)(c - 1));
    // Equal values give css 0, and z below would be 0 / 0.
    if (s == 0.0) return Fail(r, FNC_BADARG);
    const int n = Args(p);
    double sum = 0.0;
    for (int k = 1; k <= n; ++k) {
      const double x = Num(p, k);
      if (fncismiss(x)) continue;
      const double z = (x - mean) / s;
      sum += z * z * z;
    }
    const double cn = (double)c;
    // For 0, 0, 3: mean 1, css 6, s = sqrt(3), sum about 1.155, result 1.155 * 3 / 2 / 1, about
    // 1.732.
    return Give(r, sum * cn / (cn - 1.0) / (cn - 2.0), FNC_NOCOMPUTE);
  });
}
