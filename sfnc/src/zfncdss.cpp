// The common sums of the derivative statistics over (d, x) pairs.
#include <cmath>

#include "fncstat.h"

using namespace fncsub;

namespace {

constexpr double kLimit = 1.3407807929942597e152;  // its square is still finite

}  // namespace

extern "C" int zfncdss(FNCPAR* p, int k, long* nn, double* mean, double* dersum, double* std, double* deruss) {
  const unsigned csr = zfpmask();
  double sdx = 0.0, sxx = 0.0, sd = 0.0, sx = 0.0;
  long c = 0;
  int rc = 0;
  if (k > Args(p)) k = Args(p);
  for (int j = 1; 2 * j <= k; ++j) {
    const double d = Num(p, DArg(j)), x = Num(p, XArg(j));
    // A missing x drops its pair whatever d holds. This test must come before fncnotfinite, which
    // is true for a missing value as well.
    if (fncismiss(x)) continue;
    if (fncnotfinite(x) || std::fabs(x) >= kLimit) {
      rc = 1;
      break;
    }
    if (fncismiss(d)) {
      // One missing d beside a usable x discards the pairs already summed: mean, dersum and std
      // become missing and deruss 0, with status 0.
      sdx = sxx = sd = sx = 0.0;
      c = 0;
      break;
    }
    if (fncnotfinite(d) || std::fabs(d) >= kLimit) {
      rc = 1;
      break;
    }
    sdx += d * x;
    sxx += x * x;
    sd += d;
    sx += x;
    ++c;
  }
  if (!rc) {
    *nn = c;
    *mean = c >= 1 ? sx / (double)c : fncmissing();
    *dersum = c >= 1 ? sd : fncmissing();
    if (c >= 2) {
      const double v = (sxx - sx * sx / (double)c) / (double)(c - 1);
      *std = std::sqrt(v > 0.0 ? v : 0.0);
    } else {
      *std = fncmissing();
    }
    *deruss = 2.0 * sdx;
  }
  // Errors leave the loop by break, not return, so that this restore is reached on every path.
  zfprest(csr);
  return rc;
}
