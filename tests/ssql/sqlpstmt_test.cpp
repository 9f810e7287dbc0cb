// The parser: trees and refusals of the statements other than queries
// (data changes, definitions, options, libraries, pass-through, blocks and
// the statements of the tesk and vorp grammars).
#include "sqlptest.h"

#include <string>

namespace sqlpstmt_test {

using sqlptest::HasLine;
using sqlptest::Parsed;
using sqlptest::Tree;

// Adds nothing to the base fixture and only gives these tests their own suite name. Parse returns
// the return code, the tree, the marked error text and the logged lines; ParseTree returns the
// printed tree of one statement. Parse with a null text goes on behind the statement the previous
// call read, so such calls depend on their order.
class StmtTest : public sqlptest::ParserTest {};

// One statement and the printed tree it must give, compared as a whole string. In a tree a dash
// stands for an empty child slot that has a filled one behind it; empty slots at the end are not
// printed, so LIBR without an engine keeps its dash while SCON without further clauses has one
// child.
struct Case {
  const char* text;
  const char* tree;
};

// Data changes are all wrapped round an SLCT node. Without a column list an insert gets STAR, and
// even a single VALUES row sits in an outer IVAL. The SET form nests the same way: "set a = 1, b =
// 2 set a = 3" gives one USET holding two, the first with two assignments, the second with one. In
// an update the assigned column is ANAM, while a column that is read is NAME. Table names come out
// in upper case, column names as written.
TEST_F(StmtTest, DataChangeTrees) {
  const Case cases[] = {
      {"insert into t values (1, 'a') values (2, 'b');",
       "SINS[SLCT[OBJ[STAR], TABL:T, IVAL[IVAL[LITN:1, LITC:'a'], IVAL[LITN:2, LITC:'b']]]]"},
      {"insert into t values (-1, null);", "SINS[SLCT[OBJ[STAR], TABL:T, IVAL[IVAL[LITN:-1, NULL]]]]"},
      {"insert into t (a, b) select x from u;",
       "SINS[SLCT[OBJ[NAME:a, NAME:b], TABL:T, SLCT[OBJ[NAME:x], TABL:U]]]"},
      {"insert into t (a b) select x from u;",
       "SINS[SLCT[OBJ[NAME:a, NAME:b], TABL:T, SLCT[OBJ[NAME:x], TABL:U]]]"},
      {"insert into t set a = 1, b = 2 set a = 3;",
       "SINS[SLCT[OBJ[STAR], TABL:T, USET[USET[ASGN[NAME:a, LITN:1], ASGN[NAME:b, LITN:2]], "
       "USET[ASGN[NAME:a, LITN:3]]]]]"},
      {"update t set a = 1 where b = 2;",
       "SUPD[SLCT[OBJ[NULL, ASGN[ANAM:a, LITN:1]], TABL:T, CEQ[NAME:b, LITN:2]]]"},
      {"update t set a = a + 1, b = 'x';",
       "SUPD[SLCT[OBJ[NULL, ASGN[ANAM:a, AADD[NAME:a, LITN:1]], ASGN[ANAM:b, LITC:'x']], TABL:T]]"},
      {"delete from t x where a = 1;", "SDEL[SLCT[OBJ[], ALIA[TABL:T, WNAM:x], CEQ[NAME:a, LITN:1]]]"},
      {"delete from lib.t;", "SDEL[SLCT[OBJ[], TABL:LIB.T]]"},
  };
  // The statement text goes into the failure message, as the loop carries on after a mismatch and
  // the tree alone would not tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(ParseTree(c.text), c.tree) << c.text;
}

// Lists longer than a node's block of child slots (rows of VALUES, SET
// assignments, names, select items, column definitions) keep every item in
// its order across the blocks.
TEST_F(StmtTest, LongListsKeepEveryItemInOrder) {
  // Three times SQL_NARG plus two: the lists run over several blocks and do not end exactly on a
  // multiple. Were SQL_NARG 8, n would be 26.
  const int n = 3 * SQL_NARG + 2;
  std::string names, tnames, rows, trows, sets, tsets, items, titems, defs;
  // Text and expected tree grow side by side from the same number, so they cannot drift apart. For
  // i = 2 the names gain ", c2" and the tree ", NAME:c2". The rows take no separator in the text,
  // where VALUES clauses simply follow each other, but need one in the tree.
  for (int i = 1; i <= n; ++i) {
    const std::string k = std::to_string(i), sep = i > 1 ? ", " : "";
    names += sep + "c" + k;
    tnames += sep + "NAME:c" + k;
    rows += " values (" + k + ", 'r" + k + "')";
    trows += sep + "IVAL[LITN:" + k + ", LITC:'r" + k + "']";
    sets += sep + "c" + k + " = " + k;
    tsets += sep + "ASGN[NAME:c" + k + ", LITN:" + k + "]";
    items += sep + "x" + k;
    titems += sep + "NAME:x" + k;
    defs += sep + "c" + k + " num";
  }
  // Two long lists in one statement, the names and the rows. Each row has just two values against
  // n names: the parser does not compare the counts, so this is still a valid parse.
  EXPECT_EQ(ParseTree(("insert into t (" + names + ")" + rows + ";").c_str()),
            "SINS[SLCT[OBJ[" + tnames + "], TABL:T, IVAL[" + trows + "]]]");
  // The long SET list is given twice, so that a second long list has to start afresh under the
  // same parent and not run on from the first.
  EXPECT_EQ(ParseTree(("insert into t set " + sets + " set " + sets + ";").c_str()),
            "SINS[SLCT[OBJ[STAR], TABL:T, USET[USET[" + tsets + "], USET[" + tsets + "]]]]");
  EXPECT_EQ(ParseTree(("select " + items + " from u;").c_str()), "SSEL[SLCT[OBJ[" + titems + "], TABL:U]]");
  // This tree is searched for some of its names and not compared whole.
  const std::string table = ParseTree(("create table t (" + defs + ");").c_str());
  // The first item, the two on either side of the first block's end, and the last. The comma after
  // the name keeps c1 from being found in c10.
  for (int i : {1, SQL_NARG, SQL_NARG + 1, n}) {
    const std::string at = "c" + std::to_string(i);
    EXPECT_NE(table.find(at + ","), std::string::npos) << at << " in " << table;
  }
  // A name that is missing would give npos and could pass as the later one here; the loop above
  // reports that case.
  EXPECT_LT(table.find("c" + std::to_string(SQL_NARG) + ","), table.find("c" + std::to_string(SQL_NARG + 1) + ","));
}

// Several spellings share a node: num and dec give CDDE, real and double precision CDRL. A column
// definition has fixed slots for type, constraint, format and label, hence the dashes between
// them. In COPY TABLE the number is 1 unless WITHOUT INDEXES makes it 0. LOAD TABLE names its
// indexes before the query, but their nodes come after it.
TEST_F(StmtTest, DefinitionTrees) {
  const Case cases[] = {
      {"create table t (a char(8) format=$8. label='A' not null, b num);",
       "SCRE[CTBL[TABL:T, CDEF[NAME:a, CDCH[LITN:8], CNNL[], -, FMT:$8.0, -, LABL:'A'], CDEF[NAME:b, CDDE[]]]]"},
      {"create table t (a dec(5, 2), b int, c double precision, d date, e char, f real);",
       "SCRE[CTBL[TABL:T, CDEF[NAME:a, CDDE[LITN:5, LITN:2]], CDEF[NAME:b, CDIN[]], CDEF[NAME:c, CDRL[]], "
       "CDEF[NAME:d, CDDT[]], CDEF[NAME:e, CDCH[]], CDEF[NAME:f, CDRL[]]]]"},
      {"create table t as select a from u;", "SCRE[CTBL[TABL:T, CAS[SLCT[OBJ[NAME:a], TABL:U]]]]"},
      {"create table t like u;", "SCRE[CTBL[TABL:T, CLKE[TABL:U]]]"},
      {"create materialized table .mt (a int);", "SCRE[CTBL[TABL:.MT, CDEF[NAME:a, CDIN[]]]]"},
      {"drop table a, b c;", "SDRP[DTBL[TABL:A, TABL:B, TABL:C]]"},
      {"alter table t add a num modify b char(4) drop column c d;",
       "SALT[TABL:T, ALTA[CDEF[NAME:a, CDDE[]]], ALTA[CDEF[NAME:b, CDCH[LITN:4]]], ALTD[NAME:c, NAME:d]]"},
      {"describe table t;", "SDES[DTBL[TABL:T]]"},
      {"copy table t from u without indexes order by a desc;",
       "CPTB[TABL:T, TABL:U, LITN:0, ORDR[DESC[NAME:a]]]"},
      {"copy table t from u order by select, b asc;",
       "CPTB[TABL:T, TABL:U, LITN:1, ORDR[ASC[NAME:select], ASC[NAME:b]]]"},
      {"copy table t from u;", "CPTB[TABL:T, TABL:U, LITN:1]"},
      {"load table t with unique index i on (a), index j on (b, c) as select a from u;",
       "LTBL[TABL:T, SSEL[SLCT[OBJ[NAME:a], TABL:U]], CUNX[NAME:I, OBJ[NAME:a]], CIND[NAME:J, OBJ[NAME:b, NAME:c]]]"},
      {"load table t as select a from u order by a;",
       "LTBL[TABL:T, SSEL[SORT[-, SLCT[OBJ[NAME:a], TABL:U], -, ORDR[ASC[NAME:a]]]]]"},
      {"create unique index i on .mt (a);", "SCRE[CUNX[NAME:I, TABL:.MT, OBJ[NAME:a]]]"},
      {"create index i on t (a, b);", "SCRE[CIND[NAME:I, TABL:T, OBJ[NAME:a, NAME:b]]]"},
      {"drop index i j from t;", "SDRP[DIND[OBJ[NAME:I, NAME:J], TABL:T]]"},
      {"create view v as select a from t;", "SCRE[CVEW[-, SLCT[OBJ[NAME:a], TABL:T], TABL:V]]"},
      {"create view v (x, y) as select a, b from t;",
       "SCRE[CVEW[-, SLCT[OBJ[NAME:a, NAME:b], TABL:T], TABL:V, -, COLL[ANAM:x, ANAM:y]]]"},
      {"describe view v w;", "SDES[DVEW[TABL:V, TABL:W]]"},
      {"drop view v;", "SDRP[DVEW[TABL:V]]"},
      {"validate select a from t;", "SVAL[SLCT[OBJ[NAME:a], TABL:T]]"},
      {"contents t verbose;", "CNTB[TABL:T, LITN:1]"},
      {"contents t;", "CNTB[TABL:T, LITN:0]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTree(c.text), c.tree) << c.text;
}

TEST_F(StmtTest, MaterializedViewMarksItsName) {
  // The printed tree is the same in form as that of a plain view, so the word "materialized" shows
  // only in the node's flags.
  Parsed p = Parse("create materialized view v (x) as select a from t;");
  // An assertion, since a refused statement has no tree to walk through below.
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(Tree(p.tree), "SCRE[CVEW[-, SLCT[OBJ[NAME:a], TABL:T], TABL:V, -, COLL[ANAM:x]]]");
  // Child 0 of SCRE is CVEW, and its slots count from 0 with the empty one included: dash, query,
  // then the view's name at 2.
  const SQLOP* name = sqlptest::Child(sqlptest::Child(p.tree, 0), 2);
  EXPECT_EQ(name->nodeflags & 0x10, 0x10);
  // The plain view must leave the bit clear, which shows that the word sets it and not every view
  // name carries it.
  p = Parse("create view v as select a from t;");
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(sqlptest::Child(sqlptest::Child(p.tree, 0), 2)->nodeflags & 0x10, 0);
}

// Option values yes and no become the numbers 1 and 0, a bare word becomes a character literal,
// and a quoted '10' stays characters. "d=default" gives the same node as naming d alone.
// Pass-through text is kept as written up to the matching parenthesis: nested pairs and a
// parenthesis in quotes do not end it, and empty parentheses leave no node.
TEST_F(StmtTest, OptionLibraryAndPassThroughTrees) {
  const Case cases[] = {
      {"reset a=1 b=yes c=abc d=default e;",
       "SOPT[ASGN[LITC:'a', LITN:1], ASGN[LITC:'b', LITN:1], ASGN[LITC:'c', LITC:'abc'], LITC:'d', LITC:'e']"},
      {"set option noexec inobs='10' x=no;",
       "SOPT[LITC:'noexec', ASGN[LITC:'inobs', LITC:'10'], ASGN[LITC:'x', LITN:0]]"},
      {"libref mylib engname=eng engopt='x';", "LIBR[NAME:MYLIB, NAME:ENG, LITC:'x']"},
      {"libref mylib engopt='x';", "LIBR[NAME:MYLIB, -, LITC:'x']"},
      {"fileref f clear;", "FILR[NAME:f, NAME:clear]"},
      {"fileref f '/tmp/x' lib=l fileopts='o';", "FILR[NAME:f, LITC:'/tmp/x', NAME:l, LITC:'o']"},
      {"begin async operation;", "BPAR[]"},
      {"end async operation;", "EPAR[]"},
      {"connect to dbms as c (user=u pw=(x) ')');", "SCON[NAME:dbms, NAME:c, EXTQ:'user=u pw=(x) ')'']"},
      {"connect to dbms (path=p);", "SCON[NAME:dbms, -, EXTQ:'path=p']"},
      {"connect to dbms;", "SCON[NAME:dbms]"},
      {"connect to dbms ();", "SCON[NAME:dbms]"},
      {"disconnect from c;", "SDIS[NAME:c]"},
      {"execute (create table x (a int)) by c;", "SEXE[EXTQ:'create table x (a int)', NAME:c]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTree(c.text), c.tree) << c.text;
}

// Option names may be longer than other names, in the options statement only.
TEST_F(StmtTest, LongOptionNameOnlyInTheOptionsStatement) {
  // Forty characters, which is over the limit for ordinary names, as the select below shows.
  const std::string name(40, 'o');
  Parsed p = Parse(("reset " + name + "=1 " + name + ";").c_str());
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(Tree(p.tree), "SOPT[ASGN[LITC:'" + name + "', LITN:1], LITC:'" + name + "']");
  EXPECT_EQ(Parse(("select " + name + " from t;").c_str()).rc, SQLP_RC_NAMELONG);
  // The switch ends with the options statement.
  EXPECT_EQ(Parse(("reset a; select " + name + " from t;").c_str()).rc, 0);
  // The call before this one stopped behind "reset a;" with code 0. This one goes on with the
  // select in the same text, where the long name is refused again.
  EXPECT_EQ(Parse(nullptr).rc, SQLP_RC_NAMELONG);
}

// A class carries its option as a number: in "class a b/desc" only b, next to the slash, gets 2,
// and a keeps 0. A dimension without a name has a dash in its place. Redirections are flat pairs
// of name and table; repeated input clauses add to one list, and outputs have the slot behind it,
// so an output alone leaves a dash.
TEST_F(StmtTest, TeskAndProgramTrees) {
  const Case cases[] = {
      {"create tesk m from t class a b/desc var x / sum mean dimension 'd' = a b;",
       "TEBC[TABL:M, -, TABL:T, OBJ[OBJ[NAME:a, LITN:0], OBJ[NAME:b, LITN:2]], "
       "OBJ[OBJ[LITC:'d', LITN:0, NAME:a, NAME:b]], OBJ[OBJ[OBJ[NAME:x], OBJ[FNAM:sum, FNAM:mean]]]]"},
      // Later class lists merge into the first; a first declaration of a
      // kind holds the later ones of that kind.
      {"create tesk m label='L' from t var x, y / n weight=w class a dsorder class c "
       "var z dimension = a / display = yes;",
       "TEBC[TABL:M, LITC:'L', TABL:T, OBJ[OBJ[NAME:a, LITN:5], OBJ[NAME:c, LITN:0]], "
       "OBJ[OBJ[-, LITN:1, NAME:a]], OBJ[OBJ[NAME:x, NAME:y], OBJ[FNAM:n], NAME:w, OBJ[OBJ[NAME:z]]]]"},
      {"tesk select a from t;", "TEBS[SLCT[OBJ[NAME:a], TABL:T]]"},
      {"drop tesk m;", "TEBD[TABL:M]"},
      {"describe tesk lib.m;", "TEBI[TABL:LIB.M]"},
      {"modify tesk m add dimension 'd' = a;", "TEHA[TABL:M, OBJ[LITC:'d', LITN:0, NAME:a]]"},
      {"modify tesk m drop dimension 'd';", "TEHD[TABL:M, LITC:'d']"},
      {"modify tesk m drop indexes on dimension 'd';", "TEXD[TABL:M, LITC:'d']"},
      {"modify tesk m create indexes on dimension 'd';", "TEXA[TABL:M, LITC:'d']"},
      {"modify tesk m append n;", "TEAP[TABL:M, TABL:N]"},
      {"data pgm = p redirect input a = x b = y redirect input c = z;",
       "VORP[TABL:P, OBJ[TABL:A, TABL:X, TABL:B, TABL:Y, TABL:C, TABL:Z]]"},
      {"data pgm = l.p redirect output o = t;", "VORP[TABL:L.P, -, OBJ[TABL:O, TABL:T]]"},
      {"data pgm = p;", "VORP[TABL:P]"},
  };
  // The grammar has to be passed: under SQLP_GRAM_RYXO some of these same statements are refused,
  // as the Refusals test checks.
  for (const Case& c : cases) EXPECT_EQ(ParseTree(c.text, SQLP_GRAM_TESK), c.tree) << c.text;
  EXPECT_EQ(ParseTree("data pgm = p;", SQLP_GRAM_VORP), "VORP[TABL:P]");
}

// A statement that must be refused under the given grammar. The marker in errtext is a # put into
// the statement's text where the parser places the error.
struct Refusal {
  const char* text;
  int grammar;
  int rc;
  const char* errtext;  // with the marker
  const char* line;     // a logged line, or null
};

// A syntax error is marked at the word that does not fit. GRANT and REVOKE are marked at their
// start, though the logged line can depend on a later clause such as CASCADE. What CREATE TESK
// lacks is known only at its end, so the marker stands before the semicolon. Some rows are near
// misses of accepted statements: a materialized table needs the leading dot, and a dimension over
// two classes needs its name in quotes.
TEST_F(StmtTest, Refusals) {
  const int kR = SQLP_GRAM_RYXO, kT = SQLP_GRAM_TESK;
  const Refusal cases[] = {
      {"insert into t values (1), (2);", kR, SQLP_RC_SYNTAX, "insert into t values (1)#, (2);", nullptr},
      {"insert into t values (x);", kR, SQLP_RC_SYNTAX, "insert into t values (#x);", nullptr},
      {"insert into t select a from u order by a;", kR, SQLP_RC_SYNTAX,
       "insert into t select a from u #order by a;", nullptr},
      {"insert into t (select a from u);", kR, SQLP_RC_SYNTAX, "insert into t (#select a from u);", nullptr},
      {"update t x set a = 1;", kR, SQLP_RC_SYNTAX, "update t #x set a = 1;", nullptr},
      {"create table t (a int not null not null);", kR, SQLP_RC_UNSUPPORTED,
       "create table t (a int not null not #null);", "ZUL does not support multiple column constraints"},
      {"grant select, update (a) on table t to public, u with grant option;", kR, SQLP_RC_UNSUPPORTED,
       "#grant select, update (a) on table t to public, u with grant option;", "grant statement not supported"},
      {"revoke grant option for all privileges on t from u cascade x y;", kR, SQLP_RC_UNSUPPORTED,
       "#revoke grant option for all privileges on t from u cascade x y;",
       "drop behavior CASCADE not supported"},
      {"revoke insert on t from u restrict;", kR, SQLP_RC_UNSUPPORTED, "#revoke insert on t from u restrict;",
       "drop behavior RESTRICT not supported"},
      {"revoke insert on t from u;", kR, SQLP_RC_UNSUPPORTED, "#revoke insert on t from u;",
       "revoke statement not supported"},
      {"create tesk m from t class a var x;", kR, SQLP_RC_SYNTAX, "create #tesk m from t class a var x;", nullptr},
      {"tesk select a from t;", kR, SQLP_RC_SYNTAX, "#tesk select a from t;", nullptr},
      {"data pgm = p;", kR, SQLP_RC_SYNTAX, "#data pgm = p;", nullptr},
      {"create tesk m from t class a;", kT, SQLP_RC_UNSUPPORTED, "create tesk m from t class a#;",
       "CREATE TESK: no analysis variables declared"},
      {"create tesk m from t var x;", kT, SQLP_RC_UNSUPPORTED, "create tesk m from t var x#;",
       "CREATE TESK: no class variables declared"},
      {"create tesk lib.m from t class a var x;", kT, SQLP_RC_UNSUPPORTED,
       "create tesk lib.m from t class a var x#;", "two-part tablenames not yet supported in CREATE TESK statements"},
      {"create tesk m from t class a var x dimension d = a b;", kT, SQLP_RC_SYNTAX,
       "create tesk m from t class a var x dimension d #= a b;", nullptr},
      {"reset a=unknown;", kR, SQLP_RC_UNSUPPORTED, "reset a=#unknown;", "UNKNOWN truth-value"},
      {"reset a=;", kR, SQLP_RC_SYNTAX, "reset a=#;", nullptr},
      {"alter table t;", kR, SQLP_RC_SYNTAX, "alter table t#;", nullptr},
      {"create materialized table mt (a int);", kR, SQLP_RC_SYNTAX, "create materialized table #mt (a int);",
       nullptr},
  };
  for (const Refusal& c : cases) {
    Parsed p = Parse(c.text, c.grammar);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    // A refusal hands back no partial tree.
    EXPECT_EQ(p.tree, nullptr) << c.text;
    EXPECT_EQ(p.errtext, c.errtext) << c.text;
    // Rows with a null line leave the log unchecked.
    if (c.line) {
      EXPECT_TRUE(HasLine(p.lines, c.line)) << c.text;
    }
  }
}

// A refused statement leaves the position behind its own semicolon.
TEST_F(StmtTest, RefusedStatementLeavesTheNextOne) {
  // The marker of a refused grant stands at its start, but reading must resume behind its
  // semicolon; otherwise the next call would meet the grant again and never reach the delete.
  Parsed p = Parse("grant select on t to public; delete from t;");
  EXPECT_EQ(p.rc, SQLP_RC_UNSUPPORTED);
  p = Parse(nullptr);
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(Tree(p.tree), "SDEL[SLCT[OBJ[], TABL:T]]");
}

// An error inside a nested query logs a hint for each level, the inner one first. The @ in these
// texts is a character that cannot continue any of the statements.
TEST_F(StmtTest, HintsNameTheStatementAndItsQuery) {
  Parsed p = Parse("insert into t select a from u where @;");
  EXPECT_EQ(p.rc, SQLP_RC_SYNTAX);
  // Both lines are asserted before their positions are compared, because the index of a missing
  // one would stay 0.
  ASSERT_TRUE(HasLine(p.lines, "select expression"));
  ASSERT_TRUE(HasLine(p.lines, "insert statement"));
  size_t sel = 0, ins = 0;
  for (size_t i = 0; i < p.lines.size(); ++i) {
    if (p.lines[i].find("select expression") != std::string::npos) sel = i;
    if (p.lines[i].find("insert statement") != std::string::npos) ins = i;
  }
  EXPECT_LT(sel, ins);
  // One broken statement for each kind, with the name its hint must carry. RESET goes by "set
  // option statement", the same as its other spelling.
  const struct {
    const char* text;
    const char* hint;
  } hints[] = {
      {"update t set a = @;", "update statement"},
      {"delete from t where @;", "delete statement"},
      {"create table t (a @);", "create table statement"},
      {"drop table @;", "drop table statement"},
      {"create index i on t (@);", "create index statement"},
      {"drop index i from @;", "drop index statement"},
      {"load table t as @;", "load table statement"},
      {"copy table t from @;", "copy table statement"},
      {"libref @;", "libref statement"},
      {"contents @;", "contents statement"},
      {"reset @;", "set option statement"},
  };
  for (const auto& h : hints) {
    p = Parse(h.text);
    EXPECT_EQ(p.rc, SQLP_RC_SYNTAX) << h.text;
    EXPECT_TRUE(HasLine(p.lines, h.hint)) << h.text;
  }
}

}  // namespace sqlpstmt_test
