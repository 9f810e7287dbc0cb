// The lexer: token streams of edge cases, literals, names and refusals.
#include "sqlptest.h"

#include <string>
#include <vector>

namespace sqlplex_test {

using sqlptest::Lex;
using V = std::vector<std::string>;

class LexerTest : public sqlptest::ParserTest {};

// Each expected string is one token as Lex shows it: the token's name, with its value in
// parentheses when it has one. A refusal shows as the word refused and its code in hex, so failing
// texts sit in the same table as good ones.
struct LexCase {
  const char* text;
  int grammar;
  V tokens;
};

// Each text is lexed alone under its own grammar, because the grammar decides what a word is: data
// is a plain name under RYXO and ODBC but the keyword DATA under TESK and VORP, where a leading
// backslash turns it back into a name. What follows a word counts too: left before a parenthesis,
// even across blanks or a line end, is a name, and before join it is the keyword.
TEST_F(LexerTest, TokenStreams) {
  const LexCase cases[] = {
      {"select a.b, t.* from lib.t", SQLP_GRAM_RYXO,
       {"SELECT", "TWOPARTNAME(a,b)", "COMMA", "NAMESTAR(t,)", "FROM", "TWOPARTNAME(lib,t)"}},
      {"'it''s' ''", SQLP_GRAM_RYXO, {"STRING(it's)", "STRING()"}},
      {"\"a\"\"b\" \"&ref\"", SQLP_GRAM_RYXO, {"STRING(a\"b)", "REFSTRING(&ref)"}},
      {"4294967295 4294967296 12", SQLP_GRAM_RYXO, {"REALNUM(4294967295)", "INTEGER(4294967296)", "INTEGER(12)"}},
      {"99999999999999999999 1.5e3 .5 1e", SQLP_GRAM_RYXO,
       {"REALNUM(1e+20)", "REALNUM(1500)", "REALNUM(0.5)", "INTEGER(1)", "NAME(e)"}},
      {". .a ._", SQLP_GRAM_RYXO, {"MISSINGVAL(0)", "MISSINGVAL(a)", "MISSINGVAL(_)"}},
      {".abc", SQLP_GRAM_RYXO, {"refused 0x80030089"}},
      {"dictionary.tables dictionarytables", SQLP_GRAM_RYXO,
       {"DICTIONARY(dictionary,tables)", "DICTIONARY(dictionarytables,tables)"}},
      {"dictionary.*", SQLP_GRAM_RYXO, {"refused 0x80030089"}},
      {"left(x, 2) left  (x) left join", SQLP_GRAM_RYXO,
       {"NAME(left)", "LPAREN", "NAME(x)", "COMMA", "INTEGER(2)", "RPAREN", "NAME(left)", "LPAREN", "NAME(x)",
        "RPAREN", "LEFT", "JOIN"}},
      {"data", SQLP_GRAM_RYXO, {"NAME(data)"}},
      {"data", SQLP_GRAM_ODBC, {"NAME(data)"}},
      {"data", SQLP_GRAM_TESK, {"DATA"}},
      {"data \\data", SQLP_GRAM_VORP, {"DATA", "NAME(data)"}},
      {"a=*b", SQLP_GRAM_RYXO, {"NAME(a)", "SOUNDSLIKE", "NAME(b)"}},
      {"'01jan2000'd '10:00't '01jan2000:10:00'dt '1jan2000'D", SQLP_GRAM_RYXO,
       {"DATELIT(01jan2000)", "TIMELIT(10:00)", "DATETIMELIT(01jan2000:10:00)", "DATELIT(1jan2000)"}},
      {"comma10.2 $char8. date9. 8.", SQLP_GRAM_RYXO,
       {"FORMATSPEC(comma10.2)", "FORMATSPEC($char8.)", "FORMATSPEC(date9.)", "REALNUM(8)"}},
      {"\\select Select SELECT", SQLP_GRAM_RYXO, {"NAME(select)", "SELECT", "SELECT"}},
      {"@ # \\", SQLP_GRAM_RYXO, {"BADCHAR", "BADCHAR", "BADCHAR"}},
      // Tabs and line ends outside quotes separate words; inside a quoted
      // text they stay.
      {"sel\tect 'a\tb'", SQLP_GRAM_RYXO, {"NAME(sel)", "NAME(ect)", "STRING(a\tb)"}},
      {"select a\r\nfrom\tt\n\n", SQLP_GRAM_RYXO, {"SELECT", "NAME(a)", "FROM", "NAME(t)"}},
      {"left\n(x) 12\n34", SQLP_GRAM_RYXO, {"NAME(left)", "LPAREN", "NAME(x)", "RPAREN", "INTEGER(12)", "INTEGER(34)"}},
      {"a<>b^=c~=d!=e>=f<=g|h&i?j||k**l", SQLP_GRAM_RYXO,
       {"NAME(a)", "NE", "NAME(b)", "NE", "NAME(c)", "NE", "NAME(d)", "NE", "NAME(e)", "GE", "NAME(f)", "LE",
        "NAME(g)", "OR", "NAME(h)", "AND", "NAME(i)", "CONTAINS", "NAME(j)", "CONCAT", "NAME(k)", "POWER",
        "NAME(l)"}},
      {"create index i on .t (c)", SQLP_GRAM_RYXO,
       {"CREATE", "INDEX", "NAME(i)", "ON", "DOTNAME(.t)", "LPAREN", "NAME(c)", "RPAREN"}},
      {"'unclosed", SQLP_GRAM_RYXO, {"BADCHAR", "NAME(unclosed)"}},
      {"1e999", SQLP_GRAM_RYXO, {"refused 0x8003008A"}},
  };
  // The table has no case names, so the text itself is printed when a stream differs. EXPECT lets
  // the remaining cases run after a failure.
  for (const auto& c : cases) EXPECT_EQ(Lex(c.text, c.grammar), c.tokens) << c.text;
}

// The value of a string has two forms: up to 48 bytes it leaves ptr null, and from 49 bytes on ptr
// leads to the text. Code reading lval.str must look at ptr before using it.
TEST_F(LexerTest, StringsOfFortyEightBytesStayInline) {
  std::string s48 = "'" + std::string(48, 'x') + "'";
  // The check for a single token matters because lval is read after Lex returns and has to be the
  // value of this string.
  ASSERT_EQ(Lex(s48.c_str()).size(), 1u);
  EXPECT_EQ(sqlpgcb.lval.str.len, 48);
  EXPECT_EQ(sqlpgcb.lval.str.ptr, nullptr);
  // Between the outer quotes stand 47 y, a doubled quote and a z, which is 50 characters. The pair
  // counts as one quote, so the value has 49 bytes, one past the inline limit. The length is thus
  // measured after the pairs are folded.
  std::string s49 = "'" + std::string(47, 'y') + "''z'";
  ASSERT_EQ(Lex(s49.c_str()).size(), 1u);
  ASSERT_EQ(sqlpgcb.lval.str.len, 49);
  ASSERT_NE(sqlpgcb.lval.str.ptr, nullptr);
  EXPECT_EQ(std::string(sqlpgcb.lval.str.ptr, 49), std::string(47, 'y') + "'z");
}

// A name may have 32 characters, or 48 when the third argument of Lex is 1. Each limit is tried at
// its last good length and one beyond.
TEST_F(LexerTest, NameLengthLimits) {
  std::string n32(32, 'n'), n33(33, 'n'), n48(48, 'n'), n49(49, 'n');
  EXPECT_EQ(Lex(n32.c_str()), V{"NAME(" + n32 + ")"});
  EXPECT_EQ(Lex(n33.c_str()), V{"refused 0x80030086"});
  EXPECT_EQ(Lex(n48.c_str(), SQLP_GRAM_RYXO, 1), V{"NAME(" + n48 + ")"});
  EXPECT_EQ(Lex(n49.c_str(), SQLP_GRAM_RYXO, 1), V{"refused 0x80030086"});
  // The limit applies to each part of a two-part name, so an overlong part is refused on either
  // side of the dot.
  EXPECT_EQ(Lex((n33 + ".x").c_str()), V{"refused 0x80030086"});
  EXPECT_EQ(Lex(("x." + n33).c_str()), V{"refused 0x80030086"});
}

TEST_F(LexerTest, TokenBeyondTheLimitIsRefusedNotFatal) {
  // The body alone is ten bytes over SQLP_MAXTOKEN, so the text is too long however the quotes are
  // counted.
  std::string big = "'" + std::string(SQLP_MAXTOKEN + 10, 'q') + "'";
  EXPECT_EQ(Lex(big.c_str()), V{"refused 0x80030088"});
}

// Only the last entry is compared, since the words ahead of null give tokens of their own in both
// texts. After WHERE the word comes back as a token instead of a refusal.
TEST_F(LexerTest, NullAsColumnNameOnlyRefusedInsideASelectList) {
  EXPECT_EQ(Lex("select null").back(), "refused 0x80030089");
  EXPECT_EQ(Lex("select a from t where x = null").back(), "367");
}

TEST_F(LexerTest, RawTextKeepsQuotedClosersAndStopsAtTheEnd) {
  const char* text = "(select ')' from x) rest";
  sqlptest::Lex("");  // reset the state
  SQLPGCB& g = sqlpgcb;
  // The cursor starts behind the opening parenthesis, as if that had been consumed already.
  g.inputbuf = g.start = text + 1;
  lex_rawstring('(', ')');
  // The text is taken by rawlen. It includes the parenthesis inside the quotes and leaves out the
  // closing one, on which the cursor then stands for the next token.
  EXPECT_EQ(std::string(g.raw, (size_t)g.rawlen), "select ')' from x");
  EXPECT_EQ(*g.inputbuf, ')');
  // No closing character: refused, the cursor stays on the statement's NUL.
  const char* open = "(abc";
  g.inputbuf = g.start = open + 1;
  // Preset to a value other than the expected 0, so that the check below can pass only if the call
  // has set it.
  g.errloc = -1;
  g.sqlpchar = SQLPT_END;
  EXPECT_THROW(lex_rawstring('(', ')'), SqlpRefusal);
  EXPECT_EQ(g.inputbuf, open + 4);
  EXPECT_EQ(g.errloc, 0);
}

}  // namespace sqlplex_test
