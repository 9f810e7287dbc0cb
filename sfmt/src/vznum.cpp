// The exact digit generators of the numeric formats and the rounding step
// of the packed and zoned writers.
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vzint.h"
#include "vznum.h"
#include "znum.h"

namespace {

constexpr uint32_t kMask27 = (1u << 27) - 1;

// Writes the n characters of `rev` (least significant first) into `s` in
// the other order.
void Reverse(const char* rev, int n, char* s) {
  for (int i = 0; i < n; i++) s[i] = rev[n - 1 - i];
}

// Runs f with every floating-point trap masked; the caller's trap mask and
// flags are restored afterwards.
template <typename F>
double Masked(F f) {
  fenv_t env;
  feholdexcept(&env);
  const double r = f();
  fesetenv(&env);
  return r;
}

}  // namespace

double vz::ScaleUp(double x, int d) {
  if (d == 0 || IsNaN(x)) return x;
  const double p = kPow10[d];
  if (IsNonFinite(x)) return x;  // an infinity stays one
  const double ax = std::fabs(x);
  if (ax > DBL_MAX / p) return std::copysign(INFINITY, x);
  if (ax < DBL_MIN) return Masked([&] { return x * p; });
  return x * p;
}

double vz::ScaleDown(double x, int d) {
  if (d == 0 || IsNonFinite(x)) return x;
  const double p = kPow10[d];
  if (std::fabs(x) < DBL_MIN * p) return Masked([&] { return x / p; });
  return x / p;
}

extern "C" {

long wzfmff(double x, int w, int* zro, char* s) {
  int ignored;
  if (!zro) zro = &ignored;
  *zro = 0;
  if (w <= 0) return 0;
  if (vz::IsNonFinite(x) || x == 0.0) {
    memset(s, '0', (size_t)w);
    return 0;
  }
  // The fraction (exact unless x < 0); below 1 x itself, so that a value
  // below the normal range is not computed again.  A negative x just below
  // an integer has a fraction that rounds up to 1: the largest double
  // below 1 stands for it (its digits are nines as far as a double goes).
  const double fl = std::floor(x);
  double f = fl == 0.0 ? x : x - fl;
  if (f >= 1.0) f = 0x1.fffffffffffffp-1;
  if (f == 0.0) {
    memset(s, '0', (size_t)w);
    return 0;
  }
  // f = m * 2^e, m in [0.5, 1): m goes into 81 bits of fixed point with its
  // units at bit 27 of `hi`; the right shift by -e is spread over the
  // first digits, 3 or 4 bits after each multiplication by 10, which keeps
  // the value below 1 (so those digits are 0) until the shift is done.
  int e;
  const double m = std::frexp(f, &e);
  int bs = -e;
  double t = m * 0x1p27;
  uint32_t hi = (uint32_t)t;
  t = (t - (double)hi) * 0x1p27;
  uint32_t mid = (uint32_t)t;
  uint32_t low = 0;
  for (int i = 0; i < w; i++) {
    low *= 10;
    mid = mid * 10 + (low >> 27);
    hi = hi * 10 + (mid >> 27);
    low &= kMask27;
    mid &= kMask27;
    if (bs != 0) {
      int sh = (hi & (1u << 30)) ? 4 : 3;
      if (sh > bs) sh = bs;
      const uint32_t out = (1u << sh) - 1;
      low = (low >> sh) | ((mid & out) << (27 - sh));
      mid = (mid >> sh) | ((hi & out) << (27 - sh));
      hi >>= sh;
      bs -= sh;
    }
    const uint32_t dg = (hi >> 27) & 15;
    hi &= kMask27;
    s[i] = (char)('0' + dg);
    if (dg != 0) *zro = i + 1;
  }
  return 0;
}

int wzfmif(double x, char* s) {
  if (vz::IsNaN(x) || x < 1.0) return 0;
  if (x >= 0x1p120) return -1;  // an infinity too
  double ip;
  std::modf(x, &ip);
  char rev[VZ_MAXIDIG + 3];
  int n = 0;
  if (ip < 0x1p64) {
    uint64_t v = (uint64_t)ip;
    do {
      rev[n++] = (char)('0' + v % 10);
      v /= 10;
    } while (v != 0);
    Reverse(rev, n, s);
    return n;
  }
  // Above 64 bits: 12-bit limbs, least significant first, divided by 10
  // from the top limb down (a multiply by the reciprocal: each partial
  // value is below 10 * 4096, where (v * 52429) >> 19 is v / 10).
  uint32_t limb[10];
  int nl = 0;
  double rest = ip;
  while (rest >= 1.0 && nl < 10) {
    const double fr = std::modf(std::ldexp(rest, -12), &rest);
    limb[nl++] = (uint32_t)std::ldexp(fr, 12);
  }
  int top = nl - 1;
  while (top >= 0) {
    uint32_t carry = 0;
    for (int i = top; i >= 0; i--) {
      const uint32_t v = carry * 4096 + limb[i];
      const uint32_t q = (v * 52429u) >> 19;
      limb[i] = q;
      carry = v - q * 10;
    }
    rev[n++] = (char)('0' + carry);
    while (top >= 0 && limb[top] == 0) top--;
  }
  Reverse(rev, n, s);
  return n;
}

double vz_scale(double x, int d) {
  if (vz::IsMissing(x)) return 0.0;
  if (vz::IsNonFinite(x)) return x;  // a NaN or an infinity stays as it is
  if (d > 0 && d < 32)
    x = vz::ScaleUp(x, d);
  else if (d != 0 && x != 0)  // (0 times an infinite power is 0)
    x = Masked([&] { return x * zpow10(d); });
  return x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5);
}

}  // extern "C"
