// The numeric output core: zfmt with w.d, the best fit and E notation,
// fmte, zfmtd, zfmmiss and the BEST, E and D handlers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../../sfmt/src/vzint.h"
#include "numtest.h"
#include "zfm.h"
#include "zfmt.h"

namespace zfmt_test {

struct Case {
  double x;
  int w, dec;
  const char* text;
  int rc;
};

void Check(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const Case& c = cases[i];
    const auto [text, rc] = Zfmt(c.x, c.w, c.dec);
    EXPECT_EQ(text, c.text) << c.x << " w " << c.w << " dec " << c.dec;
    EXPECT_EQ(rc, c.rc) << c.x << " w " << c.w << " dec " << c.dec;
  }
}

TEST(Zfmt, EdgeCases) {
  const double third = 1.0 / 3.0;
  const Case cases[] = {
      // Too little room: E notation in the best fit; asked decimals give 2.
      {12345, 3, 99, "1E4", 0},
      {12345, 3, 0, "1E4", 2},
      {12345, 4, 99, "12E3", 0},
      {-12345, 4, 99, "-1E4", 0},
      // Fractions below 1 in the best fit: the leading zero when it fits.
      {0.5, 3, 99, "0.5", 0},
      {0.5, 4, 99, " 0.5", 0},
      {0.5, 2, 99, ".5", 0},
      {-0.5, 4, 99, "-0.5", 0},
      {-0.5, 6, 99, "  -0.5", 0},
      {0.0000001, 3, 99, "  0", 0},
      {-0.0000001, 4, 99, "   0", 0},
      // No sign for zero, nor for a negative value that shows as 0.
      {-0.0, 4, 99, "   0", 0},
      {-0.0, 6, 2, "  0.00", 0},
      {-0.3, 1, 99, "0", 0},
      {-0.3, 1, 0, "0", 0},
      {-0.7, 1, 99, "*", 1},
      // w.d: rounding, one decimal fewer once, then none.
      {1234.5678, 8, 2, " 1234.57", 0},
      {1234.5678, 6, 2, "1234.6", 2},
      {1234.5678, 5, 2, " 1235", 2},
      {1234.5678, 4, 2, "1235", 2},
      {1234.5678, 3, 2, "1E3", 2},
      {-1234.5678, 9, 2, " -1234.57", 0},
      {2.5, 1, 0, "3", 0},
      {-2.5, 2, 0, "-3", 0},
      {0.125, 5, 2, " 0.13", 0},
      {99.995, 6, 2, "100.00", 0},
      {1e15, 20, 2, " 1000000000000000.00", 0},
      // Integers: the integer shortcut, or as many digits as they have.
      {42, 5, 0, "   42", 0},
      {-42, 5, 99, "  -42", 0},
      {9007199254740992.0, 16, 0, "9007199254740992", 0},
      {1e20, 25, 99, "    100000000000000000000", 0},
      {1234567890123.0, 12, 99, "1.2345679E12", 0},
      // One third: 15 significant digits, the leading 0 among them.
      {third, 32, 30, "0.333333333333330000000000000000", 0},
      {third, 32, 99, "                0.33333333333333", 0},
      {0.1, 12, 99, "         0.1", 0},
      {0.1 + 0.2, 12, 99, "         0.3", 0},
      {1234.5678, 12, 99, "   1234.5678", 0},
      // E notation: -999 is the E format, other negatives explicit digits.
      {12345, 10, -999, " 1.235E+04", 0},
      {-12345, 10, -999, "-1.235E+04", 0},
      {1.2345e100, 10, -999, "1.235E+100", 0},
      {-1.2345e100, 10, -999, "-1.23E+100", 2},
      {12345, 12, -2, "    1.23E+04", 0},
      {0.00012345, 10, -3, " 1.235E-04", 0},
      {0, 10, -3, " 0.000E+00", 0},
      {12345, 7, -999, "1.2E+04", 0},
      {-12345, 7, -999, "-1.E+04", 2},
      {12345, 5, -3, "123E2", 2},  // no room for a digit in E form: best fit
      {9.9996e99, 10, -999, " 1.00E+100", 2},  // the carry widens the exponent
      // Small and large values in the best fit.
      {0.00001, 5, 99, " 1E-5", 0},
      {1.5e20, 6, 99, " 15E19", 0},
      {1.5e20, 7, 99, " 1.5E20", 0},
      {9.999e9, 5, 99, " 1E10", 0},
      {1e-300, 6, 99, "1E-300", 0},
      {5e-324, 7, 99, "49E-325", 0},
      {5e-324, 8, 99, "494E-326", 0},
      {-1.7976931348623157e308, 8, 99, " -18E307", 0},
      {-1.7976931348623157e308, 9, 99, " -1.8E308", 0},
      // Width limits.
      {1.0, 33, 2, "********************************", 1},
      {1e30, 5, 0, " 1E30", 2},
  };
  Check(cases, sizeof cases / sizeof cases[0]);
  // Width 0: nothing written.
  EXPECT_EQ(Zfmt(1.0, 0, 2), std::make_pair(std::string(), 1));
  EXPECT_EQ(Zfmt(1.0, -3, 2), std::make_pair(std::string(), 1));
}

TEST(Zfmt, StarsWhenNothingFits) {
  // A value that fits neither fixed nor E notation: the whole field "*".
  EXPECT_EQ(Zfmt(-1e30, 2, 99), std::make_pair(std::string("**"), 1));
  EXPECT_EQ(Zfmt(1e100, 3, 99), std::make_pair(std::string("***"), 1));
  // An explicit E request whose exponent leaves no digit: blank, -1.
  EXPECT_EQ(Zfmt(1e-100, 5, -2), std::make_pair(std::string("     "), -1));
  // Room for a digit but not for the asked form: the best fit, result 2.
  EXPECT_EQ(Zfmt(1e100, 5, -2), std::make_pair(std::string("1E100"), 2));
  // Infinities are no numbers to show; other NaNs show as ".".
  EXPECT_EQ(Zfmt(INFINITY, 4, 2), std::make_pair(std::string("****"), 1));
  EXPECT_EQ(Zfmt(-INFINITY, 4, 99), std::make_pair(std::string("****"), 1));
  EXPECT_EQ(Zfmt(DoubleOf(0x7FF8000000000000ull), 4, 99), std::make_pair(std::string("   ."), 0));
  EXPECT_EQ(Zfmt(DoubleOf(0xFFF8000000000000ull), 6, 2), std::make_pair(std::string("   .  "), 0));
}

TEST(Zfmt, MissingValuesShowTheirCharacter) {
  const struct {
    uint64_t bits;
    int w, dec;
    const char* text;
  } cases[] = {
      {MissBits('A'), 8, 2, "     A  "},
      {kDot, 12, 99, "           ."},
      {kDot, 8, 0, "       ."},
      {kUnderscore, 4, 1, "  _ "},
      {MissBits('Z'), 3, -999, "  Z"},
      {MissBits('B'), 4, 7, "   B"},        // decimals beyond the field: last
      {0xFFFF800000000000ull, 3, 99, "  ."},  // a kind without a character
  };
  for (const auto& c : cases) EXPECT_EQ(Zfmt(DoubleOf(c.bits), c.w, c.dec), std::make_pair(std::string(c.text), 0));
}

// Whatever the value and width, the field is filled exactly and what it
// shows reads back close to the value.
TEST(Zfmt, EveryFieldIsFullAndReadsBack) {
  uint64_t seed = 88172645463325252ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 20000; i++) {
    double x = DoubleOf(next());
    if (std::isnan(x) || std::isinf(x)) continue;
    const int w = 1 + (int)(next() % 32);
    const int decs[] = {99, (int)(next() % 10), -999, -(int)(1 + next() % 5)};
    for (int dec : decs) {
      if (dec == -999 && w < 7) continue;
      const auto [text, rc] = Zfmt(x, w, dec);
      ASSERT_EQ((int)text.size(), w);
      if (rc == 1 || rc == -1) continue;
      ASSERT_TRUE(rc == 0 || rc == 2) << rc;
      const double back = std::strtod(text.c_str(), nullptr);
      // At least one significant digit is right (the field may be narrow).
      const double tol = std::fabs(x) * 0.5 + 1e-300;
      if (!(std::fabs(back - x) <= tol) && !(std::fabs(x) < 1 && std::fabs(back) < 1))
        ADD_FAILURE() << x << " w " << w << " dec " << dec << ": \"" << text << "\"";
    }
  }
}

TEST(Fmte, ExplicitAndBestForms) {
  auto run = [](double a, int w, int dec, int neg = 0) {
    XPARTS xp{a, 0, neg};
    std::frexp(a, &xp.x2exp);
    char buf[40];
    memset(buf, ' ', sizeof buf);
    const int rc = fmte(&xp, w, dec, buf);
    return std::make_pair(std::string(buf, (size_t)(w + neg)), rc);
  };
  EXPECT_EQ(run(12345, 10, -3), std::make_pair(std::string(" 1.235E+04"), 0));
  EXPECT_EQ(run(12345, 9, -3, 1), std::make_pair(std::string("-1.235E+04"), 0));
  EXPECT_EQ(run(12345, 3, 99), std::make_pair(std::string("1E4"), 0));
  EXPECT_EQ(run(1e-5, 5, 99), std::make_pair(std::string(" 1E-5"), 0));
  EXPECT_EQ(run(1e-5, 7, 99), std::make_pair(std::string("   1E-5"), 0));
  EXPECT_EQ(run(1.25e-7, 7, 99), std::make_pair(std::string("1.25E-7"), 0));
  EXPECT_EQ(run(1.25e-7, 6, 99), std::make_pair(std::string("125E-9"), 0));
  EXPECT_EQ(run(12345, 1, 99).second, -1);
  EXPECT_EQ(run(1e100, 3, 99).second, -1);
  // Explicit decimals whose exponent leaves no room: -1, nothing written.
  EXPECT_EQ(run(1e100, 4, -2), std::make_pair(std::string("    "), -1));
}

TEST(Zfmtd, DecimalsOfTheDFormat) {
  EXPECT_EQ(zfmtd(0, 12, 3), 0);
  EXPECT_EQ(zfmtd(DoubleOf(kDot), 12, 3), 0);
  // A width below prec + 3 leaves no room: the best fit.
  for (int prec = 1; prec <= 10; prec++) {
    EXPECT_EQ(zfmtd(1.5, prec + 2, prec), 99) << prec;
    EXPECT_NE(zfmtd(1.5, prec + 3, prec), 99) << prec;
  }
  EXPECT_EQ(zfmtd(1.5, 12, 0), zfmtd(1.5, 12, 3));  // precision 0 means 3
  EXPECT_EQ(zfmtd(1234.5678, 12, 3), 6);
  EXPECT_EQ(zfmtd(0.00012345, 12, 3), 6);
  EXPECT_EQ(zfmtd(0.0000012345, 12, 3), 9);
  EXPECT_EQ(zfmtd(1e-12, 12, 3), 99);
  EXPECT_EQ(zfmtd(1e12, 12, 3), 99);
  EXPECT_EQ(zfmtd(123456789.0, 12, 3), 0);
  EXPECT_EQ(zfmtd(INFINITY, 12, 3), 99);
}

TEST(Handlers, BestEAndD) {
  EXPECT_EQ(Apply(zfmb, 1234.5678, 12, 3), std::make_pair(std::string("   1234.5678"), 0));
  EXPECT_EQ(Apply(zfmb, DoubleOf(kDot), 12, 0), std::make_pair(std::string("           ."), 0));
  EXPECT_EQ(Apply(zfmexp, 12345, 10, 3), std::make_pair(std::string(" 1.235E+04"), 0));
  EXPECT_EQ(Apply(zfmexp, 12345, 12, 0), std::make_pair(std::string(" 1.23450E+04"), 0));
  // D: the decimals that keep 3 significant digits lined up.
  EXPECT_EQ(Apply(zfmd, 1234.5678, 12, 3), std::make_pair(std::string(" 1234.567800"), 0));
  EXPECT_EQ(Apply(zfmd, 0.5, 5, 3), std::make_pair(std::string("  0.5"), 0));
  for (uint64_t b : {kDot, kUnderscore, MissBits('A'), MissBits('Z')})
    EXPECT_EQ(Apply(zfmd, DoubleOf(b), 8, 3), std::make_pair(std::string("       ."), 0)) << std::hex << b;
}

TEST(Zfmmiss, CharacterUnderTheUnitsDigit) {
  char f[8];
  EXPECT_EQ(zfmmiss(DoubleOf(MissBits('A')), f, 8, 2), 0);
  EXPECT_EQ(std::string(f, 8), "     A  ");
  zfmmiss(DoubleOf(kUnderscore), f, 8, 99);
  EXPECT_EQ(std::string(f, 8), "       _");
  zfmmiss(DoubleOf(kDot), f, 8, 98);
  EXPECT_EQ(std::string(f, 8), "       .");
  zfmmiss(1.5, f, 8, 0);  // not missing: blanks
  EXPECT_EQ(std::string(f, 8), "        ");
}

}  // namespace zfmt_test
