// The server-free parts of the SQL shell: cutting input into statements,
// telling queries from other statements, values with their formats, and
// the table and CSV output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sqlshell.h"

namespace sqlshell_test {

using sqlsh::Column;
using sqlsh::Splitter;
using sqlsh::Statement;

// Feeds the pieces in order to the caller's splitter, so a quote or comment may span two of them.
// Finish is not called: text after the last semicolon stays in `sp` for the caller to inspect.
std::vector<Statement> Split(const std::vector<std::string>& pieces, Splitter* sp) {
  std::vector<Statement> out;
  for (const std::string& p : pieces) sp->Feed(p, &out);
  return out;
}

TEST(SqlSplit, StatementsEndAtSemicolonsOutsideQuotesAndComments) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> texts;
  } cases[] = {
      {{"SELECT 1; SELECT 2;"}, {"SELECT 1", "SELECT 2"}},
      {{"SELECT ';' FROM t;"}, {"SELECT ';' FROM t"}},
      {{"SELECT 'it''s; here' ;"}, {"SELECT 'it''s; here'"}},
      {{"SELECT \"a;b\" FROM t;"}, {"SELECT \"a;b\" FROM t"}},
      // Comments are blanked byte for byte, line ends kept.
      {{"SELECT 1 -- one; two\nFROM t;"}, {"SELECT 1            \nFROM t"}},
      {{"SELECT /* a; b */ 2;"}, {"SELECT            2"}},
      {{"/* only */ ;; -- a comment\n ;"}, {}},
      {{"/*/ ; */ SELECT 3;"}, {"SELECT 3"}},
      {{"SELECT 4 /**/;"}, {"SELECT 4"}},
      // A minus sign is no comment; nor is a quote inside a comment.
      {{"SELECT a - -b, 6/2 FROM t;"}, {"SELECT a - -b, 6/2 FROM t"}},
      {{"SELECT 5 -- it's\n;"}, {"SELECT 5"}},
      // Pieces split anywhere: inside a quote, between the two dashes.
      {{"SELECT 'a", "b;c';"}, {"SELECT 'ab;c'"}},
      {{"SELECT 7 -", "- x;\n", "FROM t;"}, {"SELECT 7      \nFROM t"}},
      {{"SELECT 8 /", "* ; *", "/;"}, {"SELECT 8"}},
      // Quoted runs over lines, with the other quote and doubled quotes.
      {{"SELECT 'a;\n\"b;', \"c'\nd;\"\"e\" FROM t; SELECT 9;"},
       {"SELECT 'a;\n\"b;', \"c'\nd;\"\"e\" FROM t", "SELECT 9"}},
  };
  for (const Case& c : cases) {
    Splitter sp;
    std::vector<Statement> got = Split(c.pieces, &sp);
    std::vector<std::string> texts;
    for (const Statement& st : got) texts.push_back(st.text);
    EXPECT_EQ(texts, c.texts) << c.pieces[0];
    // Every case ends with a semicolon outside quotes and comments, so leftover text here means
    // that a quote or comment was tracked wrongly.
    EXPECT_FALSE(sp.Pending()) << c.pieces[0];
  }
}

TEST(SqlSplit, LinesPendingTextAndTheOpenQuote) {
  Splitter sp;
  std::vector<Statement> got = Split({"\n\n  SELECT 1;\n/* x\n */ SELECT\n2;\nSELECT 'ab"}, &sp);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].line, 3);
  EXPECT_EQ(got[1].line, 5);
  EXPECT_TRUE(got[1].ended);
  EXPECT_TRUE(sp.Pending());
  EXPECT_EQ(sp.Open(), "'");
  Statement rest;
  // Finish hands over the unterminated rest, marked as not ended, and empties the splitter, so a
  // second call returns false.
  ASSERT_TRUE(sp.Finish(&rest));
  EXPECT_EQ(rest.text, "SELECT 'ab");
  EXPECT_EQ(rest.line, 7);
  EXPECT_FALSE(rest.ended);
  EXPECT_FALSE(sp.Pending());
  EXPECT_FALSE(sp.Finish(&rest));

  Splitter c;
  Split({"SELECT 1 /* open"}, &c);
  EXPECT_EQ(c.Open(), "/*");
  // Without the reset the open comment would swallow the next statement, semicolon included, and
  // the last check would get none.
  c.Reset();
  EXPECT_FALSE(c.Pending());
  EXPECT_EQ(Split({"SELECT 2;"}, &c).size(), 1u);
}

TEST(SqlSplit, BinaryBytesAndQueries) {
  EXPECT_EQ(sqlsh::BinaryByte("SELECT 1\t\r\n\f"), std::string::npos);
  // The explicit length of 10 keeps the zero byte and what follows it; built from the bare
  // literal, the string would stop at offset 7.
  EXPECT_EQ(sqlsh::BinaryByte(std::string("SELECT \0 1", 10)), 7u);
  EXPECT_EQ(sqlsh::BinaryByte("SEL\x01"), 3u);
  EXPECT_EQ(sqlsh::BinaryByte("x\x7f"), 1u);
  EXPECT_EQ(sqlsh::BinaryByte("caf\xc3\xa9"), std::string::npos);  // UTF-8 is text
  // Longer texts are looked at a word at a time: every position of a
  // word and of the tail, each byte that is no text and the nearest that
  // are.
  for (size_t at = 0; at < 27; ++at) {
    // The 27 bytes make three 8-byte words and a tail of three, so `at` visits each offset in
    // both.
    for (unsigned char c : {0x00, 0x01, 0x08, 0x0b, 0x1f, 0x7f}) {
      std::string t(27, 'a');
      t[at] = (char)c;
      // A line end is a control byte that counts as text. Placed just before the bad byte, it
      // catches a scan that would answer `at - 1`.
      if (at > 0) t[at - 1] = '\n';
      EXPECT_EQ(sqlsh::BinaryByte(t), at) << at << " " << (int)c;
    }
    // These include both neighbours of 0x7f and the allowed control bytes, which a plain "below
    // 0x20" test would wrongly report.
    for (unsigned char c : {0x09, 0x0a, 0x0c, 0x0d, 0x20, 0x7e, 0x80, 0xa0, 0xff}) {
      std::string t(27, 'a');
      t[at] = (char)c;
      EXPECT_EQ(sqlsh::BinaryByte(t), std::string::npos) << at << " " << (int)c;
    }
  }
  // The first word decides, in either case and after blanks and parentheses. It must match whole,
  // so "SELECTX" and "selected" in the next list are no queries.
  for (const char* q : {"SELECT 1", "select * from t", "  ((SELECT a FROM t))", "With x AS (SELECT 1) SELECT * FROM x"})
    EXPECT_TRUE(sqlsh::IsQuery(q)) << q;
  for (const char* q : {"SELECTX 1", "CREATE TABLE t AS SELECT 1", "reset", "", "UPDATE t SET a=1", "selected"})
    EXPECT_FALSE(sqlsh::IsQuery(q)) << q;
}

// A numeric value as a column of `len` bytes holds it.
std::string Num(double v, int len = 8) {
  char b[8];
  memcpy(b, &v, 8);
  // On a little-endian machine the last bytes hold the sign, exponent and leading fraction bits,
  // so a shorter column loses only low-order precision. `len` must not exceed 8, or the start
  // would fall before `b`.
  return std::string(b + 8 - len, (size_t)len);
}
// Copies the bit pattern, because converting the integer would give an ordinary number. The
// patterns used are NaNs whose third byte tells the missing values apart: .A has 0xFD and .Z, 25
// letters on, 0xE4.
std::string Miss(uint64_t bits) {
  double d;
  memcpy(&d, &bits, 8);
  return Num(d);
}

// The width counts sign, point and exponent. 123456 in 4 gives "1E5" because "1.2E5" needs five;
// 0.5 in 2 gives up its leading zero; stars appear when nothing fits. The exact tie 0.125 rounds
// away from zero.
TEST(SqlFormat, BestLikeNumbers) {
  struct Case {
    double v;
    int w;
    const char* want;
  } cases[] = {
      {0, 12, "0"},           {3, 12, "3"},
      {-42, 12, "-42"},       {3.5, 12, "3.5"},
      {1.0 / 3, 12, "0.3333333333"}, {-2.0 / 3, 12, "-0.666666667"},
      {1e20, 12, "1E20"},     {123456789012345.0, 12, "1.2345679E14"},
      {1.5e-9, 12, "1.5E-9"}, {0.1 + 0.2, 12, "0.3"},
      {123456, 4, "1E5"},    {0.5, 2, ".5"},
      {99999, 3, "1E5"},      {-123456, 2, "**"},
      {2.0 / 3, 1, "1"},      {0.125, 4, "0.13"},
      {-0.125, 5, "-0.13"},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlsh::Best(c.v, c.w), c.want) << c.v << " in " << c.w;
}

TEST(SqlFormat, ValuesWithTheirFormats) {
  // Arguments are type, stored length, format name, width and decimals. A width of 0 leaves the
  // choice to the format, as with DATE giving "15DEC26".
  auto col = [](bool num, int len, const char* fmt, int w, int d) {
    Column c;
    c.num = num;
    c.len = len;
    c.fmt = fmt;
    c.fmtlen = w;
    c.fmtdec = d;
    return c;
  };
  // Dates count days from 01JAN1960, so -1 is the day before. COMMA gives up its commas when they
  // don't fit: 1,234,567.89 needs 12 places, and in 10 it becomes 1234567.89. An unknown format
  // name falls back to BEST of its width.
  struct Case {
    Column c;
    std::string bytes;
    const char* want;
  } cases[] = {
      {col(true, 8, "", 0, 0), Num(2.25), "2.25"},
      {col(true, 4, "", 0, 0), Num(2.0, 4), "2"},          // a truncated number
      {col(true, 3, "", 0, 0), Num(-1.5, 3), "-1.5"},
      {col(true, 8, "", 0, 0), Miss(0xFFFFFE0000000000ull), "."},
      {col(true, 8, "", 0, 0), Miss(0xFFFFFF0000000000ull), "._"},
      {col(true, 8, "", 0, 0), Miss(0xFFFFFD0000000000ull), ".A"},
      {col(true, 8, "", 0, 0), Miss(0xFFFFE40000000000ull), ".Z"},
      {col(true, 4, "", 0, 0), Miss(0xFFFFFE0000000000ull).substr(4), "."},
      {col(true, 8, "", 8, 2), Num(3.14159), "3.14"},
      {col(true, 8, "F", 6, 0), Num(2.5), "3"},
      {col(true, 8, "", 4, 1), Num(12345.6), "1E4"},  // too wide: BEST of the width
      {col(true, 8, "COMMA", 12, 2), Num(1234567.891), "1,234,567.89"},
      {col(true, 8, "COMMA", 10, 2), Num(1234567.891), "1234567.89"},
      {col(true, 8, "DOLLAR", 10, 2), Num(-1234.5), "-$1,234.50"},
      {col(true, 8, "BEST", 5, 0), Num(3.14159), "3.142"},
      {col(true, 8, "DATE", 9, 0), Num(0), "01JAN1960"},
      {col(true, 8, "DATE", 0, 0), Num(24455), "15DEC26"},
      {col(true, 8, "YYMMDD", 10, 0), Num(14669), "2000-02-29"},
      {col(true, 8, "YYMMDD", 10, 0), Num(-1), "1959-12-31"},
      {col(true, 8, "SOMEFMT", 6, 0), Num(1.0 / 3), "0.3333"},
      {col(false, 6, "", 0, 0), "abc   ", "abc"},
      {col(false, 6, "$", 2, 0), "abcdef", "ab"},
      {col(false, 6, "$CHAR", 8, 0), "ab    ", "ab"},
      {col(false, 4, "", 0, 0), "    ", ""},
  };
  // FormatValue gets a bare pointer, so each case's `bytes` must hold at least the column's `len`
  // bytes.
  for (const Case& c : cases)
    EXPECT_EQ(sqlsh::FormatValue(c.c, c.bytes.data()), c.want) << c.c.fmt << c.c.fmtlen << "." << c.c.fmtdec;
}

// The headings come from three sources: the plain name, a label that wins over the name, and a
// `dbname` that does too. Cells are already formatted text, one per column. Only the first column
// sets `num`, to false, and it alone is left aligned.
sqlsh::ResultSet Sample() {
  sqlsh::ResultSet rs;
  Column a;
  a.num = false;
  a.name = "NAME";
  Column b;
  b.name = "QTY";
  b.label = "Quantity";
  Column c;
  c.name = "X";
  c.dbname = "total";
  rs.cols = {a, b, c};
  rs.rows = {{"east", "5", "1.5"}, {"a, \"b\"", "120", "."}};
  return rs;
}

TEST(SqlFormat, TableAlignsAndPagesToTheWidth) {
  // A width of 0 means no limit. Columns are as wide as their longest cell or heading, with two
  // spaces between: 6 + 2 + 8 = 16 for the first two, and 23 with the third.
  sqlsh::ResultSet rs = Sample();
  EXPECT_EQ(sqlsh::Table(rs, 0),
            "NAME    Quantity  total\n"
            "------  --------  -----\n"
            "east           5    1.5\n"
            "a, \"b\"       120      .\n");
  // 16 columns: NAME and Quantity fit, total goes in a block of its own.
  EXPECT_EQ(sqlsh::Table(rs, 16),
            "NAME    Quantity\n"
            "------  --------\n"
            "east           5\n"
            "a, \"b\"       120\n"
            "\n"
            "total\n"
            "-----\n"
            "  1.5\n"
            "    .\n");
  // A value wider than the width is shown whole.
  rs.rows[0][0] = std::string(30, 'w');
  // The line end straight after the 30 letters proves that no other column shares that block,
  // although the value overruns the width of 10.
  std::string t = sqlsh::Table(rs, 10);
  EXPECT_NE(t.find(std::string(30, 'w') + "\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Quantity\n"), std::string::npos) << t;
  // Characters, not bytes, are aligned.
  sqlsh::ResultSet u = Sample();
  // The accented letter takes two bytes but one place; counting bytes would make NAME five wide
  // and shift the other columns.
  u.rows = {{"caf\xc3\xa9", "1", "2"}, {"tea", "3", "4"}};
  EXPECT_EQ(sqlsh::Table(u, 0),
            "NAME  Quantity  total\n"
            "----  --------  -----\n"
            "caf\xc3\xa9         1      2\n"
            "tea          3      4\n");
  sqlsh::ResultSet none = Sample();
  // Without rows the heading and rule remain, and NAME shrinks from 6 to 4 because only headings
  // set the widths.
  none.rows.clear();
  EXPECT_EQ(sqlsh::Table(none, 0), "NAME  Quantity  total\n----  --------  -----\n");
}

TEST(SqlFormat, CsvQuotesAndCounts) {
  // Only a cell that needs it is quoted: here one with a comma and quotes, which are doubled
  // inside. The headings are the table's.
  EXPECT_EQ(sqlsh::Csv(Sample()), "NAME,Quantity,total\neast,5,1.5\n\"a, \"\"b\"\"\",120,.\n");
  EXPECT_EQ(sqlsh::CsvQuote("x\ny"), "\"x\ny\"");
  EXPECT_EQ(sqlsh::RowCount(0), "(0 rows)");
  EXPECT_EQ(sqlsh::RowCount(1), "(1 row)");
  EXPECT_EQ(sqlsh::RowCount(12), "(12 rows)");
}

}  // namespace sqlshell_test
