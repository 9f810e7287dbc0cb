// The date, time and datetime informats, on their handlers and by name, and
// the splitting of three numbers under them.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "dtfmtest.h"
#include "inftest.h"
#include "zfm.h"

namespace zifdate_test {

using DateInformats = ProcessBlock;

// The double whose bits are the ordinary missing value, expected both for blank fields, with
// status 0, and for rejected text, with status 1. The status column alone tells the two apart.
const double kMiss = DoubleOf(kDot);

// After the name and handler, each row gives the text, width, decimals, expected value and
// expected status, the same order in which a handler takes its arguments. A width of -1 takes the
// whole text, while width 4 cuts 01JAN1960 to 01JA, which is rejected. Values are days counted
// from 1 January 1960, so that date reads as 0 and status 0 is what tells it from a failure.
std::vector<InfCase> DateCases() {
  // A year below 100 is placed by value, not by digit count: 60 and 0060 both give 1960, and 19
  // gives 2019. The accepted years run from 1582 to 20000. Undivided digits may lack a leading
  // zero, so DDMMYY reads 1122023 as 1, 12, 2023. JULIAN is a number, year times 1000 plus day of
  // year: 6000100 with 2 decimals becomes 60001, the first day of 1960, and day 366 passes for
  // 1960 but fails for 1961. For MONYY the x is character 32 and still counts, while blanks beyond
  // that do no harm.
  return {
      {"DATE", zifmdat, "01JAN1960", -1, 0, 0, 0},
      {"DATE", zifmdat, "1-jan-60", -1, 0, 0, 0},
      {"DATE", zifmdat, "01JAN0060", -1, 0, 0, 0},
      {"DATE", zifmdat, "  01 jan 60", -1, 0, 0, 0},
      {"DATE", zifmdat, "31DEC2023", -1, 0, Day(2023, 12, 31), 0},
      {"DATE", zifmdat, "29feb1960", -1, 0, Day(1960, 2, 29), 0},
      {"DATE", zifmdat, "01JAN19", -1, 0, Day(2019, 1, 1), 0},  // the cutoff 1920
      {"DATE", zifmdat, "01JAN1582", -1, 0, Day(1582, 1, 1), 0},
      {"DATE", zifmdat, "31DEC20000", -1, 0, Day(20000, 12, 31), 0},
      {"DATE", zifmdat, "01JAN1000", -1, 0, kMiss, 1},
      {"DATE", zifmdat, "01JAN20001", -1, 0, kMiss, 1},
      {"DATE", zifmdat, "32JAN60", -1, 0, kMiss, 1},
      {"DATE", zifmdat, "00JAN60", -1, 0, kMiss, 1},
      {"DATE", zifmdat, "01XYZ60", -1, 0, kMiss, 1},
      {"DATE", zifmdat, "JAN60", -1, 0, kMiss, 1},
      {"DATE", zifmdat, "29FEB61", -1, 0, kMiss, 1},
      {"DATE", zifmdat, "01JANUARY1960", -1, 0, kMiss, 1},
      {"DATE", zifmdat, "01JA", -1, 0, kMiss, 1},
      {"DATE", zifmdat, "01JAN", -1, 0, kMiss, 1},
      {"DATE", zifmdat, "01JAN1960", 4, 0, kMiss, 1},
      // A day that would wrap a 64-bit number into 1.
      {"DATE", zifmdat, "18446744073709551617JAN60", -1, 0, kMiss, 1},
      {"DATE", zifmdat, "01JAN18446744073709553580", -1, 0, kMiss, 1},
      {"DATE", zifmdat, ".D", -1, 0, DoubleOf(MissBits('D')), 0},
      {"MMDDYY", zifmmdy, "010160", -1, 0, 0, 0},
      {"MMDDYY", zifmmdy, "01/01/60", -1, 0, 0, 0},
      {"MMDDYY", zifmmdy, "1/1/1960", -1, 0, 0, 0},
      {"MMDDYY", zifmmdy, "01011960", -1, 0, 0, 0},
      {"MMDDYY", zifmmdy, "1-1-60", -1, 0, 0, 0},
      {"MMDDYY", zifmmdy, "123160", -1, 0, Day(1960, 12, 31), 0},
      {"MMDDYY", zifmmdy, " 12 31 1960 ", -1, 0, Day(1960, 12, 31), 0},
      {"MMDDYY", zifmmdy, "0160", -1, 0, kMiss, 1},
      {"MMDDYY", zifmmdy, "000160", -1, 0, kMiss, 1},  // three digits after the zeros
      {"MMDDYY", zifmmdy, "13/01/60", -1, 0, kMiss, 1},
      {"MMDDYY", zifmmdy, "01/01", -1, 0, kMiss, 1},
      {"MMDDYY", zifmmdy, "ab/cd/ef", -1, 0, kMiss, 1},
      {"DDMMYY", zifmdmy, "311260", -1, 0, Day(1960, 12, 31), 0},
      {"DDMMYY", zifmdmy, "31/12/1960", -1, 0, Day(1960, 12, 31), 0},
      {"DDMMYY", zifmdmy, "1122023", -1, 0, Day(2023, 12, 1), 0},
      {"DDMMYY", zifmdmy, "31/11/60", -1, 0, kMiss, 1},
      {"YYMMDD", zifmymd, "600101", -1, 0, 0, 0},
      {"YYMMDD", zifmymd, "1960-01-01", -1, 0, 0, 0},
      {"YYMMDD", zifmymd, "19600101", -1, 0, 0, 0},
      {"YYMMDD", zifmymd, "20231231", -1, 0, Day(2023, 12, 31), 0},
      {"YYMMDD", zifmymd, "00101", -1, 0, Day(2000, 1, 1), 0},
      {"YYMMDD", zifmymd, "0101 ", -1, 0, kMiss, 1},
      {"MONYY", zifmmyy, "JAN60", -1, 0, 0, 0},
      {"MONYY", zifmmyy, "  dec1960", -1, 0, Day(1960, 12, 1), 0},
      {"MONYY", zifmmyy, "FEB61" + std::string(30, ' '), -1, 0, Day(1961, 2, 1), 0},
      {"MONYY", zifmmyy, "FEB61" + std::string(26, ' ') + "x", -1, 0, kMiss, 1},
      {"MONYY", zifmmyy, "1JAN60", -1, 0, kMiss, 1},
      {"MONYY", zifmmyy, "JANUARY60", -1, 0, kMiss, 1},
      {"JULIAN", zifmjul, "60001", -1, 0, 0, 0},
      {"JULIAN", zifmjul, "1960001", -1, 0, 0, 0},
      {"JULIAN", zifmjul, "60366", -1, 0, Day(1960, 12, 31), 0},
      {"JULIAN", zifmjul, "61366", -1, 0, kMiss, 1},
      {"JULIAN", zifmjul, "6000100", -1, 2, 0, 0},
      {"JULIAN", zifmjul, "6x", -1, 0, kMiss, 1},
      {"JULIAN", zifmjul, ".", -1, 0, kMiss, 0},
      {"JULIAN", zifmjul, "1e300", -1, 0, kMiss, 1},
      {"JULIAN", zifmjul, "-60001", -1, 0, kMiss, 1},
      {"JULIAN", zifmjul, "1e-300", -1, 0, kMiss, 1},
      {"JULIAN", zifmjul, "20000366", -1, 0, kMiss, 1},
      {"YYQ", zifmyyq, "60Q1", -1, 0, 0, 0},
      {"YYQ", zifmyyq, "1960q1", -1, 0, 0, 0},
      {"YYQ", zifmyyq, "  60Q2", -1, 0, Day(1960, 4, 1), 0},
      {"YYQ", zifmyyq, "2023Q4", -1, 0, Day(2023, 10, 1), 0},
      {"YYQ", zifmyyq, "60Q5", -1, 0, kMiss, 1},
      {"YYQ", zifmyyq, "60Q0", -1, 0, kMiss, 1},
      {"YYQ", zifmyyq, "1960Z1", -1, 0, kMiss, 1},
      {"YYQ", zifmyyq, "6AQ1", -1, 0, kMiss, 1},
      {"YYQ", zifmyyq, "60Q", -1, 0, kMiss, 1},
      {"YYQ", zifmyyq, "6Q", -1, 0, kMiss, 1},
  };
}

// Values are seconds: 12:30 is 12 * 3600 + 30 * 60 = 45000. PM adds 43200 to hours below 12, and
// AM takes 43200 from hour 12, so 12:15 AM is 900; 13:00 AM keeps its 46800. Hours and minutes are
// not held to a clock's range: 25:61 gives 90000 + 3660 = 93660. At least one separator is
// required, which is why 1230 fails.
std::vector<InfCase> TimeCases() {
  // A datetime is days * 86400 plus the seconds of the time, so half a second before 1960 is
  // -86400 + 86399.5 = -0.5. The two long rows mark the end of the field. The date and 1:00 take
  // 14 characters; with 26 blanks PM starts at character 41 and is ignored, giving 3600. With 25
  // blanks the P is character 40, and a lone P is enough for 46800.
  return {
      {"TIME", zifmtim, "12:30", -1, 0, 45000, 0},
      {"TIME", zifmtim, "12:30:15.5", -1, 0, 45015.5, 0},
      {"TIME", zifmtim, "1:30 PM", -1, 0, 48600, 0},
      {"TIME", zifmtim, "1:30pm", -1, 0, 48600, 0},
      {"TIME", zifmtim, "1:30 P", -1, 0, 48600, 0},
      {"TIME", zifmtim, "1:30 p ", -1, 0, 48600, 0},
      {"TIME", zifmtim, "12:15 AM", -1, 0, 900, 0},
      {"TIME", zifmtim, "12:15 PM", -1, 0, 44100, 0},
      {"TIME", zifmtim, "12:30:15 am", -1, 0, 1815, 0},
      {"TIME", zifmtim, "1:00 AM", -1, 0, 3600, 0},
      {"TIME", zifmtim, "13:00 AM", -1, 0, 46800, 0},
      {"TIME", zifmtim, "-1:00", -1, 0, -3600, 0},
      {"TIME", zifmtim, " -1:00", -1, 0, -3600, 0},
      {"TIME", zifmtim, "25:61", -1, 0, 93660, 0},
      {"TIME", zifmtim, "100:00", -1, 0, 360000, 0},
      {"TIME", zifmtim, "1.2.3", -1, 0, 3723, 0},
      {"TIME", zifmtim, "1230", -1, 0, kMiss, 1},
      {"TIME", zifmtim, "1:30 PX", -1, 0, kMiss, 1},
      {"TIME", zifmtim, "1:30 PM x", -1, 0, kMiss, 1},
      {"TIME", zifmtim, "1:30 :PM", -1, 0, kMiss, 1},
      {"TIME", zifmtim, "1:30:", -1, 0, kMiss, 1},
      {"TIME", zifmtim, "1:30:15:99", -1, 0, kMiss, 1},
      {"TIME", zifmtim, "1:", -1, 0, kMiss, 1},
      {"TIME", zifmtim, "1:ab", -1, 0, kMiss, 1},
      {"TIME", zifmtim, "x1:30", -1, 0, kMiss, 1},
      {"TIME", zifmtim, "1:30:" + std::string(40, '1'), -1, 0, kMiss, 1},  // seconds beyond 32 digits
      {"TIME", zifmtim, std::string(19, '9') + ":00", -1, 0, kMiss, 1},
      {"TIME", zifmtim, ".T", -1, 0, DoubleOf(MissBits('T')), 0},
      {"DATETIME", zifmdtm, "01JAN1960:00:00:01", -1, 0, 1, 0},
      {"DATETIME", zifmdtm, "01JAN60 12:00", -1, 0, 43200, 0},
      {"DATETIME", zifmdtm, "02jan1960:1:00 PM", -1, 0, 86400 + 46800, 0},
      {"DATETIME", zifmdtm, "31DEC1959:23:59:59.5", -1, 0, -0.5, 0},
      {"DATETIME", zifmdtm, "01JAN1960", -1, 0, kMiss, 1},
      {"DATETIME", zifmdtm, "01JAN1960:", -1, 0, kMiss, 1},
      {"DATETIME", zifmdtm, "01JAN1960:12", -1, 0, kMiss, 1},
      {"DATETIME", zifmdtm, "32JAN1960:12:00", -1, 0, kMiss, 1},
      {"DATETIME", zifmdtm, "01JAN1960:12:.C", -1, 0, kMiss, 1},
      {"DATETIME", zifmdtm, "01JAN1960:1:00" + std::string(26, ' ') + "PM", -1, 0, 3600, 0},  // 40 read
      {"DATETIME", zifmdtm, "01JAN1960:1:00" + std::string(25, ' ') + "PM", -1, 0, 46800, 0},
  };
}

// Runs the same four texts through each handler, because a missing value is a valid reading for
// all of them: the status must stay 0, unlike the rejected text in the other tables. A handler
// added to this group needs a row in the array below.
std::vector<InfCase> BlankCases() {
  std::vector<InfCase> t;
  const struct {
    const char* name;
    NumInf f;
  } all[] = {{"DATE", zifmdat},   {"DDMMYY", zifmdmy}, {"MMDDYY", zifmmdy}, {"YYMMDD", zifmymd},
             {"JULIAN", zifmjul}, {"MONYY", zifmmyy},  {"YYQ", zifmyyq},    {"TIME", zifmtim},
             {"DATETIME", zifmdtm}};
  for (const auto& a : all) {
    t.push_back({a.name, a.f, std::string(8, ' '), -1, 0, kMiss, 0});
    // Empty text gives a field of width zero, which must read like the eight blanks above.
    t.push_back({a.name, a.f, "", -1, 0, kMiss, 0});
    // Blanks on both sides of a missing literal are skipped, and the letter decides which missing
    // value is stored.
    t.push_back({a.name, a.f, "  .Z  ", -1, 0, DoubleOf(MissBits('Z')), 0});
    t.push_back({a.name, a.f, "._", -1, 0, DoubleOf(kUnderscore), 0});
  }
  return t;
}

TEST_F(DateInformats, Dates) { RunTable(DateCases()); }

TEST_F(DateInformats, TimesAndDatetimes) { RunTable(TimeCases()); }

TEST_F(DateInformats, BlankFieldsAndMissingLiterals) { RunTable(BlankCases()); }

// The rows and expected values are those of the single-threaded tests, so a row that fails only
// here points to state shared between calls.
TEST_F(DateInformats, ThreadsReadAtTheSameTime) {
  std::vector<InfCase> all = DateCases();
  for (const InfCase& c : TimeCases()) all.push_back(c);
  RunTableInThreads(all);
}

// Undivided digits are split after leading zeros are dropped. An odd count leaves one digit for
// the first number and an even count leaves two: 010160 becomes 10160 and splits as 1, 01, 60,
// while 12311960 splits as 12, 31, 1960. Hence 0160 fails, as only three digits remain. With the
// year first, the last four digits are the second and third numbers and at least one digit must
// precede them: 00101 gives 0, 1, 1, but 0101 fails.
TEST_F(DateInformats, ThreeNumbers) {
  const struct {
    std::string in;
    int w;  // 0: the text's length; negative: year first
    int rc;
    // Results in the order they stand in the text, so with a negative width the year is in a, not
    // in c.
    double a, b, c;
  } cases[] = {
      {"1/2/3", 0, 0, 1, 2, 3},
      {"  12--31..1960xx", 0, 0, 12, 31, 1960},
      {"010160", 0, 0, 1, 1, 60},
      {"01011960", 0, 0, 1, 1, 1960},
      {"0001231960", 0, 0, 1, 23, 1960},
      {"12311960", 0, 0, 12, 31, 1960},
      {"1231196012", 0, 0, 12, 31, 196012},
      {"600101", -6, 0, 60, 1, 1},
      {"19600101", -8, 0, 1960, 1, 1},
      {"00101", -5, 0, 0, 1, 1},
      {"0101", -4, 1, 0, 0, 0},
      {"0160", 0, 1, 0, 0, 0},
      {"1/2", 0, 1, 0, 0, 0},
      {"abc", 0, 1, 0, 0, 0},
      {"", 0, 1, 0, 0, 0},
      {"1/2/99999999999999999999", 0, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    // No row expects -1, so a store made by a failing call shows up in the check below.
    double a = -1, b = -1, y = -1;
    // Zero is replaced by the real length, so only the empty text reaches the function with width
    // 0.
    const int w = c.w == 0 ? (int)s.size() : c.w;
    // A wrong status ends the test here, because the expected numbers mean something only when the
    // status agrees.
    ASSERT_EQ(zifmgmd(s.data(), w, &a, &b, &y), c.rc) << c.in;
    if (c.rc == 0) {
      EXPECT_EQ(a, c.a) << c.in;
      EXPECT_EQ(b, c.b) << c.in;
      EXPECT_EQ(y, c.c) << c.in;
    } else {
      EXPECT_EQ(a, -1) << c.in;  // nothing stored
    }
  }
}

// The month abbreviations are the registry's date words 12 to 23.
TEST_F(DateInformats, MonthsComeFromTheRegistryBlock) {
  // The test changes the registry block that the handlers read, so it must put the old word back
  // before another test reads a January date.
  YFGCBSTR* g = (YFGCBSTR*)vvgvgcb(9);
  ASSERT_NE(g, nullptr);
  char* old = g->datestgs[12];
  // The first byte is the word's length. It is followed by J, which is not a hex digit; a word
  // starting with A to F would be swallowed by the escape and needs a split literal. Only the
  // first three letters take part in the match, so JAN in the text still finds JANV.
  char janv[] = "\x04JANV";
  g->datestgs[12] = janv;
  std::string s = "01JAN1960";
  // Starts at a value other than the expected 0, so the check proves that the handler stored a
  // result.
  double v = 42;
  EXPECT_EQ(zifmdat(s.data(), 9, 0, &v), 0);
  EXPECT_EQ(v, 0);
  char mrz[] = "\x03MRZ";
  g->datestgs[12] = mrz;
  EXPECT_EQ(zifmdat(s.data(), 9, 0, &v), 1);
  // The word in the block is upper case and the text lower case, so the match must ignore case.
  // The text keeps its 9 characters, as the width passed below is fixed.
  s = "01mrz1960";
  EXPECT_EQ(zifmdat(s.data(), 9, 0, &v), 0);
  EXPECT_EQ(v, 0);
  // The replacement words are local arrays, so leaving the pointer in place would make it dangle
  // after the test. The checks above are EXPECT and not ASSERT, so a failed one still reaches this
  // line.
  g->datestgs[12] = old;
}

}  // namespace zifdate_test
