// Private to the date, time and word date formats: the date words, the
// shared start of the single-part formats, and the DATE and TIME texts that
// DATETIME puts together.
#pragma once

namespace zdt {

// Magnitudes below this are taken as 0 by the time formats and checked
// with the traps held by the interval routines: dividing them would raise
// the underflow trap of the client threads.
constexpr double kTiny = 1e-290;

// Date word `i` (0..30): its characters and length.  An empty word when the
// registry block is not there or lacks the word.
const char* Word(int i, int* len);

// The first three characters of month m's abbreviation (date words 12 to
// 23), blank-padded, at `to`.
void Abbrev(int m, char* to);

// A date whose parts cannot be found: the field blank with "." last.  1.
int Unresolved(char* to, int w);

// The start shared by the single-part formats, MONNAME and the month-year
// forms, for a width already checked: the field blanked; a missing value's
// character in the last position (0); a value outside the valid dates all
// "*" (1); an unresolvable date "." (1).  -1 with the year, month and day
// of a good date, the field blank.
int PartStart(double x, int w, char* to, double* y, double* m, double* d);

// DATE of a good date's parts in w (5 to 9) positions.
void DateText(double y, double m, double d, int w, char* to);

}  // namespace zdt
