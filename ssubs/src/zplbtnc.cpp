// The noncentral t distribution, T = (Z + nc) / sqrt(chi2_df / df): the
// normal distribution at t = 0, the incomplete beta function when nc = 0, a
// series over incomplete beta functions summed outward from one start index
// for each parity of the index, and numerical integration over the
// chi-square variable otherwise; the logarithmic form integrates both tails
// and gives the log density by a series over beta densities (small |nc|) or
// by integration.
//
// With x = t^2 / (df + t^2), beta = df / 2 and D = nc^2 / 2, the series is
// P(T <= t) = Phi(-nc) + 1/2 sum_k s_k w(k/2) I_x((k + 1)/2, beta) for
// t > 0, s_k = 1 for even k and sign(t nc) for odd k, w(m) = e^-D D^m /
// Gamma(m + 1); the beta terms B_a = x^a (1 - x)^beta / (a B(a, beta)) step
// the incomplete beta function between shapes: I_x(a - 1, beta) =
// I_x(a, beta) + B_(a-1).
#include <cmath>

#include "zspecint.h"

using namespace zspec;

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kE = 2.718281828459045;
constexpr double kLeast = 2.225073858507202e-308;  // smallest normal double
constexpr double kNearZero = 1.053671212772351e-08;
constexpr double kMaxIndex = 2147483647.0;
constexpr double kPlbEps = 2e-15;
constexpr double kLogEps = 5.0 * kHalfEps;
constexpr int kSideTerms = 1000;
// The least value at the peak that the integration takes (1 / (eps times
// the largest double)).
constexpr double kFloor = 1.0 / (kPlbEps * kBig);
// Terms of the density series on either side of its start before it gives
// way to the integration.
constexpr double kMostSerTerms = 1000000.0;

bool Bad(double v) { return IsNaN(v); }

// Whether t and nc have the same sign (both nonzero); their product may
// underflow.
bool SameSign(double t, double nc) { return (t > 0.0 && nc > 0.0) || (t < 0.0 && nc < 0.0); }

// Integrand of P(T <= t) over y = chi2 / 2: Phi(ts sqrt(y) - nc) times the
// gamma(df / 2) density at y.
int F1(double y, void* qv, double* ret) {
  const ARGTNC* q = static_cast<const ARGTNC*>(qv);
  const double ly = q->dfo2m1 == 0.0 ? 0.0 : q->dfo2m1 * std::log(y);
  *ret = Phi(q->ts * std::sqrt(y) - q->nc) * std::exp(ly - y - q->gam);
  return 0;
}

// Integrand of the density over y (the record's t field is t sqrt(2/df)),
// scaled by e^-nshft when the block asks for it.
int F2(double y, void* qv, double* ret) {
  const ARGTNC* q = static_cast<const ARGTNC*>(qv);
  shrdarg* s = q->qs;
  const double v = q->t * std::sqrt(y) - q->nc;
  const double ly = q->dfo2m1 == 0.0 ? 0.0 : q->dfo2m1 * std::log(y);
  double w = ly - y - 0.5 * v * v - q->gam;
  if (s != nullptr && s->fscale && !IsNotFinite(w)) {
    const double k = std::trunc(w);
    if (k > (double)s->nshft) {
      if (k > kMaxIndex) return 1;
      s->nshft = (int)k;
    }
    w = w - (double)s->nshft;
  }
  *ret = std::exp(w);
  return 0;
}

// One parity of the series: the terms whose index has the parity of n,
// each with the factor 1/2, summed outward from index n.  *pc gets the
// start's incomplete beta value times all the weights of the parity, *p the
// correction for the other shapes.
int Step(int n, double t, double df, double nc, double* p, double* pc, double eps) {
  *p = 0.0;
  *pc = 0.0;
  const double t2 = t * t;
  const double x = t2 / (df + t2), b1 = df / (df + t2);
  if (!(1.0 - x >= 1e-15)) return 1;
  // t^2 below the doubles: every incomplete beta value is 0.
  if (x == 0.0) return 0;
  const double dd = 0.5 * nc * nc, beta = df / 2.0;
  double e = n / 2.0;
  const double a = e + 0.5;
  double lb;
  if (beta < t2)
    lb = a * Ln1px(-b1) + beta * std::log(b1) - std::log(a) - LnBeta(a, beta);
  else
    lb = a * std::log(x) + beta * Ln1px(-x) - std::log(a) - LnBeta(a, beta);
  double a0, d;
  if (Ibeta(x, a, beta, &a0, &d) != 0) return 1;
  const double lw = -dd + (e == 0.0 ? 0.0 : e * std::log(dd)) - LnGamma(e + 1.0);
  if (!(lw >= kExpMin)) {
    // With D below 1 the weights fall from the first one on: when even
    // that one counts as zero, so does the whole parity.
    if (n <= 1 && dd < 1.0) return 0;
    return 1;
  }
  double mulf = 0.5 * std::exp(lw), mulb = mulf;
  double axf = std::exp(lb), axb = axf;
  double itf = std::trunc(e), itb = itf;
  const double cutlow = itb - kSideTerms > 0.0 ? itb - kSideTerms : 0.0;
  const double cuthigh = itb + kSideTerms;
  e = e - itb;
  double termf = 1.0, termb = 1.0, ixf = 0.0, ixb = 0.0;
  while (std::fabs(termb + termf) > std::fabs(eps * *p)) {
    if (itb > cutlow && std::fabs(termb) > std::fabs(*p * eps)) {
      axb = axb * (itb + e + 0.5) / ((itb + e - 0.5 + beta) * x);
      ixb = ixb + axb;
      mulb = mulb * (itb + e) / dd;
      termb = mulb * ixb;
      *p = *p + termb;
      itb = itb - 1.0;
    } else {
      termb = 0.0;
    }
    if (itf < cuthigh && std::fabs(termf) > std::fabs(*p * eps)) {
      itf = itf + 1.0;
      mulf = mulf * dd / (itf + e);
      ixf = ixf - axf;
      termf = mulf * ixf;
      *p = *p + termf;
      axf = axf * x * (itf + e - 0.5 + beta) / (itf + e + 0.5);
    } else {
      termf = 0.0;
    }
  }
  if (itf >= cuthigh || itb < cutlow || IsNotFinite(*p)) return 1;
  *pc = (n % 2 == 0) ? a0 * 0.5 : a0 * 0.5 * Erf(std::fabs(nc) / kSqrt2, 0);
  return 0;
}

int PlbTnc(double t, double df, double nc, double* p) {
  *p = Missing();
  if (Bad(t) || Bad(df) || Bad(nc) || IsInf(nc)) return 1;
  if (t == 0.0) {
    *p = Phi(-nc);
    return 0;
  }
  if (IsInf(t) || IsInf(df)) return 1;
  double v;
  if (nc == 0.0) {
    double i, d;
    if (Ibeta(df / (df + t * t), df / 2.0, 0.5, &i, &d) != 0) return 1;
    v = t > 0.0 ? 1.0 - i / 2.0 : i / 2.0;
  } else if ((t < 0.0 && nc > 0.0) || nc > 20.0) {
    if (!(df >= 0.5)) return 1;
    ARGTNC r{};
    r.ts = t * kSqrt2 / std::sqrt(df);
    r.nc = nc;
    r.dfo2 = df / 2.0;
    r.gam = LnGamma(r.dfo2);
    r.dfo2m1 = r.dfo2 - 1.0;
    // The first of y = 1, 2, 4, ..., 256 where the integrand shows.
    double y = 0.5, f = 0.0;
    int k = 0;
    do {
      k = k + 1;
      y = 2.0 * y;
      F1(y, &r, &f);
    } while (f < 2.0 * kLeast && k < 10);
    if (k >= 10 || f < kFloor) {
      // Far in the lower tail the integrand lives at a small chi-square
      // (or shows nowhere above 1 strongly enough to integrate): centre
      // on the largest value at y = 2^-64, ..., 2^8.
      double best = 0.0, by = 0.0;
      for (int j = -64; j <= 8; ++j) {
        const double yj = std::ldexp(1.0, j);
        double fj = 0.0;
        F1(yj, &r, &fj);
        if (fj > best) {
          best = fj;
          by = yj;
        }
      }
      if (!(best >= 2.0 * kLeast)) return 1;
      y = by;
    }
    shrdarg s{};
    s.fentry = F1;
    s.peak = y;
    s.sigma = 1.0;
    s.a = 0.0;
    s.eps = kPlbEps;
    s.cycles = 8;
    s.c_type = 1;
    s.i_type = 2;
    s.base = kE;
    s.userptr = &r;
    s.fscale = 0;
    s.oshft = 0;
    s.nshft = 0;
    s.quit = 0;
    s.cntnu = 1;
    r.qs = &s;
    if (Hrdys(&s, &v) != 0) return 1;
  } else {
    const double start = (nc * nc - 1.0) * 0.55;
    if (start > kMaxIndex) return 1;
    int n = start > 0.0 ? (int)std::trunc(start) : 0;
    if (n % 2 != 0) n = n - 1;
    double p1, pc1, p2, pc2;
    if (Step(n, t, df, nc, &p1, &pc1, kPlbEps) != 0) return 1;
    if (Step(n + 1, t, df, nc, &p2, &pc2, kPlbEps) != 0) return 1;
    const double sum = SameSign(t, nc) ? p1 + p2 + pc1 + pc2 : (p1 - p2) + (pc1 - pc2);
    v = t > 0.0 ? Phi(-nc) + sum : Phi(-nc) - sum;
  }
  if (IsNaN(v)) return 1;
  *p = std::fmax(0.0, std::fmin(v, 1.0));
  return 0;
}

int LdnSer(double t, double df, double nc, double* ldens) {
  const double tol = 2e-15;
  if (Bad(t) || Bad(df) || Bad(nc) || IsInf(t) || IsInf(df) || IsInf(nc) || !(df > 0.0)) return 1;
  const double s = SameSign(t, nc) ? 1.0 : -1.0;
  const double t2 = t * t, x = t2 / (df + t2);
  if (!(x > 0.0 && x < 1.0)) return 1;
  const double dxdt = df * std::fabs(t) / ((df + t2) * (df + t2));
  const double b = (3.0 - x * nc * nc) / 2.0;
  const double del = b * b - (2.0 - (df + 1.0) * x * nc * nc);
  double n = del > 0.0 ? std::trunc(-b + std::sqrt(del)) : 1.0;
  if (std::fmod(n, 2.0) == 0.0) n = n + 1.0;
  if (!(n >= 1.0)) n = 1.0;
  if (n > kMostSerTerms) return 1;
  const double beta = df / 2.0;
  if (std::fabs(nc) < kHalfEps) {
    double lb;
    if (zldnbet(x, 0.5, beta, &lb) != 0 || IsNaN(lb)) return 1;
    *ldens = lb + std::log(dxdt);
    return 0;
  }
  const double dd = nc * nc / 2.0;
  double lwo, lbo, lwe, lbe;
  if (zldngam(dd, n / 2.0 + 1.0, &lwo) != 0 || IsNaN(lwo)) return 1;
  if (zldnbet(x, (n + 1.0) / 2.0, beta, &lbo) != 0 || IsNaN(lbo)) return 1;
  if (zldngam(dd, n / 2.0 + 0.5, &lwe) != 0 || IsNaN(lwe)) return 1;
  if (zldnbet(x, n / 2.0, beta, &lbe) != 0 || IsNaN(lbe)) return 1;
  const double terme0 = std::exp(lbe - lbo), mulfe0 = std::exp(lwe - lwo);
  double terme = terme0, mulfe = mulfe0, termo = 1.0, mulfo = 1.0;
  double sum = terme * mulfe + s;
  for (double i = n - 2.0; i >= 1.0; i = i - 2.0) {
    termo = termo * (i / 2.0 + 0.5) / ((i / 2.0 + 0.5 + beta) * x);
    mulfo = mulfo * (i / 2.0 + 1.0) / dd;
    sum = sum + s * mulfo * termo;
    terme = terme * (i / 2.0) / ((i / 2.0 + beta) * x);
    mulfe = mulfe * (i / 2.0 + 0.5) / dd;
    sum = sum + mulfe * terme;
  }
  terme = terme0;
  mulfe = mulfe0;
  termo = 1.0;
  mulfo = 1.0;
  double h = (n + 2.0) / 2.0;
  while (terme * mulfe + termo * mulfo > tol * std::fabs(sum)) {
    if (h > n / 2.0 + kMostSerTerms) return 1;
    termo = termo * x * (h + beta - 0.5) / (h - 0.5);
    mulfo = mulfo * dd / h;
    terme = terme * x * (h + beta - 1.0) / (h - 1.0);
    mulfe = mulfe * dd / (h - 0.5);
    sum = sum + terme * mulfe + s * termo * mulfo;
    h = h + 1.0;
  }
  if (!(sum > kNearZero) || IsInf(sum)) return 1;
  *ldens = std::log(dxdt) + std::log(sum) + lwo + lbo;
  return 0;
}

int LdnTnc(double t, double df, double nc, double* ldens) {
  if (Bad(t) || Bad(df) || Bad(nc) || IsInf(t) || IsInf(df) || IsInf(nc) || !(df > 0.0)) return 1;
  if (t == 0.0) {
    *ldens = -nc * nc / 2.0 + LnGamma((df + 1.0) / 2.0) - LnGamma(df / 2.0) - 0.5 * std::log(kPi * df);
    return 0;
  }
  if (std::fabs(nc) < 2.0 && LdnSer(t, df, nc, ldens) == 0) return 0;
  if (df < 0.5) return 1;
  ARGTNC r{};
  r.t = t * kSqrt2 / std::sqrt(df);
  r.nc = nc;
  r.dfo2 = df / 2.0;
  r.gam = LnGamma(r.dfo2) + 0.5 * std::log(r.dfo2) + kLnSqrt2Pi;
  r.dfo2m1 = r.dfo2 - 0.5;
  shrdarg s{};
  r.qs = &s;
  s.quit = 0;
  s.peak = 1.0;
  s.eps = kPlbEps;
  s.a = 0.0;
  s.sigma = 1.0;
  s.cycles = 7;
  s.c_type = 1;
  s.i_type = 2;
  s.userptr = &r;
  s.base = kE;
  s.fentry = F2;
  s.fscale = 1;
  s.oshft = -100000;
  s.nshft = -100000;
  s.cntnu = 1;
  double v = 0.0;
  if (Hrdys(&s, &v) != 0 || !(v > 0.0) || IsInf(v)) return 1;
  *ldens = std::log(v) + (double)s.nshft;
  return 0;
}

int IntTnc(ARGTNC* q) {
  if (!(q->df >= 0.5)) return 1;
  shrdarg s{};
  q->qs = &s;
  s.userptr = q;
  s.i_type = 2;
  s.c_type = 1;
  s.a = 0.0;
  s.quit = 0;
  s.cycles = 20;
  s.base = kE;
  s.eps = q->eps;
  s.fentry = fntrtnc;
  s.fscale = 1;
  s.oshft = -100000;
  s.cntnu = 1;
  s.nshft = -2147483647;
  q->gam = LnGamma(q->dfo2);
  q->ts = q->t * kSqrt2 / std::sqrt(q->df);
  if (q->dfo2m1 >= 0.0) {
    const double m = std::fabs(q->ts) > 1.0 ? std::fabs(q->ts) : 1.0;
    s.sigma = 1.0 / std::sqrt(m);
    const double c = q->nc / (q->ts > 1.0 ? q->ts : 1.0);
    s.peak = (q->t < 0.0) != (q->nc < 0.0) ? kNearZero : c * c;
  } else {
    s.peak = 1.0;
    s.sigma = 1.0;
  }
  double integral = 0.0;
  const int rc = Hrdys(&s, &integral);
  q->qs = nullptr;
  if (rc != 0 || !(integral > 0.0) || IsInf(integral)) return 1;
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

int LogTnc(ARGTNC* q) {
  if (Bad(q->t) || Bad(q->df) || Bad(q->nc) || IsInf(q->t) || IsInf(q->nc) || !(q->df > 0.0) ||
      q->df > kMaxIndex)
    return 1;
  if (!(q->eps >= kLogEps)) q->eps = kLogEps;
  int rc = 1;
  q->at = std::fabs(q->t);
  q->t2 = q->t * q->t;
  q->t2odf = q->t2 / q->df;
  q->dfo2 = q->df * 0.5;
  q->dfo2m1 = q->dfo2 - 1.0;
  if (q->t == 0.0) {
    double ld;
    rc = LogNormal(-q->nc, &q->lpl, &q->lpr, &ld);
    if (LdnTnc(0.0, q->df, q->nc, &q->ldens) != 0) rc = 1;
    return rc;
  }
  if (q->nc == 0.0) {
    const double ldxdt = std::log(2.0 * q->at / q->df) - 2.0 * Ln1px(q->t2odf);
    ARGBET bet{};
    bet.eps = q->eps;
    double lpr;
    if (q->t2odf > 1.0) {
      bet.x = 1.0 / (1.0 + q->t2odf);
      bet.a = q->dfo2;
      bet.b = 0.5;
      if (zlogbet(&bet) != 0) return 1;
      lpr = bet.lpl - kLn2;
    } else {
      bet.x = q->t2odf / (1.0 + q->t2odf);
      bet.a = 0.5;
      bet.b = q->dfo2;
      if (zlogbet(&bet) != 0) return 1;
      lpr = bet.lpr - kLn2;
    }
    const double lpl = Ln1px(-std::exp(lpr));
    q->ldens = bet.ldens + ldxdt - kLn2;
    q->lpl = q->t < 0.0 ? lpr : lpl;
    q->lpr = q->t < 0.0 ? lpl : lpr;
    return 0;
  }
  if (q->df < 0.5) return 1;
  q->swtch = 0;
  if (q->nc < 0.0) {
    q->nc = -q->nc;
    q->t = -q->t;
    q->swtch = 1;
  }
  if (q->flag & 1) {
    q->left = q->t < q->nc ? 1 : 0;
    rc = IntTnc(q);
    if (q->swtch) {
      const double l = q->lpl;
      q->lpl = q->lpr;
      q->lpr = l;
    }
  } else {
    rc = 0;  // the reflected pair has the same density
  }
  if ((q->flag & 2) && rc == 0) rc = LdnTnc(q->t, q->df, q->nc, &q->ldens);
  if (q->swtch) {
    q->nc = -q->nc;
    q->t = -q->t;
  }
  return rc;
}

}  // namespace

extern "C" {

int zplbtnc(double t, double df, double nc, double* p) {
  return zfpmasked(PlbTnc, t, df, nc, p);
}

int zlogtnc(ARGTNC* q) {
  return zfpmasked(LogTnc, q);
}

int zinttnc(ARGTNC* q) {
  return zfpmasked(IntTnc, q);
}

int fntrtnc(double y, void* qv, double* ret) {
  const unsigned csr = zfpmask();
  ARGTNC* q = static_cast<ARGTNC*>(qv);
  shrdarg* s = q->qs;
  if (s == nullptr) {
    zfprest(csr);
    return 1;
  }
  s->cntnu = 0;
  double v = -y + (q->dfo2m1 == 0.0 ? 0.0 : q->dfo2m1 * std::log(y)) - q->gam;
  double lp, lq, ld;
  const int rc = LogNormal(q->ts * std::sqrt(y) - q->nc, &lp, &lq, &ld);
  if (rc != 0) {
    zfprest(csr);
    return rc;
  }
  v = v + (q->left ? lp : lq);
  if (IsNaN(v)) {
    zfprest(csr);
    return 1;
  }
  if (v > (double)s->nshft) {
    if (v > 2147483647.0 || v < -2147483647.0) {
      zfprest(csr);
      return 1;
    }
    s->nshft = (int)std::trunc(v);
  }
  *ret = std::exp(v - (double)s->nshft);
  zfprest(csr);
  return 0;
}

int zldntnc(double t, double df, double nc, double* ldens) {
  return zfpmasked(LdnTnc, t, df, nc, ldens);
}

int zldnser(double t, double df, double nc, double* ldens) {
  return zfpmasked(LdnSer, t, df, nc, ldens);
}

}  // extern "C"
