// Binary, packed and zoned numbers: byte tables of the writers and readers,
// overflow to the extreme values, round trips and bad fields.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numtest.h"
#include "vznum.h"
#include "zfm.h"

namespace vzbin_test {

using Bytes = std::vector<unsigned char>;
using Writer = int (*)(double*, int, int, char*);
using Reader = int (*)(char*, int, int, double*);

// The w bytes a writer makes of x (nothing beyond them), and its result.
std::pair<Bytes, int> Write(Writer f, double x, int w, int d = 0) {
  // The field starts at offset 8, which leaves eight guard bytes before it and 40 minus w after
  // it. The widest field written here has 16 bytes, so at least 24 follow.
  unsigned char buf[48];
  memset(buf, 0xA5, sizeof buf);
  // x is a by-value copy, so a writer that changed its argument could not disturb the table entry.
  const int rc = f(&x, w, d, (char*)buf + 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(buf[i], 0xA5) << "before the field";
  for (int i = 8 + w; i < (int)sizeof buf; i++) EXPECT_EQ(buf[i], 0xA5) << "after the field";
  return {Bytes(buf + 8, buf + 8 + w), rc};
}

// The value is preset to a recognisable pattern, so a reader that stores nothing can be told from
// one that stores 0 or a missing value.
std::pair<uint64_t, int> ReadBits(Reader f, Bytes b, int d = 0) {
  double v = DoubleOf(0x0123456789ABCDEFull);
  const int rc = f((char*)b.data(), (int)b.size(), d, &v);
  return {BitsOf(v), rc};
}

// Suits ordinary numbers only. A missing value such as .A is a NaN and compares unequal even to
// itself, so tests of missing values compare the bits from ReadBits instead.
double Read(Reader f, Bytes b, int d = 0, int want_rc = 0) {
  const auto [bits, rc] = ReadBits(f, b, d);
  EXPECT_EQ(rc, want_rc);
  return DoubleOf(bits);
}

// The bytes are checked whatever rc is: an overflow gives -3 but still fills the field, with the
// extreme value on that side.
struct WCase {
  double x;
  int w, d;
  Bytes bytes;
  int rc;
};

void CheckWriter(Writer f, const std::vector<WCase>& cases, const char* what) {
  for (const WCase& c : cases) {
    const auto [bytes, rc] = Write(f, c.x, c.w, c.d);
    EXPECT_EQ(bytes, c.bytes) << what << " " << c.x << " w " << c.w << " d " << c.d;
    EXPECT_EQ(rc, c.rc) << what << " " << c.x << " w " << c.w << " d " << c.d;
  }
}

// Bytes run from the least to the most significant: 12.34 with d 2 becomes 1234, or 0x04D2, hence
// D2 04 00 00. Out of range means clamped, not wrapped: 40000 in two bytes becomes 32767. A
// missing value is written as 0 with result 0, so the field no longer tells it from a real zero.
TEST(Ib, WriterTable) {
  CheckWriter(wzfmib,
              {
                  {1, 2, 0, {0x01, 0x00}, 0},
                  {-1, 2, 0, {0xFF, 0xFF}, 0},
                  {-2.5, 2, 0, {0xFD, 0xFF}, 0},  // halves away from zero
                  {2.5, 2, 0, {0x03, 0x00}, 0},
                  {-2.4, 2, 0, {0xFE, 0xFF}, 0},
                  {40000, 2, 0, {0xFF, 0x7F}, -3},
                  {-40000, 2, 0, {0x00, 0x80}, -3},
                  {32767, 2, 0, {0xFF, 0x7F}, 0},
                  {-32768, 2, 0, {0x00, 0x80}, 0},
                  {-0.4, 2, 0, {0x00, 0x00}, 0},
                  {-0.5, 2, 0, {0xFF, 0xFF}, 0},
                  {DoubleOf(kDot), 2, 0, {0x00, 0x00}, 0},
                  {12.34, 4, 2, {0xD2, 0x04, 0x00, 0x00}, 0},
                  {-12.34, 4, 2, {0x2E, 0xFB, 0xFF, 0xFF}, 0},
                  {-1, 8, 0, Bytes(8, 0xFF), 0},
                  {1e19, 8, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, -3},
                  {-1e19, 8, 0, {0, 0, 0, 0, 0, 0, 0, 0x80}, -3},
                  {INFINITY, 1, 0, {0x7F}, -3},
                  {-INFINITY, 1, 0, {0x80}, -3},
              },
              "IB");
}

// The range is judged after rounding: 255.4 becomes 255 and fits one byte, 255.5 becomes 256 and
// gives FF with -3. For -3 the table wants FF and result 0, not FD, the low byte of its two's
// complement. The value ending in 9568 is 2^64 - 2048, the largest double below 2^64. An ordinary
// NaN counts as overflow, unlike a missing value.
TEST(Pib, WriterTable) {
  CheckWriter(wzfmpib,
              {
                  {255.4, 1, 0, {0xFF}, 0},
                  {255.5, 1, 0, {0xFF}, -3},
                  {-3, 1, 0, {0xFF}, 0},
                  {0.5, 1, 0, {0x01}, 0},
                  {DoubleOf(MissBits('C')), 2, 0, {0x00, 0x00}, 0},
                  {65535, 2, 0, {0xFF, 0xFF}, 0},
                  {1.5, 2, 1, {0x0F, 0x00}, 0},
                  {18446744073709549568.0, 8, 0, {0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
                  {18446744073709551616.0, 8, 0, Bytes(8, 0xFF), -3},
                  {DoubleOf(0x7FF8000000000000ull), 2, 0, {0xFF, 0xFF}, -3},
              },
              "PIB");
}

// Byte 0 carries only the sign, 00 or 80, and each further byte two digits, so w bytes hold 2(w -
// 1) digits. Three bytes therefore end at 9999, and 12345 overflows. One byte has room for no
// digit: 0 fits, 1 does not. A missing value is written like a negative zero.
TEST(Pd, WriterTable) {
  CheckWriter(wzfmpd,
              {
                  {1234, 3, 0, {0x00, 0x12, 0x34}, 0},
                  {-5, 3, 0, {0x80, 0x00, 0x05}, 0},
                  {12345, 3, 0, {0x00, 0x99, 0x99}, -3},
                  {-12345, 3, 0, {0x80, 0x99, 0x99}, -3},
                  {DoubleOf(kDot), 3, 0, {0x80, 0x00, 0x00}, 0},
                  {123, 3, 0, {0x00, 0x01, 0x23}, 0},
                  {1.25, 3, 1, {0x00, 0x00, 0x13}, 0},  // scaled, halves away
                  {0, 1, 0, {0x00}, 0},
                  {1, 1, 0, {0x00}, -3},
                  {1e20, 16, 0, {0x00, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
                  {1e30, 16, 0, {0x00, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                                 0x99, 0x99, 0x99},
                   -3},  // 31 digits
                  {1e40, 16, 0, {0x00, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                                 0x99, 0x99, 0x99},
                   -3},
              },
              "PD");
}

TEST(Zd, WriterTable) {
  auto zd = [](double x, int w, int d = 0) {
    char buf[40];
    memset(buf, '#', sizeof buf);
    const int rc = wzfmzd(&x, w, d, buf);
    EXPECT_EQ(buf[w], '#');
    return std::make_pair(std::string(buf, (size_t)w), rc);
  };
  EXPECT_EQ(zd(123, 4), std::make_pair(std::string("012C"), 0));
  EXPECT_EQ(zd(-123, 4), std::make_pair(std::string("012L"), 0));
  EXPECT_EQ(zd(0, 4), std::make_pair(std::string("000{"), 0));
  EXPECT_EQ(zd(12345, 4), std::make_pair(std::string("999I"), -3));
  EXPECT_EQ(zd(-12345, 4), std::make_pair(std::string("999R"), -3));
  EXPECT_EQ(zd(DoubleOf(kDot), 4), std::make_pair(std::string("000}"), 0));
  EXPECT_EQ(zd(-9, 1), std::make_pair(std::string("R"), 0));
  EXPECT_EQ(zd(1.25, 3, 1), std::make_pair(std::string("01C"), 0));
  // 1e31 as a double has 31 digits: all of them, exactly.
  EXPECT_EQ(zd(1e31, 32), std::make_pair(std::string("0999999999999999963589629496524H"), 0));
}

// The unsigned reader of eight FF bytes expects 2^64, because 2^64 - 1 has no exact double and
// rounds up. The signed reader takes the same bytes as -1.
TEST(Readers, IbPibRbTables) {
  EXPECT_EQ(Read(wzifmib, {0xFD, 0xFF}), -3);
  EXPECT_EQ(Read(wzifmib, {0xFF, 0x7F}), 32767);
  EXPECT_EQ(Read(wzifmib, {0x00, 0x80}), -32768);
  EXPECT_EQ(Read(wzifmib, {0xD2, 0x04, 0x00, 0x00}, 2), 12.34);
  EXPECT_EQ(Read(wzifmib, Bytes(8, 0xFF)), -1);
  EXPECT_EQ(Read(wzifmib, {0, 0, 0, 0, 0, 0, 0, 0x80}), -9223372036854775808.0);
  EXPECT_EQ(Read(wzifmpb, {0xFF}), 255);
  EXPECT_EQ(Read(wzifmpb, {0x00, 0x00, 0x00, 0x00, 0x01}), 4294967296.0);
  EXPECT_EQ(Read(wzifmpb, Bytes(8, 0xFF)), 18446744073709551616.0);
  EXPECT_EQ(Read(wzifmpb, {0x0F, 0x00}, 1), 1.5);
  // Wider than 8 bytes: the standard missing value, result 0.
  EXPECT_EQ(ReadBits(wzifmib, Bytes(9, 0)), std::make_pair(kDot, 0));
  EXPECT_EQ(ReadBits(wzifmpb, Bytes(9, 0)), std::make_pair(kDot, 0));
  // RB keeps the most significant bytes: 1.0 round trip in 4 bytes.
  const auto [rb, rc] = Write(wzfmrb, 1.0, 4);
  EXPECT_EQ(rc, 0);
  // 1.0 has the bits 3FF0000000000000. The four bytes kept are 3F F0 00 00, stored in reverse; the
  // dropped ones are zero, so reading gives exactly 1.0 again.
  EXPECT_EQ(rb, (Bytes{0x00, 0x00, 0xF0, 0x3F}));
  EXPECT_EQ(Read(wzifmrb, rb), 1.0);
  EXPECT_EQ(Read(wzifmrb, Write(wzfmrb, 1.5, 8, 2).first, 2), 1.5);
  // A missing value is not scaled either way.
  EXPECT_EQ(ReadBits(wzifmrb, Write(wzfmrb, DoubleOf(MissBits('D')), 8, 3).first, 3).first, MissBits('D'));
}

TEST(Readers, PdTable) {
  EXPECT_EQ(Read(wzifmpd, {0x80, 0x00, 0x05}), -5);
  EXPECT_EQ(Read(wzifmpd, {0x00, 0x12, 0x34}), 1234);
  EXPECT_EQ(Read(wzifmpd, {0x00, 0x12, 0x35}, 2), 12.35);
  EXPECT_EQ(Read(wzifmpd, {0x12, 0x34}), 1234);  // byte 0 holds two digits on reading
  // A bad nibble: the standard missing value, 1.
  EXPECT_EQ(ReadBits(wzifmpd, {0x00, 0x1A, 0x00}), std::make_pair(kDot, 1));
  // The previous case has the bad nibble in the low half of a byte, this one in the high half; the
  // next has it in byte 0.
  EXPECT_EQ(ReadBits(wzifmpd, {0x00, 0xA0, 0x00}), std::make_pair(kDot, 1));
  EXPECT_EQ(ReadBits(wzifmpd, {0x7F}), std::make_pair(kDot, 1));
  // Width 0: nothing stored; above 16: the standard missing value, -2.
  EXPECT_EQ(ReadBits(wzifmpd, {}), std::make_pair(uint64_t{0x0123456789ABCDEFull}, 0));
  EXPECT_EQ(ReadBits(wzifmpd, Bytes(17, 0)), std::make_pair(kDot, -2));
  // 32 digits exactly as their integer.
  Bytes all9(16, 0x99);
  // In byte 0 the 0x80 bit marks a minus, so 0x99 cannot serve there. With 0x19 the digits are 19
  // and thirty nines, or 2e31 - 1, whose nearest double is 2e31.
  all9[0] = 0x19;
  EXPECT_EQ(Read(wzifmpd, all9), 2e31);
}

// Results are compared as bits because 0.0 and -0.0 compare equal as doubles, and "000}" must keep
// its sign. An empty field stores the standard missing value here, whereas the packed reader
// stores nothing at width 0.
TEST(Readers, ZdTable) {
  auto zd = [](const std::string& s, int d = 0) {
    double v = 0;
    std::string t = s;
    const int rc = wzifmzd(t.data(), (int)t.size(), d, &v);
    return std::make_pair(BitsOf(v), rc);
  };
  EXPECT_EQ(zd("012L"), std::make_pair(BitsOf(-123.0), 0));
  EXPECT_EQ(zd("012C"), std::make_pair(BitsOf(123.0), 0));
  EXPECT_EQ(zd("000{"), std::make_pair(BitsOf(0.0), 0));
  EXPECT_EQ(zd("000}"), std::make_pair(BitsOf(-0.0), 0));
  EXPECT_EQ(zd("999I"), std::make_pair(BitsOf(9999.0), 0));
  EXPECT_EQ(zd("01C", 1), std::make_pair(BitsOf(1.3), 0));
  EXPECT_EQ(zd(" 12C"), std::make_pair(kDot, VZ_RC_BADHEX));
  EXPECT_EQ(zd("0123"), std::make_pair(kDot, VZ_RC_BADHEX));  // no zone
  EXPECT_EQ(zd("01a"), std::make_pair(kDot, VZ_RC_BADHEX));
  EXPECT_EQ(zd(""), std::make_pair(kDot, 0));
  // Up to 32 characters are read whole; wider fields are refused.
  EXPECT_EQ(zd(std::string(31, '9') + "I"), std::make_pair(BitsOf(1e32), 0));
  EXPECT_EQ(zd(std::string(32, '0') + "{"), std::make_pair(kDot, -2));
  // Decimals outside 0 to 31: refused the same way (no message).
  EXPECT_EQ(zd("012C", 32), std::make_pair(kDot, -2));
  EXPECT_EQ(zd("012C", -1), std::make_pair(kDot, -2));
  double v;
  char f[] = "012L";
  EXPECT_EQ(wzifmzv(f, 4, 0, &v), 0);
  EXPECT_EQ(v, -123);
}

// What a writer makes, its reader reads back (within the field's range).
TEST(RoundTrips, WritersAndReaders) {
  // A fixed seed repeats the same cases on every run. It must not be 0, since the shifts and xors
  // would then yield 0 forever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 5000; i++) {
    const int w = 1 + (int)(next() % 8);
    const int d = (int)(next() % 4);
    // An integer that fits w signed bytes, and its scaled value.
    const int64_t lim = w >= 7 ? (int64_t)1 << 50 : (int64_t)1 << (8 * w - 2);  // exact in a double
    // k stays strictly between -lim and lim. For w 1 the limit is 2^6, so at most 63 in size, well
    // inside a signed byte. From w 7 on it is held at 2^50, below the 2^53 up to which doubles
    // hold every integer.
    const int64_t k = (int64_t)(next() % (uint64_t)lim) * ((next() & 1) ? 1 : -1);
    const double x = (double)k / std::pow(10.0, d);
    auto [ib, rc] = Write(wzfmib, x, w, d);
    ASSERT_EQ(rc, 0);
    // Dividing by a power of ten is seldom exact in binary, so both sides are scaled back and
    // rounded to the integer before they are compared.
    EXPECT_EQ(std::nearbyint(Read(wzifmib, ib, d) * std::pow(10.0, d)), std::nearbyint(x * std::pow(10.0, d)));
    // The unsigned field cannot give back a negative value, so only k from 0 up takes this trip.
    if (k >= 0) {
      auto [pib, prc] = Write(wzfmpib, x, w, d);
      ASSERT_EQ(prc, 0);
      EXPECT_EQ(std::nearbyint(Read(wzifmpb, pib, d) * std::pow(10.0, d)), std::nearbyint(x * std::pow(10.0, d)));
    }
    const int pw = 2 + (int)(next() % 8);
    auto [pd, pdrc] = Write(wzfmpd, (double)(k % 100000000), pw);
    // A width of 2 to 9 bytes holds 2 to 16 digits, while the value may have 8. Narrow fields can
    // overflow, and a clamped value would not read back as itself, so those are passed over.
    if (pdrc == 0) {
      EXPECT_EQ(Read(wzifmpd, pd), (double)(k % 100000000));
    }
  }
}

// Result 3 is a refusal of the width or the decimals, distinct from -3 for a value that does not
// fit. The cases sit just outside the limits: 8 bytes for IB and RB, 16 for PD, 32 characters for
// ZD, and decimals from 0 to 31.
TEST(Handlers, RefuseWidthsAndDecimalsTheyDoNotTake) {
  double x = 1;
  char out[40];
  EXPECT_EQ(wzfmib(&x, 9, 0, out), 3);
  EXPECT_EQ(wzfmib(&x, 0, 0, out), 3);
  EXPECT_EQ(wzfmpib(&x, 4, 32, out), 3);
  EXPECT_EQ(wzfmpd(&x, 17, 0, out), 3);
  EXPECT_EQ(wzfmrb(&x, 9, 0, out), 3);
  EXPECT_EQ(wzfmzd(&x, 33, 0, out), 3);
  EXPECT_EQ(wzfmzd(&x, 4, -1, out), 3);
}

}  // namespace vzbin_test
