// The noncentral chi-square distribution: the Poisson mixture of central
// chi-square distributions summed outward from one incomplete gamma value
// (directly, or in logarithms with a running scale), numerical integration
// of the density for the logarithmic form, and the log density through the
// Bessel function.
//
// With y = x/2, f = df/2 and lambda = nc/2, P(X <= x) is the sum over j of
// w_j P(f + j, y), w_j = e^-lambda lambda^j / j!; the gamma terms
// T_a = y^a e^-y / Gamma(a + 1) step the incomplete gamma function from one
// shape to the next: P(a - 1, y) = P(a, y) + T_(a-1).
#include <cmath>

#include "hsutil.h"
#include "zspecint.h"

using namespace zspec;

namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kHuge = 1.3407807929943e154;
constexpr double kEpsLog = 5.0 * kHalfEps;
constexpr double kMaxIndex = 2147483647.0;
constexpr int kMaxTerms = 1000;

bool Bad(double v) { return IsNaN(v); }

// The index n of the first term: 0 without noncentrality, else a little
// below lambda by the normal approximation.  1 when it is above 2^31 - 1.
int StartIndex(double y, double f, double lambda, double* n) {
  if (lambda == 0.0) {
    *n = 0.0;
    return 0;
  }
  const double c = f + lambda, r = lambda / c;
  const double s = (1.0 + r) * 0.11111111111 / c;
  double z = -1.2 * r * (std::pow(y / c, 0.333333) - (1.0 - s)) / std::sqrt(s);
  if (z < 1.0) z = 1.0;
  const double v = lambda / (1.0 + (0.5 / std::sqrt(lambda)) * z);
  if (!(v <= kMaxIndex)) return 1;
  *n = std::trunc(v);
  return 0;
}

// ln of the Poisson weight w_n.
double LogWeight(double n, double lambda) { return n * std::log(lambda) - LnGamma(n + 1.0) - lambda; }

// ln T_g.
double LogGammaTerm(double y, double g) {
  if (g > 15.0)
    return (g + 0.5) * std::log(y / (g + 1.0)) - y + (g + 1.0) - kLnSqrt2Pi - 0.5 * std::log(y) - Stirling(g + 1.0);
  return g * std::log(y) - y - LnGamma(g + 1.0);
}

// The running weights, gamma terms and their partial sums on each side.
struct Sums {
  double mull, wl, sl, mulr, wr, sr;
};

// The sums on both sides of n, one index a side per pass, until both
// sides' terms are below eps of the correction.  et = T_(f+n) (or it
// scaled), ew = w_n.  Left terms go to *pl, right ones (negative) to *pr;
// with scale set the gamma terms are kept below 1.34e154 by moving their
// size into *scp.  The number of terms used (kMaxTerms: not settled).
int Outward(double y, double f, double lambda, double n, double et, double ew, double eps, bool scale,
            double* pl, double* pr, double* scp) {
  Sums s{};
  s.mull = ew * n / lambda;
  s.wl = et * (f + n) / y;
  s.sl = s.wl;
  s.mulr = ew * lambda / (n + 1.0);
  s.wr = et;
  s.sr = s.wr;
  double terml = 1.0, termr = 1.0;
  double il = n, ir = n + 1.0;
  int it = 1;
  while (terml + termr >= std::fabs(*pl + *pr) * eps && it < kMaxTerms) {
    il = il - 1.0;
    if (il >= 0.0) {
      it = it + 1;
      terml = s.mull * s.sl;
      *pl = *pl + terml;
      s.wl = s.wl * (f + il) / y;
      s.mull = s.mull * il / lambda;
      s.sl = s.sl + s.wl;
    } else {
      terml = 0.0;
    }
    it = it + 1;
    ir = ir + 1.0;
    termr = s.mulr * s.sr;
    *pr = *pr - termr;
    s.mulr = s.mulr * lambda / ir;
    s.wr = s.wr * y / (f + ir - 1.0);
    s.sr = s.sr + s.wr;
    if (scale && (s.wl > kHuge || s.wr > kHuge)) {
      const double adj = std::log(s.sl > s.sr ? s.sl : s.sr);
      const double k = std::exp(-adj);
      *scp = *scp + adj;
      s.sl *= k;
      s.sr *= k;
      s.wl *= k;
      s.wr *= k;
      *pl *= k;
      *pr *= k;
    }
  }
  return it;
}

int PlbCnc(double x, double df, double nc, double* pl, double* pr) {
  *pl = Missing();
  *pr = Missing();
  if (Bad(x) || Bad(df) || Bad(nc) || x < 0.0 || df <= 0.0 || nc < 0.0) return 1;
  if (x == 0.0) {
    *pl = 0.0;
    *pr = 1.0;
    return 0;
  }
  const double y = x / 2.0, f = df / 2.0, lambda = nc / 2.0;
  double n;
  if (StartIndex(y, f, lambda, &n) != 0) return 1;
  const double g = f + n;
  double p0, q0, d0;
  if (IGamma(y, g, &p0, &q0, &d0) != 0) return 1;
  *pl = p0;
  *pr = q0;
  if (lambda == 0.0) return 0;
  const double lt = LogGammaTerm(y, g), lw = LogWeight(n, lambda);
  if (!(lt + lw > kExpMin)) return 1;
  double left = 0.0, right = 0.0, scp = 0.0;
  const int it = Outward(y, f, lambda, n, std::exp(lt), std::exp(lw), kHalfEps, false, &left, &right, &scp);
  if (it >= kMaxTerms) return -1;
  *pl = hs::fmin(1.0, hs::fmax(0.0, *pl + (left + right)));
  *pr = 1.0 - *pl;
  return 0;
}

int SerCnc(ARGCNC* q) {
  const double x = q->x, df = q->df, nc = q->nc;
  if (Bad(x) || Bad(df) || Bad(nc) || x < 0.0 || df <= 0.0 || nc < 0.0) return 1;
  // Called on its own, the record's accuracy is raised as zlogcnc does.
  if (!(q->eps >= kEpsLog)) q->eps = kEpsLog;
  if (x == 0.0) {
    q->lpl = -kBig;
    q->lpr = 0.0;
    return 0;
  }
  const double y = x / 2.0, f = df / 2.0, lambda = nc / 2.0;
  double n;
  if (StartIndex(y, f, lambda, &n) != 0) return 1;
  ARGGAM gam{};
  gam.z = y;
  gam.a = f + n;
  gam.eps = q->eps;
  if (zloggam(&gam) != 0) return 1;
  if (lambda == 0.0) {
    q->lpl = gam.lpl;
    q->lpr = gam.lpr;
    q->ldens = gam.ldens - kLn2;
    return 0;
  }
  const double lt = std::log(y / (f + n)) + gam.ldens;
  double scp = std::trunc(lt);
  const double frac = lt - scp;
  const double lw = LogWeight(n, lambda);
  if (!(frac + lw > kExpMin)) return 1;
  double pl = 0.0, pr = 0.0;
  const int it = Outward(y, f, lambda, n, std::exp(frac), std::exp(lw), q->eps, true, &pl, &pr, &scp);
  if (it >= kMaxTerms) return -1;
  const double d = pl + pr;
  const double logd = std::log(std::fabs(d)) + scp;
  const double sign = d > 0.0 ? 1.0 : -1.0;
  double lpl, lpr;
  if (gam.lpl >= logd) {
    lpl = gam.lpl + Ln1px(sign * std::exp(logd - gam.lpl));
  } else {
    lpl = logd + std::log(std::exp(gam.lpl - logd) + sign);
  }
  if (gam.lpr >= logd) {
    lpr = gam.lpr + Ln1px(-sign * std::exp(logd - gam.lpr));
  } else {
    lpr = logd + std::log(std::exp(gam.lpr - logd) - sign);
  }
  // Cancellation down to nothing (or below) is beyond the series: the
  // caller integrates instead.
  if (IsNotFinite(lpl) || IsNotFinite(lpr) || lpl > 0.0 || lpr > 0.0) return 1;
  q->lpl = lpl;
  q->lpr = lpr;
  return 0;
}

int IntCnc(ARGCNC* q) {
  // The integrand needs a noncentrality and a point above 0.
  if (Bad(q->x) || Bad(q->df) || IsInf(q->x) || IsInf(q->df) || IsInf(q->nc) || !(q->x > 0.0) || q->df < 1e-8 ||
      !(q->nc > 0.0))
    return 1;
  if (!(q->eps >= kEpsLog)) q->eps = kEpsLog;
  shrdarg s{};
  s.userptr = q;
  if (q->left) {
    s.i_type = 3;
    s.a = 0.0;
    s.b = q->x;
    s.peak = 0.999 * q->x;
  } else {
    s.i_type = 2;
    s.a = q->x;
    s.peak = q->x + 1.0 > q->nc ? q->x + 1.0 : q->nc;
  }
  s.sigma = 1.0;
  s.eps = q->eps;
  s.c_type = 1;
  s.quit = 0;
  s.cycles = 10;
  s.base = 2.718281828459045;
  s.fscale = 1;
  s.oshft = -100000;
  s.cntnu = 1;
  s.nshft = -2147483647;
  s.fentry = fntrcnc;
  q->qs = &s;
  q->dfm2o2 = (q->df - 2.0) / 2.0;
  q->dfm2o4 = q->dfm2o2 / 2.0;
  q->sqrtnc = std::sqrt(q->nc);
  double integral = 0.0;
  const int rc = Hrdys(&s, &integral);
  q->qs = nullptr;
  if (rc != 0 || !(integral > 0.0)) return 1;
  const double v = std::log(integral) + (double)s.nshft;
  if (!(v <= 0.0)) return 1;
  if (q->left) {
    q->lpl = v;
    q->lpr = Ln1px(-std::exp(v));
  } else {
    q->lpr = v;
    q->lpl = Ln1px(-std::exp(v));
  }
  if (q->lpl < -kBig) q->lpl = -kBig;
  if (q->lpr < -kBig) q->lpr = -kBig;
  return 0;
}

int LdnCnc(double x, double df, double nc, double* ldens) {
  if (Bad(x) || Bad(df) || Bad(nc) || IsInf(df) || IsInf(nc) || x < 0.0 || df <= 0.0 || nc < 0.0) return 1;
  if (nc == 0.0 || x == 0.0) {
    // At 0 only the first term of the mixture is left: e^-lambda times the
    // central density, which is finite and not zero for df = 2 alone.
    double ld;
    if (zldngam(x / 2.0, df / 2.0, &ld) != 0) return 1;
    *ldens = IsNaN(ld) ? ld : ld - kLn2 - nc / 2.0;
    return 0;
  }
  IBESSEL b{};
  const double nu = df / 2.0 - 1.0, r = std::sqrt(nc * x);
  b.x = r;
  b.nu = nu;
  b.kode = 2;
  const double d = std::sqrt(nc) - std::sqrt(x);
  const double v = -0.5 * d * d + (nu / 2.0) * std::log(x / nc);
  const int rc = BesselLog(&b);
  if (rc != 0) return rc;
  *ldens = v + b.pbessel - r - kLn2;
  return 0;
}

int LogCnc(ARGCNC* q) {
  const double x = q->x, df = q->df, nc = q->nc;
  if (Bad(x) || Bad(df) || Bad(nc) || IsInf(x) || IsInf(df) || IsInf(nc) || x <= 0.0 || df < 1e-8 || nc < 0.0) return 1;
  if (!(q->eps >= kEpsLog)) q->eps = kEpsLog;
  if (nc == 0.0) {
    ARGGAM gam{};
    gam.z = x / 2.0;
    gam.a = df / 2.0;
    gam.eps = q->eps;
    if (zloggam(&gam) != 0) return 1;
    q->lpl = gam.lpl;
    q->lpr = gam.lpr;
    q->ldens = gam.ldens - kLn2;
    return 0;
  }
  const double s = df + nc, r = nc / s, c = (1.0 + r) * 0.2222222222222222 / s;
  const double z = (std::sqrt(x / s) - (1.0 - c)) / std::sqrt(c);
  q->left = z <= -2.0 ? 1 : 0;
  int rc = 1;
  if (q->flag & 1) {
    if (nc <= 500.0) rc = SerCnc(q);
    if (rc != 0) rc = IntCnc(q);
  }
  if ((q->flag & 2) && (!(q->flag & 1) || rc == 0)) rc = LdnCnc(x, df, nc, &q->ldens);
  return rc;
}

}  // namespace

extern "C" {

int zplbcnc(double x, double df, double nc, double* pl, double* pr) {
  return zfpmasked(PlbCnc, x, df, nc, pl, pr);
}

int zldncnc(double x, double df, double nc, double* ldens) {
  return zfpmasked(LdnCnc, x, df, nc, ldens);
}

int zlogcnc(ARGCNC* q) {
  return zfpmasked(LogCnc, q);
}

int zsercnc(ARGCNC* q) {
  return zfpmasked(SerCnc, q);
}

int zintcnc(ARGCNC* q) {
  return zfpmasked(IntCnc, q);
}

int fntrcnc(double u, void* qv, double* ret) {
  const unsigned csr = zfpmask();
  ARGCNC* q = static_cast<ARGCNC*>(qv);
  shrdarg* s = q->qs;
  if (s == nullptr) {
    zfprest(csr);
    return 1;
  }
  s->cntnu = 0;
  const double d = q->sqrtnc - std::sqrt(u), r = std::sqrt(q->nc * u);
  double v = -0.5 * d * d + q->dfm2o4 * std::log(u / q->nc);
  IBESSEL b{};
  b.x = r;
  b.nu = q->dfm2o2;
  b.kode = 2;
  int rc = BesselLog(&b);
  v = v + b.pbessel - r;
  if (rc == 0 && s->fscale) {
    if (v > (double)s->nshft) {
      if (v > 2147483646.0 || v < -2147483646.0) {
        zfprest(csr);
        return 1;
      }
      s->nshft = (int)std::trunc(v) + 1;
    }
    *ret = 0.5 * std::exp(v - (double)s->nshft);
  }
  zfprest(csr);
  return rc;
}

}  // extern "C"
