// Run-time routines of generated code: the string, area and numeric
// routines that the generators call instead of expanding an operation
// inline, and the data representation conversions behind TRANS_.
//
// Every routine is a plain function of the process, exported by name (table
// engines call some of them): it keeps no state, takes no lock and may run
// in any thread at the same time.  Arguments follow the C calling
// convention: string routines take WGSTRING descriptors; area routines take
// (source, source length, target, target length); numbers are native
// doubles, missing values being NaNs with the top 16 bits all ones, told
// apart by their bits ("._" < "." < ".A" < ... < ".Z" < every number).
//
// A number stored in fewer than 8 bytes keeps the double's most significant
// bytes, which on this little-endian machine are its last bytes.  Lengths
// from descriptors and callers are clamped: a negative length counts as 0,
// a number field takes at most 8 bytes.
//
// Representation codes of the conversions (bits): 0x1 native (little-endian
// IEEE double, native-order integer); 0x2 IBM hexadecimal double, missing
// values written as characters; 0x4 VAX D-floating; 0x8 IBM hexadecimal,
// missing values as IBM codes; 0x10 IEEE of the other form, the code passed
// as the routine's fifth argument; 0x20 IEEE little-endian order (integers:
// a foreign integer in native byte order); 0x80 IEEE little-endian with
// personal-computer missing codes.
#pragma once

#include <cstdint>

#include "wg.h"

struct VGSEGHD;

// Representation codes.
#define VG_REP_NATIVE 0x1
#define VG_REP_IBMCHAR 0x2
#define VG_REP_VAX 0x4
#define VG_REP_IBM 0x8
#define VG_REP_IEEE 0x10
#define VG_REP_LITTLE 0x20
#define VG_REP_PC 0x80

extern "C" {

// ---------------------------------------------------------------- strings
// r fixed: a's characters (not moved when a is r) then b's, blank-padded to
// r's length; 0.
int vvgcatf(WGSTRING* a, WGSTRING* b, WGSTRING* r);
// r varying: as vvgcatf without the blank fill; returns r's new curlen.
int vvgcatv(WGSTRING* a, WGSTRING* b, WGSTRING* r);
// The larger (max) or smaller (min) of a and b compared blank-padded, ties
// taking a, into a varying (v) or fixed (f, blank-padded) r; 0.
int vvgmaxv(WGSTRING* a, WGSTRING* b, WGSTRING* r);
int vvgminv(WGSTRING* a, WGSTRING* b, WGSTRING* r);
int vvgmaxf(WGSTRING* a, WGSTRING* b, WGSTRING* r);
int vvgminf(WGSTRING* a, WGSTRING* b, WGSTRING* r);
// Blank-padded compare: 0, or the signed 1-based position of the first
// difference (negative when a is the lower).
int vvgcmps(WGSTRING* a, WGSTRING* b);
// Truncated compare of the first min(curlen) bytes: -1, 0 or 1; with one
// side empty, 1 when a is not empty, -1 when b is not, else 0.
int vvgcmpst(WGSTRING* a, WGSTRING* b);
// Varying move: r's curlen = min(a's curlen, r's maxlen); returns it.
int vvgmvchar(WGSTRING* a, WGSTRING* r);
// Blank-fills r from curlen to maxlen, curlen = maxlen; 0.
int vvgpadb(WGSTRING* r);

// ------------------------------------------------------------------ areas
// (source, source length, target, target length); 0 unless said otherwise.
// Character move, blank-padded.
int vvgmvch(const char* f, long fl, char* t, long tl);
// Number move: the tl most significant of the source's bytes.
int vvgmvdbl(const char* f, long fl, char* t, long tl);
// Number update move: "." leaves t unchanged and returns 2; "._" stores ".".
int vvgxtoyup(const char* f, long fl, char* t, long tl);
// Character update moves: all blanks leave t unchanged, "_" and blanks
// blank-fill it, anything else is moved blank-padded (vvgeqchup: equal
// lengths, fl bytes).
int vvgnechup(const char* f, long fl, char* t, long tl);
int vvgeqchup(const char* f, long fl, char* t, long tl);
// Collating keys of numbers: ascending and descending keys (byte order =
// numeric order, missing values lowest) and their inverses.
int vvgmvcoll(const char* f, long fl, char* t, long tl);
int vvgmvdecoll(const char* f, long fl, char* t, long tl);
int vvgmvcolldesc(const char* f, long fl, char* t, long tl);
int vvgmvdecolldesc(const char* f, long fl, char* t, long tl);
// Descending character key: every byte complemented, padded with 0xDF.
int vvgmvcollarea(const char* f, long fl, char* t, long tl);
// Blank-padded compare of two areas: 0, or the signed 1-based position of
// the first difference (negative when f is the smaller).
int vvgcgunk(const char* f, long fl, const char* t, long tl);

// ---------------------------------------------------------------- numbers
// 1 when neither is missing and both are non-zero, else 0.
int vvgandr(double d1, double d2);
// 1 when either is a non-missing non-zero value, else 0.
int vvgorr(double d1, double d2);
// Plain logical and / or (no missing test).
int vvgandrn(double d1, double d2);
int vvgorrn(double d1, double d2);
// Smaller / larger under the missing-value ordering.
double vvgminr(double d1, double d2);
double vvgmaxr(double d1, double d2);
// -1, 0, 1 under the missing-value ordering.
int vvgcmpr(double d1, double d2);
// |d| <= 2^53: *result = d truncated, 0; otherwise -1.
int vvgcvlr(double d, long* result);
// Quotient and remainder; a zero divisor raises SIGFPE.
long vvgdiv(long a, long b);
long vvgmodr(long a, long b);
// Grows the stream's link stack: doubles it, or, when the stream has none
// and was opened with flag 0x8 or 0x10, makes one of 1024 bytes (128
// entries), aligned to 32 and zeroed beyond what it held.  0, or 0x80010003
// when the first one cannot be had; a failed growth ends the routine
// through wgstop with 0x80000407.  A stream with neither flag and no stack
// is left as it is (0).
int32_t vvgexpand(VGSEGHD* root);

// --------------------------------------------------------- conversions
// Doubles, native -> foreign: 0, or -1 when the value was clamped.
int vvgctdbl(const char* f, long fl, char* t, long tl);
int vvgcidbl(const char* f, long fl, char* t, long tl);
int vvgcvdbl(const char* f, long fl, char* t, long tl);
int vvgcedbl(const char* f, long fl, char* t, long tl, long code);
// Doubles, foreign -> native: 0.
int vvgrtdbl(const char* f, long fl, char* t, long tl);
int vvgridbl(const char* f, long fl, char* t, long tl);
int vvgrvdbl(const char* f, long fl, char* t, long tl);
int vvgredbl(const char* f, long fl, char* t, long tl, long code);
// Full 8-byte native <-> IBM hexadecimal with character missing codes.
void vvgn2t(const void* from, void* to);
void vvgt2n(const void* from, void* to);
// Integers between byte orders and lengths (s signed, u unsigned): 1 when
// a 2-byte target was clamped, else 0.  bs: little to little; srt: little
// to big; sct: big to little; nb: big to big.
int vvgbsint(const char* f, long fl, char* t, long tl);
int vvgbsinu(const char* f, long fl, char* t, long tl);
int vvgsrtint(const char* f, long fl, char* t, long tl);
int vvgsrtinu(const char* f, long fl, char* t, long tl);
int vvgsctint(const char* f, long fl, char* t, long tl);
int vvgsctinu(const char* f, long fl, char* t, long tl);
int vvgnbint(const char* f, long fl, char* t, long tl);
int vvgnbinu(const char* f, long fl, char* t, long tl);
// Characters through a translate table, the rest of t filled with the
// translated blank; 0.
int vvgtxxlt(const char* f, long fl, char* t, long tl, const unsigned char* table);

// Tables of the conversions, by missing code.
extern const unsigned char v_ibm_miss[29];
extern const unsigned char v_pcmissing[30];
extern const unsigned char v_ieeemissing[29];
extern const unsigned char neg_macbig[4], pos_macbig[4], macbig_bottom[4];
extern const unsigned char neg_macsm[4], pos_macsm[4], macsm_bottom[4];

}  // extern "C"
