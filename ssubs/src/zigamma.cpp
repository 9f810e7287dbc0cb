// The regularized incomplete gamma function P(a, z), its complement
// Q(a, z) and the gamma density: a power series for the lower tail, a
// continued fraction for either tail and the Wilson-Hilferty normal
// approximation for very large shapes near the mean; in logarithms also an
// asymptotic series far above the mean and, as the last resort, numerical
// integration of the upper tail.
#include <cmath>

#include "zspecint.h"

using namespace zspec;

namespace {

constexpr double kEpsGam = 5.551115123125783e-16;  // 5 * 2^-53
constexpr double kHuge = 1.3407807929943e154;
constexpr double kTiny = 1.491668147e-154;
constexpr int kFractionPasses = 400;
constexpr int kSeriesTerms = 920;
constexpr double kWhShape = 10000.0;     // Wilson-Hilferty from here (direct)
constexpr double kLogWhShape = 1e7;      // and from here (in logarithms)
constexpr double kRecSqrt2Pi = 0.3989422804014327;
constexpr double kE = 2.718281828459045;

// ln of the gamma density at z > 0 for the working shape a, am1 being
// a - 1 (or the shape before it was raised by one).  Near the mean of a
// large shape the Stirling form, whose terms do not cancel.
double LogDensity(double z, double a, double am1) {
  if (a < 10.0 || std::fabs(z / a - 1.0) > 0.3) return am1 * std::log(z) - z - LnGamma(a);
  return am1 * Ln1px((z - a) / a) - 0.5 * std::log(a) + (a - z) - Stirling(a) - kLnSqrt2Pi;
}

bool NearMean(double z, double a) { return std::fabs(z - a) <= 0.7 * std::sqrt(a) + 0.02 * a; }

// Keeps the convergents of a fraction within range: the older numerator
// becomes its mantissa, the others follow by the same power of two.
void Rescale(double* c1, double* d1, double* c2, double* d2) {
  if (*c1 > kHuge || *c1 < kTiny) {
    int k = 0;
    *c1 = std::frexp(*c1, &k);
    *d1 = std::ldexp(*d1, -k);
    *c2 = std::ldexp(*c2, -k);
    *d2 = std::ldexp(*d2, -k);
  }
}

// The lower tail's continued fraction: P = density * f.  The pass at which
// it settled, or 0.
int LowerFraction(double z, double a, double eps, double* f) {
  double c1 = z / a, d1 = 1.0, c2 = z / a, d2 = 1.0 - z / (a + 1.0);
  double fv = c2 / d2, j = 0.0, k = a + 1.0;
  for (int i = 2; i <= kFractionPasses; ++i) {
    const double fprev = fv;
    k = k + 1.0;
    double t;
    if (i & 1) {
      t = -(z / (k - 1.0)) * ((a + j) / k);
    } else {
      j = j + 1.0;
      t = (j / k) * (z / (k - 1.0));
    }
    const double c3 = c2 + t * c1, d3 = d2 + t * d1;
    fv = c3 / d3;
    if (std::fabs(fv - fprev) < eps * fv) {
      *f = fv;
      return i;
    }
    c1 = c2;
    d1 = d2;
    c2 = c3;
    d2 = d3;
    Rescale(&c1, &d1, &c2, &d2);
  }
  *f = fv;
  return 0;
}

// The upper tail's continued fraction: Q = density * f.  The pass at which
// it settled (counted from 1), or 0.
int UpperFraction(double z, double a, double eps, double* f) {
  const double h = 1.0 / z;
  double s = 0.0, c1 = 0.0, c2 = 1.0, d1 = 1.0, d2 = 1.0, fv = 1.0;
  for (int i = 0; i <= kFractionPasses; ++i) {
    const double fprev = fv;
    double t;
    if ((i & 1) == 0) {
      s = s + h;
      t = s - a * h;
    } else {
      t = s;
    }
    const double c3 = c2 + t * c1, d3 = d2 + t * d1;
    fv = c3 / d3;
    if (std::fabs(fv - fprev) < eps * fv) {
      *f = fv;
      return i + 1;
    }
    c1 = c2;
    d1 = d2;
    c2 = c3;
    d2 = d3;
    Rescale(&c1, &d1, &c2, &d2);
  }
  *f = fv;
  return 0;
}

// The lower tail's series: P = density * f.  The number of terms added
// (above kSeriesTerms when it did not settle).
int Series(double z, double a, double eps, double* f) {
  double term = 1.0 / a, fv = term;
  int i = 0;
  while (term / fv > eps && i <= kSeriesTerms) {
    i = i + 1;
    term = term * z / (a + i);
    fv = fv + term;
  }
  *f = fv * z;
  return i;
}

// Wilson-Hilferty with a correction term.
void WilHil(double z, double a, double* p, double* q) {
  const double r = z / a;
  if (r > 1000.0) {
    *p = 1.0;
    *q = 0.0;
    return;
  }
  if (r < 0.001) {
    *p = 0.0;
    *q = 1.0;
    return;
  }
  const double big = 9.0 * a, sb = std::sqrt(big);
  const double w = (std::cbrt(r) - (1.0 - 1.0 / big)) * sb;
  const double w2 = w * w;
  const double c =
      kRecSqrt2Pi * std::exp(-w2 / 2.0) * ((w2 / 3.0 - 1.0) * w / 4.0 - (7.0 - w2 * (4.0 + w2)) / (15.0 * sb)) / big;
  const double g = Phi(-std::fabs(w));
  if (w > 0.0) {
    *q = g - c;
    *p = 1.0 - *q;
  } else {
    *p = g + c;
    *q = 1.0 - *p;
  }
}

// ------------------------------------------------------ in logarithms

int Asymptotic(ARGGAM* g) {
  const double z = g->z, a = g->a;
  g->am1 = a - 1.0;
  double term = 1.0, sum = 0.0;
  int i = 1;
  for (;; ++i) {
    term = term * (a - i) / z;
    sum = sum + term;
    if (i > 99 || std::fabs(term) <= 1e-12 * std::fabs(sum)) break;
  }
  const double lz = std::log(z), lg = LnGamma(a);
  g->method = 1;
  g->ldens = g->am1 * lz - z - lg;
  g->lpr = Ln1px(sum) - z + g->am1 * lz - lg;
  g->lpl = Ln1px(-std::exp(g->lpr));
  return i >= 99 ? 1 : 0;
}

// The methods of the direct form, in logarithms.  a is raised by one while
// it works when below 1; the caller puts it back.
int Primary(ARGGAM* g) {
  const double z = g->z;
  double a = g->a, am1 = a - 1.0;
  const bool shifted = a < 1.0;
  if (shifted) {
    am1 = a;
    a = a + 1.0;
  }
  g->am1 = am1;
  g->a = a;
  g->ldens = LogDensity(z, a, am1);
  g->left = z <= a || z <= 1.0;
  if (a >= kLogWhShape && NearMean(z, a)) {
    g->method = 2;
    const double w = (std::cbrt(z / a) - (1.0 - 1.0 / (9.0 * a))) * std::sqrt(9.0 * a);
    // The normal log density at w is not the gamma density: ldens keeps
    // the latter.
    double normal;
    return LogNormal(w, &g->lpl, &g->lpr, &normal);
  }
  double f = 0.0;
  bool ok;
  if (a >= kLogWhShape && g->left) {
    g->method = 4;
    const int pass = LowerFraction(z, a, g->eps, &f);
    ok = pass != 0 && pass < kFractionPasses;
  } else if (g->left) {
    g->method = 0;
    ok = Series(z, a, g->eps, &f) <= kSeriesTerms - 1;
  } else {
    g->method = 3;
    const int pass = UpperFraction(z, a, g->eps, &f);
    ok = pass != 0 && pass - 1 < kFractionPasses;
  }
  g->f = f;
  if (!ok || !(f > 0.0) || IsInf(f)) return 1;
  if (shifted) {
    if (g->left) {
      f = g->ldens + Ln1px(f);
    } else {
      if (!(f > 1.0)) return 1;
      f = g->ldens + std::log(f - 1.0);
    }
    g->ldens = g->ldens + std::log(am1) - std::log(z);
    g->a = am1;
  } else {
    f = g->ldens + std::log(f);
  }
  g->f = f;
  if (g->left) {
    g->lpl = f;
    g->lpr = Ln1px(-std::exp(f));
  } else {
    g->lpr = f;
    g->lpl = Ln1px(-std::exp(f));
  }
  return 0;
}

// The integrand t^am1 e^-t in units of e^nshft, raising nshft at need.
int Integrand(double y, void* user, double* value) {
  ARGGAM* g = static_cast<ARGGAM*>(user);
  shrdarg* s = g->qs;
  const double v = g->am1 * std::log(y) - y;
  if (v > (double)s->nshft) {
    if (std::fabs(v) > 2147483647.0) return 1;
    s->nshft = (int)std::trunc(v);
  }
  *value = std::exp(v - (double)s->nshft);
  return 0;
}

// The upper tail by integration over [z, inf).
int Integrate(ARGGAM* g) {
  const double z = g->z;
  double a = g->a, am1 = a - 1.0;
  const bool shifted = a < 1.0;
  if (shifted) {
    am1 = a;
    a = a + 1.0;
  }
  g->am1 = am1;
  g->a = a;
  g->sc = am1 * std::log(a) - a;
  g->method = 5;
  shrdarg s{};
  s.eps = g->eps;
  s.i_type = 2;
  s.a = z;
  s.c_type = 1;
  s.cycles = 30;
  s.sigma = 1.0 / std::fmax(1.0, std::log(a));
  s.base = kE;
  s.fscale = 1;
  s.oshft = -100000;
  s.nshft = -2147483647;
  s.quit = 0;
  s.cntnu = 1;
  s.peak = std::fmax(am1, 0.0);
  if (s.peak < z) s.peak = z * (1.0 + 1.0 / a);
  s.userptr = g;
  s.fentry = Integrand;
  g->qs = &s;
  double integral = 0.0;
  const int rc = Hrdys(&s, &integral);
  g->qs = nullptr;
  if (rc != 0 || !(integral > 0.0)) return 1;
  const double lg = LnGamma(a);
  g->ldens = am1 * std::log(z) - z - lg;
  g->lpr = (double)s.nshft + std::log(integral) - lg;
  if (shifted) {
    if (!(g->lpr > g->ldens)) return 1;
    g->lpr = g->lpr + Ln1px(-std::exp(g->ldens - g->lpr));
    g->lpl = Ln1px(-std::exp(g->lpr));
    g->ldens = g->ldens + std::log(am1) - std::log(z);
    g->a = am1;
  } else {
    g->lpl = Ln1px(-std::exp(g->lpr));
  }
  return 0;
}

int LogGamma(ARGGAM* g) {
  const double z = g->z, a = g->a;
  if (IsNaN(z) || IsNaN(a) || IsInf(z) || IsInf(a) || z < 0.0 || a <= 1e-9) return 1;
  if (z == 0.0) {
    g->lpl = -kBig;
    g->lpr = 0.0;
    g->ldens = a > 1.0 ? -kBig : (a == 1.0 ? 0.0 : kBig);
    return 0;
  }
  if (!(g->eps >= kEpsGam)) g->eps = kEpsGam;
  int rc = z / a >= 100.0 && a >= 0.5 ? Asymptotic(g) : Primary(g);
  g->a = a;
  if (rc != 0) {
    rc = Integrate(g);
    g->a = a;
  }
  if (rc != 0) return 1;
  if (g->lpl > 0.0 || g->lpr > 0.0) return 1;
  return 0;
}

}  // namespace

namespace zspec {

int IGamma(double z, double a, double* p, double* pr, double* d) {
  if (IsNaN(z) || IsNaN(a) || IsInf(z) || IsInf(a) || a < 0.0 || z < 0.0) {
    *p = -2.0;
    *pr = -2.0;
    *d = 0.0;
    return 1;
  }
  double tail, dens = 0.0;
  bool left = true;
  if (a == 0.0) {
    tail = 1.0;
  } else if (z == 0.0) {
    tail = 0.0;
    if (a == 1.0) dens = 1.0;
  } else {
    double am1 = a - 1.0;
    const bool shifted = a < 1.0;
    if (shifted) {
      am1 = a;
      a = a + 1.0;
    }
    const double den = LogDensity(z, a, am1);
    left = z <= a || z <= 1.0;
    if (a >= kWhShape && NearMean(z, a)) {
      dens = std::exp(den);
      double pp, qq;
      WilHil(z, a, &pp, &qq);
      left = pp < qq;
      tail = left ? pp : qq;
    } else {
      double f = 0.0;
      bool ok;
      if (left && a >= kWhShape) {
        ok = LowerFraction(z, a, kEpsGam, &f) != 0;
      } else if (left) {
        ok = Series(z, a, kEpsGam, &f) <= kSeriesTerms;
      } else {
        ok = UpperFraction(z, a, kEpsGam, &f) != 0;
      }
      if (!ok || !(f > 0.0) || IsInf(f)) {
        *p = -2.0;
        *pr = -2.0;
        *d = 0.0;
        return 1;
      }
      tail = std::exp(den + std::log(f));
      dens = den < -kExpMax ? 0.0 : (den > kExpMax ? kBig : std::exp(den));
      if (shifted) {
        tail = left ? tail + dens : tail - dens;
        dens = dens * (a - 1.0) / z;
      }
    }
  }
  if (IsNaN(tail)) {
    *p = -2.0;
    *pr = -2.0;
    *d = 0.0;
    return 1;
  }
  if (tail < 0.0) tail = 0.0;
  if (tail > 1.0) tail = 1.0;
  *p = tail;
  *pr = 1.0 - tail;
  if (!left) {
    *pr = tail;
    *p = 1.0 - tail;
  }
  *d = dens;
  return 0;
}

}  // namespace zspec

extern "C" {

int zigamma(double z, double a, double* p, double* pr, double* d) {
  return zfpmasked(IGamma, z, a, p, pr, d);
}

int zloggam(ARGGAM* qgam) {
  return zfpmasked(LogGamma, qgam);
}

int zldngam(double x, double df, double* ldens) {
  const unsigned csr = zfpmask();
  int rc = 0;
  if (IsNaN(x) || IsNaN(df) || IsInf(x) || IsInf(df) || x < 0.0 || !(df > 0.0)) {
    rc = 1;
  } else if (x == 0.0) {
    *ldens = df == 1.0 ? 0.0 : Missing();
  } else {
    *ldens = LogDensity(x, df, df - 1.0);
  }
  zfprest(csr);
  return rc;
}

}  // extern "C"
