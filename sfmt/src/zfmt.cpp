// The numeric output core: fixed notation with d decimals, the best fit and
// E notation in a field of at most 32 characters, the missing-value writer,
// the decimals of the D format, and the BEST, E and D handlers.
//
// Digits come from the exact generators (wzfmif for the integer part,
// wzfmff for the fraction), never more than 15 significant ones from the
// value; rounding is a half unit added before truncating, with a nudge of
// a few units in the last place so that a decimal half written as a double
// rounds up.  No allocation: digits are built in local buffers and the
// field itself.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sr.h"
#include "vzint.h"
#include "vznum.h"
#include "zfm.h"
#include "zfmt.h"
#include "znum.h"
#include "zstr.h"

namespace {

constexpr int kMaxW = 32;
// The character of missing kind -k at index k (0: not a missing value).
constexpr char kMissColl[] = " _.ABCDEFGHIJKLMNOPQRSTUVWXYZ";
static_assert(sizeof kMissColl == 30);
// Normalising into [0.1, 1), and the rounding nudges of fixed and E
// notation.
constexpr double kMant = 0.1 + 0x1p-53 / 9.5;
constexpr double kNudgeF = 1.0 + 0x1p-52;
constexpr double kNudgeE = 1.0 + 15.0 * 0x1p-53;
// The half unit added before truncating to i decimals: 0.5 times 10 to
// the -i (entry 32 serves a field that asks for 32).
constexpr double kHalfUnit[33] = {
    5e-1,  5e-2,  5e-3,  5e-4,  5e-5,  5e-6,  5e-7,  5e-8,  5e-9,  5e-10, 5e-11,
    5e-12, 5e-13, 5e-14, 5e-15, 5e-16, 5e-17, 5e-18, 5e-19, 5e-20, 5e-21, 5e-22,
    5e-23, 5e-24, 5e-25, 5e-26, 5e-27, 5e-28, 5e-29, 5e-30, 5e-31, 5e-32, 5e-33};

constexpr int kToE = 100;  // Fixed: the value goes to E notation

bool IsIntegral(double a) { return zisint(a) != 0; }

// Width of an exponent part: "E", "-" when negative, the digits of |p|.
int ExpDig(int p) {
  int n = 1;
  if (p < 0) {
    n++;
    p = -p;
  }
  return n + (p < 10 ? 1 : p < 100 ? 2 : p < 1000 ? 3 : 4);
}

// Rounds the mantissa m in [0.1, 1) to p digits; a carry renormalises it
// and raises the exponent.  True on a carry.
bool RoundMant(double* m, int* e, int p) {
  if (p < 15) *m += 0.5 / vz::kPow10[p];
  *m *= kNudgeE;
  if (*m >= 1) {
    *m *= kMant;
    (*e)++;
    return true;
  }
  return false;
}

// Fixed notation of a = |x| (neg: x < 0) in the field of fw; w = fw less
// the sign's position.  The result, or kToE when only E notation can
// show the value (nothing written then).
int Fixed(double a, bool neg, int fw, int w, int dec, int x2exp, char* string) {
  const bool integral = IsIntegral(a);
  int d = dec;
  int p = x2exp * 77 / 256;  // about the number of integer digits
  if (d > 32 && a == 0) d = 0;
  if (d < 0) d = 99;
  // Small values in the best fit: fixed notation with all the room as
  // decimals, unless E notation shows more.
  if (p < 1 && d > 32) {
    const int k = (p < -9) + (p < -99);
    if (w < 3 || ((k == 0 || w <= k + 3) && (w < 5 || (a >= 0.00001 && w + p > 2)))) {
      d = w - 2 < 2 ? w - 1 : w - 2;
      p = 0;
    } else {
      return kToE;
    }
  }
  if (p > w || p == 32) return kToE;
  if (w == 0) {
    // A negative value in one position: only "0" can show.
    if (a >= 0.5) return kToE;
    neg = false;
    w = 1;
    d = 0;
  }
  int rc = 0;
  int z = w - d - (d > 0);  // positions before the point
  if (z < p) {
    if (dec <= 32) rc = 2;
    d = p == w ? 0 : w - p - 1;
    z = w - d - (d > 0);
  }
  if (integral && dec > 32) {
    d = 0;
    z = w;
  }
  if (d > 32) d = 32;
  auto cut = [&](int digits) {
    if (integral) return a;
    if (digits + d <= 15) return (a + kHalfUnit[d]) * kNudgeF;
    // No nudge below the normal range: it would underflow, and no digit
    // of such a value shows anyway.
    return a < DBL_MIN ? a : a * kNudgeF;
  };
  double r = cut(p);
  char ib[VZ_MAXIDIG + 3];
  int n = wzfmif(r, ib);
  if (n < 0) return kToE;
  bool retried = false;
  if (n > z) {
    // One decimal fewer, once.
    if (d == 0) return kToE;
    d--;
    z = w - d - (d > 0);
    r = cut(n);
    if (dec <= 32) rc = 2;
    retried = true;
    if (!integral) n = wzfmif(r, ib);
    if (n < 0 || n > z) return kToE;
  }
  if (n == 0 && z > 0) {
    ib[0] = '0';
    n = 1;
  }
  int pos = z - n;
  if (neg) string[pos++] = '-';
  memcpy(string + pos, ib, (size_t)n);
  pos += n;
  int zro = 0;
  if (d > 0) {
    string[pos++] = '.';
    char* dp = string + pos;
    if (!integral && n < 15) {
      const int t = p < 0 ? 1 - p : 0;
      const int m = n + d - t > 15 ? 15 - n + t : d;
      wzfmff(r, m, &zro, dp);
      memset(dp + m, '0', (size_t)(d - m));
    } else {
      memset(dp, '0', (size_t)d);
    }
  }
  // The best fit drops trailing zeros of the decimals (and a point left
  // without any).
  if (dec > 32 && !integral && zro < d) {
    int s;
    if (zro > 0) {
      s = d - zro;
    } else if (n > 0) {
      s = d + 1;
    } else {
      string[0] = '0';
      s = fw - 1;
    }
    memmove(string + s, string, (size_t)(fw - s));
    memset(string, ' ', (size_t)s);
    if (!retried && n == 0 && zro > 0) {
      // The room freed takes the leading zero: "0.5", "-0.5".
      if (neg) {
        string[s - 1] = '-';
        string[s] = '0';
      } else {
        string[s - 1] = '0';
      }
    }
  }
  return rc;
}

}  // namespace

extern "C" {

int fmte(XPARTS* xp, int w, int dec, char* string) {
  const double a = xp->xin;
  const int x2 = xp->x2exp;
  // a = m * 10^e with m in [0.1, 1).
  double m;
  int e;
  if (x2 < 0) {
    const int k = (-x2 * 77 + 255) / 256;
    e = -k;
    // Below 10^-308 in two steps, so that no power overflows.
    m = k > 308 ? a * zpow10(308) * zpow10(k - 308) : a * zpow10(k);
    if (m >= 1) {
      m *= kMant;
      e++;
    }
  } else {
    e = x2 * 77 / 256;
    if (e < 308) {
      e++;
      m = a / zpow10(e);
    } else {
      m = a / zpow10(e) / 10;
      e++;
    }
    if (m < kMant && a != zpow10(e - 1)) {
      if (m == 0) {
        e = 1;
      } else {
        m *= 10;
        e--;
      }
    }
  }
  e--;  // the exponent of d.ddd
  int p = 0, ew = 0, rc = 0;
  bool pointless = false;
  bool best = dec >= 0;
  if (!best) {
    // Explicit decimals: "E", the exponent's sign, at least two digits.
    const int asked = 1 - dec;
    ew = e > -100 && e < 100 ? 4 : 5;
    p = w - ew - 1;
    if (p > asked) p = asked;
    if (p > 0) {
      double m1 = m;
      int e1 = e;
      if (RoundMant(&m1, &e1, p) && e1 == 100) {
        ew++;
        p--;
      }
      if (p > 0) {
        m = m1;
        e = e1;
      }
    }
    if (p < asked) rc = 2;
    if (p < 1) best = true;  // no digit at all: the best fit instead
  }
  if (best) {
    // The most mantissa digits that fit.
    ew = ExpDig(e);
    p = w - ew;
    if (p - 1 < 0) return -1;
    if (p - 1 < 3) {
      // No room for a point to pay off: the mantissa as an integer of p
      // digits, the exponent lowered to match.
      pointless = true;
      e -= p - 1;
      ew = ExpDig(e);
      if (w < ew + p) {
        p--;
        e++;
        ew = ExpDig(e);
      }
      if (ExpDig(e - 1) < ew) {
        e--;
        ew--;
        p++;
      }
    } else {
      p--;
    }
    if (p > 0 && RoundMant(&m, &e, p)) {
      const int nw = ExpDig(e);
      if (nw > ew) {
        p -= nw - ew;
        if (pointless) e += nw - ew;
        ew = ExpDig(e);
      } else if (nw < ew && !pointless) {
        p += ew - nw;
        ew = nw;
      }
    }
    if (p < 1) return -1;
  }
  // The digits: at most 14 from the value, zeros beyond.
  char dg[kMaxW + 8];
  int zro = 0;
  const int np = p < 14 ? p : 14;
  wzfmff(m, np, &zro, dg);
  memset(dg + np, '0', (size_t)(p - np));
  bool point = !pointless;
  if (best) {
    // Trailing zeros go.
    if (zro == 0) zro = 1;  // the value 0
    if (pointless)
      e += p - zro;
    else if (zro == 1)
      point = false;
    p = zro;
  }
  // The exponent part: hundreds only when not a leading zero, tens also
  // when explicit decimals ask for two digits.
  char ex[8];
  int nx = 0;
  ex[nx++] = 'E';
  if (e < 0)
    ex[nx++] = '-';
  else if (!best)
    ex[nx++] = '+';
  const int ae = e < 0 ? -e : e;
  if (ae >= 1000) ex[nx++] = (char)('0' + ae / 1000 % 10);
  if (ae >= 100) ex[nx++] = (char)('0' + ae / 100 % 10);
  if (ae >= 10 || !best) ex[nx++] = (char)('0' + ae / 10 % 10);
  ex[nx++] = (char)('0' + ae % 10);
  const int len = xp->xsign + p + (point ? 1 : 0) + nx;
  int pos = w + xp->xsign - len;
  if (pos < 0) return -1;
  if (xp->xsign) string[pos++] = '-';
  string[pos++] = dg[0];
  if (point) string[pos++] = '.';
  memcpy(string + pos, dg + 1, (size_t)(p - 1));
  pos += p - 1;
  memcpy(string + pos, ex, (size_t)nx);
  return rc;
}

int zfmt(double* x, int fw, int dec, char* string) {
  if (fw < 1) return 1;
  if (fw > kMaxW) {
    memset(string, '*', kMaxW);
    return 1;
  }
  const double xv = *x;
  if (vz::IsNaN(xv)) {
    // Any other NaN shows as ".", as the message formatter measures it.
    zfmmiss(vz::IsMissing(xv) ? xv : vz::StdMissing(), string, fw, dec >= 0 && dec < fw ? dec : 99);
    return 0;
  }
  if (vz::IsNonFinite(xv)) {
    // An infinity: not a value the system makes, no number to show.
    memset(string, '*', (size_t)fw);
    return 1;
  }
  const bool neg = xv < 0;  // -0.0 prints without a sign
  const double a = std::fabs(xv);
  const int w = fw - (neg ? 1 : 0);
  if ((dec == 0 || dec == 99) && a <= 0x1p53 && fw <= 16 && IsIntegral(a) &&
      zltos((int64_t)xv, string, fw) == 0)
    return 0;
  const bool ereq = dec < 0;
  if (dec != 99) {
    if (dec == 98) dec = 83;
    if (dec >= 80 && dec <= 89) {
      dec = (int)zfmtd(xv, fw, dec - 80);
    } else if (dec == -999) {
      dec = 7 - fw;
      if (dec >= 0) dec = -1;
    }
  }
  memset(string, ' ', (size_t)fw);
  int x2exp;
  zexpb2(a, &x2exp);
  XPARTS xp{a, x2exp, neg ? 1 : 0};
  if (ereq && w > 4) return fmte(&xp, w, dec, string);
  const int rc = Fixed(a, neg, fw, w, dec, x2exp, string);
  if (rc != kToE) return rc;
  // E notation in the best fit.
  if (fmte(&xp, w, 99, string) == -1) {
    memset(string, '*', (size_t)fw);
    return 1;
  }
  return dec == 99 ? 0 : 2;
}

long zfmtd(double x, int width, int prec) {
  if (vz::IsMissing(x)) return 0;
  if (vz::IsNonFinite(x)) return 99;
  if (x == 0) return 0;
  if (prec < 1) prec = 3;
  const int a = width - 2;
  if (a - prec + 1 < 2) return 99;
  int b = (a - prec + 1) / 2 - 1 + prec;  // decimals to start from
  int c = a - b;                          // integer positions
  const double ax = std::fabs(x);
  const int L = (int)std::floor(std::log10(ax) + 1e-12);
  if (L < 0) {
    const int t = prec - L - 1;  // decimals |x| < 1 needs
    if (b >= t) return b;
    const int b2 = b + c - 1;
    return b2 >= t ? b2 : 99;
  }
  if (L > a) return 99;
  while (b > 0) {
    if (L < c) {
      if (L < c - 1) return b;
      if (ax < zpow10(c) - 0.5 * zpow10(c - a)) return b;  // still fits once rounded
    }
    // Decimals move to the integer part, keeping `prec` digits.
    int step = b;
    if (prec - c > 0) step -= prec - c;
    if (step <= 0) step = b;
    c += step;
    b -= step;
  }
  return 0;
}

int zfmmiss(double from, char* to, int w, int dec) {
  if (w < 1) return 0;
  memset(to, ' ', (size_t)w);
  char c = ' ';
  if (vz::IsMissing(from)) {
    const int k = -(int)(int8_t)(uint8_t)(vz::Bits(from) >> 40);
    c = k >= 1 && k <= 28 ? kMissColl[k] : '.';
  }
  int pos = dec == 98 || dec == 99 ? w - 1 : w - 1 - dec;
  if (pos < 0 || pos >= w) pos = w - 1;
  to[pos] = c;
  return 0;
}

int zfmb(double* x, int w, int, char* out) { return zfmt(x, w, 99, out); }

int zfmexp(double* x, int w, int, char* out) { return zfmt(x, w, -999, out); }

int zfmd(double* x, int w, int d, char* out) {
  if (w < 1 || w > kMaxW) return zfmt(x, w, 99, out);
  memset(out, ' ', (size_t)w);
  out[w - 1] = '.';
  if (vz::IsMissing(*x)) return 0;
  const int dec = w < 6 ? 99 : (int)zfmtd(*x, w, d);
  return zfmt(x, w, dec, out);
}

}  // extern "C"
