// The SQL text writer: expression trees and plan-step chains written as
// text, the parser reading that text back to the same tree and the same
// numbers, the cases it refuses, its buffer and its marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlptest.h"
#include "sqlrslv.h"
#include "sqlstr.h"
#include "sqltreetxt.h"
#include "sqxstr.h"
#include "ztrans.h"

namespace sqltreetxt_test {

using Build = std::function<SQLOP*()>;

// Has sqltreetxt write trees as SQL and compares the text, or the tree parsed back from it, with
// what is expected. Say makes the call, checks what comes with a result or a failure, and folds
// both into one string, so that a case is just a tree and its text. Table makes the data set that
// Tab, Col and Src refer to; its tag ties columns, steps and joins together. The derived fixtures
// cover expressions, chains of steps and reparsing. The global sqltxtfail makes a chosen
// allocation fail and is shared by the tests, hence its reset in TearDown.
class Txt : public sqlptest::ParserTest {
 protected:
  void TearDown() override {
    // Cleared before the base class cleans up, so that a test that stopped halfway does not hand
    // its failing allocation on.
    sqltxtfail = 0;
    sqlptest::ParserTest::TearDown();
  }

  // The text of `t`, or "!<status in hex>" when the writer fails; a
  // failure must come without text.
  std::string Say(SQLOP* t, int32_t flags = 0) {
    // Both outputs start with impossible values, so the null and zero expected after a failure
    // prove that the writer set them.
    char* text = reinterpret_cast<char*>(1);
    int32_t len = -1;
    int32_t rc = sqltreetxt(gcb, t, XM_THREAD_POOL, flags, &text, &len);
    if (rc != 0) {
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(len, 0);
      char b[16];
      snprintf(b, sizeof b, "!%08x", (unsigned)rc);
      return b;
    }
    std::string s(text, (size_t)len);
    EXPECT_EQ(strlen(text), (size_t)len);
    // The text belongs to the caller and came from the pool named in the call, so it goes back to
    // that pool, after s has taken its copy.
    xmfree(XM_THREAD_POOL, text, -1);
    EXPECT_FALSE(AnyMark(t)) << s;
    return s;
  }
  static bool AnyMark(const SQLOP* t) {
    if (!t) return false;
    // Marks are attribute bits in the tree itself, so one left behind would still be there at the
    // next writing. The search goes through the children and does not follow a symbol to its
    // expression.
    if (t->attr & SQL_ATTR_SAID) return true;
    for (int i = 0; i < sqlnarg(t); ++i)
      if (AnyMark(sqwget(t, i))) return true;
    return false;
  }

  SQLOP* Date(double v, int kind) {
    SQLOP* n = Num(v);
    n->u.nleaf.datetype = kind;
    return n;
  }
  SQLOP* Fn(const char* name) {
    SQLOP* n = Name(name);
    n->code = SQL_FNAM;
    return n;
  }
  // Table `mem` of library LIB: its data set (number `num`) and leaf.
  SQLDS* Table(const char* mem, int num, const char* alias = "") {
    SQLDS* ds = Ds(num);
    // The library is a field of eight bytes padded with blanks; member and alias go by their
    // lengths, and no terminator is copied.
    memcpy(ds->lib, "LIB     ", 8);
    ds->memlen = (int16_t)strlen(mem);
    memcpy(ds->mem, mem, strlen(mem));
    // An empty alias has length 0, and columns are then written with the member name: T.x, but
    // t1.x when the alias is t1.
    ds->aliaslen = (int16_t)strlen(alias);
    memcpy(ds->alias, alias, strlen(alias));
    return ds;
  }
  SQLOP* Tab(SQLDS* ds) {
    SQLOP* t = Tabl(ds);
    memcpy(t->u.tleaf.lib, ds->lib, 8);
    t->tag = ds->tag;
    return t;
  }
  SQLOP* Col(SQLDS* ds, const char* name) {
    SQLOP* n = Name(name);
    // The data set makes the column come out qualified, as T.x; a plain Name leaf is written as
    // the bare name.
    n->u.vleaf.ds = ds;
    n->tag = ds->tag;
    return n;
  }
  SQLOP* Obj(std::initializer_list<SQLOP*> items) { return Node(SQL_OBJ, items); }
  // SRC step: select list, table.
  SQLOP* Src(SQLDS* ds, std::initializer_list<const char*> cols) {
    SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
    for (const char* c : cols) sqlset(gcb, obj, -1, Col(ds, c));
    SQLOP* s = Node(SQL_SRC, {obj, Tab(ds)});
    s->tag = ds->tag;
    return s;
  }
  SQLOP* Jtag(int jds, uint32_t from) {
    SQLOP* j = Leaf(SQL_JTAG);
    // In the cases below 1 is written as a left join, 2 as a right and 3 as a full one, while 11
    // is refused. For left and right joins tagfrom names the preserved side: a left join writes it
    // before the keyword, a right join after it.
    j->u.jtag.jds = jds;
    j->u.jtag.tagfrom = (int32_t)from;
    return j;
  }
  SQLOP* Subp(int k) {
    SQLOP* p = Leaf(SQL_SUBP);
    // Parameter 1 stands for child 1 of the enclosing SQL_SUBC node, whose child 0 is the query.
    p->u.subparm = (int16_t)k;
    return p;
  }
  // A node with child i set (others left empty).
  SQLOP* At(int code, std::initializer_list<std::pair<int, SQLOP*>> kids) {
    SQLOP* n = sqlaloc(gcb, code);
    for (auto& k : kids) sqlset(gcb, n, k.first, k.second);
    return n;
  }
};

// ------------------------------------------------------------ expressions

struct ExprCase {
  const char* what;
  std::function<SQLOP*(Txt*)> build;
  const char* text;
};

// The using lines make the inherited protected helpers public. The build lambdas reach them
// through a TxtExprs pointer, and a test class derived from TxtExprs may not use protected members
// that way.
class TxtExprs : public Txt {
 public:
  using Txt::Date;
  using Txt::Leaf;
  using Txt::Fn;
  using Txt::Name;
  using Txt::Node;
  using Txt::Num;
  using Txt::Str;
  using Txt::Tab;
  using Txt::Table;
  using Txt::gcb;
};

TEST_F(TxtExprs, TreesAreWrittenAsTheirExactText) {
  using E = TxtExprs;
  // A binary operator inside another gets parentheses even where precedence would do without them,
  // and the outermost gets none: a + (b * c).
  const std::vector<ExprCase> cases = {
      {"product in a sum",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         return t->Node(SQL_AADD, {t->Name("a"), t->Node(SQL_AMUL, {t->Name("b"), t->Name("c")})});
       },
       "a + (b * c)"},
      {"negated comparison",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         return t->Node(SQL_LNOT, {t->Node(SQL_CEQ, {t->Name("x"), t->Num(1)})});
       },
       "not (x = 1)"},
      {"conjunction",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         return t->Node(SQL_LAND, {t->Node(SQL_CEQ, {t->Name("a"), t->Num(1)}),
                                   t->Node(SQL_CEQ, {t->Name("b"), t->Num(2)})});
       },
       "(a = 1) and (b = 2)"},
      {"null test alone and under not",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         return t->Node(SQL_LOR, {t->Node(SQL_ISNL, {t->Name("x")}),
                                  t->Node(SQL_LNOT, {t->Node(SQL_ISNL, {t->Name("y")})})});
       },
       "(x is null) or (not (y is null))"},
      {"NIN over a list",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         return t->Node(SQL_NIN, {t->Name("x"), t->Node(SQL_SET, {t->Num(1), t->Num(2)})});
       },
       "x not in (1, 2)"},
      {"INOT over IN",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         // INOT holds the tested value as child 0 and an IN with nothing but the list as child 1,
         // yet the text is the same as for NIN.
         return t->Node(SQL_INOT, {t->Name("x"), t->Node(SQL_IN, {t->Node(SQL_SET, {t->Num(1), t->Num(2)})})});
       },
       "x not in (1, 2)"},
      {"half-open range under negation",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         // RANL includes its lower bound and excludes its upper one, which BETWEEN cannot say, so
         // x is written twice: x >= a and x < b. RANB in the next case includes both bounds and
         // becomes BETWEEN.
         return t->Node(SQL_NIN, {t->Name("x"), t->Node(SQL_SET, {t->Node(SQL_RANL, {t->Name("a"), t->Name("b")})})});
       },
       " not (x >= a and x < b)"},
      {"closed range",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         return t->Node(SQL_IN, {t->Name("x"), t->Node(SQL_SET, {t->Node(SQL_RANB, {t->Num(1), t->Num(9)})})});
       },
       "x between 1 and 9"},
      {"NOT BETWEEN",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         return t->Node(SQL_NBTW, {t->Name("x"), t->Num(1), t->Num(2)});
       },
       "x not between 1 and 2"},
      {"LIKE with ESCAPE",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         // Without the C++ escapes the pattern is a, one backslash and two percent signs. It has
         // to come out unchanged, so the percent signs must not be taken for format directives.
         // Child 2 is the escape character.
         return t->Node(SQL_NLKE, {t->Name("s"), t->Str("a\\%%"), t->Str("\\")});
       },
       "s not like 'a\\%%' escape '\\'"},
      {"CASE with ELSE",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         // ELSE has no node of its own: it is a last WHEN whose condition is an SQL_NULL leaf.
         return t->Node(SQL_CASE, {t->Node(SQL_WHEN, {t->Node(SQL_CEQ, {t->Name("x"), t->Num(1)}), t->Str("one")}),
                                   t->Node(SQL_WHEN, {t->Leaf(SQL_NULL), t->Str("other")})});
       },
       "case  when x = 1 then 'one' else 'other' end"},
      {"COALESCE",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         return t->Node(SQL_FCOA, {t->Name("a"), t->Name("b"), t->Num(0)});
       },
       "COALESCE(a, b, 0)"},
      {"COUNT without arguments",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         // Child 0 of FLST is the function name and the rest are its arguments; count without
         // arguments becomes count(*).
         return t->Node(SQL_FLST, {t->Fn("count")});
       },
       "count(*)"},
      {"function call",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         return t->Node(SQL_FLST, {t->Fn("substr"), t->Name("s"), t->Num(2), t->Num(3)});
       },
       "substr(s, 2, 3)"},
      {"negated sum",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         // The minus brings its own blank, even at the start of the text, which is why the
         // concatenation case below has two blanks before -b.
         return t->Node(SQL_ANEG, {t->Node(SQL_AADD, {t->Name("a"), t->Name("b")})});
       },
       " -(a + b)"},
      {"predicates inside a disjunction",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         return t->Node(SQL_LOR, {t->Node(SQL_IN, {t->Name("x"), t->Node(SQL_SET, {t->Num(1)})}),
                                  t->Node(SQL_BETW, {t->Name("y"), t->Num(1), t->Num(2)})});
       },
       "(x in (1)) or (y between 1 and 2)"},
      {"quote doubled", [](Txt* x) { return static_cast<E*>(x)->Str("it's"); }, "'it''s'"},
      {"trailing blanks kept", [](Txt* x) { return static_cast<E*>(x)->Str("ab  "); }, "'ab  '"},
      {"missing number",
       [](Txt* x) { return static_cast<E*>(x)->Num(missing_tbl.value[(unsigned char)'.']); },
       "."},
      {"special missing",
       [](Txt* x) { return static_cast<E*>(x)->Num(missing_tbl.value[(unsigned char)'Q']); },
       ".Q"},
      {"underscore missing",
       [](Txt* x) { return static_cast<E*>(x)->Num(missing_tbl.value[(unsigned char)'_']); },
       "._"},
      {"negative number", [](Txt* x) { return static_cast<E*>(x)->Num(-2.5); }, "(-2.5)"},
      {"date constant", [](Txt* x) { return static_cast<E*>(x)->Date(0, 1); }, "'01JAN1960'D"},
      {"keyword as a name", [](Txt* x) { return static_cast<E*>(x)->Name("select"); }, "\\select"},
      {"concatenation and negation",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         return t->Node(SQL_CONC, {t->Name("a"), t->Node(SQL_ANEG, {t->Name("b")})});
       },
       "a ||  -b"},
      {"table with options and passwords",
       [](Txt* x) {
         auto* t = static_cast<E*>(x);
         SQLOP* l = t->Leaf(SQL_TABL);
         memcpy(l->u.tleaf.lib, "LIB     ", 8);
         memcpy(l->u.tleaf.mem, "mem", 3);
         l->u.tleaf.memlen = 3;
         l->u.tleaf.opt = const_cast<char*>("obs=10");
         l->u.tleaf.optlen = 6;
         // Static, since the leaf keeps the pointer after the lambda has returned. The bytes at 0
         // come out as READ=XXX and those at 16 as ALTER=XXX; the password text itself is not
         // written.
         static char pw[24] = {};
         memcpy(pw, "secret", 6);
         memcpy(pw + 16, "hidden", 6);
         l->u.tleaf.pw = pw;
         return l;
       },
       "LIB.MEM(obs=10 READ=XXX ALTER=XXX)"},
  };
  for (const ExprCase& c : cases) EXPECT_EQ(Say(c.build(this)), c.text) << c.what;
}

// Symbols: temporary assignments stand for their expression (in
// parentheses inside an operator), statistics by their spelling.
TEST_F(TxtExprs, SymbolsAreWrittenAsTheirExpressionsAndStatistics) {
  auto sym = [&](const char* name, int16_t kind) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->namelen = (int16_t)strlen(name);
    memcpy(s->name, name, strlen(name));
    s->symtype = kind;
    return s;
  };
  auto leaf = [&](SQLSYM* s) {
    SQLOP* l = Leaf(SQL_SYM);
    l->u.symleaf.sym = s;
    return l;
  };
  SQLSYM* tem = sym("#TEMA001", SQL_SYM_ASGN);
  // A name that begins with #TEM gives way to its expression, so the product gets (a + b) as its
  // left operand, in parentheses like any nested sum.
  tem->u.asgn.expr = Node(SQL_AADD, {Name("a"), Name("b")});
  EXPECT_EQ(Say(Node(SQL_AMUL, {leaf(tem), Name("c")})), "(a + b) * c");
  // A #TEM assignment over another one reaches the expression.
  SQLSYM* tem2 = sym("#temb002", SQL_SYM_ASGN);
  // The prefix counts in lower case too, and the writer has to go from symbol to symbol until it
  // meets a real expression.
  tem2->u.asgn.expr = leaf(tem);
  EXPECT_EQ(Say(leaf(tem2)), "a + b");
  // A named assignment is its name.
  SQLSYM* named = sym("total", SQL_SYM_ASGN);
  named->u.asgn.expr = Node(SQL_AADD, {Name("a"), Name("b")});
  EXPECT_EQ(Say(Node(SQL_CGT, {leaf(named), Num(1)})), "total > 1");
  SQLDS* t = Table("T", 1);
  SQLSYM* col = sym("x", SQL_SYM_VAR);
  col->u.var.ds = t;
  const struct {
    // The two rows with low byte 3 differ in the high byte, 5 and 6, and both give AVG; 0 without
    // an argument gives COUNT(*).
    int32_t pc;
    SQLSYM* arg;
    int32_t distinct;
    const char* text;
  } stats[] = {
      {0, nullptr, 0, "COUNT(*)"},        {257, col, 1, "COUNT(distinct T.x)"}, {5 * 256 + 3, col, 0, "AVG(T.x)"},
      {6 * 256 + 3, col, 0, "AVG(T.x)"}, {8 * 256 + 5, col, 0, "MAX(T.x)"},     {11 * 256 + 8, tem, 0, "SUM(a + b)"},
  };
  for (const auto& c : stats) {
    // Each symbol is named #COUNT, so AVG, MAX and SUM cannot come from the name; statpc decides.
    SQLSYM* st = sym("#COUNT", SQL_SYM_STAT);
    st->u.stat.statpc = c.pc;
    st->u.stat.statexpr = c.arg;
    st->u.stat.statdist = c.distinct;
    EXPECT_EQ(Say(leaf(st)), c.text) << c.pc;
  }
}

TEST_F(TxtExprs, TheSemicolonFlagEndsTheText) {
  EXPECT_EQ(Say(Name("a"), SQL_TXT_SEMI), "a;");
}

// Each case the writer has no faithful text for fails the call, and the
// marks are gone afterwards all the same.
TEST_F(TxtExprs, NodesWithoutAFaithfulSpellingFailTheCall) {
  // A single node without a spelling fails the whole call; what was written up to that point is
  // not handed out.
  const std::vector<std::pair<const char*, std::function<SQLOP*()>>> cases = {
      {"missing operand", [&] { return At(SQL_AADD, {{1, Name("a")}}); }},
      {"leaf without a case", [&] { return Node(SQL_AADD, {Name("a"), Leaf(SQL_HNAM)}); }},
      {"special node without a case", [&] { return Node(SQL_MIN, {Name("a"), Name("b")}); }},
      {"IN list of a column", [&] { return Node(SQL_IN, {Name("x"), Node(SQL_SET, {Name("y")})}); }},
      {"nomiss join",
       [&] {
         // The same shape as the full join without conditions that TxtSteps writes; only the join
         // kind 11 makes it fail.
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         return Node(SQL_SSEL, {At(SQL_OTRJ, {{0, Obj({Col(a, "x")})},
                                              {1, Node(SQL_FROM, {Src(a, {"x"}), Src(b, {"x"})})},
                                              {4, Jtag(11, a->tag)}})});
       }},
      {"condition under a full join",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         // A full join keeps the unmatched rows of both sides, so B.w > 3 has no place to go: in
         // the ON clause the B rows that fail it would stay as unmatched, and in the WHERE the
         // unmatched A rows would be lost.
         SQLOP* fb = Node(SQL_FIL, {Obj({Col(b, "x")}), Src(b, {"x"}), Node(SQL_CGT, {Col(b, "w"), Num(3)})});
         return Node(SQL_SSEL, {At(SQL_OTRJ, {{0, Obj({Col(a, "x")})},
                                              {1, Node(SQL_FROM, {Src(a, {"x"}), fb})},
                                              {4, Jtag(3, a->tag)}})});
       }},
      {"outer join over an inner join",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         SQLDS* c = Table("C", 3);
         SQLOP* j = At(SQL_JOIN, {{0, Obj({Col(b, "x")})}, {1, Node(SQL_FROM, {Src(b, {"x"}), Src(c, {"x"})})}});
         return Node(SQL_SSEL, {At(SQL_OTRJ, {{0, Obj({Col(a, "x")})},
                                              {1, Node(SQL_FROM, {Src(a, {"x"}), j})},
                                              {4, Jtag(1, a->tag)}})});
       }},
      {"parameter outside a subquery", [&] { return Node(SQL_CEQ, {Name("a"), Subp(1)}); }},
      {"name with a blank", [&] { return Name("a b"); }},
      {"name read as a dictionary", [&] { return Name("dictionaryx"); }},
      {"infinite number", [&] { return Num(HUGE_VAL); }},
      {"set operator with a fourth child not BYNM",
       [&] {
         // Child 3 of a set operator may be a BYNM leaf, written as corresponding; a name in that
         // place is refused, not passed over.
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         return Node(SQL_SSEL, {At(SQL_UNIO, {{1, Node(SQL_FROM, {Src(a, {"x"}), Src(b, {"x"})})},
                                              {3, Name("x")}})});
       }},
  };
  for (auto& c : cases) {
    SQLOP* t = c.second();
    EXPECT_EQ(Say(t), "!8001000f") << c.first;
    EXPECT_FALSE(AnyMark(t)) << c.first;
  }
}

TEST_F(TxtExprs, SeventeenNestedSubqueriesOverflowTheStack) {
  SQLDS* a = Table("A", 1);
  SQLOP* q = Src(a, {"x"});
  // Each turn puts the query so far into the EXISTS of a new outer query, so 17 turns leave 17
  // subqueries open at the innermost one.
  for (int i = 0; i < 17; ++i) {
    SQLOP* subc = Node(SQL_SUBC, {q});
    q = Node(SQL_FIL, {Obj({Col(a, "x")}), Src(a, {"x"}), Node(SQL_EXST, {subc})});
  }
  SQLOP* t = Node(SQL_SSEL, {q});
  EXPECT_EQ(Say(t), "!8001000f");
  // Sixteen levels are written.
  SQLOP* q16 = Src(a, {"x"});
  for (int i = 0; i < 16; ++i) {
    SQLOP* subc = Node(SQL_SUBC, {q16});
    q16 = Node(SQL_FIL, {Obj({Col(a, "x")}), Src(a, {"x"}), Node(SQL_EXST, {subc})});
  }
  std::string s = Say(Node(SQL_SSEL, {q16}));
  EXPECT_NE(s[0], '!');
  // EXISTS is the sole condition at each level, so the only opening parentheses are those of
  // exists(, one for each of the 16 levels.
  EXPECT_EQ(std::count(s.begin(), s.end(), '('), 16);
}

TEST_F(TxtExprs, DateKindsOutsideOneToThreeAreBadArguments) {
  HookLines hook;
  EXPECT_EQ(Say(Date(0, 4)), "!8001000e");
  EXPECT_EQ(Say(Date(0, 3)), "'01JAN1960:00:00:00'DT");
  // 3661.5 seconds are 1 hour, 1 minute and 1.5 seconds; the hour gets no leading zero.
  EXPECT_EQ(Say(Date(3661.5, 2)), "'1:01:01.5'T");
  // A year after 2059 keeps its century.
  EXPECT_EQ(Say(Date(3485635200.25, 3)), "'15JUN2070:00:00:00.25'DT");
}

TEST_F(TxtExprs, TheBufferGrowsOnceAndLongPiecesStayWhole) {
  // 300 bytes of literal in a buffer of 257: one growth to 2 x 257 + n - 1.
  std::string lit(298, 'x');
  sqltxtgrown = 0;
  EXPECT_EQ(Say(Str(lit.c_str())), "'" + lit + "'");
  // 514 + 297 = 811, where n is the 298 characters of the literal without its quotes.
  EXPECT_EQ(sqltxtgrown.load(), 2 * 257 + 298 - 1);
  // A literal longer than the formatter's line comes out whole.
  std::string big(1000, 'y');
  EXPECT_EQ(Say(Node(SQL_CEQ, {Name("s"), Str(big.c_str())})), "s = '" + big + "'");
}

TEST_F(TxtExprs, FailedAllocationsAnswerTheirStatusAndNoText) {
  // Longer than the first buffer, so that the growth, sixth in the list below, takes place at all.
  std::string lit(300, 'z');
  SQLOP* t = Node(SQL_LAND, {Node(SQL_CEQ, {Name("a"), Str(lit.c_str())}), Node(SQL_CEQ, {Name("b"), Num(1)})});
  // pool, block, text buffer, scratch area, subcall stack, growth, result
  const std::vector<std::string> want = {"!80010003", "!80010003", "!80010003", "!80010003",
                                         "!80010003", "!8001000f", "!80010003"};
  for (size_t i = 0; i < want.size(); ++i) {
    // Picks the allocation that is to fail, counted from 1; 0 turns the failing off.
    sqltxtfail = (int32_t)i + 1;
    EXPECT_EQ(Say(t), want[i]) << "allocation " << i + 1;
    EXPECT_FALSE(AnyMark(t));
  }
  sqltxtfail = 0;
  // The same tree is still written whole after seven failed calls, so none of them changed it.
  EXPECT_EQ(Say(t), "(a = '" + lit + "') and (b = 1)");
}

// ------------------------------------------------------------ query structure

class TxtSteps : public Txt {};

TEST_F(TxtSteps, ChainsOfStepsAreWrittenAsSelects) {
  struct Case {
    const char* what;
    std::function<SQLOP*()> build;
    const char* text;
  };
  // The query steps share a layout: where present, child 0 is the select list, 1 the input step or
  // a FROM node with several, 2 a condition, 3 an extra such as the order, the groups or a
  // correlated condition, and 4 the join tag.
  const std::vector<Case> cases = {
      {"one table in order",
       [&] {
         SQLDS* a = Table("T", 1);
         SQLOP* src = Src(a, {"x", "y"});
         return Node(SQL_SSEL, {At(SQL_SORT, {{0, Obj({Col(a, "x"), Col(a, "y")})},
                                              {1, src},
                                              {3, Node(SQL_ORDR, {Col(a, "x")})}})});
       },
       " select T.x, T.y from LIB.T order by T.x"},
      {"filter conditions gathered into the WHERE",
       [&] {
         SQLDS* a = Table("T", 1, "t1");
         SQLOP* src = Src(a, {"x"});
         // One condition sits in the source step and one in the filter above it. The upper step's
         // condition is written first, so x < 9 comes before x > 0.
         sqlset(gcb, src, 2, Node(SQL_CGT, {Col(a, "x"), Num(0)}));
         return Node(SQL_SSEL, {Node(SQL_FIL, {Obj({Col(a, "x")}), src, Node(SQL_CLT, {Col(a, "x"), Num(9)})})});
       },
       " select t1.x from LIB.T t1 where (t1.x < 9) and (t1.x > 0)"},
      {"DISTINCT",
       [&] {
         SQLDS* a = Table("T", 1);
         return Node(SQL_SSEL, {Node(SQL_UNIQ, {Obj({Col(a, "x")}), Src(a, {"x"})})});
       },
       " select distinct T.x from LIB.T"},
      {"grouped with HAVING",
       [&] {
         SQLDS* a = Table("T", 1);
         // Child 2 of a grouping step applies to the groups and so becomes HAVING, not WHERE.
         return Node(SQL_SSEL,
                     {Node(SQL_AGGR, {Obj({Col(a, "g")}), Src(a, {"g"}), Node(SQL_CGT, {Col(a, "g"), Num(1)}),
                                      Node(SQL_GRP, {Col(a, "g")})})});
       },
       " select T.g from LIB.T group by T.g having T.g > 1"},
      {"inner join",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         return Node(SQL_SSEL, {At(SQL_JOIN, {{0, Obj({Col(a, "x"), Col(b, "y")})},
                                              {1, Node(SQL_FROM, {Src(a, {"x"}), Src(b, {"x", "y"})})},
                                              {2, Node(SQL_CEQ, {Col(a, "x"), Col(b, "x")})}})});
       },
       " select A.x, B.y from LIB.A, LIB.B where A.x = B.x"},
      {"left join, preserved side first",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         // The FROM node has B first in this case and in the next, yet A is written first in both.
         // Join kind and tag decide: kind 1 with A's tag puts A before the keyword, kind 2 with
         // B's tag puts B after it.
         return Node(SQL_SSEL, {At(SQL_OTRJ, {{0, Obj({Col(a, "x"), Col(b, "y")})},
                                              {1, Node(SQL_FROM, {Src(b, {"x", "y"}), Src(a, {"x"})})},
                                              {2, Node(SQL_CEQ, {Col(a, "x"), Col(b, "x")})},
                                              {4, Jtag(1, a->tag)}})});
       },
       " select A.x, B.y from LIB.A left join LIB.B on A.x = B.x"},
      {"right join, preserved side second",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         return Node(SQL_SSEL, {At(SQL_OTRJ, {{0, Obj({Col(a, "x")})},
                                              {1, Node(SQL_FROM, {Src(b, {"x"}), Src(a, {"x"})})},
                                              {2, Node(SQL_CEQ, {Col(a, "x"), Col(b, "x")})},
                                              {4, Jtag(2, b->tag)}})});
       },
       " select A.x from LIB.A right join LIB.B on A.x = B.x"},
      {"conditions on the null-supplying side join the ON clause",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         SQLOP* fa = Node(SQL_FIL, {Obj({Col(a, "x")}), Src(a, {"x"}), Node(SQL_CLT, {Col(a, "x"), Num(5)})});
         // The filter, not the source below it, is now the side of the join, so it has to carry
         // the tag that Jtag names.
         fa->tag = a->tag;
         // This condition must go to the ON clause: in the WHERE it would throw out the A rows
         // without a match, whose B.w is null. A.x < 5 restricts the preserved side and belongs in
         // the WHERE, since in ON it would remove no A row.
         SQLOP* fb = Node(SQL_FIL, {Obj({Col(b, "x")}), Src(b, {"x"}), Node(SQL_CGT, {Col(b, "w"), Num(3)})});
         fb->tag = b->tag;
         return Node(SQL_SSEL, {At(SQL_OTRJ, {{0, Obj({Col(a, "x")})},
                                              {1, Node(SQL_FROM, {fa, fb})},
                                              {2, Node(SQL_CEQ, {Col(a, "x"), Col(b, "x")})},
                                              {4, Jtag(1, a->tag)}})});
       },
       " select A.x from LIB.A left join LIB.B on (A.x = B.x) and (B.w > 3) where A.x < 5"},
      {"outer join without conditions",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         return Node(SQL_SSEL, {At(SQL_OTRJ, {{0, Obj({Col(a, "x")})},
                                              {1, Node(SQL_FROM, {Src(a, {"x"}), Src(b, {"x"})})},
                                              {4, Jtag(3, a->tag)}})});
       },
       " select A.x from LIB.A full join LIB.B"},
      {"UNION ALL at the top",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         return Node(SQL_SSEL, {At(SQL_UALL, {{1, Node(SQL_FROM, {Src(a, {"x"}), Src(b, {"x"})})}})});
       },
       " select A.x from LIB.A union all select B.x from LIB.B"},
      {"UNION ALL inside a query",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         // Below another step the union gets a select list of its own and is written in
         // parentheses, as the table of the outer query; at the top it has neither.
         SQLOP* u = At(SQL_UALL, {{0, Obj({Col(a, "x")})}, {1, Node(SQL_FROM, {Src(a, {"x"}), Src(b, {"x"})})}});
         return Node(SQL_SSEL, {Node(SQL_AGGR, {Obj({Col(a, "x")}), u})});
       },
       " select A.x from (select A.x from LIB.A union all select B.x from LIB.B)"},
      {"CORRESPONDING",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         return Node(SQL_SSEL, {At(SQL_XCPT, {{1, Node(SQL_FROM, {Src(a, {"x"}), Src(b, {"x"})})},
                                              {3, Leaf(SQL_BYNM)}})});
       },
       " select A.x from LIB.A except corresponding select B.x from LIB.B"},
      {"nested block with its alias",
       [&] {
         SQLDS* a = Table("T", 1);
         SQLOP* inner = Node(SQL_AGGR, {Obj({Col(a, "g")}), Src(a, {"g"}), Leaf(SQL_NULL), Node(SQL_GRP, {Col(a, "g")})});
         // The attribute marks the step as a nested block, and its tag leads to the entry in
         // gcb->sqlilvw.list that holds the alias. Outside the block the column is then v.g,
         // although its data set is T; inside it stays T.g.
         inner->attr |= SQL_ATTR_ILVW;
         inner->tag = a->tag;
         auto* v = static_cast<SQLILVW*>(sqlmem(gcb, sizeof(SQLILVW), 0));
         v->tag = (int32_t)a->tag;
         memcpy(v->vdesc.alias, "v", 1);
         v->vdesc.aliaslen = 1;
         gcb->sqlilvw.list = v;
         return Node(SQL_SSEL, {Node(SQL_AGGR, {Obj({Col(a, "g")}), inner})});
       },
       " select v.g from ( select T.g from LIB.T group by T.g ) as v"},
      {"INSERT from a query",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         // The inner SINS has the target table as child 1 and the query, in a SUBC, as child 2;
         // the outer one just wraps it. This subquery is written without parentheses.
         SQLOP* ins = At(SQL_SINS, {{1, Tab(b)}, {2, Node(SQL_SUBC, {Src(a, {"x"})})}});
         return Node(SQL_SINS, {ins});
       },
       "INSERT INTO LIB.B select A.x from LIB.A"},
      {"correlated subquery over a table",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         // The correlated condition is child 3 of the source step. Subp(1) is written as the outer
         // column A.x, taken from child 1 of the SUBC node below, so no parameter shows in the
         // text.
         SQLOP* inner = At(SQL_SRC, {{0, Obj({Col(b, "y")})},
                                     {1, Tab(b)},
                                     {3, Node(SQL_CEQ, {Col(b, "y"), Subp(1)})}});
         SQLOP* subc = Node(SQL_SUBC, {inner, Col(a, "x")});
         return Node(SQL_SSEL, {Node(SQL_FIL, {Obj({Col(a, "x")}), Src(a, {"x"}), Node(SQL_EXST, {subc})})});
       },
       " select A.x from LIB.A where exists( select B.y from LIB.B where B.y = A.x )"},
      {"correlated subquery over a filtered table",
       [&] {
         SQLDS* a = Table("A", 1);
         SQLDS* b = Table("B", 2);
         // Child 2 is the filter's own condition and child 3 the correlated one; both end up in
         // one WHERE, in that order.
         SQLOP* inner = Node(SQL_FIL, {Obj({Col(b, "y")}), Src(b, {"y", "z"}), Node(SQL_CGT, {Col(b, "z"), Num(0)}),
                                       Node(SQL_CEQ, {Col(b, "y"), Subp(1)})});
         SQLOP* subc = Node(SQL_SUBC, {inner, Col(a, "x")});
         return Node(SQL_SSEL, {Node(SQL_FIL, {Obj({Col(a, "x")}), Src(a, {"x"}), Node(SQL_EXST, {subc})})});
       },
       " select A.x from LIB.A where exists( select B.y from LIB.B where (B.z > 0) and (B.y = A.x) )"},
  };
  for (const Case& c : cases) {
    // The nested-block case leaves its alias list in gcb; without this reset a later case whose
    // data set has the same tag could be written with the alias v.
    gcb->sqlilvw.list = nullptr;
    SQLOP* t = c.build();
    EXPECT_EQ(Say(t), c.text) << c.what;
  }
}

// ------------------------------------------------------------ through the parser

class TxtReparse : public Txt {
 protected:
  // The query block of a parsed query.
  SQLOP* Block(const std::string& text) {
    sqlptest::Parsed p = Parse(text.c_str());
    EXPECT_EQ(p.rc, 0) << text << "\n" << p.errtext;
    // The failure is already reported but does not end the test, so callers have to deal with
    // null.
    if (p.rc != 0 || !p.tree) return nullptr;
    return sqwget(p.tree, 0);
  }
};

// Parse, write, parse again: the same tree.
TEST_F(TxtReparse, WrittenQueriesParseToTheSameTree) {
  for (const char* q : {
           "select a + b * c, -d from t where x not in (1, 2) and y like 'a%';",
           "select a from t where not (x = 1 or y <> 2) and z between 1 and 3;",
           "select case when x = 1 then 'one' when x is null then 'none' else 'many' end from t;",
           "select coalesce(a, b, 'it''s'), substr(s, 1, 2) || 'x' from lib.t where s contains 'ab';",
           "select a from t where x not between 1 and 2 and y not like 'q%';",
           "select count(*), sum(x) from t where \\select > 0;",
       }) {
    SQLOP* b = Block(q);
    if (!b) continue;
    // Taken as a dump because the second parse makes new nodes: the structure can be compared, the
    // pointers cannot.
    std::string before = sqlptest::Tree(b);
    std::string text = Say(b);
    ASSERT_NE(text[0], '!') << q << "\n" << before;
    SQLOP* again = Block(text + ";");
    if (!again) continue;
    EXPECT_EQ(sqlptest::Tree(again), before) << q << "\n" << text;
  }
}

// Numbers come back bit for bit.
TEST_F(TxtReparse, NumbersComeBackBitForBit) {
  // Values that a short decimal form would not bring back: a third, the smallest subnormal 5e-324,
  // both ends of the normal range, and 2 to the power 52 plus 1.
  const std::vector<double> values = {0.1,     1.0 / 3,  5e-324, DBL_MAX, 123456789.123456789, 1e22, 2.5e-308,
                                      DBL_MIN, 0,        -0.75,  1e-7,    4503599627370497.0};
  for (double v : values) {
    std::string text = Say(Num(v));
    ASSERT_NE(text[0], '!') << v;
    SQLOP* b = Block("select " + text + " from t;");
    ASSERT_NE(b, nullptr) << text;
    SQLOP* item = sqwget(sqwget(b, 0), 0);
    ASSERT_NE(item, nullptr);
    double got = 0;
    // A negative value is written as (-0.75), which can come back as ANEG over 0.75, so the sign
    // is put back onto the literal's number.
    if (item->code == SQL_ANEG) {
      while (item->code == SQL_ANEG) item = sqwget(item, 0);
      got = -item->u.nleaf.nbr;
    } else {
      got = item->u.nleaf.nbr;
    }
    // Comparing the bytes is stricter than ==, which takes 0 and -0 for equal.
    EXPECT_EQ(memcmp(&got, &v, 8), 0) << text;
  }
  for (char c : {'.', '_', 'A', 'Z'}) {
    // A missing value is a number looked up by its character and written as a dot, or as a dot and
    // that character; reading it back must give the very same bit pattern.
    double v = missing_tbl.value[(unsigned char)c];
    std::string text = Say(Num(v));
    SQLOP* b = Block("select " + text + " from t;");
    ASSERT_NE(b, nullptr) << text;
    double got = sqwget(sqwget(b, 0), 0)->u.nleaf.nbr;
    EXPECT_EQ(memcmp(&got, &v, 8), 0) << text;
  }
}

}  // namespace sqltreetxt_test
