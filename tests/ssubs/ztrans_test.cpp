/*
 * Checks the conversion of numbers between native form and transport fields: big-endian integers,
 * and S/360 floating point with a sign, a 7-bit exponent of 16 biased by 64 and a hexadecimal
 * fraction. It also covers the character tables, the missing-value table and byte reversal in
 * place. CtInt and CtDbl wrap the writers so that whole fields can be compared. The double
 * conversions are held to hand-written bytes, to the tables of zvectors.inc and to a second
 * converter built on frexp and ldexp. Missing values are NaNs, which never equal themselves, so
 * they are compared as bits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tkbits.h"
#include "zcrypt.h"
#include "ztrans.h"

namespace ztrans_test {

#include "zvectors.inc"

using Bytes = std::vector<unsigned char>;

using testkit::BitsOf;
using testkit::DoubleOf;
Bytes CtInt(int64_t v, int len) {
  Bytes b((size_t)len);
  EXPECT_EQ(zctint(v, b.data(), len), 0);
  return b;
}

// The 0xAA fill shows up in a comparison if the converter leaves a byte unwritten; a zeroed buffer
// would hide that for values such as 0.0.
Bytes CtDbl(double v, int len) {
  Bytes b((size_t)len, 0xAA);
  EXPECT_EQ(zctdbl(v, b.data(), len), 0);
  return b;
}

uint64_t BigEndian(const Bytes& b) {
  uint64_t v = 0;
  for (unsigned char c : b) v = v << 8 | c;
  return v;
}

TEST(TransportInt, WritesBigEndianAndClampsTwoByteFields) {
  EXPECT_EQ(CtInt(40000, 2), (Bytes{0x7F, 0xFF}));
  EXPECT_EQ(CtInt(-40000, 2), (Bytes{0x80, 0x00}));
  EXPECT_EQ(CtInt(40000, 4), (Bytes{0x00, 0x00, 0x9C, 0x40}));
  EXPECT_EQ(CtInt(-2, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(CtInt(0x1234, 1), (Bytes{0x34}));  // only len 2 clamps
  EXPECT_EQ(CtInt(-1, 10), (Bytes(10, 0xFF)));
  Bytes u(2);
  zctinu(70000, u.data(), 2);
  EXPECT_EQ(u, (Bytes{0xFF, 0xFF}));
  Bytes u3(3);
  zctinu(0x01020304, u3.data(), 3);
  EXPECT_EQ(u3, (Bytes{0x02, 0x03, 0x04}));
}

TEST(TransportInt, ReadsSignedAndUnsigned) {
  const unsigned char fffe[] = {0xFF, 0xFE};
  EXPECT_EQ(zrtint(fffe, 2), -2);
  EXPECT_EQ(zrtinu(fffe, 2), 65534u);
  const unsigned char v[] = {0x00, 0x00, 0x9C, 0x40};
  EXPECT_EQ(zrtint(v, 4), 40000);
  const unsigned char all[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(zrtint(all, 8), INT64_MIN);
  EXPECT_EQ(zrtinu(all, 8), 0x8000000000000000ull);
  EXPECT_EQ(zrtint(all, 0), 0);
  for (int len = 1; len <= 8; len++) {
    for (int64_t x : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{-100}, int64_t{127}, int64_t{-128}}) {
      Bytes b = CtInt(x, len);
      EXPECT_EQ(zrtint(b.data(), len), x) << len;
    }
  }
}

TEST(TransportDouble, ExamplesOfTheFormat) {
  // 1.0 is 1/16 times 16^1: the exponent byte is 1 + 64 = 0x41 and the first fraction digit is 1.
  EXPECT_EQ(CtDbl(1.0, 8), (Bytes{0x41, 0x10, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CtDbl(-0.5, 8), (Bytes{0xC0, 0x80, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CtDbl(0.0, 8), (Bytes(8, 0)));
  EXPECT_EQ(CtDbl(-0.0, 8), (Bytes(8, 0)));
  EXPECT_EQ(CtDbl(DoubleOf(Z_MISS_BITS_DOT), 8), (Bytes{0x2E, 0, 0, 0, 0, 0, 0, 0}));
  // The form ends just below 16^63, about 7.2E75. Larger values become the largest magnitude of
  // their sign, and values too small become the smallest normalized magnitude, not zero.
  EXPECT_EQ(CtDbl(1.0e300, 8), (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(CtDbl(-1.0e300, 8), (Bytes(8, 0xFF)));
  EXPECT_EQ(CtDbl(1.0e-300, 8), (Bytes{0x00, 0x10, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CtDbl(-1.0e-300, 8), (Bytes{0x80, 0x10, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CtDbl(100.0, 4), (Bytes{0x42, 0x64, 0, 0}));
  EXPECT_EQ(CtDbl(1.0, 2), (Bytes{0x41, 0x10}));

  const unsigned char one[] = {0x41, 0x10};
  EXPECT_EQ(zrtdbl(one, 2), 1.0);
  const unsigned char hundred[] = {0x42, 0x64, 0x00, 0x00};
  EXPECT_EQ(zrtdbl(hundred, 4), 100.0);
  // A letter code followed by nothing but zero bytes reads as a missing value, even as a single
  // byte, and not as 16^1.
  const unsigned char a[] = {0x41, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(BitsOf(zrtdbl(a, 8)), Z_MISS_BITS_A);
  EXPECT_EQ(BitsOf(zrtdbl(a, 1)), Z_MISS_BITS_A);
  const unsigned char zero[] = {0x80, 0, 0};
  EXPECT_EQ(BitsOf(zrtdbl(zero, 3)), 0u);
  // No fraction and no missing character: the power of 16 of the exponent.
  const unsigned char p16[] = {0x3F, 0, 0};
  EXPECT_EQ(zrtdbl(p16, 3), 0.0625);
  const unsigned char p16b[] = {0x60};
  EXPECT_EQ(zrtdbl(p16b, 1), std::ldexp(1.0, 128));
  // The sign bit takes 0xC1 out of the character codes, so it is -(16^1) although its low seven
  // bits are those of 'A'.
  const unsigned char m16[] = {0xC1};
  EXPECT_EQ(zrtdbl(m16, 1), -16.0);
}

TEST(TransportDouble, MissingValuesTravelAsTheirCharacter) {
  struct Case {
    uint64_t bits;
    unsigned char c;
  };
  std::vector<Case> cases = {{Z_MISS_BITS_UNDERSCORE, '_'}, {Z_MISS_BITS_DOT, '.'}};
  // The third byte of the pattern goes down by one for each letter: 0xFD for A, 0xFC for B, 0xE4
  // for Z.
  for (int i = 0; i < 26; i++) cases.push_back({Z_MISS_BITS_A - (uint64_t)i * 0x10000000000ull, (unsigned char)('A' + i)});
  for (const Case& c : cases) {
    EXPECT_EQ(CtDbl(DoubleOf(c.bits), 8), (Bytes{c.c, 0, 0, 0, 0, 0, 0, 0})) << std::hex << c.bits;
    const unsigned char in[8] = {c.c, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(BitsOf(zrtdbl(in, 8)), c.bits);
  }
  // Codes outside the table, and low bits under a known code, travel as ".".
  EXPECT_EQ(CtDbl(DoubleOf(0xFFFF000000000000ull), 1), (Bytes{'.'}));
  EXPECT_EQ(CtDbl(DoubleOf(0xFFFF120000000000ull), 1), (Bytes{'.'}));
  // Low bits do not disturb a known code: this value still travels as A.
  EXPECT_EQ(CtDbl(DoubleOf(0xFFFFFD00000000FFull), 1), (Bytes{'A'}));
  // Other NaNs and infinities are numbers too large for the form.
  EXPECT_EQ(CtDbl(INFINITY, 2), (Bytes{0x7F, 0xFF}));
  EXPECT_EQ(CtDbl(-INFINITY, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(CtDbl(DoubleOf(0x7FF8000000000000ull), 2), (Bytes{0x7F, 0xFF}));
}

TEST(TransportDouble, AgreesWithTheExactReference) {
  for (const S360Case& c : kToS360) {
    for (int len = 1; len <= 8; len++) {
      Bytes b = CtDbl(DoubleOf(c.dbl), len);
      // A shorter field is the front of the eight-byte form, truncated and not rounded; for len 2
      // the shift is 48.
      EXPECT_EQ(BigEndian(b), c.ibm >> (64 - 8 * len)) << std::hex << c.dbl << " len " << len;
    }
  }
  for (const S360Case& c : kFromS360) {
    unsigned char in[8];
    for (int i = 0; i < 8; i++) in[i] = (unsigned char)(c.ibm >> (56 - 8 * i));
    EXPECT_EQ(BitsOf(zrtdbl(in, 8)), c.dbl) << std::hex << c.ibm;
  }
}

// An independent converter: frexp/ldexp instead of bit fields.
uint64_t RefToS360(double x) {
  uint64_t b = BitsOf(x);
  uint64_t sign = b & 0x8000000000000000ull;
  if ((b & 0x7FFFFFFFFFFFFFFFull) == 0) return 0;
  if (std::isinf(x)) return sign | 0x7FFFFFFFFFFFFFFFull;
  int e2;
  double f = std::frexp(std::fabs(x), &e2);  // |x| = f * 2^e2, f in [1/2, 1)
  // Integer division truncates toward zero, so each sign needs its own form: 1 gives 1, 5 gives 2,
  // -3 gives 0.
  int q = e2 >= 0 ? (e2 + 3) / 4 : -((-e2) / 4);  // ceil(e2 / 4)
  int E = q + 64;
  if (E > 127) return sign | 0x7FFFFFFFFFFFFFFFull;
  if (E < 0) return sign | 0x0010000000000000ull;
  // e2 - 4 * q lies in -3..0, which puts F in [2^52, 2^56) and keeps all 53 bits of x. For 1.0, q
  // is 1 and F is 2^52, the digit 1 under exponent 0x41.
  uint64_t F = (uint64_t)std::ldexp(f, e2 - 4 * q + 56);
  return sign | (uint64_t)E << 56 | F;
}

double RefFromS360(uint64_t ibm) {
  uint64_t F = ibm & 0x00FFFFFFFFFFFFFFull;
  int E = (int)((ibm >> 56) & 0x7F);
  int exp = 4 * (E - 64) - 56;
  int len = 64 - std::countl_zero(F);
  // The cut to 53 bits must come before the cast to double, which would round to nearest instead.
  if (len > 53) {
    F >>= len - 53;  // truncation
    exp += len - 53;
  }
  double v = std::ldexp((double)F, exp);
  return (ibm >> 63) ? -v : v;
}

TEST(TransportDouble, RandomDoublesAgainstIndependentConverter) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 1000000; i++) {
    uint64_t b = rng();
    // Every fourth value gets a binary exponent from -264 to 255, which straddles both ends of the
    // S/360 range, 2^-260 and 2^252.
    if (i % 4 == 0) b = (b & 0x800FFFFFFFFFFFFFull) | (uint64_t)(1023 - 264 + (int)(rng() % 520)) << 52;
    double x = DoubleOf(b);
    if (std::isnan(x)) continue;
    unsigned char out[8];
    zctdbl(x, out, 8);
    uint64_t got = 0;
    for (unsigned char c : out) got = got << 8 | c;
    ASSERT_EQ(got, RefToS360(x)) << std::hex << b;
    int e = (int)((b >> 52) & 0x7FF) - 1023;
    // Inside the range the round trip is exact, because a normalized 56-bit fraction has at least
    // 53 significant bits.
    if (e >= -260 && e <= 251 && (b & 0x7FF0000000000000ull) != 0) {
      ASSERT_EQ(BitsOf(zrtdbl(out, 8)), b) << std::hex << b;
    }
    uint64_t ibm = rng();
    if ((ibm & 0x00FFFFFFFFFFFFFFull) >> 52 == 0) continue;  // normalized forms only
    unsigned char in[8];
    for (int k = 0; k < 8; k++) in[k] = (unsigned char)(ibm >> (56 - 8 * k));
    ASSERT_EQ(BitsOf(zrtdbl(in, 8)), BitsOf(RefFromS360(ibm))) << std::hex << ibm;
  }
}

TEST(TransportChars, GoThroughTheIdentityTables) {
  unsigned char all[256], out[256], back[256];
  for (int i = 0; i < 256; i++) {
    all[i] = (unsigned char)i;
    EXPECT_EQ(_convert_transport[i], i);
    EXPECT_EQ(_restore_transport[i], i);
  }
  EXPECT_EQ(zctchr(all, 256, out), 0);
  EXPECT_EQ(zrtchr(out, 256, back), 0);
  EXPECT_EQ(memcmp(all, back, 256), 0);
}

TEST(MissingTable, EntriesByCharacterCode) {
  EXPECT_EQ(BitsOf(missing_tbl.dummy), 0u);
  for (int c = 0; c < 128; c++) {
    uint64_t want = Z_MISS_BITS_DOT;
    if (c == '_' || c == '-') want = Z_MISS_BITS_UNDERSCORE;
    if (c >= 'A' && c <= 'Z') want = Z_MISS_BITS_A - (uint64_t)(c - 'A') * 0x10000000000ull;
    if (c >= 'a' && c <= 'z') want = Z_MISS_BITS_A - (uint64_t)(c - 'a') * 0x10000000000ull;
    EXPECT_EQ(BitsOf(missing_tbl.value[c]), want) << c;
  }
  EXPECT_EQ(BitsOf(missing_tbl.value[(unsigned char)'Z']), Z_MISS_BITS_Z);
}

TEST(Reverse, InPlace) {
  unsigned char b[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(vvzstrev(b, 5), 0);
  EXPECT_EQ(memcmp(b, "\5\4\3\2\1", 5), 0);
  // Only the first four bytes turn, and the answer 2 is half the count. The calls below show that
  // a count of zero or less changes nothing.
  EXPECT_EQ(reverse(b, 4), 2);
  EXPECT_EQ(memcmp(b, "\2\3\4\5\1", 5), 0);
  EXPECT_EQ(vvzstrev(b, 1), 0);
  EXPECT_EQ(vvzstrev(b, 0), 0);
  EXPECT_EQ(reverse(b, -3), 0);
  EXPECT_EQ(memcmp(b, "\2\3\4\5\1", 5), 0);
}

}  // namespace ztrans_test
