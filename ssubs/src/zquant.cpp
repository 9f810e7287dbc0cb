// Quantiles of central distributions: the standard normal by rational
// approximations (Newton's steps on ln Phi in the far lower tail), the beta
// distribution by Halley or Newton steps on the incomplete beta function,
// the chi-square distribution by safeguarded steps on the incomplete gamma
// function, and Student's t by a series step near the median and otherwise
// through the beta quantile.
#include <cmath>

#include "zspecint.h"

using namespace zspec;

namespace {

// Starts the probability in FarProbit far from p, so that the first convergence test lets the loop
// run.
constexpr double kHuge = 1.3407807929943e154;
constexpr double kRecSqrt2Pi = 0.3989422804014327;
constexpr double kSqrt2Ln2 = 1.1774100225154747;  // sqrt(2 ln 2)
// -sqrt(2 * 708.3964185): the deviate where the density leaves the doubles.
constexpr double kLowest = -37.64030867301702;
constexpr double kHighest = 7.941345326170997;
constexpr int kNewtonPasses = 100;  // szprobit and the t series step
constexpr int kQuantilePasses = 30;
// Its square is about 1.1e-16, so for a smaller h the t * t terms of the series in TQuantile
// vanish beside 1.
constexpr double kNearZero = 1.053671212772351e-08;

// z = r N(r) / D(r) for 0.01 < q <= 0.5.
constexpr double kN[] = {1.4756646266356057,  3.827787912267809,  3.926527220876258,    2.0524292014826053,
                         0.5906175347671243,  0.09433047102597236, 0.007748014532123519, 0.00023850990628812184};
constexpr double kD[] = {1.0,
                         2.757985744718407,
                         3.0193046324086072,
                         1.6853868285749263,
                         0.5155497927835685,
                         0.08675117268832777,
                         0.007472090148248392,
                         0.00023846672191006805};
// z = c P(e) / Q(e) for q <= 0.01, e = 1 / c.
constexpr double kP[] = {1.3896718225467155e-05, 0.0009933095513250212, 0.021322238814693088,
                         0.1971184884114817,     0.9208235553699621,    2.302486886454419,
                         2.9349133839409465,     1.4756630668977935,    2.2366406817573622e-07};
constexpr double kQ[] = {1.389640654034189e-05, 0.000977052221781334, 0.020255719894916695, 0.1775558927085442,
                         0.7785719242838022,    1.8195065884540687,   2.152916059924272,    1.0};

// The starting deviate of the upper tail probability r <= 0.5 (a rational
// approximation good to about 3e-3).
double StartDeviate(double r) {
  // This is sqrt(-2 ln r). At r = 0.5 it is 1.1774 and the fraction below takes off nearly the
  // same amount, leaving a deviate of about 0.
  double g = std::sqrt(-std::log(r * r));
  g = g - (2.30753 + 0.27061 * g) / (1.0 + (0.99229 + 0.04481 * g) * g);
  return g;
}

double FarProbit(double p) {
  double x = -std::sqrt(-2.0 * std::log(p));
  double prev = kHuge;
  for (int pass = 0; std::fabs(prev - p) > p * 1e-12; ++pass) {
    if (pass == kNewtonPasses) return Missing();
    prev = Phi(x);
    if (prev == 0.0) return kLowest;
    // Newton's step on ln Phi, whose slope is density / Phi. The loop then tests prev, the
    // probability before this step, so the x returned is one step better than the one tested.
    x = x + std::log(p / prev) * prev / (std::exp(-x * x / 2.0) * kRecSqrt2Pi);
  }
  return x;
}

double Probit(double p) {
  if (p == 0.0) return kLowest;
  if (p == 1.0) return kHighest;
  // Only the lower tail can be this small: the largest double below 1 still leaves 1 - p at about
  // 1.1e-16.
  if (p < 1e-16) return FarProbit(p);
  const double q = p > 0.5 ? 1.0 - p : p;
  double z;
  if (q > 0.01) {
    // The shift makes r zero at q = 0.5, so the median comes out as 0.
    const double r = std::sqrt(-2.0 * std::log(q)) - kSqrt2Ln2;
    z = r * Poly(kN, r) / Poly(kD, r);
  } else {
    const double c = std::sqrt(-2.0 * std::log(q)) - kSqrt2Ln2;
    const double e = 1.0 / c;
    z = c * Poly(kP, e) / Poly(kQ, e);
  }
  return p <= 0.5 ? -z : z;
}

int BetaQuantile(double p, double a, double b, double* x) {
  const double cut = 1.0 / 1.7976931348623158e304;
  if (IsNaN(p) || p < 0.0 || p > 1.0) {
    *x = -1.0;
    return 1;
  }
  if (p == 0.0) {
    *x = 0.0;
    return 0;
  }
  if (p == 1.0) {
    *x = 1.0;
    return 0;
  }
  bool swapped = false;
  // Solves in the smaller tail, where the relative tolerance means most, using I_x(a, b) = 1 -
  // I_(1-x)(b, a). The root must be turned back with 1 - t at the end.
  if (p > 0.5) {
    const double s = a;
    a = b;
    b = s;
    p = 1.0 - p;
    swapped = true;
  }
  double t = StartDeviate(p);
  const bool halley = a > 1.0 && b > 1.0;
  if (halley) {
    const double d = 1.0 / (2.0 * a - 1.0), e = 1.0 / (2.0 * b - 1.0);
    // h is the harmonic mean of 2a - 1 and 2b - 1, above 1 here, and l is at least -0.5, so the
    // square root below stays real.
    const double h = 2.0 / (d + e), w = e - d, l = (t * t - 3.0) / 6.0;
    t = t * std::sqrt(h + l) / h - w * (l + 0.8333 - 0.6666 / h);
    t = a / (a + b * std::exp(2.0 * t));
  } else {
    t = a / (a + b) - t * std::sqrt(a * b / ((a + b) * (a + b + 1.0)));
    // The normal start can fall at or below 0, outside the interval. p^(1/a) stays inside: p =
    // 0.01 with a = b = 0.5 starts at 0.0001.
    if (t < 1e-9) t = std::exp(std::log(p) / a);
  }
  *x = -1.0;
  const double tol = p * 1e-7;
  for (int pass = 0; pass < kQuantilePasses; ++pass) {
    double pt, d;
    if (Ibeta(t, a, b, &pt, &d) != 0) return 1;
    double prop;
    // Dividing by so small a density could overflow. The proposal is set to an end of the interval
    // instead, which the tests below turn into a halving toward that end.
    if (d < cut) {
      prop = pt > p ? 0.0 : 1.0;
    } else {
      double delta;
      if (halley) {
        // Halley's step: the bracket is the derivative of the log density at t.
        delta = (pt - p) / (d + (p - pt) * 0.5 * ((a - 1.0) / t - (b - 1.0) / (1.0 - t)));
      } else {
        delta = (pt - p) / d;
      }
      prop = t - delta;
    }
    // A proposal on or past an end moves t only half the way there, so t keeps off 0 and 1, where
    // the Halley term would divide by zero.
    if (prop >= 1.0) {
      t = (1.0 + t) / 2.0;
    } else if (prop <= 0.0) {
      t = t / 2.0;
    } else if (IsNaN(prop)) {
      return 1;
    } else {
      t = prop;
    }
    // pt belongs to the point before the step just taken, so the t stored has had one more
    // correction.
    if (std::fabs(p - pt) < tol) {
      *x = swapped ? 1.0 - t : t;
      return 0;
    }
  }
  return 1;
}

int ChiQuantile(double p, double df, double* q) {
  if (IsNaN(p) || IsNaN(df) || IsInf(df) || p < 0.0 || p >= 1.0 || !(df > 0.0)) return 1;
  if (p == 0.0) {
    *q = 0.0;
    return 0;
  }
  // The work is done on half the chi-square value, a gamma variable of shape a; the result is
  // doubled at the end.
  const double a = df / 2.0;
  double a1 = a - 1.0, d = 9.0 * a;
  const double r = p > 0.5 ? 1.0 - p : p;
  const double tol = r * 1e-7;
  double g = StartDeviate(r);
  if (p < 0.5) g = -g;
  d = 1.0 - 1.0 / d + g / std::sqrt(d);
  double qx = d > 0.0 ? a * d * d * d : 0.0;
  // When the cube-root start is not positive, the first term of the gamma series gives one. For p
  // = 0.001 and df = 1 it is 7.85e-7, or 1.57e-6 once doubled.
  if (qx <= 0.0) qx = std::exp((std::log(p * a) + LnGamma(a)) / a);
  if (!(qx > 0.0)) qx = a;
  if (a1 < 0.0) a1 = 0.0;
  double pt = 2.0;
  int pass = 0;
  while (std::fabs(p - pt) > tol) {
    if (++pass > kQuantilePasses) return 1;
    double qt, d2;
    if (IGamma(qx, a, &pt, &qt, &d2) != 0) return 1;
    // No step can be formed from a saturated tail or zero density. Setting pt back to 2 keeps the
    // loop going, since no p is near it; these passes count toward the limit too.
    if (pt == 1.0 || qt == 0.0 || d2 == 0.0) {
      qx = qx / 2.0;
      pt = 2.0;
      continue;
    }
    if (pt == 0.0) {
      qx = 2.0 * qx;
      pt = 2.0;
      continue;
    }
    if (p < 0.2) {
      // Newton's step on ln P against ln x; being a product, it cannot make qx negative.
      qx = qx * std::pow(p / pt, pt / (qx * d2));
    } else if (p > 0.8) {
      // Newton's step on ln(1 - P), which is closer to linear in the upper tail.
      qx = qx - Ln1px((pt - p) / (1.0 - pt)) * (1.0 - pt) / d2;
    } else {
      qx = qx + (p - pt) / (d2 + (p - pt) * 0.5 * (a1 / qx - 1.0));
    }
    if (!(qx >= 0.0) || IsInf(qx)) return 1;
  }
  *q = 2.0 * qx;
  return 0;
}

int TQuantile(double p, double df, double* q) {
  // Unlike ChiQuantile, p = 0 is refused as well, because the t quantile is infinite at both ends.
  if (IsNaN(p) || IsNaN(df) || IsInf(df) || p <= 0.0 || p >= 1.0 || !(df > 0.0)) return 1;
  *q = 0.0;
  if (std::fabs(p - 0.5) < 0.001 && df >= 1.0) {
    // h is p - 0.5 divided by the density at 0, the first-order value of t.
    const double h = (p - 0.5) * std::exp(LnBeta(0.5, df / 2.0) + 0.5 * std::log(df));
    if (std::fabs(h) < kNearZero) {
      *q = h;
      return 0;
    }
    const double r = 1.0 + 1.0 / df;
    double t = h, tn = h;
    for (int pass = 0;; ++pass) {
      if (pass == kNewtonPasses) return 1;
      const double t2 = t * t;
      const double u = t2 * r * (1.0 - 1.0 / df);
      // Newton's step on a truncated odd series in t that must equal h; the divisor is the
      // derivative of that series.
      tn = t - ((1.0 - t2 * (u / 40.0 + r / 6.0)) * t - h) / (1.0 - t2 * (u / 8.0 + r / 2.0));
      if (!(std::fabs(t - tn) > std::fabs(tn * 1e-7))) break;
      t = tn;
    }
    *q = tn;
    return 0;
  }
  // df / (df + t^2) has a beta distribution with parameters df / 2 and 0.5, and its lower tail is
  // both t tails together. For df = 1 and p = 0.25, x = 0.5 and t = 1, returned as -1.
  const double pp = p < 1.0 - p ? p : 1.0 - p;
  double x;
  if (BetaQuantile(2.0 * pp, df / 2.0, 0.5, &x) != 0) return 1;
  const double t = std::sqrt((1.0 - x) * df / x);
  *q = p <= 0.5 ? -t : t;
  return 0;
}

}  // namespace

extern "C" {

double zprobit(double p) {
  const unsigned csr = zfpmask();
  const double z = Probit(p);
  zfprest(csr);
  return z;
}

double szprobit(double p) {
  const unsigned csr = zfpmask();
  const double z = FarProbit(p);
  zfprest(csr);
  return z;
}

int zprobin(double p, double a, double b, double* x) {
  return zfpmasked(BetaQuantile, p, a, b, x);
}

int zqc(double p, double df, double* q) {
  return zfpmasked(ChiQuantile, p, df, q);
}

int zqt(double p, double df, double* q) {
  return zfpmasked(TQuantile, p, df, q);
}

}  // extern "C"
