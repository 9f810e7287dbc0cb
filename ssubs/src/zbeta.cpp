// The logarithm of the beta function, ln(1 + z) and e^x - 1 near zero, and
// the regularized incomplete beta function by a continued fraction, direct
// and in logarithms, with the beta log density.
#include <cmath>

#include "hsutil.h"
#include "zspecint.h"

using namespace zspec;

namespace {

// Relative tolerance of the direct continued fraction and the least one of
// the logarithmic form.
constexpr double kCfEps = 8.0 * kHalfEps;
constexpr double kLogEps = 5.0 * kHalfEps;
constexpr int kCfPasses = 200;
// A convergent whose binary exponent passes this is rescaled.
constexpr int kCfScale = 354;  // trunc(709.78271289338 / 2)

// The exchange rule: compute the upper tail directly when x lies above the
// bulk of the distribution.
bool Exchange(double x, double a, double b) {
  const double s = a + b;
  return s * x > a + 2.0 * std::sqrt(a * b / (s + 1.0)) || s * x + 6.0 * x > a + 3.0;
}

// The continued fraction shared by both forms, for the problem (x, a, b)
// with q = (1 - x) / x: 0 when it settled within the passes, 1 when not.
// *f gets the last convergent.
int Fraction(double q, double a, double b, double eps, double* f) {
  double am = 1.0, a0 = 1.0, b0 = 1.0, bm = 0.0;
  double fv = 1.0, fprev = 0.0;
  double den = a * (a + 1.0) * q;
  const double step = 2.0 * q;
  double d2 = a * step;
  double num1 = -a * (b - 1.0), inc1 = a - b;
  double num2 = a + b, inc2 = a + b;
  int settled = 0;
  for (int i = 1; i < kCfPasses; ++i) {
    if (std::fabs(fv - fprev) < eps * fv) {
      settled = 1;
      break;
    }
    double e = num1 / den;
    inc1 = inc1 + 2.0;
    num1 = num1 + inc1;
    d2 = d2 + step;
    den = den + d2;
    double a1 = a0 + e * am, b1 = b0 + e * bm;
    e = num2 / den;
    inc2 = inc2 + 2.0;
    num2 = num2 + inc2;
    d2 = d2 + step;
    den = den + d2;
    double a2 = a1 + e * a0, b2 = b1 + e * b0;
    fprev = fv;
    if (a2 == 0.0) {
      fv = kBig;
    } else {
      int k = 0;
      const double mant = std::frexp(a2, &k);
      if (k > kCfScale || k < -kCfScale) {
        a2 = mant;
        b2 = std::ldexp(b2, -k);
        a1 = std::ldexp(a1, -k);
        b1 = std::ldexp(b1, -k);
      }
      fv = b2 / a2;
    }
    am = a1;
    a0 = a2;
    bm = b1;
    b0 = b2;
  }
  *f = fv;
  return settled ? 0 : 1;
}

// The normal approximation for large shapes: z of the problem as it stands.
double NormalZ(double x, double onemx, double a, double b) {
  const double w = std::cbrt(b * x / (a * onemx));
  const double u = 1.0 / (9.0 * a), v = 1.0 / (9.0 * b);
  return ((1.0 - v) * w - (1.0 - u)) / std::sqrt(u + w * w * v);
}

bool LargeShapes(double a, double b) { return (a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0); }

// ln(1 - e^l) for a logarithm l of a probability, finite.
double LogComplement(double l) {
  if (!(l < 0.0)) return -kBig;
  const double r = Ln1px(-std::exp(l));
  return r < -kBig ? -kBig : r;
}

}  // namespace

namespace zspec {

double Ln1px(double z) {
  if (std::fabs(z) > 0.03125) return std::log(1.0 + z);
  const double w = z / (1.0 + 0.5 * z), w2 = w * w;
  return w + w * w2 * (0.08333333333333427 - 0.0023812878804825234 * w2) / (1.0 - 0.178575454351365 * w2);
}

double LnBeta(double a, double b) {
  if (!(a > 0.0) || !(b > 0.0) || IsInf(a) || IsInf(b)) return 99.0;
  if (a < b) {
    const double t = a;
    a = b;
    b = t;
  }
  if (a >= 15.0)
    return (a + b - 0.5) * Ln1px(-b / (a + b)) - b * std::log(a) + b + LnGamma(b) + Stirling(a) - Stirling(a + b);
  return LnGamma(a) + LnGamma(b) - LnGamma(a + b);
}

int Ibeta(double x, double a, double b, double* p, double* d) {
  if (a > kExactInt || b > kExactInt) return 1;
  if (!(x >= 0.0 && x <= 1.0 && a > 0.0 && b > 0.0)) {
    *p = -1.0;
    *d = 0.0;
    return -1;
  }
  double pv, dens;
  if (x == 0.0) {
    pv = 0.0;
    dens = 0.0;
  } else if (x == 1.0) {
    pv = 1.0;
    dens = 0.0;
  } else {
    const double ld = (a - 1.0) * std::log(x) + (b - 1.0) * Ln1px(-x) - LnBeta(a, b);
    if (ld < kExpMin) {
      pv = x > a / (a + b) ? 1.0 : 0.0;
      dens = 0.0;
    } else {
      // A density beyond the largest double (a shape below 1 at a point near
      // an end) is given as the largest double; the tail goes by logarithms.
      const bool huge = ld > kExpMax;
      dens = huge ? kBig : std::exp(ld);
      // 1 - x is kept exact across the exchange (the caller's x).
      double onemx = 1.0 - x;
      const bool swap = Exchange(x, a, b);
      if (swap) {
        const double t = a;
        a = b;
        b = t;
        const double y = x;
        x = onemx;
        onemx = y;
      }
      const bool shifted = a < 1.0;
      if (shifted) a = a + 1.0;
      const double s1 = a + b - 1.0;
      double f;
      if (Fraction(onemx / x, a, b, kCfEps, &f) == 0) {
        const double g = shifted ? (onemx + f * x * s1 / a) / (a - 1.0) : f / a;
        pv = huge ? std::exp(ld + std::log(x * g)) : dens * x * g;
        if (swap) pv = 1.0 - pv;
      } else if (LargeShapes(a, b)) {
        pv = Phi(NormalZ(x, onemx, a, b));
        if (swap) pv = 1.0 - pv;
      } else {
        *p = -1.0;
        *d = 0.0;
        return -1;
      }
    }
  }
  *p = hs::fmin(1.0, hs::fmax(pv, 0.0));
  *d = dens;
  return 0;
}

}  // namespace zspec

extern "C" {

double zln1px(double z) {
  const unsigned csr = zfpmask();
  const double r = Ln1px(z);
  zfprest(csr);
  return r;
}

double zexpm1(double x) {
  const unsigned csr = zfpmask();
  double r;
  if (std::fabs(x) > 0.01)
    r = std::exp(x) - 1.0;
  else
    r = x * (1.0 + x / 2.0 * (1.0 + x / 3.0 * (1.0 + x / 4.0 * (1.0 + x / 5.0 * (1.0 + x / 6.0)))));
  zfprest(csr);
  return r;
}

double zlbeta(double a, double b) {
  const unsigned csr = zfpmask();
  const double r = LnBeta(a, b);
  zfprest(csr);
  return r;
}

int zibeta(double x, double a, double b, double* p, double* d) {
  return zfpmasked(Ibeta, x, a, b, p, d);
}

int zldnbet(double x, double a, double b, double* ldens) {
  const unsigned csr = zfpmask();
  int rc = 0;
  if (!(x >= 0.0 && x <= 1.0 && a > 0.0 && b > 0.0) || IsInf(a) || IsInf(b)) {
    rc = 1;
  } else if (x == 0.0) {
    *ldens = a == 1.0 ? std::log(b) : Missing();
  } else if (x == 1.0) {
    *ldens = b == 1.0 ? std::log(a) : Missing();
  } else {
    *ldens = (a - 1.0) * std::log(x) + (b - 1.0) * Ln1px(-x) - LnBeta(a, b);
  }
  zfprest(csr);
  return rc;
}

int zlogbet(ARGBET* q) {
  const unsigned csr = zfpmask();
  int rc = 0;
  double x = q->x, a = q->a, b = q->b;
  if (!(q->eps >= kLogEps)) q->eps = kLogEps;
  q->am1 = a - 1.0;
  if (a > kExactInt || b > kExactInt || !(x >= 0.0 && x <= 1.0 && a > 0.0 && b > 0.0)) {
    rc = 1;
  } else if (x == 0.0 || x == 1.0) {
    // The tails are 0 and 1 exactly; the density is finite only for a = 1
    // at 0 (it is b there) and for b = 1 at 1 (it is a).
    if (x == 0.0 ? a != 1.0 : b != 1.0) {
      rc = 1;
    } else {
      q->inx = x;
      q->ldens = std::log(x == 0.0 ? b : a);
      q->lpl = x == 0.0 ? -kBig : 0.0;
      q->lpr = x == 0.0 ? 0.0 : -kBig;
      q->f = x == 0.0 ? q->lpl : q->lpr;
    }
  } else {
    // The continued fraction on the record.
    q->inx = x;
    q->ldens = q->am1 * std::log(x) + (b - 1.0) * Ln1px(-x) - LnBeta(a, b);
    q->swtch = 0;
    q->onemx = 1.0 - x;
    q->ab1 = a + b;
    if (Exchange(x, a, b)) {
      const double t = a;
      a = b;
      b = t;
      x = q->onemx;
      q->onemx = q->inx;
      q->swtch = 1;
    }
    if (a < 1.0) {
      q->am1 = a;
      a = a + 1.0;
      q->aswtch = 1;
    } else {
      q->aswtch = 0;
    }
    q->x = x;
    q->a = a;
    q->b = b;
    double f;
    const int st = Fraction(q->onemx / x, a, b, q->eps, &f);
    const double g = q->aswtch ? (q->onemx + f * x * q->ab1 / a) / q->am1 : f / a;
    q->f = q->ldens + std::log(x) + std::log(g);
    if (st == 0) {
      // A tail cannot pass 1: a logarithm above 0 is rounding.
      double l = q->f;
      if (!(l <= 0.0)) l = IsNaN(l) ? -kBig : 0.0;
      if (l < -kBig) l = -kBig;
      q->f = l;
      if (q->swtch) {
        q->lpr = l;
        q->lpl = LogComplement(l);
      } else {
        q->lpl = l;
        q->lpr = LogComplement(l);
      }
    } else if (LargeShapes(a, b)) {
      double lp, lq;
      rc = LogNormal(NormalZ(x, q->onemx, a, b), &lp, &lq, &q->ldens);
      if (q->swtch) {
        q->lpr = lp;
        q->lpl = lq;
      } else {
        q->lpl = lp;
        q->lpr = lq;
      }
    } else {
      rc = 1;
    }
  }
  zfprest(csr);
  return rc;
}

}  // extern "C"
