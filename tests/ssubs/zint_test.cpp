// Intervals: parsing interval texts, counting boundaries and advancing by
// intervals, with pinned cases and brute-force counts over many days.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "tkbits.h"
#include "zdate.h"
#include "zdays.h"
#include "zint.h"

namespace zint_test {

using testkit::BitsOf;
// This missing value is a NaN, so results are compared with it as bits; kDotD is the same pattern
// for use as an argument.
const uint64_t kDot = 0xFFFFFE0000000000ull;
const double kDotD = std::bit_cast<double>(kDot);

#define EXPECT_DOT(x) EXPECT_EQ(BitsOf(x), kDot)

// ------------------------------------------------------------- parsing

struct ParseCase {
  // The columns after rc are compared only when rc is 0. The shift counts from zero, so ".2" in a
  // text is stored as 1, and nweekday is the number of working days in a week.
  const char* text;
  int rc;
  char units;
  int code, per, shift, nweekday;
  const char* weekend;  // 7 flags from Sunday, "" when not a WEEKDAY
};

// Units are 'd' for dates, 's' for seconds and 'o' for plain numbers. In these rows 1 reports a
// bad multiplier, 2 a bad shift, 101 a bad length, 102 a malformed text and 103 an unknown name.
// The shift must fit in the whole period: WEEK.8 fails, but WEEK2.8 has 14 days to choose from.
// SEMIYEAR2.12 counts in months, and two half years have 12. A multiplier of 0 is taken as 1.
const ParseCase kParse[] = {
    {"MONTH", 0, 'd', 45, 1, 0, 0, ""},
    {"month2.2", 0, 'd', 45, 2, 1, 0, ""},
    {"MONTH2.3", 2, 0, 0, 0, 0, 0, ""},
    {"MONTH.1", 0, 'd', 45, 1, 0, 0, ""},
    {"YEAR.4", 0, 'd', 60, 1, 3, 0, ""},
    {"YEAR.12", 0, 'd', 60, 1, 11, 0, ""},
    {"YEAR.13", 2, 0, 0, 0, 0, 0, ""},
    {"QTR.2", 0, 'd', 50, 1, 1, 0, ""},
    {"QTR.4", 2, 0, 0, 0, 0, 0, ""},
    {"SEMIYEAR2.12", 0, 'd', 55, 2, 11, 0, ""},
    {"WEEK.2", 0, 'd', 30, 1, 1, 0, ""},
    {"WEEK.7", 0, 'd', 30, 1, 6, 0, ""},
    {"WEEK.8", 2, 0, 0, 0, 0, 0, ""},
    {"WEEK2.8", 0, 'd', 30, 2, 7, 0, ""},
    {"DTHOUR", 0, 's', 20, 1, 0, 0, ""},
    {"HOUR", 0, 's', 20, 1, 0, 0, ""},
    {"DTMONTH", 0, 's', 45, 1, 0, 0, ""},
    {"dtmonth3", 0, 's', 45, 3, 0, 0, ""},
    {"TDAY", 0, 's', 25, 1, 0, 0, ""},
    {"TENDAY", 0, 'd', 35, 1, 0, 0, ""},
    {"DTTENDAY", 0, 's', 35, 1, 0, 0, ""},
    {"DTWEEK", 0, 's', 30, 1, 0, 0, ""},
    {"TWEEK", 0, 's', 30, 1, 0, 0, ""},
    {"DTDAY", 0, 's', 25, 1, 0, 0, ""},
    {"DTSEC", 0, 's', 10, 1, 0, 0, ""},
    {"WEEKDAY", 0, 'd', 27, 1, 0, 5, "1000001"},
    {"WEEKDAY17W", 0, 'd', 27, 1, 0, 5, "1000001"},
    {"weekday71w", 0, 'd', 27, 1, 0, 5, "1000001"},
    {"WEEKDAY1W", 0, 'd', 27, 1, 0, 6, "1000000"},
    {"WEEKDAY67W", 0, 'd', 27, 1, 0, 5, "0000011"},
    {"WEEKDAY123456W", 0, 'd', 27, 1, 0, 1, "1111110"},
    {"WEEKDAY17W3.2", 0, 'd', 27, 3, 1, 5, "1000001"},
    {"WEEKDAY17W3.4", 2, 0, 0, 0, 0, 0, ""},
    {"WEEKDAY1234567W", 102, 0, 0, 0, 0, 0, ""},
    {"WEEKDAY1111111W", 102, 0, 0, 0, 0, 0, ""},
    {"WEEKDAY8W", 102, 0, 0, 0, 0, 0, ""},
    {"WEEKDAY0W", 102, 0, 0, 0, 0, 0, ""},
    {"WEEKDAYW", 102, 0, 0, 0, 0, 0, ""},
    {"weekdayw", 103, 0, 0, 0, 0, 0, ""},  // a lower-case w there is part of the name
    {"WEEKDAY1.2W", 102, 0, 0, 0, 0, 0, ""},
    {"WEEKDAY1W2W", 102, 0, 0, 0, 0, 0, ""},
    {"MONTH1W", 102, 0, 0, 0, 0, 0, ""},
    {"MONTHW", 102, 0, 0, 0, 0, 0, ""},
    {"QTR0", 0, 'd', 50, 1, 0, 0, ""},
    {"DAY32767", 0, 'd', 25, 32767, 0, 0, ""},
    {"DAY32768", 1, 0, 0, 0, 0, 0, ""},
    {"DAY99999999999999", 1, 0, 0, 0, 0, 0, ""},
    {"HOUR.0", 2, 0, 0, 0, 0, 0, ""},
    {"DAY.99999999999999", 2, 0, 0, 0, 0, 0, ""},
    {"X", 103, 0, 0, 0, 0, 0, ""},
    {"M", 103, 0, 0, 0, 0, 0, ""},
    {"DT", 103, 0, 0, 0, 0, 0, ""},
    {"DTX", 103, 0, 0, 0, 0, 0, ""},
    {"T", 103, 0, 0, 0, 0, 0, ""},
    {"MONTHX", 103, 0, 0, 0, 0, 0, ""},
    {"FORTNIGHT", 103, 0, 0, 0, 0, 0, ""},
    {"MONTH00000000000000001", 101, 0, 0, 0, 0, 0, ""},
    {"MONTH0000000000000001", 0, 'd', 45, 1, 0, 0, ""},
    {"MONTH 2", 102, 0, 0, 0, 0, 0, ""},
    {"MONTH-2", 102, 0, 0, 0, 0, 0, ""},
    {"MONTH2.3.4", 102, 0, 0, 0, 0, 0, ""},
    {"7", 0, 'o', 1, 7, 0, 0, ""},
    {"7.2", 2, 0, 0, 0, 0, 0, ""},
    {"7.", 0, 'o', 1, 7, 0, 0, ""},
    {"0", 0, 'o', 1, 1, 0, 0, ""},
    {"7W", 102, 0, 0, 0, 0, 0, ""},
    {"99999999999", 1, 0, 0, 0, 0, 0, ""},
    {"", 101, 0, 0, 0, 0, 0, ""},
};

TEST(IntervalParse, Table) {
  for (const ParseCase& c : kParse) {
    INTERVAL iv;
    // Fill the descriptor with junk first, so that a field the parser forgets to set cannot pass
    // by holding zero.
    memset(&iv, 0x5A, sizeof iv);
    const int rc = zintstr(c.text, (int)strlen(c.text), &iv);
    ASSERT_EQ(rc, c.rc) << c.text;
    // After a refusal the descriptor has no agreed content, so its fields are not looked at.
    if (rc) continue;
    EXPECT_EQ(iv.units, c.units) << c.text;
    EXPECT_EQ(iv.intcode, c.code) << c.text;
    EXPECT_EQ(iv.intper, c.per) << c.text;
    EXPECT_EQ(iv.shiftper, c.shift) << c.text;
    EXPECT_EQ(iv.nweekday, c.nweekday) << c.text;
    std::string we;
    for (char f : iv.weekend) we += f ? '1' : '0';
    EXPECT_EQ(we, *c.weekend ? c.weekend : "0000000") << c.text;
    EXPECT_EQ(iv.tokenlen, (int)strlen(c.text));
    // The whole token array is compared: the text must keep its case and be padded with zero bytes
    // to the end.
    EXPECT_EQ(std::string(iv.token, sizeof iv.token), std::string(c.text) + std::string(sizeof iv.token - strlen(c.text), '\0'));
    EXPECT_EQ(iv.holidays, nullptr);
  }
}

TEST(IntervalParse, EveryName) {
  const struct {
    const char* names;
    int code;
  } kinds[] = {
      {"SECOND SECONDS SEC", 10},
      {"MINUTE MINUTES MIN", 15},
      {"HOUR HOURS HOURLY HR", 20},
      {"DAY DAYS DAILY", 25},
      {"WEEKDAY WEEKDAYS", 27},
      {"WEEK WEEKS WEEKLY", 30},
      {"TENDAY", 35},
      {"SEMIMONTH SEMIMONTHS SEMIMONTHLY SEMIMON", 40},
      {"MONTH MONTHS MONTHLY MON", 45},
      {"QTR QTRS QTRLY QUARTER QUARTERS QUARTERLY", 50},
      {"SEMIYEAR SEMIYEARS SEMIYEARLY SEMIYR SEMIANNUAL SEMIANN", 55},
      {"YEAR YEARS YEARLY YR ANNUAL ANNUALS ANNUALLY", 60},
  };
  int count = 0;
  for (const auto& k : kinds) {
    // strtok writes zero bytes into the text it splits, so it needs a copy that may be changed.
    char buf[80];
    snprintf(buf, sizeof buf, "%s", k.names);
    for (char* name = strtok(buf, " "); name; name = strtok(nullptr, " ")) {
      ++count;
      INTERVAL iv;
      ASSERT_EQ(zintstr(name, -1, &iv), 0) << name;
      EXPECT_EQ(iv.intcode, k.code) << name;
      // Codes below 25 are clock units and count seconds; from DAY upward a name without a prefix
      // counts days.
      EXPECT_EQ(iv.units, k.code < 25 ? 's' : 'd') << name;
      // Whole words only: a letter more is no name.
      std::string longer = std::string(name) + "X";
      EXPECT_EQ(zintstr(longer.c_str(), -1, &iv), 103) << longer;
    }
  }
  // Guards the table itself: a name lost from a list would otherwise go untested without notice.
  EXPECT_EQ(count, 46);
}

TEST(IntervalParse, Arguments) {
  INTERVAL iv;
  EXPECT_EQ(zintstr(nullptr, 5, &iv), 1001);
  EXPECT_EQ(zintstr("DAY", 3, nullptr), 1001);
  // A length of 0 is an empty text, while -1 means that the text ends at its zero byte.
  EXPECT_EQ(zintstr("DAY", 0, &iv), 101);
  EXPECT_EQ(zintstr("DAY", -1, &iv), 0);
  EXPECT_EQ(zintstr("DAYS and more", 4, &iv), 0);  // only len bytes count
  // A text without its zero byte: never read beyond the longest text.
  const char unterminated[30] = {'M', 'O', 'N', 'T', 'H', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1',
                                 '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1'};
  EXPECT_EQ(zintstr(unterminated, -1, &iv), 101);
}

// ------------------------------------------------------------- counting

INTERVAL Parse(const char* text) {
  INTERVAL iv;
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns one.
  EXPECT_EQ(zintstr(text, -1, &iv), 0) << text;
  return iv;
}

double Ck(const char* text, double x1, double x2) {
  const INTERVAL iv = Parse(text);
  return zintck2(&iv, x1, x2);
}

double Nx(const char* text, double x, double k, int align = 0) {
  const INTERVAL iv = Parse(text);
  // Without an alignment letter zintnx2 is called, which gives the start of the target interval. A
  // letter selects zintnx3: 'B' for the beginning, 'M' the middle, 'E' the end and 'S' the same
  // position.
  return align ? zintnx3(&iv, x, k, align) : zintnx2(&iv, x, k);
}

double D(int y, unsigned m, unsigned d) { return (double)Days(y, m, d); }

TEST(IntervalCount, Pinned) {
  // The count is the number of interval starts after the first value and up to the second, not
  // elapsed time, so one day across a month end gives 1. Swapping the values changes the sign.
  EXPECT_EQ(Ck("MONTH", D(2000, 1, 31), D(2000, 2, 1)), 1);
  EXPECT_EQ(Ck("MONTH", D(2000, 2, 1), D(2000, 1, 31)), -1);
  EXPECT_EQ(Ck("YEAR", D(1999, 12, 31), D(2000, 1, 1)), 1);
  EXPECT_EQ(Ck("YEAR", D(1582, 1, 1), D(20000, 12, 31)), 20000 - 1582);
  // Weeks begin on Sunday; WEEK.2 on Monday.
  EXPECT_EQ(Ck("WEEK", D(2000, 1, 1), D(2000, 1, 2)), 1);
  EXPECT_EQ(Ck("WEEK.1", D(2000, 1, 1), D(2000, 1, 2)), 1);
  EXPECT_EQ(Ck("WEEK.2", D(2000, 1, 1), D(2000, 1, 2)), 0);
  EXPECT_EQ(Ck("WEEK.2", D(2000, 1, 2), D(2000, 1, 3)), 1);
  EXPECT_EQ(Ck("WEEK", D(2000, 1, 2), D(2000, 1, 8)), 0);
  // Four Sundays lie between these dates, and every second one starts a two-week interval.
  EXPECT_EQ(Ck("WEEK2", D(2000, 1, 1), D(2000, 1, 29)), 2);
  // Working days.
  EXPECT_EQ(Ck("WEEKDAY", D(2000, 1, 7), D(2000, 1, 10)), 1);  // Friday to Monday
  // A weekend day belongs to the working day before it, so Saturday and Sunday both lie in
  // Friday's interval.
  EXPECT_EQ(Ck("WEEKDAY", D(2000, 1, 8), D(2000, 1, 9)), 0);   // Saturday to Sunday
  EXPECT_EQ(Ck("WEEKDAY", D(2000, 1, 10), D(2000, 1, 7)), -1);
  // Quarters beginning in February.
  EXPECT_EQ(Ck("QTR.2", D(2000, 1, 31), D(2000, 2, 1)), 1);
  EXPECT_EQ(Ck("QTR.2", D(2000, 2, 1), D(2000, 4, 30)), 0);
  EXPECT_EQ(Ck("QTR.2", D(2000, 4, 30), D(2000, 5, 1)), 1);
  EXPECT_EQ(Ck("QTR.2", D(2000, 7, 31), D(2000, 8, 1)), 1);
  EXPECT_EQ(Ck("QTR.2", D(2000, 10, 31), D(2000, 11, 1)), 1);
  EXPECT_EQ(Ck("QTR.2", D(2000, 1, 1), D(2000, 1, 31)), 0);
  EXPECT_EQ(Ck("QTR", D(2000, 1, 31), D(2000, 2, 1)), 0);
  EXPECT_EQ(Ck("YEAR.4", D(2000, 3, 31), D(2000, 4, 1)), 1);
  EXPECT_EQ(Ck("YEAR.4", D(1999, 12, 31), D(2000, 1, 1)), 0);
  EXPECT_EQ(Ck("TENDAY", D(2000, 1, 10), D(2000, 1, 11)), 1);
  EXPECT_EQ(Ck("TENDAY", D(2000, 1, 20), D(2000, 1, 21)), 1);
  EXPECT_EQ(Ck("TENDAY", D(2000, 1, 21), D(2000, 1, 31)), 0);
  EXPECT_EQ(Ck("TENDAY", D(2000, 1, 31), D(2000, 2, 1)), 1);
  EXPECT_EQ(Ck("SEMIMONTH", D(2000, 1, 15), D(2000, 1, 16)), 1);
  // The year has 24 half months, but January 1 already lies in the first, which leaves 23 starts
  // to cross.
  EXPECT_EQ(Ck("SEMIMONTH", D(2000, 1, 1), D(2000, 12, 31)), 23);
  EXPECT_EQ(Ck("SEMIYEAR", D(2000, 6, 30), D(2000, 7, 1)), 1);
  // Times and numbers.
  EXPECT_EQ(Ck("HOUR", 3599, 3600), 1);
  EXPECT_EQ(Ck("HOUR", 3599.9, 3600.5), 1);
  // The shift of one hour puts the starts at 3600, 10800 and so on; without it, as in the HOUR2
  // case below, 3600 is in the middle of an interval.
  EXPECT_EQ(Ck("HOUR2.2", 3599, 3600), 1);  // two-hour intervals from odd hours
  EXPECT_EQ(Ck("HOUR2.2", 3600, 7199), 0);
  EXPECT_EQ(Ck("HOUR2", 3599, 3600), 0);
  // The whole seconds 2 to 10 lie between the two values, which makes 9.
  EXPECT_EQ(Ck("SECOND", 1.5, 10.2), 9);
  EXPECT_EQ(Ck("MINUTE", -1, 0), 1);
  // The multiples 5 and 10 are crossed.
  EXPECT_EQ(Ck("5", 3, 12), 2);
  EXPECT_EQ(Ck("1", -0.5, 2.5), 3);
  // Datetime intervals take the dates of datetimes.
  EXPECT_EQ(Ck("DTDAY", 86399, 86400), 1);
  EXPECT_EQ(Ck("DTMONTH", D(2000, 1, 31) * 86400 + 86399, D(2000, 2, 1) * 86400), 1);
}

TEST(IntervalCount, Refused) {
  EXPECT_DOT(Ck("MONTH", kDotD, 0));
  EXPECT_DOT(Ck("MONTH", 0, NAN));
  EXPECT_DOT(Ck("HOUR", 0, INFINITY));
  // The limit for clock values lies between 1.3e152 and 1.4e152; the smaller one must still be
  // counted exactly as the division gives it.
  EXPECT_DOT(Ck("HOUR", 0, 1.4e152));
  EXPECT_EQ(Ck("HOUR", 0, 1.3e152), std::floor(1.3e152 / 3600));
  EXPECT_DOT(Ck("MONTH", 0, 6589336));
  EXPECT_DOT(Ck("MONTH", -138062, 0));
  EXPECT_EQ(Ck("DAY", -138061, 6589335), 6589335.0 + 138061.0);
  EXPECT_DOT(Ck("DTMONTH", 0, Z_DTTM_END));
  // Descriptors whose units do not fit their kind.
  INTERVAL iv = Parse("HOUR");
  // Code and units must match, so a clock unit that claims to count days is refused both in
  // counting and in advancing.
  iv.units = 'd';
  EXPECT_DOT(zintck2(&iv, 0, 1));
  EXPECT_DOT(zintnx2(&iv, 0, 1));
  iv = Parse("MONTH");
  iv.units = 'o';
  EXPECT_DOT(zintck2(&iv, 0, 1));
  EXPECT_DOT(zintnx2(&iv, 0, 1));
  iv = Parse("7");
  iv.units = 'd';
  EXPECT_DOT(zintck2(&iv, 0, 1));
  EXPECT_DOT(zintnx2(&iv, 0, 1));
  EXPECT_DOT(zintck2(nullptr, 0, 1));
  // Kinds the parser never makes.
  iv = Parse("HOUR");
  iv.intcode = 12;
  // Both routines print a line for a code they do not know, besides returning missing. The output
  // is captured so that the exact text can be compared.
  testing::internal::CaptureStdout();
  EXPECT_DOT(zintck2(&iv, 0, 1));
  EXPECT_DOT(zintnx2(&iv, 0, 1));
  iv = Parse("MONTH");
  iv.intcode = 48;
  EXPECT_DOT(zintck2(&iv, 0, 1));
  EXPECT_DOT(zintnx2(&iv, 0, 1));
  // Push out what stdio still buffers, so that the four lines are in the capture before it is
  // read.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "zintck2: bad intcode=12\nzintnx2: bad intcode=12\n"
            "zintck2: invalid intcode=48\nzintnx2: yearbase: bad intcode=48\n");
  // No working day at all (a descriptor not from the parser).
  iv = Parse("WEEKDAY");
  // With every day marked as weekend, a search for the next working day would find none, so both
  // routines have to give up with a missing value.
  memset(iv.weekend, 1, sizeof iv.weekend);
  EXPECT_DOT(zintck2(&iv, 0, 10));
  EXPECT_DOT(zintnx2(&iv, 0, 10));
}

// Weekday index 0 (Sunday) .. 6 of a date; day 0 is a Friday.
int WeekIndex(long d) { return (int)(((d + 5) % 7 + 7) % 7); }

TEST(IntervalCount, WeeksAndWorkingDaysByCounting) {
  std::mt19937 rng(7);
  // The start days keep more than 40 days from both ends of the calendar, so b is a valid date for
  // every span.
  std::uniform_int_distribution<long> day(-138000, 6589000), span(-40, 40);
  for (int i = 0; i < 3000; ++i) {
    const long a = day(rng), b = a + span(rng);
    const long lo = a < b ? a : b, hi = a < b ? b : a;
    // Equal days take the minus sign, which does no harm: the count is then 0, and -0.0 compares
    // equal to 0.
    const double sign = a < b ? 1 : -1;
    // WEEK.j counts the days of weekday j in (a, b].
    for (int j = 1; j <= 7; ++j) {
      long n = 0;
      // The earlier day is left out and the later one included, in both directions, to match how
      // zintck2 counts starts.
      for (long d = lo + 1; d <= hi; ++d) n += WeekIndex(d) == j - 1;
      const std::string text = "WEEK." + std::to_string(j);
      ASSERT_EQ(Ck(text.c_str(), a, b), sign * n) << text << " " << a << " " << b;
    }
    // WEEKDAY counts the working days in (a, b].
    for (const char* text : {"WEEKDAY", "WEEKDAY1W", "WEEKDAY67W", "WEEKDAY24W", "WEEKDAY123456W"}) {
      const INTERVAL iv = Parse(text);
      long n = 0;
      // Each working day starts an interval of its own, so counting the days that are not flagged
      // as weekend gives the expected result.
      for (long d = lo + 1; d <= hi; ++d) n += !iv.weekend[WeekIndex(d)];
      ASSERT_EQ(zintck2(&iv, a, b), sign * n) << text << " " << a << " " << b;
    }
  }
}

// ------------------------------------------------------------ advancing

TEST(IntervalAdvance, Pinned) {
  // The position within the month is dropped: step 0 gives the start of the current month and step
  // 1 the start of the next.
  EXPECT_EQ(Nx("MONTH", D(2000, 3, 15), 1), D(2000, 4, 1));
  EXPECT_EQ(Nx("MONTH", D(2000, 3, 15), 0), D(2000, 3, 1));
  EXPECT_EQ(Nx("MONTH", D(2000, 3, 15), -3), D(1999, 12, 1));
  EXPECT_EQ(Nx("MONTH", D(2000, 1, 31), 1, 'E'), D(2000, 2, 29));
  // February has no day 31, so the same position is cut back to its last day, the 29th in 2000.
  EXPECT_EQ(Nx("MONTH", D(2000, 1, 31), 1, 'S'), D(2000, 2, 29));
  EXPECT_EQ(Nx("MONTH", D(2000, 1, 15), 1, 'S'), D(2000, 2, 15));
  EXPECT_EQ(Nx("MONTH", D(2000, 1, 10), 0, 'M'), D(2000, 1, 16));
  EXPECT_EQ(Nx("MONTH", D(2000, 1, 10), 0, 'B'), D(2000, 1, 1));
  EXPECT_EQ(Nx("YEAR", D(2000, 2, 29), 1, 'S'), D(2001, 2, 28));
  EXPECT_EQ(Nx("YEAR", D(2000, 2, 28), 1, 'S'), D(2001, 2, 28));
  EXPECT_EQ(Nx("YEAR", D(2000, 7, 4), -1, 'S'), D(1999, 7, 4));
  EXPECT_EQ(Nx("YEAR", D(2000, 7, 4), 0, 'E'), D(2000, 12, 31));
  EXPECT_EQ(Nx("QTR", D(2000, 5, 31), 1, 'S'), D(2000, 8, 31));
  EXPECT_EQ(Nx("QTR", D(2000, 5, 31), 3, 'S'), D(2001, 2, 28));
  const double noon = 43200;
  // When the day has to be cut back, the time moves to the last second of that day. The next case
  // has a matching day and keeps its noon.
  EXPECT_EQ(Nx("DTYEAR", D(2000, 2, 29) * 86400 + noon, 1, 'S'), D(2001, 2, 28) * 86400 + 86399);
  EXPECT_EQ(Nx("DTYEAR", D(2000, 2, 28) * 86400 + noon, 1, 'S'), D(2001, 2, 28) * 86400 + noon);
  EXPECT_EQ(Nx("DTMONTH", D(2000, 1, 15) * 86400 + noon, 1), D(2000, 2, 1) * 86400);
  EXPECT_EQ(Nx("DTMONTH", D(2000, 1, 15) * 86400 + noon, 0, 'E'), D(2000, 2, 1) * 86400 - 1);
  // Working days.
  EXPECT_EQ(Nx("WEEKDAY", D(2000, 1, 7), 1), D(2000, 1, 10));  // Friday to Monday
  // Step 0 gives the start of the interval that holds the date, and Saturday's interval began on
  // Friday.
  EXPECT_EQ(Nx("WEEKDAY", D(2000, 1, 8), 0), D(2000, 1, 7));   // Saturday to the Friday before
  EXPECT_EQ(Nx("WEEKDAY", D(2000, 1, 10), -1), D(2000, 1, 7));
  EXPECT_EQ(Nx("WEEKDAY", D(2000, 1, 8), 1, 'S'), D(2000, 1, 10));
  // Weeks from Sunday, WEEK.2 from Monday.
  EXPECT_EQ(Nx("WEEK", D(2000, 1, 1), 0), D(1999, 12, 26));
  EXPECT_EQ(Nx("WEEK", D(2000, 1, 1), 1), D(2000, 1, 2));
  EXPECT_EQ(Nx("WEEK.2", D(2000, 1, 1), 0), D(1999, 12, 27));
  EXPECT_EQ(Nx("WEEK", D(2000, 1, 1), 0, 'E'), D(2000, 1, 1));
  EXPECT_EQ(Nx("WEEK", D(2000, 1, 5), 1, 'S'), D(2000, 1, 12));
  EXPECT_EQ(Nx("WEEK", D(2000, 1, 5), 0, 'M'), D(2000, 1, 5));
  // Thirds and halves of months.
  EXPECT_EQ(Nx("TENDAY", D(2000, 1, 15), 1), D(2000, 1, 21));
  EXPECT_EQ(Nx("TENDAY", D(2000, 1, 15), 2), D(2000, 2, 1));
  // January 31 is the 11th day of its third. The first third of February has ten days, so the
  // result stops at its last one.
  EXPECT_EQ(Nx("TENDAY", D(2000, 1, 31), 1, 'S'), D(2000, 2, 10));
  EXPECT_EQ(Nx("TENDAY", D(2000, 2, 25), 0, 'E'), D(2000, 2, 29));
  EXPECT_EQ(Nx("SEMIMONTH", D(2000, 1, 20), 1), D(2000, 2, 1));
  EXPECT_EQ(Nx("SEMIMONTH", D(2000, 1, 20), -1), D(2000, 1, 1));
  EXPECT_EQ(Nx("SEMIMONTH", D(2000, 1, 5), 1), D(2000, 1, 16));
  // Shifted years and quarters.
  EXPECT_EQ(Nx("YEAR.4", D(2000, 3, 31), 0), D(1999, 4, 1));
  EXPECT_EQ(Nx("YEAR.4", D(2000, 3, 31), 1), D(2000, 4, 1));
  EXPECT_EQ(Nx("QTR.2", D(2000, 1, 15), 0), D(1999, 11, 1));
  EXPECT_EQ(Nx("MONTH2", D(2000, 2, 15), 0), D(2000, 1, 1));
  EXPECT_EQ(Nx("MONTH2.2", D(2000, 2, 15), 0), D(2000, 2, 1));
  // Times and numbers.
  EXPECT_EQ(Nx("DTDAY", 5 * 86400.0 + 3600, 1), 6 * 86400.0);
  EXPECT_EQ(Nx("HOUR", 3700, 1), 7200);
  EXPECT_EQ(Nx("HOUR", 3700, 0, 'E'), 3599 + 3600);
  // The hour runs from 3600 to 7199, whose middle, 5399.5, is rounded down.
  EXPECT_EQ(Nx("HOUR", 3700, 0, 'M'), 5399);
  // For clock units 'S' gives the start of the target hour; the 100 seconds past the hour are not
  // kept.
  EXPECT_EQ(Nx("HOUR", 3700, 1, 'S'), 7200);
  // The intervals start at odd hours, so time 0 lies in the one from -3600 to 3599.
  EXPECT_EQ(Nx("HOUR2.2", 0, 0), -3600);
  EXPECT_EQ(Nx("MINUTE", -1, 1), 0);
  EXPECT_EQ(Nx("5", 12, 1), 15);
  EXPECT_EQ(Nx("1", 12.7, 2), 14);
  // Values below zero are floored, so -1 belongs to the interval from -5 to -1.
  EXPECT_EQ(Nx("5", -1, 0), -5);
}

TEST(IntervalAdvance, Refused) {
  // The target year 99 is no date (never 1999).
  EXPECT_DOT(Nx("MONTH", D(2000, 1, 1), -22812));
  // 5016 months are 418 years, which lands exactly on the first month of the calendar; one month
  // more is refused.
  EXPECT_EQ(Nx("MONTH", D(2000, 1, 1), -5016), D(1582, 1, 1));
  EXPECT_DOT(Nx("MONTH", D(2000, 1, 1), -5017));
  EXPECT_DOT(Nx("YEAR", D(20000, 6, 1), 1));
  EXPECT_DOT(Nx("DAY", 6589335, 1));
  EXPECT_DOT(Nx("WEEKDAY", 6589335, 5));
  EXPECT_DOT(Nx("MONTH", 6589336, 0));
  EXPECT_DOT(Nx("MONTH", kDotD, 0));
  EXPECT_DOT(Nx("MONTH", 0, kDotD));
  EXPECT_DOT(Nx("MONTH", 0, NAN));
  EXPECT_DOT(Nx("HOUR", INFINITY, 1));
  EXPECT_DOT(Nx("MONTH", 0, 1, 'X'));
  EXPECT_DOT(Nx("MONTH", 0, kDotD, 'E'));
  // Steps too large for the guards.
  EXPECT_DOT(Nx("DAY", 0, 9007199254740994.0));
  EXPECT_DOT(Nx("DAY2", 0, 9007199254740992.0));
  EXPECT_DOT(Nx("MONTH", 0, 9007199254740992.0));
  EXPECT_DOT(Nx("WEEKDAY", 0, -9007199254740992.0));
  EXPECT_DOT(Nx("YEAR", 0, 1e15, 'S'));
  EXPECT_DOT(Nx("DAY", 0, 9007199254740992.0));
}

TEST(IntervalAdvance, WorkingDaysByCounting) {
  std::mt19937 rng(11);
  // "WEEKDAY123456W" leaves one working day a week, so 25 steps can cover about 180 days; the
  // range keeps more room than that at both ends.
  std::uniform_int_distribution<long> day(-137000, 6588000), step(-25, 25);
  for (int i = 0; i < 3000; ++i) {
    const long x = day(rng), k = step(rng);
    for (const char* text : {"WEEKDAY", "WEEKDAY1W", "WEEKDAY67W", "WEEKDAY123456W"}) {
      const INTERVAL iv = Parse(text);
      long d = x;
      while (iv.weekend[WeekIndex(d)]) --d;
      // After moving back to the working day that holds x, walk one day at a time and count only
      // working days until there are |k| of them. With k = 0 the day stays where it is.
      for (long n = 0; n < (k < 0 ? -k : k);) {
        d += k < 0 ? -1 : 1;
        if (!iv.weekend[WeekIndex(d)]) ++n;
      }
      ASSERT_EQ(zintnx2(&iv, x, k), (double)d) << text << " " << x << " " << k;
      // Counting back gives the step again.
      ASSERT_EQ(zintck2(&iv, x, d), (double)k) << text;
    }
  }
}

TEST(IntervalAdvance, CountAndAdvanceAgree) {
  // Advancing by k and counting back gives k, for every kind.
  std::mt19937 rng(3);
  std::uniform_int_distribution<long> day(-130000, 6500000), step(-500, 500);
  // The mix covers fixed lengths, parts of months, whole months and working days, with multipliers
  // and shifts, so that each way of finding a start is run in both directions.
  const char* kinds[] = {"DAY", "DAY3.2", "WEEK", "WEEK.4", "WEEK3.10", "TENDAY", "SEMIMONTH2.2", "MONTH",
                         "MONTH5.3", "QTR.3", "SEMIYEAR", "YEAR", "YEAR.7", "YEAR2.20", "WEEKDAY2.2"};
  for (int i = 0; i < 2000; ++i) {
    const long x = day(rng), k = step(rng);
    for (const char* text : kinds) {
      const INTERVAL iv = Parse(text);
      const double r = zintnx2(&iv, x, k);
      // Long steps can leave the calendar, such as 500 two-year intervals back from an early date;
      // a missing result has nothing to count back from.
      if (BitsOf(r) == kDot) continue;
      ASSERT_EQ(zintck2(&iv, x, r), (double)k) << text << " " << x << " " << k;
      // The start of an interval stays where it is.
      ASSERT_EQ(zintnx2(&iv, r, 0), r) << text << " " << x << " " << k;
    }
  }
}

#undef EXPECT_DOT

}  // namespace zint_test
