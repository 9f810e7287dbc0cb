// Numbers to and from text and bytes: the exact digit generators under the
// numeric formats, the rounding step of the packed and zoned writers, the
// missing-value literals, and the readers of the binary, zoned and
// hexadecimal forms that the format table does not name.  The format and
// informat handlers themselves are declared in zfm.h, the numeric output
// core in zfmt.h.
//
// A missing value is a NaN whose top 16 bits are all ones (missing_tbl,
// ztrans.h); it is tested by its bits, never by a comparison.  The standard
// missing value is "." (0xFFFFFE0000000000).  A decimals argument `d` of a
// binary, packed or zoned handler means implied decimals: writers multiply
// by 10 to the `d` before converting, readers divide after; neither scales
// a missing value.  Binary fields are little-endian (the host's order).
//
// Text is read as ASCII whatever the process locale: "." is the decimal
// point.
//
// Locking: none; every routine is a pure function of its arguments and the
// constant tables.
#pragma once

// Most digits wzfmif writes: integer parts below 2 to the 120th.
#define VZ_MAXIDIG 37
// Longest hexadecimal text (blanks around it not counted) that the
// hexadecimal readers take.
#define VZ_MAXHEX 200

// A character that is no hexadecimal digit, or a bad zoned decimal field.
#define VZ_RC_BADHEX ((int)0x80040034)
// Hexadecimal text longer than VZ_MAXHEX characters.
#define VZ_RC_HEXLONG ((int)0x8001000e)

extern "C" {

// Writes exactly `w` (0 or more) decimal digits of x - floor(x) into `s`,
// truncated, and sets *zro to the 1-based position of the last non-zero
// digit (0 when all are "0").  A negative x gives the digits of its
// distance above the next lower integer, rounded to a double (when that
// rounds to 1, the largest double below 1).  Zero, an infinity and any NaN
// (missing values included) write `w` zeros.  Returns 0.  The digits are
// those of the exact binary value as long as the fraction is at least
// 2 to the -38; smaller fractions may lose digits beyond the 15th
// significant one.
long wzfmff(double x, int w, int* zro, char* s);

// Writes the decimal digits of the integer part of x (most significant
// first, no sign, padding or terminator) into `s`, which has room for
// VZ_MAXIDIG characters, and returns their count.  Below 1 (or a NaN):
// nothing written, 0.  At 2 to the 120th or above (an infinity included):
// nothing written, -1.
int wzfmif(double x, char* s);

// x times 10 to the `d` (`d` 0 to 31; outside that the power is computed),
// rounded to an integer with halves away from zero; 0 for a missing x.
double vz_scale(double x, int d);

// 1 when the `len` characters at `data` are a missing-value literal: all
// blank ("."), or at the first non-blank character "." alone, or "." and
// one of "_", "A" to "Z", "a" to "z", followed only by blanks; *to then
// holds its value.  0 otherwise, with *to the standard missing value.
int wzifmch(const char* data, int len, double* to);

// Reads hexadecimal text of `inw` characters (either case, blanks around
// it ignored).  `code` not 0: into the `w` bytes at `to`, two digits a
// byte from the first, an odd count completed by "0", the bytes the
// digits do not reach blank (0x20); only the first 2w digits are used; an
// all-blank text writes nothing.  `code` 0: into the double at `to`: fewer
// than 16 characters are an unsigned integer, 16 or more the bits of the
// double, most significant digit first.  0, VZ_RC_BADHEX for a character
// that is no hexadecimal digit, VZ_RC_HEXLONG for more than VZ_MAXHEX
// characters of text; on failure nothing is written.
int wzifmhc(const char* in, int inw, int w, int code, char* to);

// RB reader: the `w` (1 to 8) bytes are the most significant bytes of a
// double, the others 0; a result that is not missing is divided by 10 to
// the `d`.  0, or 3 for `d` outside 0 to 31.
int wzifmrb(char* in, int w, int d, double* out);

// ZD reader: `w` (0 to 32) digit characters, the last one a zone: "{" and
// "A" to "I" 0 and 1 to 9, "}" and "J" to "R" the same negative.  *out is
// the standard missing value unless the field reads.  0; -2 for a width
// above 32 or `d` outside 0 to 31; VZ_RC_BADHEX for a bad character.
int wzifmzd(char* in, int w, int d, double* out);
// The same reader.
int wzifmzv(char* in, int w, int d, double* out);

}  // extern "C"
