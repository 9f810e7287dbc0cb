// ROUND(x [, unit]): x rounded to the nearest multiple of unit (default 1),
// halves away from 0.  A unit below 1 is taken as the whole number of units
// in 1, so that ROUND(1234.5678, 0.01) is 123457 / 100.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

namespace {

constexpr double kHalf = 0.500000000001;
// From 2^52 on every double is a whole number (and adding the half would
// round up to the next one).
constexpr double kWhole = 4503599627370496.0;

double Nearest(double q, double x) {
  if (std::fabs(q) >= kWhole) return q;
  return x > 0.0 ? std::floor(q + kHalf) : std::ceil(q - kHalf);
}

}  // namespace

extern "C" rctype fncrnd(FNCPAR* p, double* r) {
  const double x = Num(p, 1);
  if (fncismiss(x)) return Fail(r, FNC_MISSING);
  if (Bad(x)) return Reject(p, 1, r, FNC_BADARG);
  if (Argc(p) < 2) {
    *r = x == 0.0 ? 0.0 : Nearest(x, x);
    return FNC_OK;
  }
  const double unit = Num(p, 2);
  if (fncismiss(unit)) return Fail(r, FNC_MISSING);
  if (Bad(unit) || unit <= 0.0) return Reject(p, 2, r, FNC_BADARG);
  if (x == 0.0) {
    *r = 0.0;
    return FNC_OK;
  }
  const unsigned csr = zfpmask();
  double v;
  if (unit >= 1.0) {
    v = Nearest(x / unit, x) * unit;
  } else {
    const double f = std::floor(1.0 / unit + 0.0001);
    v = Nearest(x * f, x) / f;
  }
  zfprest(csr);
  return Give(r, v, FNC_NOCOMPUTE);
}
