// The parser: statement boundaries, error texts, refusals, hints, nesting
// and the trees of queries and values.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "sqlptest.h"

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "ztrans.h"

namespace sqlpparse_test {

using sqlptest::HasLine;
using sqlptest::Parsed;
using sqlptest::Tree;

// Adds nothing to the shared parser fixture; it just gives these tests a suite name of their own.
class ParseTest : public sqlptest::ParserTest {};

// The out-pointer starts as the impossible address 1, so the test can tell "left alone" from "set
// to null". A refusal for missing initialisation must not write through it.
TEST_F(ParseTest, NotInitialisedRefusesWithoutOutputs) {
  sqlpgcb.initialized = 0;
  SQLOP* tree = reinterpret_cast<SQLOP*>(1);
  char text[] = "select a from t;";
  EXPECT_EQ(SQLPparse(gcb, text, &tree, nullptr, nullptr, nullptr), SQLP_RC_NOTINIT);
  EXPECT_EQ(tree, reinterpret_cast<SQLOP*>(1));
  // The flag lives in the global parser state, so it has to be put right before anything else
  // parses.
  SQLPinit(gcb);
}

// Blank input and a lone semicolon both give rc 0 and no tree, so `more` is what tells them apart:
// 0 when the input held no statement, 1 when a semicolon ended an empty one. An errloc of -1 means
// that no error position was marked.
TEST_F(ParseTest, EmptyAndLoneSemicolon) {
  for (const char* t : {"", "   "}) {
    Parsed p = Parse(t);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.tree, nullptr);
    EXPECT_EQ(p.more, 0);
    EXPECT_EQ(p.errloc, -1);
  }
  Parsed p = Parse(";");
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(p.tree, nullptr);
  EXPECT_EQ(p.more, 1);
}

// The text is 15 characters long and positions count from 1, so marker 16 stands one past its last
// character. The error text shows the same place by putting a # there.
TEST_F(ParseTest, UnterminatedQueryMarksTheEnd) {
  Parsed p = Parse("select a from t");
  EXPECT_EQ(p.rc, SQLP_RC_SYNTAX);
  EXPECT_EQ(p.tree, nullptr);
  EXPECT_EQ(p.errtext, "select a from t#");
  EXPECT_EQ(p.errloc, 16);
  EXPECT_TRUE(HasLine(p.lines, "query must be terminated with a SEMICOLON"));
  // The query had been read whole, and a finished select is not named again.
  EXPECT_FALSE(HasLine(p.lines, "select expression"));
}

// A call consumes the text up to and including one semicolon and leaves sqlpgcb.inputbuf on the
// rest, blank included. Passing null means "go on from there"; once the input is used up, such a
// call answers like empty text, with rc 0 and more 0.
TEST_F(ParseTest, OneStatementPerCall) {
  Parsed p = Parse("select a from t; select b from u;");
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(Tree(p.tree), "SSEL[SLCT[OBJ[NAME:a], TABL:T]]");
  EXPECT_EQ(strcmp(sqlpgcb.inputbuf, " select b from u;"), 0);
  p = Parse(nullptr);
  EXPECT_EQ(Tree(p.tree), "SSEL[SLCT[OBJ[NAME:b], TABL:U]]");
  p = Parse(nullptr);
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(p.more, 0);
}

// Recovery skips to the semicolon of the faulty statement, not just past the bad token, so the
// next call starts on a whole statement. The @ is character 23 (15 for "select a from t", a blank,
// "where", a blank), and the # goes directly in front of it. The last check shows that the old
// position does not linger after a good parse.
TEST_F(ParseTest, ErrorInFirstStatementLeavesThePositionBehindItsSemicolon) {
  Parsed p = Parse("select a from t where @ x; select b from u;");
  EXPECT_EQ(p.rc, SQLP_RC_SYNTAX);
  EXPECT_EQ(p.tree, nullptr);
  EXPECT_EQ(p.errloc, 23);
  EXPECT_EQ(p.errtext, "select a from t where #@ x; select b from u;");
  EXPECT_EQ(strcmp(sqlpgcb.inputbuf, " select b from u;"), 0);
  p = Parse(nullptr);
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(Tree(p.tree), "SSEL[SLCT[OBJ[NAME:b], TABL:U]]");
  EXPECT_EQ(p.errloc, -1);
}

// Set operators and joins group as the grammar says.
TEST_F(ParseTest, QueryTrees) {
  // In the expected strings a "-" is an empty child slot, kept because later children are found by
  // position. The cases show that INTERSECT binds tighter than UNION, that UNION and EXCEPT group
  // from the left, and that a comma in FROM binds looser than a written join. CORR arrives as a
  // BYNM child, ORDER BY wraps its query in a SORT node, and words such as "from" or "desc" can
  // still serve as names where the grammar leaves no doubt.
  const struct {
    const char* text;
    const char* tree;
  } cases[] = {
      {"select a from t union select b from u intersect select c from v;",
       "SSEL[UNIO[-, FROM[SLCT[OBJ[NAME:a], TABL:T], NSCT[-, FROM[SLCT[OBJ[NAME:b], TABL:U], "
       "SLCT[OBJ[NAME:c], TABL:V]]]]]]"},
      {"select a from t except select b from u union select c from v;",
       "SSEL[UNIO[-, FROM[XCPT[-, FROM[SLCT[OBJ[NAME:a], TABL:T], SLCT[OBJ[NAME:b], TABL:U]]], "
       "SLCT[OBJ[NAME:c], TABL:V]]]]"},
      {"(select a from t union select b from u) union corr all select c from v;",
       "SSEL[UALL[-, FROM[UNIO[-, FROM[SLCT[OBJ[NAME:a], TABL:T], SLCT[OBJ[NAME:b], TABL:U]]], "
       "SLCT[OBJ[NAME:c], TABL:V]], -, BYNM]]"},
      {"select a from t union (select b from u intersect select c from v);",
       "SSEL[UNIO[-, FROM[SLCT[OBJ[NAME:a], TABL:T], NSCT[-, FROM[SLCT[OBJ[NAME:b], TABL:U], "
       "SLCT[OBJ[NAME:c], TABL:V]]]]]]"},
      {"select a from t outer union corr select b from u;",
       "SSEL[OTRU[-, FROM[SLCT[OBJ[NAME:a], TABL:T], SLCT[OBJ[NAME:b], TABL:U]], -, BYNM]]"},
      {"select * from a join b on x = 1 join c on y = 2;",
       "SSEL[SLCT[OBJ[STAR], JOIN[-, FROM[JOIN[-, FROM[TABL:A, TABL:B], CEQ[NAME:x, LITN:1]], TABL:C], "
       "CEQ[NAME:y, LITN:2]]]]"},
      {"select * from a, b left join c on d = 1;",
       "SSEL[SLCT[OBJ[STAR], JOIN[-, FROM[TABL:A, OTRJ[-, FROM[TABL:B, TABL:C], CEQ[NAME:d, LITN:1], "
       "JTAG:1]]]]]"},
      {"select * from a inner join b on x = y full outer join c on z = 1;",
       "SSEL[SLCT[OBJ[STAR], OTRJ[-, FROM[JOIN[-, FROM[TABL:A, TABL:B], CEQ[NAME:x, NAME:y]], TABL:C], "
       "CEQ[NAME:z, LITN:1], JTAG:3]]]"},
      {"select distinct t.a as x label='L' format=comma10.2, count(*) from lib.t t where a "
       "group by a having count(*) > 1 order by 1, desc desc;",
       "SSEL[SORT[-, SELU[OBJ[ASGN[ANAM:x, VDOT[NAME:t, NAME:a], LABL:'L', FMT:COMMA10.2], "
       "FLST[FNAM:COUNT, STAR]], ALIA[TABL:LIB.T, WNAM:t], NAME:a, GRP[NAME:a], "
       "CGT[FLST[FNAM:COUNT, STAR], LITN:1]], -, ORDR[ASC[LITN:1], DESC[NAME:desc]]]]"},
      {"select x as from, y format=8.2 from t[where=(x>1)] as u;",
       "SSEL[SLCT[OBJ[ASGN[ANAM:from, NAME:x], ASGN[-, NAME:y, -, FMT:8.2]], "
       "ALIA[TABL:T[where=(x>1)], WNAM:u]]]"},
      {"select * from (select a from t) v (c), connection to db (select ')' from x) w;",
       "SSEL[SLCT[OBJ[STAR], JOIN[-, FROM[ILVW[-, SLCT[OBJ[NAME:a], TABL:T], -, WNAM:v, COLL[ANAM:c]], "
       "EXTR[NAME:db, EXTQ:'select ')' from x', -, WNAM:w]]]]]"},
      {"select * from dictionary.tables, dictionarycolumns;",
       "SSEL[SLCT[OBJ[STAR], JOIN[-, FROM[SOBT:tables, SOBT:columns]]]]"},
      {"select * from ((select a from t) union all (select b from u));",
       "SSEL[SLCT[OBJ[STAR], UALL[-, FROM[SLCT[OBJ[NAME:a], TABL:T], SLCT[OBJ[NAME:b], TABL:U]]]]]"},
      {"select * from ((select a from t) x join u on x.a = 1), (v join w on c = d);",
       "SSEL[SLCT[OBJ[STAR], JOIN[-, FROM[JOIN[-, FROM[ILVW[-, SLCT[OBJ[NAME:a], TABL:T], -, WNAM:x], TABL:U], "
       "CEQ[VDOT[NAME:x, NAME:a], LITN:1]], JOIN[-, FROM[TABL:V, TABL:W], CEQ[NAME:c, NAME:d]]]]]]"},
      {"select * from ((select a from t union select b from u) union select c from v) q;",
       "SSEL[SLCT[OBJ[STAR], ILVW[-, UNIO[-, FROM[UNIO[-, FROM[SLCT[OBJ[NAME:a], TABL:T], "
       "SLCT[OBJ[NAME:b], TABL:U]]], SLCT[OBJ[NAME:c], TABL:V]]], -, WNAM:q]]]"},
      {"select a from t, u formatted group by a;",
       "SSEL[SLCT[OBJ[NAME:a], JOIN[-, FROM[TABL:T, TABL:U]], -, GRP[NAME:a]]]"},
  };
  // The query text is attached to the check, since the trees alone do not say which case failed.
  for (const auto& c : cases) EXPECT_EQ(ParseTree(c.text), c.tree) << c.text;
}

// Covers the indented printer, which shows what the compact form hides: empty slots as <empty>,
// the library in brackets, table options and the fields of a JTAG. In a select list -1.5 stays an
// ANEG node over 1.5, whereas the constants of an IN list take their sign into the value.
TEST_F(ParseTest, DebugPrintOfATree) {
  Parsed p = Parse("select a as x format=comma10.2, -1.5, 'k' from lib.t[o=1] left join u on t.a = 3;");
  ASSERT_EQ(p.rc, 0);
  char* text = nullptr;
  size_t len = 0;
  FILE* fp = open_memstream(&text, &len);
  SQLPtreeprt(fp, "q", p.tree, 0);
  // The stream has to be closed before text and len are read: open_memstream settles both on a
  // flush or close. The buffer then belongs to the caller, hence the free below.
  fclose(fp);
  EXPECT_EQ(std::string(text, len),
            "SQLPtreeprt[q]:\n"
            "SSEL\n"
            "   SLCT\n"
            "      OBJ\n"
            "         ASGN\n"
            "            ANAM x\n"
            "            NAME a\n"
            "            <empty>\n"
            "            FMT COMMA10.2\n"
            "         ANEG\n"
            "            LITN 1.500000e+00\n"
            "         LITC [k]\n"
            "      OTRJ\n"
            "         <empty>\n"
            "         FROM\n"
            "            TABL [LIB].T opt=[o=1]\n"
            "            TABL U\n"
            "         CEQ\n"
            "            VDOT\n"
            "               NAME t\n"
            "               NAME a\n"
            "            LITN 3\n"
            "         JTAG (jds=1 flags=0 tagfrom=0)\n");
  free(text);
  // Codes are turned into four-letter names, and a number without a name yields UNKN instead of
  // failing.
  EXPECT_STREQ(SQLPcodeprt(221), "LAND");
  EXPECT_STREQ(SQLPcodeprt(12345), "UNKN");
}

TEST_F(ParseTest, FormattedGroupByMarksTheList) {
  Parsed p = Parse("select a from t formatted group by a;");
  ASSERT_EQ(p.rc, 0);
  // Steps from SSEL to its SLCT and takes slot 3, the grouping. Slot 2 is the WHERE condition,
  // which is empty here but still holds its place.
  const SQLOP* grp = sqlptest::Child(sqlptest::Child(p.tree, 0), 3);
  ASSERT_NE(grp, nullptr);
  // FORMATTED adds no node of its own; it survives as bit 4 in the flags of the grouping list,
  // which the compact tree text does not show.
  EXPECT_EQ(grp->nodeflags & 4, 4);
}

// Values and conditions: precedence, chains and flattening.
TEST_F(ParseTest, ValueTrees) {
  // Powers group to the right, so 2 ** 3 ** 2 is 2 ** (3 ** 2), while a leading minus binds
  // tighter still and -2 ** 2 is (-2) ** 2. Unary plus leaves no node. Runs of the same AND, OR or
  // || become one node with many children instead of a nested chain. IS FALSE and IS NOT TRUE both
  // turn into LNOT, IS TRUE vanishes, and an ELSE is a WHEN whose condition slot is empty.
  const struct {
    const char* where;
    const char* tree;
  } cases[] = {
      {"x = 2 ** 3 ** 2", "CEQ[NAME:x, APOW[LITN:2, APOW[LITN:3, LITN:2]]]"},
      {"x = -2 ** 2", "CEQ[NAME:x, APOW[ANEG[LITN:2], LITN:2]]"},
      {"x = -a * b + +c", "CEQ[NAME:x, AADD[AMUL[ANEG[NAME:a], NAME:b], NAME:c]]"},
      {"x = a + b || c || d", "CEQ[NAME:x, CONC[AADD[NAME:a, NAME:b], NAME:c, NAME:d]]"},
      {"a = 1 and b = 2 or c = 3", "LOR[LAND[CEQ[NAME:a, LITN:1], CEQ[NAME:b, LITN:2]], CEQ[NAME:c, LITN:3]]"},
      {"a = 1 or b = 2 or c = 3", "LOR[CEQ[NAME:a, LITN:1], CEQ[NAME:b, LITN:2], CEQ[NAME:c, LITN:3]]"},
      {"not a = 1 and b = 2", "LAND[LNOT[CEQ[NAME:a, LITN:1]], CEQ[NAME:b, LITN:2]]"},
      {"a < b < c", "CLT[NAME:a, NAME:b, CLT[NAME:c]]"},
      {"x between 1 and 2 and y = 3", "LAND[BETW[NAME:x, LITN:1, LITN:2], CEQ[NAME:y, LITN:3]]"},
      {"x in (1, -2, 3)", "IN[NAME:x, SET[LITN:1, LITN:-2, LITN:3]]"},
      {"x not in ('a') and y notin (2)", "LAND[NIN[NAME:x, SET[LITC:'a']], NIN[NAME:y, SET[LITN:2]]]"},
      {"x = any (select a from t)", "CEQ[NAME:x, SANY[SLCT[OBJ[NAME:a], TABL:T]]]"},
      {"x > all (select a from t)", "CGT[NAME:x, SALL[SLCT[OBJ[NAME:a], TABL:T]]]"},
      {"exists (select a from t order by a)", "EXST[SORT[-, SLCT[OBJ[NAME:a], TABL:T], -, ORDR[ASC[NAME:a]]]]"},
      {"x is null and y is not missing", "LAND[ISNL[NAME:x], NTNL[NAME:y]]"},
      {"x like 'a%' and y not like 'b'", "LAND[LIKE[NAME:x, LITC:'a%'], NLKE[NAME:y, LITC:'b']]"},
      {"x ? 'a' and y =* 'b'", "LAND[CONT[NAME:x, LITC:'a'], SDX[NAME:y, LITC:'b']]"},
      {"(a = 1) is true and (b = 1) is false", "LAND[CEQ[NAME:a, LITN:1], LNOT[CEQ[NAME:b, LITN:1]]]"},
      {"(a = 1) is not true", "LNOT[CEQ[NAME:a, LITN:1]]"},
      {"((a = 1 or b = 2)) and (x) = 1", "LAND[LOR[CEQ[NAME:a, LITN:1], CEQ[NAME:b, LITN:2]], CEQ[NAME:x, LITN:1]]"},
      {"d = '01jan1960'd and t = '00:01:00't", "LAND[CEQ[NAME:d, LITN:0/dt1], CEQ[NAME:t, LITN:60/dt2]]"},
      {"x = calculated y", "CEQ[NAME:x, XNAM:y]"},
      {"x = case when a = 1 then 2 else 3 end",
       "CEQ[NAME:x, CASE[-, WHEN[CEQ[NAME:a, LITN:1], LITN:2], WHEN[-, LITN:3]]]"},
      {"x = case a when 1 then 2 when f(b) is null then 4 end",
       "CEQ[NAME:x, CASE[NAME:a, WHEN[LITN:1, LITN:2], WHEN[ISNL[FLST[FNAM:F, NAME:b]], LITN:4]]]"},
      {"f() = g(distinct a) and h(1, b = 2, date9.) = left(s, 2)",
       "LAND[CEQ[FLST[FNAM:F], FLST[FNAM:G, FDIS[NAME:a]]], CEQ[FLST[FNAM:H, LITN:1, CEQ[NAME:b, LITN:2], "
       "FMT:DATE9.0], FLST[FNAM:LEFT, NAME:s, LITN:2]]]"},
      {"x = (select max(a) from t) + 1", "CEQ[NAME:x, AADD[SLCT[OBJ[FLST[FNAM:MAX, NAME:a]], TABL:T], LITN:1]]"},
      {"x in (.a, -.b)", "IN[NAME:x, SET[LITN:., LITN:.]]"},
  };
  for (const auto& c : cases) {
    // The condition is wrapped into a complete query, and the expected tree gets the matching
    // frame, so the table above holds just the part that differs.
    std::string text = std::string("select * from t where ") + c.where + ";";
    std::string want = std::string("SSEL[SLCT[OBJ[STAR], TABL:T, ") + c.tree + "]]";
    EXPECT_EQ(ParseTree(text.c_str()), want) << c.where;
  }
}

// A negated missing value stays the same missing value.
TEST_F(ParseTest, NegatedMissingValueKeepsItsValue) {
  // The compact tree prints .a and .b alike as a dot, so the value itself has to be read from the
  // node.
  Parsed p = Parse("select * from t where x in (-.b);");
  ASSERT_EQ(p.rc, 0);
  // The path runs from SSEL to SLCT, to the IN condition in slot 2, to its SET in slot 1 and to
  // that set's first constant, so the pointer ends on the literal.
  const SQLOP* set = sqlptest::Child(sqlptest::Child(sqlptest::Child(sqlptest::Child(p.tree, 0), 2), 1), 0);
  ASSERT_NE(set, nullptr);
  // The table of missing values is indexed by character code; adding 0 turns the char into an int
  // subscript.
  double want = missing_tbl.value['b' + 0];
  // The bytes are compared because == on doubles compares numeric values and would not prove that
  // the same missing value was kept.
  EXPECT_EQ(memcmp(&set->u.nleaf.nbr, &want, sizeof want), 0);
}

TEST_F(ParseTest, Refusals) {
  // Unsupported constructs get their own return code and a message, while plain grammar errors
  // have just the marker. The marker sits on the token that could not be accepted, which may come
  // well after the cause: in "a join b;" it is the semicolon at 23, where ON was still possible,
  // and a UNION inside parentheses on the right of another UNION is noticed at the semicolon at
  // 62.
  const struct {
    const char* text;
    int rc;
    const char* msg;  // message 707, or null for a syntax error
    int errloc;       // 1-based marker position, 0: not checked
  } cases[] = {
      {"select all a from t;", SQLP_RC_UNSUPPORTED, "ZUL does not support the ALL set quantifier", 8},
      {"select * from a cross join b;", SQLP_RC_UNSUPPORTED, "CROSS joins not supported by ZUL", 17},
      {"select * from a natural join b;", SQLP_RC_UNSUPPORTED, "ZUL does not support NATURAL joins", 17},
      {"select * from a join b using (c);", SQLP_RC_UNSUPPORTED, "ZUL does not support the USING clause", 24},
      {"select * from t where (a = 1) is unknown;", SQLP_RC_UNSUPPORTED,
       "ZUL does not support the UNKNOWN truth-value", 0},
      {"select * from t where (a, b) = (1, 2);", SQLP_RC_UNSUPPORTED, "ZUL does not support the \"rowval\" construct",
       0},
      {"select * from t where a match (select b from u);", SQLP_RC_UNSUPPORTED,
       "ZUL does not support the MATCH predicate", 25},
      {"select * from t where a overlaps b;", SQLP_RC_UNSUPPORTED, "ZUL does not support the OVERLAPS predicate", 25},
      {"select * from t where x in (-'a');", SQLP_RC_SYNTAX, "only NUMERIC constants may be negated", 0},
      {"select a informat=date9. from t;", SQLP_RC_UNSUPPORTED, "INFORMATs are not supported in select projections",
       0},
      {"select * from dictionary.x;", SQLP_RC_SYNTAX, "invalid dictionary member", 0},
      {"select * from t where (a = 1) = 2;", SQLP_RC_UNSUPPORTED,
       "a comparison after a parenthesised condition is not supported", 31},
      {"select * from t where d = '99xyz2000'd;", SQLP_RC_SYNTAX, "invalid DATE string", 0},
      {"select * from t where x = 1e999;", SQLP_RC_BADNUM, "invalid real number", 0},
      {"select a format=abcdefghijklmnopqrstuvwxyzabcdefg. from t;", SQLP_RC_SYNTAX,
       "invalid format specification", 17},
      {"select a from t union (select b from u union select c from v);", SQLP_RC_SYNTAX, nullptr, 62},
      {"select a from t union (select b from u order by b);", SQLP_RC_SYNTAX, nullptr, 40},
      {"(select a from t) union select b from u;", SQLP_RC_SYNTAX, nullptr, 17},
      {"select * from a join b;", SQLP_RC_SYNTAX, nullptr, 23},
      {"select * from (a);", SQLP_RC_SYNTAX, nullptr, 17},
      {"select * from ((select a from t));", SQLP_RC_SYNTAX, nullptr, 33},
      {"select * from t where not not a = 1;", SQLP_RC_SYNTAX, nullptr, 27},
      {"select * from t where x in (y);", SQLP_RC_SYNTAX, nullptr, 29},
      {"select * from t where a and b = 1;", SQLP_RC_SYNTAX, nullptr, 25},
      {"select * from t where a + 1;", SQLP_RC_SYNTAX, nullptr, 28},
      {"select * from t order by a + b;", SQLP_RC_SYNTAX, nullptr, 28},
      {"values (1);", SQLP_RC_SYNTAX, nullptr, 1},
  };
  // The fixture is shared by all cases, so a refusal that left state or the lock behind would show
  // up in the cases after it.
  for (const auto& c : cases) {
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    EXPECT_EQ(p.tree, nullptr) << c.text;
    // A null msg or an errloc of 0 skips that check, for cases where the table does not pin the
    // detail down.
    if (c.msg) {
      EXPECT_TRUE(HasLine(p.lines, c.msg)) << c.text;
    }
    if (c.errloc) {
      EXPECT_EQ(p.errloc, c.errloc) << c.text << "\n" << p.errtext;
    }
    // The parse lock was released: the next statement parses.
    EXPECT_EQ(Parse("select a from t;").rc, 0) << c.text;
  }
}

// Both limits must end in a return code and leave the parser usable. After the oversized string
// constant the next call still finds the second statement, so the skip to the semicolon works for
// text the lexer would not take.
TEST_F(ParseTest, LongTextsAreRefusedNotFatal) {
  std::string big = "select '" + std::string(40000, 'q') + "' from t; select a from t;";
  Parsed p = Parse(big.c_str());
  EXPECT_EQ(p.rc, SQLP_RC_TOOLONG);
  EXPECT_EQ(Tree(Parse(nullptr).tree), "SSEL[SLCT[OBJ[NAME:a], TABL:T]]");
  // The option text in brackets is limited to SQLP_MAXRAW characters inclusive: one more is
  // refused here, and exactly that many are accepted below.
  std::string raw = "select * from t[" + std::string(SQLP_MAXRAW + 1, 'o') + "];";
  p = Parse(raw.c_str());
  EXPECT_EQ(p.rc, SQLP_RC_TOOLONG);
  EXPECT_TRUE(HasLine(p.lines, "passthru string length exceeded"));
  std::string fits = "select * from t[" + std::string(SQLP_MAXRAW, 'o') + "];";
  EXPECT_EQ(Parse(fits.c_str()).rc, 0);
}

// Nesting is capped so that hostile or generated text cannot use up the thread's stack.
// Parentheses leave no trace in the tree, so 200 pairs around a column give the same tree as none.
TEST_F(ParseTest, NestingUpToTheCapParsesDeeperIsRefused) {
  std::string ok = "select " + std::string(200, '(') + "a" + std::string(200, ')') + " from t;";
  EXPECT_EQ(ParseTree(ok.c_str()), "SSEL[SLCT[OBJ[NAME:a], TABL:T]]");
  // One level past the cap probes the limit itself; 100000 levels would show a cap that is tested
  // too late, after the depth has already been spent.
  for (int n : {SQLP_MAXNEST + 1, 100000}) {
    std::string deep = "select " + std::string((size_t)n, '(') + "a" + std::string((size_t)n, ')') + " from t;";
    Parsed p = Parse(deep.c_str());
    EXPECT_EQ(p.rc, SQLP_RC_SYNTAX);
    EXPECT_TRUE(HasLine(p.lines, "statement nested too deeply"));
  }
  // Signs and powers nest without a single parenthesis. A run of minus signs is one operand inside
  // another, and since ** groups to the right, "a**a**a" is a**(a**a), one level deeper for each
  // operator.
  std::string minus = "select " + std::string(100000, '-') + "a from t;";
  EXPECT_EQ(Parse(minus.c_str()).rc, SQLP_RC_SYNTAX);
  std::string power = "select a";
  for (int i = 0; i < 100000; ++i) power += "**a";
  power += " from t;";
  EXPECT_EQ(Parse(power.c_str()).rc, SQLP_RC_SYNTAX);
}

// The parser keeps a stack of the constructs it is in and names them when a statement fails. Here
// two selects are open at the error, yet the phrase may appear in one line only.
TEST_F(ParseTest, HintsNameTheStatementOnceAndTooDeepAfterTwentyPushes) {
  Parsed p = Parse("select a from t where x in (select b from u where @);");
  EXPECT_EQ(p.rc, SQLP_RC_SYNTAX);
  int hints = 0;
  // The comparison counts as 0 or 1, so the sum is the number of lines that contain the phrase.
  for (const auto& l : p.lines) hints += l.find("select expression") != std::string::npos;
  EXPECT_EQ(hints, 1);
  std::string q = "select a from t where @";
  // Each turn wraps the query in another IN subquery, giving 21 selects around the bad character.
  // That overruns the hint stack, whose last slot then holds the too-deep mark in place of another
  // construct.
  for (int i = 0; i < 20; ++i) q = "select a from t where x in (" + q + ")";
  q += ";";
  p = Parse(q.c_str());
  EXPECT_EQ(p.rc, SQLP_RC_SYNTAX);
  EXPECT_TRUE(HasLine(p.lines, "nested too deeply to name them all"));
  EXPECT_EQ(sqlpgcb.helpstack[SQLP_HELPMAX - 1], SQLH_TOODEEP);
}

// label and format are normally keywords. The phrase "length as nullable, label , format", blank
// before the comma included, makes the parser read them as column names, and no other spelling is
// shown to do so.
TEST_F(ParseTest, CatalogueQueryReadsLabelAndFormatAsNames) {
  const char* text = "select a, length as nullable, label , format from t;";
  std::string copy = text;
  Parsed p = Parse(text);
  ASSERT_EQ(p.rc, 0) << p.errtext;
  EXPECT_EQ(Tree(p.tree), "SSEL[SLCT[OBJ[NAME:a, ASGN[ANAM:nullable, NAME:length], NAME:label, NAME:format], TABL:T]]");
  EXPECT_EQ(std::string(buf_.data()), copy);  // the caller's text is not written
  // Inside quotes the phrase is text, and label stays a keyword outside it.
  EXPECT_EQ(Parse("select ', length as nullable, label , format' from t;").rc, 0);
  // Without the phrase the same word is a keyword again, and the query is refused.
  EXPECT_EQ(Parse("select a, label from t;").rc, SQLP_RC_SYNTAX);
}

// A statement whose node pool runs dry is abandoned through the abort
// jump with the parse lock released on the way.
struct DryParse {
  // Carries the arguments of one parse through the single void pointer that the abort guard passes
  // on.
  SQL_GCB* gcb;
  std::string text;
  // Starts at -1 and is set only if SQLPparse returns, so it tells a normal return from a jump out
  // of the parser.
  int rc;
};
// A plain function because the guard calls it by pointer. When memory runs out, the jump leaves
// from inside SQLPparse and the assignment to rc never takes place.
void ParseDry(void* arg) {
  auto* d = static_cast<DryParse*>(arg);
  SQLOP* tree = nullptr;
  d->rc = SQLPparse(d->gcb, d->text.data(), &tree, nullptr, nullptr, nullptr);
}

// The lock must be let go on the way out of an abort jump, or the next parse would wait forever.
TEST_F(ParseTest, RunningOutOfMemoryReleasesTheLock) {
  // The statement's pool is swapped for one of 1024 bytes that cannot grow, so building the tree
  // is sure to hit the end.
  xmpoold(gcb->yow.pool);
  gcb->yow.pool = xmpoolc(1024, 0, XM_ZERO);  // never grows
  DryParse d{gcb, "select a, b, c, d, e, f, g from t where x = 1 and y = 2;", -1};
  HookLines log;
  EXPECT_EQ(sqltest::UnderAbort(ParseDry, &d), SQL_RC_NOMEM);
  // Still the starting value: the parser was left by the jump, not by a return.
  EXPECT_EQ(d.rc, -1);
  // try_lock answers at once where lock would hang on a lock left held. It is released again
  // directly, because the parse below needs it.
  ASSERT_TRUE(sqlpgcb.parselock.try_lock());
  sqlpgcb.parselock.unlock();
  // The block has to start a new statement before it can parse again, as the pool swapped in above
  // is exhausted.
  sqlstt(gcb);
  ASSERT_EQ(sqlsti(gcb), 0);
  EXPECT_EQ(Parse("select a from t;").rc, 0);
}

// The other memory failure: the syntax error is found, but the copy of the statement with its
// marker, over 4000 characters, does not fit into 2048 bytes. This one comes back as a return code
// instead of a jump, and SQL_RC_NOMEM takes the place of the syntax error.
TEST_F(ParseTest, ErrorTextWithoutMemoryGivesNoMemory) {
  xmpoold(gcb->sqlpool);
  gcb->sqlpool = xmpoolc(2048, 0, XM_ZERO);  // too small for the error text
  std::string text = "select a from t where @" + std::string(4000, ' ') + ";";
  Parsed p = Parse(text.c_str());
  EXPECT_EQ(p.rc, SQL_RC_NOMEM);
  EXPECT_TRUE(p.errtext.empty());
  EXPECT_EQ(p.tree, nullptr);
  ASSERT_TRUE(sqlpgcb.parselock.try_lock());
  sqlpgcb.parselock.unlock();
}

// The same text goes through three grammars in a row; class and data are refused as column names
// by the TESK one alone. The ODBC parse after it succeeds, so the choice does not stick from one
// call to the next.
TEST_F(ParseTest, GrammarVariantIsPerParse) {
  const char* text = "select class, data from t;";
  EXPECT_EQ(Parse(text, SQLP_GRAM_RYXO).rc, 0);
  EXPECT_EQ(Parse(text, SQLP_GRAM_TESK).rc, SQLP_RC_SYNTAX);
  EXPECT_EQ(Parse(text, SQLP_GRAM_ODBC).rc, 0);
  int bit = 0;
  // Names are accepted in upper or mixed case. An unknown name returns 1 and leaves the bit as it
  // was, so a caller keeps its earlier choice.
  EXPECT_EQ(SQLPsetgrammar("ODBC", &bit), 0);
  EXPECT_EQ(bit, SQLP_GRAM_ODBC);
  EXPECT_EQ(SQLPsetgrammar("Vorp", &bit), 0);
  EXPECT_EQ(bit, SQLP_GRAM_VORP);
  EXPECT_EQ(SQLPsetgrammar("xyz", &bit), 1);
  EXPECT_EQ(bit, SQLP_GRAM_VORP);
}

// A refused statement cannot leave the lexer counting it as a select list.
TEST_F(ParseTest, LexerStateIsResetEachParse) {
  // This statement breaks off inside its select list. If the lexer carried that state on, the
  // parenthesised null in the two queries below could be read differently; they cover it after IN
  // and after =, without and with a blank.
  EXPECT_EQ(Parse("select a;").rc, SQLP_RC_SYNTAX);
  EXPECT_EQ(Parse("select a from t where x in (null);").rc, 0);
  EXPECT_EQ(Parse("select * from t where x = ( null);").rc, 0);
}

TEST_F(ParseTest, ParsesTakeTurns) {
  // Two threads parsing at once both get their own statement's tree.
  std::string a[2];
  // Each thread makes 200 parses through the one shared gcb, with a different statement and
  // grammar per thread, so a mix-up of the shared parser state would surface as a refusal or a
  // missing tree.
  auto run = [&](int i) {
    for (int k = 0; k < 200; ++k) {
      std::string text = i ? "select b from u where y = 2;" : "select a from t where x = 1;";
      // The parser takes a writable, zero-terminated buffer, so each round makes a copy of its
      // own.
      std::vector<char> buf(text.begin(), text.end());
      buf.push_back(0);
      SQLOP* tree = nullptr;
      int rc = SQLPparse(gcb, buf.data(), &tree, nullptr, nullptr, nullptr, i ? SQLP_GRAM_TESK : SQLP_GRAM_RYXO);
      if (rc != 0 || !tree) {
        a[i] = "failed";
        return;
      }
    }
    // Each thread writes its own element of the array, and the main thread reads them after both
    // joins, so the results need no lock.
    a[i] = "ok";
  };
  std::thread t0(run, 0), t1(run, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(a[0], "ok");
  EXPECT_EQ(a[1], "ok");
}

}  // namespace sqlpparse_test
