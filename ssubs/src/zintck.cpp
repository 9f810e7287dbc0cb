// Counting interval boundaries and advancing by intervals.
//
// Every kind is reduced to a count of units (seconds, days, working days,
// thirds or halves of months, months) and its intervals are runs of f
// units; a value with unit index X lies in interval floor((X + o) / f),
// where the shift offset o is 0 without a shift and f - s * k with shift
// index s + 1 (k the units a shift step counts).  Weeks take s - 5 in place
// of s, the zero test included, because day 0 is a Friday: the unshifted
// offset is 7n + 5, so weeks begin on Sunday, and shift index j begins them
// on weekday j.
#include <cmath>
#include <cstdio>

#include "zcalint.h"
#include "zdate.h"
#include "zint.h"

using namespace zcal;

namespace {

// |x| above this cannot be counted.
constexpr double kCountLimit = 1.3407807929942597e152;
// Increments beyond 2^53 are refused.
constexpr double kStepLimit = 9007199254740992.0;
// 2^53 minus the last valid date: |K| * f must stay below it.
constexpr int64_t kGuard = 9007199248151657;

inline int64_t Offset(int64_t f, int64_t s, int64_t k) { return s == 0 ? 0 : f - s * k; }

// Seconds of one unit of a time kind, or 0.
int64_t UnitSeconds(int code) {
  switch (code) {
    case Z_INT_SECOND: return 1;
    case Z_INT_MINUTE: return 60;
    case Z_INT_HOUR: return 3600;
    default: return 0;
  }
}

inline int64_t Per(const INTERVAL* iv) { return iv->intper < 1 ? 1 : iv->intper; }

// ------------------------------------------------------- working days

// Weekday index of a date, 0 Sunday .. 6 Saturday (day 0 is a Friday).
inline int WeekIndex(int64_t date) { return (int)FloorMod(date + 5, 7); }

inline bool DayOff(const INTERVAL* iv, int64_t date) { return iv->weekend[WeekIndex(date)] != 0; }

// Working days a week as the list of days off says.
int Working(const INTERVAL* iv) {
  int n = 0;
  for (int d = 0; d < 7; ++d) n += !iv->weekend[d];
  return n;
}

// The working-day count C: C(x) - C(y) is the number of working days in
// y + 1 .. x.  The cycle runs Saturday, Sunday, Monday, ... from day 1.
int64_t WorkCount(const INTERVAL* iv, int64_t x, int nw) {
  int64_t c = nw * FloorDiv(x, 7);
  const int64_t r = FloorMod(x, 7);
  for (int64_t i = 0; i < r; ++i) c += !iv->weekend[(6 + i) % 7];
  return c;
}

// Back to the nearest working day at or before x.
int64_t BackToWork(const INTERVAL* iv, int64_t x) {
  for (int i = 0; i < 7 && DayOff(iv, x); ++i) --x;
  return x;
}

// One working day back or forward.
int64_t StepWork(const INTERVAL* iv, int64_t x, int dir) {
  x += dir;
  for (int i = 0; i < 7 && DayOff(iv, x); ++i) x += dir;
  return x;
}

// ------------------------------------------------------- month indexes

struct MonthKind {
  int64_t f;          // units an interval
  int64_t per_year;   // units a year
  int64_t unit_days;  // most days a unit
};

// The month-counted kinds, or false for a code the parser never makes.
bool MonthKindOf(int code, int64_t n, MonthKind* k) {
  switch (code) {
    case Z_INT_TENDAY: *k = {n, 36, 11}; return true;
    case Z_INT_SEMIMONTH: *k = {n, 24, 16}; return true;
    case Z_INT_MONTH: *k = {n, 12, 31}; return true;
    case Z_INT_QTR: *k = {3 * n, 12, 31}; return true;
    case Z_INT_SEMIYEAR: *k = {6 * n, 12, 31}; return true;
    case Z_INT_YEAR: *k = {12 * n, 12, 31}; return true;
    default: return false;
  }
}

// Unit index of a date: months from January 1960, or thirds or halves of
// them.
int64_t MonthIndex(int code, int64_t date) {
  int month, day, year;
  zidmdyd(&month, &day, &year, (double)date);
  const int64_t m = (int64_t)(year - 1960) * 12 + (month - 1);
  if (code == Z_INT_TENDAY) return 3 * m + (day > 10) + (day > 20);
  if (code == Z_INT_SEMIMONTH) return 2 * m + (day > 15);
  return m;
}

// The calendar kinds work on dates: a datetime interval takes the date of
// the value.  False for other units or a date outside the valid dates.
bool CalendarDate(const INTERVAL* iv, double x, int64_t* date) {
  double d;
  if (iv->units == 's')
    d = std::floor(x / 86400.0);
  else if (iv->units == 'd')
    d = x;
  else
    return false;
  if (!(d >= (double)Z_DATE_MIN && d <= (double)Z_DATE_MAX)) return false;
  *date = (int64_t)d;
  return true;
}

inline double DiffIntervals(int64_t a, int64_t b, int64_t f, int64_t o) {
  return f == 1 ? (double)(b - a) : (double)(FloorDiv(b + o, f) - FloorDiv(a + o, f));
}

}  // namespace

extern "C" {

double zintck2(const INTERVAL* iv, double x1, double x2) {
  if (!iv || NotFinite(x1) || NotFinite(x2)) return Dot();
  if (std::fabs(x1) > kCountLimit || std::fabs(x2) > kCountLimit) return Dot();
  x1 = std::floor(x1);
  x2 = std::floor(x2);
  const int64_t n = Per(iv);
  const int64_t s = iv->shiftper;
  const int code = iv->intcode;

  if (code == Z_INT_NUMBER) {
    if (iv->units != 'o') return Dot();
    return std::floor(x2 / (double)n) - std::floor(x1 / (double)n);
  }
  if (code < Z_INT_DAY) {
    if (iv->units != 's') return Dot();
    const int64_t unit = UnitSeconds(code);
    if (!unit) {
      printf("zintck2: bad intcode=%i\n", code);
      return Dot();
    }
    const int64_t f = n * unit;
    if (f == 1) return x2 - x1;
    const double o = (double)Offset(f, s, unit);
    return std::floor((x2 + o) / (double)f) - std::floor((x1 + o) / (double)f);
  }

  int64_t d1, d2;
  if (!CalendarDate(iv, x1, &d1) || !CalendarDate(iv, x2, &d2)) return Dot();
  switch (code) {
    case Z_INT_DAY: return DiffIntervals(d1, d2, n, Offset(n, s, 1));
    case Z_INT_WEEK: return DiffIntervals(d1, d2, 7 * n, Offset(7 * n, s - 5, 1));
    case Z_INT_WEEKDAY: {
      const int nw = Working(iv);
      if (nw == 0) return Dot();
      const int64_t c1 = WorkCount(iv, BackToWork(iv, d1), nw);
      const int64_t c2 = WorkCount(iv, BackToWork(iv, d2), nw);
      return DiffIntervals(c1, c2, n, Offset(n, s, 1));
    }
    default: break;
  }
  MonthKind k;
  if (!MonthKindOf(code, n, &k)) {
    printf("zintck2: invalid intcode=%i\n", code);
    return Dot();
  }
  return DiffIntervals(MonthIndex(code, d1), MonthIndex(code, d2), k.f, Offset(k.f, s, 1));
}

double zintnx2(const INTERVAL* iv, double x, double k) {
  if (!iv || NotFinite(x) || NotFinite(k) || std::fabs(k) > kStepLimit) return Dot();
  x = std::floor(x);
  k = std::floor(k);
  const int64_t K = (int64_t)k;
  const int64_t n = Per(iv);
  const int64_t s = iv->shiftper;
  const int code = iv->intcode;

  if (code == Z_INT_NUMBER) {
    if (iv->units != 'o') return Dot();
    if (n == 1) return x + k;
    return k * (double)n + std::floor(x / (double)n) * (double)n;
  }
  if (code < Z_INT_DAY) {
    if (iv->units != 's') return Dot();
    const int64_t unit = UnitSeconds(code);
    if (!unit) {
      printf("zintnx2: bad intcode=%i\n", code);
      return Dot();
    }
    const double f = (double)(n * unit);
    const double o = (double)Offset(n * unit, s, unit);
    return (std::floor((x + o) / f) + k) * f - o;
  }

  int64_t date;
  if (!CalendarDate(iv, x, &date)) return Dot();
  const int64_t absK = K < 0 ? -K : K;
  int64_t r;
  if (code == Z_INT_DAY || code == Z_INT_WEEK) {
    const int64_t f = code == Z_INT_WEEK ? 7 * n : n;
    const int64_t o = code == Z_INT_WEEK ? Offset(f, s - 5, 1) : Offset(f, s, 1);
    if (K != 0 && kGuard / absK < f) return Dot();
    r = f == 1 ? date + K : (K + FloorDiv(date + o, f)) * f - o;
  } else if (code == Z_INT_WEEKDAY) {
    const int nw = Working(iv);
    if (nw == 0) return Dot();
    if (K != 0 && kGuard / absK < n) return Dot();
    r = BackToWork(iv, date);
    int64_t steps = K;
    if (n > 1) {
      const int64_t p = FloorMod(WorkCount(iv, r, nw) + Offset(n, s, 1), n);
      for (int64_t i = 0; i < p; ++i) r = StepWork(iv, r, -1);
      steps = K * n;
    }
    r += 7 * FloorDiv(steps, nw);
    const int64_t fwd = FloorMod(steps, nw);
    for (int64_t i = 0; i < fwd; ++i) r = StepWork(iv, r, 1);
  } else {
    MonthKind mk;
    if (!MonthKindOf(code, n, &mk)) {
      printf("zintnx2: yearbase: bad intcode=%i\n", code);
      return Dot();
    }
    if (K != 0 && kGuard / absK < mk.f * mk.unit_days) return Dot();
    const int64_t X = MonthIndex(code, date);
    const int64_t o = Offset(mk.f, s, 1);
    const int64_t R = mk.f == 1 ? K + X : (K + FloorDiv(X + o, mk.f)) * mk.f - o;
    // The target date from its full year: a year outside the calendar
    // (such as 99) is no date, never a year of the 1900s.
    const int64_t year = FloorDiv(R, mk.per_year) + 1960;
    if (year < Z_YEAR_MIN || year > Z_YEAR_MAX) return Dot();
    const int64_t u = FloorMod(R, mk.per_year);
    int month, day;
    if (code == Z_INT_TENDAY) {
      month = (int)(u / 3) + 1;
      day = (int)(u % 3) * 10 + 1;
    } else if (code == Z_INT_SEMIMONTH) {
      month = (int)(u / 2) + 1;
      day = (int)(u % 2) * 15 + 1;
    } else {
      month = (int)u + 1;
      day = 1;
    }
    r = DayNumber(year, DaysBefore(year, month) + day);
  }
  if (r < Z_DATE_MIN || r > Z_DATE_MAX) return Dot();
  return iv->units == 's' ? (double)r * 86400.0 : (double)r;
}

namespace {

// The same position in the target interval r as x holds in its own, or
// the target's last day or second when the target is too short.
static double SamePosition(const INTERVAL* iv, double x, double k, double r) {
  const double b = zintnx2(iv, x, 0);
  const double e = zintnx2(iv, x, k + 1);
  if (IsMiss(b) || IsMiss(e)) return Dot();
  const double into = std::floor(x) - b;
  return into < e - r ? r + into : e - 1;
}

}  // namespace

double zintnx3(const INTERVAL* iv, double x, double k, int align) {
  if (!iv) return Dot();
  if (align == 'E') {
    if (NotFinite(k)) return Dot();
    k += 1;
  }
  double r = zintnx2(iv, x, k);
  if (IsMiss(r)) return r;
  switch (align) {
    case 'B': return r;
    case 'E': return r - 1;
    case 'M': {
      const double next = zintnx2(iv, r, 1);
      if (IsMiss(next)) return Dot();
      return std::floor((r + next - 1) / 2);
    }
    case 'S': break;
    default: return Dot();
  }
  switch (iv->intcode) {
    case Z_INT_WEEK:
    case Z_INT_TENDAY:
    case Z_INT_SEMIMONTH:
    case Z_INT_MONTH: return SamePosition(iv, x, k, r);
    case Z_INT_QTR:
    case Z_INT_SEMIYEAR:
    case Z_INT_YEAR: {
      // Counted in months: a month interval of the same units stands in.
      INTERVAL m{};
      m.units = iv->units;
      m.intcode = Z_INT_MONTH;
      m.intper = 1;
      const double months = iv->intcode == Z_INT_QTR ? 3 : iv->intcode == Z_INT_SEMIYEAR ? 6 : 12;
      const double k2 = (double)Per(iv) * k * months;
      r = zintnx2(&m, x, k2);
      if (IsMiss(r)) return r;
      return SamePosition(&m, x, k2, r);
    }
    default: return r;
  }
}

}  // extern "C"
