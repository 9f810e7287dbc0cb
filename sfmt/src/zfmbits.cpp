// The bit-pattern formats and informats: numbers and character values as
// binary and octal digits and back, bit fields of raw bytes, and packed
// hexadecimal text.  Numbers are 64-bit two's complement integers on the
// way out and unsigned on the way in; character values go byte by byte in
// memory order.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vzint.h"
#include "vzmp.h"
#include "vznum.h"
#include "zfm.h"
#include "zfmt.h"
#include "zstr.h"
#include "ztrans.h"

namespace {

constexpr int kBadArg = 3;

// The four characters of each nibble.
constexpr char kBitTbl[16][5] = {"0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
                                 "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111"};
constexpr char kOct[] = "01234567";
constexpr char kHex[] = "0123456789ABCDEF";

// The most bytes $BINARY and $OCTAL show, and the longest texts their
// informats read (200 binary digits are 25 bytes, 201 octal digits 67).
constexpr int kBinBytes = 25;
constexpr int kBinText = 8 * kBinBytes;
constexpr int kOctBytes = 67;
constexpr int kOctText = 3 * kOctBytes;
// The most bytes $PHEX reads.
constexpr int kPhexBytes = 100;

// `w` bytes into 8w characters "0"/"1", high bit first.
void convbit(const unsigned char* from, int w, char* to) {
  for (int i = 0; i < w; i++) {
    memcpy(to + 8 * i, kBitTbl[from[i] >> 4], 4);
    memcpy(to + 8 * i + 4, kBitTbl[from[i] & 0xF], 4);
  }
}

// Octal digits of `inw` bytes.  Type 0: each 3 bytes, one big-endian
// 24-bit number, give 8 digits (`inw` a multiple of 3).  Type 1: each byte
// gives 3 digits (bits 7-6, 5-3, 2-0).  Writes the first `w` digits.
void convoct(int type, const unsigned char* indata, int inw, int w, char* to) {
  int k = 0;
  if (type == 0) {
    for (int i = 0; i + 2 < inw && k < w; i += 3) {
      const uint32_t v = (uint32_t)indata[i] << 16 | (uint32_t)indata[i + 1] << 8 | indata[i + 2];
      for (int s = 21; s >= 0 && k < w; s -= 3) to[k++] = kOct[(v >> s) & 7];
    }
  } else {
    for (int i = 0; i < inw && k < w; i++)
      for (int s = 6; s >= 0 && k < w; s -= 3) to[k++] = kOct[(indata[i] >> s) & 7];
  }
}

// Reverses the byte order of an 8-byte buffer.
void reverse(unsigned char* b) { vvzstrev(b, 8); }

// Four "0"/"1" characters into one hexadecimal digit.
char findbits(const char* fourbits) {
  int v = 0;
  for (int i = 0; i < 4; i++) v = v << 1 | (fourbits[i] == '1');
  return kHex[v];
}

// `w` characters "0"/"1" into w / 8 bytes; 1 when a character is neither.
int convbin(const char* from, int w, unsigned char* to) {
  for (int i = 0; i < w; i++)
    if (from[i] != '0' && from[i] != '1') return 1;
  for (int i = 0; i + 8 <= w; i += 8) {
    const char hex[2] = {findbits(from + i), findbits(from + i + 4)};
    vzhxtoc(hex, 2, 1, (char*)to + i / 8);
  }
  return 0;
}

// The `w` (0 or more) rightmost of the `n` characters at `s` into `out`;
// w <= n.
void Rightmost(const char* s, int n, int w, char* out) { memcpy(out, s + n - w, (size_t)w); }

// The value truncated toward zero as 8 bytes, most significant first.
void BigEndianIB(double v, int d, unsigned char* b) {
  wzfmib(&v, 8, d, (char*)b);
  reverse(b);
}

// Blanks before the text of a missing value when the field is wider than
// the output core writes.
int WideBest(double* x, int w, char* out) {
  if (w <= 32) return zfmb(x, w, 0, out);
  memset(out, ' ', (size_t)(w - 32));
  return zfmb(x, 32, 0, out + w - 32);
}

}  // namespace

extern "C" {

int zfmbtn(double* x, int w, int d, char* out) {
  if (w < 1 || w > 64 || d < 0 || d > 31) return kBadArg;
  if (vz::IsNaN(*x)) return WideBest(x, w, out);
  unsigned char b[8];
  BigEndianIB(std::trunc(*x), d, b);
  char bits[64];
  convbit(b, 8, bits);
  Rightmost(bits, 64, w, out);
  return 0;
}

int zfmocn(double* x, int w, int d, char* out) {
  if (w < 1 || w > 24 || d < 0 || d > 31) return kBadArg;
  if (vz::IsNaN(*x)) return zfmb(x, w, 0, out);
  double v = *x;
  if (std::fabs(v) > DBL_MAX / vz::kPow10[d])
    v = 0;
  else
    v = vz::ScaleUp(v, d);
  v = std::copysign(std::floor(std::fabs(v) + 1e-11), v);
  unsigned char b[9];
  b[0] = v < 0 ? 0xFF : 0x00;
  BigEndianIB(v, 0, b + 1);
  char digits[24];
  convoct(0, b, 9, 24, digits);
  Rightmost(digits, 24, w, out);
  return 0;
}

int zfmbtc(char* in, int inw, int w, int, char* out) {
  if (w < 1 || w > 32767) return kBadArg;
  const int n = inw < 0 ? 0 : inw > kBinBytes ? kBinBytes : inw;
  char text[kBinText];
  convbit((const unsigned char*)in, n, text);
  vzMP(text, 8 * n, out, w);
  return 0;
}

int zfmocc(char* in, int inw, int w, int, char* out) {
  if (w < 1 || w > 32767) return kBadArg;
  int n = inw < 0 ? 0 : inw > kOctBytes ? kOctBytes : inw;
  if (n > w / 3 + 1) n = w / 3 + 1;
  char text[3 * kOctBytes];
  const int digits = 3 * n < w ? 3 * n : w;
  convoct(1, (const unsigned char*)in, n, digits, text);
  vzMP(text, digits, out, w);
  return 0;
}

int zifmbtn(char* in, int inw, int d, double* out) {
  if (inw < 0 || d < 0 || d > 31) return kBadArg;
  char f[64];
  vzMP(in, inw, f, 64);
  int len = 0, start = 0;
  vzstjls(f, 64, 'R', &len, &start);
  memset(f, '0', (size_t)(64 - len));
  unsigned char b[8];
  if (convbin(f, 64, b) != 0) return 1;
  uint32_t hi = 0, lo = 0;
  for (int i = 0; i < 4; i++) hi = hi << 8 | b[i];
  for (int i = 4; i < 8; i++) lo = lo << 8 | b[i];
  double v = (double)hi * 4294967296.0 + (double)lo;
  if (d != 0) v = vz::ScaleDown(v, d);
  *out = v;
  return 0;
}

int zifmocn(char* in, int inw, int d, double* out) {
  if (inw < 0 || d < 0 || d > 31) return kBadArg;
  double lit;
  if (wzifmch(in, inw, &lit)) {
    *out = lit;
    return 0;
  }
  char f[24];
  vzMP(in, inw, f, 24);
  int len = 0, start = 0;
  vzstjls(f, 24, 'R', &len, &start);
  double v = 0;
  for (int i = 24 - len; i < 24; i++) {
    if (f[i] < '0' || f[i] > '7') return 1;
    v = v * 8 + (f[i] - '0');
  }
  if (d != 0) v = vz::ScaleDown(v, d);
  *out = v;
  return 0;
}

// A field of `inw` bits (0: 1, above 64: 64) that starts `d` bits into
// the bytes, counted from the most significant bit of the first byte.
// The field is read from the 8 bytes that start at byte d / 8: when it
// reaches into a ninth byte (inw + d mod 8 above 64), its bits there are
// not read and the value is the field's leading 64 - d mod 8 bits.
int zifmbit(char* in, int inw, int d, double* out) {
  if (inw < 0 || d < 0 || d > 64) return kBadArg;
  int w = inw == 0 ? 1 : inw > 64 ? 64 : inw;
  const int skip = d % 8;
  if (w + skip > 64) w = 64 - skip;
  const unsigned char* p = (const unsigned char*)in + d / 8;
  const int n = (w + skip + 7) / 8;
  uint64_t u = 0;
  for (int i = 0; i < n; i++) u = u << 8 | p[i];
  // The bits before the field, then those after it in the last byte.
  const int bits = 8 * n;
  if (bits - skip < 64) u &= (uint64_t{1} << (bits - skip)) - 1;
  u >>= bits - skip - w;
  *out = (double)u;
  return 0;
}

// The text, without its leading blanks and cut to 200 characters, with
// "0" behind it: 25 bytes, blanks beyond them.
int zifmbtc(char* in, int inw, int w, int, char* out) {
  if (w < 1 || w > 32767) return kBadArg;
  const int s = inw > 0 ? (int)vzsnl(in, inw, ' ') : -1;
  char text[kBinText];
  memset(text, '0', sizeof text);
  if (s >= 0) {
    int len = zstrip(in + s, inw - s);
    if (len > kBinText) len = kBinText;
    memcpy(text, in + s, (size_t)len);
  }
  unsigned char b[kBinBytes];
  if (convbin(text, kBinText, b) != 0) return 1;
  vzMP((const char*)b, kBinBytes, out, w);
  return 0;
}

// The text, without its leading blanks and cut to 201 digits, in groups
// of three (the last completed by "0"), one byte a group; at most w groups.
int zifmocc(char* in, int inw, int w, int, char* out) {
  if (w < 1 || w > 32767) return kBadArg;
  memset(out, ' ', (size_t)w);
  const int s = inw > 0 ? (int)vzsnl(in, inw, ' ') : -1;
  if (s < 0) return 0;
  int len = zstrip(in + s, inw - s);
  if (len > kOctText) len = kOctText;
  char text[kOctText];
  memset(text, '0', sizeof text);
  for (int i = 0; i < len; i++) {
    if (in[s + i] < '0' || in[s + i] > '7') return 1;
    text[i] = in[s + i];
  }
  int groups = (len + 2) / 3;
  if (groups > w) groups = w;
  for (int g = groups - 1; g >= 0; g--) {
    const char* t = text + 3 * g;
    if (t[0] > '3') return 1;
    out[g] = (char)((t[0] - '0') << 6 | (t[1] - '0') << 3 | (t[2] - '0'));
  }
  return 0;
}

// Packed hexadecimal: two digits a byte from at most 100 bytes, the last
// nibble (the sign) dropped; at most `w` digits, blanks after them.
int zifmphx(char* in, int inw, int w, int, char* out) {
  if (w < 1 || w > 32767) return kBadArg;
  const int n = inw < 0 ? 0 : inw > kPhexBytes ? kPhexBytes : inw;
  const int digits = n > 0 ? 2 * n - 1 : 0;
  const int m = digits < w ? digits : w;
  wzfmhc(in, n, m, 1, out);
  memset(out + m, ' ', (size_t)(w - m));
  return 0;
}

}  // extern "C"
