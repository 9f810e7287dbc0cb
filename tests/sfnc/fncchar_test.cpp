// The character functions through the registry: results, statuses, flags of
// rejected arguments, and results cut at the result's room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fnc.h"
#include "fnctest.h"
#include "hsnls.h"

namespace fncchar_test {

// One call of a function by name, with what it must leave behind: text, status, argument flags and
// a result within its room.
struct Case {
  const char* fn;
  std::vector<Arg> args;
  std::string text;  // the character result
  // 256 goes with a rejected argument or a result that cannot be given, but text may still be
  // returned: SUBSTR at position 0 returns the whole string together with 256. BYTE gives 1 for a
  // missing value.
  int rc;
  // Arguments count from 1. BYTE returns 256 without setting a flag, so a zero here does not imply
  // status 0.
  int flagged;       // the argument whose flag is set, 0 none
  // The room offered for the result. Most functions cut longer text to it and still return 0.
  int maxlen;
};

std::string Codes(int from, int to) {
  std::string s;
  // The counter is an int, so the loop can pass 255 and end; an unsigned char would wrap to 0 and
  // never stop when the last code is 255.
  for (int c = from; c <= to; ++c) s += (char)(unsigned char)c;
  return s;
}

// A std::string, so that the rows can join it to literals with +. It must stay above the table,
// because objects in one source file are initialized in the order of their definitions.
const std::string kQ = "'";

// SUBSTRN works on positions: start 0 with length 3 covers 0, 1 and 2, and only 1 and 2 exist,
// giving AB. Out() is an omitted argument and N(Dot()) a missing one; COLLATE accepts the first as
// its end but flags the second. RIGHT moves the text within its full length before cutting, so
// "ABCD  " in a room of 3 leaves two blanks and A. TRIM keeps one blank of a blank string, while
// STRIP keeps nothing.
const Case kCases[] = {
    // SUBSTR corrects a bad position or length and says so.
    {"SUBSTR", {S("ABCDE"), N(4), N(5)}, "DE", 256, 3, 200},
    {"SUBSTR", {S("ABCDE"), N(0)}, "ABCDE", 256, 2, 200},
    {"SUBSTR", {S("ABCDE"), N(6)}, "ABCDE", 256, 2, 200},
    {"SUBSTR", {S("ABCDE"), N(Dot())}, "ABCDE", 256, 2, 200},
    {"SUBSTR", {S("ABCDE"), N(2), N(0)}, "BCDE", 256, 3, 200},
    {"SUBSTR", {S("ABCDE"), N(2), N(Dot())}, "BCDE", 256, 3, 200},
    {"SUBSTR", {S("ABCDE"), N(2.9), N(2.9)}, "BC", 0, 0, 200},
    {"SUBSTR", {S("ABCDE"), N(2)}, "BC", 0, 0, 2},
    {"SUBSTR", {S(""), N(1)}, "", 256, 2, 200},
    // SUBSTRN gives what lies inside the string.
    {"SUBSTRN", {S("ABCDE"), N(0), N(3)}, "AB", 0, 0, 200},
    {"SUBSTRN", {S("ABCDE"), N(-2), N(3)}, "", 0, 0, 200},
    {"SUBSTRN", {S("ABCDE"), N(6)}, "", 0, 0, 200},
    {"SUBSTRN", {S("ABCDE"), N(2)}, "BCDE", 0, 0, 200},
    {"SUBSTRN", {S("ABCDE"), N(-5)}, "ABCDE", 0, 0, 200},
    {"SUBSTRN", {S("ABCDE"), N(2), N(9)}, "BCDE", 0, 0, 200},
    {"SUBSTRN", {S("ABCDE"), N(-1), N(100)}, "ABCDE", 0, 0, 200},
    {"SUBSTRN", {S("ABCDE"), N(2), N(0.5)}, "", 0, 0, 200},
    {"SUBSTRN", {S("ABCDE"), N(Dot())}, "", 256, 2, 200},
    {"SUBSTRN", {S("ABCDE"), N(1), N(Dot())}, "", 256, 3, 200},
    {"SUBSTRN", {S("ABCDE"), N(0), N(1e16)}, "", 256, 3, 200},
    {"SUBSTRN", {S("ABCDE"), N(1e300), N(2)}, "", 0, 0, 200},
    {"SUBSTRN", {S("ABCDE"), N(-1e300), N(2)}, "", 0, 0, 200},
    // COLLATE and its boundaries.
    {"COLLATE", {N(65), N(70)}, "ABCDEF", 0, 0, 200},
    {"COLLATE", {N(250)}, Codes(250, 255), 0, 0, 200},
    {"COLLATE", {N(250), Out(), N(20)}, Codes(250, 255), 0, 0, 200},
    {"COLLATE", {N(250), N(Dot()), N(20)}, "", 256, 2, 200},
    {"COLLATE", {N(70), N(65)}, "", 256, 2, 200},
    {"COLLATE", {N(300)}, "", 256, 1, 200},
    {"COLLATE", {N(-1)}, "", 256, 1, 200},
    {"COLLATE", {N(Dot())}, "", 256, 1, 200},
    {"COLLATE", {N(65), Out(), N(Dot())}, "", 256, 3, 200},
    {"COLLATE", {N(65), Out(), N(0)}, "", 0, 0, 200},
    {"COLLATE", {N(65), Out(), N(3)}, "ABC", 0, 0, 2 + 1},
    {"COLLATE", {N(65), N(70), N(1)}, "ABCDEF", 0, 0, 200},
    {"COLLATE", {N(65), N(1000)}, "ABCD", 0, 0, 4},
    {"COLLATE", {N(254), N(257)}, Codes(254, 255) + Codes(0, 1), 0, 0, 200},
    {"COLLATE", {N(0), N(1000)}, Codes(0, 255), 0, 0, 1000},
    {"COLLATE", {Out()}, Codes(0, 3), 0, 0, 4},
    {"COLLATE", {N(0)}, Codes(0, 255), 0, 0, 300},
    // COMPBL, COMPRESS
    {"COMPBL", {S("  A   B")}, " A B", 0, 0, 200},
    {"COMPBL", {S("A  B  ")}, "A B ", 0, 0, 200},
    {"COMPRESS", {S("A-B C"), S("- ")}, "ABC", 0, 0, 200},
    {"COMPRESS", {S("A B")}, "AB", 0, 0, 200},
    {"COMPRESS", {S("A B"), S("")}, "A B", 0, 0, 200},
    {"COMPRESS", {S("A B C D")}, "AB", 0, 0, 2},
    // DEQUOTE
    {"DEQUOTE", {S(kQ + "ab" + kQ + kQ + "c" + kQ)}, "ab" + kQ + "c", 0, 0, 200},
    {"DEQUOTE", {S("\"ab\"cd")}, "ab", 0, 0, 200},
    {"DEQUOTE", {S("\"a\"\"b\"")}, "a\"b", 0, 0, 200},
    {"DEQUOTE", {S("abc")}, "abc  ", 0, 0, 5},
    {"DEQUOTE", {S("abcdef")}, "abc", 0, 0, 3},
    {"DEQUOTE", {S("'abcdef'")}, "abc", 0, 0, 3},
    {"DEQUOTE", {S("'ab")}, "ab", 0, 0, 200},
    {"DEQUOTE", {S("")}, "", 0, 0, 200},
    // LEFT, RIGHT, TRIM, STRIP
    {"LEFT", {S("  AB")}, "AB  ", 0, 0, 200},
    {"LEFT", {S("   ")}, "   ", 0, 0, 200},
    {"LEFT", {S("  ABCD")}, "ABC", 0, 0, 3},
    {"RIGHT", {S("AB  ")}, "  AB", 0, 0, 200},
    {"RIGHT", {S("ABCD  ")}, "  A", 0, 0, 3},
    {"RIGHT", {S("ABCD      ")}, "   ", 0, 0, 3},
    {"RIGHT", {S("ABCD ")}, " AB", 0, 0, 3},
    {"TRIM", {S("")}, " ", 0, 0, 200},
    {"TRIM", {S("   ")}, " ", 0, 0, 200},
    {"TRIM", {S(" AB  ")}, " AB", 0, 0, 200},
    {"TRIM", {S("ABCD ")}, "AB", 0, 0, 2},
    {"STRIP", {S("   ")}, "", 0, 0, 200},
    {"STRIP", {S("")}, "", 0, 0, 200},
    {"STRIP", {S("  AB C  ")}, "AB C", 0, 0, 200},
    {"STRIP", {S(" x" + std::string(40, ' '))}, "x", 0, 0, 200},
    {"STRIP", {S(" xy z" + std::string(17, ' '))}, "xy z", 0, 0, 200},
    {"STRIP", {S(std::string(33, ' '))}, "", 0, 0, 200},
    {"STRIP", {S("  ABCDEF  ")}, "ABC", 0, 0, 3},
    // REPEAT, REVERSE
    {"REPEAT", {S("AB"), N(2)}, "ABABAB", 0, 0, 200},
    {"REPEAT", {S("AB"), N(200)}, "", 256, 2, 200},
    {"REPEAT", {S("AB"), N(-1)}, "", 256, 2, 200},
    {"REPEAT", {S("AB"), N(Dot())}, "", 256, 2, 200},
    {"REPEAT", {S(""), N(3)}, "", 0, 0, 200},
    {"REPEAT", {S("ABC"), N(2)}, "ABCAB", 0, 0, 5},
    {"REVERSE", {S("ABCDE")}, "EDC", 0, 0, 3},
    {"REVERSE", {S("ABC ")}, " CBA", 0, 0, 200},
    // TRANWRD
    {"TRANWRD", {S("a-b-c"), S("-"), S("")}, "a b c", 0, 0, 200},
    {"TRANWRD", {S("a-b-c"), S("-"), S("--")}, "a--b--c", 0, 0, 200},
    {"TRANWRD", {S("aXXbXX"), S("XX"), S("Y")}, "aYbY", 0, 0, 200},
    {"TRANWRD", {S("ab ab"), S("ab "), S("c")}, "cab", 0, 0, 200},
    {"TRANWRD", {S("abc"), S("x"), S("y")}, "abc", 0, 0, 200},
    {"TRANWRD", {S(""), S("x"), S("y")}, "", 0, 0, 200},
    {"TRANWRD", {S("abc"), S(""), S("xy")}, "xyxyx", 0, 0, 5},
    {"TRANWRD", {S("a-b-c"), S("-"), S("+++")}, "a+++b", 0, 0, 5},
    // QUOTE, BYTE, LOWCASE, UPCASE
    {"QUOTE", {S("a\"b")}, "\"a\"\"b\"", 0, 0, 200},
    {"QUOTE", {S("")}, "\"\"", 0, 0, 200},
    {"QUOTE", {S("ab"), S("'")}, "\"ab\"", 0, 0, 200},
    {"BYTE", {N(65.9)}, "A", 0, 0, 200},
    {"BYTE", {N(0)}, std::string(1, '\0'), 0, 0, 200},
    {"BYTE", {N(255)}, "\xff", 0, 0, 200},
    {"BYTE", {N(256)}, "", 256, 0, 200},
    {"BYTE", {N(-0.5)}, "", 256, 0, 200},
    {"BYTE", {N(Dot())}, "", 1, 0, 200},
    {"BYTE", {N(65)}, "", 0, 0, 0},
    {"LOWCASE", {S("AbC1")}, "abc1", 0, 0, 200},
    {"LOWCASE", {S("ABCD")}, "ab", 0, 0, 2},
    {"UPCASE", {S("aBc-\xe9")}, "ABC-\xe9", 0, 0, 200},
};

TEST(FncChar, Cases) {
  int i = 0;
  for (const Case& c : kCases) {
    ++i;
    if (c.maxlen < 0) continue;
    // A new call site for each row, so flags and lengths from one row cannot leak into the next.
    Site s(c.args, c.maxlen);
    EXPECT_EQ(s.Call(c.fn), c.rc) << i << " " << c.fn;
    EXPECT_EQ(s.Text(), c.text) << i << " " << c.fn;
    // The text alone cannot show bytes written after the room, so this is checked separately, also
    // for rows that expect an error.
    EXPECT_TRUE(s.WithinRoom()) << i << " " << c.fn;
    // Goes through all the arguments, not just the expected one, so a flag set on the wrong
    // argument fails too.
    for (size_t k = 1; k <= c.args.size(); ++k)
      EXPECT_EQ(s.Flags((int)k), (int)k == c.flagged ? 1 : 0) << i << " " << c.fn << " argument " << k;
  }
}

TEST(FncChar, RepeatStopsAtTwoHundred) {
  // The count is the number of extra copies, so 199 asks for 200 copies or 400 characters. The
  // room is 300, yet the result stops at 200, which shows a limit separate from the room. A count
  // of 200 is rejected in the table above.
  Site s({S("AB"), N(199)}, 300);
  EXPECT_EQ(s.Call("REPEAT"), 0);
  EXPECT_EQ(s.Text().size(), 200u);
  EXPECT_EQ(s.Text().substr(196), "ABAB");
}

// With an empty target every step finds it without reading on: the loop
// ends once the result is full.
TEST(FncChar, TranwrdWithEmptyTargetEnds) {
  // The empty replacement counts as one blank, so each step adds a blank and the result is 200 of
  // them. The limit on the result is the only thing that ends the loop.
  Site s({S("abc"), S(""), S("")}, 200);
  EXPECT_EQ(s.Call("TRANWRD"), 0);
  EXPECT_EQ(s.Text(), std::string(200, ' '));
  EXPECT_TRUE(s.WithinRoom());
}

TEST(FncChar, QuoteThatDoesNotFitLeavesTheLength) {
  // The quoted text needs 6 characters: three of its own, one for the doubled quote and two around
  // it. All the rooms here are smaller.
  for (int maxlen : {0, 1, 2, 4, 5}) {
    Site s({S("a\"b")}, maxlen);
    // A marker larger than any room tried, so it cannot be mistaken for a length set by the call.
    s.r()->curlen = 17;
    EXPECT_EQ(s.Call("QUOTE"), 256) << maxlen;
    EXPECT_EQ(s.r()->curlen, 17) << maxlen;
    EXPECT_TRUE(s.WithinRoom()) << maxlen;
  }
  // The exact fit: 6 characters in a room of 6 must succeed, which fixes the limit from the other
  // side.
  Site s({S("a\"b")}, 6);
  EXPECT_EQ(s.Call("QUOTE"), 0);
  EXPECT_EQ(s.Text(), "\"a\"\"b\"");
}

TEST(FncChar, QuoteHelper) {
  char buf[16];
  EXPECT_EQ(zquote("ab", 2, buf, 16), 4);
  EXPECT_EQ(std::string(buf, 4), "\"ab\"");
  // The helper returns the length written, or a negative number when the room is too small; here 4
  // characters are needed and 3 offered.
  EXPECT_LT(zquote("ab", 2, buf, 3), 0);
  // The quote inside is doubled, so two characters become five and a room of 4 falls short by one.
  EXPECT_LT(zquote("a\"", 2, buf, 4), 0);
  EXPECT_LT(zquote("", 0, buf, 1), 0);
  EXPECT_EQ(zquote("", 0, buf, 2), 2);
}

TEST(FncChar, CollateHelper) {
  // One place for each byte value, the longest run the calls below can ask for.
  char buf[256];
  EXPECT_EQ(zcollat(buf, 65, 70, 0), 6);
  EXPECT_EQ(std::string(buf, 6), "ABCDEF");
  // With -1 for both the end and the count the run goes on to 255, which makes 6 characters from
  // 250. A count of 3 in the next call shortens it.
  EXPECT_EQ(zcollat(buf, 250, -1, -1), 6);
  EXPECT_EQ(zcollat(buf, 250, -1, 3), 3);
  // An end above 255 stops at 255 here, whereas COLLATE called by name wraps: 254 to 257 gives
  // 254, 255, 0, 1.
  EXPECT_EQ(zcollat(buf, 250, 300, 0), 6);
  // An end before the start gives length 0 without an error; it is the named function that flags
  // the argument.
  EXPECT_EQ(zcollat(buf, 10, 5, 0), 0);
}

TEST(FncChar, NumericResults) {
  struct NCase {
    const char* fn;
    std::vector<Arg> args;
    double want;
  };
  // INDEX counts from 1 and gives 0 when nothing is found, also for an empty search text. Trailing
  // blanks of the search text count, so "C " is not found in ABC. LENGTH ignores trailing blanks
  // but never goes below 1, while RANK of an empty string is 0.
  const NCase cases[] = {
      {"INDEX", {S("ABCABC"), S("CA")}, 3},  {"INDEX", {S("ABC"), S("C ")}, 0},
      {"INDEX", {S("ABC"), S("")}, 0},       {"INDEX", {S(""), S("A")}, 0},
      {"INDEX", {S("AB"), S("ABC")}, 0},     {"INDEX", {S("AAAB"), S("AAB")}, 2},
      {"INDEX", {S("ABC"), S("ABC")}, 1},    {"LENGTH", {S("   ")}, 1},
      {"LENGTH", {S("AB  ")}, 2},            {"LENGTH", {S("")}, 1},
      {"LENGTH", {S(" A")}, 2},              {"RANK", {S("A")}, 65},
      {"RANK", {S("\xff")}, 255},            {"RANK", {S("")}, 0},
  };
  for (const NCase& c : cases) {
    Site s(c.args);
    EXPECT_EQ(s.Call(c.fn), 0) << c.fn;
    EXPECT_EQ(*s.num(), c.want) << c.fn << " " << c.args[0].s;
  }
  // The type byte "x" in the count slot asks for the length itself.
  Site x({S("AB  ")});
  // Must be set after the site is built and before the call. The same text gives 2 in the table
  // above, and with this type the two trailing blanks are counted as well.
  x.p()->par[0].type = 'x';
  EXPECT_EQ(x.Call("LENGTH"), 0);
  EXPECT_EQ(*x.num(), 4);
}

// The case functions use the data environment's methods when the call has
// one.
int gUpcalls = 0;
// Overwrites the text in place with stars, which no ASCII case rule could produce from abc, so the
// result proves that this method ran.
void MarkUp(HS_NLSENV*, char* s, int n) {
  ++gUpcalls;
  for (int i = 0; i < n; ++i) s[i] = '*';
}

TEST(FncChar, CaseByTheDataEnvironment) {
  // Starts with every member empty; just the two case methods are then filled in, both with the
  // same function.
  HS_NLSENV env{};
  env.nls_upcase = MarkUp;
  env.nls_lowcase = MarkUp;
  // Holds the address of the local record, so both must outlive the calls in the loop below.
  XF_ENV xfenv{&env, nullptr};
  for (const char* fn : {"UPCASE", "LOWCASE"}) {
    Site s({S("abc")});
    s.p()->xfenv = &xfenv;
    // Reset for each function, because exactly one call for the whole string is expected, not one
    // for each character.
    gUpcalls = 0;
    EXPECT_EQ(s.Call(fn), 0);
    EXPECT_EQ(s.Text(), "***");
    EXPECT_EQ(gUpcalls, 1);
  }
  // An environment record without a data environment: the ASCII rules.
  XF_ENV none{nullptr, nullptr};
  // The pointer to the record is set but the data environment inside it is null, so the function
  // must test both levels before it uses a method.
  Site s({S("abc")});
  s.p()->xfenv = &none;
  EXPECT_EQ(s.Call("UPCASE"), 0);
  EXPECT_EQ(s.Text(), "ABC");
}

}  // namespace fncchar_test
