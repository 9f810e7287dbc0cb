// The digit generators and the output core against reference values that
// gen_vectors.py computes with exact arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "numtest.h"
#include "vznum.h"
#include "zfmt.h"

namespace vectors_test {

struct FixedCase {
  uint64_t bits;
  int w, d;
  const char* text;
};
struct BestCase {
  uint64_t bits;
  int w;
  const char* text;
};
struct FracCase {
  uint64_t bits;
  int w;
  const char* digits;
  int zro;
};
struct IntCase {
  uint64_t bits;
  const char* digits;
};
#include "numvectors.inc"

// Values written as short decimal texts come out rounded half up from that
// text (so 2.675 gives 2.68 although the double lies below the half).
TEST(Zfmt, DecimalsAgreeWithTheDecimalText) {
  int bad = 0;
  for (const FixedCase& c : kFixedCases) {
    const auto [text, rc] = Zfmt(DoubleOf(c.bits), c.w, c.d);
    if (text != c.text || rc != 0) {
      ADD_FAILURE() << std::hex << c.bits << std::dec << " w " << c.w << " d " << c.d << ": \"" << text
                    << "\" rc " << rc << ", want \"" << c.text << "\"";
      if (++bad > 20) break;
    }
  }
}

// The best fit of a value whose decimal text fits shows exactly that text.
TEST(Zfmt, BestFitShowsTheShortestText) {
  int bad = 0;
  for (const BestCase& c : kBestCases) {
    const auto [text, rc] = Zfmt(DoubleOf(c.bits), c.w, 99);
    if (text != c.text || rc != 0) {
      ADD_FAILURE() << std::hex << c.bits << std::dec << " w " << c.w << ": \"" << text << "\" rc " << rc
                    << ", want \"" << c.text << "\"";
      if (++bad > 20) break;
    }
  }
}

// The fraction digits are the truncated exact binary expansion (fractions
// of at least 2^-38, any number of digits).
TEST(Wzfmff, DigitsOfTheExactFraction) {
  int bad = 0;
  for (const FracCase& c : kFracCases) {
    char buf[80];
    memset(buf, '#', sizeof buf);
    int zro = -1;
    EXPECT_EQ(wzfmff(DoubleOf(c.bits), c.w, &zro, buf), 0);
    const std::string got(buf, (size_t)c.w);
    if (got != c.digits || zro != c.zro || buf[c.w] != '#') {
      ADD_FAILURE() << std::hex << c.bits << std::dec << " w " << c.w << ": " << got << " zro " << zro
                    << ", want " << c.digits << " zro " << c.zro;
      if (++bad > 20) break;
    }
  }
}

// The integer digits are the exact integer part, below 2^64 and above.
TEST(Wzfmif, DigitsOfTheExactInteger) {
  int bad = 0;
  for (const IntCase& c : kIntCases) {
    char buf[VZ_MAXIDIG + 8];
    memset(buf, '#', sizeof buf);
    const int n = wzfmif(DoubleOf(c.bits), buf);
    const std::string got(buf, n > 0 ? (size_t)n : 0);
    if (got != c.digits || buf[n > 0 ? n : 0] != '#') {
      ADD_FAILURE() << std::hex << c.bits << std::dec << ": " << got << ", want " << c.digits;
      if (++bad > 20) break;
    }
  }
}

}  // namespace vectors_test
