// Best-fit width of a double for a number of significant digits.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "znumfld.h"

namespace {

constexpr double kHuge = 1.3407807929943e154;  // from here on: E notation
constexpr double kTwo53 = 9007199254740992.0;  // 2^53
constexpr int kEcode = 99;                     // decimals code of E notation

// Whether rounding the fraction up makes the integer part one digit longer
// (9 -> 10, 99 -> 100; not 0 -> 1 or 19 -> 20).
bool CarriesIntoNewDigit(double i) {
  int64_t t = (int64_t)i;
  if (t <= 0) return false;
  while (t % 10 == 9) t /= 10;
  return t == 0;
}

}  // namespace

extern "C" int zfmtw(double x, int prec, int* code) {
  auto result = [code](int width, int decimals) {
    if (code) *code = decimals;
    return width;
  };
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  if ((bits >> 48) == 0xFFFF || std::isnan(x) || x == 0) return result(1, 0);

  const int n = prec > 9 ? 9 : prec >= 1 ? prec : 5;  // significant digits
  const double ax = std::fabs(x);
  const int s = x < 0 ? 1 : 0;
  if (ax >= kHuge) return result(n + s + 6, kEcode);

  // Decimal exponent, integer part and fraction.
  const double lg = std::log10(ax);
  int e = (int)std::floor(lg < 0 ? lg - 1e-12 : lg + 1e-12);
  double i = 1, f = 0;
  if (ax < kTwo53) {
    i = std::floor(ax);
    f = ax - i;
  }
  int intw = i != 0 ? e + 1 : 1;

  // Fixed notation: the decimals that the n digits need, trailing zeros off.
  int d = n - e - 1;
  if (d > 307) return result(n + s + 6, kEcode);
  if (d < 0 || f == 0) {
    d = 0;
  } else {
    int64_t r = (int64_t)std::floor(f * std::pow(10.0, d) + 0.5);
    if (r == 0) {
      d = 0;
    } else {
      while (d > 0 && r % 10 == 0) {
        r /= 10;
        d--;
      }
      if (d == 0 && CarriesIntoNewDigit(i)) intw++;
    }
  }
  const int fixedw = intw + (d >= 1 ? d + 1 : 0);

  // E notation: the significant digits left after the trailing zeros.
  int64_t m = (int64_t)std::floor(ax * std::pow(10.0, n - e - 1) + 0.5);
  int sig = n;
  while (sig > 0 && m % 10 == 0) {
    m /= 10;
    sig--;
  }
  if (sig == 0) {
    sig = 1;
    e++;
  }
  int ew = sig + 3 + (e < 0) + (std::abs(e) >= 10) + (std::abs(e) >= 100) - (sig == 1);
  if (ew < 5) ew = 5;

  if (ew < fixedw - 2) return result(ew + s, kEcode);
  return result(fixedw + s, d);
}
