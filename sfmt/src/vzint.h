// Private to the number conversions: the constant tables, the missing-value
// bits, the E-notation writer of the output core and the readers under the
// informats.
#pragma once

#include <bit>
#include <cstdint>

// A value being written in E notation.
struct XPARTS {
  double xin;  // the absolute value
  int x2exp;   // its binary exponent as frexp gives it
  int xsign;   // 1 for a negative value
};

extern "C" {

// E notation of xp->xin right-aligned in w positions (plus one for "-"
// when xp->xsign) at `string`, which the caller has blanked.  `dec` below
// 0: -dec decimals in the mantissa, the exponent with its sign and at least
// two digits; otherwise the best fit: the most mantissa digits that fit
// (at most 14 taken from the value), trailing zeros dropped, the shortest
// exponent.  0; 2 when fewer mantissa digits than asked were written; -1
// when no digit fits (nothing written).
int fmte(XPARTS* xp, int w, int dec, char* string);

// Reads `w` characters as a decimal number with `d` implied decimals (98
// and 99 mean 0) into *to.  0 when *to was set (a blank field: the standard
// missing value); -2 for `d` outside 0 to 31 or more than 32 characters to
// convert; otherwise the 1-based position at which reading failed, *to
// untouched.
int vz_atof(const char* from, int w, int d, double* to);

// 1 when the `n` characters at `p` are a missing-value literal ("." or
// "._" ".A" ... ".Z", either case, then blanks; one blank alone is ".");
// *to then holds its value, else the standard missing value and 0.
int vzifmmch(const char* p, int n, double* to);

// Hexadecimal text of `inw` characters into the `w` bytes at `to` (see
// wzifmhc with a non-zero code).
int vzhxtoc(const char* from, int inw, int w, char* to);

}  // extern "C"

namespace vz {

constexpr uint64_t kTop16 = 0xFFFF000000000000ull;
constexpr uint64_t kExpBits = 0x7FF0000000000000ull;
constexpr uint64_t kStdMissing = 0xFFFFFE0000000000ull;

inline uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }
inline bool IsMissing(double x) { return (Bits(x) & kTop16) == kTop16; }
// An infinity or any NaN.
inline bool IsNonFinite(double x) { return (Bits(x) & kExpBits) == kExpBits; }
// Any NaN, missing values included (tested by bits: a comparison would
// raise the invalid-operation trap that client threads enable).
inline bool IsNaN(double x) { return IsNonFinite(x) && (Bits(x) << 12) != 0; }
inline double StdMissing() { return std::bit_cast<double>(kStdMissing); }

// 10 to the 0 to 31: the scaling of implied decimals.
inline constexpr double kPow10[32] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
    1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
    1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31};

// x times 10 to the d (0 to 31) and x divided by it, safe under the
// floating-point traps of the client threads: a NaN comes back as it is, a
// product beyond the range of a double is an infinity of x's sign, and a
// result below the normal range is computed with the traps masked.
double ScaleUp(double x, int d);
double ScaleDown(double x, int d);

}  // namespace vz
