// Value comparison of the executor: the order of missing values against
// numbers, short stored numbers, blank padding, the collating translation
// in chunks; the missing fill and the column descriptor of an output column.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hsnum.h"
#include "sqlgcb.h"
#include "sqltest.h"
#include "sqxcmp.h"
#include "sqxstr.h"
#include "xo.h"

namespace sqxcmp_test {

// A missing value of the given character ('_', '.', 'A' .. 'Z').
double Missing(char c) {
  // The code runs 1 for '_', 2 for '.', then 3 for 'A' up to 28 for 'Z', which is the order the
  // comparison tests expect among missing values.
  int code = c == '_' ? 1 : c == '.' ? 2 : 3 + (c - 'A');
  // The code is stored negated, so '.' (2) becomes 0xFE, under two 0xFF bytes. On a little-endian
  // host these are the top bytes of the double, making it a NaN: the built-in operators can't
  // order it, or even find it equal to itself.
  unsigned char b[8] = {0, 0, 0, 0, 0, (unsigned char)(signed char)-code, 0xFF, 0xFF};
  double d;
  memcpy(&d, b, 8);
  return d;
}

struct NumCase {
  const char* what;
  double a, b;
  int want;
};

TEST(ValueCompare, MissingValuesSortBelowNumbersInCodeOrder) {
  const NumCase cases[] = {
      {"1.0 vs .", 1.0, Missing('.'), 1},
      {". vs 1.0", Missing('.'), 1.0, -1},
      {". vs .", Missing('.'), Missing('.'), 0},
      {"._ vs .", Missing('_'), Missing('.'), -1},
      {". vs ._", Missing('.'), Missing('_'), 1},
      {".Z vs .A", Missing('Z'), Missing('A'), 1},
      {". vs .A", Missing('.'), Missing('A'), -1},
      {".Z vs -1e300", Missing('Z'), -1e300, -1},
      {"-0 vs 0", -0.0, 0.0, 0},
      {"2 vs 3", 2.0, 3.0, -1},
  };
  // The wanted results are matched exactly, so the functions must return -1, 0 or 1 and not just a
  // value of the right sign. The null first argument of sqxcseq means that no statement, and so no
  // translation table, takes part.
  for (const NumCase& c : cases) {
    EXPECT_EQ(sqxcmp2(&c.a, &c.b, 8, 8, 1), c.want) << c.what;
    EXPECT_EQ(sqxcseq(nullptr, &c.a, &c.b, 8, 8, 1), c.want) << c.what;
  }
}

TEST(ValueCompare, AShortStoredNumberIsItsMostSignificantBytes) {
  char three[3];
  // 2.0 has only zero bits below its top three bytes, so cutting it to 3 bytes loses nothing and
  // it can still equal the full double.
  ASSERT_EQ(hscftrc(2.0, three, 3), 0);
  const double two = 2.0;
  EXPECT_EQ(sqxcmp2(three, &two, 3, 8, 1), 0);
  EXPECT_EQ(sqxcmp2(&two, three, 8, 3, 1), 0);
  const double more = 2.0000001;  // differs only below the stored bytes' reach
  // The result is -1 and not 0 because the short value is widened to a full double; cutting the
  // long one to 3 bytes instead would make them equal.
  EXPECT_EQ(sqxcmp2(three, &more, 3, 8, 1), -1);
  char dot[4];
  ASSERT_EQ(hscftrc(Missing('.'), dot, 4), 0);
  EXPECT_EQ(sqxcmp2(dot, &two, 4, 8, 1), -1) << "a stored missing value keeps its code";
}

struct ChrCase {
  std::string a, b;
  int want;
};

TEST(ValueCompare, CharactersCompareBlankPadded) {
  // The shorter side counts as if filled with blanks. "AB" against "AB\x01" therefore gives 1,
  // since the blank (0x20) is above 0x01, although the second string is longer.
  const ChrCase cases[] = {
      {"AB", "AB  ", 0}, {"AB  ", "AB", 0}, {"AB", "ABC", -1}, {"ABC", "AB", 1},
      {"AB", "AB\x01", 1}, {"", "  ", 0},   {"B", "AZ", 1},
  };
  for (const ChrCase& c : cases) {
    EXPECT_EQ(sqxcmp2(c.a.data(), c.b.data(), (int32_t)c.a.size(), (int32_t)c.b.size(), 2), c.want)
        << "'" << c.a << "' vs '" << c.b << "'";
    EXPECT_EQ(sqxcseq(nullptr, c.a.data(), c.b.data(), (int32_t)c.a.size(), (int32_t)c.b.size(), 2),
              c.want);
  }
}

// Gives the statement a translation table that folds lower case to upper. The option points into
// the fixture, so the table has to live as long as the statement uses it.
class Collating : public sqltest::Statement {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sqltest::Statement::SetUp());
    // Every byte first maps to itself, so that only the letters overwritten by the next loop
    // change, for example 'b' to 'B'.
    for (int i = 0; i < 256; ++i) table[i] = (unsigned char)i;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = (unsigned char)(c - 'a' + 'A');
    gcb->opt.xlat = table;
  }
  unsigned char table[256];
};

TEST_F(Collating, TranslatedValuesCompareEqual) {
  EXPECT_EQ(sqxcseq(gcb, "abc", "ABC", 3, 3, 2), 0);
  EXPECT_EQ(sqxcseq(gcb, "abd", "ABC", 3, 3, 2), 1);
  EXPECT_EQ(xlat_compare(gcb, "abc", -1, "ABC  ", 5), 0) << "NUL-terminated, then blank padded";
  EXPECT_EQ(sqxcseq(gcb, "abcd", "ABC", 4, 3, 2), 1);
  EXPECT_EQ(sqxcseq(gcb, "ab", "ABC", 2, 3, 2), -1);
  EXPECT_EQ(sqxcmp2("abc", "ABC", 3, 3, 2), 1) << "sqxcmp2 never translates";
  // With the table gone, the pair that was equal above compares by its raw bytes, and 'a' (0x61)
  // is above 'A' (0x41).
  gcb->opt.xlat = nullptr;
  EXPECT_EQ(sqxcseq(gcb, "abc", "ABC", 3, 3, 2), 1);
}

TEST_F(Collating, LongValuesAreComparedChunkByChunk) {
  // 250 bytes: chunks 0-99, 100-199, 200-249; a difference in any of them
  // counts, including right at the chunk edges.
  std::string lower(250, 'a');
  std::string upper(250, 'A');
  EXPECT_EQ(sqxcseq(gcb, lower.data(), upper.data(), 250, 250, 2), 0);
  for (int at : {0, 99, 100, 199, 200, 249}) {
    // A fresh copy for each position leaves exactly one difference, so a chunk that was skipped
    // would show up as 0.
    std::string b = upper;
    b[(size_t)at] = 'B';
    EXPECT_EQ(sqxcseq(gcb, lower.data(), b.data(), 250, 250, 2), -1) << at;
    EXPECT_EQ(sqxcseq(gcb, b.data(), lower.data(), 250, 250, 2), 1) << at;
  }
  std::string longer = upper + "   ";
  EXPECT_EQ(sqxcseq(gcb, lower.data(), longer.data(), 250, 253, 2), 0);
  // The extra byte is at offset 253, past the end of the shorter value. It is translated to 'X'
  // and meets a padding blank, so the longer value is greater.
  longer += "x";
  EXPECT_EQ(sqxcseq(gcb, lower.data(), longer.data(), 250, 254, 2), -1);
}

class Locations : public sqltest::Statement {};

TEST_F(Locations, ValuesInTheStepsSourcesAndRowBuffers) {
  SQSTEP step;
  memset(&step, 0, sizeof step);
  char own[32] = {};
  char in1[32] = {};
  step.source[0] = own;
  step.source[1] = in1;
  const double five = 5.0, six = 6.0;
  memcpy(own + 8, &five, 8);
  memcpy(in1 + 16, &six, 8);
  // An SQLOC here holds an offset, an index into the step's sources, a length and a type (1
  // number, 2 characters). This one finds 5.0 at own + 8, the next finds 6.0 at in1 + 16.
  SQLOC a{8, 0, 8, 1};
  SQLOC b{16, 1, 8, 1};
  EXPECT_EQ(sqxcmp(&step, &a, &b), -1);
  EXPECT_EQ(sqxcmp(&step, &b, &a), 1);

  // Row buffers: a number then 4 characters; the first unequal decides.
  SQXSYM map[2];
  memset(map, 0, sizeof map);
  map[0].buf_off = 0;
  map[0].l = SQLOC{0, 0, 8, 1};
  map[1].buf_off = 8;
  map[1].l = SQLOC{8, 0, 4, 2};
  char r1[12], r2[12];
  memcpy(r1, &five, 8);
  memcpy(r1 + 8, "ABCD", 4);
  memcpy(r2, &five, 8);
  memcpy(r2 + 8, "ABCE", 4);
  EXPECT_EQ(sqxcbuf(r1, r2, map, 2), -1);
  EXPECT_EQ(sqxcbuf(r1, r2, map, 1), 0) << "only the columns of the map";
  // The two columns now disagree: 5 is below 6, but "ABCD" is above "AAAA". Only a comparison that
  // stops at the first unequal column gives -1.
  memcpy(r2, &six, 8);
  memcpy(r2 + 8, "AAAA", 4);
  EXPECT_EQ(sqxcbuf(r1, r2, map, 2), -1) << "the first column decides";

  // Missing fill: a 4-byte number gets the top 4 bytes of "."; characters blanks.
  map[0].l.leng = 4;
  char row[12];
  memset(row, 'x', sizeof row);
  ASSERT_EQ(sqxmbuf(row, map, 2), 0);
  const unsigned char dot4[4] = {0, 0xFE, 0xFF, 0xFF};
  EXPECT_EQ(memcmp(row, dot4, 4), 0);
  EXPECT_EQ(std::string(row + 4, 4), "xxxx") << "nothing past the column";
  EXPECT_EQ(std::string(row + 8, 4), "    ");
}

TEST_F(Locations, ATemporaryColumnIsShownWithAnUnderscore) {
  SQLSYM sym;
  memset(&sym, 0, sizeof sym);
  memcpy(sym.name, "#TEM0001", 8);
  sym.namelen = 8;
  sym.symtype = SQL_SYM_ASGN;
  sym.fmt.wid = 7;
  sym.fmt.ndec = -2;
  SQXSYM x;
  memset(&x, 0, sizeof x);
  x.sym = &sym;
  x.l = SQLOC{0, 0, 12, 1};
  NAMESTR nm;
  sqxnmst(gcb, &x, &nm);
  EXPECT_EQ(std::string(nm.name_p, (size_t)nm.namelen), "_TEM0001");
  EXPECT_EQ(sym.name[0], '_') << "the symbol itself is renamed";
  EXPECT_EQ(nm.nlng, 8) << "a number is at most 8 bytes";
  EXPECT_EQ(nm.ntype, 1);
  EXPECT_EQ(nm.nfl, 7);
  EXPECT_EQ(nm.nfd, 0) << "negative decimals become 0";
  EXPECT_EQ(std::string(nm.nform, 32), std::string(32, ' '));

  // A named ancestor gives the name, its format and its label.
  SQLSYM base;
  memset(&base, 0, sizeof base);
  memcpy(base.name, "PRICE   ", 8);
  base.namelen = 8;
  base.symtype = SQL_SYM_ASGN;
  memcpy(base.fmt.name, "DOLLAR", 6);
  base.fmt.namelen = 6;
  base.fmt.wid = 10;
  base.fmt.ndec = 2;
  char label[] = "Price";
  base.lab = label;
  base.lablen = 5;
  // The earlier call changed the first character to '_', so the name is set again. It keeps its
  // '#' this time because the name is taken from the ancestor.
  memcpy(sym.name, "#TEM0002", 8);
  sym.inherit = &base;
  sym.optlen = 4;
  sqxnmst(gcb, &x, &nm);
  EXPECT_EQ(std::string(nm.name_p, (size_t)nm.namelen), "PRICE");
  EXPECT_EQ(sym.name[0], '#');
  EXPECT_EQ(nm.nlng, 4) << "the first positive optlen";
  EXPECT_EQ(nm.nfl, 7) << "the first symbol with a width wins";
  EXPECT_EQ(nm.label_p, label);
  EXPECT_EQ(nm.nlablen, 5);
  // A width of 0 counts as not set, so the search goes on to the ancestor and takes its format
  // name, width 10 and 2 decimals.
  sym.fmt.wid = 0;
  sqxnmst(gcb, &x, &nm);
  EXPECT_EQ(std::string(nm.nform, 6), "DOLLAR");
  EXPECT_EQ(nm.nfl, 10);
  EXPECT_EQ(nm.nfd, 2);
}

}  // namespace sqxcmp_test
