// The DESCRIBE and FEEDBACK writer: statement trees written to the log as
// indented SQL (the columns of the keywords, sub-selects, joins, computed
// columns, pass-through sources with their passwords masked, the markers of
// nodes without a case) and the CREATE TABLE text of DICTIONARY tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../hs/hstest.h"
#include "sqlcattest.h"
#include "sqlddl.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlptest.h"
#include "sqlrwe.h"
#include "sqlstr.h"
#include "testkit.h"

namespace sqldesc_test {

using Lines = std::vector<std::string>;

class Desc : public sqlptest::ParserTest {
 protected:
  // The log lines of the FEEDBACK text of `t`; the pending last line is
  // ended by "<end>" so that nothing can stand after it unseen.
  Lines Text(SQLOP* t) {
    HookLines hook;
    sqltext(gcb, t);
    xpslog("<end>");
    Lines l = hook.Texts();
    EXPECT_EQ(gcb->subcalls, nullptr);
    EXPECT_EQ(gcb->nesting, 0);
    return l;
  }
  Lines TextOf(const char* sql) {
    std::string s = std::string(sql) + ";";
    sqlptest::Parsed p = Parse(s.c_str());
    EXPECT_EQ(p.rc, 0) << sql << p.errtext;
    return p.tree ? Text(p.tree) : Lines{};
  }
  SQLOP* Table(const char* mem) {
    SQLOP* t = Leaf(SQL_TABL);
    memset(t->u.tleaf.lib, ' ', 8);
    t->u.tleaf.memlen = (int16_t)strlen(mem);
    memcpy(t->u.tleaf.mem, mem, strlen(mem));
    return t;
  }
  SQLOP* Tag(int jds, int flags) {
    SQLOP* t = Leaf(SQL_JTAG);
    t->u.jtag.jds = jds;
    t->u.jtag.flags = (int16_t)flags;
    return t;
  }
  char* Text(const char* s) {
    auto* p = static_cast<char*>(sqlmem(gcb, (int64_t)strlen(s) + 1, 0));
    memcpy(p, s, strlen(s));
    return p;
  }
};

std::string Show(const Lines& l) {
  std::string s;
  for (const auto& x : l) s += "|" + x + "|\n";
  return s;
}

// The column (from 1) where `word` begins on the line that holds it.
int ColumnOf(const Lines& l, const std::string& word) {
  for (const auto& x : l) {
    size_t at = x.find(word);
    if (at != std::string::npos) return (int)at + 1;
  }
  return 0;
}

TEST_F(Desc, KeywordsEndInOneColumn) {
  Lines l = TextOf("select a, b from lib.t where a=1 and b<>2 order by a desc");
  EXPECT_EQ(l, (Lines{"", "        select a, b", "          from LIB.T", "         where (a=1) and (b not = 2)",
                      "      order by a desc<end>"}))
      << Show(l);
  l = TextOf("select a, count(*) from t group by a having count(*)>1");
  EXPECT_EQ(ColumnOf(l, "group by"), 7) << Show(l);
  EXPECT_EQ(ColumnOf(l, "having"), 9) << Show(l);
}

// A sub-select begins on the same line while the line has not reached its
// column (16 at the second level), else on a new line; ")" closes it on a
// line of its own in that column.
TEST_F(Desc, SubSelectColumn) {
  struct Case {
    const char* sql;
    Lines want;
  } cases[] = {
      {"select a from t where (select max(b) from u)>1",
       {"", "        select a", "          from T", "         where ( select MAX(b)", "                   from U",
        "               )>1<end>"}},
      {"select a from t where a in (select b from u)",
       {"", "        select a", "          from T", "         where a in ", "               ( select b",
        "                   from U", "               )<end>"}},
  };
  for (const Case& c : cases) {
    Lines l = TextOf(c.sql);
    EXPECT_EQ(l, c.want) << c.sql << "\n" << Show(l);
  }
}

TEST_F(Desc, ComputedColumnModifiersInOrder) {
  Lines l = TextOf("select a*2 as x label='It''s' format=comma10.2 from t");
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[1], "        select a*2 as x label='It''s' format=COMMA10.2") << Show(l);
}

// A computed column of a resolved statement: its expression, its name and
// its label, format, informat and length, in that order.
TEST_F(Desc, ComputedSymbolModifiers) {
  auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
  s->symtype = SQL_SYM_ASGN;
  memcpy(s->name, "x", 1);
  s->namelen = 1;
  s->u.asgn.expr = Node(SQL_AADD, {Name("a"), Num(1)});
  s->lab = Text("Jo's");
  s->lablen = 4;
  memcpy(s->fmt.name, "F", 1);
  s->fmt.namelen = 1;
  s->fmt.wid = 5;
  s->fmt.ndec = 2;
  memcpy(s->infmt.name, "BEST", 4);
  s->infmt.namelen = 4;
  s->optlen = 3;
  SQLOP* item = Leaf(SQL_SYM);
  item->u.symleaf.sym = s;
  item->u.symleaf.flags = SQL_SYMLF_TEMP;
  Lines l = Text(Node(SQL_SLCT, {Node(SQL_OBJ, {item, Name("b")}), Table("T")}));
  ASSERT_GE(l.size(), 2u) << Show(l);
  EXPECT_EQ(l[1], "        select a+1 as x label='Jo''s' format=F5.2 informat=BEST. length=3, b") << Show(l);
  // Without flag 4 the symbol is named only.
  item->u.symleaf.flags = 0;
  l = Text(Node(SQL_SLCT, {Node(SQL_OBJ, {item}), Table("T")}));
  ASSERT_GE(l.size(), 2u) << Show(l);
  EXPECT_EQ(l[1], "        select x") << Show(l);
}

// The join kinds without the missing values of their keys, and the tag
// flags in braces, one blank after them.
TEST_F(Desc, NomissJoinKindsAndFlags) {
  struct Case {
    int jds, flags;
    const char* want;
  } cases[] = {
      {10, 0, "A nomiss join B on x=1"},
      {11, 2, "A left nomiss join {anti} B on x=1"},
      {12, 5, "A right nomiss join {first}{only_one} B on x=1"},
      {13, 0, "A full nomiss join B on x=1"},
      {1, 0, "A left join B on x=1"},
      {7, 0, "A ?? join B on x=1"},
  };
  for (const Case& c : cases) {
    SQLOP* j = Node(SQL_OTRJ, {Leaf(SQL_NULL), Node(SQL_FROM, {Table("A"), Table("B")}),
                                Node(SQL_CEQ, {Name("x"), Num(1)}), Tag(c.jds, c.flags)});
    Lines l = Text(j);
    ASSERT_EQ(l.size(), 1u) << Show(l);
    EXPECT_EQ(l[0], std::string(c.want) + "<end>") << c.jds;
  }
}

// An inner join among the sources of an outer join is written as an
// explicit join, and the tree keeps its shape (FEEDBACK writes the
// statement that is planned next).
TEST_F(Desc, InnerJoinSourceIsExplicitAndTheTreeStays) {
  SQLOP* inner = Node(SQL_JOIN, {Leaf(SQL_NULL), Node(SQL_FROM, {Table("A"), Table("B")}),
                                 Node(SQL_CEQ, {Name("x"), Name("y")})});
  SQLOP* j = Node(SQL_OTRJ, {Leaf(SQL_NULL), Node(SQL_FROM, {inner, Table("C")}), Node(SQL_CEQ, {Name("y"), Name("z")}),
                             Tag(1, 0)});
  Lines l = Text(j);
  ASSERT_EQ(l.size(), 1u) << Show(l);
  EXPECT_EQ(l[0], "A join B on x=y left join C on y=z<end>");
  EXPECT_EQ(sqlnarg(inner), 3);
  // A FROM list stands as its comma-separated sources.
  l = TextOf("select a from t, u left join v on u.a=v.b");
  ASSERT_GE(l.size(), 3u) << Show(l);
  EXPECT_EQ(l[2], "          from T, U left join V on u.a=v.b<end>") << Show(l);
}

TEST_F(Desc, FeedbackTextHasNoSemicolon) {
  Lines l = TextOf("select a from t");
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.back(), "          from T<end>");
}

// The connection options of a pass-through source reach the log masked,
// their names kept.
TEST_F(Desc, PassThroughOptionsAreMasked) {
  SQLOP* e = Leaf(SQL_EXTL);
  e->u.ext.dbms = Text("TSTSQP");
  e->u.ext.dbmslen = 6;
  e->u.ext.alias = Text("X");
  e->u.ext.aliaslen = 1;
  e->u.ext.opt_txt = Text("user=bob password=secret");
  e->u.ext.opt_len = 24;
  e->u.ext.qry_txt = Text("select * from emp");
  e->u.ext.qry_len = 17;
  SQLOP* q = Node(SQL_SLCT, {Node(SQL_OBJ, {Leaf(SQL_STAR)}), Node(SQL_EXTR, {Node(SQL_OBJ, {}), e})});
  Lines l = Text(q);
  std::string all = Show(l);
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
  EXPECT_NE(all.find("connection to X "), std::string::npos) << all;
  EXPECT_NE(all.find("/* dbms=TSTSQP, connect options=(user=bob password="), std::string::npos) << all;
  EXPECT_NE(all.find("( select * from emp )"), std::string::npos) << all;
}

// Nodes without a case leave their markers and the writing goes on.
TEST_F(Desc, MarkersKeepWriting) {
  SQLOP* sub = Leaf(SQL_SUBP);
  sub->u.subparm = 1;
  SQLOP* t = Node(SQL_LAND, {Node(SQL_CTEQ, {Name("a"), Num(1)}), Node(SQL_CEQ, {Leaf(SQL_HNAM), sub}),
                             Node(SQL_CEQ, {Name("b"), Node(SQL_AADD, {})})});
  Lines l = Text(t);
  ASSERT_EQ(l.size(), 1u) << Show(l);
  EXPECT_EQ(l[0], "***say_special 270*** and (??leaf?" "?=!!subcall, no lookup!!) and (b= .null. )<end>");

  // Seventeen subqueries, each in the select list of the one before: the
  // seventeenth finds the subcall stack full.
  SQLOP* inner = Node(SQL_SLCT, {Node(SQL_OBJ, {Name("z")}), Table("T")});
  for (int i = 0; i < 17; ++i) inner = Node(SQL_SLCT, {Node(SQL_OBJ, {Node(SQL_SUBC, {inner})}), Table("T")});
  l = Text(inner);
  std::string all = Show(l);
  EXPECT_NE(all.find("...subcall stack overflow..."), std::string::npos) << all;
  EXPECT_EQ(all.find("select z"), std::string::npos) << all;
  // Every block that was opened is closed.
  int opened = 0, closed = 0;
  for (const std::string& x : l) {
    for (size_t at = x.find("( select"); at != std::string::npos; at = x.find("( select", at + 1)) ++opened;
    closed += x.find_first_not_of(' ') != std::string::npos && x[x.find_first_not_of(' ')] == ')';
  }
  EXPECT_EQ(opened, 16) << all;
  EXPECT_EQ(closed, 16) << all;
}

// DESCRIBE of an expression: the semantic pre-pass folds the negation,
// the text ends with ";"; debug bit 0x400 prints the tree first.
TEST_F(Desc, ExpressionAfterThePrePass) {
  for (bool debug : {false, true}) {
    gcb->opt.dbg = debug ? 0x400 : 0;
    gcb->sqltree = Node(SQL_SDES, {Node(SQL_LNOT, {Node(SQL_IN, {Name("a"), Node(SQL_SET, {Num(1), Num(2)})})})});
    HookLines hook;
    EXPECT_EQ(sqldesc(gcb), 0);
    Lines l = hook.Texts();
    gcb->sqltree = nullptr;
    const std::string all = Show(l);
    EXPECT_NE(all.find("The expression, after the semantic pre-pass:|"), std::string::npos) << all;
    EXPECT_NE(all.find("|a not in (1, 2);|"), std::string::npos) << all;
    EXPECT_EQ(all.find("The statement tree to be described:") != std::string::npos, debug) << all;
  }
  gcb->opt.dbg = 0;
}

// DICTIONARY tables: the columns whose table mask holds the table's bit, in
// the order of the column table; a description beginning "%" gives format,
// informat and label, any other only the label.
class DescSob : public Desc {
 protected:
  void SetUp() override {
    catalog_ = std::make_unique<sqltest::OwnCatalog>("sqlmsob.m",
                                                     "# 25 Column Name\n"
                                                     "# 27 %BEST8. F8. Column Length\n"
                                                     "# 29 %$64. $64.\n");
    Desc::SetUp();
  }
  void TearDown() override {
    Desc::TearDown();
    catalog_.reset();
  }
  // The log of DESCRIBE TABLE over the dictionary tables named.
  Lines Describe(std::initializer_list<const char*> names, int32_t* rc) {
    SQLOP* list = Node(SQL_DTBL, {});
    for (const char* n : names) {
      SQLOP* s = Leaf(SQL_SOBT);
      s->u.sob.memlen = (int16_t)strlen(n);
      memcpy(s->u.sob.mem, n, strlen(n));
      sqlset(gcb, list, -1, s);
    }
    gcb->sqltree = Node(SQL_SDES, {list});
    HookLines hook;
    *rc = sqldesc(gcb);
    gcb->sqltree = nullptr;
    return hook.Texts();
  }
  std::unique_ptr<sqltest::OwnCatalog> catalog_;
};

TEST_F(DescSob, ColumnsOfTheTableInTableOrder) {
  int32_t rc = -1;
  Lines l = Describe({"columns"}, &rc);
  EXPECT_EQ(rc, 0);
  Lines want = {"create table DICTIONARY.columns",
                "  (",
                "   LIBNAME char(8),",
                "   MEMNAME char(32),",
                "   MEMTYPE char(8),",
                "   NAME char(32) label='Column Name',",
                "   TYPE char(4),",
                "   LENGTH num format=BEST8. informat=F8. label='Column Length',",
                "   NPOS num,",
                "   VARNUM num,",
                "   LABEL char(256) format=$64. informat=$64.,",
                "   FORMAT char(16),",
                "   INFORMAT char(16),",
                "   IDXUSAGE char(9)",
                "  );"};
  // The lines after the note that names the table.
  auto at = std::find(l.begin(), l.end(), want[0]);
  ASSERT_NE(at, l.end()) << Show(l);
  EXPECT_EQ(Lines(at, at + (std::ptrdiff_t)std::min(want.size(), (size_t)(l.end() - at))), want) << Show(l);
  EXPECT_NE(Show(l).find("DICTIONARY.columns is defined as:"), std::string::npos) << Show(l);
}

TEST_F(DescSob, UnknownNameIsReportedAndTheNextFollows) {
  int32_t rc = -1;
  Lines l = Describe({"nosuch", "options"}, &rc);
  std::string all = Show(l);
  EXPECT_NE(all.find("DICTIONARY.nosuch is not a DICTIONARY table."), std::string::npos) << all;
  EXPECT_NE(all.find("|create table DICTIONARY.options|"), std::string::npos) << all;
  EXPECT_NE(all.find("|   OPTDESC char(160)|"), std::string::npos) << all;
  EXPECT_EQ(rc, 0);  // the status of the last table
}

}  // namespace sqldesc_test
