// The weekday and word date formats with the date words of the registry
// block (English unless the catalog says otherwise): layouts by width, the
// day-first variants, the first week of the valid dates, missing values and
// refused widths.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../ssup/vvtest.h"
#include "dtfmtest.h"
#include "xf.h"
#include "zfm.h"
#include "zfmdate.h"

namespace zfmwdat_test {

using WordDates = ProcessBlock;

// One table row without decimals: for these formats the width alone selects the layout.
struct Case {
  const char* name;
  NumFmt f;
  double x;
  int w;
  std::string text;
  int rc;
};

// Each layout starts at the width its longest words need. "Wednesday, September 30, 1959" has 29
// characters, with a short month 23, with both words short 17, and with a two-digit year 15. Below
// that only the weekday is left, in full from 9. WORDDATE steps the same way at 18, 12, 9 and 3.
TEST_F(WordDates, LayoutsByWidth) {
  const double xmas = Day(1960, 12, 25);  // a Sunday
  // This date has the longest weekday and month names and a two-digit day, so it fills the widest
  // layouts completely.
  const double sep = Day(1959, 9, 30);    // a Wednesday
  // WEEKDAY counts from Sunday as 1, so day 0, a Friday, gives 6. A fraction goes down to the day
  // before: -0.5 is day -1, a Thursday. DOWNAME and WEEKDAY refuse -138055 and start at -138054,
  // although WEEKDATE already names the weekday of -138061. In the short layout the year 20000
  // shows as 00.
  const Case cases[] = {
      {"WEEKDATE", zfmwkdt, 0, 29, R("Friday, January 1, 1960", 29), 0},
      {"WEEKDATE", zfmwkdt, 0, 25, R("Friday, Jan 1, 1960", 25), 0},
      {"WEEKDATE", zfmwkdt, 0, 23, R("Friday, Jan 1, 1960", 23), 0},
      {"WEEKDATE", zfmwkdt, 0, 22, R("Fri, Jan 1, 1960", 22), 0},
      {"WEEKDATE", zfmwkdt, 0, 17, R("Fri, Jan 1, 1960", 17), 0},
      {"WEEKDATE", zfmwkdt, 0, 16, R("Fri, Jan 1, 60", 16), 0},
      {"WEEKDATE", zfmwkdt, 0, 15, R("Fri, Jan 1, 60", 15), 0},
      {"WEEKDATE", zfmwkdt, 0, 14, R("Friday", 14), 0},
      {"WEEKDATE", zfmwkdt, 0, 9, R("Friday", 9), 0},
      {"WEEKDATE", zfmwkdt, 0, 8, R("Fri", 8), 0},
      {"WEEKDATE", zfmwkdt, 0, 5, R("Fri", 5), 0},
      {"WEEKDATE", zfmwkdt, 0, 3, "Fri", 0},
      {"WEEKDATE", zfmwkdt, sep, 37, R("Wednesday, September 30, 1959", 37), 0},
      {"WEEKDATE", zfmwkdt, sep, 10, R("Wednesday", 10), 0},
      {"WEEKDATE", zfmwkdt, xmas, 29, R("Sunday, December 25, 1960", 29), 0},
      {"WEEKDATX", zfmwkdx, 0, 29, R("Friday, 1 January 1960", 29), 0},
      {"WEEKDATX", zfmwkdx, 0, 15, R("Fri, 1 Jan 60", 15), 0},
      {"WEEKDATX", zfmwkdx, 0, 17, R("Fri, 1 Jan 1960", 17), 0},
      {"WEEKDATX", zfmwkdx, 0, 9, R("Friday", 9), 0},
      {"WEEKDATX", zfmwkdx, xmas, 29, R("Sunday, 25 December 1960", 29), 0},
      {"WEEKDATX", zfmwkdx, sep, 37, R("Wednesday, 30 September 1959", 37), 0},
      {"WEEKDATX", zfmwkdx, xmas, 15, R("Sun, 25 Dec 60", 15), 0},
      {"WORDDATE", zfmwddt, 0, 18, R("January 1, 1960", 18), 0},
      {"WORDDATE", zfmwddt, 0, 17, R("Jan 1, 1960", 17), 0},
      {"WORDDATE", zfmwddt, 0, 12, R("Jan 1, 1960", 12), 0},
      {"WORDDATE", zfmwddt, 0, 11, L("January", 11), 0},
      {"WORDDATE", zfmwddt, 0, 9, L("January", 9), 0},
      {"WORDDATE", zfmwddt, 0, 8, L("Jan", 8), 0},
      {"WORDDATE", zfmwddt, 0, 5, L("Jan", 5), 0},
      {"WORDDATE", zfmwddt, 0, 3, "Jan", 0},
      {"WORDDATE", zfmwddt, sep, 9, "September", 0},
      {"WORDDATE", zfmwddt, sep, 32, R("September 30, 1959", 32), 0},
      {"WORDDATX", zfmwddx, 0, 18, R("1 January 1960", 18), 0},
      {"WORDDATX", zfmwddx, xmas, 18, R("25 December 1960", 18), 0},
      {"WORDDATX", zfmwddx, xmas, 12, R("25 Dec 1960", 12), 0},
      {"WORDDATX", zfmwddx, 0, 9, L("January", 9), 0},
      {"DOWNAME", zfmdown, 0, 9, "   Friday", 0},
      {"DOWNAME", zfmdown, 0, 3, "Fri", 0},
      {"DOWNAME", zfmdown, xmas, 9, "   Sunday", 0},
      {"DOWNAME", zfmdown, sep, 32, R("Wednesday", 32), 0},
      {"DOWNAME", zfmdown, -0.5, 9, " Thursday", 0},
      {"WEEKDAY", zfmweek, 0, 1, "6", 0},
      {"WEEKDAY", zfmweek, xmas, 1, "1", 0},
      {"WEEKDAY", zfmweek, xmas + 6, 3, "  7", 0},
      {"MONNAME", zfmmonn, 0, 3, "Jan", 0},
      {"MONNAME", zfmmonn, 0, 9, "  January", 0},
      {"MONNAME", zfmmonn, xmas, 12, "    December", 0},
      // The first dates.
      {"DOWNAME", zfmdown, -138055, 9, "*********", 1},
      {"WEEKDAY", zfmweek, -138055, 1, "*", 1},
      {"DOWNAME", zfmdown, -138054, 9, "   Friday", 0},
      {"WEEKDAY", zfmweek, -138054, 1, "6", 0},
      {"MONNAME", zfmmonn, -138061, 9, "  January", 0},
      {"WEEKDATE", zfmwkdt, -138061, 29, R("Friday, January 1, 1582", 29), 0},
      // The last date.
      {"WEEKDATE", zfmwkdt, 6589335, 37, R("Tuesday, December 31, 20000", 37), 0},
      {"WEEKDATE", zfmwkdt, 6589335, 16, R("Tue, Dec 31, 00", 16), 0},
      {"WORDDATX", zfmwddx, 6589335, 32, R("31 December 20000", 32), 0},
      {"DOWNAME", zfmdown, 6589335, 9, "  Tuesday", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Fm(c.f, c.x, c.w), P(c.text, c.rc)) << c.name << " " << c.x << " w" << c.w;
}

// The asterisks are the same for all seven formats, but the result is not: the four that write
// whole dates return 0 and the three that write a single item return 1. The outrc column holds
// that difference.
TEST_F(WordDates, OutOfRangeMissingAndRefusedWidths) {
  const struct {
    const char* name;
    NumFmt f;
    int w;
    int outrc;
  } fmts[] = {{"WEEKDATE", zfmwkdt, 29, 0}, {"WEEKDATX", zfmwkdx, 29, 0}, {"WORDDATE", zfmwddt, 18, 0},
              {"WORDDATX", zfmwddx, 18, 0}, {"MONNAME", zfmmonn, 9, 1},  {"DOWNAME", zfmdown, 9, 1},
              {"WEEKDAY", zfmweek, 1, 1}};
  for (const auto& f : fmts) {
    // The day after the last date, the day before the first, a huge number, infinity and a NaN.
    for (double x : {6589336.0, -138062.0, 1e300, DoubleOf(0x7FF0000000000000ull), DoubleOf(0x7FF8000000000000ull)})
      EXPECT_EQ(Fm(f.f, x, f.w), P(std::string((size_t)f.w, '*'), f.outrc)) << f.name << " " << x;
    EXPECT_EQ(Fm(f.f, DoubleOf(MissBits('B')), f.w), P(R("B", f.w))) << f.name;
    EXPECT_EQ(Fm(f.f, DoubleOf(kDot), f.w), P(R(".", f.w))) << f.name;
  }
  // WEEKDATE takes widths 3 to 37 and decimals 0 to 36. The decimals are checked against that
  // fixed limit and not against the width, so 36 passes in a field of 29.
  EXPECT_EQ(Fm(zfmwkdt, 0, 38), P("<untouched>", 3));
  EXPECT_EQ(Fm(zfmwkdt, 0, 2), P("<untouched>", 3));
  EXPECT_EQ(Fm(zfmwkdt, 0, 29, 37), P("<untouched>", 3));
  EXPECT_EQ(Fm(zfmwkdt, 0, 29, -1), P("<untouched>", 3));
  EXPECT_EQ(Fm(zfmwkdt, 0, 29, 36).second, 0);
  EXPECT_EQ(Fm(zfmwkdx, 0, 38), P("<untouched>", 3));
  EXPECT_EQ(Fm(zfmwkdx, 0, 3), P("Fri", 0));
  EXPECT_EQ(Fm(zfmwddt, 0, 33), P("<untouched>", 3));
  EXPECT_EQ(Fm(zfmwddx, 0, 2), P("<untouched>", 3));
  // These three accept at most 32 characters. A width of 0 is refused too, and its expected text
  // is empty because there is no field to look at.
  for (NumFmt f : {zfmmonn, zfmdown, zfmweek}) {
    EXPECT_EQ(Fm(f, 0, 33), P("<untouched>", 3));
    EXPECT_EQ(Fm(f, 0, 0), P("", 3));
  }
}

// The test swaps pointers in the block that the handlers read, so the new words take effect at the
// next call. Entry 0 is the name of January and entry 29 that of Friday.
TEST_F(WordDates, WordsComeFromTheRegistryBlock) {
  YFGCBSTR* g = (YFGCBSTR*)vvgvgcb(9);
  ASSERT_NE(g, nullptr);
  // The old pointers are kept because the replacements are local arrays, which end with this test.
  char* oldm = g->datestgs[0];
  char* oldd = g->datestgs[29];
  // A date word starts with a byte that holds its length, here 7 for janvier and 8 for vendredi.
  char janvier[] = "\x07janvier";
  char vendredi[] = "\x08vendredi";
  g->datestgs[0] = janvier;
  g->datestgs[29] = vendredi;
  EXPECT_EQ(Fm(zfmwkdx, 0, 29), P(R("vendredi, 1 janvier 1960", 29)));
  EXPECT_EQ(Fm(zfmdown, 0, 9), P(" vendredi"));
  EXPECT_EQ(Fm(zfmmonn, 0, 5), P("janvi"));  // cut to the field
  // A long word is cut, never written beyond the field.
  char longword[] = "\x28" "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";
  // The length byte 0x28 announces 40 letters, more than the widest field of either format.
  // WEEKDATE must stop after 37 of them and DOWNAME after 32.
  g->datestgs[29] = longword;
  EXPECT_EQ(Fm(zfmwkdt, 0, 37).first, "abcdefghijklmnopqrstuvwxyzabcdefghijk");
  EXPECT_EQ(Fm(zfmwkdx, 0, 37).second, 0);
  EXPECT_EQ(Fm(zfmdown, 0, 32).first, "abcdefghijklmnopqrstuvwxyzabcdef");
  // Without this, later tests would read words through pointers to arrays that no longer exist.
  // The checks above do not leave the test early, so these lines are reached even after a
  // mismatch.
  g->datestgs[0] = oldm;
  g->datestgs[29] = oldd;
}

// The three parts come back as separate null-terminated texts without padding.
TEST_F(WordDates, WordsOfAMonthDayAndYear) {
  // Six bytes are just enough for the five digits of the year 20000 and the terminating null.
  char mw[20], dw[6], yw[6];
  EXPECT_EQ(zwrdmdy(2, 9, 1960, mw, dw, yw), 0);
  EXPECT_EQ(std::string(mw), "February");
  EXPECT_EQ(std::string(dw), "9");
  EXPECT_EQ(std::string(yw), "1960");
  zwrdmdy(12, 31, 20000, mw, dw, yw);
  EXPECT_EQ(std::string(mw) + "|" + dw + "|" + yw, "December|31|20000");
  // A year below 10 is padded to two digits.
  zwrdmdy(1, 1, 5, mw, dw, yw);
  EXPECT_EQ(std::string(yw), "05");
  // Month 13, day 0 and a missing year each give an empty text instead of an error text.
  zwrdmdy(13, 0, DoubleOf(kDot), mw, dw, yw);
  EXPECT_EQ(std::string(mw) + "|" + dw + "|" + yw, "||");
}

// The handlers share nothing but the date words, which they only read:
// threads formatting at the same time get what one thread gets.
TEST_F(WordDates, ThreadsFormatAtTheSameTime) {
  // One run joins all its texts into a single string, so comparing two strings compares every
  // value, format and position at once.
  auto run = [] {
    const struct {
      NumFmt f;
      int w;
      // DATETIME counts seconds, so its day numbers are multiplied by 86400; the other formats
      // take days as they are.
      double scale;  // days to the handler's value
    } fmts[] = {{zfmwkdx, 37, 1}, {zfmwddx, 32, 1}, {zfmdown, 9, 1},      {zfmweek, 1, 1},
                {zfmmonn, 9, 1},  {zfmdate, 9, 1},  {zfmdttm, 40, 86400}};
    std::string all;
    // The range runs from the first valid date to the last in 68 steps, and the half in the step
    // makes every second value a fraction of a day. The first value lies in the week that DOWNAME
    // and WEEKDAY refuse, so their asterisks are compared too.
    for (double x = -138061; x <= 6589335; x += 99991.5)
      for (const auto& f : fmts) all += Fm(f.f, x * f.scale, f.w).first;
    return all;
  };
  // The reference result is made before any other thread starts.
  const std::string want = run();
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own string. The vector already has its four elements and does not
  // grow, so the references stay valid.
  for (auto& g : got) threads.emplace_back([&g, &run] { g = run(); });
  // All threads must end before their results are read, and destroying a thread that was not
  // joined would end the program.
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

// The swap works in place on a field of fixed length: the day moves before the month, the comma
// goes, and the rest is right-justified. "Jan 1, 6" has 8 characters and becomes " 1 Jan 6", with
// a blank in the freed place.
TEST(WordDateSwap, DayFirst) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"   January 1, 1960", "    1 January 1960"},
      {"December 25, 1960  ", "   25 December 1960"},
      {"Jan 1, 6", " 1 Jan 6"},
      {"  January   ", "January     "},  // no comma: left-justified only
      {",x", " x"},
      {"1,", " 1"},
  };
  for (const auto& c : cases) {
    // A # on each side of the field shows a write outside it, and the call gets the address just
    // after the first one.
    std::string f = std::string("#") + c.in + "#";
    EXPECT_EQ(zfmswap(f.data() + 1, (int)strlen(c.in)), 0);
    EXPECT_EQ(f, std::string("#") + c.out + "#") << c.in;
  }
}

}  // namespace zfmwdat_test
