// Intervals: the interval descriptor parsed from texts such as "MONTH",
// "QTR.2", "DTHOUR4", "WEEKDAY17W" or "7", the count of interval
// boundaries between two values, and advancing a value by whole intervals.
//
// An interval is a run of n units (n = intper) of one kind; the shift
// index moves where the runs begin.  Dates, times, datetimes and plain
// numbers are counted as the descriptor's units say.  Routines that cannot
// give a value give the missing value ".".
//
// Locking: none; the name table is constant and descriptors belong to
// their callers.
#pragma once

#include <cstdint>

// Kinds (intcode).  Below 25 the time-of-day kinds; above 24 the calendar
// kinds; up to 30 counted in days, above 30 in months.
#define Z_INT_NUMBER 1
#define Z_INT_SECOND 10
#define Z_INT_MINUTE 15
#define Z_INT_HOUR 20
#define Z_INT_DAY 25
#define Z_INT_WEEKDAY 27
#define Z_INT_WEEK 30
#define Z_INT_TENDAY 35
#define Z_INT_SEMIMONTH 40
#define Z_INT_MONTH 45
#define Z_INT_QTR 50
#define Z_INT_SEMIYEAR 55
#define Z_INT_YEAR 60

// Statuses of zintstr.
#define Z_INT_OK 0
#define Z_INT_BIGPER 1      // multiplier above 32767
#define Z_INT_BADSHIFT 2    // shift 0, above 32767, beyond its limit, or on a number
#define Z_INT_BADLEN 101    // length outside 1..21
#define Z_INT_BADCHAR 102   // a character or arrangement the grammar refuses
#define Z_INT_BADNAME 103   // no name of two letters or more, or unknown
#define Z_INT_NULLARG 1001

struct INTERVAL {
  char units;          // 'd' dates, 's' times and datetimes, 'o' numbers
  uint8_t intcode;     // Z_INT_*
  int16_t intper;      // the multiplier n, at least 1
  int16_t shiftper;    // the shift index - 1; 0 without a shift
  uint8_t nweekday;    // WEEKDAY: working days a week
  char weekend[7];     // WEEKDAY: 1 for a day off, [0] Sunday .. [6] Saturday
  char token[22];      // the text as given, zero-padded
  int16_t tokenlen;
  void* holidays;      // always null
};

extern "C" {

// Parses `len` bytes of `spec` (a negative length: up to its zero byte):
// an optional name, for WEEKDAY an optional list of days off ending in W,
// an optional multiplier and an optional shift (a point and digits).  The
// caller removes trailing blanks first.  Gives Z_INT_*; after a non-zero
// status the descriptor must not be used.
int zintstr(const char* spec, int len, INTERVAL* istr);
// The number of interval boundaries from x1 to x2 (negative when x2 comes
// first), or ".".
double zintck2(const INTERVAL* istr, double x1, double x2);
// The start of the interval k intervals after the one holding x, or ".".
double zintnx2(const INTERVAL* istr, double x, double k);
// As zintnx2, aligned by `align`: 'B' the start, 'E' the last day or
// second, 'M' the middle of the target interval, 'S' the same position as
// x holds in its own interval (the last day or second when the target is
// too short).  Any other letter gives ".".
double zintnx3(const INTERVAL* istr, double x, double k, int align);

}  // extern "C"
