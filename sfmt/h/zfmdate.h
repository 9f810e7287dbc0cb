// The helpers of the date, time and word date formats (the handlers
// themselves are in zfm.h), and the interval count and advance that the
// weekday formats use.
//
// Values: dates in days from 1960-01-01, times and datetimes in seconds
// (zdate.h).  Valid dates run from -138061 (1582-01-01) to 6589335
// (20000-12-31) inclusive; times and datetimes from -11928470400 up to, not
// including, 569318630400 seconds.  A missing value is a NaN whose top 16
// bits are all ones; a NaN that is no missing value and an infinity count
// as out of range.  Nothing here compares a NaN, so the routines run under
// the floating-point traps of the client threads.
//
// Locking: none.  The date words are read from the registry's process
// block (slot 9, xf.h) without a lock: they are written once at start-up.
#pragma once

extern "C" {

// ------------------------------------------------------------ range check
// The range check that starts most date and time formats.  `type` 1 checks
// a date, 2 and 3 a time or datetime in seconds; any other type gives 0 and
// writes nothing.  2 for a missing value (its character in the last of the
// `w` positions at `to`, zfmmiss with 0 decimals); 1 for a value out of
// range (`w` "*"); 0 for a value in range (nothing written).
int zdatrng(double value, int type, int w, char* to);

// Year, month and day of a date (through its Julian form): 1, or -1 when
// the date or one of its parts is missing (the outputs are then missing).
int zfmcymd(double* y, double* m, double* d, double date);

// Writes three numbers into `w` positions at `to` with the separator `dlm`
// between them.  The names follow MMDDYY's order; DDMMYY and YYMMDD pass
// theirs in their own order.  Layouts by width (a, b, c the numbers, / the
// separator, _ a blank): 2 aa, 3 _aa, 4 aabb, 5 aa/bb, 6 aabbcc, 7 _aabbcc,
// 8 aa/bb/cc, 9 _aa/bb/cc, 10 aa/bb/cccc; each number as digs writes it (a
// first number of 100 or more takes 4 positions, so YYMMDD width 10 is
// yyyy-mm-dd).  A wider field gets blanks before the 10 characters.  0.
int zfmcprt(double m, double d, double y, int w, int dlm, char* to);

// Writes the whole part of `value` ending at buffer + 4: 2 digits with a
// leading zero below 100, 4 digits from 100 to 9999.  A value above 9999
// (the year 20000) does not fit 4 places and is written "****"; a negative
// value is written "**".  Gives the count of characters written (2 or 4).
int digs(double value, char* buffer);

// ------------------------------------------------------- word date helpers
// The month's name (date word m - 1) cut to 19 characters, the day in 1
// or 2 digits and the year in 2 (below 100), 4 (below 10000) or 5 digits,
// each zero-terminated in the caller's buffers of 20, 6 and 6 characters.
// Parts that are no valid month, day or year give empty strings.  0.
int zwrdmdy(double m, double d, double y, char* mw, char* dw, char* yw);

// Turns "month day, year" in a field of `w` into "day month year",
// right-justified; a field without "," is only left-justified.  Fields
// above 64 characters are only left-justified.  0.
int zfmswap(char* to, int w);

// ---------------------------------------------------------- time helpers
// Writes "p1:p2" right-aligned into `w` positions at `to`: p1 as a whole
// number, with "-" before it when `sign` is non-zero; p2 in two digits with
// `d` decimals (at most 15), a value that rounds to 60 carrying into p1.
// When p1 does not fit, the last two positions hold "**".  0.
int fmttime(double p1, double p2, int d, int sign, char* to, int w);

// ------------------------------------------------ interval count, advance
// The 13 named intervals (8 characters, blank-padded): "DAY", "WEEK",
// "MONTH", "QTR", "YEAR" count dates; "DTDAY", "DTWEEK", "DTMONTH", "DTQTR",
// "DTYEAR" the same on datetimes (each value is first made its day);
// "HOUR", "MINUTE", "SECOND" count seconds; the blank name counts as DAY
// and SECOND do.  Weeks begin on Sunday.
//
// The code of the 8-character name (exact match, case included): 0 the
// blank name, 1 "DAY" ... 13 "SECOND"; -1 for no name.  Reading stops at a
// zero byte (the rest counts as blanks); a null name gives -1.
int zintokc(const char* interval);

// The count of interval boundaries from `last` to `current`.  The name is
// matched after upper-casing.  The counts of WEEK, MONTH, QTR, YEAR, HOUR
// and MINUTE (and their DT forms) are signed: negative when `current` comes
// first.  The counts of DAY, DTDAY, SECOND and the blank name are the
// absolute difference of the whole parts: zintck("DAY", -5, 0) and
// zintck("DAY", 0, -5) are both 5.  The missing value "." for a missing
// or non-finite argument, an unknown name, or a date outside the valid
// dates.
double zintck(const char* pinterval, double last, double current);

// The start of the interval `periods` intervals after the one that holds
// `current` (DAY, SECOND and the blank name: current + periods; a DT
// interval gives a datetime).  The missing value "." for a missing or
// non-finite argument, an unknown name, a date outside the valid dates,
// or a result outside the valid years or beyond the range of a double.
double zintnx(const char* pinterval, double current, double periods);

}  // extern "C"
