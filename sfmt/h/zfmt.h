// The numeric output core of the formats: a double into a fixed field, the
// missing-value writer, the decimals of the D format, and bytes into
// hexadecimal text.
//
// Locking: none; pure functions of their arguments.
#pragma once

extern "C" {

// Writes the double at `x` right-aligned and blank-filled into exactly `fw`
// characters at `string` (fw 1 to 32).  `dec`: 0 to 32 decimals; 99 the best
// fit; 98 and 80 to 89 the D format's choice (zfmtd with precision 3, or
// dec - 80); -999 the E format; another negative value E notation with
// -dec decimals in the mantissa.  A missing value is written as its
// character ("." "_" "A" ... "Z", zfmmiss), a NaN that is not a missing
// value as ".".  Never more than 15 significant digits are taken from the
// value.
// Returns 0 when written; 1 for a width below 1 (nothing written), above 32
// (32 "*"), or a value that fits neither fixed nor E notation ("*" in the
// field; so is an infinity); 2 when
// shown with fewer decimals than asked or in E notation although decimals
// were asked; -1 for an E-notation request whose exponent leaves no room
// for a digit (the field blank).
int zfmt(double* x, int fw, int dec, char* string);

// The decimals the D format uses for x in a field of `width` so that at
// least `prec` (below 1: 3) significant digits show, or 99 for the best
// fit.  0 for 0 and missing values.
long zfmtd(double x, int width, int prec);

// Blanks `w` characters at `to` and writes the missing value's character
// ("." "_" "A" ... "Z"; a blank when `from` is not missing) at position
// w - 1 (`dec` 98 or 99) or w - 1 - dec (under the units digit of a w.d
// field).  A kind without a character prints ".".  Returns 0.
int zfmmiss(double from, char* to, int w, int dec);

// Writes the `slen` bytes at `in` as hexadecimal into `dlen` characters at
// `out`, at most 2 * slen digits: with `code` non-zero in memory order, two
// digits per byte from the left, blank-padded; with `code` 0 as a
// little-endian integer, most significant digit first, zero-padded.
// Returns 0.
int wzfmhc(const void* in, int slen, int dlen, int code, char* out);

}  // extern "C"
