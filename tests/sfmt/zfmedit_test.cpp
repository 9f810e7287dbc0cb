// The edited numeric formats: separators, currency, parentheses, percent,
// zero fill, decimal comma, social security numbers and fractions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numtest.h"
#include "zfm.h"

namespace zfmedit_test {

using NumFmt = int (*)(double*, int, int, char*);

struct Case {
  const char* name;
  NumFmt f;
  double x;
  int w, d;
  const char* want;
  int rc;
};

TEST(EditedFormats, Table) {
  const std::vector<Case> cases = {
      {"COMMA", zfmcma, 1234567, 10, 0, " 1,234,567", 0},
      {"COMMA", zfmcma, 1234567, 8, 0, " 1234567", 0},  // no room for separators
      {"COMMA", zfmcma, 1234567, 9, 0, "1,234,567", 0},
      {"COMMA", zfmcma, -1234.5, 10, 2, " -1,234.50", 0},
      {"COMMA", zfmcma, 123, 6, 0, "   123", 0},
      {"COMMA", zfmcma, 1000, 5, 0, "1,000", 0},
      {"COMMA", zfmcma, -999999, 8, 0, "-999,999", 0},
      {"COMMA", zfmcma, DoubleOf(kDot), 8, 2, "     .  ", 0},
      {"COMMA", zfmcma, DoubleOf(MissBits('A')), 6, 0, "     A", 0},
      {"COMMAX", zfmcmax, 1234.5, 10, 2, "  1.234,50", 0},
      {"COMMAX", zfmcmax, 1234567, 10, 0, " 1.234.567", 0},
      {"COMMAX", zfmcmax, DoubleOf(kDot), 6, 0, "     .", 0},  // a missing value stays "."
      {"DOLLAR", zfmdlr, 1234.5, 10, 2, " $1,234.50", 0},
      {"DOLLAR", zfmdlr, -1234.5, 11, 2, " $-1,234.50", 0},
      {"DOLLAR", zfmdlr, 5, 6, 0, "    $5", 0},
      {"DOLLAR", zfmdlr, DoubleOf(MissBits('B')), 6, 0, "     B", 0},
      {"DOLLARX", zfmdlrx, 1234.5, 10, 2, " $1.234,50", 0},
      {"NEGPAREN", zfmnprn, -123, 8, 0, "   (123)", 0},
      {"NEGPAREN", zfmnprn, 123, 8, 0, "    123 ", 0},
      {"NEGPAREN", zfmnprn, -1234, 8, 0, " (1,234)", 0},
      {"NEGPAREN", zfmnprn, -12345, 7, 0, "-12,345", 2},  // no room for "("
      {"NEGPAREN", zfmnprn, 1234, 6, 0, " 1,234", 2},    // one blank: unchanged
      {"PERCENT", zfmpct, 0.12, 6, 0, "  12% ", 0},
      {"PERCENT", zfmpct, -0.12, 6, 0, "( 12%)", 0},
      {"PERCENT", zfmpct, 0.125, 9, 1, "   12.5% ", 0},
      {"PERCENT", zfmpct, DoubleOf(kDot), 6, 0, "   .  ", 0},
      {"PERCENT", zfmpct, 1e308, 6, 0, " ***% ", 1},  // no overflow trap
      {"Z", zfmz, 12, 5, 0, "00012", 0},
      {"Z", zfmz, -1.5, 6, 2, "-01.50", 0},
      {"Z", zfmz, 12345, 5, 0, "12345", 0},
      {"Z", zfmz, DoubleOf(kDot), 5, 0, "    .", 0},
      {"NUMX", zfmtx, 1.5, 6, 2, "  1,50", 0},
      {"NUMX", zfmtx, DoubleOf(kDot), 6, 2, "   .  ", 0},
      {"SSN", zfmssn, 123456789, 11, 0, "123-45-6789", 0},
      {"SSN", zfmssn, 12345, 11, 0, "000-01-2345", 0},
      {"SSN", zfmssn, 12345.9, 11, 0, "000-01-2345", 0},
      {"SSN", zfmssn, -1, 11, 0, "...-..-....", 0},
      {"SSN", zfmssn, 1e9, 11, 0, "...-..-....", 0},
      {"SSN", zfmssn, DoubleOf(kDot), 11, 0, "...-..-....", 0},
      {"SSN", zfmssn, 123456789, 6, 0, "123-45", 0},  // a narrower field: its first w
      {"SSN", zfmssn, 123456789, 1, 0, "1", 0},
      {"FRACT", zfmfrac, 1.5, 10, 0, "     1+1/2", 0},
      {"FRACT", zfmfrac, -1.5, 10, 0, "    -1-1/2", 0},
      {"FRACT", zfmfrac, 0.75, 10, 0, "       3/4", 0},
      {"FRACT", zfmfrac, -0.5, 10, 0, "      -1/2", 0},
      {"FRACT", zfmfrac, 0.3333333, 10, 0, "       1/3", 0},
      {"FRACT", zfmfrac, 3.14159, 16, 0, "  3+14159/100000", 0},
      {"FRACT", zfmfrac, 0.4, 6, 0, "   2/5", 0},
      {"FRACT", zfmfrac, 0.01, 6, 0, " 1/100", 0},
      {"FRACT", zfmfrac, 2.718281828, 17, 0, "2+4911586/6837965", 0},
      {"FRACT", zfmfrac, 12, 10, 0, "        12", 0},  // an integer: best fit
      {"FRACT", zfmfrac, DoubleOf(kDot), 10, 0, "         .", 0},
  };
  for (const Case& c : cases) {
    const auto got = Apply(c.f, c.x, c.w, c.d);
    EXPECT_EQ(got.first, c.want) << c.name << " " << c.x << " w" << c.w << " d" << c.d;
    EXPECT_EQ(got.second, c.rc) << c.name << " " << c.x << " w" << c.w << " d" << c.d;
  }
}

// Where the edit gives up, the output core's text stands as it is.
TEST(EditedFormats, FallBackToTheCore) {
  // E notation keeps no separators.
  EXPECT_EQ(Apply(zfmcma, 1.5e20, 10, 0), Zfmt(1.5e20, 10, 0));
  // A fraction that needs more room than the field, or whose denominator
  // would be beyond any field: best fit.
  EXPECT_EQ(Apply(zfmfrac, 3.14159, 12, 0), Zfmt(3.14159, 12, 99));
  EXPECT_EQ(Apply(zfmfrac, 1234.1234, 6, 0), Zfmt(1234.1234, 6, 99));
  EXPECT_EQ(Apply(zfmfrac, 1e-310, 10, 0), Zfmt(1e-310, 10, 99));
  EXPECT_EQ(Apply(zfmfrac, -1e-40, 10, 0), Zfmt(-1e-40, 10, 99));
  // A NaN that is not a missing value.
  const double nan = DoubleOf(0x7FF8000000000000ull);
  EXPECT_EQ(Apply(zfmcma, nan, 6, 0), Zfmt(nan, 6, 0));
  EXPECT_EQ(Apply(zfmfrac, nan, 6, 0), Zfmt(nan, 6, 0));
  EXPECT_EQ(Apply(zfmssn, nan, 11, 0).first, "...-..-....");
}

// Width and decimals outside what a handler takes: 3, nothing written.
TEST(EditedFormats, BadWidthOrDecimals) {
  const struct {
    NumFmt f;
    int w, d;
  } bad[] = {{zfmcma, 0, 0},  {zfmcma, 33, 0},  {zfmcma, 8, 32},  {zfmcmax, 8, -1}, {zfmdlr, 1, 0},
             {zfmdlrx, 33, 0}, {zfmnprn, 0, 0}, {zfmpct, 3, 0},   {zfmpct, 8, 32},  {zfmz, 0, 0},
             {zfmz, 8, 33},   {zfmtx, 33, 0},  {zfmssn, 12, 0},  {zfmssn, 0, 0},   {zfmfrac, 33, 0}};
  for (const auto& b : bad) EXPECT_EQ(Apply(b.f, 1.5, b.w, b.d), std::make_pair(std::string(b.w < 0 ? 0 : b.w > 32 ? 32 : b.w, '#'), 3)) << b.w << " " << b.d;
}

}  // namespace zfmedit_test
