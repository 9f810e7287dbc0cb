// Blank-padded string and name subroutines.
//
// Character values are fixed-length fields padded with blanks (0x20).  A
// string is a pointer and a signed 32-bit length; unless a routine says
// otherwise a length of -1 (for most routines any negative length) means the
// string is NUL-terminated.  Bytes compare as unsigned values and trailing
// blanks are not significant: the shorter operand of a compare counts as
// padded with blanks.  Compares return 0 when equal, else the signed 1-based
// position of the first difference (negative when the first operand is the
// lower).  Searches return a 0-based index or -1.  A target length of
// -(n+1) is a NUL-terminated target with room for n characters.  Letter case
// is that of the C locale.
//
// Locking: none.  The only shared state is the identity translation table,
// a constant.
#pragma once

#include <cstdint>

extern "C" {

// ---------------------------------------------------------------- compare
// Blank-padded compare.  A null pointer has length 0; a length of exactly -1
// means NUL-terminated (other negative lengths count as 0).
int zstrcom(const char* s1, int l1, const char* s2, int l2);
int vzstcom(const char* s1, int l1, const char* s2, int l2);
// As zstrcom with both sides upper-cased before every comparison, the
// padding blank included.  Lengths are taken as given (negative counts as 0).
int wzstcmn(const char* s1, int l1, const char* s2, int l2);
// 1 when l1 == l2 and the bytes are equal after upper-casing, else 0.
int zstreqn(const char* s1, int l1, const char* s2, int l2);
// Compares two records at byte offset `off`: typleng > 0 that many unsigned
// bytes, 0 signed 32-bit integers, < 0 doubles with missing values below all
// numbers ("._", ".", ".A" ... ".Z").  Returns -1, 0 or 1.
int zcomoff(const void* a, const void* b, int typleng, int off);

// ---------------------------------------------------------------- search
// First index of `tok` in `str`; 0 for an empty `tok`; -1 when absent.
int zstrndx(const char* str, int slen, const char* tok, int tlen);
// As zstrndx, ignoring letter case.
int zstrndxnc(const char* str, int slen, const char* tok, int tlen);
// Index of the first `ch` among the first `len` bytes, the search ending at
// a NUL byte; -1 when absent, for a null `str` or a negative `len`.
int zstrpos(const char* str, int len, int ch);
// First index whose byte differs from `c`; -1 when none or `str` is null.
int zstrnot(const char* str, int len, int c);
// First index whose byte is not in the set `pat` (a NUL byte is never in
// the set, and ends the set); -1 when all are, for a null `src` or length 0;
// 0 for a null or empty `pat`.
int zstrver(const char* src, int slen, const char* pat, int plen);
// The character of the NUL-terminated `options` that occurs earliest in the
// NUL-terminated `search`, or `def` when none does or a pointer is null.
int zstropt(const char* search, const char* options, int def);
// First index whose byte has a non-zero entry in the 256-byte table `t`.
int64_t vzstl(const char* str, int64_t len, const unsigned char* t);
// First index whose byte differs from the byte `c`.
int64_t vzsnl(const char* str, int64_t len, int c);
// Length without trailing blanks; 0 for a null `str`.
int zstrip(const char* str, int len);

// ------------------------------------------------------ justify, move, fill
// Justifies the text of the field by `type` ('C' centre, 'L' left, 'R'
// right, 'N' none; either case).  Returns the text length, 0 for an
// all-blank field, -1 for another type (the field is left alone).
int zstrjus(char* str, int len, int type);
// As zstrjus; stores the text length in *retlen and its 0-based offset after
// the move in *start (null pointers are skipped; both 0 for a blank field).
// Another type moves nothing and reports the text where it stands.
int vzstjls(char* string, int length, int type, int* retlen, int* start);
// Copies `from` into the target (overlap-safe), blank-padded to `tlen` or,
// for a negative `tlen`, NUL-terminated; returns the bytes copied.
int zstrmov(const char* from, int flen, char* to, int tlen);
// Writes `numo` copies of the `flen`-byte pattern to `to`.
void vzbfol(const char* from, int flen, char* to, int numo);
// Writes the last `fw` decimal digits of `ival` (its magnitude when
// negative) zero-filled into `out`.
void zitoa(int64_t ival, int fw, char* out);
// Writes `lnumber` right-justified into `len` bytes (blanks, "-", digits).
// Returns 0, or 2 with the field all "*" when it does not fit.
int zltos(int64_t lnumber, char* str, int len);

// ------------------------------------------------------ translate and case
void zstrup(char* str, int len);
void zstrlo(char* str, int len);
// Replaces each byte by its entry in the 256-byte table `tbl`.
void zsttbl(char* s, int len, const unsigned char* tbl);
// Copies the identity table into `table1` and `table2` when not null.
// `tablename` is not read.  Returns 0.
int zgetttb(const char* tablename, unsigned char* table1, unsigned char* table2);
// Each byte equal to from[j] (lowest j < tofrl) becomes to[j].
void zstrans(char* string, int length, const char* to, const char* from, int tofrl);
// Replaces every byte `from` by `to`; returns the number of bytes examined.
int zstranc(char* str, int len, int to, int from);
// Removes every byte of the set `del` and closes the gaps; the rest of the
// field is blanked, or for a negative `slen` a NUL ends the kept bytes.
// Returns the number of bytes kept.
int zstrdel(char* str, int slen, const char* del, int dlen);

// ------------------------------------------------------------------ parse
// zatoi states.
#define ZATOI_DIGITS 0    // digits read
#define ZATOI_NOTHING 1   // nothing read
#define ZATOI_SIGN 2      // stopped after a sign
#define ZATOI_OVERFLOW 3  // value above 2147483647
// Parses a decimal integer; stores the characters consumed and the value;
// returns the final state.
int zatoi(const char* str, int length, int signflag, int* nchptr, int* iptr);
// Parse a decimal 64-bit integer after leading blanks (one "-" when `s` is
// non-zero; no overflow check).  0 when a number was read, else 1.
int zstol(const char* p, int w, int s, int* ncp, long* lp);
int zstol64(const char* p, int w, int s, int* ncp, int64_t* lp);

// ------------------------------------------------------------------ names
// Checks one name part, left-justifying and upper-casing it in place:
// 0 valid, 1 empty, 2 longer than 8, 3 bad first character, 4 bad later
// character.
int znamver(char* name, int len);
// Splits a dotted name into at most |pieces| parts and checks them.  With
// pieces > 0 the call passes that many char* output fields of 8 bytes each.
// Returns the largest znamver code met, or 99 (too many parts, or a name
// longer than 80 characters, which touches nothing).
int znamdiv(const char* iname, int nlen, int* found, int pieces, ...);

}  // extern "C"
