// The numeric output core of the formats: a double into a fixed field, and
// bytes into hexadecimal text.
//
// Locking: none; pure functions of their arguments.
#pragma once

extern "C" {

// Writes the double at `x` right-aligned into exactly `fw` characters at
// `string` (fw 1 to 32): `dec` 0 to 31 decimals, 99 best fit, negative
// E notation with -dec decimals in the mantissa.  A missing value is
// written as its missing-value character ("." "_" "A" ... "Z").  Returns 0
// when written, 1 for a width below 1 (nothing written) or above 32, or a
// value that does not fit (stars), 2 when shown with fewer decimals than
// asked.
int zfmt(double* x, int fw, int dec, char* string);

// Writes the `slen` bytes at `in` as hexadecimal into `dlen` characters at
// `out`, at most 2 * slen digits: with `code` non-zero in memory order, two
// digits per byte from the left, blank-padded; with `code` 0 as a
// little-endian integer, most significant digit first, zero-padded.
// Returns 0.
int wzfmhc(const void* in, int slen, int dlen, int code, char* out);

}  // extern "C"
