// The tree print: the drawing's lines and connectors, the detail switches,
// leaves' values and the depth limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sqlgcb.h"
#include "sqltest.h"

namespace sqltrep_test {

// Builds small trees by hand, prints them with sqltrep and compares the log lines with the exact
// drawing. Print hooks the log only around the call, so it returns the lines of one tree. What the
// lines hold depends on gcb->opt.details and gcb->opt.dbg, so a test sets the details before it
// prints. In the drawings a node's first child stands above it and the others below, and a level
// starts ten columns to the right of the one before.
class Trep : public sqltest::Statement {
 protected:
  void Details(const char* text) {
    // Cleared first so that no rest of a longer earlier text stays behind. The text must fit the
    // field with its terminator, because strcpy does not check.
    memset(gcb->opt.details, 0, sizeof gcb->opt.details);
    strcpy(gcb->opt.details, text);
  }
  std::vector<std::string> Print(SQLOP* t) {
    HookLines log;
    sqltrep(gcb, t);
    return log.Texts();
  }
  // LAND(CEQ(x, 1), CGT(y, 2))
  SQLOP* AndOfTwo() {
    return Node(SQL_LAND, {Node(SQL_CEQ, {Name("x"), Num(1)}), Node(SQL_CGT, {Name("y"), Num(2)})});
  }
  using V = std::vector<std::string>;
};

TEST_F(Trep, AndOfTwoComparisonsIsSevenLines) {
  Details("$generic");
  V lines = Print(AndOfTwo());
  // The root stands at column 0, its comparisons at 10 and their operands at 20. A bar fills
  // column 10 only on the lines between the two comparisons: LITN(1) lies below CEQ and so between
  // CEQ and LAND, while x lies above CEQ and gets none.
  V want = {
      "                    /NAME--(*NONAME*.x #0)",
      "          /CEQ-----",
      "          |         \\LITN(1)",
      "-LAND----",
      "          |         /NAME--(*NONAME*.y #0)",
      "          \\CGT-----",
      "                    \\LITN(2)",
  };
  EXPECT_EQ(lines, want);
}

TEST_F(Trep, GenericPrintsOfEqualTreesAreEqual) {
  Details("$generic");
  SQLOP* a = AndOfTwo();
  for (int i = 0; i < 7; ++i) Leaf(SQL_NULL);  // the second tree lies elsewhere
  SQLOP* b = AndOfTwo();
  ASSERT_NE(a, b);
  EXPECT_EQ(Print(a), Print(b));
  // With addresses they differ.
  Details("");
  V pa = Print(a), pb = Print(b);
  EXPECT_NE(pa, pb);
  // Index 3 is the root's line, since the three lines of the first comparison come before it.
  EXPECT_NE(pa[3].find("<0x"), std::string::npos) << pa[3];
  // The debug bit does what the token does.
  gcb->opt.dbg = SQL_DBG_GENERIC;
  EXPECT_EQ(Print(a), Print(b));
}

TEST_F(Trep, LeavesShowTheirValues) {
  Details("$generic");
  SQLOP* date = Num(21000);
  date->u.nleaf.datetype = 1;
  SQLOP* lit = Leaf(SQL_LITC);
  strcpy(lit->u.cleaf.string, "abc");
  lit->u.cleaf.c = lit->u.cleaf.string;
  lit->u.cleaf.leng = 3;
  SQLOP* tab = Leaf(SQL_TABL);
  memcpy(tab->u.tleaf.lib, "WORK    ", 8);
  memcpy(tab->u.tleaf.mem, "ORDERS", 6);
  tab->u.tleaf.memlen = 6;
  static char secret[] = "hush";
  tab->u.tleaf.pw = secret;
  V lines = Print(Node(SQL_OBJ, {Num(NAN), date, lit, tab, nullptr}));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "          /LITN(<NaN>)");
  EXPECT_EQ(lines[1], "-OBJ-----");
  EXPECT_EQ(lines[2], "          -LITN(21000) DATE.");
  EXPECT_EQ(lines[3], "          -LITC('abc' length 3)");
  EXPECT_EQ(lines[4], "          -TABL[WORK].ORDERS opt=''");
  EXPECT_EQ(lines[5], "          \\(null)");
  for (const auto& l : lines) EXPECT_EQ(l.find("hush"), std::string::npos);
}

// Raw texts (connection texts, pass-through statements and queries) and
// table options print with their passwords masked.
TEST_F(Trep, SecretsInTextsAreMasked) {
  Details("$generic");
  static char conn[] = "dsn=s user=u password=p1x";
  SQLOP* raw = Leaf(SQL_EXTQ);
  raw->u.lleaf.c = conn;
  raw->u.lleaf.leng = (int32_t)strlen(conn);
  static char dbms[] = "odbc", opt[] = "pwd='p2x'", qry[] = "select * from t where dbpass=p3x";
  SQLOP* ext = Leaf(SQL_EXTL);
  ext->u.ext.dbms = dbms;
  ext->u.ext.dbmslen = 4;
  ext->u.ext.opt_txt = opt;
  ext->u.ext.opt_len = (int32_t)strlen(opt);
  ext->u.ext.qry_txt = qry;
  ext->u.ext.qry_len = (int32_t)strlen(qry);
  static char topt[] = "read=p4x alter=p5x";
  SQLOP* tab = Leaf(SQL_TABL);
  memcpy(tab->u.tleaf.lib, "WORK    ", 8);
  memcpy(tab->u.tleaf.mem, "T", 1);
  tab->u.tleaf.memlen = 1;
  tab->u.tleaf.opt = topt;
  tab->u.tleaf.optlen = (int16_t)strlen(topt);
  V lines = Print(Node(SQL_SCON, {raw, ext, tab}));
  ASSERT_EQ(lines.size(), 4u);
  // The length is that of the masked text: the 25 characters of conn lose the 3 of p1x and gain 8
  // x's, which makes 30.
  EXPECT_EQ(lines[0], "          /EXTQ('dsn=s user=u password=xxxxxxxx' length 30)");
  // Connection options are reported by size only, 9 bytes for pwd='p2x', while the query is
  // printed with its value masked.
  EXPECT_EQ(lines[2], "          -EXTL(dbms=odbc[] options=(9 bytes) query=select * from t where dbpass=xxxxxxxx)");
  EXPECT_EQ(lines[3], "          \\TABL[WORK].T opt='read=xxxxxxxx alter=xxxxxxxx'");
  for (const auto& l : lines)
    for (const char* secret : {"p1x", "p2x", "p3x", "p4x", "p5x"}) EXPECT_EQ(l.find(secret), std::string::npos) << l;
}

TEST_F(Trep, InnerLabelsCarryTheirExtra) {
  Details("$generic");
  SQLOP* in = Node(SQL_IN, {Name("x")});
  in->extra = 5;
  V lines = Print(in);
  ASSERT_EQ(lines.size(), 2u);
  // The label fills eight characters: IN, the extra as two digits and an x, then dashes.
  EXPECT_EQ(lines[1], "-IN05x---");
  EXPECT_EQ(std::string(sqlname(gcb, SQL_LAND, 3), 8), "LAND----");
}

TEST_F(Trep, SymbolsShowTheirKindAndDetails) {
  Details("$generic treedetail");
  SQLDS ds{};
  memcpy(ds.alias, "O", 1);
  ds.aliaslen = 1;
  ds.tag = 1;
  SQLOP* x = Name("AMOUNT");
  sqlsymv(gcb, x, "AMOUNT", 6, 2, &ds, -8, nullptr);
  x->u.symleaf.d.source = 1;
  x->u.symleaf.d.offset = 16;
  V lines = Print(Node(SQL_OBJ, {x}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "          /SYM info=<0x0000000000000000> type=-8 tag=1(V:O.AMOUNT #2 at source=1 offset=16 "
            "length=8 type=1)");
}

TEST_F(Trep, StatisticsShowTheirArgumentAndSums) {
  Details("$generic");
  SQLDS ds{};
  ds.tag = 1;
  SQLOP* x = Name("X");
  SQLSYM* xs = sqlsymv(gcb, x, "X", 1, 1, &ds, -8, nullptr);
  SQLOP* g = Leaf(SQL_NULL);
  sqlsymg(gcb, g, 1539, 1, xs, -8, 0);
  g->u.symleaf.stat_arg = 2;
  SQLOP* ss = Leaf(SQL_NULL);
  sqlsyms(gcb, ss, nullptr, 224);
  V lines = Print(Node(SQL_OBJ, {g, ss}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "          /SYM(G:#TEMG001 #1 stat=3 distinct=1 of X arg=2 argdist=0)");
  EXPECT_EQ(lines[2], "          \\SYM(S:*(VSTAR) #2 sums=224)");
}

TEST_F(Trep, TwentySevenLevelsEndInTheDepthNote) {
  Details("$generic");
  // 26 single-child nodes over a leaf: the leaf is on the 27th level.
  SQLOP* t = Name("deep");
  for (int i = 0; i < 26; ++i) t = Node(SQL_LNOT, {t});
  V lines = Print(t);
  // The note stands for the leaf; the deepest lines are wider than a log
  // line and wrap.
  int nots = 0, notes = 0;
  for (const auto& l : lines) {
    if (l.find("LNOT----") != std::string::npos) ++nots;
    if (l.find("deeper than can be drawn") != std::string::npos) ++notes;
    // The search includes #0) because the note itself contains the word deep.
    EXPECT_EQ(l.find("deep #0)"), std::string::npos) << l;
  }
  EXPECT_EQ(nots, 26);
  EXPECT_EQ(notes, 1);
  // An only child is drawn above its parent, so the root is the last line.
  EXPECT_EQ(lines.back(), "-LNOT----");
  // A 26-level tree prints every level.
  SQLOP* u = Name("leaf");
  for (int i = 0; i < 25; ++i) u = Node(SQL_LNOT, {u});
  V all = Print(u);
  std::string text;
  // Joined again, since a label may be split where a wide line wraps.
  for (const auto& l : all) text += l;
  EXPECT_EQ(text.find("deeper"), std::string::npos);
  EXPECT_NE(text.find("/NAME--(*NONAME*.leaf #0)"), std::string::npos);
}

}  // namespace sqltrep_test
