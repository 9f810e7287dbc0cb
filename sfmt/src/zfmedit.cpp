// The edited numeric formats: separators, currency sign, parentheses,
// percent, zero fill, decimal comma, social security numbers and fractions.
// Most of them let zfmt fill the field and edit its characters in place,
// so they share its rounding, its E notation, its stars and its results.
#include <cmath>
#include <cstring>

#include "vzint.h"
#include "zfm.h"
#include "zfmt.h"
#include "zstr.h"

namespace {

constexpr int kBadArg = 3;
constexpr int kMaxW = 32;

// Any NaN (a missing value or not): no sign to test, zfmt writes it.
bool NoNumber(double x) { return vz::IsNaN(x); }

bool Holds(const char* s, int n, char c) { return memchr(s, c, (size_t)n) != nullptr; }

bool AllStars(const char* s, int n) {
  for (int i = 0; i < n; i++)
    if (s[i] != '*') return false;
  return n > 0;
}

// Position of the first non-blank character, or -1.
int FirstText(const char* s, int n) {
  for (int i = 0; i < n; i++)
    if (s[i] != ' ') return i;
  return -1;
}

// The number of decimal digits of the integer part of v (v >= 0): 0 below
// 1, 999 at 10 to the 30 and above.
int ndigs(double v) {
  if (v < 1) return 0;
  for (int k = 1; k <= 30; k++)
    if (v < vz::kPow10[k]) return k;
  return 999;
}

// One level of a continued fraction.
struct RECUR {
  double f;       // the fraction at this level
  double n, m;    // its numerator and denominator
  double f2;      // the next level's fraction
  double n2, m2;  // and its numerator and denominator
};

constexpr int kLevels = 20;

// Fills level s of the stack (and the levels below it) so that
// stack[s].f is about stack[s].n / stack[s].m.  The caller keeps f in
// (0, 1) and above 10 to the -30, so 1 / f is finite.
void recent(int s, RECUR* stack) {
  RECUR& r = stack[s];
  const double inv = 1 / r.f;
  r.m = std::floor(inv);
  r.n = 1;
  r.f2 = inv - r.m;
  if (s < kLevels - 1 && r.f2 > 0.00001 && r.f2 < 1) {
    stack[s + 1].f = r.f2;
    recent(s + 1, stack);
    r.n2 = stack[s + 1].n;
    r.m2 = stack[s + 1].m;
    r.n = r.m2;
    r.m = r.m * r.m2 + r.n2;
  }
}

// Writes v (a whole number of `len` digits) into `out` through zfmt;
// false when zfmt could not write it in full.
bool Digits(double v, int len, char* out) {
  if (len < 1 || len > kMaxW) return false;
  if (zfmt(&v, len, 0, out) != 0) return false;
  return FirstText(out, len) == 0;
}

}  // namespace

extern "C" {

int zfmcma(double* x, int w, int d, char* out) {
  if (w < 1 || w > kMaxW || d < 0 || d > 31) return kBadArg;
  if (vz::IsMissing(*x)) return zfmmiss(*x, out, w, d);
  const int r = zfmt(x, w, d, out);
  if (r != 0) return r;
  if (Holds(out, w, 'E') || AllStars(out, w)) return 0;

  int len = 0, s = 0;
  vzstjls(out, w, 'N', &len, &s);
  if (len == 0) return 0;
  const bool neg = out[s] == '-';
  if (neg) s++, len--;
  int i = len;  // integer digits
  if (d != 0) {
    const char* p = (const char*)memchr(out + s, '.', (size_t)len);
    if (p) i = (int)(p - (out + s));
  }
  if (i < 4) return 0;
  const int c = (i - 1) / 3;
  const int need = c + len + (neg ? 1 : 0);
  if (need > w) return 0;

  char buf[kMaxW];
  int at = kMaxW;
  for (int k = len - 1; k >= i; k--) buf[--at] = out[s + k];  // the decimals part
  for (int k = i - 1, g = 0; k >= 0; k--, g++) {
    if (g > 0 && g % 3 == 0) buf[--at] = ',';
    buf[--at] = out[s + k];
  }
  if (neg) buf[--at] = '-';
  memset(out, ' ', (size_t)w);
  memcpy(out + w - (kMaxW - at), buf + at, (size_t)(kMaxW - at));
  return 0;
}

int zfmcmax(double* x, int w, int d, char* out) {
  const int r = zfmcma(x, w, d, out);
  if (r != 0 || AllStars(out, w) || vz::IsMissing(*x)) return r;
  for (int i = 0; i < w; i++) {
    if (out[i] == '.')
      out[i] = ',';
    else if (out[i] == ',')
      out[i] = '.';
  }
  return 0;
}

}  // extern "C"

namespace {

// DOLLAR and DOLLARX: a blank, the edited number in the other w - 1
// positions, "$" before its first character.
int Dollar(double* x, int w, int d, char* out, bool comma_x) {
  if (w < 2 || w > kMaxW || d < 0 || d > 31) return kBadArg;
  out[0] = ' ';
  const int r = comma_x ? zfmcmax(x, w - 1, d, out + 1) : zfmcma(x, w - 1, d, out + 1);
  if (r != 0) return comma_x ? r : zfmt(x, w, d, out);
  if (NoNumber(*x) || Holds(out, w, 'E') || Holds(out, w, '*')) return 0;
  const int i = FirstText(out, w);
  if (i > 0) out[i - 1] = '$';
  return 0;
}

}  // namespace

extern "C" {

int zfmdlr(double* x, int w, int d, char* out) { return Dollar(x, w, d, out, false); }

int zfmdlrx(double* x, int w, int d, char* out) { return Dollar(x, w, d, out, true); }

int zfmnprn(double* x, int w, int d, char* out) {
  const int r = zfmcma(x, w, d, out);
  if (r == kBadArg || r == 2) return r;
  if (r == 1) return 1;  // stars: nothing to put in parentheses
  const int i = FirstText(out, w);
  if (i < 0) return 0;
  if (i == 0) return 2;
  const bool neg = out[i] == '-';
  if (neg)
    out[i] = '(';
  else if (i == 1)
    return 2;
  memmove(out + i - 1, out + i, (size_t)(w - i));
  out[w - 1] = neg ? ')' : ' ';
  return 0;
}

int zfmpct(double* x, int w, int d, char* out) {
  if (w < 4 || w > kMaxW || d < 0 || d > 31) return kBadArg;
  out[0] = ' ';
  out[w - 1] = ' ';
  out[w - 2] = ' ';
  if (NoNumber(*x)) return zfmt(x, w - 3, d, out + 1);
  const bool neg = *x < 0;
  double v = vz::ScaleUp(std::fabs(*x), 2);
  const int r = zfmt(&v, w - 3, d, out + 1);
  out[w - 2] = '%';
  if (neg) {
    out[0] = '(';
    out[w - 1] = ')';
  }
  return r;
}

int zfmz(double* x, int w, int d, char* out) {
  if (w < 1 || w > kMaxW || d < 0 || d > 32) return kBadArg;
  if (vz::IsMissing(*x)) return zfmmiss(*x, out, w, d);
  const int r = zfmt(x, w, d, out);
  bool blank = false, other = false;
  for (int i = 0; i < w; i++) {
    if (out[i] == ' ')
      blank = true;
    else if (out[i] != '.')
      other = true;
  }
  if (!blank || !other) return r;
  bool neg = false;
  for (int i = 0; i < w; i++) {
    if (out[i] == ' ') {
      out[i] = '0';
    } else if (out[i] == '-') {
      out[i] = '0';
      neg = true;
    }
  }
  if (neg) out[0] = '-';
  return 0;
}

int zfmtx(double* x, int w, int d, char* out) {
  if (w < 1 || w > kMaxW || d < 0 || d > 31) return kBadArg;
  const int r = zfmt(x, w, d, out);
  if (!NoNumber(*x))
    for (int i = 0; i < w; i++)
      if (out[i] == '.') out[i] = ',';
  return r;
}

// A field narrower than the 11 characters of the form receives its first
// w characters.
int zfmssn(double* x, int w, int, char* out) {
  if (w < 1 || w > 11) return kBadArg;
  char f[11];
  memcpy(f, "...-..-....", sizeof f);
  const double v = *x;
  if (!NoNumber(v) && v >= 0 && v < 1e9) {
    char dg[9];
    zitoa((int64_t)v, 9, dg);
    memcpy(f, dg, 3);
    memcpy(f + 4, dg + 3, 2);
    memcpy(f + 7, dg + 5, 4);
  }
  memcpy(out, f, (size_t)w);
  return 0;
}

int zfmfrac(double* x, int w, int d, char* out) {
  if (w < 1 || w > kMaxW || d < 0 || d > 31) return kBadArg;
  if (NoNumber(*x)) return zfmt(x, w, d, out);
  if (vz::IsNonFinite(*x)) return zfmt(x, w, 99, out);  // no fraction part to take
  const double a = std::fabs(*x);
  const bool neg = *x < 0;
  const int sg = neg ? 1 : 0;
  // Below 10 to the -30 the denominator fits no field (and nothing is
  // computed from a value below the normal range).
  if (a < 1e-30) return zfmt(x, w, 99, out);
  const double p = std::floor(a);
  const double f = a - p;
  int li = ndigs(p);
  if (li > 0) li++;
  if (f == 0 || li + sg + 3 > w) return zfmt(x, w, 99, out);

  RECUR stack[kLevels];
  stack[0].f = f;
  recent(0, stack);
  const double n = stack[0].n, m = stack[0].m;
  const int ln = ndigs(n), lm = ndigs(m);
  if (ln > kMaxW || lm > kMaxW || w < ln + li + lm + sg + 1) return zfmt(x, w, 99, out);

  char buf[kMaxW];
  int at = 0;
  if (neg) buf[at++] = '-';
  if (p > 0) {
    if (!Digits(p, li - 1, buf + at)) return zfmt(x, w, 99, out);
    at += li - 1;
    buf[at++] = neg ? '-' : '+';
  }
  if (!Digits(n, ln, buf + at)) return zfmt(x, w, 99, out);
  at += ln;
  buf[at++] = '/';
  if (!Digits(m, lm, buf + at)) return zfmt(x, w, 99, out);
  at += lm;
  memset(out, ' ', (size_t)(w - at));
  memcpy(out + w - at, buf, (size_t)at);
  return 0;
}

}  // extern "C"
