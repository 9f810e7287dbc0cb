// The calendar: month tables, the two-digit-year cutoff, Julian values, the
// integer calendar routines and the host clock.
#include <cmath>

#include "hsutil.h"
#include "zcalint.h"
#include "zdate.h"

using namespace zcal;

// Converts between calendar parts, Julian values (year * 1000 + day of the year) and day numbers
// that count from 1 January 1960 as 0. The checked conversions come first: they resolve years
// below 100 through the shared cutoff and give a missing value for input they refuse. The integer
// conversions after them check nothing and add 1900 to such years, whatever the cutoff is.
// DayNumber and Split do the day arithmetic for both, with the month tables defined here.
std::atomic<int64_t> g_yearcutoff{Z_YEARCUTOFF_DEFAULT};

namespace {

// Julian value checked and split: the full year and the day of the year.
bool JulianFields(double jul, int64_t* year, int64_t* doy) {
  if (NotFinite(jul)) return false;
  const double t = std::trunc(jul);
  // Years above 20000 begin at 20001000.
  if (t < 1.0 || t >= 20001000.0) return false;
  const int64_t j = (int64_t)t;
  int64_t y = j / 1000;
  const int64_t d = j - 1000 * y;
  if (y >= 100 && y < Z_YEAR_MIN) return false;
  if (d < 1 || d > 366) return false;
  // The year is resolved before the leap test, which needs all its digits: 366 is day 366 of year
  // 0, valid under a cutoff of 1926 because that year becomes 2000.
  if (y < 100 && !ResolveYear(y, &y)) return false;
  if (d > 365 + (IsLeap(y) ? 1 : 0)) return false;
  *year = y;
  *doy = d;
  return true;
}

}  // namespace

extern "C" {

const Z_MONTH g_months[12] = {{"JAN", 31}, {"FEB", 29}, {"MAR", 31}, {"APR", 30}, {"MAY", 31}, {"JUN", 30},
                              {"JUL", 31}, {"AUG", 31}, {"SEP", 30}, {"OCT", 31}, {"NOV", 30}, {"DEC", 31}};
// The 0 for February is a gap: zjulymd copies the table and sets that entry to 28 or 29.
const int dayspermonth[12] = {31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int dpm[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int dpml[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int dbm[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Stored unchecked; ResolveYear judges the cutoff at each use. With 1926, year 26 is 1926 and year
// 25 is 2025.
void setg_yearcutoff(long year) { g_yearcutoff.store(year, std::memory_order_relaxed); }

double zjulymd(double year, double month, double day) {
  if (NotFinite(year) || NotFinite(month) || NotFinite(day)) return Dot();
  if (!(month >= 1.0 && month <= 12.0) || !(day >= 1.0 && day <= 31.0)) return Dot();
  if (!((year >= 0.0 && year <= 99.0) || (year >= Z_YEAR_MIN && year <= Z_YEAR_MAX))) return Dot();
  int64_t y = (int64_t)year;
  const int m = (int)month;
  if (y < 100 && !ResolveYear(y, &y)) return Dot();
  int mlen[12];
  for (int i = 0; i < 12; ++i) mlen[i] = dayspermonth[i];
  mlen[1] = 28 + (IsLeap(y) ? 1 : 0);
  // The day is compared before it is truncated: 30.5 is refused in April, while 29.5 counts as 29.
  if (day > mlen[m - 1]) return Dot();
  int64_t before = 0;
  for (int i = 0; i < m - 1; ++i) before += mlen[i];
  return (double)(y * 1000 + before + (int64_t)day);
}

double zdatjul(double jul) {
  int64_t y, d;
  if (!JulianFields(jul, &y, &d)) return Dot();
  return (double)DayNumber(y, d);
}

double zdatymd(double year, double month, double day) {
  if (NotFinite(year) || NotFinite(month) || NotFinite(day)) return Dot();
  if (!(month >= 1.0 && month <= 12.0)) return Dot();
  const int m = (int)month;
  if (!(day >= 1.0 && day <= g_months[m - 1].lday)) return Dot();
  if (!((year >= 0.0 && year < 100.0) || (year >= Z_YEAR_MIN && year <= Z_YEAR_MAX))) return Dot();
  int64_t y = (int64_t)year;
  const int d = (int)day;
  if (y < 100 && !ResolveYear(y, &y)) return Dot();
  // g_months gives February 29 days, so the check above lets this day through in any year.
  if (m == 2 && d == 29 && !IsLeap(y)) return Dot();
  return (double)DayNumber(y, DaysBefore(y, m) + d);
}

int zymdjul(double* year, double* month, double* day, double jul) {
  int64_t y, d;
  if (!JulianFields(jul, &y, &d)) {
    *year = *month = *day = Dot();
    return 0;
  }
  const int* len = IsLeap(y) ? dpml : dpm;
  // For 2024060, d = 60 less January's 31 leaves 29, which fits February: 29 February.
  int m = 0;
  while (m < 11 && d > len[m]) d -= len[m++];
  *year = (double)y;
  *month = (double)(m + 1);
  *day = (double)d;
  return 0;
}

double zjuldat(double date) {
  if (IsMiss(date)) return date;
  if (!DateInRange(date)) return Dot();
  // floor keeps fractions before 1960 in their own day: -0.5 is day -1 and gives 1959365.
  const Ymd f = Split((int64_t)std::floor(date));
  return (double)(f.year * 1000 + f.doy);
}

// ------------------------------------------------------ integer calendar

double ziddmdy(int month, int day, int year) {
  const int64_t y = year < 100 ? year + 1900 : year;
  return (double)DayNumber(y, DaysBefore(y, month) + day);
}

int zidmdyd(int* month, int* day, int* year, double date) {
  // Unlike zjuldat this truncates toward zero, so -0.5 is 1 January 1960. The date must be finite
  // for the cast.
  const Ymd f = Split((int64_t)std::trunc(date));
  *month = f.month;
  *day = f.day;
  *year = (int)f.year;
  return 0;
}

long zidjymd(int year, int month, int day) {
  const long y = year < 100 ? year + 1900 : year;
  return y * 1000 + DaysBefore(y, month) + day;
}

double ziddjul(long jul) {
  long y = jul / 1000;
  const long d = jul - 1000 * y;
  if (y < 100) y += 1900;
  // A day past the year's end runs on into the next year: 1960367 gives the same number as
  // 1961001.
  return (double)DayNumber(y, d);
}

int zidymdj(int* year, int* month, int* day, long jul) {
  long y = jul / 1000;
  long d = jul - 1000 * y;
  if (y < 100) y += 1900;
  const int* len = IsLeap(y) ? dpml : dpm;
  int m = 0;
  while (m < 11 && d > len[m]) d -= len[m++];
  *year = (int)y;
  *month = m + 1;
  *day = (int)d;
  return 0;
}

long zidjdt(double date) {
  const Ymd f = Split((int64_t)std::trunc(date));
  return (long)(f.year * 1000 + f.doy);
}

int ziddtck(double date) {
  if (IsMiss(date)) return 1;
  // Infinities and NaNs that are not missing values give 2, and so does a fraction past the last
  // valid date, which DateInRange alone would accept.
  return DateInRange(date) && date <= (double)Z_DATE_MAX ? 0 : 2;
}

// -------------------------------------------------------------- the clock

double zdttme(void) { return hsdttme(); }

long ztime(void) { return (long)std::fmod(hsdttme(), 86400.0); }

// ztime and ztoday read the clock separately, so a pair of calls can fall on either side of
// midnight.
double ztoday(void) { return std::floor(hsdttme() / 86400.0); }

}  // extern "C"
