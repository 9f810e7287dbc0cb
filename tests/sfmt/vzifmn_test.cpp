// Decimal text to doubles: the numeric informat, the text reader and the
// missing-value literals; the reader does not depend on the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../sfmt/src/vzint.h"
#include "numtest.h"
#include "vznum.h"
#include "zfm.h"

namespace vzifmn_test {

constexpr uint64_t kUnset = 0x0123456789ABCDEFull;  // a value no reader stores

struct Read {
  int rc;
  uint64_t bits;
};

Read Wzifmn(const std::string& text, int d) {
  double v = DoubleOf(kUnset);
  std::string t = text;  // a copy: the reader must not write into it
  const int rc = wzifmn(t.data(), (int)t.size(), d, &v);
  EXPECT_EQ(t, text);
  return {rc, BitsOf(v)};
}

TEST(Wzifmn, Table) {
  const struct {
    const char* text;
    int d;
    int rc;
    double value;  // or a bit pattern below
    uint64_t bits;
  } cases[] = {
      {"12345", 2, 0, 123.45, 0},
      {"123.4", 2, 0, 123.4, 0},  // an explicit point turns the scaling off
      {"1.5E3", 2, 0, 1500, 0},
      {"1.5e3", 0, 0, 1500, 0},
      {"15D2", 0, 0, 1500, 0},
      {"15d-2", 0, 0, 0.15, 0},
      {"7", 1, 0, 0.7, 0},
      {"7", 0, 0, 7, 0},
      {"  -12.5  ", 0, 0, -12.5, 0},
      {"+12", 0, 0, 12, 0},
      // A second sign belongs to the number: "+-5" is -5, "--5" is 5.
      {"+-5", 0, 0, -5, 0},
      {"-+5", 0, 0, -5, 0},
      {"--5", 0, 0, 5, 0},
      {"\t 3", 0, 0, 3, 0},
      {"12  ", 0, 0, 12, 0},
      {"12345", 98, 0, 12345, 0},
      {"12345", 99, 0, 12345, 0},
      {".5", 0, 0, 0.5, 0},
      {"-.5", 0, 0, -0.5, 0},
      {"5.", 0, 0, 5, 0},
      {"1e-400", 0, 0, 0, 0},  // below the smallest double: 0
      {"0.1", 0, 0, 0.1, 0},
      {"12345678901234567890123456789012", 0, 0, 1.2345678901234567e31, 0},
      // Missing values and literals.
      {" ", 0, 0, 0, kDot},
      {"        ", 0, 0, 0, kDot},
      {"   .", 0, 0, 0, kDot},
      {".", 0, 0, 0, kDot},
      {".A", 0, 0, 0, MissBits('A')},
      {".a", 0, 0, 0, MissBits('A')},
      {"  .z ", 0, 0, 0, MissBits('Z')},
      {"._", 0, 0, 0, kUnderscore},
      // Invalid fields: the standard missing value, result 1.
      {"A", 0, 1, 0, kDot},
      {". A", 0, 1, 0, kDot},
      {"..", 0, 1, 0, kDot},
      {"12 3", 0, 1, 0, kDot},
      {"+", 0, 1, 0, kDot},
      {"-", 0, 1, 0, kDot},
      {"1e", 0, 1, 0, kDot},
      {"1e ", 0, 1, 0, kDot},
      {"1E5E3", 0, 1, 0, kDot},
      {"1.2.3", 0, 1, 0, kDot},
      {"12a", 0, 1, 0, kDot},
      {"0x10", 0, 1, 0, kDot},
      {"inf", 0, 1, 0, kDot},
      {"nan", 0, 1, 0, kDot},
      {"+--5", 0, 1, 0, kDot},
      {".B5", 0, 1, 0, kDot},
      {"1e400", 0, 1, 0, kDot},  // beyond the range of a double: invalid
      {"-1e400", 0, 1, 0, kDot},
      {"1,5", 0, 1, 0, kDot},
  };
  for (const auto& c : cases) {
    const Read r = Wzifmn(c.text, c.d);
    EXPECT_EQ(r.rc, c.rc) << '"' << c.text << "\" d " << c.d;
    const uint64_t want = c.bits ? c.bits : BitsOf(c.value);
    EXPECT_EQ(r.bits, want) << '"' << c.text << "\" d " << c.d << ": " << DoubleOf(r.bits);
  }
}

TEST(Wzifmn, RefusalsLeaveTheValueAlone) {
  // d = 32 and a field of more than 32 characters to convert: 1, unset.
  EXPECT_EQ(Wzifmn("12", 32).rc, 1);
  EXPECT_EQ(Wzifmn("12", 32).bits, kUnset);
  EXPECT_EQ(Wzifmn("123456789012345678901234567890123", 0).rc, 1);
  EXPECT_EQ(Wzifmn("123456789012345678901234567890123", 0).bits, kUnset);
  // 32 characters are fine, blanks around them too.
  EXPECT_EQ(Wzifmn("  12345678901234567890123456789012  ", 0).rc, 0);
  // A negative d: its message on standard output, -2, unset.
  testing::internal::CaptureStdout();
  const Read r = Wzifmn("12", -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "wzifmn - third arg less than zero\n");
  EXPECT_EQ(r.rc, -2);
  EXPECT_EQ(r.bits, kUnset);
}

TEST(VzAtof, FailurePositions) {
  const struct {
    const char* text;
    int d, rc;
  } cases[] = {
      {"12", 0, 0}, {"12", 32, -2}, {"12", -1, -2}, {"12", 98, 0},
      {" .A", 0, 2},   // "." not before a digit: its position
      {" x1", 0, 2},   // another character: its own position
      {"1x", 0, 2},
      {"1 x", 0, 1},   // after a blank only blanks: the first position
      {"1e", 0, 3},    // a trailing exponent mark: past the end
      {"-", 0, 1},     // a sign alone
      {"1.2.3", 0, 2}, // stopped at the second ".": the first "." of the field
      {"A", 0, 1},
  };
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(vz_atof(c.text, (int)strlen(c.text), c.d, &v), c.rc) << '"' << c.text << '"';
  }
}

TEST(Literals, AtAPositionAndInAWholeField) {
  double v;
  EXPECT_EQ(vzifmmch(" ", 1, &v), 1);
  EXPECT_EQ(BitsOf(v), kDot);
  EXPECT_EQ(vzifmmch(".Q  ", 4, &v), 1);
  EXPECT_EQ(BitsOf(v), MissBits('Q'));
  EXPECT_EQ(vzifmmch("", 0, &v), 0);
  EXPECT_EQ(vzifmmch(" .A", 3, &v), 0);  // the literal must start here
  EXPECT_EQ(BitsOf(v), kDot);
  EXPECT_EQ(vzifmmch(".AB", 3, &v), 0);
  EXPECT_EQ(vzifmmch("._", 2, &v), 1);
  EXPECT_EQ(BitsOf(v), kUnderscore);

  EXPECT_EQ(wzifmch("    ", 4, &v), 1);
  EXPECT_EQ(BitsOf(v), kDot);
  EXPECT_EQ(wzifmch("  .c ", 5, &v), 1);
  EXPECT_EQ(BitsOf(v), MissBits('C'));
  EXPECT_EQ(wzifmch("  .  ", 5, &v), 1);
  EXPECT_EQ(BitsOf(v), kDot);
  EXPECT_EQ(wzifmch(" .c x", 5, &v), 0);
  EXPECT_EQ(BitsOf(v), kDot);
  EXPECT_EQ(wzifmch("12", 2, &v), 0);
  EXPECT_EQ(wzifmch("..", 2, &v), 0);
  EXPECT_EQ(wzifmch(".1", 2, &v), 0);
}

// A process locale with a decimal comma changes nothing.  The locale is
// compiled for the test (a decimal comma, the rest POSIX) unless the
// machine has none: the C library's strtod then reads "1.5" as 1.
class CommaLocale : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ryxo-locale.XXXXXX";
    if (!mkdtemp(tmpl)) GTEST_SKIP() << "no temporary directory";
    dir_ = tmpl;
    {
      std::ofstream src(dir_ + "/comma.src");
      src << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
             "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\n"
             "END LC_NUMERIC\n";
    }
    const std::string cmd = "localedef -c -i " + dir_ + "/comma.src -f ANSI_X3.4-1968 " + dir_ +
                            "/xx_COMMA >/dev/null 2>&1";
    if (system(cmd.c_str()) == -1) GTEST_SKIP() << "localedef did not run";
    const char* old = getenv("LOCPATH");
    if (old) oldpath_ = old;
    hadpath_ = old != nullptr;
    setenv("LOCPATH", dir_.c_str(), 1);
    before_ = setlocale(LC_NUMERIC, nullptr);
    if (!setlocale(LC_NUMERIC, "xx_COMMA")) GTEST_SKIP() << "no locale with a decimal comma";
    set_ = true;
  }
  void TearDown() override {
    if (set_) setlocale(LC_NUMERIC, before_.c_str());
    if (hadpath_)
      setenv("LOCPATH", oldpath_.c_str(), 1);
    else
      unsetenv("LOCPATH");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string dir_, before_, oldpath_;
  bool hadpath_ = false, set_ = false;
};

TEST_F(CommaLocale, DecimalPointWhateverTheLocale) {
  ASSERT_EQ(std::string(localeconv()->decimal_point), ",");
  EXPECT_EQ(strtod("1.5", nullptr), 1.0);  // what the C library makes of it
  const Read a = Wzifmn("1234.5", 0);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(DoubleOf(a.bits), 1234.5);
  const Read e = Wzifmn("-1.25E2", 0);
  EXPECT_EQ(e.rc, 0);
  EXPECT_EQ(DoubleOf(e.bits), -125);
  EXPECT_EQ(Wzifmn("1,5", 0).rc, 1);
}

TEST(VzScale, HalvesAwayFromZero) {
  EXPECT_EQ(vz_scale(2.5, 0), 3);
  EXPECT_EQ(vz_scale(-2.5, 0), -3);
  EXPECT_EQ(vz_scale(1.234, 2), 123);
  EXPECT_EQ(vz_scale(-1.5, 0), -2);
  EXPECT_EQ(vz_scale(2.4, 0), 2);
  EXPECT_EQ(BitsOf(vz_scale(DoubleOf(kDot), 2)), 0u);
  EXPECT_EQ(BitsOf(vz_scale(DoubleOf(MissBits('X')), 0)), 0u);
  EXPECT_EQ(vz_scale(1.5, 40), 1.5e40);
}

}  // namespace vzifmn_test
