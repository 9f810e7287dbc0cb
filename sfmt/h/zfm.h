// The built-in format and informat handlers that the registry's format
// table names (zfmt itself is in zfmt.h).  Four shapes:
//   numeric format      (double* x, int w, int d, char* out): writes w bytes
//   numeric informat    (char* in, int inw, int d, double* out)
//   character format    (char* in, int inw, int w, int d, char* out): w bytes
//   character informat  (char* in, int inw, int w, int d, char* out): w bytes
// A numeric format returns 0 for success, 1 when the field holds stars or
// cannot show the value, 2 when shown with fewer decimals than asked, 3 when
// `w` or `d` is outside what it accepts (nothing written then), and the
// binary, packed and zoned writers -3 when the value does not fit (the field
// holds the form's extreme value).  An informat returns 0 when it set its
// output, non-zero on failure.  Handlers never add a terminating zero.  The
// registry (xffmt, xffmt.h) has already cut a numeric format's width to its
// row's greatest and checked the width against the caller's room.
//
// Built: F and FREE (zfmt), BEST, E and D; IB, PIB, PD, RB and ZD and their
// informats; HEX and $HEX and their informats; the numeric informat wzifmn
// (BEST, D, E, F and FREE); the edited formats COMMA, COMMAX, DOLLAR,
// DOLLARX, NEGPAREN, PERCENT, Z, NUMX, SSN and FRACT; BINARY and OCTAL and
// their informats, $BINARY and $OCTAL and their informats, BITS and $PHEX;
// WORDS and WORDF; the character formats ($, $CHAR, $F, $FREE, $FREEC,
// $VARYING, $QUOTE) and informats ($, $F, $FREE, $CHAR, $VARYING, $QUOTE,
// $ZULNAME); the date formats (DATE, DDMMYY, MMDDYY, YYMMDD, MONYY, MMYY,
// YYMM, YYMON, YYQ, DAY, MONTH, YEAR, QTR), the weekday and word date
// formats (DOWNAME, WEEKDAY, MONNAME, WEEKDATE, WEEKDATX, WORDDATE,
// WORDDATX; their words are the registry's date words) and the time
// formats (TIME, TOD, HHMM, MMSS, HOUR, DATETIME); their helpers are in
// zfmdate.h.  Decimals of IB, PIB, PD, RB and ZD are implied: writers
// scale by 10 to the d (0 to 31), readers divide; so do BINARY and OCTAL.
// The other handlers (the informats not listed) are interim
// (zfminterim.cpp): they fail with status 1, leaving "." (a numeric
// informat) or blanks, until they are in.
//
// Notes on the built ones:
// - SSN writes the first `w` characters of its 11 ("ddd-dd-dddd") in a
//   narrower field.
// - BITS reads a field of `inw` bits at bit `d` from the 8 bytes that start
//   at byte d / 8; a field that would reach into a ninth byte is cut to its
//   leading 64 - d mod 8 bits.
// - $BINARY and $OCTAL informats read at most 200 and 201 digits after the
//   leading blanks (25 and 67 bytes); $PHEX at most 100 bytes; all of them
//   write no more than `w` bytes.
// - $QUOTE returns 1 with nothing written for a width below 1; every other
//   built handler returns 3 for a width or decimals outside what it takes
//   (the date, word date and time formats: outside their registry rows; of
//   them only the time formats, WEEKDATE and WEEKDATX look at the
//   decimals), except DATE, which fills widths 1 to 4 with "*".
// - Date, time and word date formats: a missing value prints its character
//   in the last position (result 0); a value outside the valid dates or
//   datetimes (zfmdate.h), a NaN that is no missing value and an infinity
//   print all "*" (result 1 from DAY, MONTH, YEAR, QTR, MMYY, YYMM, YYMON,
//   MONNAME, DOWNAME and WEEKDAY, 0 from the others); a date whose parts
//   cannot be found prints "." last (result 1).  A year is written in two
//   digits (modulo 100) where the field has no room for four; where a
//   4-digit place holds it (DDMMYY, MMDDYY and YYMMDD width 10, MONYY
//   width 7, DATE width 9, YYQ width 6) the year 20000 prints "****";
//   where zfmt writes it, its best fit.  DOWNAME and WEEKDAY take dates
//   from -138054, the first whose week starts within the valid dates.
// - TIME, TOD, HHMM and MMSS: hours beyond 24 count whole days; TIME rounds
//   the seconds to its decimals, carrying into minutes and hours; HHMM with
//   0 decimals rounds to the nearer minute (half a minute down); HOUR shows
//   no sign.  DATETIME puts DATE of width 9 (w - d >= 19) or 7 and, from
//   width 10, ":" and the time of day: hours (2), hh:mm (5) or hh:mm:ss
//   with as many of the d decimals as the field leaves room for, so the
//   text never exceeds w.
//
// Locking: none; the handlers are pure functions of their arguments and the
// read-only date words of the registry block.
#pragma once

extern "C" {

// Numeric formats: (double* x, int w, int d, char* out)
int wzfmib(double* x, int w, int d, char* out);
int wzfmpd(double* x, int w, int d, char* out);
int wzfmpib(double* x, int w, int d, char* out);
int wzfmrb(double* x, int w, int d, char* out);
int wzfmzd(double* x, int w, int d, char* out);
int zfmb(double* x, int w, int d, char* out);
int zfmbtn(double* x, int w, int d, char* out);
int zfmcma(double* x, int w, int d, char* out);
int zfmcmax(double* x, int w, int d, char* out);
int zfmd(double* x, int w, int d, char* out);
int zfmdate(double* x, int w, int d, char* out);
int zfmday(double* x, int w, int d, char* out);
int zfmdlr(double* x, int w, int d, char* out);
int zfmdlrx(double* x, int w, int d, char* out);
int zfmdmy(double* x, int w, int d, char* out);
int zfmdown(double* x, int w, int d, char* out);
int zfmdttm(double* x, int w, int d, char* out);
int zfmexp(double* x, int w, int d, char* out);
int zfmfrac(double* x, int w, int d, char* out);
int zfmhex(double* x, int w, int d, char* out);
int zfmhhmm(double* x, int w, int d, char* out);
int zfmhour(double* x, int w, int d, char* out);
int zfmmdy(double* x, int w, int d, char* out);
int zfmmmss(double* x, int w, int d, char* out);
int zfmmmy(double* x, int w, int d, char* out);
int zfmmonn(double* x, int w, int d, char* out);
int zfmmont(double* x, int w, int d, char* out);
int zfmmony(double* x, int w, int d, char* out);
int zfmnprn(double* x, int w, int d, char* out);
int zfmocn(double* x, int w, int d, char* out);
int zfmpct(double* x, int w, int d, char* out);
int zfmqtr(double* x, int w, int d, char* out);
int zfmssn(double* x, int w, int d, char* out);
int zfmtime(double* x, int w, int d, char* out);
int zfmtod(double* x, int w, int d, char* out);
int zfmtx(double* x, int w, int d, char* out);
int zfmwddt(double* x, int w, int d, char* out);
int zfmwddx(double* x, int w, int d, char* out);
int zfmweek(double* x, int w, int d, char* out);
int zfmwkdt(double* x, int w, int d, char* out);
int zfmwkdx(double* x, int w, int d, char* out);
int zfmwrdf(double* x, int w, int d, char* out);
int zfmwrds(double* x, int w, int d, char* out);
int zfmyear(double* x, int w, int d, char* out);
int zfmymd(double* x, int w, int d, char* out);
int zfmyym(double* x, int w, int d, char* out);
int zfmyymo(double* x, int w, int d, char* out);
int zfmyyq(double* x, int w, int d, char* out);
int zfmz(double* x, int w, int d, char* out);

// Numeric informats: (char* in, int inw, int d, double* out)
int wzifmib(char* in, int inw, int d, double* out);
// The numeric informat: a decimal number (sign, digits, ".", exponent with
// "E", "e", "D" or "d"; blanks before it and after it), `d` implied
// decimals unless the text has a point (98 and 99 mean 0), or a
// missing-value literal ("." "._" ".A" ... ".Z", a blank field).  0 when
// *out holds the value; 1 for an invalid field (*out the standard missing
// value; a number beyond the range of a double is invalid, one below the
// smallest reads as 0), or a field of more than 32 characters to convert
// or `d` above 31 (*out unchanged); -2 for a negative `d`, after the
// message "wzifmn - third arg less than zero" on standard output.
int wzifmn(char* in, int inw, int d, double* out);
int wzifmpb(char* in, int inw, int d, double* out);
int wzifmpd(char* in, int inw, int d, double* out);
int zifmbit(char* in, int inw, int d, double* out);
int zifmbtn(char* in, int inw, int d, double* out);
int zifmcma(char* in, int inw, int d, double* out);
int zifmcmx(char* in, int inw, int d, double* out);
int zifmdat(char* in, int inw, int d, double* out);
int zifmdmy(char* in, int inw, int d, double* out);
int zifmdtm(char* in, int inw, int d, double* out);
int zifmhex(char* in, int inw, int d, double* out);
int zifmjul(char* in, int inw, int d, double* out);
int zifmmdy(char* in, int inw, int d, double* out);
int zifmmse(char* in, int inw, int d, double* out);
int zifmmyy(char* in, int inw, int d, double* out);
int zifmocn(char* in, int inw, int d, double* out);
int zifmpct(char* in, int inw, int d, double* out);
int zifmpdt(char* in, int inw, int d, double* out);
int zifmpk(char* in, int inw, int d, double* out);
int zifmpnc(char* in, int inw, int d, double* out);
int zifmrms(char* in, int inw, int d, double* out);
int zifmrow(char* in, int inw, int d, double* out);
int zifmshr(char* in, int inw, int d, double* out);
int zifmsms(char* in, int inw, int d, double* out);
int zifmtim(char* in, int inw, int d, double* out);
int zifmtod(char* in, int inw, int d, double* out);
int zifmtu(char* in, int inw, int d, double* out);
int zifmymd(char* in, int inw, int d, double* out);
int zifmyyq(char* in, int inw, int d, double* out);

// Character formats: (char* in, int inw, int w, int d, char* out)
int zfmbtc(char* in, int inw, int w, int d, char* out);
int zfmc(char* in, int inw, int w, int d, char* out);
int zfmcq(char* in, int inw, int w, int d, char* out);
int zfmhexc(char* in, int inw, int w, int d, char* out);
int zfmocc(char* in, int inw, int w, int d, char* out);

// Character informats: (char* in, int inw, int w, int d, char* out)
int zifmbtc(char* in, int inw, int w, int d, char* out);
int zifmc(char* in, int inw, int w, int d, char* out);
int zifmccb(char* in, int inw, int w, int d, char* out);
int zifmcd(char* in, int inw, int w, int d, char* out);
int zifmcq(char* in, int inw, int w, int d, char* out);
int zifmhxc(char* in, int inw, int w, int d, char* out);
int zifmocc(char* in, int inw, int w, int d, char* out);
int zifmphx(char* in, int inw, int w, int d, char* out);
int zifmsnm(char* in, int inw, int w, int d, char* out);
}  // extern "C"
