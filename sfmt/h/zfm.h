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
// The informats COMMA, DOLLAR, COMMAX, DOLLARX, PERCENT and PK; the date
// informats (DATE, DDMMYY, MMDDYY, YYMMDD, JULIAN, MONYY, YYQ), TIME and
// DATETIME; the mainframe clock and stamp informats (TODSTAMP, MSEC, TU,
// PDTIME, SMFSTAMP, RMFSTAMP, SHRSTAMP); the column-binary ones ($CB,
// PUNCH, ROW).  The readers under them without a registry row are at the
// end of this header.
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
// - COMMA and DOLLAR delete ",", "$", "%", ")" and blanks, COMMAX and
//   DOLLARX ".", "$", "%", ")" and blanks (their "," is the decimal point),
//   from the first 32 characters of the field, and read the rest with
//   wzifmn; nothing left is the standard missing value (result 0).  A
//   leading "-" or "(" makes the value negative, and so does a "-" that
//   ends the text: "12-" reads -12.  COMMA reads once more without the
//   "-" and "(" inside the text when the first reading fails ("1-2" reads
//   12).  PERCENT reads as COMMA and divides by 100 when the field holds
//   "%".  wzifmn's results pass through.
// - PK reads `inw` (0 to 16) bytes of two decimal digits each; a byte
//   above 0x99 or with a low nibble above 9 is invalid.
// - The date informats: 1 for a text that gives no valid date (*out then
//   the standard missing value; JULIAN passes wzifmn's failures through).
//   Digit runs of more than 18 significant digits are invalid everywhere
//   (in TIME too), DATE takes years 1582 to 20000 or 0 to 99 (the cutoff
//   completes two digits), YYQ's year must be all digits.  TIME and
//   DATETIME: 1 for a text off their layouts; DATETIME reads at most 40
//   characters, and when its time part fails *out holds what TIME stored.
//   The date, time and datetime informats read the character classes and
//   month abbreviations of the registry block (slot 9): without it they
//   return 1.
// - The clock and stamp informats read fixed big-endian layouts; TODSTAMP
//   up to 8 bytes (a shorter field is completed with zero bytes), MSEC and
//   the stamps 8, TU and PDTIME 4.  A shorter field gives the standard
//   missing value (result 1 from SMFSTAMP, RMFSTAMP and SHRSTAMP, 0 from
//   the others).  Results 1 only from those three: an invalid or negative
//   packed date, an unknown day, or a time without a date; every other
//   field that cannot be read gives the standard missing value, result 0.
// - $CB turns each two bytes of the `inw` into one EBCDIC character of
//   the `w` (a single last byte is a column whose second byte is 0) and
//   fills the rest with the EBCDIC blank 0x40; a column with two or more
//   punches in rows 1 to 7 gives 1 with the field blank (0x20).  PUNCH
//   reads the 2 bytes of the first column: *out 1 when row `d` (0 to 12,
//   10 the zero row) is punched, else 0.  ROW: `inw` is the first row (0
//   to 12, 0 the zero row) and `d` (0 to 25) the number of rows looked at
//   in card order (12, 11, 0, 1 ... 9, then the next column), so it reads
//   at most 3 columns (6 bytes); *out is the number (from 1) of the only
//   punched one, the standard missing value for none (0) or several (1).
//   PUNCH and ROW refuse arguments outside those ranges (1, ".").
//
// Locking: none; the handlers are pure functions of their arguments and the
// read-only scan tables and date words of the registry block.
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

// ------------------------------------ readers without a registry row
// Splits a text of `w` characters into three numbers in the order found,
// stored into *m, *d and *y: three runs of digits with anything between
// them; or one run, split by its length: with a negative `w` (the width
// is -w) year first (the last four digits month and day, the rest, at
// least one digit, the year); otherwise after its leading zeros 5 or 7
// digits as 1 + 2 + the rest and 6 or more as 2 + 2 + the rest.  0; 1
// when the text gives no three numbers (two runs, none, or a single run
// too short).
int zifmgmd(char* from, int w, double* m, double* d, double* y);
// The big-endian unsigned integer of the first min(w, 8) bytes, divided
// by 10 to the `d` (0 to 31; another `d` stores the standard missing
// value).  0.
int zif7pib(char* from, int w, int d, double* to);
// The signed packed number of `w` (1 to 16) bytes, two digits a byte, the
// last byte one digit and the sign (0xA to 0xF; 0xB and 0xD negative),
// divided by 10 to the `d` (0 to 31).  0; 1 with the standard missing
// value for a bad byte, sign, width or `d`.
int zif7pd(char* data, int w, int d, double* to);
// A packed duration in seconds: 4 bytes of the seven digits mmssttt
// (minutes, seconds, thousandths) and a sign; the standard missing value
// when invalid or shorter.  0.
int zifmrmd(char* from, int w, int d, double* to);
// The EBCDIC character of one column; 1 (nothing stored) when two or more
// of rows 1 to 7 are punched.
int getebc(char* twobytes, char* ebcdic);
// `w` columns (2w bytes) as the characters of a number, through EBCDIC
// into ASCII and then wzifmn with `d`, whose result is returned.  1 with
// the standard missing value for an invalid column or more than 32
// columns.
int zifmcb(char* from, int w, int d, double* to);
}  // extern "C"
