// Transport forms of numbers and characters, and the missing-value table.
#include "ztrans.h"

#include <bit>
#include <cstring>

#include "zcrypt.h"

namespace {

constexpr uint64_t kTop16 = 0xFFFF000000000000ull;

constexpr double MissingOf(int code) {
  if (code == '_' || code == '-') return std::bit_cast<double>(Z_MISS_BITS_UNDERSCORE);
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  if (code >= 'A' && code <= 'Z')
    return std::bit_cast<double>(Z_MISS_BITS_A - (uint64_t)(code - 'A') * 0x0000010000000000ull);
  return std::bit_cast<double>(Z_MISS_BITS_DOT);
}

constexpr HS_MISSING_VALUE_TBL MakeMissingTable() {
  HS_MISSING_VALUE_TBL t{};
  t.dummy = 0.0;
  for (int c = 0; c < 128; c++) t.value[c] = MissingOf(c);
  return t;
}

// The transport character of a missing code byte.  Codes outside the 28 of
// the table have no character of their own; they travel as ".".
unsigned char MissingChar(unsigned code) {
  if (code == 0xFF) return '_';
  if (code <= 0xFD && code >= 0xE4) return (unsigned char)('A' + (0xFD - code));
  return '.';
}

// Big-endian bytes of the low min(len, 8) bytes of v, behind len - 8 bytes
// of `fill` when the field is longer than 8.
void PutBigEndian(uint64_t v, unsigned char* d, int len, unsigned char fill) {
  if (len <= 0) return;
  int low = len > 8 ? 8 : len;
  for (int i = 0; i < len - low; i++) d[i] = fill;
  d += len - low;
  for (int i = low - 1; i >= 0; i--) {
    d[i] = (unsigned char)v;
    v >>= 8;
  }
}

// The value of a big-endian field: its last min(len, 8) bytes.
uint64_t GetBigEndian(const unsigned char* s, int len) {
  if (len <= 0) return 0;
  if (len > 8) {
    s += len - 8;
    len = 8;
  }
  uint64_t v = 0;
  for (int i = 0; i < len; i++) v = (v << 8) | s[i];
  return v;
}

}  // namespace

extern "C" {

constinit const HS_MISSING_VALUE_TBL missing_tbl = MakeMissingTable();
constinit const unsigned char _convert_transport[256] = {
#define R16(b) b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9, b + 10, b + 11, b + 12, b + 13, b + 14, b + 15
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0)};
constinit const unsigned char _restore_transport[256] = {
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0)};
#undef R16

int64_t zrtint(const void* source, int len) {
  if (len <= 0) return 0;
  uint64_t v = GetBigEndian((const unsigned char*)source, len);
  int bits = len >= 8 ? 64 : 8 * len;
  if (bits < 64 && (v >> (bits - 1)) & 1) v |= ~0ull << bits;  // sign-extend
  return (int64_t)v;
}

uint64_t zrtinu(const void* source, int len) {
  return GetBigEndian((const unsigned char*)source, len);
}

int zctint(int64_t source, void* dest, int len) {
  if (len == 2) {
    if (source > 32767) source = 32767;
    if (source < -32768) source = -32768;
  }
  PutBigEndian((uint64_t)source, (unsigned char*)dest, len, source < 0 ? 0xFF : 0x00);
  return 0;
}

int zctinu(uint64_t source, void* dest, int len) {
  if (len == 2 && source > 65535) source = 65535;
  PutBigEndian(source, (unsigned char*)dest, len, 0x00);
  return 0;
}

double zrtdbl(const void* p_data, int len) {
  if (len > 8) len = 8;
  unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (len > 0) memcpy(b, p_data, (size_t)len);
  uint64_t v = GetBigEndian(b, 8);
  uint64_t sign = v & 0x8000000000000000ull;
  int ibmexp = (int)((v >> 56) & 0x7F);
  uint64_t frac = v & 0x00FFFFFFFFFFFFFFull;

  if (frac == 0) {
    unsigned char c = b[0];
    if (c == '.' || c == '_' || (c >= 'A' && c <= 'Z')) return missing_tbl.value[c];
    if (c == 0x00 || c == 0x80) return 0.0;
    // No fraction: the power of 16 that the exponent names.
    return std::bit_cast<double>(sign | (uint64_t)(4 * ibmexp + 767) << 52);
  }
  // Writers always normalize; a fraction with leading zero digits is
  // normalized here first (the biased exponent stays far above zero).
  while ((frac >> 52) == 0) {
    frac <<= 4;
    ibmexp--;
  }
  int c = 63 - std::countl_zero(frac) - 52;  // 0..3: position of the leading 1 in the first digit
  uint64_t mant = (frac >> c) & 0x000FFFFFFFFFFFFFull;  // shifted-out bits are truncated
  uint64_t biased = (uint64_t)(4 * ibmexp + c + 763);
  return std::bit_cast<double>(sign | biased << 52 | mant);
}

int zctdbl(double source, void* dest, int len) {
  if (len <= 0) return 0;
  uint64_t x = std::bit_cast<uint64_t>(source);
  unsigned char out[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if ((x & kTop16) == kTop16) {
    // Every value with the top 16 bits set is missing, whatever its code.
    out[0] = MissingChar((unsigned)(x >> 40) & 0xFF);
  } else if ((x & 0x7FFFFFFFFFFFFFFFull) != 0) {
    uint64_t sign = x & 0x8000000000000000ull;
    int bexp = (int)((x >> 52) & 0x7FF);
    uint64_t ibm;
    if (bexp == 0x7FF || bexp - 1023 > 251) {
      ibm = 0x7FFFFFFFFFFFFFFFull;  // infinities, NaNs and overflows: the largest magnitude
    } else if (bexp == 0 || bexp - 1023 < -260) {
      ibm = 0x0010000000000000ull;  // subnormals and underflows: the smallest normalized magnitude
    } else {
      int e = bexp - 1023;
      uint64_t m = (x & 0x000FFFFFFFFFFFFFull) | 0x0010000000000000ull;
      int shift = e & 3;       // e mod 4, non-negative
      int q = (e - shift) / 4;  // floor(e / 4)
      ibm = (uint64_t)(q + 65) << 56 | m << shift;
    }
    ibm |= sign;
    PutBigEndian(ibm, out, 8, 0);
  }
  memcpy(dest, out, (size_t)(len > 8 ? 8 : len));
  if (len > 8) memset((unsigned char*)dest + 8, 0, (size_t)(len - 8));
  return 0;
}

int zrtchr(const void* source, int len, void* dest) {
  const unsigned char* s = (const unsigned char*)source;
  unsigned char* d = (unsigned char*)dest;
  for (int i = 0; i < len; i++) d[i] = _restore_transport[s[i]];
  return 0;
}

int zctchr(const void* source, int len, void* dest) {
  const unsigned char* s = (const unsigned char*)source;
  unsigned char* d = (unsigned char*)dest;
  for (int i = 0; i < len; i++) d[i] = _convert_transport[s[i]];
  return 0;
}

int vvzstrev(void* data, int len) {
  reverse(data, len);
  return 0;
}

}  // extern "C"
