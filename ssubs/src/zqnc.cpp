// Quantiles of the noncentral chi-square, F and t distributions: a start
// from an approximation built on a central quantile, then secant steps on
// the distribution function, on the scale that suits the size of p (the
// logarithm of P or of 1 - P, or the logit).  With nc = 0 each gives the
// central quantile directly.
//
// Each keeps the previous point d with its probability r and the current
// point with its probability s; the loop tests the probability of the point
// evaluated in the previous pass, and the point returned is the one the
// last secant step produced.
#include <cmath>

#include "zspecint.h"

using namespace zspec;

namespace {

constexpr double kLeast = 2.225073858507202e-308;
constexpr int kChiPasses = 30;
constexpr int kFPasses = 30;
constexpr int kTPasses = 70;

bool Bad(double v) { return IsNaN(v); }

int QCnc(double p, double df, double nc, double* q) {
  if (Bad(p) || Bad(df) || Bad(nc) || IsInf(df) || IsInf(nc) || !(df > 0.0) || nc < 0.0 || p >= 1.0 || p < 0.0)
    return 1;
  if (p == 0.0) {
    *q = 0.0;
    return 0;
  }
  // Patnaik: X is about (v / m) chi2 with m^2 / v degrees of freedom.
  const double m = df + nc, v = m + nc;
  if (zqc(p, df + nc * nc / v, q) != 0) return 1;
  if (nc == 0.0) return 0;
  *q = *q * v / m;
  double d = 1.01 * *q, r, rr;
  if (zplbcnc(d, df, nc, &r, &rr) != 0) return 1;
  const double lo = p < 1.0 - p ? p : 1.0 - p;
  const double tol = lo * 1e-6;
  double s = 10.0;
  int pass = 0;
  while (std::fabs(s - p) > tol) {
    if (++pass > kChiPasses) return 1;
    double sr;
    if (zplbcnc(*q, df, nc, &s, &sr) != 0) return 1;
    const double at = *q;
    double next;
    if (p < 0.1)
      next = at * std::exp(std::log(d / at) * std::log(p / s) / std::log(r / s));
    else if (p > 0.9)
      next = at + (d - at) * std::log((1.0 - p) / (1.0 - s)) / std::log((1.0 - r) / (1.0 - s));
    else
      next = at - (s - p) * (at - d) / (s - r);
    // A step that leaves the doubles or the half-line: no quantile here.
    if (IsNotFinite(next) || next < 0.0) return 1;
    *q = next;
    d = at;
    r = s;
  }
  return 0;
}

int QFnc(double p, double ndf, double ddf, double nc, double* q) {
  if (Bad(p) || Bad(ndf) || Bad(ddf) || Bad(nc) || IsInf(ndf) || IsInf(ddf) || IsInf(nc) || p < 0.0 ||
      p >= 1.0 - 1e-6 || ndf <= 0.4 || ddf <= 0.9 || nc < 0.0)
    return 1;
  if (p == 0.0) {
    *q = 0.0;
    return 0;
  }
  double qx;
  if (nc == 0.0) {
    if (zprobin(p, ndf / 2.0, ddf / 2.0, &qx) != 0) return 1;
    if (qx == 1.0) return 1;
    const double f = qx * ddf / (ndf * (1.0 - qx));
    if (IsNotFinite(f)) return 1;
    *q = f;
    return 0;
  }
  // The cube-root normal approximation of the noncentral F.
  const double cd = 0.2222222222222222 / ddf;
  const double cc = 0.2222222222222222 * (ndf + 2.0 * nc) / ((ndf + nc) * (ndf + nc));
  const double ca = 1.0 - cd, cb = (1.0 - cc) / ca;
  const double z = zprobit(p);
  if (IsNotFinite(z)) return 1;
  const double alpha = 2.0 * cb + z * z * cd / (ca * ca);
  const double bp = cb * cb - z * z * cc / ca;
  const double disc = alpha * alpha - 4.0 * bp;
  if (disc >= 0.0) {
    const double u1 = (alpha + std::sqrt(disc)) / 2.0, u2 = (alpha - std::sqrt(disc)) / 2.0;
    const double u = p <= 0.5 && u2 > 0.0 ? u2 : u1;
    qx = u * u * u * (ndf + nc) / ndf;
  } else {
    qx = alpha / 2.0;
  }
  double d = 1.01 * qx, r;
  if (zplbfnc(d, ndf, ddf, nc, &r) != 0 || r >= 1.0 || r <= 0.0) return 1;
  const double tol = p * 1e-6;
  double s = 10.0;
  int pass = 0;
  while (std::fabs(s - p) > tol) {
    if (++pass > kFPasses) return 1;
    if (zplbfnc(qx, ndf, ddf, nc, &s) != 0 || s >= 1.0 || s <= 0.0) return 1;
    const double k = std::log((1.0 / p - 1.0) / (1.0 / s - 1.0)) / std::log((1.0 / r - 1.0) / (1.0 / s - 1.0));
    const double next = qx * std::exp(k * std::log(d / qx));
    d = qx;
    qx = next;
    r = s;
  }
  if (IsNotFinite(qx) || qx < 0.0) return 1;
  *q = qx;
  return 0;
}

int QTnc(double p, double df, double nc, double* q) {
  const double thms = 200.0 * kLeast;
  if (Bad(nc) || IsInf(nc)) return 1;
  if (zqt(p, df, q) != 0) return 1;
  if (nc == 0.0) return 0;
  const double phi0 = zprbnrm(-nc);  // P(T <= 0)
  double qx, d;
  if (df > 10.0) {
    qx = *q + nc;
    d = qx + 0.1;
  } else if (p < phi0) {
    qx = -1.0;
    d = -(std::fabs(nc) + 1.0);
  } else {
    d = std::fabs(nc) + 1.0;
    qx = d / 2.0;
  }
  double r;
  if (zplbtnc(d, df, nc, &r) != 0 || r < thms) return 1;
  const double lo = p < 1.0 - p ? p : 1.0 - p;
  const double tol = lo * 1e-6;
  double s = 10.0;
  int pass = 0;
  while (std::fabs(s - p) > tol) {
    if (++pass > kTPasses) return 1;
    if (zplbtnc(qx, df, nc, &s) != 0 || s < thms) return 1;
    if (s > 1.0 - 1e-12) {
      // Too near 1 for the logit secant.  A point whose probability is
      // already within the tolerance is the answer; otherwise step toward
      // p: a positive point is halved (or, when the quantile lies below 0
      // where even P(0) is above p, replaced by -1), a negative one doubled
      // -- or, when p itself is above the point's probability, the other
      // way.
      if (std::fabs(s - p) <= tol) break;
      if (s > p) {
        if (qx > 0.0 && p >= phi0)
          qx = qx / 2.0;
        else
          qx = qx < 0.0 ? 2.0 * qx : -1.0;
      } else {
        if (qx > 0.0)
          qx = 2.0 * qx;
        else
          qx = qx < 0.0 ? qx / 2.0 : 1.0;
      }
      continue;
    }
    const double next = qx + (d - qx) * std::log(((1.0 - p) / (1.0 - s)) * (s / p)) /
                                 std::log(((1.0 - r) / (1.0 - s)) * (s / r));
    d = qx;
    qx = next;
    r = s;
  }
  if (IsNotFinite(qx)) return 1;
  *q = qx;
  return 0;
}

}  // namespace

extern "C" {

int zqcnc(double p, double df, double nc, double* q) {
  return zfpmasked(QCnc, p, df, nc, q);
}

int zqfnc(double p, double ndf, double ddf, double nc, double* q) {
  return zfpmasked(QFnc, p, ndf, ddf, nc, q);
}

int zqtnc(double p, double df, double nc, double* q) {
  return zfpmasked(QTnc, p, df, nc, q);
}

}  // extern "C"
