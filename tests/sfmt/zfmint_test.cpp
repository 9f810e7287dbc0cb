// Interval count and advance: the 13 names and their matching, weeks from
// Sunday, months, quarters and years, the datetime forms, the absolute DAY
// and SECOND counts beside the signed others, the range of dates, and
// awkward numbers under the floating-point traps.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

#include "dtfmtest.h"
#include "zfmdate.h"

namespace zfmint_test {

bool Miss(double v) { return BitsOf(v) == kDot; }

TEST(Intervals, NamesAndCodes) {
  const char* names[] = {"        ", "DAY     ", "WEEK    ", "MONTH   ", "QTR     ", "YEAR    ", "DTDAY   ",
                         "DTWEEK  ", "DTMONTH ", "DTQTR   ", "DTYEAR  ", "HOUR    ", "MINUTE  ", "SECOND  "};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(zintokc(names[i]), i) << names[i];
  EXPECT_EQ(zintokc("day     "), -1);  // exact, case included
  EXPECT_EQ(zintokc("DAYS    "), -1);
  EXPECT_EQ(zintokc("DAY"), 1);  // a zero byte ends the name
  EXPECT_EQ(zintokc(""), 0);
  EXPECT_EQ(zintokc(nullptr), -1);
  EXPECT_EQ(zintokc("SECONDSX"), -1);
}

TEST(Intervals, CountsAndAdvances) {
  EXPECT_EQ(zintnx("WEEK    ", 0, 0), -5);  // Sunday 1959-12-27
  EXPECT_EQ(zintck("DAY     ", -5, 0), 5);
  EXPECT_EQ(zintck("DAY     ", 0, -5), 5);
  EXPECT_EQ(zintnx("MONTH   ", 45, 1), 60);  // 1960-02-15 to 1960-03-01
  EXPECT_EQ(zintck("MONTH   ", 30, 31), 1);  // January 31 to February 1
  EXPECT_EQ(zintck("WEEK    ", 1, 2), 1);    // day 2 is a Sunday
  EXPECT_EQ(zintck("WEEK    ", -1, 1), 0);   // Thursday to Saturday
  EXPECT_EQ(zintnx("DTDAY   ", 90000, 1), 172800);
  EXPECT_EQ(zintck("day     ", 3, 10), zintck("DAY     ", 3, 10));
  EXPECT_EQ(zintnx("Week    ", 10, 1), zintnx("WEEK    ", 10, 1));
  EXPECT_TRUE(Miss(zintck("DAYS    ", 3, 10)));
  EXPECT_TRUE(Miss(zintnx("DAYS    ", 3, 10)));
  EXPECT_TRUE(Miss(zintck(nullptr, 3, 10)));

  // Weeks.
  EXPECT_EQ(zintnx("WEEK    ", -5, 0), -5);
  EXPECT_EQ(zintnx("WEEK    ", -6, 0), -12);  // a Saturday: the Sunday before
  EXPECT_EQ(zintnx("WEEK    ", -12, 0), -12);
  EXPECT_EQ(zintnx("WEEK    ", 1.5, 2), 9);
  EXPECT_EQ(zintnx("WEEK    ", 2, -1), -5);
  EXPECT_EQ(zintck("WEEK    ", 2, 1), -1);
  EXPECT_EQ(zintck("WEEK    ", -12, -5), 1);
  // Months, quarters, years: signed.
  const double feb15 = Day(1960, 2, 15), mar31 = Day(1960, 3, 31), apr1 = Day(1960, 4, 1);
  EXPECT_EQ(zintck("MONTH   ", 31, 30), -1);
  EXPECT_EQ(zintck("MONTH   ", 0, Day(1961, 3, 1)), 14);
  EXPECT_EQ(zintnx("MONTH   ", 45, -1), 0);
  EXPECT_EQ(zintnx("MONTH   ", feb15, 11), Day(1961, 1, 1));
  EXPECT_EQ(zintnx("MONTH   ", feb15, -14), Day(1958, 12, 1));
  EXPECT_EQ(zintck("QTR     ", mar31, apr1), 1);
  EXPECT_EQ(zintck("QTR     ", apr1, mar31), -1);
  EXPECT_EQ(zintck("QTR     ", 0, Day(1962, 12, 31)), 11);
  EXPECT_EQ(zintnx("QTR     ", feb15, 1), apr1);
  EXPECT_EQ(zintnx("QTR     ", feb15, -1), Day(1959, 10, 1));
  EXPECT_EQ(zintck("YEAR    ", Day(1960, 12, 31), Day(1961, 1, 1)), 1);
  EXPECT_EQ(zintck("YEAR    ", Day(1961, 1, 1), Day(1960, 12, 31)), -1);
  EXPECT_EQ(zintnx("YEAR    ", feb15, 1), Day(1961, 1, 1));
  EXPECT_EQ(zintnx("YEAR    ", feb15, 1.9), Day(1961, 1, 1));
  // Hours and minutes: signed; SECOND and the blank name: absolute.
  EXPECT_EQ(zintck("HOUR    ", 3599, 3600), 1);
  EXPECT_EQ(zintck("HOUR    ", 7200, 0), -2);
  EXPECT_EQ(zintck("HOUR    ", -1, 0), 1);
  EXPECT_EQ(zintnx("HOUR    ", 5400, 1), 7200);
  EXPECT_EQ(zintnx("HOUR    ", -1, 0), -3600);
  EXPECT_EQ(zintck("MINUTE  ", 59, 61), 1);
  EXPECT_EQ(zintck("MINUTE  ", 61, 59), -1);
  EXPECT_EQ(zintnx("MINUTE  ", 59, 1), 60);
  EXPECT_EQ(zintck("SECOND  ", 3.2, 0.5), 3);
  EXPECT_EQ(zintck("SECOND  ", 0.5, 3.2), 3);
  EXPECT_EQ(zintnx("SECOND  ", 0.5, 2), 2.5);
  EXPECT_EQ(zintck("        ", 1e9, 0), 1e9);  // no range for the blank name
  EXPECT_EQ(zintnx("        ", 1e9, 1), 1e9 + 1);
  // DT forms: each value its day; an advance in seconds.
  EXPECT_EQ(zintck("DTDAY   ", 86399, 86400), 1);
  EXPECT_EQ(zintck("DTDAY   ", 86400, -1), 2);
  EXPECT_EQ(zintck("DTWEEK  ", 0, 2 * 86400), 1);
  EXPECT_EQ(zintnx("DTWEEK  ", 3600, 0), -5 * 86400);
  EXPECT_EQ(zintnx("DTMONTH ", 3600, 1), 31 * 86400);
  EXPECT_EQ(zintck("DTMONTH ", 30 * 86400.0, 31 * 86400.0), 1);
  EXPECT_EQ(zintnx("DTQTR   ", 0, 1), Day(1960, 4, 1) * 86400);
  EXPECT_EQ(zintnx("DTYEAR  ", -1, 0), Day(1959, 1, 1) * 86400);
}

TEST(Intervals, RangeAndMissingArguments) {
  EXPECT_TRUE(Miss(zintck("DAY     ", -138062, 0)));
  EXPECT_TRUE(Miss(zintck("DAY     ", 0, 6589336)));
  EXPECT_EQ(zintck("DAY     ", -138061, 6589335), 6589335.0 + 138061);
  EXPECT_TRUE(Miss(zintnx("WEEK    ", 6589336, 0)));
  EXPECT_TRUE(Miss(zintnx("MONTH   ", -138062, 1)));
  EXPECT_TRUE(Miss(zintck("DTDAY   ", 569318630400.0, 0)));
  EXPECT_EQ(zintck("DTDAY   ", 569318630399.0, 569318630399.0), 0);
  // Results outside the valid years are missing, never read as two-digit
  // years: year 60 would otherwise become 1960.
  EXPECT_TRUE(Miss(zintnx("YEAR    ", 0, -1900)));
  EXPECT_TRUE(Miss(zintnx("MONTH   ", 0, -1900 * 12)));
  EXPECT_TRUE(Miss(zintnx("QTR     ", 0, -1900 * 4)));
  EXPECT_TRUE(Miss(zintnx("YEAR    ", 0, 18041)));
  EXPECT_EQ(zintnx("YEAR    ", 0, 18040), Day(20000, 1, 1));
  EXPECT_EQ(zintnx("YEAR    ", 0, -378), Day(1582, 1, 1));
  EXPECT_TRUE(Miss(zintnx("YEAR    ", 0, -379)));
  const double odd[] = {DoubleOf(kDot), DoubleOf(MissBits('A')), DoubleOf(0x7FF8000000000000ull),
                        DoubleOf(0x7FF0000000000000ull), DoubleOf(0xFFF0000000000000ull)};
  for (const char* n : {"DAY     ", "WEEK    ", "MONTH   ", "SECOND  ", "HOUR    ", "        "}) {
    for (double v : odd) {
      EXPECT_TRUE(Miss(zintck(n, v, 0))) << n;
      EXPECT_TRUE(Miss(zintck(n, 0, v))) << n;
      EXPECT_TRUE(Miss(zintnx(n, v, 0))) << n;
      EXPECT_TRUE(Miss(zintnx(n, 0, v))) << n;
    }
  }
}

TEST(Intervals, AwkwardNumbersUnderTheTraps) {
  constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTraps);
  // A trap here ends the program with SIGFPE.
  const double big = 1.7e308, tiny = 4.9e-324;
  const double a = zintck("SECOND  ", big, -big);
  const double b = zintnx("SECOND  ", big, big);
  const double c = zintnx("HOUR    ", 0, big);
  const double d = zintnx("WEEK    ", 0, big);
  const double e = zintnx("DTDAY   ", 0, big);
  const double f = zintck("HOUR    ", tiny, 0);
  const double g = zintnx("MINUTE  ", -1e-310, 0);  // below the normal range
  const double h = zintnx("MONTH   ", 0, big);
  const double i = zintnx("DAY     ", 0, tiny);
  const int enabled = fegetexcept();
  fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(enabled, kTraps);
  EXPECT_TRUE(Miss(a));
  EXPECT_TRUE(Miss(b));
  EXPECT_TRUE(Miss(c));
  EXPECT_TRUE(Miss(d));
  EXPECT_TRUE(Miss(e));
  EXPECT_EQ(f, 0);
  EXPECT_EQ(g, -60);
  EXPECT_TRUE(Miss(h));
  EXPECT_EQ(i, tiny);
}

}  // namespace zfmint_test
