// The time and datetime formats: hours beyond a day, rounding and carries,
// signs, decimals, the time of day of a datetime, DATETIME's parts by width
// and its decimals that always fit the field.
#include <gtest/gtest.h>

#include <string>

#include "../ssup/vvtest.h"
#include "dtfmtest.h"
#include "zfm.h"
#include "zfmdate.h"

namespace zfmtime_test {

using TimeFormats = ProcessBlock;

// One table row: handler f formats x into w characters with d decimals and must give exactly text,
// leading blanks included, and the result rc. The name serves only the failure message.
struct Case {
  const char* name;
  NumFmt f;
  double x;
  int w;
  int d;
  const char* text;
  int rc;
};

// Rounding comes before the split into parts, so a carry runs through: 3599.96 with one decimal is
// 3600.0 and shows as 1:00:00.0, while 3599.94 stays 0:59:59.9. The decimals need a field with
// room for the point and a digit, which is why width 8 shows none and width 9 shows one.
TEST_F(TimeFormats, LayoutsRoundingAndCarries) {
  // 45296.25 is 12 * 3600 + 34 * 60 + 56.25, so narrower fields drop the seconds and then the
  // minutes. TOD takes the time of day before it rounds: 90000 becomes 1:00:00 and -1 becomes
  // 23:59:59, but 86399.6 ends as 24:00:00. HHMM rounds to minutes with an exact half going down
  // (3630 is 60.5 minutes, shown as 1:00), whereas HOUR takes 5400, an hour and a half, up to 2.
  const Case cases[] = {
      {"TIME", zfmtime, 0, 8, 0, " 0:00:00", 0},
      {"TIME", zfmtime, -3600, 8, 0, "-1:00:00", 0},
      {"TIME", zfmtime, 90000, 8, 0, "25:00:00", 0},
      {"TIME", zfmtime, 59.6, 8, 0, " 0:01:00", 0},
      {"TIME", zfmtime, 3600, 5, 0, " 1:00", 0},
      {"TIME", zfmtime, 3661.5, 11, 2, " 1:01:01.50", 0},
      {"TIME", zfmtime, 3599.5, 8, 0, " 1:00:00", 0},    // carried into the hour
      {"TIME", zfmtime, 3599.96, 8, 1, " 1:00:00", 0},  // no room for decimals
      {"TIME", zfmtime, 3599.96, 9, 1, "1:00:00.0", 0},
      {"TIME", zfmtime, 3599.96, 11, 1, "  1:00:00.0", 0},
      {"TIME", zfmtime, 3599.96, 12, 1, "   1:00:00.0", 0},
      {"TIME", zfmtime, 3599.94, 12, 1, "   0:59:59.9", 0},
      {"TIME", zfmtime, 45296.25, 8, 0, "12:34:56", 0},
      {"TIME", zfmtime, 45296.25, 2, 0, "12", 0},
      {"TIME", zfmtime, 45296.25, 1 + 1, 0, "12", 0},
      {"TIME", zfmtime, 45296.25, 4, 0, "  12", 0},
      {"TIME", zfmtime, 45296.25, 5, 0, "12:34", 0},
      {"TIME", zfmtime, 450000, 5, 0, "  125", 0},  // 125 hours
      {"TIME", zfmtime, 450000, 2, 0, "**", 0},
      {"TIME", zfmtime, 450000, 6, 0, "125:00", 0},
      {"TIME", zfmtime, 450000, 3, 0, "125", 0},
      {"TIME", zfmtime, 86400.0 * 10000, 20, 0, "        240000:00:00", 0},
      {"TIME", zfmtime, -59.6, 8, 0, "-0:01:00", 0},
      {"TIME", zfmtime, 0.25, 20, 19, "0:00:00.250000000000", 0},
      {"TOD", zfmtod, 90000, 8, 0, " 1:00:00", 0},
      {"TOD", zfmtod, -1, 8, 0, "23:59:59", 0},
      {"TOD", zfmtod, 86399.6, 8, 0, "24:00:00", 0},
      {"HHMM", zfmhhmm, 3630, 5, 0, " 1:00", 0},
      {"HHMM", zfmhhmm, 3631, 5, 0, " 1:01", 0},
      {"HHMM", zfmhhmm, 3599.6, 5, 0, " 1:00", 0},
      {"HHMM", zfmhhmm, 3630, 8, 2, " 1:00.50", 0},
      {"HHMM", zfmhhmm, -90000, 6, 0, "-25:00", 0},
      {"HHMM", zfmhhmm, 450000, 2, 0, "**", 0},
      {"MMSS", zfmmmss, 3599.6, 5, 0, "60:00", 0},
      {"MMSS", zfmmmss, 61.5, 7, 1, " 1:01.5", 0},
      {"MMSS", zfmmmss, 90061, 6, 0, "  1501", 0},
      {"MMSS", zfmmmss, 90061, 7, 0, "1501:01", 0},
      {"MMSS", zfmmmss, -61, 5, 0, "-1:01", 0},
      {"HOUR", zfmhour, 5400, 2, 0, " 2", 0},
      {"HOUR", zfmhour, 5400, 4, 1, " 1.5", 0},
      {"HOUR", zfmhour, -3600, 2, 0, " 1", 0},
      {"HOUR", zfmhour, 5399, 2, 0, " 1", 0},
      {"HOUR", zfmhour, 90000, 4, 0, "  25", 0},
  };
  // A mismatch does not end the loop, so one run reports every failing row with its value, width
  // and decimals.
  for (const Case& c : cases)
    EXPECT_EQ(Fm(c.f, c.x, c.w, c.d), P(c.text, c.rc)) << c.name << " " << c.x << " w" << c.w << " d" << c.d;
}

// The field grows in steps: 7 characters hold the date, 10 add the hours, 13 the minutes and 16
// the seconds. The four-digit year depends on w - d reaching 19, not on w alone: width 21 with 2
// decimals has it, width 20 with 2 decimals does not.
TEST_F(TimeFormats, DatetimeByWidth) {
  const double noon = 45296.75;  // 12:34:56.75 on 1960-01-01
  // With width 17 and one decimal, only one character is left after the 16 of the date and time.
  // That is too little for a point and a digit, so the seconds round to 57. Width 18 has room for
  // .8, even when two decimals are asked for.
  const Case cases[] = {
      {"DATETIME", zfmdttm, 0, 16, 0, "01JAN60:00:00:00", 0},
      {"DATETIME", zfmdttm, 0, 7, 0, "01JAN60", 0},
      {"DATETIME", zfmdttm, 0, 9, 0, "  01JAN60", 0},
      {"DATETIME", zfmdttm, 0, 10, 0, "01JAN60:00", 0},
      {"DATETIME", zfmdttm, 0, 13, 0, "01JAN60:00:00", 0},
      {"DATETIME", zfmdttm, 0, 18, 0, "  01JAN60:00:00:00", 0},
      {"DATETIME", zfmdttm, 0, 19, 0, " 01JAN1960:00:00:00", 0},
      {"DATETIME", zfmdttm, 0, 22, 2, " 01JAN1960:00:00:00.00", 0},
      {"DATETIME", zfmdttm, noon, 16, 0, "01JAN60:12:34:57", 0},
      {"DATETIME", zfmdttm, noon, 21, 2, "01JAN1960:12:34:56.75", 0},
      {"DATETIME", zfmdttm, noon, 20, 2, " 01JAN60:12:34:56.75", 0},
      {"DATETIME", zfmdttm, -1, 19, 0, " 31DEC1959:23:59:59", 0},
      {"DATETIME", zfmdttm, 86400.0 * 300 + 3600, 13, 0, "27OCT60:01:00", 0},
      {"DATETIME", zfmdttm, 569318630399.0, 19, 0, " 31DEC****:23:59:59", 0},
      {"DATETIME", zfmdttm, -11928470400.0, 16, 0, "01JAN82:00:00:00", 0},
      {"DATETIME", zfmdttm, 0, 40, 39, "01JAN60:00:00:00.00000000000000000000000", 0},
      {"DATETIME", zfmdttm, 0, 40, 10, "           01JAN1960:00:00:00.0000000000", 0},
      // Decimals with w - d below 19: as many as fit.
      {"DATETIME", zfmdttm, noon, 17, 1, " 01JAN60:12:34:57", 0},
      {"DATETIME", zfmdttm, noon, 18, 1, "01JAN60:12:34:56.8", 0},
      {"DATETIME", zfmdttm, noon, 18, 2, "01JAN60:12:34:56.8", 0},
      {"DATETIME", zfmdttm, noon, 20, 10, "01JAN60:12:34:56.750", 0},
      {"DATETIME", zfmdttm, noon, 16, 5, "01JAN60:12:34:57", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Fm(c.f, c.x, c.w, c.d), P(c.text, c.rc)) << c.name << " " << c.x << " w" << c.w << " d" << c.d;
}

// Whatever the width and decimals, DATETIME's text fits the field: it is
// never cut, so it never ends in a point or loses a decimal it shows.
TEST_F(TimeFormats, DatetimeTextAlwaysFits) {
  // The values cover zero, a fraction, a long fraction, a time before 1960 and one just below
  // 569318630400, the first value that is out of range.
  for (double x : {0.0, 45296.75, 1e9 + 0.123456789, -1.5, 569318630399.99}) {
    // Widths 7 to 40 and decimals 0 to 39 are the whole accepted range, so each combination must
    // return 0.
    for (int w = 7; w <= 40; ++w) {
      for (int d = 0; d <= 39; ++d) {
        const auto r = Fm(zfmdttm, x, w, d);
        // The checks the later steps depend on are fatal: without a non-blank character, substr
        // would throw.
        ASSERT_EQ(r.second, 0);
        const std::string& s = r.first;
        ASSERT_EQ(s.size(), (size_t)w);
        const size_t first = s.find_first_not_of(' ');
        ASSERT_NE(first, std::string::npos);
        const std::string t = s.substr(first);
        SCOPED_TRACE(t + " w" + std::to_string(w) + " d" + std::to_string(d));
        // A digit at the end rules out a text that stops at a colon or a decimal point.
        EXPECT_TRUE(t.back() >= '0' && t.back() <= '9');
        // DATE of 7 or 9, then nothing, hours, hh:mm, or hh:mm:ss[.f...].
        const size_t date = w - d >= 19 ? 9 : 7;
        // The shortest layout is the date alone, which has no time part to check.
        if (t.size() == date) continue;
        ASSERT_EQ(t[date], ':');
        // The length of the time after the date and its colon: 2 for hours, 5 for hh:mm, 8 for
        // hh:mm:ss, and at least 10 once a point and a digit follow.
        const size_t tl = t.size() - date - 1;
        EXPECT_TRUE(tl == 2 || tl == 5 || tl == 8 || tl >= 10) << tl;
        // This cannot wrap below zero: the text is longer than the date here and still fits w, so
        // w is at least date + 1.
        const size_t room = (size_t)w - date - 1;
        // Ten characters are hh:mm:ss, the point and one digit. From there on a request for
        // decimals must show at least one.
        if (d > 0 && room >= 10) {
          EXPECT_GE(tl, 10u);
        }
        // The colon stands at t[date] and hh:mm:ss fills the next eight places, so the point is at
        // date + 9. With width 40 and 39 decimals the date takes 7 and room is 32, which leaves 32
        // - 9 = 23 decimals.
        if (tl >= 10) {
          EXPECT_EQ(t[date + 9], '.');
          EXPECT_LE(tl - 9, (size_t)d);
          // As many decimals as the field and the 40 characters allow.
          EXPECT_EQ(tl - 9, std::min({(size_t)d, room - 9, (size_t)31 - date - 1}));
        }
      }
    }
  }
}

// Two kinds of failure are kept apart: a value that cannot be shown fills the field with asterisks
// and returns 0, while a refused width or number of decimals returns 3 and leaves the field
// untouched.
TEST_F(TimeFormats, MissingOutOfRangeAndRefusedArguments) {
  const struct {
    const char* name;
    NumFmt f;
    int w;
    int minw, maxw, maxd;
  } fmts[] = {{"TIME", zfmtime, 8, 2, 20, 19}, {"TOD", zfmtod, 8, 2, 20, 19},   {"HHMM", zfmhhmm, 5, 2, 20, 19},
              {"MMSS", zfmmmss, 5, 2, 20, 19}, {"HOUR", zfmhour, 2, 2, 20, 19}, {"DATETIME", zfmdttm, 16, 7, 40, 39}};
  for (const auto& f : fmts) {
    EXPECT_EQ(Fm(f.f, DoubleOf(MissBits('C')), f.w), P(R("C", f.w))) << f.name;
    EXPECT_EQ(Fm(f.f, DoubleOf(kDot), f.w), P(R(".", f.w))) << f.name;
    // One second past the last valid second, half a second before the first, a huge number, minus
    // infinity and a NaN.
    for (double x :
         {569318630400.0, -11928470400.5, 1e300, DoubleOf(0xFFF0000000000000ull), DoubleOf(0x7FF8000000000000ull)})
      EXPECT_EQ(Fm(f.f, x, f.w), P(std::string((size_t)f.w, '*'), 0)) << f.name << " " << x;
    // The smallest widths in the table are 2 and 7, so the string built here is never empty and
    // the untouched field is expected.
    EXPECT_EQ(Fm(f.f, 0, f.minw - 1), P(std::string((size_t)f.minw - 1, '#') == "" ? "" : "<untouched>", 3));
    EXPECT_EQ(Fm(f.f, 0, f.maxw + 1), P("<untouched>", 3)) << f.name;
    EXPECT_EQ(Fm(f.f, 0, f.w, -1), P("<untouched>", 3)) << f.name;
    EXPECT_EQ(Fm(f.f, 0, f.w, f.maxd + 1), P("<untouched>", 3)) << f.name;
    // The largest width and the most decimals must also be accepted together.
    EXPECT_EQ(Fm(f.f, 0, f.maxw, f.maxd).second, 0) << f.name;
  }
}

TEST(TimeHelpers, Fmttime) {
  // The widest call uses 11 characters, which leaves one byte for the guard.
  char f[12];
  auto run = [&](double p1, double p2, int d, int sign, int w) {
    // Each call starts from a fresh fill, and the returned string includes the byte after the
    // field. The # that ends each expected text therefore proves that nothing was written past w.
    memset(f, '#', sizeof f);
    EXPECT_EQ(fmttime(p1, p2, d, sign, f, w), 0);
    return std::string(f, (size_t)w + 1);
  };
  EXPECT_EQ(run(1, 5, 0, 0, 5), " 1:05#");
  EXPECT_EQ(run(1, 5.5, 1, 0, 8), "  1:05.5#");
  // Seconds that round to 60 carry into the first part, which has no limit of its own: 59 becomes
  // 60.
  EXPECT_EQ(run(59, 59.6, 0, 0, 5), "60:00#");  // rounded up to 60
  EXPECT_EQ(run(1, 5, 0, 1, 5), "-1:05#");
  EXPECT_EQ(run(123456, 0, 0, 0, 4), "  **#");
  EXPECT_EQ(run(12, 5, 0, 0, 3), " 12#");        // no room for ":" and a digit
  EXPECT_EQ(run(12, 5, 0, 0, 4), "  12#");
  EXPECT_EQ(run(12, 5, 0, 0, 5), "12:05#");
  // Of the 19 decimals asked for, 6 fit: 1:05 and the point take 5 of the 11 characters.
  EXPECT_EQ(run(1, 5, 19, 0, 11), "1:05.000000#");
}

}  // namespace zfmtime_test
