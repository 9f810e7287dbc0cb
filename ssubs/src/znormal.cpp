// The error function and its complement by W. J. Cody's rational Chebyshev
// approximations, the standard normal distribution and its logarithmic
// tails, the Mills ratio, the inverse Gaussian distribution function and the
// two-sided tail of Student's t.
#include <cmath>

#include "zspecint.h"

using namespace zspec;

namespace {

// Cody's coefficients: erf on [0, 0.46875] (A, B), erfc on (0.46875, 4]
// (C, D) and beyond 4 (P, Q).
constexpr double kA[] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                         3.20937758913846947e03, 1.85777706184603153e-1};
constexpr double kB[] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                         2.84423683343917062e03};
constexpr double kC[] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                         2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                         2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kD[] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                         1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                         3.43936767414372164e03, 1.23033935480374942e03};
constexpr double kP[] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                         1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kQ[] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                         6.05183413124413191e-2, 2.33520497626869185e-3};

constexpr double kRecSqrtPi = 0.5641895835477563;  // 1 / sqrt(pi)
constexpr double kRecSqrt2 = 0.7071067811865476;   // 1 / sqrt(2)
// At or below this size Erf takes x * x as zero, which leaves x * kA[3] / kB[3], about 1.128379 x,
// the leading term of the series.
constexpr double kErfSmall = 4.2e-16;
constexpr double kMillsEps = 5.0 * kHalfEps;
constexpr int kMillsPasses = 100;

// r of the asymptotic erfc for y > 4, s = 1 / y^2:
// erfc(y) = e^(-y^2) (1 / sqrt(pi) - r) / y.
double AsymptoticR(double s) {
  // Both polynomials run by Horner's rule from kP[5] and an implied leading 1 in the denominator
  // down to index 4, so the order of the tables matters.
  const double num = kP[4] + s * (kP[3] + s * (kP[2] + s * (kP[1] + s * (kP[0] + s * kP[5]))));
  const double den = kQ[4] + s * (kQ[3] + s * (kQ[2] + s * (kQ[1] + s * (kQ[0] + s))));
  return s * num / den;
}

}  // namespace

namespace zspec {

// Gives erf(x) for jint 0 and erfc(x) otherwise. Above 0.46875 the branches only find erfc(|x|),
// and the end of the function restores the sign; NaN comes back unchanged.
double Erf(double x, int jint) {
  const double y = std::fabs(x);
  double r;  // erfc(y) for y above 0.46875
  if (IsNaN(x)) return x;
  if (y > 1.4142135623730951 * kExpMax) {
    r = 0.0;
  } else if (y <= 0.46875) {
    const double s = y > kErfSmall ? x * x : 0.0;
    const double e = x * (kA[3] + s * (kA[2] + s * (kA[1] + s * (kA[0] + s * kA[4])))) /
                     (kB[3] + s * (kB[2] + s * (kB[1] + s * (kB[0] + s))));
    return jint == 0 ? e : 1.0 - e;
  } else if (y <= 4.0) {
    const double num =
        kC[7] +
        y * (kC[6] + y * (kC[5] + y * (kC[4] + y * (kC[3] + y * (kC[2] + y * (kC[1] + y * (kC[0] + y * kC[8])))))));
    const double den =
        kD[7] + y * (kD[6] + y * (kD[5] + y * (kD[4] + y * (kD[3] + y * (kD[2] + y * (kD[1] + y * (kD[0] + y)))))));
    r = std::exp(-x * x) * num / den;
  } else {
    const double e = -x * x;
    // The exponent is tested first, so a tail too small for exp becomes a plain zero.
    r = e < kExpMin ? 0.0 : std::exp(e) * (kRecSqrtPi - AsymptoticR(1.0 / (x * x))) / y;
  }
  if (jint == 0) {
    const double e = (0.5 - r) + 0.5;
    return x < 0.0 ? -e : e;
  }
  // Reflection: for x = -1, r is 0.1573 and the result 1.8427.
  return x < 0.0 ? 2.0 - r : r;
}

// The left side goes through erfc because 1 + erf would cancel there and lose the digits of a
// small tail.
double Phi(double x) {
  if (x > 0.0) return (1.0 + Erf(x * kRecSqrt2, 0)) / 2.0;
  return Erf(-x * kRecSqrt2, 1) / 2.0;
}

// Upper tail over density, returning 0 on success. On a return of 1 the ratio is still set: to
// NaN, to kBig, or to the last convergent.
int Mills(double x, double* ratio) {
  if (IsNaN(x)) {
    *ratio = x;
    return 1;
  }
  if (x < 5.0) {
    // e is minus the log density, so exp(e) * Phi(-x) is the ratio; x = 0 gives 2.5066 * 0.5 =
    // 1.2533.
    const double e = x * x / 2.0 + kLnSqrt2Pi;
    if (!(e < kExpMax)) {
      *ratio = kBig;
      return 1;
    }
    *ratio = std::exp(e) * (x >= -10.0 ? Phi(-x) : 1.0);
    return 0;
  }
  // R(x) = (1/x) / (1 + u / (1 + 2u / (1 + 3u / ...))), u = 1 / x^2.
  const double u = 1.0 / (x * x);
  // The last two numerators and denominators of the convergents. For x = 5 the first pass gives
  // 0.2 / 1.04 = 0.1923.
  double am = 0.0, a0 = 1.0 / x, bm = 1.0, b0 = 1.0, o = 1.0 / x;
  for (int pass = 0; pass <= kMillsPasses; ++pass) {
    const double k = pass + 1.0;
    const double a1 = a0 + k * u * am, b1 = b0 + k * u * bm;
    const double on = a1 / b1;
    // The test must admit equality: an infinite x makes both convergents zero and settles at once.
    const bool settled = std::fabs(on - o) <= kMillsEps * on;
    am = a0;
    a0 = a1;
    bm = b0;
    b0 = b1;
    o = on;
    if (settled) {
      *ratio = o;
      return 0;
    }
  }
  *ratio = o;
  return 1;
}

// Works out the smaller tail from |x|, then assigns the sides by sign. If Mills fails, only the
// density has been stored.
int LogNormal(double x, double* lpl, double* lpr, double* ldens) {
  double d = -x * x / 2.0 - kLnSqrt2Pi;
  if (!(d >= -kBig)) d = -kBig;
  *ldens = d;
  const double y = std::fabs(x);
  double l;
  if (y >= 5.0) {
    double ratio;
    if (Mills(y, &ratio)) return 1;
    // Adding logs keeps tails whose plain value would underflow.
    l = std::log(ratio) + d;
  } else {
    l = std::log(0.5 * Erf(y * kRecSqrt2, 1));
  }
  if (!(l >= -kBig)) l = -kBig;
  const double c = Ln1px(-std::exp(l));
  if (x <= 0.0) {
    *lpl = l;
    *lpr = c;
  } else {
    *lpr = l;
    *lpl = c;
  }
  return 0;
}

}  // namespace zspec

extern "C" {

double zferf(double x) {
  // Each wrapper masks the traps around the calculation and must restore the saved register before
  // returning.
  const unsigned csr = zfpmask();
  const double r = Erf(x, 0);
  zfprest(csr);
  return r;
}

double zferfc(double x) {
  const unsigned csr = zfpmask();
  const double r = Erf(x, 1);
  zfprest(csr);
  return r;
}

double zprbnrm(double x) {
  const unsigned csr = zfpmask();
  const double r = Phi(x);
  zfprest(csr);
  return r;
}

// Distribution function at x for mean 1 and shape d: Phi(sqrt(d / x) (x - 1)) + e^(2d) Phi(-sqrt(d
// / x) (x + 1)). The second term is t.
double zprbigs(double x, double d) {
  const unsigned csr = zfpmask();
  double r;
  if (IsNaN(x) || !(d > 0.0) || IsInf(d)) {
    r = Missing();
  } else if (x <= 0.0) {
    r = 0.0;
  } else if (IsInf(x)) {
    r = 1.0;
  } else {
    const double sd = std::sqrt(d), sx = std::sqrt(x);
    const double c = sd * (sx + 1.0 / sx) * kRecSqrt2;
    double t;
    if (c > 4.0) {
      // Joining the exponents before exp avoids an overflowing e^(2d); their sum is -d (sx - 1 /
      // sx)^2 / 2, never above zero but for rounding.
      const double e = 2.0 * d - c * c;
      t = e < kExpMin ? 0.0 : 0.5 * std::exp(e) * (kRecSqrtPi - AsymptoticR(1.0 / (c * c))) / c;
    } else {
      // Here c <= 4 implies d <= 8, since sx + 1 / sx is at least 2, so e^(2d) stays moderate.
      t = 0.5 * std::exp(2.0 * d) * Erf(c, 1);
    }
    r = Phi(sd * (sx - 1.0 / sx)) + t;
    if (IsNotFinite(r)) r = Missing();
  }
  zfprest(csr);
  return r;
}

int zlognrm(double x, double* lpl, double* lpr, double* ldens) {
  const unsigned csr = zfpmask();
  // A NaN returns 1 with none of the outputs written.
  const int rc = IsNaN(x) ? 1 : LogNormal(x, lpl, lpr, ldens);
  zfprest(csr);
  return rc;
}

int zmillsr(double x, double* ratio) {
  return zfpmasked(Mills, x, ratio);
}

// Takes the square of t. With df = 1 and t2 = 1, w is 0.5 and the tail 0.5; a failure in Ibeta
// gives -2.
double zpgt2(double t2, long df) {
  const unsigned csr = zfpmask();
  const double w = (double)df / ((double)df + t2);
  double p, d;
  const double r = Ibeta(w, (double)df / 2.0, 0.5, &p, &d) == 0 ? p : -2.0;
  zfprest(csr);
  return r;
}

}  // extern "C"
