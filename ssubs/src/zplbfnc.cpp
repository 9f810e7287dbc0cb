// The noncentral F distribution: the Poisson mixture of incomplete beta
// functions summed outward from one incomplete beta value (directly, or in
// logarithms), numerical integration over the numerator's noncentral
// chi-square variable for the logarithmic form, and the log density as a
// mixture of beta densities summed from its largest term.
//
// F maps to the beta variable x = ndf F / (ndf F + ddf); with alpha =
// ndf/2, beta = ddf/2 and lambda = nc/2, P(F <= t) is the sum over j of
// w_j I_x(alpha + j, beta), w_j = e^-lambda lambda^j / j!; the beta terms
// B_a = x^a (1 - x)^beta / (a B(a, beta)) step the incomplete beta function
// from one shape to the next: I_x(a - 1, beta) = I_x(a, beta) + B_(a-1).
#include <cmath>

#include "zspecint.h"

using namespace zspec;

namespace {

constexpr double kLogEps = 5.0 * kHalfEps;
constexpr double kMaxIndex = 2147483647.0;
constexpr double kLeastDf = 0.0009765625;  // 2^-10
constexpr int kMaxTerms = 1000;

bool Bad(double v) { return IsNaN(v); }

// x and u = 1 - x, each without cancellation.
void BetaVariable(double t, double df1, double df2, double* x, double* u) {
  if (df1 < df2) {
    const double a = df1 / df2;
    *u = 1.0 / (1.0 + a * t);
    *x = a * t * *u;
  } else {
    const double a = df2 / df1;
    *u = a / (a + t);
    *x = t / (a + t);
  }
}

// The index of the first term, a little above lambda: 1 when it is above
// 2^31 - 1.
int StartIndex(double lambda, double* n) {
  const double v = 1.16 * lambda;
  if (!(v <= kMaxIndex)) return 1;
  *n = std::trunc(v);
  if (!(*n > 0.0)) *n = 0.0;
  return 0;
}

// ln B_(alpha+n): 1 when it is out of the exponential's range.
int LogBetaTerm(double x, double u, double alpha, double beta, double n, double* lb) {
  const double a = n + alpha;
  double l;
  if (u < x)
    l = a * Ln1px(-u) + beta * std::log(u) - std::log(a) - LnBeta(beta, a);
  else
    l = a * std::log(x) + beta * Ln1px(-x) - std::log(a) - LnBeta(a, beta);
  if (!(l >= kExpMin && l <= kExpMax)) return 1;
  *lb = l;
  return 0;
}

// ln w_n: 1 when w_n counts as 0.
int LogWeight(double lambda, double n, double* lw) {
  const double l = -lambda + n * std::log(lambda) - LnGamma(n + 1.0);
  if (!(l >= kExpMin)) return 1;
  *lw = l;
  return 0;
}

// The correction to I_x(alpha + n, beta): downward to index 0 and upward
// from n, each side until its terms are below tol of the sum, into *p.
// The number of terms used (kMaxTerms: not settled).
int Outward(double x, double alpha, double beta, double lambda, double n, double eb, double ew, double tol,
            double* p) {
  double mulf = ew, mulb = ew, axf = eb, axb = eb, itf = n, itb = n;
  double termf = 1.0, termb = 1.0, ixf = 0.0, ixb = 0.0, sum = 0.0;
  int it = 0;
  while (std::fabs(termf) + std::fabs(termb) > std::fabs(sum * tol) && it < kMaxTerms) {
    if (itb > 0.0 && std::fabs(termb) > std::fabs(sum * tol)) {
      axb = axb * (itb + alpha) / ((itb - 1.0 + alpha + beta) * x);
      ixb = ixb + axb;
      mulb = mulb * itb / lambda;
      termb = mulb * ixb;
      sum = sum + termb;
      itb = itb - 1.0;
      it = it + 1;
    } else {
      termb = 0.0;
    }
    if (std::fabs(termf) > std::fabs(sum * tol)) {
      itf = itf + 1.0;
      mulf = mulf * lambda / itf;
      ixf = ixf - axf;
      termf = mulf * ixf;
      sum = sum + termf;
      axf = axf * x * (itf - 1.0 + alpha + beta) / (itf + alpha);
      it = it + 1;
    } else {
      termf = 0.0;
    }
  }
  *p = sum;
  return it;
}

int PlbFnc(double t, double df1, double df2, double nc, double* p) {
  *p = 0.0;
  if (Bad(t) || Bad(df1) || Bad(df2) || Bad(nc) || IsInf(t) || df1 <= 0.0 || df2 <= 0.0 || nc < 0.0 || t < 0.0)
    return 1;
  if (t == 0.0) return 0;
  double x, u;
  BetaVariable(t, df1, df2, &x, &u);
  const double alpha = df1 / 2.0, beta = df2 / 2.0;
  double pv, d;
  if (nc == 0.0) {
    if (Ibeta(x, alpha, beta, &pv, &d) != 0) return 1;
    *p = pv;
    return 0;
  }
  const double lambda = nc / 2.0;
  double n, lb, lw;
  if (StartIndex(lambda, &n) != 0) return 1;
  if (LogBetaTerm(x, u, alpha, beta, n, &lb) != 0) return 1;
  double a0;
  if (Ibeta(x, alpha + n, beta, &a0, &d) != 0) return 1;
  if (LogWeight(lambda, n, &lw) != 0) return 1;
  const int it = Outward(x, alpha, beta, lambda, n, std::exp(lb), std::exp(lw), kHalfEps, p);
  if (it >= kMaxTerms) return 1;
  *p = *p + a0;
  return 0;
}

int LdnFnc(double f, double df1, double df2, double nc, double* ldens) {
  if (Bad(f) || Bad(df1) || Bad(df2) || Bad(nc) || IsInf(f) || IsInf(df1) || IsInf(df2) || IsInf(nc) || f < 0.0 ||
      df1 <= 0.0 || df2 <= 0.0 || nc < 0.0)
    return 1;
  double x, ldxdf;
  if (df1 < df2) {
    const double a = df1 * f / df2;
    x = a * (1.0 / (1.0 + a));
    ldxdf = std::log(df1 / df2) - 2.0 * Ln1px(a);
  } else {
    // x = f / (f + s), s = df2 / df1, written so that f = 0 needs no
    // division by 0.
    const double s = df2 / df1;
    x = f / (f + s);
    ldxdf = -Ln1px(df1 * f / df2) - std::log(f + s);
  }
  const double alpha = df1 / 2.0, beta = df2 / 2.0;
  double lb;
  if (nc == 0.0) {
    if (zldnbet(x, alpha, beta, &lb) != 0) return 1;
    *ldens = IsNaN(lb) ? lb : lb + ldxdf;
    return 0;
  }
  const double lambda = nc / 2.0, xnc = x * lambda;
  // The largest term: where w_j beta(x; alpha + j, beta) stops growing,
  // j^2 + (alpha - 1 - xnc) j - xnc (alpha + beta - 1) = 0.
  const double b = (alpha - 1.0 - xnc) / 2.0;
  const double del = b * b + xnc * (alpha + beta - 1.0);
  double n = del > 0.0 ? std::trunc(-b + std::sqrt(del)) : 0.0;
  if (!(n > 0.0)) n = 0.0;
  if (n > kMaxIndex) return 1;
  double lw;
  if (zldngam(lambda, n + 1.0, &lw) != 0) return 1;
  if (zldnbet(x, alpha + n, beta, &lb) != 0) return 1;
  if (IsNaN(lb)) {
    *ldens = lb;
    return 0;
  }
  const double mulf = lw + lb + ldxdf;
  const double tol = kHalfEps;
  double sum = 0.0, term = 1.0;
  int ip = 0;
  for (double i = n; i >= 1.0; i = i - 1.0) {
    term = term * i * (alpha - 1.0 + i) / ((alpha - 1.0 + beta + i) * xnc);
    if (term < tol * sum) break;
    sum = sum + term;
    ip = ip + 1;
    if (ip > kMaxTerms) return 1;
  }
  double i = n + 1.0;
  term = 1.0;
  while (term > tol * sum) {
    term = term * (xnc / i) * (alpha - 1.0 + beta + i) / (alpha - 1.0 + i);
    i = i + 1.0;
    ip = ip + 1;
    if (ip > kMaxTerms) return 1;
    sum = sum + term;
  }
  *ldens = Ln1px(sum) + mulf;
  return 0;
}

// The record's arguments as zlogfnc takes them.
bool BadRecord(const ARGFNC* q) {
  return Bad(q->x) || Bad(q->ndf) || Bad(q->ddf) || Bad(q->nc) || IsInf(q->x) || IsInf(q->nc) ||
         q->ndf <= kLeastDf || q->ndf > kExactInt || q->ddf <= kLeastDf || q->ddf > kExactInt || q->nc < 0.0 ||
         q->x < 0.0;
}

int SerFnc(ARGFNC* q) {
  if (BadRecord(q)) return 1;
  if (!(q->eps >= kLogEps)) q->eps = kLogEps;
  double x, u;
  BetaVariable(q->x, q->ndf, q->ddf, &x, &u);
  const double alpha = q->ndf / 2.0, beta = q->ddf / 2.0, lambda = q->nc / 2.0;
  double n, lb, lw;
  if (StartIndex(lambda, &n) != 0) return 1;
  if (LogBetaTerm(x, u, alpha, beta, n, &lb) != 0) return 1;
  ARGBET bet{};
  const bool swap = u < x;
  if (swap) {
    bet.x = u;
    bet.a = beta;
    bet.b = alpha + n;
  } else {
    bet.x = x;
    bet.a = alpha + n;
    bet.b = beta;
  }
  bet.eps = q->eps;
  if (zlogbet(&bet) != 0) return 1;
  const double lplb = swap ? bet.lpr : bet.lpl, lprb = swap ? bet.lpl : bet.lpr;
  if (LogWeight(lambda, n, &lw) != 0) return 1;
  double p = 0.0;
  if (Outward(x, alpha, beta, lambda, n, std::exp(lb), std::exp(lw), q->eps, &p) >= kMaxTerms) return 1;
  const double logd = std::log(std::fabs(p));
  const double sign = p > 0.0 ? 1.0 : -1.0;
  const double m = lplb > logd ? lplb : logd;
  const double lpl = m + std::log(std::exp(lplb - m) + sign * std::exp(logd - m));
  const double m2 = lprb > logd ? lprb : logd;
  const double lpr = m2 + std::log(std::exp(lprb - m2) - sign * std::exp(logd - m2));
  // Cancellation down to nothing (or below) is beyond the series: the
  // caller integrates instead.
  if (IsNotFinite(lpl) || IsNotFinite(lpr) || lpl > 0.0 || lpr > 0.0) return 1;
  q->lpl = lpl;
  q->lpr = lpr;
  return 0;
}

int IntFnc(ARGFNC* q) {
  // The integrand needs a noncentrality and a point above 0.
  if (BadRecord(q) || !(q->x > 0.0) || !(q->nc > 0.0)) return 1;
  q->sqrtnc = std::sqrt(q->nc);
  q->ndfm2o2 = q->ndf * 0.5 - 1.0;
  q->ndfm2o4 = q->ndfm2o2 * 0.5;
  q->ddfo2 = q->ddf / 2.0;
  q->lgamma = LnGamma(q->ddfo2);
  q->ddfo2m1 = q->ddfo2 - 1.0;
  q->qscale = (q->ddf * 0.5) / (q->x * q->ndf);
  shrdarg s{};
  s.userptr = q;
  s.i_type = 2;
  s.a = 0.0;
  s.c_type = 1;
  s.quit = 0;
  s.cycles = 10;
  s.base = 2.718281828459045;
  s.eps = 10.0 * kHalfEps;
  s.peak = q->ddfo2;
  s.sigma = 0.5 / std::sqrt(q->ddfo2);
  s.fentry = fntrfnc;
  s.fscale = 1;
  s.oshft = -100000;
  s.nshft = -2147483647;
  s.cntnu = 1;
  q->qs = &s;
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

int LogFnc(ARGFNC* q) {
  const double x = q->x, ndf = q->ndf, ddf = q->ddf, nc = q->nc;
  if (BadRecord(q)) return 1;
  if (x == 0.0) {
    if (q->flag & 1) {
      q->lpl = -kBig;
      q->lpr = 0.0;
    }
    if (q->flag & 2) q->ldens = ndf < 2.0 ? kBig : (ndf == 2.0 ? -nc / 2.0 : -kBig);
    return 0;
  }
  if (nc == 0.0) {
    const double s = ddf / ndf;
    const double ldvdx = std::log((s / (s + x)) / (s + x));
    ARGBET bet{};
    const bool swap = s < x;
    if (swap) {
      bet.x = s / (s + x);
      bet.a = ddf / 2.0;
      bet.b = ndf / 2.0;
    } else {
      bet.x = x / (s + x);
      bet.a = ndf / 2.0;
      bet.b = ddf / 2.0;
    }
    bet.eps = q->eps;
    if (zlogbet(&bet) != 0) return 1;
    if (q->flag & 1) {
      q->lpl = swap ? bet.lpr : bet.lpl;
      q->lpr = swap ? bet.lpl : bet.lpr;
    }
    if (q->flag & 2) q->ldens = bet.ldens + ldvdx;
    return 0;
  }
  const double v = std::pow(ndf * x / (ndf + nc), 0.3333333333333);
  const double a = (ndf + 2.0 * nc) * 0.222222222222222 / ((ndf + nc) * (ndf + nc));
  const double b = 0.2222222222222222 / ddf;
  const double z = ((1.0 - b) * v - (1.0 - a)) / std::sqrt(a + b * v * v);
  q->left = z <= -2.0 ? 1 : 0;
  int rc = 1;
  if (q->flag & 1) {
    if (nc <= 500.0) rc = SerFnc(q);
    if (rc != 0) rc = IntFnc(q);
  }
  if ((q->flag & 2) && (!(q->flag & 1) || rc == 0)) rc = LdnFnc(x, ndf, ddf, nc, &q->ldens);
  return rc;
}

}  // namespace

extern "C" {

int zplbfnc(double t, double df1, double df2, double nc, double* p) {
  return zfpmasked(PlbFnc, t, df1, df2, nc, p);
}

int zldnfnc(double f, double df1, double df2, double nc, double* ldens) {
  return zfpmasked(LdnFnc, f, df1, df2, nc, ldens);
}

int zlogfnc(ARGFNC* q) {
  return zfpmasked(LogFnc, q);
}

int zserfnc(ARGFNC* q) {
  return zfpmasked(SerFnc, q);
}

int zintfnc(ARGFNC* q) {
  return zfpmasked(IntFnc, q);
}

int fntrfnc(double u, void* qv, double* ret) {
  const unsigned csr = zfpmask();
  ARGFNC* q = static_cast<ARGFNC*>(qv);
  shrdarg* s = q->qs;
  if (s == nullptr) {
    zfprest(csr);
    return 1;
  }
  s->cntnu = 0;
  const double d = q->sqrtnc - std::sqrt(u), r = std::sqrt(q->nc * u);
  double v = -0.5 * d * d + q->ndfm2o4 * std::log(u / q->nc);
  IBESSEL b{};
  b.x = r;
  b.nu = q->ndfm2o2;
  b.kode = 2;
  int rc = BesselLog(&b);
  ARGGAM gam{};
  if (rc == 0) {
    gam.z = u * q->qscale;
    gam.a = q->ddfo2;
    gam.eps = 1e-13;
    rc = zloggam(&gam);
  }
  rc = rc != 0 ? 1 : 0;
  v = v + b.pbessel - r + (q->left ? gam.lpr : gam.lpl);
  if (rc == 0 && s->fscale) {
    if (v > (double)s->nshft) {
      if (v > 2147483647.0 || v < -2147483647.0) {
        zfprest(csr);
        return 1;
      }
      s->nshft = (int)std::trunc(v);
    }
    *ret = 0.5 * std::exp(v - (double)s->nshft);
  }
  zfprest(csr);
  return rc;
}

}  // extern "C"
