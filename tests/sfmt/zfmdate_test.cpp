// The date formats and their helpers: layouts by width, the two-digit year,
// the range of dates, missing values, the year 20000, and the month
// abbreviations taken from the date words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "dtfmtest.h"
#include "xf.h"
#include "zfm.h"
#include "zfmdate.h"

namespace zfmdate_test {

using DateFormats = ProcessBlock;

// One table row: text is the whole field, leading blanks included, so its length has to match w,
// and rc is the handler's return value.
struct Case {
  const char* name;
  NumFmt f;
  double x;
  int w;
  const char* text;
  int rc;
};

// A width without a layout of its own takes the next narrower one, moved right behind blanks: DATE
// at 6 gives " 01JAN" and at 8 " 01JAN60". A DATE width too small for day and month, such as 4,
// fills with stars and still returns 0. MONTH at width 1 goes on past 9 with letters, so October
// is A.
TEST_F(DateFormats, DayZeroAndOtherDatesByFormatAndWidth) {
  // 1960 is a leap year, so January to September take 274 days; day 300 is 26 days after October
  // 1, which is day 274.
  const double d300 = 300;               // 1960-10-27
  const double y2005 = Day(2005, 3, 9);  // a Wednesday
  const Case cases[] = {
      {"DATE", zfmdate, 0, 5, "01JAN", 0},
      {"DATE", zfmdate, 0, 6, " 01JAN", 0},
      {"DATE", zfmdate, 0, 7, "01JAN60", 0},
      {"DATE", zfmdate, 0, 8, " 01JAN60", 0},
      {"DATE", zfmdate, 0, 9, "01JAN1960", 0},
      {"DATE", zfmdate, 0, 4, "****", 0},
      {"DATE", zfmdate, 0, 1, "*", 0},
      {"DATE", zfmdate, -1, 7, "31DEC59", 0},
      {"DATE", zfmdate, -0.5, 7, "31DEC59", 0},  // floored
      {"DATE", zfmdate, 0.99, 7, "01JAN60", 0},
      {"DATE", zfmdate, d300, 9, "27OCT1960", 0},
      {"MMDDYY", zfmmdy, 0, 2, "01", 0},
      {"MMDDYY", zfmmdy, 0, 3, " 01", 0},
      {"MMDDYY", zfmmdy, 0, 4, "0101", 0},
      {"MMDDYY", zfmmdy, 0, 5, "01/01", 0},
      {"MMDDYY", zfmmdy, 0, 6, "010160", 0},
      {"MMDDYY", zfmmdy, 0, 7, " 010160", 0},
      {"MMDDYY", zfmmdy, 0, 8, "01/01/60", 0},
      {"MMDDYY", zfmmdy, 0, 9, " 01/01/60", 0},
      {"MMDDYY", zfmmdy, 0, 10, "01/01/1960", 0},
      {"MMDDYY", zfmmdy, y2005, 8, "03/09/05", 0},
      {"MMDDYY", zfmmdy, y2005, 10, "03/09/2005", 0},
      {"DDMMYY", zfmdmy, 0, 8, "01/01/60", 0},
      {"DDMMYY", zfmdmy, d300, 8, "27/10/60", 0},
      {"DDMMYY", zfmdmy, d300, 5, "27/10", 0},
      {"DDMMYY", zfmdmy, d300, 10, "27/10/1960", 0},
      {"YYMMDD", zfmymd, 0, 8, "60-01-01", 0},
      {"YYMMDD", zfmymd, 0, 10, "1960-01-01", 0},
      {"YYMMDD", zfmymd, d300, 6, "601027", 0},
      {"YYMMDD", zfmymd, y2005, 8, "05-03-09", 0},
      {"MONYY", zfmmony, 0, 5, "JAN60", 0},
      {"MONYY", zfmmony, 0, 6, " JAN60", 0},
      {"MONYY", zfmmony, 0, 7, "JAN1960", 0},
      {"MONYY", zfmmony, y2005, 5, "MAR05", 0},
      {"MMYY", zfmmmy, 0, 7, "01M1960", 0},
      {"MMYY", zfmmmy, 0, 5, "01M60", 0},
      {"MMYY", zfmmmy, 0, 6, " 01M60", 0},
      {"MMYY", zfmmmy, d300, 9, "  10M1960", 0},
      {"YYMM", zfmyym, 0, 7, "1960M01", 0},
      {"YYMM", zfmyym, 0, 5, "60M01", 0},
      {"YYMM", zfmyym, y2005, 6, " 05M03", 0},
      {"YYMON", zfmyymo, 0, 7, "1960JAN", 0},
      {"YYMON", zfmyymo, y2005, 5, "05MAR", 0},
      {"YYQ", zfmyyq, 0, 6, "1960Q1", 0},
      {"YYQ", zfmyyq, 0, 4, "60Q1", 0},
      {"YYQ", zfmyyq, 0, 5, " 60Q1", 0},
      {"YYQ", zfmyyq, d300, 6, "1960Q4", 0},
      {"YYQ", zfmyyq, y2005, 4, "05Q1", 0},
      {"YEAR", zfmyear, 0, 4, "1960", 0},
      {"YEAR", zfmyear, 0, 2, "60", 0},
      {"YEAR", zfmyear, 0, 6, "  1960", 0},
      {"YEAR", zfmyear, y2005, 2, "05", 0},
      {"YEAR", zfmyear, y2005, 3, " 05", 0},
      {"MONTH", zfmmont, 0, 1, "1", 0},
      {"MONTH", zfmmont, 0, 2, " 1", 0},
      {"MONTH", zfmmont, d300, 1, "A", 0},
      {"MONTH", zfmmont, d300, 2, "10", 0},
      {"MONTH", zfmmont, Day(1960, 11, 5), 1, "B", 0},
      {"MONTH", zfmmont, Day(1960, 12, 5), 1, "C", 0},
      {"MONTH", zfmmont, Day(1960, 9, 5), 1, "9", 0},
      {"DAY", zfmday, 0, 2, " 1", 0},
      {"DAY", zfmday, d300, 2, "27", 0},
      {"DAY", zfmday, d300, 5, "   27", 0},
      {"QTR", zfmqtr, 0, 1, "1", 0},
      {"QTR", zfmqtr, d300, 1, "4", 0},
      {"QTR", zfmqtr, y2005, 3, "  1", 0},
      {"QTR", zfmqtr, Day(1960, 6, 30), 1, "2", 0},
      {"QTR", zfmqtr, Day(1960, 7, 1), 1, "3", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Fm(c.f, c.x, c.w), P(c.text, c.rc)) << c.name << " " << c.x << " w" << c.w;
}

// Year 20000 has five digits. Layouts with a fixed 4-digit place star only the year and return 0,
// while YYMM, YYMON and YEAR widen it when the field has room, as in "20000DEC" at width 8. YEAR
// at width 4 has no such room and falls to " 2E4".
TEST_F(DateFormats, TheLastDateAndTheYear20000) {
  const double last = 6589335;  // 20000-12-31
  const Case cases[] = {
      // A 4-digit place of the year: "****".
      {"MMDDYY", zfmmdy, last, 10, "12/31/****", 0},
      {"DDMMYY", zfmdmy, last, 10, "31/12/****", 0},
      {"YYMMDD", zfmymd, last, 10, "****-12-31", 0},
      {"MONYY", zfmmony, last, 7, "DEC****", 0},
      {"DATE", zfmdate, last, 9, "31DEC****", 0},
      {"YYQ", zfmyyq, last, 6, "****Q4", 0},
      // Two-digit years: modulo 100.
      {"MMDDYY", zfmmdy, last, 8, "12/31/00", 0},
      {"DATE", zfmdate, last, 7, "31DEC00", 0},
      {"MONYY", zfmmony, last, 5, "DEC00", 0},
      {"YYQ", zfmyyq, last, 4, "00Q4", 0},
      {"YEAR", zfmyear, last, 2, "00", 0},
      {"MMYY", zfmmmy, last, 5, "12M00", 0},
      // zfmt's best fit.
      {"YEAR", zfmyear, last, 4, " 2E4", 0},
      {"YEAR", zfmyear, last, 5, "20000", 0},
      {"YYMON", zfmyymo, last, 8, "20000DEC", 0},
      {"YYMM", zfmyym, last, 8, "20000M12", 0},
      // The first date.
      {"DATE", zfmdate, -138061, 9, "01JAN1582", 0},
      {"YYMMDD", zfmymd, -138061, 10, "1582-01-01", 0},
      {"DAY", zfmday, -138061, 2, " 1", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Fm(c.f, c.x, c.w), P(c.text, c.rc)) << c.name << " " << c.x << " w" << c.w;
}

// One format at a width it accepts, for the tests that run the same value through the whole list.
struct Fmt {
  const char* name;
  NumFmt f;
  int w;
  int outrc;  // the result for a date out of range
};

// The formats with rigid layouts return 0 for a date out of range; those that let the year or
// number take a wider field return 1.
const Fmt kFormats[] = {
    {"DATE", zfmdate, 9, 0},   {"DDMMYY", zfmdmy, 8, 0}, {"MMDDYY", zfmmdy, 10, 0}, {"YYMMDD", zfmymd, 6, 0},
    {"MONYY", zfmmony, 7, 0},  {"MMYY", zfmmmy, 7, 1},   {"YYMM", zfmyym, 7, 1},    {"YYMON", zfmyymo, 7, 1},
    {"YYQ", zfmyyq, 6, 0},     {"DAY", zfmday, 2, 1},    {"MONTH", zfmmont, 1, 1},  {"YEAR", zfmyear, 4, 1},
    {"QTR", zfmqtr, 1, 1},
};

TEST_F(DateFormats, OutOfRangeAndNotANumberPrintStars) {
  // The fractions matter: 6589335.5 would floor to the last valid day, yet it must print stars, so
  // the limit applies before flooring. The last three values are an infinity and two NaNs that are
  // not missing values, so they print stars too and not a character.
  const double bad[] = {6589336, -138062, 6589335.5, -138061.5, 1e300, -1e300, DoubleOf(0x7FF0000000000000ull),
                        DoubleOf(0x7FF8000000000000ull), DoubleOf(0xFFF8000000000000ull)};
  for (const Fmt& f : kFormats)
    for (double x : bad)
      EXPECT_EQ(Fm(f.f, x, f.w), P(std::string((size_t)f.w, '*'), f.outrc)) << f.name << " " << x;
}

// A missing value is a NaN with its character in the bits, so it must be told apart before the
// range check, which would otherwise print stars. The values are built from bit patterns for that
// reason.
TEST_F(DateFormats, MissingValuesPrintTheirCharacterLast) {
  for (const Fmt& f : kFormats) {
    EXPECT_EQ(Fm(f.f, DoubleOf(MissBits('B')), f.w), P(R("B", f.w))) << f.name;
    EXPECT_EQ(Fm(f.f, DoubleOf(kDot), f.w), P(R(".", f.w))) << f.name;
    EXPECT_EQ(Fm(f.f, DoubleOf(kUnderscore), f.w), P(R("_", f.w))) << f.name;
  }
}

// Each row holds the narrowest and widest accepted width. One step beyond either gives 3 with the
// field unwritten; at the widest only the return value is checked.
TEST_F(DateFormats, WidthsOutsideTheRowsLeaveTheFieldAlone) {
  const struct {
    NumFmt f;
    int minw, maxw;
  } rows[] = {{zfmdmy, 2, 10}, {zfmmdy, 2, 10}, {zfmymd, 2, 10}, {zfmmony, 5, 7},  {zfmmmy, 5, 32},
              {zfmyym, 5, 32}, {zfmyymo, 5, 32}, {zfmyyq, 4, 6},  {zfmday, 2, 32},  {zfmmont, 1, 32},
              {zfmyear, 2, 32}, {zfmqtr, 1, 32}};
  for (const auto& r : rows) {
    // MONTH and QTR start at width 1, so one less is 0 and the expected field is the empty string.
    EXPECT_EQ(Fm(r.f, 0, r.minw - 1), P(r.minw - 1 > 0 ? "<untouched>" : "", 3));
    EXPECT_EQ(Fm(r.f, 0, r.maxw + 1), P("<untouched>", 3));
    EXPECT_EQ(Fm(r.f, 0, r.maxw).second, 0);
  }
  // DATE stands apart from the rows because it accepts widths from 1, where it prints stars; only
  // 0 and 10 are refused.
  EXPECT_EQ(Fm(zfmdate, 0, 10), P("<untouched>", 3));
  EXPECT_EQ(Fm(zfmdate, 0, 0), P("", 3));
}

// The month names are read from the shared block at each call, so a changed entry shows at once in
// MONYY, DATE and YYMON, with its case kept.
TEST_F(DateFormats, MonthAbbreviationsAreTheDateWords) {
  YFGCBSTR* g = (YFGCBSTR*)vvgvgcb(9);
  ASSERT_NE(g, nullptr);
  // Entry 12 is January. The old pointer has to go back before the test ends, since the
  // replacements are local arrays and the block outlives them.
  char* old = g->datestgs[12];
  // The first byte is the length, 4, and the text follows. Only the first three letters are
  // printed, so "janv" gives "jan60".
  char janv[] = "\x04janv";
  g->datestgs[12] = janv;
  EXPECT_EQ(Fm(zfmmony, 0, 5), P("jan60"));
  EXPECT_EQ(Fm(zfmdate, 0, 9), P("01jan1960"));
  EXPECT_EQ(Fm(zfmyymo, 0, 7), P("1960jan"));
  // A word shorter than three letters is padded with a blank, which keeps the year in its column:
  // "ja 1960".
  char ja[] = "\x02ja";
  g->datestgs[12] = ja;
  EXPECT_EQ(Fm(zfmmony, 0, 7), P("ja 1960"));
  g->datestgs[12] = old;
  EXPECT_EQ(Fm(zfmmony, 0, 5), P("JAN60"));
}

// The result is 0 for a value in range, 1 for one outside with the field starred, and 2 for a
// missing value with its character placed last. The second argument picks the unit: 1 counts days,
// 2 and 3 count seconds.
TEST(DateHelpers, RangeCheck) {
  char f[8];
  EXPECT_EQ(zdatrng(0, 1, 4, f), 0);
  EXPECT_EQ(zdatrng(6589335, 1, 4, f), 0);
  // The field is 4 wide, so the "#" left in the fifth byte shows that the write stops at the
  // width.
  memset(f, '#', sizeof f);
  EXPECT_EQ(zdatrng(6589336, 1, 4, f), 1);
  EXPECT_EQ(std::string(f, 5), "****#");
  memset(f, '#', sizeof f);
  EXPECT_EQ(zdatrng(DoubleOf(MissBits('Z')), 1, 4, f), 2);
  EXPECT_EQ(std::string(f, 5), "   Z#");
  // The limits in seconds are the day limits times 86400: -138061 * 86400 is -11928470400. The
  // upper limit is the start of day 6589336, 569318630400, and is itself out, so half a second
  // before it still passes.
  EXPECT_EQ(zdatrng(-11928470400.0, 2, 4, f), 0);
  EXPECT_EQ(zdatrng(569318630399.5, 3, 4, f), 0);
  EXPECT_EQ(zdatrng(569318630400.0, 3, 4, f), 1);
  EXPECT_EQ(zdatrng(-11928470400.5, 2, 4, f), 1);
  // Other unit codes, here 7 and 0, skip the check: even 1e300 and a missing value return 0 and
  // the field keeps its fill.
  memset(f, '#', sizeof f);
  EXPECT_EQ(zdatrng(1e300, 7, 4, f), 0);
  EXPECT_EQ(zdatrng(DoubleOf(kDot), 0, 4, f), 0);
  EXPECT_EQ(std::string(f, 5), "#####");
}

// Success returns 1. A missing or out-of-range date returns -1 and sets the parts to the missing
// value; they are compared by bits because a NaN does not equal itself.
TEST(DateHelpers, PartsOfADate) {
  double y, m, d;
  EXPECT_EQ(zfmcymd(&y, &m, &d, 300), 1);
  EXPECT_EQ(y, 1960);
  EXPECT_EQ(m, 10);
  EXPECT_EQ(d, 27);
  EXPECT_EQ(zfmcymd(&y, &m, &d, DoubleOf(kDot)), -1);
  EXPECT_EQ(BitsOf(y), kDot);
  EXPECT_EQ(zfmcymd(&y, &m, &d, 6589336), -1);
  EXPECT_EQ(BitsOf(d), kDot);
}

// The digits end at the fourth byte. Below 100 only the last two bytes are written and 2 is
// returned, so a caller finds the text at b + 2; from 100 on all four are used, as in "0100".
// Fractions are cut, so 99.9 gives 99, and a value that does not fit its places gives stars.
TEST(DateHelpers, Digs) {
  struct {
    double v;
    const char* text;
    int n;
  } cases[] = {{0, "##00", 2},    {7, "##07", 2},    {99.9, "##99", 2}, {100, "0100", 4},
               {1960, "1960", 4}, {9999, "9999", 4}, {10000, "****", 4}, {20000, "****", 4},
               {-1, "##**", 2}};
  for (const auto& c : cases) {
    char b[6] = "#####";
    EXPECT_EQ(digs(c.v, b), c.n) << c.v;
    EXPECT_EQ(std::string(b, 5), std::string(c.text) + "#") << c.v;
  }
}

TEST(DateHelpers, ThreeNumbersByWidth) {
  // The index is the width. At width 1 only the last digit of the first number, 12, is left.
  const char* layouts[] = {"", "2", "12", " 12", "1234", "12/34", "123456", " 123456", "12/34/56", " 12/34/56",
                           "12/34/1956", " 12/34/1956", "  12/34/1956"};
  for (int w = 1; w <= 12; ++w) {
    std::string f((size_t)w + 2, '#');
    // The caller chooses how long the year is: two digits below width 10, four from there on. The
    // text starts one byte in, so a "#" on each side guards the field.
    EXPECT_EQ(zfmcprt(12, 34, w < 10 ? 56 : 1956, w, '/', f.data() + 1), 0);
    EXPECT_EQ(f, "#" + std::string(layouts[w]) + "#") << w;
  }
  // A first number of four digits at width 10, and numbers too long for
  // their places: never outside the field.
  std::string f(12, '#');
  zfmcprt(1960, 1, 2, 10, '-', f.data() + 1);
  EXPECT_EQ(f, "#1960-01-02#");
  f.assign(10, '#');
  // The full text would be "1960-1999-2005"; the field keeps its last 8 characters, so what is
  // lost comes off the left.
  zfmcprt(1960, 1999, 2005, 8, '-', f.data() + 1);
  EXPECT_EQ(f, "#999-2005#");
}

}  // namespace zfmdate_test
