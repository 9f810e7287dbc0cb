/*
 * Checks the string routines that work on blank-padded fields and counted strings: comparing,
 * searching, justifying, moving, translating, parsing numbers and checking names. Most tests run a
 * table of inputs through a routine and compare the returned code, the changed buffer and the
 * values stored through pointers. Routines that edit in place get a fresh writable copy where the
 * case needs one. In many calls a length of -1 means that the text ends at its NUL. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tkbits.h"
#include "zstr.h"

namespace zstr_test {

using testkit::DoubleOf;

// ---------------------------------------------------------------- compare

TEST(Compare, BlankPaddedTable) {
  // The sign of the result gives the order and its size the 1-based position of the first
  // difference, with the shorter operand treated as if padded with blanks. "abc" against "abd"
  // differs at the third byte and is lower, so -3.
  struct Case {
    const char* s1;
    int l1;
    const char* s2;
    int l2;
    int want;
  } cases[] = {
      {"abc", 3, "abc  ", 5, 0},
      {"abc", 3, "abd", 3, -3},
      {"abc", 3, "ab", 2, 3},
      {"abc", 3, "abc \t", 5, 5},   // TAB below blank: s1 is higher
      {"abc \t", 5, "abc", 3, -5},  // the same, longer operand first
      {"abc  x", 6, "abc", 3, 6},   // above blank in the longer s1
      {"abc", 3, "abc  x", 6, -6},  // above blank in the longer s2
      {"abc", -1, "abc ", 4, 0},    // NUL-terminated
      {nullptr, 5, "   ", 3, 0},    // null: length 0
      {nullptr, 0, "a", 1, -1},
      {"\xe9", 1, "z", 1, 1},       // unsigned bytes
      {"", 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zstrcom(c.s1, c.l1, c.s2, c.l2), c.want) << (c.s1 ? c.s1 : "(null)") << " vs " << c.s2;
    // vzstcom must give the same number as zstrcom, position included.
    EXPECT_EQ(vzstcom(c.s1, c.l1, c.s2, c.l2), c.want);
  }
}

// Every pair of lengths 0..40 and every position of the first difference,
// inside the common part and in the longer operand's padding, with bytes
// on both sides of the blank and of 0x80 and a second, opposite difference
// behind the first: the sign and the 1-based position of the first one.
TEST(Compare, EveryLengthAndFirstDifference) {
  struct Pair {
    unsigned char x, y;  // x in the first operand, y in the second
  } pairs[] = {{'a', 'b'}, {'b', 'a'}, {0x80, 0x7F}, {0x7F, 0x80}, {0xFF, 0x00},
               {0x00, 0xFF}, {' ', '!'}, {'\t', ' '}, {0xC3, 0xC4}};
  const unsigned char padding[] = {'!', '\t', 0x80, 0xFF, 0x00, 0x1F};
  for (int la = 0; la <= 40; la++) {
    for (int lb = 0; lb <= 40; lb++) {
      const int common = la < lb ? la : lb;
      const int longer = la > lb ? la : lb;
      std::string a(la, ' '), b(lb, ' ');
      // The common part is filled with equal letters, so the only differences are those planted
      // below.
      for (int i = 0; i < common; i++) a[i] = b[i] = (char)('A' + i % 26);
      for (int i = common; i < la; i++) a[i] = ' ';
      EXPECT_EQ(zstrcom(a.data(), la, b.data(), lb), 0) << la << " " << lb;
      for (int d = 0; d < longer; d++) {
        if (d < common) {
          for (const Pair& p : pairs) {
            std::string x = a, y = b;
            x[d] = (char)p.x;
            y[d] = (char)p.y;
            // The same pair is planted three bytes later with its sides exchanged. A comparison
            // that reported the later difference would get both the sign and the position wrong.
            if (d + 3 < common) {  // a later difference the other way
              x[d + 3] = (char)p.y;
              y[d + 3] = (char)p.x;
            }
            const int want = p.x < p.y ? -(d + 1) : d + 1;
            EXPECT_EQ(zstrcom(x.data(), la, y.data(), lb), want) << la << " " << lb << " at " << d;
            EXPECT_EQ(zstrcom(y.data(), lb, x.data(), la), -want) << la << " " << lb << " at " << d;
          }
        } else {
          for (unsigned char c : padding) {
            // This branch is reached only when the lengths differ, since d lies past the common
            // part; l is then the longer operand.
            std::string& l = la > lb ? a : b;
            std::string x = l;
            x[d] = (char)c;
            // The byte after the difference lies on the other side of the blank, so only the first
            // one gives the right sign. With la 5, lb 3, d 3 and a TAB, the result is -4; with the
            // operands' lengths exchanged it is 4.
            if (d + 1 < longer) x[d + 1] = (char)(c < ' ' ? 0xFF : 0x00);
            const int want = c < ' ' ? -(d + 1) : d + 1;  // the longer side's byte against a blank
            const int got = la > lb ? zstrcom(x.data(), la, b.data(), lb) : zstrcom(a.data(), la, x.data(), lb);
            EXPECT_EQ(got, la > lb ? want : -want) << la << " " << lb << " at " << d;
          }
        }
      }
    }
  }
}

TEST(Compare, CaseBlindAndEquality) {
  EXPECT_EQ(wzstcmn("Abc", 3, "aBD", 3), -3);
  EXPECT_EQ(wzstcmn("Abc", 3, "aBC  ", 5), 0);
  EXPECT_EQ(wzstcmn("abc", 3, "ABC`", 4), -4);  // '`' above blank in s2
  // zstreqn answers 1 for equal, unlike the comparisons, where 0 means equal.
  EXPECT_EQ(zstreqn("Abc", 3, "aBC", 3), 1);
  EXPECT_EQ(zstreqn("Abc", 3, "aBC ", 4), 0);  // lengths differ: no padding
  EXPECT_EQ(zstreqn("Abc", 3, "aBD", 3), 0);
}

TEST(Compare, ZcomoffOrdersMissingValuesBelowNumbers) {
  // The list is in the expected order, so comparing two indices gives the expected sign. The
  // missing values must rank below even a negative number.
  const std::vector<double> ascending = {
      DoubleOf(0xFFFFFF0000000000ull),  // ._
      DoubleOf(0xFFFFFE0000000000ull),  // .
      DoubleOf(0xFFFFFD0000000000ull),  // .A
      DoubleOf(0xFFFFE40000000000ull),  // .Z
      -1.0, 2.0};
  char a[16], b[16];
  for (size_t i = 0; i < ascending.size(); i++) {
    for (size_t j = 0; j < ascending.size(); j++) {
      // The doubles sit at offset 4 in plain byte buffers and are copied in with memcpy, which
      // needs no alignment. The third argument picks the kind of data: -1 for doubles, 0 for
      // 32-bit integers, a positive number for that many bytes.
      memcpy(a + 4, &ascending[i], 8);
      memcpy(b + 4, &ascending[j], 8);
      const int want = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(zcomoff(a, b, -1, 4), want) << i << " " << j;
    }
  }
  // Unordered numbers compare equal; so do -0.0 and 0.0.
  const double nan = std::nan(""), zero = 0.0, mzero = -0.0;
  // This NaN is not one of the missing-value patterns above, and it compares equal to zero instead
  // of ranking below it.
  memcpy(a, &nan, 8);
  memcpy(b, &zero, 8);
  EXPECT_EQ(zcomoff(a, b, -1, 0), 0);
  memcpy(a, &mzero, 8);
  EXPECT_EQ(zcomoff(a, b, -1, 0), 0);
}

TEST(Compare, ZcomoffIntegersAndBytes) {
  const int32_t neg = -5, pos = 3;
  EXPECT_EQ(zcomoff(&neg, &pos, 0, 0), -1);  // signed
  EXPECT_EQ(zcomoff(&pos, &neg, 0, 0), 1);
  EXPECT_EQ(zcomoff("xa\x80", "xa\x7f", 2, 1), 1);  // unsigned bytes from off
  // The operands differ only in the byte before offset 1, which must not be looked at.
  EXPECT_EQ(zcomoff("xab", "yab", 2, 1), 0);
}

// ---------------------------------------------------------------- search

TEST(Search, Index) {
  // Positions are 0-based and -1 means not found. An empty pattern matches at 0.
  EXPECT_EQ(zstrndx("library.member", 14, ".", 1), 7);
  EXPECT_EQ(zstrndx("aaab", -1, "ab", -1), 2);
  EXPECT_EQ(zstrndx("abc", 3, "", 0), 0);
  EXPECT_EQ(zstrndx("ab", 2, "abc", 3), -1);
  EXPECT_EQ(zstrndx("abcabc", 5, "abc", 3), 0);
  EXPECT_EQ(zstrndx("xxabc", 4, "abc", 3), -1);  // only within slen
  EXPECT_EQ(zstrndxnc("xxAbC", 5, "aBc", 3), 2);
  EXPECT_EQ(zstrndxnc("xxAbC", 5, "abd", 3), -1);
}

TEST(Search, PosStaysInsideTheField) {
  // A blank-padded field with no NUL after it: the search must not read
  // beyond len (ASan would report it).
  char* field = new char[4];
  // The four bytes fill the allocation exactly, so reading a fifth would leave it.
  memcpy(field, "ab  ", 4);
  EXPECT_EQ(zstrpos(field, 4, 'x'), -1);
  EXPECT_EQ(zstrpos(field, 4, ' '), 2);
  EXPECT_EQ(zstrpos(field, 2, ' '), -1);  // found only beyond len
  delete[] field;
  // The search ends at a NUL byte inside the field.
  EXPECT_EQ(zstrpos("ab\0x", 4, 'x'), -1);
  // The NUL that ends the search can itself be searched for and is found at its position.
  EXPECT_EQ(zstrpos("ab\0x", 4, '\0'), 2);
  EXPECT_EQ(zstrpos(nullptr, 4, 'a'), -1);
  // A length of -1 finds nothing here; it does not stand for NUL-terminated text as it does in
  // zstrndx.
  EXPECT_EQ(zstrpos("abc", -1, 'a'), -1);
}

TEST(Search, NotVerifyOptionsAndTables) {
  EXPECT_EQ(zstrnot("   x ", 5, ' '), 3);
  EXPECT_EQ(zstrnot("    ", 4, ' '), -1);
  EXPECT_EQ(zstrnot("aab", -1, 'a'), 2);
  EXPECT_EQ(zstrnot(nullptr, 3, 'a'), -1);

  EXPECT_EQ(zstrver("12a4", 4, "0123456789", -1), 2);
  EXPECT_EQ(zstrver("1234", 4, "0123456789", 10), -1);
  EXPECT_EQ(zstrver("12\0004", 4, "0123456789", 10), 2);  // a NUL is never in the set
  EXPECT_EQ(zstrver(nullptr, 4, "1", 1), -1);
  EXPECT_EQ(zstrver("1", 0, "1", 1), -1);
  // An empty or null set makes the first byte fail, so the result is 0, whereas a null or empty
  // string has nothing to fail and gives -1.
  EXPECT_EQ(zstrver("1", 1, nullptr, 1), 0);
  EXPECT_EQ(zstrver("1", 1, "1", 0), 0);

  // The string's order decides, not the order of the options: B comes before A in the text, so B
  // is returned. The third argument is the answer when no option occurs.
  EXPECT_EQ(zstropt("xyzBA", "AB", '?'), 'B');
  EXPECT_EQ(zstropt("xyz", "AB", '?'), '?');
  EXPECT_EQ(zstropt(nullptr, "AB", '?'), '?');

  // The table is indexed by byte value, and the scan stops at the first byte whose entry is set.
  unsigned char t[256] = {};
  t[(unsigned char)'.'] = 1;
  EXPECT_EQ(vzstl("abc.d", 5, t), 3);
  EXPECT_EQ(vzstl("abcd", 4, t), -1);
  EXPECT_EQ(vzsnl("\xff\xff\x01", 3, 0xFF), 2);
  EXPECT_EQ(vzsnl("\xff\xff", 2, 0xFF), -1);

  EXPECT_EQ(zstrip("ab  ", 4), 2);
  EXPECT_EQ(zstrip("    ", 4), 0);
  // Only trailing blanks are dropped; the inner one counts, so the length is 3.
  EXPECT_EQ(zstrip("a b ", -1), 3);
  EXPECT_EQ(zstrip(nullptr, 4), 0);
}

// ------------------------------------------------------ justify, move, fill

TEST(Justify, TypesOnATenByteField) {
  // With 2 characters in 10, centring starts at (10 - 2) / 2 = 4 and right justifying at 10 - 2 =
  // 8. N leaves the text where it was, at 2.
  struct Case {
    int type;
    const char* want;
    int start;
  } cases[] = {
      {'C', "    ab    ", 4}, {'c', "    ab    ", 4}, {'L', "ab        ", 0},
      {'R', "        ab", 8}, {'N', "  ab      ", 2},
  };
  for (const Case& c : cases) {
    char f[] = "  ab      ";
    EXPECT_EQ(zstrjus(f, 10, c.type), 2);
    EXPECT_STREQ(f, c.want) << (char)c.type;

    char g[] = "  ab      ";
    int retlen = -1, start = -1;
    EXPECT_EQ(vzstjls(g, 10, c.type, &retlen, &start), 2);
    EXPECT_STREQ(g, c.want);
    EXPECT_EQ(retlen, 2);
    EXPECT_EQ(start, c.start);
  }
}

TEST(Justify, OverlappingMovesBlankWhatTheTextLeft) {
  char f[] = " abcdef  ";  // text 6 long in a field of 9, moved by 1 or 2
  // The text starts at 1, then moves to 3, to 0 and back to 1. Each move is shorter than the text,
  // so source and target overlap, and copying in the wrong direction would overwrite bytes not yet
  // moved.
  EXPECT_EQ(zstrjus(f, 9, 'R'), 6);
  EXPECT_STREQ(f, "   abcdef");
  EXPECT_EQ(zstrjus(f, 9, 'L'), 6);
  EXPECT_STREQ(f, "abcdef   ");
  EXPECT_EQ(zstrjus(f, 9, 'C'), 6);
  EXPECT_STREQ(f, " abcdef  ");
}

TEST(Justify, UnknownTypeAndBlankField) {
  char f[] = "  ab      ";
  EXPECT_EQ(zstrjus(f, 10, 'X'), -1);
  EXPECT_STREQ(f, "  ab      ");
  int retlen = -1, start = -1;
  // Even when the type is refused, the length and start of the text are still reported.
  EXPECT_EQ(vzstjls(f, 10, 'X', &retlen, &start), -1);
  EXPECT_STREQ(f, "  ab      ");  // nothing moves
  EXPECT_EQ(retlen, 2);
  EXPECT_EQ(start, 2);

  char blank[] = "    ";
  // A blank field returns 0 before the type matters, so the unknown X gives no error here.
  EXPECT_EQ(zstrjus(blank, 4, 'X'), 0);
  EXPECT_EQ(vzstjls(blank, -1, 'R', &retlen, &start), 0);
  EXPECT_EQ(retlen, 0);
  EXPECT_EQ(start, 0);
  // Both output pointers may be null.
  EXPECT_EQ(vzstjls(blank, 4, 'R', nullptr, nullptr), 0);
  char text[] = "ab  ";
  EXPECT_EQ(zstrjus(text, -1, 'R'), 2);  // NUL-terminated
  EXPECT_STREQ(text, "  ab");
}

TEST(Move, MovFolItoaLtos) {
  char t[6] = "#####";
  EXPECT_EQ(zstrmov("abc", 3, t, 5), 3);
  EXPECT_EQ(std::string(t, 5), "abc  ");
  memcpy(t, "#####", 5);
  // A negative target length asks for a NUL-terminated result within that many bytes: 3 bytes hold
  // 2 characters and the NUL. A positive length pads with blanks instead.
  EXPECT_EQ(zstrmov("abc", 3, t, -3), 2);
  EXPECT_EQ(std::string(t, 3), std::string("ab\0", 3));

  char pat[10] = {};
  vzbfol("xy", 2, pat, 3);
  EXPECT_STREQ(pat, "xyxyxy");
  vzbfol("z", -1, pat, 0);  // nothing
  EXPECT_STREQ(pat, "xyxyxy");

  char digits[4] = "###";
  // The number is padded with zeros, and when it is too wide the leading digits are lost: 12345 in
  // 3 places gives 345. A width of 0 writes nothing.
  zitoa(7, 3, digits);
  EXPECT_STREQ(digits, "007");
  zitoa(12345, 3, digits);
  EXPECT_STREQ(digits, "345");
  zitoa(5, 0, digits);
  EXPECT_STREQ(digits, "345");

  // Numbers are right-justified. One that does not fit fills the field with asterisks and returns
  // 2: -123 needs 4 places, so 3 are too few.
  struct Case {
    int64_t v;
    int len;
    const char* want;
    int rc;
  } cases[] = {
      {-123, 5, " -123", 0}, {-123, 3, "***", 2}, {-123, 4, "-123", 0},
      {0, 1, "0", 0},        {0, 0, "", 2},       {INT64_MIN, 20, "-9223372036854775808", 0},
      {INT64_MIN, 19, "*******************", 2},  {INT64_MAX, 19, "9223372036854775807", 0},
  };
  for (const Case& c : cases) {
    char buf[24];
    EXPECT_EQ(zltos(c.v, buf, c.len), c.rc) << c.v << " in " << c.len;
    // buf starts uninitialised, so only the len bytes that were asked for are compared.
    EXPECT_EQ(std::string(buf, (size_t)c.len), c.want);
  }
}

// ------------------------------------------------------ translate and case

TEST(Translate, CaseTablesAndReplacement) {
  char s[] = "aZ9\xe9";
  zstrup(s, -1);
  EXPECT_STREQ(s, "AZ9\xe9");  // C locale: only ASCII letters
  zstrlo(s, 2);
  EXPECT_STREQ(s, "az9\xe9");
  zstrup(nullptr, 4);  // nothing

  unsigned char t1[256], t2[256];
  EXPECT_EQ(zgetttb("ANY", t1, t2), 0);
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(t1[i], i);
    ASSERT_EQ(t2[i], i);
  }
  // Null is accepted for the name and the first table; t1 is passed as the second table and then
  // altered for zsttbl.
  EXPECT_EQ(zgetttb(nullptr, nullptr, t1), 0);
  t1[(unsigned char)'a'] = 'b';
  char u[] = "banana";
  zsttbl(u, 6, t1);
  EXPECT_STREQ(u, "bbnbnb");

  char v[] = "abcabc";
  // The new characters come before the old ones. a stands at indices 0 and 1, so it takes X and Y
  // goes unused; b at index 2 takes Z.
  zstrans(v, 6, "XYZ", "aab", 3);  // the lowest j wins: a -> X
  EXPECT_STREQ(v, "XZcXZc");
  char w[] = "a.b.c";
  // The result is the length of the text, 5, not the number of replacements, which is 2.
  EXPECT_EQ(zstranc(w, -1, '_', '.'), 5);
  EXPECT_STREQ(w, "a_b_c");

  char x[] = "a-b c-d";
  // The result is the length that remains. A counted field is filled up with blanks behind it,
  // while the NUL-terminated text below is shortened.
  EXPECT_EQ(zstrdel(x, 7, "- ", 2), 4);
  EXPECT_STREQ(x, "abcd   ");
  char y[] = "a-b-c";
  EXPECT_EQ(zstrdel(y, -1, "-", -1), 3);
  EXPECT_STREQ(y, "abc");
}

// ------------------------------------------------------------------ parse

TEST(Parse, ZatoiStates) {
  // consumed counts the bytes used, leading blanks included: "- 42x" stops at x after 4. The limit
  // applies to the magnitude, so -2147483648 is reported as an overflow although an int can hold
  // it.
  struct Case {
    const char* s;
    int length, signflag;
    int state, consumed, value;
  } cases[] = {
      {"- 42x", 5, 1, ZATOI_DIGITS, 4, -42},
      {"- 42x", 5, 0, ZATOI_SIGN, 0, 0},
      {"2147483648", -1, 1, ZATOI_OVERFLOW, 10, 0},
      {"2147483647", -1, 1, ZATOI_DIGITS, 10, 2147483647},
      {"-2147483648", -1, 1, ZATOI_OVERFLOW, 11, 0},
      {"", -1, 1, ZATOI_NOTHING, 0, 0},
      {"  +7 8", -1, 1, ZATOI_DIGITS, 4, 7},  // a blank after digits stops
      {"x1", 2, 1, ZATOI_NOTHING, 0, 0},
      {"--1", 3, 1, ZATOI_SIGN, 1, 0},
      {"123", 2, 1, ZATOI_DIGITS, 2, 12},
  };
  for (const Case& c : cases) {
    int n = -1, v = -1;
    EXPECT_EQ(zatoi(c.s, c.length, c.signflag, &n, &v), c.state) << c.s << " " << c.signflag;
    EXPECT_EQ(n, c.consumed) << c.s;
    EXPECT_EQ(v, c.value) << c.s;
  }
}

TEST(Parse, Zstol) {
  // The rules differ from zatoi's: a lone minus succeeds with value 0, a plus is refused, and nc
  // leaves out leading blanks, so "  -12 " gives 3. Large values wrap modulo 2^64, so 2^64 + 1
  // becomes 1.
  struct Case {
    const char* s;
    int w, sign;
    int rc, nc;
    int64_t value;  // checked when rc is 0
  } cases[] = {
      {"-x", 2, 1, 0, 1, 0},
      {"-x", 2, 0, 1, 0, 0},
      {"  -12 ", 6, 1, 0, 3, -12},
      {"+12", 3, 1, 1, 0, 0},
      {"   ", 3, 1, 1, 0, 0},
      {"", 0, 1, 1, 0, 0},
      {"9223372036854775807", -1, 0, 0, 19, INT64_MAX},
      {"18446744073709551617", -1, 0, 0, 20, 1},  // wraps
  };
  for (const Case& c : cases) {
    int nc = -1;
    int64_t v = -77;
    long lv = -77;
    int ncl = -1;
    EXPECT_EQ(zstol64(c.s, c.w, c.sign, &nc, &v), c.rc) << c.s;
    EXPECT_EQ(zstol(c.s, c.w, c.sign, &ncl, &lv), c.rc) << c.s;
    EXPECT_EQ(nc, c.nc) << c.s;
    EXPECT_EQ(ncl, c.nc) << c.s;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value) << c.s;
      EXPECT_EQ(lv, c.value) << c.s;
    }
  }
}

// ------------------------------------------------------------------ names

TEST(Names, Znamver) {
  // The codes are 1 for a blank name, 2 for more than 8 characters, 3 for a bad first character
  // and 4 for a bad later one. The field is shifted left and upper-cased even when the name is
  // refused.
  struct Case {
    const char* in;
    int rc;
    const char* out;
  } cases[] = {
      {"  sales ", 0, "SALES   "}, {"_a1     ", 0, "_A1     "}, {"        ", 1, "        "},
      {"abcdefghi", 2, "ABCDEFGHI"}, {"1abc    ", 3, "1ABC    "}, {"ab-c    ", 4, "AB-C    "},
      {" a b    ", 4, "A B     "},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(znamver(s.data(), (int)s.size()), c.rc) << c.in;
    EXPECT_EQ(s, c.out);
  }
}

// Four 8-byte outputs filled with '#', so a field that a call did not write can be told from one
// it blanked. They hold no NUL, so operator[] passes the length itself.
struct Fields {
  char f[4][8];
  Fields() { memset(f, '#', sizeof f); }
  std::string operator[](int i) const { return std::string(f[i], 8); }
};

TEST(Names, ZnamdivByPartCount) {
  const std::string B = "        ";
  // Where a part lands depends on both counts: a single part goes to the second of 2 or 3 fields
  // but the third of 4. Too many parts give 99, yet the leading ones are stored and found counts
  // them all.
  struct Case {
    const char* name;
    int pieces;
    int rc, found;
    std::vector<std::string> want;
  } cases[] = {
      {"sales.q1", 2, 0, 2, {"SALES   ", "Q1      "}},
      {"sales", 2, 0, 1, {B, "SALES   "}},
      {"a.b.c", 2, 99, 3, {"A       ", "B       "}},
      {"sales", 1, 0, 1, {"SALES   "}},
      {"a.b", 1, 99, 2, {"A       "}},
      {"a", 3, 0, 1, {B, "A       ", B}},
      {"a.b", 3, 0, 2, {"A       ", "B       ", B}},
      {"a.b.c", 3, 0, 3, {"A       ", "B       ", "C       "}},
      {"a", 4, 0, 1, {B, B, "A       ", B}},
      {"a.b", 4, 0, 2, {B, B, "A       ", "B       "}},
      {"a.b.c", 4, 0, 3, {"A       ", "B       ", "C       ", B}},
      {"a.b.c.d", 4, 0, 4, {"A       ", "B       ", "C       ", "D       "}},
      {"lib.1abc", 2, 3, 2, {"LIB     ", B}},  // a bad part stays blank
      {"lib.toolongname", 2, 2, 2, {"LIB     ", B}},
      {"a..b", 3, 1, 3, {"A       ", B, "B       "}},
      {"  ", 2, 0, 0, {B, B}},  // no part at all
      {"lib . mem  ", 2, 0, 2, {"LIB     ", "MEM     "}},
  };
  for (const Case& c : cases) {
    Fields out;
    int found = -1;
    const int rc = znamdiv(c.name, -1, &found, c.pieces, out.f[0], out.f[1], out.f[2], out.f[3]);
    EXPECT_EQ(rc, c.rc) << c.name << " / " << c.pieces;
    EXPECT_EQ(found, c.found) << c.name;
    for (int i = 0; i < c.pieces; i++) EXPECT_EQ(out[i], c.want[(size_t)i]) << c.name << " field " << i;
    // All four buffers are passed even for fewer pieces, and those beyond the count must keep
    // their fill.
    for (int i = c.pieces; i < 4; i++) EXPECT_EQ(out[i], std::string(8, '#')) << "untouched";
  }
}

TEST(Names, ZnamdivCheckOnlyAndTooLong) {
  int found = -1;
  // A negative count only checks the name against that many parts, so no output fields are passed.
  EXPECT_EQ(znamdiv("1abc", 4, &found, -1), 3);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(znamdiv("lib.mem", 7, &found, -2), 0);
  EXPECT_EQ(znamdiv("a.b.c", 5, &found, -2), 99);
  EXPECT_EQ(found, 3);
  EXPECT_EQ(znamdiv("a.9", 3, &found, -2), 3);

  // 81 characters: 99 and nothing touched, not even *found.
  const std::string longname = std::string(40, 'a') + "." + std::string(40, 'b');
  Fields out;
  found = -1;
  EXPECT_EQ(znamdiv(longname.c_str(), (int)longname.size(), &found, 2, out.f[0], out.f[1]), 99);
  EXPECT_EQ(found, -1);
  EXPECT_EQ(out[0], std::string(8, '#'));
  EXPECT_EQ(out[1], std::string(8, '#'));
  // Trailing blanks do not count toward the 80.
  const std::string padded = std::string(80, 'a') + "    ";
  // The text is 84 bytes long, but without its blanks it reaches exactly 80, so the name is
  // examined and fails with 2 as a part longer than 8.
  EXPECT_EQ(znamdiv(padded.c_str(), (int)padded.size(), &found, -1), 2);
}

}  // namespace zstr_test
