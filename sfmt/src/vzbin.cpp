// Binary, packed and zoned numbers: the IB, PIB, PD, RB and ZD writers and
// readers.  Binary fields are little-endian; writers return -3 with the
// form's extreme value when the value does not fit.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "hsnum.h"
#include "vzint.h"
#include "vznum.h"
#include "zfm.h"

namespace {

constexpr int kBadArg = 3;  // width or decimals not accepted

bool BadDec(int d) { return d < 0 || d > 31; }

double Scale(double x, int d) { return vz::ScaleUp(x, d); }
double Unscale(double x, int d) { return vz::ScaleDown(x, d); }

// The PIB writer's core: v plus 0.5 truncated, as `w` (1 to 8) bytes,
// least significant first; 0xFF bytes and -3 when it does not fit (an
// infinity or a NaN included).
int PutUnsigned(double v, int w, unsigned char* out) {
  v = std::floor(v + 0.5);
  if (!(v < std::ldexp(1.0, 8 * w))) {
    memset(out, 0xFF, (size_t)w);
    return -3;
  }
  uint64_t u = v > 0 ? (uint64_t)v : 0;
  for (int i = 0; i < w; i++, u >>= 8) out[i] = (unsigned char)u;
  return 0;
}

// `w` (1 to 8) bytes, least significant first, as an unsigned integer.
uint64_t GetUnsigned(const unsigned char* in, int w) {
  uint64_t u = 0;
  for (int i = w - 1; i >= 0; i--) u = (u << 8) | in[i];
  return u;
}

}  // namespace

extern "C" {

int wzfmpib(double* x, int w, int d, char* out) {
  if (w < 1 || w > 8 || BadDec(d)) return kBadArg;
  unsigned char* o = (unsigned char*)out;
  if (vz::IsMissing(*x)) {
    memset(o, 0, (size_t)w);
    return 0;
  }
  if (vz::IsNaN(*x)) {  // no number: it does not fit
    memset(o, 0xFF, (size_t)w);
    return -3;
  }
  if (*x < 0) {
    memset(o, 0xFF, (size_t)w);
    return 0;
  }
  return PutUnsigned(Scale(*x, d), w, o);
}

int wzfmib(double* x, int w, int d, char* out) {
  if (w < 1 || w > 8 || BadDec(d)) return kBadArg;
  unsigned char* o = (unsigned char*)out;
  if (vz::IsMissing(*x)) {
    memset(o, 0, (size_t)w);
    return 0;
  }
  const double v = vz::IsNaN(*x) ? INFINITY : Scale(*x, d);  // no number: too large
  if (!(v < 0)) {
    if (PutUnsigned(v, w, o) != 0 || (o[w - 1] & 0x80)) {
      memset(o, 0xFF, (size_t)w);
      o[w - 1] = 0x7F;
      return -3;
    }
    return 0;
  }
  // Negative: the complement of -v - 1 rounded half up is v rounded with
  // halves away from zero.
  const double u = -v - 1;
  if (u <= 0) {
    memset(o, v <= -0.5 ? 0xFF : 0, (size_t)w);
    return 0;
  }
  if (PutUnsigned(u, w, o) != 0 || (o[w - 1] & 0x80)) {
    memset(o, 0, (size_t)w);
    o[w - 1] = 0x80;
    return -3;
  }
  for (int i = 0; i < w; i++) o[i] = (unsigned char)~o[i];
  return 0;
}

int wzfmpd(double* x, int w, int d, char* out) {
  if (w < 1 || w > 16 || BadDec(d)) return kBadArg;
  unsigned char* o = (unsigned char*)out;
  memset(o, 0, (size_t)w);
  const double x0 = *x;
  if (vz::IsMissing(x0)) {
    o[0] = 0x80;  // a negative zero
    return 0;
  }
  double a = x0;
  if (vz::IsNaN(x0)) {
    a = INFINITY;  // no number: it does not fit
  } else if (x0 < 0) {
    o[0] = 0x80;
    a = -x0;
  }
  char dg[VZ_MAXIDIG];
  const int n = wzfmif(vz_scale(a, d), dg);
  if (n < 0 || n > 2 * w - 2) {
    memset(o + 1, 0x99, (size_t)(w - 1));
    return -3;
  }
  // Two digits a byte from the last byte backwards, the later digit low.
  int j = w - 1;
  for (int i = n - 1; i >= 0; i -= 2, j--) {
    const int lo = dg[i] - '0';
    const int hi = i > 0 ? dg[i - 1] - '0' : 0;
    o[j] = (unsigned char)(hi << 4 | lo);
  }
  return 0;
}

int wzfmrb(double* x, int w, int d, char* out) {
  if (w < 1 || w > 8 || BadDec(d)) return kBadArg;
  const double v = vz::IsMissing(*x) ? *x : Scale(*x, d);
  hscftrc(v, out, w);
  return 0;
}

int wzfmzd(double* x, int w, int d, char* out) {
  if (w < 1 || w > 32 || BadDec(d)) return kBadArg;
  const double x0 = *x;
  if (vz::IsMissing(x0)) {
    memset(out, '0', (size_t)(w - 1));
    out[w - 1] = '}';
    return 0;
  }
  const bool nan = vz::IsNaN(x0);  // no number: it does not fit
  const bool neg = !nan && x0 < 0;
  char dg[VZ_MAXIDIG];
  const int n = nan ? -1 : wzfmif(vz_scale(neg ? -x0 : x0, d), dg);
  if (n < 0 || n > w) {
    memset(out, '9', (size_t)(w - 1));
    out[w - 1] = neg ? 'R' : 'I';
    return -3;
  }
  memset(out, '0', (size_t)(w - n));
  memcpy(out + w - n, dg, (size_t)n);
  const char last = out[w - 1];
  if (last == '0')
    out[w - 1] = neg ? '}' : '{';
  else
    out[w - 1] = (char)(last + (neg ? 25 : 16));
  return 0;
}

int wzifmib(char* in, int w, int d, double* out) {
  if (BadDec(d)) return kBadArg;
  if (w < 1 || w > 8) {
    *out = vz::StdMissing();
    return 0;
  }
  const unsigned char* b = (const unsigned char*)in;
  uint64_t u = GetUnsigned(b, w);
  double v;
  if (b[w - 1] & 0x80) {
    // Negative: minus the complement, minus 1.
    u = ~u & (w == 8 ? ~0ull : (1ull << (8 * w)) - 1);
    v = (double)(-(int64_t)u - 1);
  } else {
    v = (double)u;
  }
  *out = Unscale(v, d);
  return 0;
}

int wzifmpb(char* in, int w, int d, double* out) {
  if (BadDec(d)) return kBadArg;
  if (w < 1 || w > 8) {
    *out = vz::StdMissing();
    return 0;
  }
  *out = Unscale((double)GetUnsigned((const unsigned char*)in, w), d);
  return 0;
}

int wzifmpd(char* in, int w, int d, double* out) {
  if (w <= 0) return 0;
  if (w > 16) {
    *out = vz::StdMissing();
    return -2;
  }
  if (BadDec(d)) return kBadArg;
  const unsigned char* b = (const unsigned char*)in;
  unsigned __int128 acc = 0;  // at most 32 digits
  for (int i = 0; i < w; i++) {
    const unsigned c = i == 0 ? b[0] & 0x7Fu : b[i];
    if (c > 0x99 || (c & 15) > 9) {
      *out = vz::StdMissing();
      return 1;
    }
    acc = acc * 100 + (c >> 4) * 10 + (c & 15);
  }
  double v = (double)acc;
  if (b[0] & 0x80) v = -v;
  *out = Unscale(v, d);
  return 0;
}

int wzifmrb(char* in, int w, int d, double* out) {
  if (BadDec(d)) return kBadArg;
  double v;
  hsrftrc(in, w, &v);
  if (!vz::IsMissing(v)) v = Unscale(v, d);
  *out = v;
  return 0;
}

int wzifmzd(char* in, int w, int d, double* out) {
  *out = vz::StdMissing();
  if (w > 32 || BadDec(d)) return -2;
  if (w <= 0) return 0;
  const char z = in[w - 1];
  char last;
  bool neg = false;
  if (z >= 'A' && z <= 'I') {
    last = (char)(z - 16);
  } else if (z == '{') {
    last = '0';
  } else if (z >= 'J' && z <= 'R') {
    last = (char)(z - 25);
    neg = true;
  } else if (z == '}') {
    last = '0';
    neg = true;
  } else {
    return VZ_RC_BADHEX;
  }
  char buf[32];
  for (int i = 0; i < w - 1; i++) {
    if (in[i] < '0' || in[i] > '9') return VZ_RC_BADHEX;
    buf[i] = in[i];
  }
  buf[w - 1] = last;
  double v;
  if (wzifmn(buf, w, d, &v) != 0) {
    *out = vz::StdMissing();
    return VZ_RC_BADHEX;
  }
  if (neg) v = -v;  // flips the sign bit, of 0 too
  *out = v;
  return 0;
}

int wzifmzv(char* in, int w, int d, double* out) { return wzifmzd(in, w, d, out); }

}  // extern "C"
