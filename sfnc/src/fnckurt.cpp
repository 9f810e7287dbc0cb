// KURTOSIS(x1, ...): the sample excess kurtosis of the present values; no
// spread gives ".", 256.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fnckurt(FNCPAR* p, double* r) {
  return Masked([&] {
    long c;
    double mean, css;
    const rctype rc = Spread(p, r, &c, &mean, &css);
    if (rc >= 0) return rc;
    // The formula below divides by c - 3, so fewer than four present values give status 1.
    if (c < 4) return Fail(r, FNC_MISSING);
    const double v = css / (double)(c - 1);
    if (v == 0.0) return Fail(r, FNC_BADARG);
    double sum = 0.0;
    for (int k = Args(p); k >= 1; --k) {
      const double x = Num(p, k);
      if (fncismiss(x)) continue;
      const double d = x - mean;
      const double z = d * d / v;
      sum += z * z;
    }
    const double cn = (double)c;
    // For 1, 2, 3, 4 the mean is 2.5, css 5 and v 5/3; sum is then 3.69 and k is 12.3 - 13.5 =
    // -1.2.
    const double k = cn / (cn - 1.0) * ((1.0 + cn) / (cn - 2.0)) / (cn - 3.0) * sum -
                     (cn - 1.0) / (cn - 2.0) * 3.0 * ((cn - 1.0) / (cn - 3.0));
    return Give(r, k, FNC_NOCOMPUTE);
  });
}
