// The directive language: each directive's columns, line types, wrapping at
// blanks and split marks, continuation indents and tabs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>

#include "vvtest.h"
#include "yp.h"

namespace ypfmt_test {

using FormatterTest = ProcessBlock;

// Formats with `fmt` on the log line, writes it and answers the text of the
// lines written (without their carriage-control bytes).
std::vector<std::string> Lines(const std::function<void()>& fmt) {
  // The hook has to be in place before fmt runs, because text longer than a line is already
  // written while it is being formatted. The xpout that follows writes what is still on the line,
  // so the answer covers both.
  HookLines hook;
  fmt();
  xpout();
  return hook.Texts();
}

// Variadic front for xpsf, which takes a va_list. It passes the format length fl through and
// returns xpsf's result; with fl = -1 the format runs to its NUL.
int Xpsf(const char* fs, int fl, ...) {
  va_list ap;
  va_start(ap, fl);
  int r = xpsf(fs, fl, ap);
  va_end(ap);
  return r;
}

// For cases that expect exactly one line. Another count comes back as a text such as "<2 lines>",
// so the comparison fails and shows how many lines there were.
std::string Line(const std::function<void()>& fmt) {
  std::vector<std::string> l = Lines(fmt);
  return l.size() == 1 ? l[0] : "<" + std::to_string(l.size()) + " lines>";
}

TEST_F(FormatterTest, DirectiveColumns) {
  // Static, so that the lambdas below can use it without a capture.
  static int seven = 7;
  static long big = 1234567890123L;
  YPMEMNAM mem;
  // The fields are blank-padded and carry no NUL; namelen gives the length of the name, here 5
  // including two blanks. The expected "LIB.MEM" shows that the padding is dropped on output.
  memcpy(mem.libref, "LIB     ", 8);
  mem.namelen = 5;
  memcpy(mem.name, "MEM  ", 5);
  memcpy(mem.memtype, "DATA    ", 8);
  YPMEMNAM nomem = mem;
  // A zero name length means that there is no member, so even %7y prints the libref alone.
  nomem.namelen = 0;
  const unsigned char bytes[] = {0x01, 0xAB, 0x7F};
  // A number too wide for its field is shortened to the best form that fits: 1234567 in 5 columns
  // gives 123E4. %ld without a width has 12 columns, so 123456789012 is printed whole, while the
  // 13 digits of 1234567890123 become 1.2345679E12.
  struct Case {
    const char* what;
    // Tabs without a number go to the next multiple of four: from column count 0 to 4, from 2 to
    // 4, and from 4 to 8. An unsigned number is a column counted from 1, so 6 after "a" leaves
    // four blanks before x; a sign makes the move relative to the current position.
    std::function<void()> fmt;
    // The packed position of %q holds the line above the low eight bits and the column in them: 12
    // * 256 + 5 prints as 12:5. A negative %z number leaves blanks as wide as the prefix, 14 for
    // "RYXO_WARNING: " and 12 for "RYXO_ERROR: ".
    std::string text;
  } cases[] = {
      {"%5d", [] { xps("%5d", 42); }, "   42"},
      {"%d", [] { xps("%d", 42); }, "42"},
      {"%d negative", [] { xps("%d", -42); }, "-42"},
      {"%0d", [] { xps("a%0db", 42); }, "ab"},
      {"%i", [] { xps("%3i|", 5); }, "  5|"},
      {"%@d", [] { xps("%@d", &seven); }, "7"},
      {"%ld", [] { xps("%ld", 123456789012L); }, "123456789012"},
      {"%5d too wide: best fit", [] { xps("%5d", 1234567); }, "123E4"},
      {"%ld too wide: best fit", [] { xps("%ld", 1234567890123L); }, "1.2345679E12"},
      {"%@ll", [] { xps("%@ll", &big); }, "1234567890123"},
      {"%-8b", [] { xps("%-8b|", "AB  CD  "); }, "AB  CD|"},
      {"%8b", [] { xps("%8b|", "AB  CD  "); }, "AB|"},
      {"%b", [] { xps("%b|", "LIB1 X"); }, "LIB1|"},
      {"%c", [] { xps("<%c>", 'Q'); }, "<Q>"},
      {"%s", [] { xps("[%s]", "text"); }, "[text]"},
      {"%*s", [] { xps("[%*s]", 3, "abcdef"); }, "[abc]"},
      {"%*s stops at a NUL", [] { xps("[%*s]", 6, "ab\0cd"); }, "[ab]"},
      {"%.6s", [] { xps("[%.6s]", "ab"); }, "[ab    ]"},
      {"%.-6s", [] { xps("[%.-6s]", "ab  "); }, "[    ab]"},
      {"%0s", [] { xps("[%0s]", "ab"); }, "[]"},
      {"%x", [] { xps("%x", 255); }, "000000FF"},
      {"%4x", [] { xps("%4x", 0xAB); }, "00AB"},
      {"%4x negative", [] { xps("%4x", -1); }, "FFFF"},
      {"%lx", [] { xps("%lx", 0x1234L); }, "0000000000001234"},
      {"%p", [] { xps("%p", (void*)0xABCDEF); }, "0000000000ABCDEF"},
      {"%3o", [&] { xps("%3o", bytes); }, "01AB7F"},
      {"%o without a width", [&] { xps("[%o]", bytes); }, "[]"},
      {"%q none", [] { xps("%q", 0L); }, "<no line/column information available>"},
      {"%q", [] { xps("%q", 12L * 256 + 5); }, "12:5"},
      {"%2q", [] { xps("%2q", 12L * 256 + 5); }, "line 12 column 5"},
      {"%3y", [&] { xps("%3y", &mem); }, "LIB.MEM"},
      {"%7y", [&] { xps("%y", &mem); }, "LIB.MEM.DATA"},
      {"%4y", [&] { xps("%4y", &mem); }, "DATA"},
      {"%1y", [&] { xps("%1y", &mem); }, "LIB"},
      {"%7y without a member", [&] { xps("%7y", &nomem); }, "LIB"},
      {"%%", [] { xps("100%%"); }, "100%"},
      {"letter without a meaning", [] { xps("%v%J"); }, "vJ"},
      {"comment", [] { xps("%/skipped/d", 5); }, "5"},
      {"%t at 0", [] { xps("%tx"); }, "    x"},
      {"%t at 4", [] { xps("abcd%tx"); }, "abcd    x"},
      {"%t at 2", [] { xps("ab%tx"); }, "ab  x"},
      {"%*t", [] { xps("a%*tx", 6); }, "a    x"},
      {"%+3t", [] { xps("a%+3tx"); }, "a   x"},
      {"%-2t", [] { xps("abcd%-2tx"); }, "abxd"},
      {"%1z", [] { xps("%1ztext"); }, "RYXO_ERROR: text"},
      {"%2z", [] { xps("%2ztext"); }, "RYXO_WARNING: text"},
      {"%3z", [] { xps("%3ztext"); }, "RYXO_NOTE: text"},
      {"%4z", [] { xps("%4ztext"); }, "RYXO_FATAL: text"},
      {"%0z", [] { xps("%0ztext"); }, ": text"},
      {"%-2z", [] { xps("%-2zX"); }, std::string(14, ' ') + "X"},
      {"%-1z", [] { xps("%-1zX"); }, std::string(12, ' ') + "X"},
      {"%1.1z", [] { xps("%1.1zX"); }, "X"},
      {"%5f", [] { xps("%5f", 3.14159); }, " 3.14"},
      {"%f", [] { xps("[%f]", 2.5); }, "[2.50]"},
      {"%.1f", [] { xps("[%.1f]", 2.26); }, "[2.3]"},
      {"%0f", [] { xps("[%0f]", 2.5); }, "[]"},
      {"%g", [] { xps("[%g]", 3.25); }, "[3.25]"},
      {"%10g", [] { xps("[%10g]", 0.1); }, "[       0.1]"},
      {"%g missing", [] { xps("[%g]", std::nan("")); }, "[.]"},
      {"%e", [] { xps("[%e]", 31415.9); }, "[3.14E+04]"},
  };
  // Line writes out what it formats, so a case does not start behind the text of the one before
  // it.
  for (const Case& c : cases) EXPECT_EQ(Line(c.fmt), c.text) << c.what;
}

// H sets the line type from its number, and an unlisted number such as 10 gives the plain type d.
// The kind prefix sets the type too: fatal shares e with error, and %2.1z sets w.
TEST_F(FormatterTest, LineTypes) {
  LINESTR* log = xpplog();
  struct Case {
    const char* fmt;
    char type;
  } cases[] = {{"%5H", 'f'}, {"%H", 'h'}, {"%0h", 'd'}, {"%9h", 'm'}, {"%10h", 'd'},
               {"%1z", 'e'}, {"%2z", 'w'}, {"%3z", 'n'}, {"%4z", 'e'}, {"%2.1z", 'w'}};
  for (const Case& c : cases) {
    HookLines hook;
    xps(c.fmt);
    EXPECT_EQ(log->type, c.type) << c.fmt;
    xpout();
    // The type belongs to one line. Writing that line must put d back, or the next plain line
    // would inherit the type.
    EXPECT_EQ(log->type, 'd') << c.fmt << ": restored when the line is written";
  }
}

// "RYXO_ERROR: " is 12 characters long, so both the column and the indent for continuation lines
// are 12 after the prefix. The indent goes back to 0 with the write, so a later message starts at
// the left.
TEST_F(FormatterTest, KindPrefixSetsTheContinuationIndent) {
  LINESTR* log = xpplog();
  HookLines hook;
  xps("%1z");
  EXPECT_EQ(log->cindent, 12);
  EXPECT_EQ(log->colnum, 12);
  xpout();
  EXPECT_EQ(log->cindent, 0);
}

// A line holds 256 columns. With no blank to break at, 300 characters are cut hard into 256 and
// 44.
TEST_F(FormatterTest, LongTextWithoutBlanksFillsTheLine) {
  std::string text(300, 'a');
  std::vector<std::string> lines = Lines([&] { xps("%s", text.c_str()); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(256, 'a'));
  EXPECT_EQ(lines[1], std::string(44, 'a'));
  // Plain characters wrap the same way.
  lines = Lines([&] { xps(text.c_str()); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(256, 'a'));
  EXPECT_EQ(lines[1], std::string(44, 'a'));
}

TEST_F(FormatterTest, TextWrapsAtTheLastBlankBeforeColumn257) {
  // The words come out nine characters long, blank included, so the blanks stand at indexes 8, 17
  // and so on. The last one at or before index 255 is 251, which gives a first line of 252
  // characters and a second of 18.
  std::string text;
  for (int i = 0; i < 30; ++i) text += "word" + std::to_string(i % 10) + "789 ";  // 10 per word
  size_t lastblank = text.rfind(' ', 255);  // column lastblank + 1
  for (bool asdirective : {false, true}) {
    std::vector<std::string> lines =
        Lines([&] { asdirective ? xps("%s", text.c_str()) : xps(text.c_str()); });
    ASSERT_EQ(lines.size(), 2u) << asdirective;
    // The blank at which the line breaks stays at the end of the first line; it is neither dropped
    // nor carried over.
    EXPECT_EQ(lines[0], text.substr(0, lastblank + 1)) << asdirective;
    EXPECT_EQ(lines[1], text.substr(lastblank + 1)) << asdirective;
  }
}

// The prefix takes 12 columns, so the last blank that fits is at index 239 of the text. The first
// line holds 240 characters of it, and the other 60 follow the 12-blank indent.
TEST_F(FormatterTest, WrappedMessageContinuesUnderItsFirstWord) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "abcdefghi ";
  std::vector<std::string> lines = Lines([&] { xps("%1z%s", text.c_str()); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 12), "RYXO_ERROR: ");
  ASSERT_GT(lines[1].size(), 12u);
  EXPECT_EQ(lines[1].substr(0, 12), std::string(12, ' '));
  EXPECT_NE(lines[1][12], ' ');
  // Without prefix and indent, the two parts must join to the original text, so wrapping neither
  // loses nor doubles a character.
  EXPECT_EQ(lines[0].substr(12) + lines[1].substr(12), text);
}

// The mark %w stands after 250 characters. In the first case " xyz" reaches column 254 and seven
// more would end at 261, so the line is cut at the mark and the tail moves down with its leading
// blank.
TEST_F(FormatterTest, SplitMarkMovesTheTailBeforeAFieldThatDoesNotFit) {
  std::string head(250, 'a');
  struct Case {
    const char* what;
    std::function<void()> fmt;
    std::string second;
  } cases[] = {
      {"text", [&] { xps("%s%w xyz%s", head.c_str(), "0123456"); }, " xyz0123456"},
      {"number", [&] { xps("%s%w x%12d", head.c_str(), 42); }, " x          42"},
      {"plain text", [&] { xps("%s%w bcdefghijk", head.c_str()); }, " bcdefghijk"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = Lines(c.fmt);
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[0], head) << c.what;
    EXPECT_EQ(lines[1], c.second) << c.what;
  }
}

// 250 + 10 columns exceed 256. The field is not divided: it moves to the new line whole, with its
// eight leading blanks.
TEST_F(FormatterTest, FieldThatDoesNotFitStartsANewLine) {
  std::string head(250, 'a');
  std::vector<std::string> lines = Lines([&] { xps("%s%10d", head.c_str(), 42); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], head);
  EXPECT_EQ(lines[1], "        42");
}

TEST_F(FormatterTest, NewLineDirectives) {
  EXPECT_EQ(Lines([] { xps("ab%ncd"); }), (std::vector<std::string>{"ab", "cd"}));
  // The log line is not paged: a skip of 3 writes the line alone.
  EXPECT_EQ(Lines([] { xps("ab%3ncd"); }), (std::vector<std::string>{"ab", "cd"}));
  // The negative form starts the new line under the message text, here after the 14 columns of
  // "RYXO_WARNING: ".
  EXPECT_EQ(Lines([] { xps("%2zab%-2ncd"); }),
            (std::vector<std::string>{"RYXO_WARNING: ab", std::string(14, ' ') + "cd"}));
  // A margin set by M is where a wrapped line goes on.
  std::string text(300, 'x');
  // The margin is taken at column count 3, after "abc". The first line then has room for 253 of
  // the 300 x, and the remaining 47 follow three blanks.
  std::vector<std::string> lines = Lines([&] { xps("abc%m%s", text.c_str()); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "   " + std::string(47, 'x'));
}

// %20t brings the length to 19, and %5t goes back so that x lands in column 5. The length stays
// 19, so the line is written with 14 blanks after the x.
TEST_F(FormatterTest, TabBackwardsKeepsTheLineLength) {
  HookLines hook;
  EXPECT_EQ(Xpsf("%20t%5tx", -1), 19);
  EXPECT_EQ(xpplog()->colnum, 19);
  xpout();
  ASSERT_EQ(hook.Texts().size(), 1u);
  EXPECT_EQ(hook.Texts()[0], "    x" + std::string(14, ' '));
}

// Column 300 does not exist on a 256-column line. The current line is written, and the text after
// the tab starts at the left of the next one.
TEST_F(FormatterTest, TabBeyondTheLineWritesIt) {
  EXPECT_EQ(Lines([] { xps("ab%300tcd"); }), (std::vector<std::string>{"ab", "cd"}));
}

TEST_F(FormatterTest, FormatLengthEndsTheText) {
  // Both calls add to the same log line, so the hook sees a single line at the end.
  HookLines hook;
  Xpsf("ab%5dcd", 4, 42);  // the directive is cut short: nothing of it
  Xpsf("xy%dz", 4, 7);
  xpout();
  EXPECT_EQ(hook.Texts(), (std::vector<std::string>{"abxy7"}));
}

TEST_F(FormatterTest, CentredLine) {
  LINESTR* log = xpplog();
  // Centring takes effect only when the line allows it. The shift is half of the free columns:
  // (256 - 4) / 2 = 126 for "abcd".
  log->center = 1;
  std::vector<std::string> lines = Lines([] { xps("%aabcd"); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(126, ' ') + "abcd");
  // Centring not allowed: no shift.
  log->center = 0;
  EXPECT_EQ(Lines([] { xps("%aabcd"); }), (std::vector<std::string>{"abcd"}));
}

}  // namespace ypfmt_test
