// The bit-pattern formats and informats: BINARY, OCTAL, $BINARY, $OCTAL,
// BITS and $PHEX (HEX and $HEX are in vzhex_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "numtest.h"
#include "zfm.h"

namespace zfmbits_test {

using NumFmt = int (*)(double*, int, int, char*);
using NumInf = int (*)(char*, int, int, double*);
using ChrFn = int (*)(char*, int, int, int, char*);

// A numeric format into a guarded buffer of any width.
std::pair<std::string, int> Num(NumFmt f, double x, int w, int d) {
  // Eight '#' guard bytes stand on each side of the field. A width of 0 or less counts as an empty
  // field here, so a negative one can't turn into a huge size_t.
  std::string buf((size_t)(w > 0 ? w : 0) + 16, '#');
  const int rc = f(&x, w, d, buf.data() + 8);
  EXPECT_EQ(buf.substr(0, 8), std::string(8, '#'));
  EXPECT_EQ(buf.substr(buf.size() - 8), std::string(8, '#'));
  // Returns the field as the call left it. It was filled with '#', so a refused call that writes
  // nothing still shows '#' in full.
  return {buf.substr(8, buf.size() - 16), rc};
}

// A character format or informat of `in` into `w` guarded bytes.
std::pair<std::string, int> Chr(ChrFn f, const std::string& in, int w) {
  // Unlike in Num, `w` isn't clamped here, so callers must pass 0 or more.
  std::string buf((size_t)w + 16, '#');
  std::string src = in;
  const int rc = f(src.data(), (int)src.size(), w, 0, buf.data() + 8);
  EXPECT_EQ(buf.substr(0, 8), std::string(8, '#'));
  EXPECT_EQ(buf.substr(buf.size() - 8), std::string(8, '#'));
  return {buf.substr(8, (size_t)w), rc};
}

// A numeric informat; `was` is what *out held before.
std::pair<uint64_t, int> Inf(NumInf f, const std::string& in, int d, double was = 42) {
  std::string src = in;
  // Starting from a known value lets a test see that a failed read left *out alone.
  double v = was;
  const int rc = f(src.data(), (int)src.size(), d, &v);
  // The result is compared as bits because missing values are NaNs, which never compare equal as
  // doubles.
  return {BitsOf(v), rc};
}

// Lets one EXPECT_EQ check text and return code together.
std::pair<std::string, int> P(const std::string& s, int rc) { return {s, rc}; }

TEST(BitFormats, Numbers) {
  EXPECT_EQ(Num(zfmbtn, 5, 8, 0), P("00000101", 0));
  EXPECT_EQ(Num(zfmbtn, -1, 8, 0), P("11111111", 0));
  EXPECT_EQ(Num(zfmbtn, 5.9, 8, 0), P("00000101", 0));
  // The fraction is dropped toward zero, giving -5, whose low eight bits in two's complement are
  // 256 - 5 = 251, or 11111011.
  EXPECT_EQ(Num(zfmbtn, -5.9, 8, 0), P("11111011", 0));
  EXPECT_EQ(Num(zfmbtn, 1.5, 8, 1), P("00001010", 0));  // truncated, then 1 decimal
  EXPECT_EQ(Num(zfmbtn, 1, 64, 0), P(std::string(63, '0') + "1", 0));
  EXPECT_EQ(Num(zfmbtn, DoubleOf(kDot), 8, 0), P("       .", 0));
  // A missing value in a field wider than the output core's 32.
  EXPECT_EQ(Num(zfmbtn, DoubleOf(MissBits('C')), 40, 0), P(std::string(39, ' ') + "C", 0));
  EXPECT_EQ(Num(zfmocn, 8, 3, 0), P("010", 0));
  EXPECT_EQ(Num(zfmocn, -1, 3, 0), P("777", 0));
  // Octal scales before it truncates: 0.8 * 10 = 8, which is 010. Binary above truncates first, so
  // 1.5 with one decimal gives 10 and not 15.
  EXPECT_EQ(Num(zfmocn, 0.8, 3, 1), P("010", 0));
  // 24 octal digits take 72 bits, more than a 64-bit integer holds, so the extra byte must repeat
  // the sign: all ones for -1, zeros for the 1 below.
  EXPECT_EQ(Num(zfmocn, -1, 24, 0), P(std::string(24, '7'), 0));  // the ninth byte 0xFF
  EXPECT_EQ(Num(zfmocn, 1, 24, 0), P(std::string(23, '0') + "1", 0));
  EXPECT_EQ(Num(zfmocn, 1e308, 4, 5), P("0000", 0));  // beyond the scale: 0
  EXPECT_EQ(Num(zfmocn, DoubleOf(kDot), 3, 0), P("  .", 0));
  EXPECT_EQ(Num(zfmhex, 255, 4, 0), P("00FF", 0));
  EXPECT_EQ(Num(zfmhex, -1, 4, 0), P("FFFF", 0));
  // At width 16 the bytes of the double itself are shown, while the narrower widths above show the
  // integer value.
  EXPECT_EQ(Num(zfmhex, 1.0, 16, 0), P("3FF0000000000000", 0));
}

TEST(BitFormats, BadWidthOrDecimals) {
  EXPECT_EQ(Num(zfmbtn, 1, 0, 0).second, 3);
  // One past the 64 digits accepted above. Comparing the whole pair also proves that the field was
  // left untouched, which the checks of `.second` alone don't.
  EXPECT_EQ(Num(zfmbtn, 1, 65, 0), P(std::string(65, '#'), 3));
  EXPECT_EQ(Num(zfmbtn, 1, 8, 32).second, 3);
  EXPECT_EQ(Num(zfmocn, 1, 25, 0), P(std::string(25, '#'), 3));
  EXPECT_EQ(Num(zfmocn, 1, 3, -1), P("###", 3));
  EXPECT_EQ(Chr(zfmbtc, "A", 0).second, 3);
  EXPECT_EQ(Chr(zfmocc, "A", 0).second, 3);
  EXPECT_EQ(Chr(zifmbtc, "1", 0).second, 3);
  EXPECT_EQ(Chr(zifmocc, "1", 0).second, 3);
  EXPECT_EQ(Chr(zifmphx, "1", 0).second, 3);
  EXPECT_EQ(Inf(zifmbtn, "1", 32).second, 3);
  EXPECT_EQ(Inf(zifmocn, "1", -1).second, 3);
  // Here the third argument is the bit offset, and 65 is refused.
  EXPECT_EQ(Inf(zifmbit, "1", 65).second, 3);
}

TEST(BitFormats, Strings) {
  EXPECT_EQ(Chr(zfmbtc, "AB", 16), P("0100000101000010", 0));
  EXPECT_EQ(Chr(zfmbtc, "AB", 20), P("0100000101000010    ", 0));
  EXPECT_EQ(Chr(zfmbtc, "AB", 4), P("0100", 0));
  EXPECT_EQ(Chr(zfmocc, "A", 6), P("101   ", 0));
  // The cut is by digit, not by byte: "AB" is 101 102, and four places keep 1011.
  EXPECT_EQ(Chr(zfmocc, "AB", 4), P("1011", 0));
  EXPECT_EQ(Chr(zfmocc, "abc", 10), P("141142143 ", 0));
  EXPECT_EQ(Chr(zfmhexc, "AB", 4), P("4142", 0));
  // Long values: at most 25 (binary) and 67 (octal) bytes are shown.
  const std::string big(32767, '\xFF');
  // 25 bytes of eight digits fill 200 places, and the rest of the field is blank.
  EXPECT_EQ(Chr(zfmbtc, big, 300), P(std::string(200, '1') + std::string(100, ' '), 0));
  std::string oct;
  for (int i = 0; i < 67; i++) oct += "377";
  // 67 bytes of three digits make 201 places.
  EXPECT_EQ(Chr(zfmocc, big, 32767), P(oct + std::string(32767 - 201, ' '), 0));
  EXPECT_EQ(Chr(zfmocc, big, 7), P("3773773", 0));
}

TEST(BitInformats, Numbers) {
  EXPECT_EQ(Inf(zifmbtn, "101", 0), std::make_pair(BitsOf(5.0), 0));
  EXPECT_EQ(Inf(zifmbtn, "  101  ", 0), std::make_pair(BitsOf(5.0), 0));
  EXPECT_EQ(Inf(zifmbtn, "102", 0), std::make_pair(BitsOf(42.0), 1));  // *out unchanged
  EXPECT_EQ(Inf(zifmbtn, "1 1", 0), std::make_pair(BitsOf(42.0), 1));
  // The digits are read as an integer, then divided by 10 to the power d: binary 1010 is 10, and
  // 10 / 10 = 1.
  EXPECT_EQ(Inf(zifmbtn, "1010", 1), std::make_pair(BitsOf(1.0), 0));
  // 2^64 - 1 has no exact double. The expected literal rounds to 2^64 in the same way.
  EXPECT_EQ(Inf(zifmbtn, std::string(64, '1'), 0), std::make_pair(BitsOf(18446744073709551615.0), 0));
  EXPECT_EQ(Inf(zifmocn, "777", 0), std::make_pair(BitsOf(511.0), 0));
  // Octal 17 is 15, and one decimal makes it 1.5.
  EXPECT_EQ(Inf(zifmocn, "  17 ", 1), std::make_pair(BitsOf(1.5), 0));
  EXPECT_EQ(Inf(zifmocn, "8", 0), std::make_pair(BitsOf(42.0), 1));
  EXPECT_EQ(Inf(zifmocn, ".", 0), std::make_pair(kDot, 0));
  EXPECT_EQ(Inf(zifmocn, ".B", 0), std::make_pair(MissBits('B'), 0));
  EXPECT_EQ(Inf(zifmhex, "FF", 0), std::make_pair(BitsOf(255.0), 0));
  // The hex informat reports bad digits with its own code, not with the 1 that binary and octal
  // return.
  EXPECT_EQ(Inf(zifmhex, "FG", 0).second, (int)0x80040034);
}

// BITS: `inw` is the field's width in bits, `d` its offset in bits.
std::pair<uint64_t, int> Bitfield(const std::vector<unsigned char>& bytes, int w, int d) {
  double v = 42;
  // The copy is exactly as long as the test's bytes, so a read beyond them would leave the vector.
  std::vector<unsigned char> b = bytes;
  const int rc = zifmbit((char*)b.data(), w, d, &v);
  return {BitsOf(v), rc};
}

TEST(BitInformats, Bits) {
  // Offsets count from the high bit of the first byte: 0xA5 is 1010 0101, so offset 4 yields 0101
  // = 5 and offset 0 yields 1010 = 10.
  EXPECT_EQ(Bitfield({0xA5}, 4, 4), std::make_pair(BitsOf(5.0), 0));
  EXPECT_EQ(Bitfield({0xA5}, 4, 0), std::make_pair(BitsOf(10.0), 0));
  EXPECT_EQ(Bitfield({0xA5}, 0, 0), std::make_pair(BitsOf(1.0), 0));  // width 0 counts as 1
  EXPECT_EQ(Bitfield({0x00, 0xA5, 0xF0}, 12, 8), std::make_pair(BitsOf(0xA5F.0p0), 0));
  EXPECT_EQ(Bitfield({0x12, 0x34, 0x56, 0x78, 0x9A}, 32, 4), std::make_pair(BitsOf((double)0x23456789), 0));
  EXPECT_EQ(Bitfield({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, 64, 0),
            std::make_pair(BitsOf((double)0x123456789ABCDEF0ull), 0));
  // Offset 12 skips the byte 0xFF and the digit 1. The 60 bits left end in the ninth byte, yet
  // they are read whole because the field starts in the second.
  EXPECT_EQ(Bitfield({0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, 60, 12),
            std::make_pair(BitsOf((double)0x23456789ABCDEF0ull), 0));
  // A field that reaches into a ninth byte is cut at the eighth: the bytes
  // beyond are never read (the vector holds only the eight).
  EXPECT_EQ(Bitfield({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, 64, 4),
            std::make_pair(BitsOf((double)0x23456789ABCDEF0ull), 0));
  // Of the 70 bits asked for, only 64 - 7 = 57 remain after the offset.
  EXPECT_EQ(Bitfield({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 70, 7),
            std::make_pair(BitsOf((double)((1ull << 57) - 1)), 0));
}

TEST(BitInformats, Strings) {
  EXPECT_EQ(Chr(zifmocc, "101102", 2), P("AB", 0));
  EXPECT_EQ(Chr(zifmocc, "  101102  ", 3), P("AB ", 0));
  EXPECT_EQ(Chr(zifmocc, "1011", 3), P("A@ ", 0));  // "1" completed to "100"
  EXPECT_EQ(Chr(zifmocc, "101102", 1), P("A", 0));  // the first 3w digits
  // Octal 401 is 257, more than a byte can hold.
  EXPECT_EQ(Chr(zifmocc, "401", 2).second, 1);
  EXPECT_EQ(Chr(zifmocc, "108", 2).second, 1);
  EXPECT_EQ(Chr(zifmocc, "1 1", 2).second, 1);
  EXPECT_EQ(Chr(zifmocc, "   ", 2), P("  ", 0));
  EXPECT_EQ(Chr(zifmbtc, "0100000101000010", 2), P("AB", 0));
  // Binary fills missing digits with zero bits, so the bytes after "A" are NULs, not the blanks
  // octal gives. The next case shows this ending at 25 bytes, with blanks after them.
  EXPECT_EQ(Chr(zifmbtc, "  01000001", 3), P(std::string("A\0\0", 3), 0));
  EXPECT_EQ(Chr(zifmbtc, "01000001", 27), P("A" + std::string(24, '\0') + "  ", 0));
  EXPECT_EQ(Chr(zifmbtc, "0102", 2).second, 1);
  EXPECT_EQ(Chr(zifmhxc, "4142", 2), P("AB", 0));
  // Each half byte gives one digit, except the last, which is dropped: 12 34 5C reads as 12345.
  EXPECT_EQ(Chr(zifmphx, std::string("\x12\x34\x5C", 3), 8), P("12345   ", 0));
  EXPECT_EQ(Chr(zifmphx, std::string("\x12\x34\x5C", 3), 3), P("123", 0));
}

// Client texts of any length never write past `w` or a work buffer.
TEST(BitInformats, LongTexts) {
  const std::string ones(32767, '1');
  EXPECT_EQ(Chr(zifmbtc, ones, 32767), P(std::string(25, '\xFF') + std::string(32767 - 25, ' '), 0));
  EXPECT_EQ(Chr(zifmbtc, ones, 3), P("\xFF\xFF\xFF", 0));
  const std::string threes(32767, '3');
  // Octal 333 is 3 * 64 + 3 * 8 + 3 = 219, or 0xDB.
  std::string want(67, '\xDB');
  EXPECT_EQ(Chr(zifmocc, threes, 32767), P(want + std::string(32767 - 67, ' '), 0));
  EXPECT_EQ(Chr(zifmocc, threes, 2), P("\xDB\xDB", 0));
  const std::string packed(32767, '\x99');
  // 199 digits are what 100 packed bytes give once the last half byte is dropped.
  EXPECT_EQ(Chr(zifmphx, packed, 32767), P(std::string(199, '9') + std::string(32767 - 199, ' '), 0));
  EXPECT_EQ(Chr(zifmphx, packed, 5), P("99999", 0));
  EXPECT_EQ(Inf(zifmbtn, std::string(32767, '0'), 0), std::make_pair(BitsOf(0.0), 0));
  // Only the return code is checked here, not the value such a long number reads as.
  EXPECT_EQ(Inf(zifmocn, std::string(32767, '7'), 0).second, 0);
}

}  // namespace zfmbits_test
