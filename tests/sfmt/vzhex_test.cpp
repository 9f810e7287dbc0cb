// Hexadecimal text: the writer, the readers of bytes and numbers, and the
// HEX and $HEX formats and informats.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../sfmt/src/vzint.h"
#include "numtest.h"
#include "vznum.h"
#include "zfm.h"
#include "zfmt.h"

namespace vzhex_test {

// Code 1 writes the bytes in memory order, code 0 as a number with the last byte first. The '#'
// after the text shows that nothing is written past dlen.
std::string Hc(const std::vector<unsigned char>& in, int dlen, int code) {
  char out[64];
  memset(out, '#', sizeof out);
  EXPECT_EQ(wzfmhc(in.data(), (int)in.size(), dlen, code, out), 0);
  EXPECT_EQ(out[dlen > 0 ? dlen : 0], '#');
  return std::string(out, dlen > 0 ? (size_t)dlen : 0);
}

// Code 0 keeps the right end and pads with zeros on the left: AB CD reads as CDAB, and three
// characters of it are DAB. Code 1 keeps the left end, ABC, and pads with blanks on the right.
TEST(Wzfmhc, MemoryOrderAndNumbers) {
  EXPECT_EQ(Hc({0x0C, 0x00}, 6, 0), "00000C");
  EXPECT_EQ(Hc({0x0C, 0x00}, 6, 1), "0C00  ");
  EXPECT_EQ(Hc({0xAB, 0xCD}, 3, 1), "ABC");
  EXPECT_EQ(Hc({0xAB, 0xCD}, 3, 0), "DAB");
  EXPECT_EQ(Hc({0xAB}, 0, 0), "");
  EXPECT_EQ(Hc({}, 4, 0), "0000");
}

// The four extra bytes catch writing past w. All bytes start as A5, so the result also shows which
// ones were never written.
std::pair<std::vector<unsigned char>, int> ToBytes(const std::string& text, int w) {
  std::vector<unsigned char> out((size_t)w + 4, 0xA5);
  const int rc = wzifmhc(text.data(), (int)text.size(), w, 1, (char*)out.data());
  for (int i = w; i < w + 4; i++) EXPECT_EQ(out[(size_t)i], 0xA5);
  out.resize((size_t)w);
  return {out, rc};
}

std::pair<uint64_t, int> ToNumber(const std::string& text) {
  double v = DoubleOf(0x0123456789ABCDEFull);
  const int rc = wzifmhc(text.data(), (int)text.size(), 8, 0, (char*)&v);
  return {BitsOf(v), rc};
}

// With an odd count the last digit fills the high nibble, so ABC gives AB C0, and the third byte
// becomes a blank. As numbers, up to 15 digits are an integer, while 16 are the bits of a double:
// 3FF0000000000000 is 1.0. Fifteen F are 2^60 - 1, which rounds to 2^60.
TEST(Wzifmhc, BytesAndNumbers) {
  using B = std::vector<unsigned char>;
  EXPECT_EQ(ToBytes("ABC", 3), std::make_pair(B{0xAB, 0xC0, 0x20}, 0));
  EXPECT_EQ(ToBytes("  abcd  ", 2), std::make_pair(B{0xAB, 0xCD}, 0));
  EXPECT_EQ(ToBytes("ABCDEF", 2), std::make_pair(B{0xAB, 0xCD}, 0));  // the first 2w digits
  EXPECT_EQ(ToBytes("ABCDEG", 2), std::make_pair(B{0xAB, 0xCD}, 0));  // unused digits unchecked
  EXPECT_EQ(ToBytes("AG", 2), std::make_pair(B{0xA5, 0xA5}, VZ_RC_BADHEX));
  EXPECT_EQ(ToBytes("    ", 2), std::make_pair(B{0xA5, 0xA5}, 0));  // nothing written
  EXPECT_EQ(ToNumber("C"), std::make_pair(BitsOf(12.0), 0));
  EXPECT_EQ(ToNumber("  ff"), std::make_pair(BitsOf(255.0), 0));
  EXPECT_EQ(ToNumber("FFFFFFFFFFFFFFF"), std::make_pair(BitsOf(1152921504606846975.0), 0));
  EXPECT_EQ(ToNumber("3FF0000000000000"), std::make_pair(BitsOf(1.0), 0));
  EXPECT_EQ(ToNumber("c000000000000000"), std::make_pair(BitsOf(-2.0), 0));
  EXPECT_EQ(ToNumber("1G"), std::make_pair(uint64_t{0x0123456789ABCDEFull}, VZ_RC_BADHEX));
  EXPECT_EQ(ToNumber("1 2"), std::make_pair(uint64_t{0x0123456789ABCDEFull}, VZ_RC_BADHEX));
  EXPECT_EQ(ToNumber(""), std::make_pair(BitsOf(0.0), 0));
}

// More than 200 characters of text is an error, not success with nothing
// written; 200 are read.
TEST(Wzifmhc, LongTextIsAnError) {
  testing::internal::CaptureStdout();
  // The blanks at both ends do not count: the message asks for 201, not 203.
  const auto r = ToBytes(" " + std::string(201, 'A') + " ", 4);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.second, VZ_RC_HEXLONG);
  EXPECT_EQ(r.first, std::vector<unsigned char>(4, 0xA5));
  EXPECT_EQ(said, "Vavize Host (vzhxtoc):  wkstr too small.  Need 201\n");
  EXPECT_EQ(ToBytes(std::string(200, 'A'), 4).second, 0);
  // Captured only to keep the expected message out of the test output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ToNumber(std::string(300, 'F')).second, VZ_RC_HEXLONG);
  testing::internal::GetCapturedStdout();
}

// The fraction is cut off, not rounded: -255.9 becomes -255, whose low two bytes are FF01. Width
// 16 shows the bits of the double instead of an integer.
TEST(HexFormats, Numbers) {
  EXPECT_EQ(Apply(zfmhex, 255, 4, 0), std::make_pair(std::string("00FF"), 0));
  EXPECT_EQ(Apply(zfmhex, -1, 4, 0), std::make_pair(std::string("FFFF"), 0));
  EXPECT_EQ(Apply(zfmhex, 255.9, 4, 0), std::make_pair(std::string("00FF"), 0));
  EXPECT_EQ(Apply(zfmhex, -255.9, 4, 0), std::make_pair(std::string("FF01"), 0));
  EXPECT_EQ(Apply(zfmhex, 1.0, 16, 0), std::make_pair(std::string("3FF0000000000000"), 0));
  EXPECT_EQ(Apply(zfmhex, DoubleOf(MissBits('B')), 4, 0), std::make_pair(std::string("   B"), 0));
  EXPECT_EQ(Apply(zfmhex, 1.0, 17, 0).second, 3);
}

TEST(HexFormats, CharacterValues) {
  char out[8];
  memset(out, '#', sizeof out);
  char ab[] = "AB";
  EXPECT_EQ(zfmhexc(ab, 2, 4, 0, out), 0);
  EXPECT_EQ(std::string(out, 5), "4142#");
  // The buffer is not reset: this longer text overwrites the first one, and the guard moves from
  // position 4 to 6.
  EXPECT_EQ(zfmhexc(ab, 2, 6, 0, out), 0);
  EXPECT_EQ(std::string(out, 7), "4142  #");
}

// Unlike wzifmhc, which leaves the number alone on a bad digit and reads empty text as 0, this
// informat stores the standard missing value for both a bad digit and a blank field. Decimals
// divide an integer: FF with d 1 is 25.5.
TEST(HexInformats, NumbersAndLiterals) {
  auto read = [](const std::string& s, int d = 0) {
    double v = 0;
    std::string t = s;
    const int rc = zifmhex(t.data(), (int)t.size(), d, &v);
    return std::make_pair(BitsOf(v), rc);
  };
  EXPECT_EQ(read("C"), std::make_pair(BitsOf(12.0), 0));
  EXPECT_EQ(read("FF", 1), std::make_pair(BitsOf(25.5), 0));
  EXPECT_EQ(read("3FF0000000000000"), std::make_pair(BitsOf(1.0), 0));
  EXPECT_EQ(read("    "), std::make_pair(kDot, 0));
  EXPECT_EQ(read(" .A"), std::make_pair(MissBits('A'), 0));
  EXPECT_EQ(read("."), std::make_pair(kDot, 0));
  EXPECT_EQ(read("1G"), std::make_pair(kDot, VZ_RC_BADHEX));
  // The bits of a missing value are not scaled.
  EXPECT_EQ(read("FFFFFD0000000000", 2), std::make_pair(MissBits('A'), 0));
}

TEST(HexInformats, CharacterValues) {
  char out[8];
  memset(out, '#', sizeof out);
  char t1[] = "4142";
  EXPECT_EQ(zifmhxc(t1, 4, 4, 0, out), 0);
  EXPECT_EQ(std::string(out, 5), "AB  #");
  // Without this reset, the blanks left by the first call could pass for blanks written by the
  // second.
  memset(out, '#', sizeof out);
  char blank[] = "    ";
  // A blank field fills the whole result with blanks, whereas wzifmhc writes nothing for it.
  EXPECT_EQ(zifmhxc(blank, 4, 4, 0, out), 0);
  EXPECT_EQ(std::string(out, 5), "    #");
  char bad[] = "41G2";
  EXPECT_EQ(zifmhxc(bad, 4, 4, 0, out), VZ_RC_BADHEX);
}

}  // namespace vzhex_test
