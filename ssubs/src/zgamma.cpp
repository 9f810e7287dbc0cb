// The gamma function, its logarithm, the digamma and trigamma functions and
// the Stirling remainder: rational approximations on a unit interval,
// reached by the recurrences, and asymptotic series for large arguments.
#include <cmath>

#include "zspecint.h"

using namespace zspec;

namespace {

// Gamma(1 + t) = 1 + t N(t) / D(t) for t in [0, 0.5).
constexpr double kG1N[] = {-0.5772156649015329,   0.25472591714733017,  0.3098460568601646,
                           0.017528892500123194, -0.007510271533842285, 0.002625070040437531};
// Coefficients run from the constant term upward. With D(0) = 1, the first one of N is the slope
// of the function at t = 0, here minus Euler's constant.
constexpr double kG1D[] = {1.0,
                           1.2721936060171066,
                           0.07093636364673782,
                           -0.20811952170101305,
                           0.007359937308245615,
                           0.012161691626495507,
                           -0.0019925700585908582,
                           6.856025300447944e-05};
// Gamma(2 + t) = 1 + t N(t) / D(t) for t in [-0.5, 0].
constexpr double kG2N[] = {0.42278433509846713,  0.6538471125765124,   0.24766843010599837,
                           0.019387015799639237, 0.004928316425130836, 0.0021469534024007183};
constexpr double kG2D[] = {1.0,
                           0.5724118943378274,
                           -0.16474307835695642,
                           -0.0797327318216399,
                           0.021218073289239688,
                           0.002705006167117301,
                           -0.001184778421571799,
                           8.768061728710059e-05};
// ln Gamma(1 + t) = t N(t) / D(t) for t in [0, 0.5).
constexpr double kL1N[] = {-0.5772156649015329, -0.8017986934675778, 0.2079812846119617, 0.7494577256954738,
                           0.36252537533106266, 0.05692342633165193, 0.002126546376940967};
// The factor t in front makes the logarithm exactly 0 at x = 1 and keeps its relative precision
// close to that zero; the next pair does the same at x = 2.
constexpr double kL1D[] = {1.0,
                           2.8139668163177345,
                           2.9550965510668346,
                           1.4276752135116328,
                           0.31469269123782706,
                           0.026724016735058816,
                           0.0005124543681927987};
// ln Gamma(2 + t) = t N(t) / D(t) for t in [-0.5, 0].
constexpr double kL2N[] = {0.42278433509846713, 0.9712118746069075,   0.8058203645027399,    0.3098673634213962,
                           0.05678875296955259, 0.004410493669232917, 9.627912858833401e-05};
constexpr double kL2D[] = {1.0,
                           1.5344580849517535,
                           0.8949255863507323,
                           0.24611091348667924,
                           0.03194668377437606,
                           0.0016767266689027731,
                           2.1326962979603636e-05};
// psi(x0 + t) = t N(t) / D(t), x0 the positive zero of psi.
constexpr double kPsiZero = 1.4616321449683622;
constexpr double kPsiN[] = {0.9676722454476212,   1.204498326430075,     0.5378360457327382,    0.10584618401804752,
                            0.008905175232167111, 0.0002457423193842438, 4.6358835743887255e-07};
constexpr double kPsiD[] = {1.0,
                            1.7022927992025696,
                            1.067560678680108,
                            0.31252643484142645,
                            0.04399281485507783,
                            0.002693446899164847,
                            5.07487259536148e-05};
// psi(x) = ln x - 1 / (2x) - a P(a), a = 1 / x^2: P's coefficients are
// B_2k / 2k, k = 1..8.
constexpr double kPsiAsym[] = {1.0 / 12,  -1.0 / 120,      1.0 / 252, -1.0 / 240,
                               1.0 / 132, -691.0 / 32760, 1.0 / 12,  -3617.0 / 8160};
// psi'(6.5 + t) = N(t) / D(t) for t in [-1.5, -0.5).
constexpr double kTriN[] = {0.16628453574995825,   0.0993741848240434,    0.0223858766303939,
                            0.002253271559834363,  8.552400851648394e-05, -1.3926211662443963e-15};
constexpr double kTriD[] = {1.0,
                            0.7635231680342955,
                            0.23383445541222814,
                            0.035912632976248214,
                            0.002766415611841837,
                            8.552400846207363e-05};

// ln Gamma(1.5).
constexpr double kLnGammaHalf3 = -0.12078223763524522;
// Below this, ln Gamma(x) is -ln x to the last bit (the next term is
// Euler's constant times x) and 1 / x would be near overflow.
constexpr double kTinyLg = 1e-300;

// y must lie in [1, 2], where the two fits hold. Each expands about the nearer end, so |t| stays
// within 0.5 and the result is exactly 1 at both ends.
double Gamma01(double y) {
  if (y < 1.5) {
    const double t = y - 1.0;
    return 1.0 + t * Poly(kG1N, t) / Poly(kG1D, t);
  }
  const double t = y - 2.0;
  return 1.0 + t * Poly(kG2N, t) / Poly(kG2D, t);
}

}  // namespace

namespace zspec {

// An asymptotic series in 1 / x, good only for large x; LnGamma uses it from 15 up. x is not
// checked here.
double Stirling(double x) {
  const double a = 1.0 / (x * x);
  return (1.0 / x) *
         (1.0 / 12 - a * (1.0 / 360 - a * (1.0 / 1260 - a * (1.0 / 1680 - a * (1.0 / 1188 - a * (691.0 / 360360))))));
}

double LnGamma(double x) {
  // The negated compare also catches NaN. -99 is the failure value, for plus infinity too.
  if (!(x > 0.0) || IsInf(x)) return -99.0;
  if (std::fabs(x - 1.0) < kHalfEps || std::fabs(x - 2.0) < kHalfEps) return 0.0;
  if (x >= 15.0) return (x - 0.5) * std::log(x) - x + kLnSqrt2Pi + Stirling(x);
  if (x < kTinyLg) return -std::log(x);
  // Both loops keep Gamma(x) = g * Gamma(f) while they bring f into [1, 2]. For x = 0.25 one step
  // gives g = 4 and f = 1.25.
  double f = x, g = 1.0;
  while (f < 1.0) {
    g = g / f;
    f = f + 1.0;
  }
  while (f > 2.0) {
    f = f - 1.0;
    g = g * f;
  }
  // For a half-integer x the loops end at f = 1.5, so the stored constant replaces the fit: x =
  // 3.5 gives g = 2.5 * 1.5 = 3.75 and the result ln 3.75 - 0.12078 = 1.20097.
  if (std::fabs(x - std::trunc(x) - 0.5) < kHalfEps) return std::log(g) + kLnGammaHalf3;
  double lf;
  if (f < 1.5) {
    const double t = f - 1.0;
    lf = t * Poly(kL1N, t) / Poly(kL1D, t);
  } else {
    const double t = f - 2.0;
    lf = t * Poly(kL2N, t) / Poly(kL2D, t);
  }
  return lf + std::log(g);
}

}  // namespace zspec

extern "C" {

// Returns 0 with the value in *r, or 1 with a missing value there for non-finite input, overflow
// or a pole. What zfpmask returned must go back through zfprest on every way out, the early return
// included.
int zgamma(double x, double* r) {
  const unsigned csr = zfpmask();
  int rc = 0;
  if (IsNotFinite(x)) {
    *r = Missing();
    rc = 1;
  } else {
    // Below 0.5 the work is done on 1 - x and the reflection formula at the end turns it back, so
    // y is never below 0.5.
    double y = x >= 0.5 ? x : 1.0 - x;
    double g;
    if (y >= 20.0) {
      const double c = 1.0 / (y * y);
      const double l = (y - 0.5) * std::log(y) - y + kLnSqrt2Pi +
                       (1.0 / 12 - c * (1.0 / 360 - c * (1.0 / 1260 - c * (1.0 / 1680)))) / y;
      // Tested before exp so that it cannot overflow. The test is on y, so an x far below zero
      // also ends here with a missing value.
      if (!(l < kExpMax)) {
        *r = Missing();
        zfprest(csr);
        return 1;
      }
      g = std::exp(l);
    } else {
      g = 1.0;
      while (y < 1.0) {
        g = g / y;
        y = y + 1.0;
      }
      // Lowering y before multiplying gives the factors y - 1, y - 2 and so on: y = 5 collects 4 *
      // 3 * 2 = 24 and stops at 2, where Gamma01 is 1.
      while (y > 2.0) {
        y = y - 1.0;
        g = g * y;
      }
      g = g * Gamma01(y);
    }
    if (x >= 0.5) {
      *r = g;
    } else {
      const double s = std::sin(kPi * x);
      // The sine vanishes at zero and the negative whole numbers, the poles of gamma. Elsewhere
      // Gamma(x) = pi / (sin(pi x) Gamma(1 - x)): x = -0.5 has s = -1 and g = 0.8862, which gives
      // -3.5449.
      if (std::fabs(s) > 1e-12) {
        *r = kPi / (s * g);
      } else {
        *r = Missing();
        rc = 1;
      }
    }
  }
  zfprest(csr);
  return rc;
}

double zlgamma(double x) {
  const unsigned csr = zfpmask();
  const double r = LnGamma(x);
  zfprest(csr);
  return r;
}

double zlgbern(double x) {
  const unsigned csr = zfpmask();
  const double r = Stirling(x);
  zfprest(csr);
  return r;
}

// s gathers the reflection term and the recurrence steps, and the series or the fit is added to it
// last. Returns 1 with a missing value in *r for non-finite input, at a pole, or too far below
// zero.
int zdigama(double x, double* r) {
  const unsigned csr = zfpmask();
  *r = 0.0;
  double s = 0.0;
  int rc = 0;
  if (IsNotFinite(x)) {
    rc = 1;
  } else if (x < 0.5) {
    if (-x > kExactInt) {
      rc = 1;
    } else {
      // Distance to the nearest whole number: for x = -2.3 the floor is 2 and a is 0.3. The
      // tolerance below grows with |x|, as the spacing of doubles does.
      const double a = std::fabs(x + std::floor(0.5 - x));
      const double m = -x > 1.0 ? -x : 1.0;
      if (a < m * 1e-12) {
        rc = 1;
      } else {
        // Reflection: psi(x) = psi(1 - x) - pi cot(pi x). This line needs the old x, so x is
        // replaced only after it.
        s = -kPi * std::cos(kPi * x) / std::sin(kPi * x);
        x = 1.0 - x;
      }
    }
  }
  if (rc) {
    *r = Missing();
  } else if (x >= 20.0) {
    const double a = 1.0 / (x * x);
    *r = s + std::log(x) - 0.5 / x - a * Poly(kPsiAsym, a);
  } else {
    // psi(x) = psi(x - 1) + 1 / (x - 1), so x drops first and its new value is used: 3.5 adds 1 /
    // 2.5 and 1 / 1.5. The loop below goes the other way and uses x before raising it.
    while (x > 2.0) {
      x = x - 1.0;
      s = s + 1.0 / x;
    }
    while (x < 1.0) {
      s = s - 1.0 / x;
      x = x + 1.0;
    }
    // Measuring from the zero of psi with t as a factor keeps relative precision where the result
    // passes through 0.
    const double t = x - kPsiZero;
    *r = s + t * Poly(kPsiN, t) / Poly(kPsiD, t);
  }
  zfprest(csr);
  return rc;
}

double ztigama(double x, int* ier) {
  const unsigned csr = zfpmask();
  *ier = 0;
  double y, c = 0.0, t;
  // Plus infinity is let through: it reaches the 1 / y branch and gives 0. Failures return -1e35
  // with *ier set to 1.
  if (IsNaN(x) || (IsInf(x) && x < 0.0)) {
    *ier = 1;
    zfprest(csr);
    return -1e35;
  }
  if (x >= 0.5) {
    y = x;
  } else {
    // Every double below -2^52 is a whole number: a pole.
    const double s = x < -kExactInt / 2 ? 0.0 : std::sin(kPi * x);
    if (std::fabs(s) < 1e-12) {
      *ier = 1;
      zfprest(csr);
      return -1e35;
    }
    // First term of the reflection psi'(x) = (pi / sin(pi x))^2 - psi'(1 - x); the return
    // statement does the subtraction.
    c = (kPi / s) * (kPi / s);
    y = 1.0 - x;
  }
  if (y > 1e35) {
    t = 1.0 / y;
  } else if (y > 25.0) {
    const double y2 = y * y, y3 = y2 * y, y5 = y3 * y2, y7 = y5 * y2, y9 = y7 * y2, y11 = y9 * y2,
                 y13 = y11 * y2;
    t = 1.0 / y + 1.0 / (2.0 * y2) + 1.0 / (6.0 * y3) - 1.0 / (30.0 * y5) + 1.0 / (42.0 * y7) - 1.0 / (30.0 * y9) +
        5.0 / (66.0 * y11) - 691.0 / (2730.0 * y13);
  } else {
    t = 0.0;
    // Climbing adds 1 / y^2 for each y passed and stops in [6, 7). The next loop then steps down
    // into [5, 6), where the fit holds, taking off 1 / y^2 at each new y: 0.5 climbs to 6.5 and
    // comes back to 5.5.
    while (y < 6.0) {
      t = t + 1.0 / (y * y);
      y = y + 1.0;
    }
    while (y >= 6.0) {
      y = y - 1.0;
      t = t - 1.0 / (y * y);
    }
    const double u = y - 6.5;
    t = t + Poly(kTriN, u) / Poly(kTriD, u);
  }
  zfprest(csr);
  // x still holds the caller's argument, since only y was moved, so it tells whether reflection
  // was used.
  return x >= 0.5 ? t : c - t;
}

}  // extern "C"
