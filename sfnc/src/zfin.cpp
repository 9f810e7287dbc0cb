// The interest, annuity and cash-flow routines behind COMPOUND, MORT,
// SAVING, IRR, INTRR, NPV and NETPV.
#include "zfin.h"

#include <cmath>
#include <cstdio>

#include "fnc.h"
#include "znum.h"
#include "zspec.h"

namespace {

constexpr double kT = kZfinTiny;
constexpr double kB = 5.643803094122288e102;  // largest magnitude SAVING takes
constexpr double kHalfEps = 1.110223024625157e-16;  // 2^-53
constexpr double kFlowMax = 1.3407807929942597e152;
constexpr double kHuge = 1.3407807929943e154;
constexpr double kSmallR = 2.812644285236322e-102;
constexpr double kExpMax = 709.78271289338;

double Fail(int* rc, int code) {
  *rc = code;
  return fncmissing();
}

// -(1 + r)^-n + 1, accurate near r = 0.
double Annuity1(double r, double n) { return -zexpm1(-n * zln1px(r)); }

// The rate of MORT by Newton's iteration on the annuity factor.
double MortRate(double a, double p, double n) {
  // For a = 1000, p = 100, n = 12 the guess is 0.1 - 0.0694 = 0.0306. When a = n p it is 0, the
  // exact rate, and the test below returns before -e / r could divide by it.
  double r = p / a - a / (n * n * p);
  if (std::fabs(r) < 1e-9) return 0.0;
  if (r <= -0.8) r = -0.8;
  for (int step = 0; step < 100; ++step) {
    const double e = zexpm1(-n * zln1px(r));
    const double g = -e / r - a / p;
    if (std::fabs(g) < 1e-9) return r;
    // The slope of g: e + 1 is (1 + r)^-n, so the two terms are n (1 + r)^(-n-1) / r and -(1 - (1
    // + r)^-n) / r^2.
    const double dg = n * (e + 1.0) / (1.0 + r) / r + e / (r * r);
    double next = r - g / dg;
    // Halfway from the last rate to -1 when the step goes past -1.
    if (next <= -1.0) next = (r - 1.0) / 2.0;
    // A rate of 0 would divide by zero in the next pass, so the search ends here as it does when
    // the steps run out.
    if (!std::isfinite(next) || next == 0.0) return 0.0;
    r = next;
  }
  return 0.0;
}

// The rate of SAVING by Newton's iteration; 0 or status 1.
double SavingRate(double f, double p, double n, int* rc) {
  double r = 0.01;
  for (int step = 0; step < 100; ++step) {
    int prc = 0;
    const double t = zpower(1.0 + r, n + 1.0, &prc);
    if (prc != 0) return Fail(rc, 1);
    // d / r is what n payments of 1, each made at the start of its period, grow to; the rate is
    // found when it equals f / p.
    const double d = t - (1.0 + r);
    if (!(std::fabs(d) <= kB) || std::fabs(r) < kSmallR) return Fail(rc, 1);
    const double g = d / r - f / p;
    if (std::fabs(g) < 1e-9) return r;
    if (!(std::fabs(t) <= kB) || std::fabs(1.0 + r) < kSmallR) return Fail(rc, 1);
    const double dg = ((n + 1.0) * t / (1.0 + r) - 1.0 - d / r) / r;
    if (!(std::fabs(g) <= kHuge) || !(std::fabs(dg) >= kT)) return Fail(rc, 1);
    r -= g / dg;
  }
  return Fail(rc, 1);
}

// P(v) and P'(v) over flows start .. n - 1 by Horner's rule.
void Horner(zcashflow_t f, void* dat, int start, int n, double v, double* pv, double* dpv) {
  double s = 0.0, ds = 0.0;
  for (int i = n - 1; i >= start; --i) {
    const double c = f(i, dat);
    // ds needs the s of the previous pass, so it must be updated first. Flows -100 and 110 at v =
    // 1 give P = 10 and P' = 110.
    ds = ds * v + s;
    s = s * v + (fncismiss(c) ? 0.0 : c);
  }
  *pv = s;
  *dpv = ds;
}

// One Newton search for a root of P over v; `low` keeps v in (0, 1],
// otherwise v stays at 1 or above.  Gives whether |P| fell below tau.
bool RootSearch(zcashflow_t f, void* dat, int start, int n, double tau, bool low, double* v) {
  double x = 1.0;
  for (int step = 0; step < 40; ++step) {
    double pv, dpv;
    Horner(f, dat, start, n, x, &pv, &dpv);
    if (std::fabs(pv) < tau) {
      *v = x;
      return true;
    }
    const double d = (std::fabs(dpv) <= kT || !(std::fabs(pv) < kHuge)) ? 100.0 * kHalfEps : pv / dpv;
    double next = x - d;
    if (low) {
      // x is in (0, 1], so half of it is too; the negated test sends a NaN step here as well.
      if (!(next > 0.0) || next > 1.0) next = x / 2.0;
    } else if (!(next >= 1.0)) {
      next = x + 1.0;
    }
    x = next;
  }
  *v = x;
  return false;
}

}  // namespace

extern "C" {

double zcmpnd(double a, double f, double r, double n, int iflag, int* rc) {
  *rc = 0;
  const double rmin = -0.999999999;
  int prc = 0;
  switch (iflag) {
    case 1: {
      // The ranges here and below are tested as !(...) so that a NaN argument fails too.
      if (!(f >= 0.0 && r > rmin && n >= 0.0)) return Fail(rc, 1);
      const double t = zpower(1.0 + r, n, &prc);
      if (prc != 0 || !(t >= kT)) return Fail(rc, 1);
      return f / t;
    }
    case 2: {
      if (!(a >= 0.0 && r > rmin && n >= 0.0)) return Fail(rc, 1);
      const double t = zpower(1.0 + r, n, &prc);
      if (prc != 0) return Fail(rc, 1);
      return a * t;
    }
    case 3:
      if (!(f > 0.0 && a > 0.0 && n > kT)) return Fail(rc, 1);
      // The difference of logs cannot overflow as f / a could. a = 100, f = 121, n = 2 gives
      // exp(0.1906 / 2) - 1 = 0.1.
      return std::exp((std::log(f) - std::log(a)) / n) - 1.0;
    case 4: {
      if (!(f > 0.0 && a > 0.0 && r > rmin)) return Fail(rc, 1);
      const double l = std::log(1.0 + r);
      if (!(l >= kT)) return Fail(rc, 1);
      return (std::log(f) - std::log(a)) / l;
    }
    default:
      printf("zcmpnd: bad flag=%i", iflag);
      return Fail(rc, 1);
  }
}

double zmort(double a, double p, double r, double n, int retarg, int* rc) {
  *rc = 0;
  switch (retarg) {
    case 1:
      if (!(r > -1.0 && n >= 0.0)) return *rc = 1, 0.0;
      if (std::fabs(r) < 1e-10) return p * n;
      return p * Annuity1(r, n) / r;
    case 2:
      if (!(r > -1.0 && n > 0.0)) return *rc = 1, 0.0;
      if (std::fabs(r) < 1e-10) return a / n;
      return a * r / Annuity1(r, n);
    case 3:
      if (!(a > 0.0 && p > 0.0 && n > 0.0)) return *rc = 2, 0.0;
      return MortRate(a, p, n);
    case 4:
      if (!(a > kT && p > kT && r > -1.0)) return *rc = 3, 0.0;
      // The payment must exceed the first period's interest or the debt never falls: a = 1000 at r
      // = 0.1 needs p above 100. Otherwise the logarithm of 1 - r a / p below would not exist.
      if (!(a / p * r < 1.0 - 1e-10)) return *rc = 4, 0.0;
      if (std::fabs(r) < 1e-10) return a / p;
      return -zln1px(-r * a / p) / zln1px(r);
    default:
      return *rc = 1, 0.0;
  }
}

double zsaving(double f, double p, double r, double n, int iarg, int* rc) {
  *rc = 0;
  int prc = 0;
  switch (iarg) {
    case 1: {
      if (!(r > -0.99999999 && r <= kB && n > 0.0 && n <= kB && std::fabs(p) <= kB)) return Fail(rc, 1);
      if (std::fabs(r) < kT) return p * n;
      const double t = zpower(1.0 + r, n + 1.0, &prc);
      if (prc != 0 || !(std::fabs(t) <= kB)) return Fail(rc, 1);
      return p * (t - (1.0 + r)) / r;
    }
    case 2: {
      if (!(r > -0.9999999 && r <= kB && n >= kT && std::fabs(f) <= kB)) return Fail(rc, 1);
      if (std::fabs(r) < kT) return f / n;
      const double t = zpower(1.0 + r, n + 1.0, &prc);
      if (prc != 0 || !(std::fabs(t - (1.0 + r)) >= kT)) return Fail(rc, 1);
      return f * r / (t - (1.0 + r));
    }
    case 3:
      if (!(f > kT && f <= kB && p > kT && p <= kB && n > kT && n <= kB - 1.0)) return Fail(rc, 1);
      return SavingRate(f, p, n, rc);
    case 4: {
      if (!(f > 0.0 && f <= kB && p > kT && p <= kB && r > -0.999999999 && r < kB)) return Fail(rc, 1);
      // m is (1 + r)^(n + 1), hence the final - 1. f = 231, p = 100, r = 0.1 gives m = 1.331 =
      // 1.1^3, so n = 2.
      const double m = f * r / p + 1.0 + r;
      if (!(m > 0.0)) return Fail(rc, 1);
      const double l = std::log(1.0 + r);
      if (!(std::fabs(l) >= kT)) return Fail(rc, 1);
      return std::log(m) / l - 1.0;
    }
    default:
      return Fail(rc, 1);
  }
}

double zirr(double per, int n, zcashflow_t f, void* dat, int* rc) {
  *rc = 0;
  if (fncismiss(per)) return fncmissing();
  if (!(per >= 0.0) || std::isinf(per) || n < 2 || n > 32767 || !f) return Fail(rc, 1);
  int start = 0;
  // Leading flows that are missing or practically zero only multiply P by a power of v, so
  // dropping them leaves its positive roots alone.
  for (; start < n; ++start) {
    const double c = f(start, dat);
    if (!fncismiss(c) && !(std::fabs(c) <= kHalfEps)) break;
  }
  if (n - start < 2) return Fail(rc, 1);
  double a = 0.0;
  for (int i = start; i < n; ++i) {
    const double c = f(i, dat);
    if (fncismiss(c)) continue;
    if (!(std::fabs(c) <= kFlowMax)) return Fail(rc, 1);
    if (std::fabs(c) > a) a = std::fabs(c);
  }
  if (a < kT) return Fail(rc, 1);
  const double tau = 10.0 * a * 1.053671212772351e-08;
  double v = 1.0;
  // v stands for 1 / (1 + rate). The first search covers rates from 0 up; only its failure starts
  // the second, for rates of 0 or below. Flows -100 and 110 step from v = 1 to 1 - 10 / 110 = 1 /
  // 1.1, a rate of 0.1.
  if (!RootSearch(f, dat, start, n, tau, true, &v) && !RootSearch(f, dat, start, n, tau, false, &v))
    return Fail(rc, 1);
  if (v <= kHalfEps) return Fail(rc, 1);
  if (per == 0.0) return -std::log(v);
  int prc = 0;
  // The rate of one flow interval is compounded over per intervals: 1% with per = 12 gives 1.01^12
  // - 1 = 0.1268.
  const double t = zpower(v, per, &prc);
  if (prc != 0) return Fail(rc, prc);
  if (t == 0.0) return fncmissing();
  return 1.0 / t - 1.0;
}

double znpv(double rate, double per, int n, zcashflow_t f, void* d, int* rc) {
  *rc = 0;
  if (fncismiss(rate)) return fncmissing();
  if (!(rate >= 0.0 && rate < kExpMax)) return Fail(rc, 1);
  if (fncismiss(per)) return fncmissing();
  if (!(per >= 0.0) || std::isinf(per) || n < 1 || !f) return Fail(rc, 1);
  double w;
  if (per == 0.0) {
    w = std::exp(-rate);
  } else {
    int prc = 0;
    // w discounts over one flow interval: a rate of 0.21 with per = 2 gives 1 / 1.1.
    w = zpower(1.0 / (1.0 + rate), 1.0 / per, &prc);
    if (prc != 0) return Fail(rc, 1);
  }
  double sum = 0.0;
  bool any = false;
  for (int i = n - 1; i >= 0; --i) {
    double c = f(i, d);
    if (fncismiss(c)) {
      c = 0.0;
    } else {
      if (!(std::fabs(c) <= kFlowMax)) return Fail(rc, 1);
      any = true;
    }
    // Working backwards leaves flow 0 undiscounted, and a missing flow still holds its place in
    // time. -100 and 121 at w = 1 / 1.1 give -100 + 110 = 10.
    sum = i == n - 1 ? c : c + w * sum;
  }
  return any ? sum : fncmissing();
}

double zqlog(double x) {
  int k = 0;
  const double m = std::frexp(x, &k);
  // x is m * 2^k with m in [0.5, 1), and 1 - 1 / m replaces log2 m. That is exact at powers of 2
  // and up to about 0.06 too high between them: 6 gives 1.848 against 1.792. Below 1 the 0.06 is
  // taken off, which puts the result at or under ln x.
  const double l = ((double)k + 1.0 - 1.0 / m) * 0.6931471805599453;
  return x < 1.0 ? l - 0.06 : l;
}

}  // extern "C"
