// Number fields for messages: integers, 64-bit integers, doubles and raw
// bytes as fixed-width text, placed on the formatter's current line or
// written into a caller's buffer; the best-fit width of a double.
//
// A width `fw` above 0 is a right-aligned, blank-padded field of exactly
// that many columns; a negative width converts into -fw columns and then
// drops the leading blanks.  A position `pos` of 1 or more is the column
// where the field starts; 0 or less the current column moved right by -pos.
//
// Locking: none; the placing routines write the calling thread's current
// line (see the formatter).
#pragma once

#include <cstdint>

extern "C" {

// ----------------------------------------------- placed on the current line
// These return 0 when a field was placed and 1 when nothing was (width out
// of range, unknown code, or a split of the line was requested).

// Signed integer as decimal (code 1; a value too wide for the field is
// shown as a best-fit double) or zero-padded hexadecimal (code 2), fields
// of 1 to 32 columns.
int fmtint(int64_t ival, int pos, int fw, int code);
int xpi(int ival, int fw, int pos);    // decimal
int xpil(long ival, int fw, int pos);  // decimal
int xpx(int ival, int fw, int pos);    // hexadecimal
int xpxl(long ival, int fw, int pos);  // hexadecimal
// 64-bit integer as decimal (code 1, "*" when it does not fit) or
// hexadecimal (code 2), fields of 1 to 64 columns.
int fmtll(int64_t ival, int pos, int fw, int code);
int ypfmtll(int64_t ival, int fw, int pos);  // decimal
// A double at the current column with the decimals code `dec` of xpfs;
// "*****" for a width beyond 32 either way.
int fmtdbl(double dval, int fw, int dec);
// The first `iw` bytes (1 to 100) as hexadecimal in memory order, two
// digits per byte.
int xpd(const void* what, int iw, int pos);
// The `iw` bytes (1 to 100) read as a little-endian integer, most
// significant digit first.
int xpp(const void* what, int iw, int pos);

// ------------------------------------------------ written into a buffer
// Decimal (xpis) or hexadecimal of the value as 64 bits (xpxs) into -fw or
// fw bytes of `out`: right-aligned for fw > 0, left-aligned and blank-padded
// for fw < 0.  Nothing for fw 0 or a magnitude above 15.
void xpis(int64_t ival, int fw, char* out);
void xpxs(int64_t ival, int fw, char* out);
// A double into |fw| bytes of `out` (for `dec` 70 to 79 into the best-fit
// width of precision dec - 70), blank-padded, left-aligned for fw < 0.
// `dec` below 100 is the decimals code of zfmt (decimals, 99 best fit,
// negative E notation); from 100 up it names the format dec / 100 with
// dec % 100 decimals.  Nothing for fw 0.
void xpfs(double dval, int fw, int dec, char* out);
// 64-bit decimal right-aligned in `len` bytes; 0, or 0x80010003 with the
// field all "*" when it does not fit.
int32_t wzcmchr(int64_t num, char* str, int len);
// The narrowest width that shows `x` with `prec` significant digits (1 to
// 9; 5 below 1); *code (when not null) receives the decimals to use, or 99
// for E notation.
int zfmtw(double x, int prec, int* code);

}  // extern "C"

// Field texts of the placing routines, without placing them: the text goes
// to `buf` (at least 256 bytes) and its length is returned, 0 for nothing.
int FmtIntText(int64_t ival, int fw, int code, char* buf);
int FmtLlText(int64_t ival, int fw, int code, char* buf);
int FmtDblText(double dval, int fw, int dec, char* buf);
int HexDumpText(const void* what, int iw, int code, char* buf);
