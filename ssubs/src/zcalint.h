// Helpers of the calendar, literal and interval routines (not part of the
// module's interface): missing values by their bits, floor division, leap
// years, day numbers and their split into calendar fields.
#pragma once

#include <bit>
#include <cstdint>

#include "zdate.h"
#include "ztrans.h"

namespace zcal {

inline double Dot() { return std::bit_cast<double>(Z_MISS_BITS_DOT); }

// Any missing value: the top 16 bits all ones.
inline bool IsMiss(double x) { return (std::bit_cast<uint64_t>(x) >> 48) == 0xFFFF; }

// Any NaN or infinity, missing values included: no ordered compare may see
// such a value (a NaN raises the invalid-operation trap).
inline bool NotFinite(double x) { return ((std::bit_cast<uint64_t>(x) >> 52) & 0x7FF) == 0x7FF; }

// Division and remainder rounding toward minus infinity; b > 0.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}
inline int64_t FloorMod(int64_t a, int64_t b) {
  int64_t m = a % b;
  return m < 0 ? m + b : m;
}

inline bool IsLeap(int64_t y) { return y % 4000 != 0 && (y % 400 == 0 || (y % 4 == 0 && y % 100 != 0)); }

// Leap days before year y.
inline int64_t LeapsBefore(int64_t y) {
  const int64_t p = y - 1;
  return FloorDiv(p, 4) - FloorDiv(p, 100) + FloorDiv(p, 400) - FloorDiv(p, 4000);
}

// Day number of day `doy` (1-based) of year y.
inline int64_t DayNumber(int64_t y, int64_t doy) { return 365 * y + LeapsBefore(y) + doy - 715875; }

// Days before month m (1..12) in year y.
inline int64_t DaysBefore(int64_t y, int m) { return dbm[m - 1] + (m > 2 && IsLeap(y) ? 1 : 0); }

inline int MonthLength(int64_t y, int m) { return m == 2 ? 28 + (IsLeap(y) ? 1 : 0) : dpm[m - 1]; }

// Calendar fields of a day number.
struct Ymd {
  int64_t year;
  int64_t doy;  // day of the year, 1-based
  int month;
  int day;
};

// Splits a day number; exact over the valid dates.
inline Ymd Split(int64_t date) {
  const int64_t n = date + 715875;
  const int64_t k = FloorDiv(n, 146100) + FloorDiv(n, 1461) - FloorDiv(n, 36525) - FloorDiv(n, 1461000) + 1;
  Ymd r;
  r.year = FloorDiv(n - k, 365);
  r.doy = date - (365 * r.year + LeapsBefore(r.year) - 715875);
  const int* len = IsLeap(r.year) ? dpml : dpm;
  int64_t d = r.doy;
  int m = 0;
  while (m < 11 && d > len[m]) d -= len[m++];
  r.month = m + 1;
  r.day = (int)d;
  return r;
}

// A two-digit year (0..99) resolved by the cutoff into *full; false when
// the cutoff takes it outside the valid years.
inline bool ResolveYear(int64_t y, int64_t* full) {
  const int64_t c = g_yearcutoff.load(std::memory_order_relaxed);
  const int64_t cm = c % 100;
  const int64_t base = c - cm;  // no overflow: cm has the sign of c
  if (base < Z_YEAR_MIN - 200 || base > Z_YEAR_MAX) return false;
  int64_t r = y + base;
  if (y < cm) r += 100;
  if (r < Z_YEAR_MIN || r > Z_YEAR_MAX) return false;
  *full = r;
  return true;
}

// Whether a date is within the valid dates (a NaN is not).
inline bool DateInRange(double d) { return !NotFinite(d) && d >= (double)Z_DATE_MIN && d < (double)Z_DATE_MAX + 1; }

// Whether a datetime is within the valid datetimes (a NaN is not).
inline bool DttmInRange(double t) { return !NotFinite(t) && t >= Z_DTTM_MIN && t < Z_DTTM_END; }

}  // namespace zcal
