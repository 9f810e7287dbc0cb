// Symbols of a statement: found or made in one tree, column symbols meeting
// their twins, serial numbers for the others, labels and formats.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../hs/hstest.h"
#include "sqlcattest.h"
#include "sqlgcb.h"
#include "sqltest.h"
#include "testkit.h"

namespace sqlsym_test {

class Sym : public sqltest::Statement {
 protected:
  int Count(const SQLSYM* s) {
    return s ? 1 + Count((const SQLSYM*)s->t.llink) + Count((const SQLSYM*)s->t.rlink) : 0;
  }
  SQLDS* Table(int num) {
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    ds->num = num;
    ds->tag = 1 << (num - 1);
    ds->ridlen = 8;
    return ds;
  }
  static std::string NameOf(const SQLSYM* s) { return std::string(s->name, (size_t)s->namelen); }
};

TEST_F(Sym, ColumnsMeetTheirTwins) {
  SQLDS* a = Table(1);
  SQLDS* b = Table(2);
  SQLOP* n1 = Name("X");
  SQLOP* n2 = Name("X");
  SQLSYM* s1 = sqlsymv(gcb, n1, "X", 1, 3, a, -8, nullptr);
  SQLSYM* s2 = sqlsymv(gcb, n2, "X", 1, 3, a, -8, nullptr);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(Count(gcb->symbol), 1);
  EXPECT_EQ(n2->code, SQL_SYM);
  EXPECT_EQ(n2->u.symleaf.sym, s1);
  EXPECT_EQ(n2->type, -8);
  EXPECT_EQ(n2->tag, 1u);
  EXPECT_EQ(n2->u.symleaf.d.leng, 8);
  EXPECT_EQ(s1->type, 1);
  // The same name in another table is another symbol.
  SQLSYM* s3 = sqlsymv(gcb, Name("X"), "X", 1, 3, b, -8, nullptr);
  EXPECT_NE(s3, s1);
  EXPECT_EQ(Count(gcb->symbol), 2);
  // Blank-padded names of other lengths are one key; case counts.
  SQLSYM* p1 = sqlsymv(gcb, Name("AB"), "AB", 2, 1, a, 5, nullptr);
  SQLSYM* p2 = sqlsymv(gcb, Name("AB"), "AB    ", 6, 1, a, 5, nullptr);
  SQLSYM* p3 = sqlsymv(gcb, Name("ab"), "ab", 2, 1, a, 5, nullptr);
  EXPECT_EQ(p1, p2);
  EXPECT_NE(p1, p3);
  EXPECT_EQ(p1->type, 2);
  EXPECT_EQ(p1->leng, 5);
  // A correlated reference (negative column number) marks the leaf.
  SQLOP* outer = Name("X");
  EXPECT_EQ(sqlsymv(gcb, outer, "X", 1, -3, a, -8, nullptr), s1);
  EXPECT_EQ(outer->u.symleaf.flags & SQL_SYMLF_CORR, SQL_SYMLF_CORR);
  EXPECT_EQ(n2->u.symleaf.flags & SQL_SYMLF_CORR, 0);
  // A column without a table meets a twin of its name with a note.
  HookLines log;
  EXPECT_EQ(sqlsymv(gcb, Name("X"), "X", 1, 3, nullptr, -8, nullptr), s1);
  EXPECT_EQ(log.Texts().size(), 1u);
}

TEST_F(Sym, ColumnFormatsComeFromTheDescription) {
  NAMESTR nm{};
  memset(nm.nform, ' ', sizeof nm.nform);
  memset(nm.niform, ' ', sizeof nm.niform);
  memcpy(nm.nform, "DATE", 4);
  nm.nfl = 9;
  memcpy(nm.niform, "ANYDTDTE", 8);
  nm.nifl = 10;
  SQLSYM* s = sqlsymv(gcb, Name("D"), "D", 1, 2, Table(1), -8, &nm);
  EXPECT_EQ(std::string(s->fmt.name, (size_t)s->fmt.namelen), "DATE");
  EXPECT_EQ(s->fmt.wid, 9);
  EXPECT_EQ(std::string(s->infmt.name, (size_t)s->infmt.namelen), "ANYDTDTE");
  EXPECT_EQ(s->infmt.wid, 10);
  // Without a description the formats are 8 blanks.
  SQLSYM* t = sqlsymv(gcb, Name("E"), "E", 1, 3, Table(1), -8, nullptr);
  EXPECT_EQ(std::string(t->fmt.name, 8), "        ");
  EXPECT_EQ(t->fmt.namelen, 0);
}

TEST_F(Sym, StatisticsAndCountersGetSerials) {
  SQLSYM* x = sqlsymv(gcb, Name("X"), "X", 1, 1, Table(1), -8, nullptr);
  SQLSYM* c1 = sqlsymg(gcb, Leaf(SQL_NULL), 257, 0, x, -8, 0);
  SQLSYM* c2 = sqlsymg(gcb, Leaf(SQL_NULL), 257, 0, x, -8, 0);
  EXPECT_NE(c1, c2);
  EXPECT_NE(c1->var, c2->var);
  EXPECT_EQ(NameOf(c1), "#TEMG001");
  EXPECT_EQ(NameOf(c2), "#TEMG002");
  EXPECT_EQ(c1->tag, 1);
  EXPECT_EQ(c1->u.stat.statexpr, x);
  // MAX and MIN keep no DISTINCT.
  EXPECT_EQ(sqlsymg(gcb, Leaf(SQL_NULL), 8 * 256 + 5, 1, x, -8, 0)->u.stat.statdist, 0);
  EXPECT_EQ(sqlsymg(gcb, Leaf(SQL_NULL), 11 * 256 + 8, 1, x, -8, 0)->u.stat.statdist, 1);
  SQLSYM* star = sqlsyms(gcb, Leaf(SQL_NULL), nullptr, 1);
  EXPECT_EQ(NameOf(star), "*(VSTAR)");
  SQLSYM* sum = sqlsyms(gcb, Leaf(SQL_NULL), x, 224);
  EXPECT_EQ(NameOf(sum), "X");
  EXPECT_EQ(sum->u.stat.stat_ss, 224);
  SQLSYM* n1 = sqlsymn(gcb);
  SQLSYM* n2 = sqlsymn(gcb);
  EXPECT_NE(n1, n2);
  EXPECT_EQ(std::string(n1->name, 8), "#COUNT  ");
  EXPECT_EQ(n1->type, 2);
  EXPECT_EQ(n1->leng, 1);
  SQLSYM* r = sqlsymr(gcb, Leaf(SQL_NULL), Table(2));
  EXPECT_EQ(NameOf(r), "#RID_PTR");
  EXPECT_EQ(r->tag, 2);
  EXPECT_EQ(r->leng, 8);
  EXPECT_EQ(gcb->sym_i, 9);
}

TEST_F(Sym, ComputedItemsTakeTheExpressionsTypeAndLabels) {
  SQLOP* expr = Leaf(SQL_LITC);
  expr->type = 20;
  expr->tag = 3;
  SQLOP* t = Name("C");
  t->u.vleaf.var = 4;
  SQLSYM* s = sqlsyma(gcb, t, expr, "My label  ", 10, nullptr, nullptr, 30);
  EXPECT_EQ(s->type, 2);
  EXPECT_EQ(s->leng, 30);
  EXPECT_EQ(s->optlen, 30);
  EXPECT_EQ(s->tag, 3);
  EXPECT_EQ(s->var, 4);
  EXPECT_STREQ(s->lab, "My label");
  EXPECT_EQ(s->lablen, 8);
  EXPECT_EQ(t->code, SQL_SYM);
  // A label pointer with length 0 gives one blank; all blanks give none.
  SQLOP* u = Name("D");
  u->u.vleaf.var = 5;
  EXPECT_STREQ(sqlsyma(gcb, u, expr, "", 0, nullptr, nullptr, 0)->lab, " ");
  SQLOP* v = Name("E");
  v->u.vleaf.var = 6;
  EXPECT_EQ(sqlsyma(gcb, v, expr, "   ", 3, nullptr, nullptr, 0)->lab, nullptr);
  // A numeric expression keeps its length; a nameless leaf takes its
  // NUL-terminated name.
  SQLOP* num = Num(1);
  SQLOP* w = Leaf(SQL_ANAM);
  strcpy(w->u.vleaf.name, "WX");
  w->u.vleaf.var = -7;
  SQLSYM* n = sqlsyma(gcb, w, num, nullptr, 0, nullptr, nullptr, 30);
  EXPECT_EQ(n->type, 1);
  EXPECT_EQ(n->leng, 8);
  EXPECT_EQ(NameOf(n), "WX");
  EXPECT_EQ(w->u.symleaf.flags & SQL_SYMLF_CORR, SQL_SYMLF_CORR);
}

TEST_F(Sym, PassThroughColumnsTakeTheDriversDescription) {
  SQPTABLE tab{};
  tab.tag = 4;
  tab.nvar = 1;
  SQPNAME& nm = tab.name[0];
  nm.type = 2;
  nm.len = 12;
  nm.sname.len = 4;
  memcpy(nm.sname.name, "CITY", 4);
  nm.label.len = 300;  // a driver's length past its buffer is cut
  memset(nm.label.text, ' ', sizeof nm.label.text);
  memcpy(nm.label.text, "Home city", 9);
  memcpy(nm.format.name, "$CHAR", 5);
  nm.format.namelen = 5;
  nm.format.wid = 12;
  nm.symno = 3;
  SQLOP* t = Name("CITY");
  SQLSYM* s = sqlsyme(gcb, t, &tab, &nm, 1);
  EXPECT_EQ(s->symtype, SQL_SYM_EXT);
  EXPECT_EQ(NameOf(s), "CITY");
  EXPECT_EQ(s->var, 3);
  EXPECT_EQ(s->tag, 4);
  EXPECT_EQ(s->type, 2);
  EXPECT_EQ(s->leng, 12);
  EXPECT_STREQ(s->lab, "Home city");
  EXPECT_EQ(std::string(s->fmt.name, (size_t)s->fmt.namelen), "$CHAR");
  EXPECT_EQ(s->fmt.wid, 12);
  EXPECT_EQ(std::string(s->infmt.name, 8), "        ");
  EXPECT_EQ(t->u.symleaf.flags & SQL_SYMLF_CORR, SQL_SYMLF_CORR);
  EXPECT_EQ(sqlsyme(gcb, Name("CITY"), &tab, &nm, 0), s) << "the same column meets its twin";
}

// The dump lists the tree in key order: by kind, then name.
TEST_F(Sym, TheDumpListsSymbolsInKeyOrder) {
  SQLDS* a = Table(1);
  sqlsymn(gcb);
  sqlsymv(gcb, Name("Z"), "Z", 1, 2, a, -8, nullptr);
  sqlsymv(gcb, Name("B"), "B", 1, 1, a, -8, nullptr);
  sqlsyms(gcb, Leaf(SQL_NULL), nullptr, 1);
  HookLines log;
  sqlsymd(gcb, gcb->symbol);
  std::vector<std::string> lines = log.Texts();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("var  B "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("var  Z "), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("ss   *(VSTAR)"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("coun #COUNT"), std::string::npos) << lines[3];
}

// The debug program traces each symbol added or found when DETAILS asks.
TEST_F(Sym, TheDebugProgramTracesAddsAndDupes) {
  int saved = hsdebugbuild;
  hsdebugbuild = 1;
  strcpy(gcb->opt.details, "sym$");
  SQLDS* a = Table(1);
  HookLines log;
  sqlsymv(gcb, Name("X"), "X", 1, 1, a, -8, nullptr);
  sqlsymv(gcb, Name("X"), "X", 1, 1, a, -8, nullptr);
  hsdebugbuild = saved;
  std::vector<std::string> lines = log.Texts();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Added ");
  EXPECT_EQ(lines[2], "Duped ");
  EXPECT_NE(lines[3].find("var  X "), std::string::npos) << lines[3];
}

// The dictionary tables' column texts come from catalog group 5.
class SobSym : public Sym {
 protected:
  void SetUp() override {
    // The build's catalog, with group 5 of the test's own.
    catalog_ = std::make_unique<sqltest::OwnCatalog>("sqlmsob.m",
                                                     "# 1 %DATE9. DATE9. Date created\n"
                                                     "# 2 Member name\n");
    Sym::SetUp();
  }
  void TearDown() override {
    Sym::TearDown();
    catalog_.reset();
  }
  std::unique_ptr<sqltest::OwnCatalog> catalog_;
};

TEST_F(SobSym, DictionaryLabelsGiveFormatsAndLabel) {
  SQL_SOBVARS crdate{"CRDATE    ", 6, -8, 7, 1, 1};
  SQL_SOBVARS memname{"MEMNAME   ", 7, 32, 2, 2, 1};
  SQLSYM* d = sqlsymb(gcb, Leaf(SQL_NULL), &crdate, 4, 3, 0);
  EXPECT_EQ(NameOf(d), "CRDATE");
  EXPECT_EQ(d->type, 1);
  EXPECT_EQ(d->leng, 8);
  EXPECT_EQ(std::string(d->fmt.name, (size_t)d->fmt.namelen), "DATE9.");
  EXPECT_EQ(std::string(d->infmt.name, (size_t)d->infmt.namelen), "DATE9.");
  EXPECT_STREQ(d->lab, "Date created");
  EXPECT_EQ(d->u.sob.dsnum, 3);
  EXPECT_EQ(d->tag, 4);
  SQLSYM* m = sqlsymb(gcb, Leaf(SQL_NULL), &memname, 4, 3, 0);
  EXPECT_EQ(m->type, 2);
  EXPECT_EQ(m->leng, 32);
  EXPECT_STREQ(m->lab, "Member name");
  EXPECT_EQ(std::string(m->fmt.name, 8), "        ");
  // The same column of another dictionary table is another symbol; of the
  // same one, the same.
  EXPECT_NE(sqlsymb(gcb, Leaf(SQL_NULL), &memname, 8, 4, 0), m);
  EXPECT_EQ(sqlsymb(gcb, Leaf(SQL_NULL), &memname, 4, 3, 0), m);
}

}  // namespace sqlsym_test
