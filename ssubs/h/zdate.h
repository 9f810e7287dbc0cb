// Dates, times and datetimes: the calendar, Julian values, the two-digit
// year cutoff, the parts of dates and times, the host clock and the reading
// of date, time and datetime literals.
//
// Values (the convention of the whole system):
//   date      double, days from 1960-01-01 (day 0; earlier days negative)
//   time      double, seconds from midnight, fractions allowed
//   datetime  double, seconds from 1960-01-01 00:00:00
//   Julian    year * 1000 + day of the year (1..366); the year is a full
//             year 1582..20000 or a two-digit year 0..99 that the cutoff
//             resolves
// The calendar is Gregorian, except that a year divisible by 4000 is not a
// leap year.  Valid dates run from -138061 (1582-01-01) to 6589335
// (20000-12-31), valid datetimes from -138061 * 86400 up to, not including,
// 6589336 * 86400.  Weekdays count 1 (Sunday) to 7 (Saturday); day 0 is a
// Friday.
//
// Missing values are NaNs whose top 16 bits are all ones; they are told
// apart by their bits.  A routine that cannot give a value gives ".", and a
// NaN or infinity that is no missing value counts as an invalid argument.
// Only zjuldat, zday, zmonth, zyear and zqtr hand a missing input back as it
// came.
//
// A two-digit year y becomes y + c - (c mod 100), plus 100 when
// y < c mod 100, for the cutoff c (1920 until set).  A cutoff that sends a
// two-digit year outside 1582..20000 makes that date invalid.  The integer
// routines (zid*) ignore the cutoff and add 1900 to a year below 100.
//
// Locking: none.  The cutoff is one atomic value; a change made while other
// threads convert dates takes effect for their next call.  Everything else
// is constant.
#pragma once

#include <atomic>
#include <cstdint>

#define Z_DATE_MIN (-138061L)              // 1582-01-01
#define Z_DATE_MAX 6589335L                // 20000-12-31
#define Z_DTTM_MIN (-11928470400.0)        // Z_DATE_MIN * 86400
#define Z_DTTM_END 569318630400.0          // (Z_DATE_MAX + 1) * 86400, excluded
#define Z_YEAR_MIN 1582
#define Z_YEAR_MAX 20000
#define Z_YEARCUTOFF_DEFAULT 1920

// A month's name and its longest day.
struct Z_MONTH {
  char name[4];
  int lday;
};

// The two-digit-year cutoff.  Read and written with relaxed order.
extern std::atomic<int64_t> g_yearcutoff;

extern "C" {

extern const Z_MONTH g_months[12];  // "JAN" 31, "FEB" 29, ... "DEC" 31
extern const int dayspermonth[12];  // February 0: each user adds 28 or 29
extern const int dpm[12];           // a common year
extern const int dpml[12];          // a leap year
extern const int dbm[12];           // days before each month, common year

// ------------------------------------------------- cutoff and Julian values
// Stores the cutoff; not validated.
void setg_yearcutoff(long year);
// Julian value of a year (0..99 or 1582..20000), month (1..12) and day
// (1..31, at most the month's length in that year, tested before
// truncation); each is truncated.  "." when invalid.
double zjulymd(double year, double month, double day);
// Day number of a Julian value (truncated); "." when the year is above
// 20000 or within 100..1581, or the day is not in that year.
double zdatjul(double jul);
// Day number of a year (0 up to 100, or 1582..20000), month and day (up to
// the month's longest day in g_months; February 29 only in a leap year);
// year and day are truncated.  "." when invalid.
double zdatymd(double year, double month, double day);
// Splits a Julian value as zdatjul checks it into the full year, month and
// day; all three "." when invalid.  Gives 0.
int zymdjul(double* year, double* month, double* day, double jul);
// Julian value (full year) of a date, floored; a missing date comes back
// as it came; "." outside the valid dates.
double zjuldat(double date);

// -------------------------------------------------- the integer calendar
// No missing values and no range checks: the caller passes valid fields
// (months 1..12, dates within the valid range).  Years below 100 get 1900.
double ziddmdy(int month, int day, int year);
// The date is truncated toward zero.  Gives 0.
int zidmdyd(int* month, int* day, int* year, double date);
long zidjymd(int year, int month, int day);
double ziddjul(long jul);
// Gives 0.
int zidymdj(int* year, int* month, int* day, long jul);
// The date is truncated toward zero.
long zidjdt(double date);
// 1 a missing date, 2 outside the valid dates (or not a number), else 0.
int ziddtck(double date);

// -------------------------------------------------------- the host clock
// The current local datetime, with the microseconds.
double zdttme(void);
// The current local time of day in whole seconds.
long ztime(void);
// The current local date.
double ztoday(void);

// ------------------------------------------------------------------- parts
double zday(double date);     // day of the month
double zmonth(double date);   // 1..12
double zyear(double date);    // the full year
double zqtr(double date);     // 1..4
double zwekday(double date);  // 1 Sunday .. 7 Saturday
// zdatjul(zjulymd(year, month, day)).
double zmdy(double month, double day, double year);
// The first day of quarter `qtr` of `year`.
double zyyq(double year, double qtr);
// (hour * 60 + minute) * 60 + second, no range checks; "." when an
// argument is missing or not finite, or the sum overflows.
double zhms(double hour, double minute, double second);
// date * 86400 + zhms(...), the date within the valid dates and not floored.
double zdhms(double date, double hour, double minute, double second);
// The date and the time of day of a datetime; "." outside the valid
// datetimes.  zdatprt(-1) is -1 (1959-12-31).
double zdatprt(double dttm);
double ztimprt(double dttm);
// Hour 0..23, minute 0..59 and second with fraction of a time or datetime
// (negative values count back from midnight); "." outside the valid
// datetimes.
double zhour(double t);
double zminute(double t);
double zsecond(double t);

// ---------------------------------------------------------------- literals
#define Z_STR2DT_DATE 1
#define Z_STR2DT_TIME 2
// Reads the `len` bytes at `str` as a date (mode 1: day, month name, year),
// a time (mode 2: hour, minute, optional second and fraction, optional
// a/p mark) or both (mode 3).  Separators between the fields are skipped.
// 0 with the value in *valp; otherwise *valp is untouched and the status
// says why:
//   1 no text, no result location, a length below 1 or no mode bit
//   2 the leading day is not 1..31      3 fewer than 5 characters from the
//   4 no month abbreviation                 first letter after the day on
//   5 not a valid date                  6 hour above 23
//   7 nothing after the hour            8 minute above 59
//   9 second above 59                   10 a morning mark after hour 13..23
// A p mark adds 12 hours to hours 0..11; twelve o'clock keeps its value
// with either mark ("12:15 AM" is 44100).  Digit runs of any length read
// without overflow.
int zstr2dt(const char* str, int len, int mode, double* valp);

}  // extern "C"
