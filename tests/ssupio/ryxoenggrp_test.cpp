// Grouped queries over tables of the table engine ZAVADIZ computed by the
// server's grouped aggregation and read back by the XPGB step.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "ryxoengkit.h"

namespace ryxoenggrp_test {

using namespace ryxoengkit;

// Grouped queries computed by the server's grouped aggregation and read
// back by the XPGB step: which queries go that way (and why the others do
// not), the description handed to the engine, the result columns, and the
// rows, against the summary steps (NOGRPSEL), SQLite and the textbook
// formulas.
class Pgb : public Eng {
 protected:
  void SetUp() override {
    Eng::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 40, &rows_, true, false, true));
    ASSERT_EQ(AssignTester("MYLIB   "), 0);
    xhdeflib("MYLIB   ");
  }
  void TearDown() override {
    gRunOptOff = 0;
    gRunDbg = 0;
    gPrepLog = nullptr;
    gBeforeRun = nullptr;
    xhdeflib("        ");
    Eng::TearDown();
  }

  // A result column of the grouped step.
  struct Col {
    int kind, type, leng;
    std::string name, label, fmt;
    int wid, ndec;
  };
  // What the planner made of a query, read before it runs.
  struct Plan {
    bool pgb = false;
    std::string reasons;  // the rejection reasons traced, one a line
    GS_MainRec_t m{};
    std::vector<GS_ColDesc_t> cols;
    std::vector<int32_t> ooi, ordby, grpby;
    std::vector<std::string> hav;  // the NAME leaves of the transformed HAVING
    std::vector<Col> syms;
    std::string out, steps;
  };
  static void HavingNames(const SQLOP* t, std::vector<std::string>* out) {
    if (!t) return;
    if (t->code == SQL_NAME) out->emplace_back(t->u.vleaf.name, (size_t)t->u.vleaf.namelen);
    if (t->code > SQL_LFHI)
      for (int32_t i = 0; i < t->u.node.narg; ++i) HavingNames(sqwget(t, i), out);
  }
  Plan Look(const char* q, uint64_t opt = 0, bool grpsel = true) {
    Plan p;
    std::string log;
    gPrepLog = &log;
    gRunDbg = 0x20;  // _PLAN: the rejections are traced
    gRunOptOff = grpsel ? 0 : 0x200;
    gBeforeRun = [&p](SQL_GCB* gcb) {
      for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next) {
        if (memcmp(u->name, "sqxxpgb", 7) != 0 || !u->stephook) continue;
        auto* pgb = static_cast<sqlpgb_t*>(u->stephook);
        p.pgb = true;
        p.m = pgb->parsel.mrec;
        p.cols.assign(pgb->parsel.coldscts, pgb->parsel.coldscts + p.m.ncols);
        p.ooi.assign(pgb->parsel.ooi, pgb->parsel.ooi + pgb->parsel.numooi);
        if (p.m.norderby) p.ordby.assign(pgb->parsel.ordbycols, pgb->parsel.ordbycols + p.m.norderby);
        if (p.m.ngroupby) p.grpby.assign(pgb->parsel.grpbycols, pgb->parsel.grpbycols + p.m.ngroupby);
        HavingNames(pgb->xfmhavtree, &p.hav);
        for (int32_t i = 0; i < u->xsymn; ++i) {
          const SQLSYM* y = u->xsym[i].sym;
          p.syms.push_back({y->symtype, y->type, y->leng, std::string(y->name, (size_t)y->namelen),
                            y->lab ? std::string(y->lab, (size_t)y->lablen) : std::string(),
                            std::string(y->fmt.name, (size_t)y->fmt.namelen), y->fmt.wid, y->fmt.ndec});
        }
      }
    };
    int64_t n = -1;
    p.out = RunSelect(q, opt, &n, &p.steps);
    gBeforeRun = nullptr;
    gPrepLog = nullptr;
    gRunDbg = 0;
    gRunOptOff = 0;
    for (size_t at = log.find("+--Reason="); at != std::string::npos; at = log.find("+--Reason=", at + 1))
      p.reasons += log.substr(at + 10, log.find('\n', at) - at - 10) + "\n";
    return p;
  }
  // The rows printed without the planning trace.
  std::string Rows(const char* q, bool grpsel, std::string* steps = nullptr, uint64_t opt = 0) {
    gRunOptOff = grpsel ? 0 : 0x200;
    int64_t n = -1;
    std::string st;
    std::string out = RunSelect(q, opt, &n, steps ? steps : &st);
    gRunOptOff = 0;
    return out;
  }
  std::string rows_;
};

std::string Func(const GS_ColDesc_t& c) { return std::string(c.func, 8); }

// Each query of the table is grouped by the table layer, or planned the
// ordinary way with the reason traced; either way it runs.
TEST_F(Pgb, EachQueryIsAcceptedOrRejectedWithItsReason) {
  std::string empty;
  ASSERT_NO_FATAL_FAILURE(MakeTable("EMPTY", 2, &empty));
  ASSERT_NO_FATAL_FAILURE(DeleteRows("EMPTY", {1, 2}));
  struct Case {
    const char* query;
    const char* reason;  // the rejection traced; null: none
    bool grouped;        // an XPGB step reads the groups
  } cases[] = {
      {"select count(*) as n from mylib.items;", nullptr, true},
      {"select count(*) as n from mylib.empty;", "Empty table", false},
      {"select sum(distinct qty) as s from mylib.items;", nullptr, true},
      {"select range(distinct qty) as s from mylib.items;", "DISTINCT not supported for function", false},
      {"select nmiss(distinct qty) as s from mylib.items;", "DISTINCT not supported for function", false},
      {"select cv(qty) as s from mylib.items;", "Non-aggregate function", false},
      {"select t(qty) as s from mylib.items;", "Non-aggregate function", false},
      {"select prt(qty) as s from mylib.items;", "Non-aggregate function", false},
      {"select sumwgt(qty) as s from mylib.items;", "Non-aggregate function", false},
      {"select name from mylib.items group by name having sum(qty) > 0;", nullptr, true},
      // The ORDER BY of an aggregate is the sort step's; the groups below
      // it are still read from the table layer.
      {"select name, count(*) as n from mylib.items group by name order by n;",
       "ORDER BY not resolved to SYM_VAR", true},
      {"select name, count(*) as n from mylib.items group by name order by 2 desc;",
       "ORDER BY not resolved to SYM_VAR", true},
      {"select count(*) as n, name from mylib.items group by name order by 2 desc;", nullptr, true},
      {"select qty * 2 as q2, count(*) as n from mylib.items group by q2;", "SYM_ASGN not resolved", false},
      {"select id, count(*) as n from mylib.items group by name;", "Projected column not found in GROUP BY list",
       false},
      {"select name, sum(qty * 2) as s from mylib.items group by name;", "Function arg not right type", false},
      {"select name, count(*) as n from mylib.items where id > 4 group by name;", nullptr, true},
      // HAVING aggregates the grouped record cannot hold.
      {"select name from mylib.items group by name having cv(qty) > 0;", "non-RYXO HAVING clause", false},
      {"select name from mylib.items group by name having range(distinct qty) > 0;", "non-RYXO HAVING clause",
       false},
      {"select name from mylib.items group by name having sum(qty * 2) > 0;", "non-RYXO HAVING clause", false},
      {"select name from mylib.items group by name having count(distinct qty) > 1;", nullptr, true},
      {"select name from mylib.items group by name having mean(distinct qty) > 20;", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Plan p = Look(c.query);
    EXPECT_EQ(p.pgb, c.grouped) << p.reasons;
    EXPECT_EQ(p.steps.find("sqxxpgb") != std::string::npos, c.grouped) << p.steps;
    if (c.reason)
      EXPECT_NE(p.reasons.find(c.reason), std::string::npos) << p.reasons;
    else
      EXPECT_EQ(p.reasons, "");
    EXPECT_EQ(p.out, Rows(c.query, false)) << "the same rows as the summary steps give";
  }
}

// The description handed to the grouping: packed columns, hidden HAVING
// aggregates after the projected ones, canonical names, orders.
TEST_F(Pgb, TheDescriptionPacksColumnsAndHidesHavingAggregates) {
  Plan p = Look("select name, mean(qty) as m from mylib.items group by name;");
  ASSERT_TRUE(p.pgb);
  ASSERT_EQ(p.cols.size(), 2u);
  EXPECT_EQ(p.cols[0].off, 0);
  EXPECT_EQ(p.cols[0].len, 10);
  EXPECT_EQ(p.cols[0].ntype, 2);
  EXPECT_EQ(p.cols[0].nvar0[0], 2);
  EXPECT_EQ(Func(p.cols[0]), "        ");
  EXPECT_EQ(p.cols[1].off, 10);
  EXPECT_EQ(p.cols[1].len, 8);
  EXPECT_EQ(p.cols[1].ntype, 1);
  EXPECT_EQ(p.cols[1].nvar0[0], 3);
  EXPECT_EQ(Func(p.cols[1]), "AVG     ");
  EXPECT_EQ(p.m.reclen, 18);
  EXPECT_EQ(p.m.projlen, 18);
  EXPECT_EQ(p.m.nproj, 2);
  EXPECT_EQ(p.m.ngroupby, 1);
  EXPECT_EQ(p.grpby, std::vector<int32_t>{2});
  EXPECT_EQ(p.ooi, std::vector<int32_t>{1});
  EXPECT_EQ(p.m.flags & (GS_MF_FMTGRP | GS_MF_HAVING | 0x4), 0);
  EXPECT_EQ(p.m.flags & (GS_MF_DYNPOOL | GS_MF_METASCAN), GS_MF_DYNPOOL | GS_MF_METASCAN) << "on by default";

  p = Look("select name, mean(qty) as m from mylib.items group by name having sum(qty) > 0;");
  ASSERT_TRUE(p.pgb);
  ASSERT_EQ(p.m.ncols, 3);
  EXPECT_EQ(p.m.nproj, 2);
  EXPECT_EQ(p.m.projlen, 18);
  EXPECT_EQ(p.m.reclen, 26);
  EXPECT_EQ(p.cols[2].off, 18);
  EXPECT_EQ(Func(p.cols[2]), "SUM     ");
  EXPECT_EQ(p.m.flags & GS_MF_HAVING, GS_MF_HAVING);
  EXPECT_EQ(p.hav, std::vector<std::string>{"#000018#"});

  // COUNT(*) is not COUNT(QTY); the same aggregate twice is one column.
  p = Look("select count(qty) as c from mylib.items having count(*) > 5 or count(*) = 2;");
  ASSERT_TRUE(p.pgb) << p.reasons;
  ASSERT_EQ(p.m.ncols, 2);
  EXPECT_EQ(Func(p.cols[1]), "COUNT   ");
  EXPECT_EQ(p.cols[1].nvar0[0], 0);
  EXPECT_EQ(p.cols[0].nvar0[0], 3);
  EXPECT_EQ(p.hav, (std::vector<std::string>{"#000008#", "#000008#"}));

  p = Look("select count(*) as n, name from mylib.items where id > 4 group by name order by 2 desc;");
  ASSERT_TRUE(p.pgb) << p.reasons;
  EXPECT_EQ(p.ordby, std::vector<int32_t>{-2});
  EXPECT_EQ(p.ooi, std::vector<int32_t>{-2});
  EXPECT_EQ(p.m.flags & 0x4, 0x4) << "the WHERE goes with the description";

  p = Look("select name, count(*) as n from mylib.items group by id, name;");
  ASSERT_TRUE(p.pgb);
  EXPECT_EQ(p.grpby, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(p.ooi.empty()) << "ID leads the groups and is not selected";

  p = Look("select count(*) as n, sum(distinct qty) as s from mylib.items;");
  ASSERT_TRUE(p.pgb);
  EXPECT_EQ(Func(p.cols[0]), "COUNT   ");
  EXPECT_EQ(Func(p.cols[1]), "SUMD    ");
  EXPECT_EQ(p.m.ngroupby, 0);
  EXPECT_TRUE(p.ooi.empty());
}

// Formats of the groups: FMTGRPSEL groups by the table columns' own
// formats, a formatted GROUP BY by the formats written in the query;
// without either the descriptors carry none.
TEST_F(Pgb, FormattedGroupsTakeTheirFormats) {
  Plan p = Look("select name, count(*) as n from mylib.items group by name;");
  ASSERT_TRUE(p.pgb);
  EXPECT_EQ(p.cols[0].pgbfmt.fmtname.len, 0);
  EXPECT_EQ(p.cols[0].pgbfmt.wid, 0);
  p = Look("select qty format=8.1, count(*) as n from mylib.items group by qty;", 0x1000);
  ASSERT_TRUE(p.pgb) << p.reasons;
  EXPECT_EQ(p.m.flags & GS_MF_FMTGRP, GS_MF_FMTGRP);
  EXPECT_EQ(p.cols[0].pgbfmt.wid, 0) << "FMTGRPSEL: the table column's own format (QTY has none)";
  p = Look("select qty format=8.1, count(*) as n from mylib.items formatted group by qty;");
  ASSERT_TRUE(p.pgb) << p.reasons;
  EXPECT_EQ(p.m.flags & GS_MF_FMTGRP, GS_MF_FMTGRP);
  EXPECT_EQ(p.cols[0].pgbfmt.wid, 8);
  EXPECT_EQ(p.cols[0].pgbfmt.ndec, 1);
}

// The grouped step's result columns: names, labels, types and formats.
TEST_F(Pgb, ResultColumnsTakeNamesLabelsAndFormats) {
  Plan p = Look("select name, sum(qty) from mylib.items group by name;");
  ASSERT_TRUE(p.pgb);
  ASSERT_EQ(p.syms.size(), 2u);
  EXPECT_EQ(p.syms[0].kind, SQL_SYM_EXT);
  EXPECT_EQ(p.syms[0].name, "NAME");
  EXPECT_EQ(p.syms[0].label, "the name") << "the table column's label";
  EXPECT_EQ(p.syms[0].type, 2);
  EXPECT_EQ(p.syms[0].leng, 10);
  EXPECT_EQ(p.syms[1].name, "_TEMG002");
  EXPECT_EQ(p.syms[1].label, "SUM(QTY)");
  EXPECT_EQ(p.syms[1].type, 1);
  EXPECT_EQ(p.syms[1].leng, 8);
  EXPECT_EQ(p.syms[1].fmt, "");

  p = Look("select count(*) as n from mylib.items;");
  ASSERT_TRUE(p.pgb);
  ASSERT_EQ(p.syms.size(), 1u);
  EXPECT_EQ(p.syms[0].name, "n");
  EXPECT_EQ(p.syms[0].label, "n");
  EXPECT_EQ(p.syms[0].type, 1);
  EXPECT_EQ(p.syms[0].leng, 8);

  p = Look("select name as who label='Who', max(name) as last, sum(qty) as s format=9.3 from mylib.items "
           "group by name;");
  ASSERT_TRUE(p.pgb) << p.reasons;
  ASSERT_EQ(p.syms.size(), 3u);
  EXPECT_EQ(p.syms[0].name, "who");
  EXPECT_EQ(p.syms[0].label, "Who");
  EXPECT_EQ(p.syms[1].name, "last");
  EXPECT_EQ(p.syms[1].type, 2) << "MAX keeps the column's type";
  EXPECT_EQ(p.syms[1].leng, 10);
  EXPECT_EQ(p.syms[2].wid, 9) << "the projected format wins";
  EXPECT_EQ(p.syms[2].ndec, 3);
}

// Every grouped query gives the rows the summary steps give (in their
// order under ORDER BY), and COUNT, SUM, AVG, MIN and MAX the rows SQLite
// gives.
TEST_F(Pgb, GroupedRowsAgreeWithTheSummaryStepsAndSqlite) {
  testkit::SqlOracle lite;
  LiteGappedItems(lite, 40);
  struct Case {
    const char* query;
    bool lite;  // SQLite gives the same rows
  } cases[] = {
      {"select name, count(*) as n, count(qty) as c, sum(qty) as s, avg(qty) as a, min(qty) as lo, "
       "max(qty) as hi from mylib.items group by name;",
       true},
      {"select count(*) as n, sum(id) as s, min(qty) as lo, max(qty) as hi from mylib.items;", true},
      {"select name, sum(qty) as s from mylib.items group by name having sum(qty) > 30;", true},
      {"select name, count(*) as n from mylib.items where id > 10 and name <> 'N9' group by name;", true},
      {"select min(name) as lo, max(name) as hi, count(distinct name) as d from mylib.items;", true},
      {"select name, sum(qty) as s from mylib.items group by name having count(*) > 1 and max(qty) > 20;",
       true},
      // A missing value is below every number: SQLite's NULL is not.
      {"select name, sum(qty) as s from mylib.items group by name having min(qty) < 20;", false},
      {"select name, sum(distinct qty) as s, avg(distinct qty) as a from mylib.items where id < 30 "
       "group by name;",
       true},
      {"select name, max(qty) as m from mylib.items group by name order by 2 desc, 1;", true},
      {"select name, count(*) as n from mylib.items group by name order by name desc;", true},
      {"select name as nm, count(*) as n from mylib.items group by nm;", true},
      {"select count(*) as n, sum(qty) as s from mylib.items where id > 100;", false},
      {"select name, count(*) as n from mylib.items where id > 100 group by name;", true},
      {"select name, n(qty) as n, nmiss(qty) as m, range(qty) as r, uss(qty) as u, css(qty) as c, "
       "var(qty) as v, std(qty) as s, stderr(qty) as e from mylib.items group by name;",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string steps;
    const std::string on = Rows(c.query, true, &steps);
    EXPECT_NE(steps.find("sqxxpgb"), std::string::npos) << steps;
    const std::string off = Rows(c.query, false);
    EXPECT_EQ(Tuples(on), Tuples(off)) << on;
    EXPECT_EQ(Rows(c.query, true, nullptr, 0x40), on) << "NOCODEGEN";
    if (!c.lite) continue;
    std::string sql = c.query;
    sql.erase(sql.find("mylib."), 6);
    sql.pop_back();
    std::vector<std::vector<std::string>> want = LiteRows(lite, sql);
    auto got = DotTuples(on);
    if (strstr(c.query, "order by") == nullptr) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want) << on;
  }
}

// The dispersion statistics of each group against their textbook
// formulas over the group's values (a missing value counts only in NMISS).
TEST_F(Pgb, DispersionStatisticsFollowTheirFormulas) {
  std::string steps;
  const std::string out = Rows(
      "select name, n(qty) as n, nmiss(qty) as m, range(qty) as r, uss(qty) as u, css(qty) as c, var(qty) as v, "
      "std(qty) as s, stderr(qty) as e from mylib.items group by name;",
      true, &steps);
  ASSERT_NE(steps.find("sqxxpgb"), std::string::npos);
  const auto got = Tuples(out);
  ASSERT_EQ(got.size(), 20u) << out;
  const double nan = std::nan("");
  for (const auto& row : got) {
    ASSERT_EQ(row.size(), 9u);
    const int k = atoi(row[0].c_str() + 1);
    std::vector<double> x;
    int missing = 0;
    for (int i : {2 * k - 1, 2 * k}) {
      if (i % 6 == 0 || i % 7 == 0)
        ++missing;
      else
        x.push_back(i * 1.5);
    }
    const double n = (double)x.size();
    double sum = 0, uss = 0, lo = HUGE_VAL, hi = -HUGE_VAL;
    for (double v : x) {
      sum += v;
      uss += v * v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    double css = 0;
    for (double v : x) css += (v - sum / n) * (v - sum / n);
    const double var = n >= 2 ? css / (n - 1) : nan;
    const double want[8] = {n,  (double)missing, n > 0 ? hi - lo : nan, n > 0 ? uss : nan, n > 0 ? css : nan, var,
                            std::sqrt(var), std::sqrt(var) / std::sqrt(n)};
    for (int c = 0; c < 8; ++c) {
      SCOPED_TRACE(row[0] + " column " + std::to_string(c + 1));
      const std::string& v = row[(size_t)c + 1];
      if (std::isnan(want[c])) {
        EXPECT_TRUE(v == "." || v == "-nan" || v == "nan") << v;
      } else {
        EXPECT_NEAR(atof(v.c_str()), want[c], 1e-6 * std::max(1.0, std::fabs(want[c]))) << v;
      }
    }
  }
}

// A grouped record as long as the step's row but laid out otherwise: the
// step aligns its number to 8 bytes, the grouped record packs it behind the
// one-character column (a hidden MIN of a 7-character column makes up the
// length).  Each value still lands in its own column.
TEST_F(Pgb, ARecordOfTheRowsLengthButAnotherLayoutIsMovedByColumn) {
  {
    opentest::Defs d({{"C1", DA_NSCHAR, 1}, {"C7", DA_NSCHAR, 7}, {"X"}});
    const int rows = 12;
    std::string buf((size_t)rows * (size_t)d.rowlen, ' ');
    for (int i = 0; i < rows; ++i) {
      char* row = &buf[(size_t)i * (size_t)d.rowlen];
      row[0] = (char)('a' + i % 3);
      std::string c7 = "V" + std::to_string(i);
      memcpy(row + 1, c7.data(), c7.size());
      const double x = i + 0.25;
      memcpy(row + 8, &x, 8);
    }
    ASSERT_NO_FATAL_FAILURE(WriteTable("ODD", d, buf, rows));
  }
  const char* q = "select c1, sum(x) as s from mylib.odd group by c1 having min(c7) > 'A';";
  int64_t bufleng = -1;
  GS_MainRec_t m{};
  gBeforeRun = [&](SQL_GCB* gcb) {
    for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
      if (memcmp(u->name, "sqxxpgb", 7) == 0 && u->stephook) {
        bufleng = u->bufleng;
        m = static_cast<sqlpgb_t*>(u->stephook)->parsel.mrec;
      }
  };
  std::string steps;
  const std::string on = Rows(q, true, &steps);
  gBeforeRun = nullptr;
  ASSERT_NE(steps.find("sqxxpgb"), std::string::npos);
  EXPECT_EQ(m.projlen, 9);
  EXPECT_EQ(m.reclen, 16);
  EXPECT_EQ(bufleng, 16) << "the row's length equals the grouped record's";
  auto got = Tuples(on);
  std::sort(got.begin(), got.end());
  const std::vector<std::vector<std::string>> want = {{"a", "19"}, {"b", "23"}, {"c", "27"}};
  EXPECT_EQ(got, want) << on;
  EXPECT_EQ(Tuples(on), Tuples(Rows(q, false)));
}

// The grouped step of a planned query run by itself `runs` times: open
// (or, with `reopen`, reopen after the first run), every row, close, and
// the step ended once at the last; the rows of each run as text.
std::vector<std::vector<std::string>> RunGroupedStep(const char* query, int runs, bool reopen) {
  std::vector<std::vector<std::string>> out;
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  EXPECT_EQ(sqlinit(gcb), 0);
  EXPECT_EQ(sqlsti(gcb), 0);
  SQLPinit(gcb);
  gcb->sqluser = const_cast<PSTOKEN*>(gRunUser);
  gcb->opt.magic = gRunMagic;
  std::vector<char> text(query, query + strlen(query) + 1);
  int32_t more = -1, synerr = -1;
  sqlstmt(gcb, text.data(), &more, &synerr, nullptr);
  EXPECT_EQ(synerr, 0);
  gcb->sqltree = gcb->yow.tree;
  EXPECT_EQ(sqlprep(gcb, 0) & ~SQL_PRE_WARN, 0);
  SQSTEP* u = nullptr;
  for (auto* s = static_cast<SQSTEP*>(gcb->steplist); s; s = s->next)
    if (memcmp(s->name, "sqxxpgb", 7) == 0 && s->stephook) u = s;
  EXPECT_NE(u, nullptr) << "no grouped step";
  if (u && u->step && u->bufleng > 0) {
    std::vector<char> buf((size_t)u->bufleng);
    u->buf = buf.data();
    gcb->sqltree = u->step;
    EXPECT_EQ(sqxexec(gcb, 1, SQX_INIT), 0);
    for (int run = 0; run < runs; ++run) {
      EXPECT_EQ(sqxexec(gcb, 0, run > 0 && reopen ? SQX_REOPN : SQX_OPEN), 0) << "run " << run;
      std::vector<std::string> rows;
      for (;;) {
        const int32_t rc = sqxexec(gcb, 0, SQX_GETREC);
        if (rc != 0) {
          EXPECT_EQ(rc, SQX_RC_EOF) << "run " << run;
          break;
        }
        rows.emplace_back(buf.begin(), buf.end());
      }
      out.push_back(rows);
      if (!reopen || run == runs - 1) {
        EXPECT_EQ(sqxexec(gcb, run == runs - 1 ? 2 : 0, SQX_CLOSE), 0);
      }
    }
    u->buf = nullptr;
  }
  sqlclos(gcb, 0);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  return out;
}

// A grouped step opened again (a statement run twice, an input read over
// from its first row) groups the table afresh and gives the same rows.
TEST_F(Pgb, TheGroupedStepRunAgainGivesTheSameRows) {
  for (const char* q : {"select name, count(*) as n, sum(qty) as s from mylib.items group by name;",
                        "select name, max(qty) as m from mylib.items where id > 4 group by name "
                        "having count(*) > 1 order by 2 desc, 1;",
                        "select count(distinct name) as d, avg(qty) as a from mylib.items;"}) {
    SCOPED_TRACE(q);
    for (bool reopen : {false, true}) {
      const auto runs = RunGroupedStep(q, 3, reopen);
      ASSERT_EQ(runs.size(), 3u);
      EXPECT_FALSE(runs[0].empty());
      EXPECT_EQ(runs[1], runs[0]) << "reopen " << reopen;
      EXPECT_EQ(runs[2], runs[0]) << "reopen " << reopen;
    }
  }
}

// An engine that refuses the grouped read (a description it cannot serve,
// a WHERE it declines) leaves the query to the ordinary plan; a grouped
// record that cannot be read fails the statement with the engine's status.
TEST_F(Pgb, ARefusedGroupedReadRunsTheOrdinaryWay) {
  const char* q = "select name, count(*) as n, sum(qty) as s from mylib.items group by name;";
  const std::string want = Rows(q, false);
  Block()->fail_grpset.status = XH_RC_NOTSUP;
  std::string steps;
  EXPECT_EQ(Rows(q, true, &steps), want);
  EXPECT_EQ(steps.find("sqxxpgb"), std::string::npos) << steps;
  EXPECT_NE(steps.find("sqxsum"), std::string::npos) << steps;
  EXPECT_EQ(Block()->fail_grpset.status.load(), 0) << "the refusal was asked for";

  Block()->fail_grpset.status = WH_RC_ARGS;  // the grouping's own refusal
  steps.clear();
  EXPECT_EQ(Rows(q, true, &steps), want);
  EXPECT_EQ(steps.find("sqxxpgb"), std::string::npos) << steps;

  // Arithmetic in the WHERE clause is the layer's: the engine declines it.
  const char* w = "select name, count(*) as n from mylib.items where qty * 2 > 30 group by name;";
  steps.clear();
  EXPECT_EQ(Rows(w, true, &steps), Rows(w, false));
  EXPECT_EQ(steps.find("sqxxpgb"), std::string::npos) << steps;

  Block()->fail_grpget.status = (int32_t)0x80000411;
  gBeforeRun = [](SQL_GCB*) {};  // the run's failure is the test's to judge
  steps.clear();
  EXPECT_EQ(Tuples(Rows(q, true, &steps)).size(), 0u);
  gBeforeRun = nullptr;
  EXPECT_LT(gRunRc, 0);
  EXPECT_NE(steps.find("sqxxpgb"), std::string::npos) << steps;
  EXPECT_EQ(Block()->fail_grpget.status.load(), 0);
}

// LIKE and NOT LIKE are the table engine's to evaluate: the grouped read
// takes them (with other predicates, as in a query of the decision-support
// set), and so does a plain scan.  Every pattern shape ('%' and '_'
// anchored, floating and at the end, runs of both, the empty pattern,
// trailing blanks in the pattern, a column as the pattern) over blank,
// padded and high-byte values gives the rows of the statement's own row
// test (NOGRPSEL), of its interpreted form (NOCODEGEN) and, where the two
// agree on blanks and bytes above 0x7F, SQLite's (case-sensitive LIKE).
TEST_F(Pgb, LikePatternsAreTheEnginesAndKeepTheStatementsRows) {
  const std::vector<std::string> names = {"",         "ab",        "abc",      "a b",       "abcabc",
                                          "a_b",      "aXb",       "50%",      "50 percent", "MEDIUM POL",
                                          "MEDIUMX",  "x\x80y",    "\xe9t\xe9", "b",         "ba",
                                          "abab",     "cab",       "%",        "_",         "ab  c"};
  opentest::Defs d({{"ID"}, {"NAME", DA_NSCHAR, 12, "the name"}, {"GRP"}});
  const int32_t rows = (int32_t)names.size() * 2;
  std::string buf((size_t)rows * (size_t)d.rowlen, ' ');
  testkit::SqlOracle lite;
  lite.Exec("pragma case_sensitive_like = on");
  lite.Exec("create table likes(id integer, name text, grp integer)");
  for (int32_t i = 1; i <= rows; ++i) {
    char* row = &buf[(size_t)(i - 1) * (size_t)d.rowlen];
    const std::string& nm = names[(size_t)(i - 1) % names.size()];
    const double id = i, grp = i % 3;
    memcpy(row, &id, 8);
    memcpy(row + 8, nm.data(), nm.size());
    memcpy(row + 20, &grp, 8);
    std::string quoted;
    for (char c : nm) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    lite.Exec("insert into likes values(" + std::to_string(i) + ", '" + quoted + "', " + std::to_string(i % 3) + ")");
  }
  ASSERT_NO_FATAL_FAILURE(WriteTable("LIKES", d, buf, rows));
  struct Case {
    const char* where;
    bool lite;  // SQLite gives the same rows (a '_' is no padding blank there, nor one byte of UTF-8)
  } cases[] = {
      {"name like 'ab%'", true},
      {"name not like 'ab%'", true},
      {"name like '%b'", true},
      {"name like '%b%'", true},
      {"name not like '%b%'", true},
      {"name like 'a_b'", true},
      {"name like '_'", false},
      {"name not like '__'", false},
      {"name like '%'", true},
      {"name like ''", true},
      {"name not like ''", true},
      {"name like 'a%c'", true},
      {"name like '%ab%ab%'", true},
      {"name like '%_b'", true},
      {"name like '_%_'", false},
      {"name like 'ab_'", false},
      {"name like 'ab  '", false},
      {"name like 'ab   c'", false},
      {"name like '50%'", true},
      {"name like '%\xe9'", false},
      {"name like '%\x80%'", false},
      {"name like 'x_y'", false},
      {"name like '%%%'", true},
      {"name like name", true},
      {"name not like name", true},
      {"name like 'MEDIUM%' and id <> 9", true},
      {"grp <> 1 and name not like 'MEDIUM P%' and id in (1, 3, 5, 9, 10, 11, 12, 13, 14, 20, 33, 40)", true},
      {"name like 'a%' or name not like '%b%'", true},
      {"not (name like '_b%')", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string grouped =
        std::string("select grp, count(*) as n, sum(id) as s from mylib.likes where ") + c.where + " group by grp;";
    std::string steps;
    const std::string on = Rows(grouped.c_str(), true, &steps);
    EXPECT_NE(steps.find("sqxxpgb"), std::string::npos) << steps;
    auto got = Tuples(on);
    auto off = Tuples(Rows(grouped.c_str(), false));
    std::sort(got.begin(), got.end());
    std::sort(off.begin(), off.end());
    EXPECT_EQ(got, off) << on;
    auto interp = Tuples(Rows(grouped.c_str(), true, nullptr, 0x40));
    std::sort(interp.begin(), interp.end());
    EXPECT_EQ(got, interp) << "NOCODEGEN";
    const std::string plain = std::string("select id from mylib.likes where ") + c.where + ";";
    auto ids = Tuples(Rows(plain.c_str(), true));
    std::sort(ids.begin(), ids.end());
    if (!c.lite) continue;
    std::string sql = grouped;
    sql.erase(sql.find("mylib."), 6);
    sql.pop_back();
    auto want = LiteRows(lite, sql);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << on;
    sql = plain;
    sql.erase(sql.find("mylib."), 6);
    sql.pop_back();
    want = LiteRows(lite, sql);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want);
  }
}

// Grouped queries inside larger ones (subqueries, derived tables joined by
// hash, nested-loop and outer joins) give the rows of the summary steps;
// a correlated one is planned the ordinary way.
TEST_F(Pgb, GroupsInsideLargerQueriesGiveTheSameRows) {
  struct Case {
    const char* query;
    bool grouped;
  } cases[] = {
      {"select id from mylib.items where qty > (select avg(qty) as a from mylib.items);", true},
      {"select id from mylib.items where name in (select name from mylib.items group by name "
       "having count(qty) > 1);",
       true},
      {"select id from mylib.items as o where qty > (select avg(qty) as a from mylib.items where id < o.id);",
       false},
      {"select name, s from (select name, sum(qty) as s from mylib.items group by name) where s > 20;", true},
      {"select a.name, b.n from mylib.items as a, (select name, count(*) as n from mylib.items group by name) as b "
       "where a.name = b.name;",
       true},
      {"select a.id, b.n from mylib.items as a, (select count(*) as n from mylib.items) as b where a.id < b.n;",
       true},
      {"select a.id, b.n from mylib.items as a, (select name, count(*) as n from mylib.items group by name) as b "
       "where a.id < b.n;",
       true},
      {"select a.id, b.n from mylib.items as a left join (select name, max(id) as n from mylib.items group by "
       "name) as b on a.id = b.n;",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string steps;
    const std::string on = Rows(c.query, true, &steps);
    EXPECT_EQ(steps.find("sqxxpgb") != std::string::npos, c.grouped) << steps;
    auto got = Tuples(on), want = Tuples(Rows(c.query, false));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_FALSE(got.empty());
  }
}

// Over a table with a B-tree index (ID) and a hybrid index (QTY), where
// the grouping may answer from the indexes' statistics.
TEST_F(Pgb, IndexedTablesGiveTheSameGroups) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("INDEXED", 300, &rows, true, true, true));
  const char* queries[] = {
      "select count(*) as n, min(qty) as lo, max(qty) as hi from mylib.indexed;",
      "select count(*) as n, min(qty) as lo, max(qty) as hi from mylib.indexed where qty > 10;",
      "select count(*) as n, sum(qty) as s from mylib.indexed where id < 40;",
      "select qty, count(*) as n from mylib.indexed where qty < 60 group by qty;",
      "select count(qty) as n, nmiss(qty) as m, min(id) as lo, max(id) as hi from mylib.indexed where id > 250;",
      "select name, count(*) as n from mylib.indexed where qty between 30 and 90 group by name;",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    std::string steps;
    const std::string on = Rows(q, true, &steps);
    EXPECT_NE(steps.find("sqxxpgb"), std::string::npos) << steps;
    auto got = Tuples(on), want = Tuples(Rows(q, false));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_FALSE(got.empty());
  }
}

}  // namespace ryxoenggrp_test
