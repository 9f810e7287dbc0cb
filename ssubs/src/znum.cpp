// Powers, binary exponents, the uniform random number and missing values.
#include "znum.h"

#include <xmmintrin.h>

#include <bit>
#include <cfenv>
#include <cmath>

#include "hscrypt.h"
#include "ztrans.h"

namespace {

constexpr uint64_t kTop16 = 0xFFFF000000000000ull;
constexpr uint64_t kExpMask = 0x7FF0000000000000ull;

bool IsNonFinite(double x) { return (std::bit_cast<uint64_t>(x) & kExpMask) == kExpMask; }

double Dot() { return std::bit_cast<double>(Z_MISS_BITS_DOT); }

// Runs f with every floating-point trap masked; the caller's environment
// (trap mask and raised flags) is restored afterwards.
template <typename F>
double Masked(F f) {
  fenv_t env;
  feholdexcept(&env);
  double r = f();
  fesetenv(&env);
  return r;
}

constexpr double kPow10[9] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};

// b^n by repeated squaring over the bits of n, squaring no further than
// the highest bit needs (so no square beyond the result can overflow).
double PowInt(double b, uint64_t n) {
  double r = 1.0;
  while (n) {
    if (n & 1) r *= b;
    n >>= 1;
    if (n) b *= b;
  }
  return r;
}

double Pow10(unsigned n) {
  double r = kPow10[n % 8];
  if (n >= 8) r *= PowInt(1e8, n / 8);
  return r;
}

}  // namespace

extern "C" {

double zpow10(int k) {
  unsigned n = k < 0 ? 0u - (unsigned)k : (unsigned)k;
  // Up to 10^308 every product is finite; down to 10^-307 every reciprocal
  // is normal (10^-308 is already subnormal and raises underflow).
  if (k >= 0 ? n <= 308 : n <= 307) return k < 0 ? 1.0 / Pow10(n) : Pow10(n);
  return Masked([&] { return k < 0 ? 1.0 / Pow10(n) : Pow10(n); });
}

double zexpb2(double x, int* expxb2) {
  *expxb2 = 0;
  if (IsNonFinite(x) || (std::bit_cast<uint64_t>(x) << 1) == 0) return x;
  return std::frexp(x, expxb2);
}

double zpower(double x, double y, int* rc) {
  *rc = Z_POW_OK;
  if (std::isnan(x) || std::isnan(y)) {
    *rc = Z_POW_DOMAIN;
    return Dot();
  }
  if (x == 0.0) {
    if (y > 0.0) return 0.0;
    *rc = Z_POW_ZERO;
    return Dot();
  }
  if (y == 1.0) return x;
  if (y == 0.0) return 1.0;
  const double ay = std::fabs(y), ax = std::fabs(x);
  bool isint = false, odd = false;
  uint64_t n = 0;
  if (ay < 9007199254740992.0) {
    n = (uint64_t)ay;
    isint = (double)n == ay;
    odd = isint && (n & 1);
  }
  if (x < 0.0 && !isint) {
    *rc = Z_POW_DOMAIN;
    return Dot();
  }
  if (ax == 1.0) return (x < 0.0 && odd) ? -1.0 : 1.0;
  if (ay >= 1.3407807929943e154) {
    if ((y > 0.0 && ax > 1.0) || (y < 0.0 && ax < 1.0)) {
      *rc = Z_POW_OVERFLOW;
      return Dot();
    }
    return 0.0;
  }
  const double v = y * std::log(ax) * (1.0 + 6.0 * 1.110223024625157e-16);
  if (v >= 709.78271289338) {
    *rc = Z_POW_OVERFLOW;
    return Dot();
  }
  if (v <= -708.3964185) return 0.0;
  double r;
  if (isint && std::fabs(v) < 52.0 * 1.3862943611198906) {
    r = PowInt(ax, n);
    if (y < 0.0) r = 1.0 / r;
  } else {
    r = Masked([&] { return std::pow(ax, y); });
  }
  return (x < 0.0 && odd) ? -r : r;
}

double zranuni(int64_t* to_seed) {
  unsigned char out[4];
  hsran32(to_seed, out, 1);
  return (double)*to_seed / 2147483647.0;
}

unsigned zfpmask(void) {
  const unsigned csr = _mm_getcsr();
  _mm_setcsr(csr | 0x1F80u);  // the six mask bits
  return csr;
}

void zfprest(unsigned csr) { _mm_setcsr(csr); }

int zmiss(double x) { return (std::bit_cast<uint64_t>(x) & kTop16) == kTop16 ? 1 : 0; }

double zmissv(int index) {
  if (index == -1) return missing_tbl.dummy;
  if (index < 0 || index > 127) return Dot();
  return missing_tbl.value[index];
}

}  // extern "C"
