// Interval count and advance over the 13 named intervals, for the weekday
// formats: zintck counts the interval boundaries between two values, zintnx
// moves a value by whole intervals to the start of the interval it lands in.
#include <cfenv>
#include <cmath>
#include <cstring>

#include "vzint.h"
#include "zdate.h"
#include "zfmdate.h"
#include "zfmdint.h"

namespace {

// The names by code, 8 characters each.
constexpr char intable[] =
    "        DAY     WEEK    MONTH   QTR     YEAR    DTDAY   DTWEEK  DTMONTH DTQTR   DTYEAR  HOUR    MINUTE  SECOND  ";
static_assert(sizeof intable == 112 + 1);
constexpr int kNames = 14;

// What a code is worked as, after the DT names have become their day forms
// and HOUR, MINUTE and SECOND codes 6, 7 and 8.
enum Kind { kBlank, kDay, kWeek, kMonth, kQtr, kYear, kHour, kMinute, kSecond };

struct Interval {
  Kind kind;
  bool dt;  // the values are datetimes, worked on as their days
};

// Magnitudes from which sums and products are worked with the traps held.
constexpr double kBig = 1e290;

bool Awkward(double v) {
  const double a = std::fabs(v);
  return a >= kBig || (a != 0 && a < zdt::kTiny);
}

// 8 characters of the name; reading stops at a zero byte.
void Name8(const char* in, bool upper, char* out) {
  int i = 0;
  for (; i < 8 && in[i]; ++i) {
    char c = in[i];
    if (upper && c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    out[i] = c;
  }
  for (; i < 8; ++i) out[i] = ' ';
}

int Code(const char* name8) {
  for (int i = 0; i < kNames; ++i)
    if (memcmp(intable + 8 * i, name8, 8) == 0) return i;
  return -1;
}

bool Resolve(const char* p, Interval* iv) {
  if (!p) return false;
  char n[8];
  Name8(p, true, n);
  const int c = Code(n);
  if (c < 0) return false;
  iv->dt = c >= 6 && c <= 10;
  iv->kind = (Kind)(c >= 6 ? c - 5 : c);
  return true;
}

bool DateKind(Kind k) { return k >= kDay && k <= kYear; }
bool PartKind(Kind k) { return k >= kMonth && k <= kYear; }

// A datetime's day: floor(s / 86400) on a shifted, non-negative base.
double Days(double s) { return std::floor((s + 11360476800.0) / 86400.0) - 131487.0; }

bool InDates(double x) { return x >= (double)Z_DATE_MIN && x <= (double)Z_DATE_MAX; }

// Year and month of a date; false when they cannot be found.
bool YearMonth(double x, double* y, double* m) {
  double d;
  zymdjul(y, m, &d, zjuldat(x));
  return !vz::IsNaN(*y) && !vz::IsNaN(*m) && !vz::IsNaN(d) && *y >= 0 && *m >= 0 && d >= 0;
}

// Day 1 of a month; "." for a year outside the valid years (a result below
// 100 would otherwise be read as a two-digit year).
double FirstDay(double m, double y) {
  if (!(y >= Z_YEAR_MIN && y <= Z_YEAR_MAX) || !(m >= 1 && m <= 12)) return vz::StdMissing();
  const double r = zmdy(m, 1, y);
  return vz::IsMissing(r) ? vz::StdMissing() : r;
}

// f() as it is, or with the traps held when an operand is awkward; a
// result that is no finite number becomes ".".
template <class F>
double Worked(bool awkward, F f) {
  if (!awkward) return f();
  fenv_t env;
  feholdexcept(&env);
  const double r = f();
  fesetenv(&env);
  return vz::IsNonFinite(r) ? vz::StdMissing() : r;
}

}  // namespace

extern "C" {

int zintokc(const char* interval) {
  if (!interval) return -1;
  char n[8];
  Name8(interval, false, n);
  return Code(n);
}

double zintck(const char* pinterval, double last, double current) {
  Interval iv;
  if (vz::IsNonFinite(last) || vz::IsNonFinite(current) || !Resolve(pinterval, &iv)) return vz::StdMissing();
  if (iv.dt) {
    last = Days(last);
    current = Days(current);
  }
  if (DateKind(iv.kind) && (!InDates(last) || !InDates(current))) return vz::StdMissing();
  double yl = 0, ml = 0, yc = 0, mc = 0;
  if (PartKind(iv.kind) && (!YearMonth(last, &yl, &ml) || !YearMonth(current, &yc, &mc)))
    return vz::StdMissing();
  const double y = yc - yl;
  return Worked(Awkward(last) || Awkward(current), [&]() -> double {
    switch (iv.kind) {
      case kWeek:
        return std::floor((current + 5) / 7) - std::floor((last + 5) / 7);
      case kMonth:
        return y * 12 + mc - ml;
      case kQtr:
        return std::trunc((mc + 2) / 3) + y * 4 - std::trunc((ml + 2) / 3);
      case kYear:
        return y;
      case kHour:
        return std::floor(current / 3600) - std::floor(last / 3600);
      case kMinute:
        return std::floor(current / 60) - std::floor(last / 60);
      case kBlank:
      case kDay:
      case kSecond:
        break;
    }
    // DAY, SECOND and the blank name: the absolute difference.
    return std::fabs(std::floor(current) - std::floor(last));
  });
}

double zintnx(const char* pinterval, double current, double periods) {
  Interval iv;
  if (vz::IsNonFinite(current) || vz::IsNonFinite(periods) || !Resolve(pinterval, &iv)) return vz::StdMissing();
  if (iv.dt) current = Days(current);
  if (DateKind(iv.kind) && !InDates(current)) return vz::StdMissing();
  double y = 0, m = 0;
  if (PartKind(iv.kind) && !YearMonth(current, &y, &m)) return vz::StdMissing();
  return Worked(Awkward(current) || Awkward(periods), [&]() -> double {
    double r;
    switch (iv.kind) {
      case kWeek: {
        const double e = (current + 5.00000001) / 7;
        double f = std::trunc(e);
        if (e != f && current < -5) f -= 1;
        r = 7 * (f + periods) - 5;
        break;
      }
      case kMonth: {
        const double e = y * 12 + m - 1 + periods;
        r = FirstDay(std::fmod(std::trunc(e), 12) + 1, std::floor(e / 12));
        break;
      }
      case kQtr: {
        const double q = std::trunc((m - 1) / 3) + y * 4 + periods;
        r = FirstDay(std::fmod(std::trunc(q), 4) * 3 + 1, std::floor(q / 4));
        break;
      }
      case kYear:
        r = FirstDay(1, y + std::trunc(periods));
        break;
      case kHour:
        return (std::floor(current / 3600) + periods) * 3600;
      case kMinute:
        return (std::floor(current / 60) + periods) * 60;
      default:
        r = current + periods;
        break;
    }
    if (vz::IsMissing(r)) return r;
    return iv.dt ? r * 86400 : r;
  });
}

}  // extern "C"
