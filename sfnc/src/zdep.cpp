// Depreciation by declining balance (with or without the switch to
// straight-line), straight-line, sum of years' digits and rate tables.
// F(p) is the fraction of the value written off by the end of period p.
#include "zdep.h"

#include <cmath>

#include "fnc.h"
#include "znum.h"

namespace {

constexpr double kSmall = 1.491668147e-154;
constexpr double kLarge = 1.3407807929943e154;
constexpr double kWhole = 9007199254740992.0;  // 2^53
constexpr double kCube = 5.643803094122288e102;

// Missing, or no number at all: either way the argument is unusable.
bool Unusable(double x) { return fncnotfinite(x) != 0; }

// Not a whole number, with the value scaled up before flooring (so that a
// negative whole number fails as well).
bool NotWhole(double v) {
  return std::fabs(v - std::trunc(std::floor(v * 1.0000000000001137))) > 4.547473508864643e-13;
}

int CheckDb(double per, double value, double years, double rate) {
  if (Unusable(per)) return -1;
  if (Unusable(value)) return -2;
  if (Unusable(years)) return -3;
  if (Unusable(rate)) return -4;
  if (!(years >= kSmall && years <= kLarge)) return -3;
  if (!(rate > 0.0 && rate <= kLarge)) return -4;
  return 0;
}

int CheckDbsl(double per, double value, double years, double rate) {
  if (Unusable(per)) return -1;
  if (Unusable(value)) return -2;
  if (Unusable(years)) return -3;
  if (Unusable(rate)) return -4;
  if (!(years > 0.0 && years < kWhole) || NotWhole(years)) return -3;
  if (!(per < kWhole) || NotWhole(per)) return -1;
  if (!(rate > 0.0 && rate < kWhole)) return -4;
  return 0;
}

int CheckSl(double per, double value, double years) {
  if (Unusable(per)) return -1;
  if (Unusable(value)) return -2;
  if (Unusable(years) || !(years >= kSmall)) return -3;
  return 0;
}

int CheckSyd(double per, double value, double years) {
  if (Unusable(per)) return -1;
  if (Unusable(value)) return -2;
  if (Unusable(years)) return -3;
  if (!(std::fabs(value) <= kLarge)) return -2;
  if (!(years >= kSmall && years <= kCube)) return -3;
  return 0;
}

// Declining balance; fractional periods write off their part of the next
// period at that period's rate.
double Db(double p, double years, double rate, int* rc) {
  if (p <= 0.0) return 0.0;
  const double r = rate / years;
  if (r >= 1.0 && r * p >= 1.0) return 1.0;
  const double k = std::floor(p), phi = p - k;
  int prc = 0;
  const double t = zpower(1.0 - r, k, &prc);
  if (prc != 0) return *rc = prc, 0.0;
  return 1.0 - t * (1.0 - phi * r);
}

// Declining balance until straight-line over the remaining periods writes
// off more; whole periods and years.
double Dbsl(double p, double years, double rate, int* rc) {
  if (p <= 0.0) return 0.0;
  if (p >= years) return 1.0;
  const double r = rate / years;
  if (r >= 1.0 && r * p >= 1.0) return 1.0;
  double s = rate < kSmall ? 1.0 : std::trunc(years - years / rate + 2.0 + 1e-12);
  // A rate below straight-line's switches at once.
  if (s < 1.0) s = 1.0;
  int prc = 0;
  if (p < s) {
    const double t = zpower(1.0 - r, p, &prc);
    if (prc != 0) return *rc = prc, 0.0;
    return 1.0 - t;
  }
  const double b = zpower(1.0 - r, s - 1.0, &prc);
  if (prc != 0) return *rc = prc, 0.0;
  return 1.0 - b * (years - p) / (years - s + 1.0);
}

double Syd(double p, double years) {
  if (p <= 0.0) return 0.0;
  if (p >= years) return 1.0;
  const double n = std::floor(years), k = std::floor(p);
  return ((years - (k - 1.0) / 2.0) * k + (p - k) * (years - k)) /
         (n * (years - (n - 1.0) / 2.0) + (years - n) * (years - n));
}

// value * F, or the failure of the check or the power.
template <typename F>
double Accumulated(double per, double value, int check, int* rc, F frac) {
  *rc = check;
  if (check != 0) return fncmissing();
  const double f = frac(per, rc);
  if (*rc != 0) return fncmissing();
  return value * f;
}

template <typename F>
double Within(double per, double value, int check, int* rc, F frac) {
  *rc = check;
  if (check != 0) return fncmissing();
  const double f1 = frac(per, rc);
  if (*rc != 0) return fncmissing();
  const double f0 = frac(per - 1.0, rc);
  if (*rc != 0) return fncmissing();
  return value * (f1 - f0);
}

// The common check of the rate tables.
int CheckTab(double per, int n, zcashflow_t f, void* d) {
  if (n <= 0 || !f) return 1;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = f(i, d);
    if (!(t >= 0.0 && t <= 1.0)) return 1;
    if ((double)i <= per) sum += t;
  }
  // The sum may carry the rounding of its terms.
  if (!(sum <= 1.0 + (double)n * 2.220446049250313e-16)) return 1;
  return 0;
}

}  // namespace

extern "C" {

double zdcdb(double per, double value, double years, double rate, int* rc) {
  return Accumulated(per, value, CheckDb(per, value, years, rate), rc,
                     [&](double p, int* c) { return Db(p, years, rate, c); });
}
double zdpdb(double per, double value, double years, double rate, int* rc) {
  return Within(per, value, CheckDb(per, value, years, rate), rc,
                [&](double p, int* c) { return Db(p, years, rate, c); });
}
double zdcdbsl(double per, double value, double years, double rate, int* rc) {
  return Accumulated(per, value, CheckDbsl(per, value, years, rate), rc,
                     [&](double p, int* c) { return Dbsl(p, years, rate, c); });
}
double zdpdbsl(double per, double value, double years, double rate, int* rc) {
  return Within(per, value, CheckDbsl(per, value, years, rate), rc,
                [&](double p, int* c) { return Dbsl(p, years, rate, c); });
}
double zdcsl(double per, double value, double years, int* rc) {
  *rc = CheckSl(per, value, years);
  if (*rc != 0) return fncmissing();
  if (per <= 0.0) return 0.0;
  if (years <= per) return value;
  return value * per / years;
}
double zdpsl(double per, double value, double years, int* rc) {
  *rc = CheckSl(per, value, years);
  if (*rc != 0) return fncmissing();
  if (per <= 0.0) return 0.0;
  return value * (std::fmin(per, years) - std::fmin(std::fmax(per - 1.0, 0.0), years)) / years;
}
double zdcsyd(double per, double value, double years, int* rc) {
  return Accumulated(per, value, CheckSyd(per, value, years), rc, [&](double p, int*) { return Syd(p, years); });
}
double zdpsyd(double per, double value, double years, int* rc) {
  return Within(per, value, CheckSyd(per, value, years), rc, [&](double p, int*) { return Syd(p, years); });
}

double zdptab(double per, double value, int n, zcashflow_t f, void* d, int* rc) {
  *rc = CheckTab(per, n, f, d);
  if (*rc != 0) return fncmissing();
  if (per <= 0.0 || per >= (double)n + 1.0) return 0.0;
  const double e = std::floor(per), phi = per - e;
  const int ie = (int)e;
  const double te = ie >= 1 ? f(ie - 1, d) : 0.0;
  const double tn = ie + 1 <= n ? f(ie, d) : 0.0;
  return value * ((1.0 - phi) * te + phi * tn);
}

double zdctab(double per, double value, int n, zcashflow_t f, void* d, int* rc) {
  *rc = CheckTab(per, n, f, d);
  if (*rc != 0) return fncmissing();
  if (per <= 0.0) return 0.0 * value;
  const double m = std::fmin(per, (double)n), k = std::floor(m);
  const int ik = (int)k;
  double a = 0.0;
  for (int i = 0; i < ik; ++i) a += f(i, d);
  if (ik < n) a += (m - k) * f(ik, d);
  return value * a;
}

}  // extern "C"
