// The calendar: day numbers against two independent calendars, the year
// cutoff, Julian values, the integer routines, parts of dates and times, the
// clock and date, time and datetime literals.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "hsutil.h"
#include "tkbits.h"
#include "zdate.h"
#include "zdays.h"

namespace zdate_test {

#include "zdates.inc"

using testkit::BitsOf;
using testkit::DoubleOf;
// The bits form a NaN, which compares unequal even to itself, so missing results have to be
// compared as bit patterns.
const uint64_t kDot = 0xFFFFFE0000000000ull;
// Another missing value with a different payload; it shows whether a routine hands its argument
// back or replaces it with kDot.
const double kMissA = DoubleOf(0xFFFFFD0000000000ull);

#define EXPECT_DOT(x) EXPECT_EQ(BitsOf(x), kDot)

// Tests that change the cutoff put the default back.
class Cutoff : public ::testing::Test {
 protected:
  // The cutoff is one global that the date routines read, and gtest runs TearDown even after a
  // failed assertion, so no later test sees a changed window.
  void TearDown() override { setg_yearcutoff(Z_YEARCUTOFF_DEFAULT); }
};

// ---------------------------------------------------------- the calendar

// Every day of the range (6.7 million): a plain comparison per day, and the
// assertions with their messages only for a day that fails it (six
// assertions a day took most of the test's time without optimization).
TEST(Calendar, EveryValidDayRoundTrips) {
  // Start on the day before the calendar, so that 1582-01-01 passes the same successor test as
  // every later day.
  int pm = 12, pd = 31, py = 1581;
  for (long date = Z_DATE_MIN; date <= Z_DATE_MAX; ++date) {
    int m = 0, d = 0, y = 0;
    const int rc = zidmdyd(&m, &d, &y, (double)date);
    // Each day follows the one before it.
    const bool next_in_month = y == py && m == pm && d == pd + 1;
    // This tests the step to the first of the next month, including December to January of the
    // next year; it does not look at how long the finished month was.
    const bool next_month = d == 1 && ((m == pm + 1 && y == py) || (m == 1 && pm == 12 && y == py + 1));
    const long jul = zidjdt((double)date);
    // Every conversion has to lead back to the same day, both through month, day and year and
    // through the Julian form, year * 1000 + day of year.
    const bool ok = rc == 0 && (next_in_month || next_month) && ziddmdy(m, d, y) == (double)date &&
                    ziddjul(jul) == (double)date && zidjymd(y, m, d) == jul && zjuldat((double)date) == (double)jul &&
                    zdatjul((double)jul) == (double)date;
    if (!ok) {
      ASSERT_EQ(rc, 0) << date;
      ASSERT_TRUE(next_in_month || next_month) << date << ": " << y << "-" << m << "-" << d;
      ASSERT_EQ(ziddmdy(m, d, y), (double)date) << y << "-" << m << "-" << d;
      ASSERT_EQ(ziddjul(jul), (double)date);
      ASSERT_EQ(zidjymd(y, m, d), jul);
      ASSERT_EQ(zjuldat((double)date), (double)jul);
      ASSERT_EQ(zdatjul((double)jul), (double)date);
      // Each ASSERT above returns from the test when it fails, so this is reached only if the
      // repeated calls gave other results than the first ones.
      FAIL() << date << " failed a check that passed again";
    }
    pm = m, pd = d, py = y;
  }
  // The walk has to finish on the last day of the calendar; a range that stopped early would pass
  // every check inside the loop.
  EXPECT_EQ(py, 20000);
  EXPECT_EQ(pm, 12);
  EXPECT_EQ(pd, 31);
}

TEST(Calendar, AgreesWithStandardLibraryOverTheWholeRange) {
  for (int y = Z_YEAR_MIN; y <= Z_YEAR_MAX; ++y) {
    for (unsigned m : {1u, 2u, 3u, 12u}) {
      // January 1, February 28, March 1 and December 31: both ends of the year and the days around
      // a leap day. Days() takes out the leap days of 4000, 8000 and so on, which the plain
      // Gregorian calendar would have.
      const unsigned d = m == 12 ? 31 : (m == 2 ? 28 : 1);
      ASSERT_EQ(zdatymd(y, m, d), (double)Days(y, m, d)) << y << "-" << m << "-" << d;
    }
  }
}

TEST(Calendar, AgreesWithPythonCalendar) {
  for (const YearCase& c : kYears) {
    ASSERT_EQ(ziddmdy(1, 1, c.year), (double)c.jan1) << c.year;
    ASSERT_EQ(zdatymd(c.year, 1, 1), (double)c.jan1) << c.year;
    ASSERT_EQ(ziddmdy(3, 1, c.year), (double)c.mar1) << c.year;
    ASSERT_EQ(zwekday((double)c.jan1), (double)c.wday_jan1) << c.year;
    // February 29 exists exactly in the leap years.
    const bool leap = c.mar1 - c.jan1 == 60;
    ASSERT_EQ(BitsOf(zdatymd(c.year, 2, 29)) == kDot, !leap) << c.year;
  }
  for (const DateCase& c : kDates) {
    ASSERT_EQ(zdatymd(c.year, c.month, c.day), (double)c.date) << c.year << "-" << c.month << "-" << c.day;
    ASSERT_EQ(zmdy(c.month, c.day, c.year), (double)c.date);
    // The fractions added here must be dropped: a date value anywhere within a day belongs to that
    // day.
    ASSERT_EQ(zwekday((double)c.date + 0.75), (double)c.wday);
    ASSERT_EQ(zjuldat((double)c.date + 0.5), (double)c.julian);
    ASSERT_EQ(zdatjul((double)c.julian), (double)c.date);
    ASSERT_EQ(zday((double)c.date), (double)c.day);
    ASSERT_EQ(zmonth((double)c.date), (double)c.month);
    ASSERT_EQ(zyear((double)c.date), (double)c.year);
    ASSERT_EQ(zqtr((double)c.date), (double)((c.month - 1) / 3 + 1));
  }
}

TEST(Calendar, Ends) {
  EXPECT_EQ(zdatymd(1582, 1, 1), -138061.0);
  EXPECT_EQ(zdatymd(20000, 12, 31), 6589335.0);
  EXPECT_EQ(zjuldat(6589335), 20000365.0);  // 20000 is no leap year
  // 4000 is divisible by 400 but is no leap year in this calendar, and all three constructors must
  // agree on that.
  EXPECT_DOT(zdatymd(4000, 2, 29));
  EXPECT_DOT(zmdy(2, 29, 4000));
  EXPECT_DOT(zjulymd(4000, 2, 29));
  EXPECT_EQ(zdatymd(2000, 2, 29), (double)Days(2000, 2, 29));
  EXPECT_EQ(zdatymd(1960, 1, 1), 0.0);
  // Weekdays count from Sunday = 1, and day 0 was a Friday. The first day, -138061, is exactly
  // 19723 weeks earlier and so is a Friday too.
  EXPECT_EQ(zwekday(0), 6.0);
  EXPECT_EQ(zwekday(-138061), 6.0);
  EXPECT_DOT(zwekday(-138062));
  EXPECT_DOT(zwekday(6589336));
  // Flooring gives -138062, one day before the calendar, whereas a fraction on the last day still
  // floors to a valid date.
  EXPECT_DOT(zjuldat(-138061.5));
  EXPECT_DOT(zjuldat(6589336));
  EXPECT_EQ(zjuldat(6589335.99), 20000365.0);
  EXPECT_EQ(zjuldat(-0.5), 1959365.0);  // floored
}

// ---------------------------------------------------------- the cutoff

TEST_F(Cutoff, TwoDigitYears) {
  struct Row {
    long cutoff;
    int year;
    int full;
  };
  // A two-digit year falls in the hundred years that begin at the cutoff. With 1920, 19 becomes
  // 2019 and 20 becomes 1920; with 1950, 49 becomes 2049 and 50 becomes 1950.
  const Row rows[] = {
      {1920, 0, 2000},  {1920, 19, 2019}, {1920, 20, 1920}, {1920, 49, 1949},
      {1920, 50, 1950}, {1920, 99, 1999}, {1950, 0, 2000},  {1950, 19, 2019},
      {1950, 20, 2020}, {1950, 49, 2049}, {1950, 50, 1950}, {1950, 99, 1999},
  };
  for (const Row& r : rows) {
    setg_yearcutoff(r.cutoff);
    EXPECT_EQ(zmdy(7, 4, r.year), (double)Days(r.full, 7, 4)) << r.cutoff << " " << r.year;
    EXPECT_EQ(zdatymd(r.year, 7, 4), (double)Days(r.full, 7, 4)) << r.cutoff << " " << r.year;
    EXPECT_EQ(zjulymd(r.year, 1, 1), r.full * 1000.0 + 1);
    // The integer routines ignore the cutoff.
    EXPECT_EQ(ziddmdy(12, 31, r.year), (double)Days(1900 + r.year, 12, 31));
    EXPECT_EQ(ziddmdy(12, 31, 99), ziddmdy(12, 31, 1999));
  }
}

TEST_F(Cutoff, DefaultIs1920) {
  EXPECT_EQ(g_yearcutoff.load(), 1920);
  EXPECT_EQ(zmdy(2, 29, 0), (double)Days(2000, 2, 29));
  EXPECT_EQ(zmdy(12, 31, 19), (double)Days(2019, 12, 31));
  EXPECT_EQ(zmdy(1, 1, 20), (double)Days(1920, 1, 1));
}

TEST_F(Cutoff, OutsideTheCalendarMakesTwoDigitYearsInvalid) {
  setg_yearcutoff(100);  // would make 5 the year 105
  EXPECT_DOT(zmdy(1, 1, 5));
  // The Julian value 5001 is day 1 of year 5, so it goes through the same window and ends in the
  // year 105.
  EXPECT_DOT(zdatjul(5001));
  // The extreme cutoffs check that adding the window to a year cannot wrap round into a valid one.
  setg_yearcutoff(INT64_MAX);
  EXPECT_DOT(zmdy(1, 1, 5));
  setg_yearcutoff(INT64_MIN);
  EXPECT_DOT(zdatymd(5, 1, 1));
  setg_yearcutoff(19950);  // 50..99 are 19950..19999, 0..49 would pass 20000
  EXPECT_EQ(zmdy(1, 1, 60), (double)Days(19960, 1, 1));
  EXPECT_DOT(zmdy(1, 1, 10));
  // Full years do not depend on it.
  EXPECT_EQ(zmdy(1, 1, 1960), 0.0);
}

TEST_F(Cutoff, ChangedWhileOtherThreadsConvert) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  const double d1950 = (double)Days(1950, 1, 1), d2050 = (double)Days(2050, 1, 1);
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 20000 && !stop.load(); ++i) {
        // Under 1920 the year 50 means 1950 and under 1960 it means 2050. Any other result would
        // come from a conversion that mixed two cutoffs.
        const double v = zmdy(1, 1, 50);
        if (v != d1950 && v != d2050) ++bad;
      }
    });
  for (int i = 0; i < 20000; ++i) setg_yearcutoff(i % 2 ? 1920 : 1960);
  // Set before the joins, so readers that are still looping leave early.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// ------------------------------------------------------ Julian values

TEST(Julian, Validation) {
  // The two constructors differ on a fractional two-digit year: zjulymd refuses 99.5, while
  // zdatymd takes it as 99 and then applies the cutoff.
  EXPECT_DOT(zjulymd(99.5, 1, 1));
  EXPECT_EQ(zdatymd(99.5, 1, 1), (double)Days(1999, 1, 1));
  // Years from 100 up to 1581 are neither two-digit years nor part of the calendar. 1581.9 is
  // still 1581, while 1582.7 below is accepted as 1582.
  for (double y : {100.0, 1000.0, 1581.0, 1581.9, 20001.0, -1.0}) {
    EXPECT_DOT(zjulymd(y, 1, 1)) << y;
    EXPECT_DOT(zdatymd(y, 1, 1)) << y;
  }
  EXPECT_EQ(zjulymd(1582.7, 1.9, 1.9), 1582001.0);
  EXPECT_EQ(zjulymd(2000, 3, 1), 2000061.0);
  EXPECT_EQ(zjulymd(2001, 3, 1), 2001060.0);
  EXPECT_DOT(zjulymd(2001, 2, 28.5));  // the day is tested before truncation
  EXPECT_DOT(zjulymd(2000, 2, 29.5));
  EXPECT_EQ(zjulymd(2000, 2, 29), 2000060.0);
  EXPECT_DOT(zjulymd(2000, 2, 30));
  EXPECT_DOT(zjulymd(2000, 4, 31));
  EXPECT_DOT(zjulymd(2000, 0.5, 1));
  EXPECT_DOT(zjulymd(2000, 13, 1));
  EXPECT_DOT(zjulymd(2000, 1, 0.5));
  EXPECT_DOT(zjulymd(DoubleOf(kDot), 1, 1));
  EXPECT_DOT(zjulymd(2000, NAN, 1));
  EXPECT_DOT(zjulymd(INFINITY, 1, 1));
  EXPECT_DOT(zdatymd(2000, 2, 29.5));  // above February's longest day
  EXPECT_EQ(zdatymd(2000, 2, 28.9), (double)Days(2000, 2, 28));
  EXPECT_DOT(zdatymd(2000, 4, 31));
  EXPECT_DOT(zdatymd(NAN, 1, 1));

  EXPECT_DOT(zdatjul(0));
  EXPECT_DOT(zdatjul(-1));
  // The value splits into year 60 and day 366. 1960 is a leap year, so that is its last day, 365
  // days after day 0.
  EXPECT_EQ(zdatjul(60366), 365.0);  // 1960-12-31
  EXPECT_DOT(zdatjul(61366));        // 1961 has 365 days
  EXPECT_EQ(zdatjul(60001.9), 0.0);
  EXPECT_EQ(zdatjul(1), (double)Days(2000, 1, 1));  // year 0
  EXPECT_DOT(zdatjul(1581001));
  EXPECT_DOT(zdatjul(100001));
  EXPECT_DOT(zdatjul(1999000));
  EXPECT_DOT(zdatjul(1999367));
  EXPECT_EQ(zdatjul(20000365), 6589335.0);
  EXPECT_DOT(zdatjul(20000366));
  EXPECT_DOT(zdatjul(20001001));
  EXPECT_DOT(zdatjul(1e300));
  EXPECT_DOT(zdatjul(NAN));

  double y = 1, m = 1, d = 1;
  EXPECT_EQ(zymdjul(&y, &m, &d, 2000060), 0);
  EXPECT_EQ(y, 2000.0);
  EXPECT_EQ(m, 2.0);
  EXPECT_EQ(d, 29.0);
  EXPECT_EQ(zymdjul(&y, &m, &d, 99365), 0);
  EXPECT_EQ(y, 1999.0);
  EXPECT_EQ(m, 12.0);
  EXPECT_EQ(d, 31.0);
  // 1999 has no day 366. The return code is still 0 and the three outputs turn missing, so a
  // caller has to look at the outputs to notice a bad date.
  EXPECT_EQ(zymdjul(&y, &m, &d, 1999366), 0);
  EXPECT_DOT(y);
  EXPECT_DOT(m);
  EXPECT_DOT(d);

  // A missing date comes back as it came.
  EXPECT_EQ(BitsOf(zjuldat(kMissA)), BitsOf(kMissA));
  EXPECT_EQ(BitsOf(zday(kMissA)), BitsOf(kMissA));
  EXPECT_EQ(BitsOf(zmonth(kMissA)), BitsOf(kMissA));
  EXPECT_EQ(BitsOf(zyear(kMissA)), BitsOf(kMissA));
  EXPECT_EQ(BitsOf(zqtr(kMissA)), BitsOf(kMissA));
  // A NaN that is not one of the missing values, or a date outside the calendar, gives kDot and
  // not the argument.
  EXPECT_DOT(zjuldat(NAN));
  EXPECT_DOT(zday(1e12));
  EXPECT_DOT(zqtr(-1e12));
}

TEST(IntegerCalendar, Fields) {
  EXPECT_EQ(zidjymd(2000, 3, 1), 2000061);
  EXPECT_EQ(zidjymd(99, 3, 1), 1999060);
  EXPECT_EQ(ziddjul(99001), (double)Days(1999, 1, 1));
  EXPECT_EQ(ziddjul(2000366), (double)Days(2000, 12, 31));
  int y, m, d;
  // The integer routines add 1900 to a two-digit year, so this is day 60 of 1904, and 31 + 29 = 60
  // makes it February 29.
  EXPECT_EQ(zidymdj(&y, &m, &d, 4060), 0);
  EXPECT_EQ(y, 1904);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(d, 29);
  EXPECT_EQ(zidymdj(&y, &m, &d, 2001365), 0);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 31);
  // Truncation toward zero, unlike the floor of the other routines.
  EXPECT_EQ(zidmdyd(&m, &d, &y, -0.5), 0);
  EXPECT_EQ(y, 1960);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 1);
  // -1.5 is cut to -1, the last day of 1959, and -0.5 to day 0; zjuldat floors -0.5 to the day
  // before.
  EXPECT_EQ(zidjdt(-1.5), 1959365);
  EXPECT_EQ(zidjdt(-0.5), 1960001);

  // The codes are 0 for a date in range, 1 for a missing value, and 2 for anything outside the
  // range or any other NaN. The fraction counts here: 6589335.5 is already too large.
  EXPECT_EQ(ziddtck(kMissA), 1);
  EXPECT_EQ(ziddtck(DoubleOf(kDot)), 1);
  EXPECT_EQ(ziddtck(-138061), 0);
  EXPECT_EQ(ziddtck(6589335), 0);
  EXPECT_EQ(ziddtck(-138062), 2);
  EXPECT_EQ(ziddtck(6589335.5), 2);
  EXPECT_EQ(ziddtck(NAN), 2);
}

// ------------------------------------------------------------------ parts

TEST(Parts, TimesAndDatetimes) {
  // One second before 1960 is 23:59:59 on the last day of 1959, so times before the origin still
  // count upward from midnight.
  EXPECT_EQ(zhour(-1), 23.0);
  EXPECT_EQ(zminute(-1), 59.0);
  EXPECT_EQ(zsecond(-0.5), 59.5);
  EXPECT_EQ(ztimprt(-1), 86399.0);
  EXPECT_EQ(zdatprt(-1), -1.0);
  EXPECT_EQ(zdatprt(0), 0.0);
  EXPECT_EQ(ztimprt(0), 0.0);
  EXPECT_EQ(zdatprt(86399.9), 0.0);
  EXPECT_EQ(zdatprt(-86400), -1.0);
  // The date part floors and the time part is what remains above it: -2 * 86400 + 86399.5 =
  // -86400.5.
  EXPECT_EQ(zdatprt(-86400.5), -2.0);
  EXPECT_EQ(ztimprt(-86400.5), 86399.5);
  EXPECT_EQ(ztimprt(90061.25), 3661.25);
  EXPECT_EQ(zhour(90061), 1.0);
  EXPECT_EQ(zminute(90061), 1.0);
  EXPECT_EQ(zsecond(90061.5), 1.5);
  EXPECT_EQ(zhour(-3600), 23.0);
  EXPECT_EQ(zhour(-3601), 22.0);
  EXPECT_EQ(zminute(-86400), 0.0);
  EXPECT_EQ(zsecond(-86400), 0.0);
  // A hair before midnight rounds to midnight: hour 0, like its minute
  // and second, never 24.
  EXPECT_EQ(zhour(-1e-20), 0.0);
  EXPECT_EQ(zminute(-1e-20), 0.0);
  EXPECT_EQ(zsecond(-1e-20), 0.0);
  // The range includes Z_DTTM_MIN but not Z_DTTM_END, so the end itself is refused and one second
  // less is accepted below.
  for (double bad : {Z_DTTM_END, Z_DTTM_MIN - 1, 1e300, (double)NAN, (double)INFINITY, DoubleOf(kDot)}) {
    EXPECT_DOT(zhour(bad));
    EXPECT_DOT(zminute(bad));
    EXPECT_DOT(zsecond(bad));
    EXPECT_DOT(zdatprt(bad));
    EXPECT_DOT(ztimprt(bad));
  }
  EXPECT_EQ(zdatprt(Z_DTTM_MIN), -138061.0);
  EXPECT_EQ(zdatprt(Z_DTTM_END - 1), 6589335.0);
}

TEST(Parts, BuiltFromParts) {
  EXPECT_EQ(zhms(1, 2, 3), 3723.0);
  // Parts are not limited to clock ranges; 25 hours make 25 * 3600 = 90000, and negative hours are
  // accepted.
  EXPECT_EQ(zhms(25, 0, 0), 90000.0);
  EXPECT_EQ(zhms(-1, 0, 0), -3600.0);
  EXPECT_DOT(zhms(DoubleOf(kDot), 0, 0));
  EXPECT_DOT(zhms(0, NAN, 0));
  EXPECT_DOT(zhms(0, 0, INFINITY));
  EXPECT_DOT(zhms(1e306, 1e306, 0));  // overflows
  // The hours and minutes cancel, 3600 * 2^1000 - 60 * 60 * 2^1000 = 0, and each product stays
  // finite, so the 7 seconds survive. A guard on the size of the arguments would wrongly refuse
  // this.
  EXPECT_EQ(zhms(std::ldexp(1.0, 1000), -60 * std::ldexp(1.0, 1000), 7), 7.0);  // large, but no overflow
  EXPECT_EQ(zdhms(0.5, 0, 0, 0), 43200.0);  // the date is not floored
  EXPECT_EQ(zdhms(1, 1, 0, 0), 90000.0);
  EXPECT_EQ(zdhms(0, -1, 0, 0), -3600.0);
  EXPECT_DOT(zdhms(6589336, 0, 0, 0));
  EXPECT_DOT(zdhms(DoubleOf(kDot), 0, 0, 0));
  EXPECT_DOT(zdhms(0, 0, kMissA, 0));
  EXPECT_EQ(zyyq(2000, 2), (double)Days(2000, 4, 1));
  EXPECT_EQ(zyyq(99, 4), (double)Days(1999, 10, 1));
  EXPECT_DOT(zyyq(2000, 5));
  EXPECT_DOT(zyyq(2000, DoubleOf(kDot)));
  EXPECT_DOT(zyyq(DoubleOf(kDot), 1));
  // A quarter this large has to be refused before it is turned into an integer month.
  EXPECT_DOT(zyyq(2000, 1e308));
  EXPECT_DOT(zmdy(DoubleOf(kDot), 1, 2000));
  EXPECT_DOT(zmdy(1, 1, kMissA));
  EXPECT_DOT(zmdy(2, 29, 1900));
}

// --------------------------------------------------------------- the clock

TEST(Clock, LocalNow) {
  const double before = hsdttme();
  const double now = zdttme();
  const double today = ztoday();
  const long t = ztime();
  const double after = hsdttme();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  // Midnight may pass between two of these calls, so the day is held between the days of the
  // earlier and the later reading and not compared with one of them.
  EXPECT_GE(today, std::floor(before / 86400));
  EXPECT_LE(today, std::floor(after / 86400));
  EXPECT_GE(t, 0);
  EXPECT_LT(t, 86400);
  EXPECT_GT(today, (double)Days(2020, 1, 1));
}

// ------------------------------------------------------------- literals

struct LitCase {
  const char* text;
  int mode;
  int rc;
  double value;
};

// Mode 1 reads a date, 2 a time and 3 a datetime; other modes give code 1. The value column counts
// only where the code is 0. PM adds twelve hours to hours below 12, so "1:30 PM" is 13.5 * 3600 =
// 48600, while "13:15 PM" stays 47700.
const LitCase kLiterals[] = {
    // Dates
    {"01JAN1960", 1, 0, 0},
    {"1 jan 60", 1, 0, 0},
    {"31-Dec-2019", 1, 0, 21914},
    {"29feb2000", 1, 0, 14669},
    {"29FEB2001", 1, 5, 0},
    {"1JAN1581", 1, 5, 0},
    {"31APR2000", 1, 5, 0},
    {"32JAN2000", 1, 2, 0},
    {"0JAN2000", 1, 2, 0},
    {"JAN2000", 1, 2, 0},
    {"1JAN0", 1, 3, 0},
    {"1", 1, 3, 0},
    {"1XYZ2000", 1, 4, 0},
    {"1JA-2000", 1, 4, 0},
    {"1JANUARY2000 and more", 1, 0, 14610},
    {"99999999999999999999999JAN2000", 1, 2, 0},
    {"1JAN99999999999999999999999", 1, 5, 0},
    // Datetimes
    {"01JAN1960:00:00:01", 3, 0, 1},
    {"01JAN1960 12:00:00 PM", 3, 0, 43200},
    {"01JAN1960 01:30 pm", 3, 0, 48600},
    {"02JAN1960:10:00", 3, 0, 86400 + 36000},
    {"01JAN1960", 3, 7, 0},
    {"31DEC1959:23:59:59.5", 3, 0, -0.5},
    {"29FEB2001:10:00", 3, 5, 0},
    // Times
    {"13:30", 2, 0, 48600},
    {"1:30 PM", 2, 0, 48600},
    {"1:30p", 2, 0, 48600},
    {"12:15 AM", 2, 0, 44100},  // twelve o'clock keeps its value
    {"12:15 PM", 2, 0, 44100},
    {"11:15 am", 2, 0, 40500},
    {"13:15 AM", 2, 10, 0},
    {"13:15 PM", 2, 0, 47700},
    {"10:61", 2, 8, 0},
    {"24:00", 2, 6, 0},
    {"10", 2, 7, 0},
    {"10:", 2, 7, 0},
    {"10:30:60", 2, 9, 0},
    {"10:30:15.25", 2, 0, 37815.25},
    {"10:30:15.", 2, 0, 37815},
    {"10:30:15.000", 2, 0, 37815},
    {"10:30:15.2500000000000000000000000000", 2, 0, 37815.25},
    {"10:30 xyz", 2, 0, 37800},
    {"10:30:15 zzz", 2, 0, 37815},
    {"10:30:15.5 p", 2, 0, 37815.5 + 43200},
    {"00:00", 2, 0, 0},
    {":30", 2, 0, 1800},  // an empty hour reads as 0
    {"99999999999999999999999:00", 2, 6, 0},
    {"10:99999999999999999999999", 2, 8, 0},
    {"10:30:99999999999999999999999", 2, 9, 0},
    // Arguments
    {"01JAN1960", 0, 1, 0},
    {"01JAN1960", 4, 1, 0},
};

TEST(Literals, Table) {
  for (const LitCase& c : kLiterals) {
    // A marker that no row expects, so a write on a failing text shows up.
    double v = 12345.0;
    const int rc = zstr2dt(c.text, (int)strlen(c.text), c.mode, &v);
    EXPECT_EQ(rc, c.rc) << c.text << " mode " << c.mode;
    if (c.rc != 0)
      EXPECT_EQ(v, 12345.0) << c.text;  // untouched
    else
      EXPECT_EQ(v, c.value) << c.text << " mode " << c.mode;
  }
  double v = 0;
  EXPECT_EQ(zstr2dt("1JAN20000", 9, 1, &v), 0);
  EXPECT_EQ(v, (double)Days(20000, 1, 1));
}

TEST(Literals, LengthAndArguments) {
  double v = 7;
  EXPECT_EQ(zstr2dt(nullptr, 5, 1, &v), 1);
  EXPECT_EQ(zstr2dt("1JAN2000", 8, 1, nullptr), 1);
  EXPECT_EQ(zstr2dt("1JAN2000", 0, 1, &v), 1);
  EXPECT_EQ(zstr2dt("1JAN2000", -1, 1, &v), 1);
  EXPECT_EQ(v, 7.0);
  // Only `len` bytes are read: the text need not end.
  const char text[] = {'1', '3', ':', '3', '0', '9'};
  // With the sixth byte the minutes would read 309 and be refused; within five bytes the text is
  // 13:30, or 48600 seconds.
  EXPECT_EQ(zstr2dt(text, 5, 2, &v), 0);
  EXPECT_EQ(v, 48600.0);
}

#undef EXPECT_DOT

}  // namespace zdate_test
