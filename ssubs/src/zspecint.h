// Private helpers of the special functions: constants, bit tests, Horner
// evaluation and the unmasked cores that the entry points share (each
// entry point masks the floating-point traps once and calls these).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "znum.h"
#include "zspec.h"
#include "ztrans.h"

namespace zspec {

constexpr double kPi = 3.141592653589793;
constexpr double kLnSqrt2Pi = 0.9189385332046728;  // ln sqrt(2 pi)
constexpr double kExpMax = 709.78271289338;       // largest exponent with a finite e^x
constexpr double kExpMin = -708.3964185;          // below it e^x counts as 0
constexpr double kHalfEps = 1.110223024625157e-16;  // 2^-53
constexpr double kExactInt = 9007199254740992.0;    // 2^53
constexpr double kBig = 1.7976931348623157e308;

inline double Missing() { return std::bit_cast<double>(Z_MISS_BITS_DOT); }
inline bool IsNotFinite(double x) {
  return (std::bit_cast<uint64_t>(x) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}
inline bool IsNaN(double x) { return (std::bit_cast<uint64_t>(x) & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull; }
inline bool IsInf(double x) { return (std::bit_cast<uint64_t>(x) & 0x7FFFFFFFFFFFFFFFull) == 0x7FF0000000000000ull; }

// c[0] + c[1] t + ... + c[N-1] t^(N-1).
template <size_t N>
inline double Poly(const double (&c)[N], double t) {
  double r = c[N - 1];
  for (size_t i = N - 1; i-- > 0;) r = r * t + c[i];
  return r;
}

// The cores, run with the traps already masked.
double LnGamma(double x);
double Stirling(double x);
double LnBeta(double a, double b);
double Ln1px(double z);
double Erf(double x, int jint);  // jint 0 erf, 1 erfc
double Phi(double x);
int Ibeta(double x, double a, double b, double* p, double* d);
int LogNormal(double x, double* lpl, double* lpr, double* ldens);
int Mills(double x, double* ratio);
int IGamma(double z, double a, double* p, double* pr, double* d);
int Hrdys(shrdarg* qs, double* result);
int Bessel(IBESSEL* q);
int BesselLog(IBESSEL* q);  // zbess: orders down to -1

}  // namespace zspec
