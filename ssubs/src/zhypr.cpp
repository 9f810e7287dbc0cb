// The hypergeometric distribution function P(X <= x), central and with an
// odds ratio (Fisher's form): point probabilities summed outward from a
// start point by their ratio recurrences until the terms are negligible,
// on the smaller side of the distribution.
#include <cmath>

#include "zspecint.h"

using namespace zspec;

namespace {

constexpr double kTol = kHalfEps;  // 2^-53
// Terms the odds-ratio form may sum in one call; a wider problem (a
// population of the order of 2^50 with a sample and a marked count both
// near half of it) is refused rather than walked.
constexpr long kMostTerms = 1L << 25;
// Below this ln(term(x) / term(mode)) the walk from the mode underflows
// before it reaches x.
constexpr double kFarBelow = -1000.0;

// Truncates the counts and checks them: 0 valid, 1 invalid, 2 when x is
// the largest value X takes (P = 1).
int Counts(double* nn, double* n, double* k, double* x) {
  if (IsNaN(*nn) || IsNaN(*n) || IsNaN(*k) || IsNaN(*x)) return 1;
  *nn = std::floor(*nn);
  *n = std::floor(*n);
  *k = std::floor(*k);
  *x = std::floor(*x);
  if (*nn <= 0.0 || *nn > kExactInt || *n < 0.0 || *k < 0.0 || *n > *nn || *k > *nn) return 1;
  const double lo = std::fmax(0.0, *n + *k - *nn), hi = std::fmin(*n, *k);
  if (*x < lo || *x > hi) return 1;
  return *x == hi ? 2 : 0;
}

double Clamp01(double p) { return p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p); }

// ln n! - ((n + 1/2) ln n - n + ln sqrt(2 pi)) for n = 1 .. 14, where the
// terms of the difference would cancel.
constexpr double kStirlingError[] = {0,
                                     0.08106146679532726,
                                     0.0413406959554093,
                                     0.02767792568499834,
                                     0.020790672103765093,
                                     0.016644691189821193,
                                     0.013876128823070748,
                                     0.01189670994589177,
                                     0.010411265261972096,
                                     0.009255462182712733,
                                     0.00833056343336287,
                                     0.007573675487951841,
                                     0.00694284010720953,
                                     0.006408994188004207,
                                     0.0059513701127588475};

// ln Gamma(n + 1) - ((n + 1/2) ln n - n + ln sqrt(2 pi)) for a count n > 0.
double StirlingError(double n) {
  if (n >= 15.0) return Stirling(n);
  if (n >= 1.0 && n == std::floor(n)) return kStirlingError[(int)n];
  return LnGamma(n + 1.0) - (n + 0.5) * std::log(n) + n - kLnSqrt2Pi;
}

// x ln(x / m) + m - x without cancellation when x is near m.
double Deviance(double x, double m) {
  if (std::fabs(x - m) < 0.1 * (x + m)) {
    double v = (x - m) / (x + m);
    double s = (x - m) * v, e = 2.0 * x * v;
    v = v * v;
    for (int j = 1; j < 1000; ++j) {
      e = e * v;
      const double s1 = s + e / (2 * j + 1);
      if (s1 == s) return s1;
      s = s1;
    }
    return s;
  }
  return x * std::log(x / m) + m - x;
}

// ln of the binomial point probability C(n, x) p^x q^(n - x), q = 1 - p,
// without the large cancelling terms of a sum of log-gamma values.
double LogBinomial(double x, double n, double p, double q) {
  if (x == 0.0) {
    if (n == 0.0) return 0.0;
    return p < 0.1 ? -Deviance(n, n * q) - n * p : n * std::log(q);
  }
  if (x == n) return q < 0.1 ? -Deviance(n, n * p) - n * q : n * std::log(p);
  const double lc = StirlingError(n) - StirlingError(x) - StirlingError(n - x) - Deviance(x, n * p) -
                    Deviance(n - x, n * q);
  const double lf = 2.0 * kLnSqrt2Pi + std::log(x) + Ln1px(-x / n);
  return lc - 0.5 * lf;
}

// ln P(X = x) of the central distribution, as the ratio of three binomial
// probabilities with p = k / nn; accurate for populations up to 2^53,
// where the log-gamma values themselves carry errors of several units.
double LogPoint(double nn, double n, double k, double x) {
  const double p = k / nn, q = (nn - k) / nn;
  return LogBinomial(x, n, p, q) + LogBinomial(k - x, nn - n, p, q) - LogBinomial(k, nn, p, q);
}

double Central(double nn, double n, double k, double x) {
  bool revs = false;
  if (n > nn / 2.0) {
    revs = true;
    x = k - x - 1.0;
    n = nn - n;
  }
  if (k > nn / 2.0) {
    revs = !revs;
    x = n - x - 1.0;
    k = nn - k;
  }
  if (x > (n + 1.0) * (k + 1.0) / (nn + 2.0)) {
    revs = !revs;
    x = k - x - 1.0;
    n = nn - n;
  }
  // Outside the support after the reflections: nothing below, or all.
  if (x < std::fmax(0.0, n + k - nn)) return revs ? 1.0 : 0.0;
  if (x >= std::fmin(n, k)) return revs ? 0.0 : 1.0;
  const double lp = LogPoint(nn, n, k, x);
  if (lp < kExpMin) return revs ? 1.0 : 0.0;
  double term = std::exp(lp), sum = term;
  double m = nn - n - k + x, c1 = k - x, c2 = n - x;
  do {
    c1 = c1 + 1.0;
    c2 = c2 + 1.0;
    term = term * x * m / (c1 * c2);
    sum = sum + term;
    m = m - 1.0;
    x = x - 1.0;
  } while (term > kTol * sum);
  return Clamp01(revs ? 1.0 - sum : sum);
}

// ln(term(x) / term(mu)) of the odds-ratio form (x and mu in the support).
double LogRatio(double nn, double s, double l, double x, double mu, double orr) {
  return LogPoint(nn, s, l, x) - LogPoint(nn, s, l, mu) + (x - mu) * std::log(orr);
}

// 0 with *p, or 1 when the problem is too wide for the work bound.
int OddsRatio(double nn, double n, double k, double x, double orr, double* p) {
  const double s = std::fmin(n, k);
  double l = std::fmax(n, k);
  const double d = orr - 1.0;
  double mu;
  if (std::fabs(d) < 0.1) {
    mu = (s + 1.0) * (l + 1.0) / (nn + 2.0);
  } else {
    const double b = -d * (s + l) - nn - 2.0;
    const double disc = b * b - 4.0 * d * orr * (l + 1.0) * (s + 1.0);
    mu = disc >= 0.0 ? -(b + std::sqrt(disc)) / (2.0 * d) : l;
  }
  mu = std::fmin(std::fmax(std::fmax(std::floor(mu), 0.0), s + l - nn), s);
  if (IsNaN(mu)) mu = s;
  bool revs = false;
  if (mu < x) {
    revs = true;
    mu = s - mu;
    orr = 1.0 / orr;
    x = s - x - 1.0;
    l = nn - l;
  }
  if (x < mu && x >= std::fmax(0.0, s + l - nn) && LogRatio(nn, s, l, x, mu, orr) < kFarBelow) {
    *p = revs ? 1.0 : 0.0;
    return 0;
  }
  long steps = 0;
  // Upward from the mode, terms relative to the mode's.
  double u = std::fmin(s, l) - mu, v = std::fmax(s, l) - mu, r1 = mu, r2 = nn - s - l + mu;
  double term = 1.0, up = 0.0;
  while (u > 0.0) {
    if (++steps > kMostTerms) return 1;
    r1 = r1 + 1.0;
    r2 = r2 + 1.0;
    term = term * orr * u * v / (r1 * r2);
    up = up + term;
    if (term < kTol * up) break;
    v = v - 1.0;
    u = u - 1.0;
  }
  // Downward from the mode through x.
  double low = 0.0, j = mu, c1 = s - mu, c2 = l - mu, q = nn - s - l + mu;
  term = 1.0;
  do {
    if (++steps > kMostTerms) return 1;
    if (j > x + 0.1) {
      up = up + term;
    } else {
      low = low + term;
    }
    c2 = c2 + 1.0;
    c1 = c1 + 1.0;
    term = term * j * q / (orr * c2 * c1);
    q = q - 1.0;
    j = j - 1.0;
  } while (term > kTol * low);
  const double r = low / (up + low);
  if (IsNaN(r)) return 1;
  *p = Clamp01(revs ? 1.0 - r : r);
  return 0;
}

}  // namespace

extern "C" {

int zhypr(double nn, double n, double k, double x, double* p) {
  const unsigned csr = zfpmask();
  int rc = Counts(&nn, &n, &k, &x);
  if (rc == 1) {
    *p = Missing();
  } else {
    *p = rc == 2 ? 1.0 : Central(nn, n, k, x);
    rc = 0;
  }
  zfprest(csr);
  return rc;
}

int zhypror(double nn, double n, double k, double x, double orr, double* p) {
  const unsigned csr = zfpmask();
  int rc = Counts(&nn, &n, &k, &x);
  if (rc != 1 && (IsNaN(orr) || IsInf(orr) || !(orr > 0.0))) rc = 1;
  if (rc == 1) {
    *p = Missing();
  } else if (rc == 2) {
    *p = 1.0;
    rc = 0;
  } else if (OddsRatio(nn, n, k, x, orr, p) != 0) {
    *p = Missing();
    rc = 1;
  }
  zfprest(csr);
  return rc;
}

}  // extern "C"
