// Set operators and subqueries over tables of the table engine ZAVADIZ:
// INTERSECT, EXCEPT and OUTER UNION, index probes of IN lookups, and
// correlated, EXISTS, ANY and ALL subqueries, against SQLite.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "ryxoengkit.h"

namespace ryxoengsub_test {

using namespace ryxoengkit;

// A row of a table of two columns: A, a number, and B, 4 characters.
struct ValRow {
  double a;
  const char* b;
};

// Set operators from a statement's text to its rows, over small tables of
// the server whose rows the tests choose.
class SetOps : public Eng {
 protected:
  // Table `name` of columns A (number) and B (4 characters) with `rows`.
  void MakeValues(const char* name, const std::vector<ValRow>& rows) {
    opentest::Defs d({{"A"}, {"B", DA_NSCHAR, 4, "b"}});
    std::string buf(rows.size() * (size_t)d.rowlen, ' ');
    for (size_t i = 0; i < rows.size(); ++i) {
      char* row = &buf[i * (size_t)d.rowlen];
      memcpy(row, &rows[i].a, 8);
      memcpy(row + 8, rows[i].b, std::min<size_t>(4, strlen(rows[i].b)));
    }
    ASSERT_NO_FATAL_FAILURE(WriteTable(name, d, buf, (int32_t)rows.size()));
  }
  // Tables T1 and T2 of random rows with many duplicates (A from -2 to 3,
  // B one of three texts) and the empty E, also in `lite` when given.
  void MakeRandom(testkit::SqlOracle* lite) {
    std::mt19937 rng(138);
    const char* names[] = {"x", "y", "zz"};
    tables_.clear();
    tables_["E"] = {};
    for (auto [name, n] : {std::pair<const char*, int>{"T1", 60}, {"T2", 45}}) {
      for (int i = 0; i < n; ++i) tables_[name].push_back({(double)(rng() % 6) - 2, names[rng() % 3]});
    }
    for (const auto& [name, rows] : tables_) {
      ASSERT_NO_FATAL_FAILURE(MakeValues(name.c_str(), rows));
      if (!lite) continue;
      lite->Exec("create table " + name + "(a real, b text)");
      for (const ValRow& r : rows)
        lite->Exec("insert into " + name + " values(" + std::to_string(r.a) + ", '" + r.b + "')");
    }
  }
  std::map<std::string, std::vector<ValRow>> tables_;
};

using SetTable = std::vector<std::vector<std::string>>;

// The printed rows of a statement, missing numbers shown as ".".
SetTable SetRows(const char* query, uint64_t opt = 0, std::string* steps = nullptr) {
  int64_t n = -1;
  SetTable rows = Tuples(RunSelect(query, opt, &n, steps));
  for (auto& r : rows)
    for (std::string& v : r)
      if (v == "nan" || v == "-nan") v = ".";
  EXPECT_EQ(n, (int64_t)rows.size()) << query;
  return rows;
}

// Rows ordered as the engine orders them: numbers by value, "." first.
bool RowLess(const std::vector<std::string>& x, const std::vector<std::string>& y) {
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (x[i] == y[i]) continue;
    char* e1 = nullptr;
    char* e2 = nullptr;
    const double a = strtod(x[i].c_str(), &e1), b = strtod(y[i].c_str(), &e2);
    if (x[i] == "." || y[i] == ".") return x[i] == ".";
    if (*e1 == 0 && *e2 == 0 && !x[i].empty() && !y[i].empty()) return a < b;
    return x[i] < y[i];
  }
  return x.size() < y.size();
}

SetTable Sorted(SetTable r) {
  std::sort(r.begin(), r.end(), RowLess);
  return r;
}

// The multiset rules of the ALL forms, on sorted rows: a row m times in
// `a` and n times in `b` comes out min(m, n) or max(m - n, 0) times.
SetTable MultisetOp(SetTable a, SetTable b, bool intersect) {
  a = Sorted(a);
  b = Sorted(b);
  SetTable out;
  if (intersect)
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), RowLess);
  else
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), RowLess);
  return out;
}

// The issue's own multisets, stored out of order, and empty inputs on
// either side: the exact rows, in the merge's order.
TEST_F(SetOps, IntersectAndExceptPairRowsOneToOne) {
  ASSERT_NO_FATAL_FAILURE(MakeValues("T1", {{2, "y"}, {1, "x"}, {1, "x"}}));
  ASSERT_NO_FATAL_FAILURE(MakeValues("T2", {{3, "z"}, {1, "x"}, {1, "x"}, {1, "x"}}));
  ASSERT_NO_FATAL_FAILURE(MakeValues("E", {}));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    std::vector<double> want;
  } cases[] = {
      {"select a from mylib.t1 intersect all select a from mylib.t2;", {1, 1}},
      {"select a from mylib.t2 intersect all select a from mylib.t1;", {1, 1}},
      {"select a from mylib.t1 except all select a from mylib.t2;", {2}},
      {"select a from mylib.t2 except all select a from mylib.t1;", {1, 3}},
      {"select a from mylib.t1 intersect select a from mylib.t2;", {1}},
      {"select a from mylib.t1 except select a from mylib.t2;", {2}},
      {"select a from mylib.t2 except select a from mylib.t1;", {3}},
      {"select a from mylib.t1 union select a from mylib.t2;", {1, 2, 3}},
      {"select a from mylib.t1 union all select a from mylib.t2;", {2, 1, 1, 3, 1, 1, 1}},
      {"select a from mylib.t1 except all select a from mylib.e;", {1, 1, 2}},
      {"select a from mylib.e except all select a from mylib.t1;", {}},
      {"select a from mylib.t1 except select a from mylib.e;", {1, 2}},
      {"select a from mylib.t1 intersect all select a from mylib.e;", {}},
      {"select a from mylib.e intersect all select a from mylib.t2;", {}},
      {"select a from mylib.e intersect select a from mylib.e;", {}},
      {"select a from mylib.e union all select a from mylib.t1;", {2, 1, 1}},
      {"select a from mylib.t1 union all select a from mylib.e;", {2, 1, 1}},
      {"select a from mylib.e union select a from mylib.e;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    SetTable want;
    for (double v : c.want) {
      char t[40];
      snprintf(t, sizeof t, "%g", v);
      want.push_back({t});
    }
    EXPECT_EQ(SetRows(c.query), want);
    EXPECT_EQ(SetRows(c.query, 0x40), want) << "NOCODEGEN";
  }
}

// Random tables with many duplicates: UNION, EXCEPT and INTERSECT give
// SQLite's rows; the ALL forms of EXCEPT and INTERSECT (which SQLite lacks)
// the multiset counts.
TEST_F(SetOps, RowsAgreeWithSqliteAndWithTheMultisetCounts) {
  testkit::SqlOracle lite;
  ASSERT_NO_FATAL_FAILURE(MakeRandom(&lite));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  auto oracle = [&](const std::string& sql) {
    SetTable out;
    lite.Each(sql, {}, [&](sqlite3_stmt* st) {
      char num[40];
      snprintf(num, sizeof num, "%g", sqlite3_column_double(st, 0));
      out.push_back({num, reinterpret_cast<const char*>(sqlite3_column_text(st, 1))});
    });
    return Sorted(out);
  };
  const std::pair<const char*, const char*> pairs[] = {{"T1", "T2"}, {"T2", "T1"}, {"T1", "E"}, {"E", "T2"}, {"T1", "T1"}};
  for (const char* op : {"union", "union all", "except", "intersect", "except all", "intersect all"}) {
    for (auto [l, r] : pairs) {
      const std::string sql = std::string("select a, b from ") + l + " " + op + " select a, b from " + r;
      const std::string ours = std::string("select a, b from mylib.") + l + " " + op + " select a, b from mylib." + r + ";";
      SCOPED_TRACE(ours);
      SetTable want;
      if (strstr(op, " all") && op[0] != 'u')
        want = MultisetOp(oracle(std::string("select a, b from ") + l), oracle(std::string("select a, b from ") + r),
                          op[0] == 'i');
      else
        want = oracle(sql);
      const SetTable got = SetRows(ours.c_str());
      EXPECT_EQ(Sorted(got), want);
      if (op[0] != 'u') {
        EXPECT_EQ(got, want) << "the merge delivers its rows in order";
      }
      EXPECT_EQ(SetRows(ours.c_str(), 0x40), got) << "NOCODEGEN";
    }
  }
}

// The set-operation step of a prepared statement.
SQLOP* SetStep(SQL_GCB* gcb) {
  const SQXGFP& g = gcb->gfp;
  for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
    if (u->fun == g.sqxuall || u->fun == g.sqxxall || u->fun == g.sqxnall || u->fun == g.sqxotru) return u->step;
  return nullptr;
}

// The parent links the plan's finishing pass leaves in a condition.
void LinkUp(SQLOP* t, SQLOP* parent) {
  t->nodeinfo = parent;
  if (sqlisleaf(t->code)) return;
  for (int i = 0; i < t->u.node.narg; ++i)
    if (SQLOP* k = sqwget(t, i)) LinkUp(k, t);
}

// Gives the set operation of each statement RunSelect prepares the filter
// `code`(A of the current input, k); cleared again when it goes.
struct SetFilter {
  SetFilter(int code, double k) {
    gBeforeRun = [code, k](SQL_GCB* gcb) {
      SQLOP* step = SetStep(gcb);
      ASSERT_NE(step, nullptr);
      const SQLOP* item = sqwget(sqwget(step, 0), 0);
      ASSERT_TRUE(item && item->code == SQL_SYM && item->u.symleaf.sym->symtype == SQL_SYM_ASGN);
      SQLOP* sw = sqlcpy(gcb, item->u.symleaf.sym->u.asgn.expr);
      ASSERT_EQ(sw->code, SQL_SWIT);
      SQLOP* lit = sqlaloc(gcb, SQL_LITN);
      lit->type = -8;
      lit->u.nleaf.nbr = k;
      SQLOP* cond = sqlaloc(gcb, code);
      sqlset(gcb, cond, 0, sw);
      sqlset(gcb, cond, 1, lit);
      LinkUp(cond, nullptr);
      sqlset(gcb, step, 2, cond);
    };
  }
  ~SetFilter() { gBeforeRun = nullptr; }
};

// The step's own filter runs on the rows of either input before they are
// paired: a row it rejects, of the second input too, takes no part.  A
// filter that fails stops the statement instead of letting rows through.
TEST_F(SetOps, TheStepsFilterTestsTheRowsOfBothInputs) {
  ASSERT_NO_FATAL_FAILURE(MakeRandom(nullptr));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  auto rows = [&](const std::string& name, double k) {
    SetTable out;
    for (const ValRow& r : tables_[name]) {
      if (r.a == k) continue;
      char num[40];
      snprintf(num, sizeof num, "%g", r.a);
      out.push_back({num, r.b});
    }
    return Sorted(out);
  };
  auto distinct = [](SetTable t) {
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
  };
  for (const char* op : {"union all", "union", "except all", "intersect all", "except", "intersect"}) {
    // 3 is rarer in T2; -2 and 0 as they come.
    for (double k : {3.0, -2.0, 0.0}) {
      for (auto [l, r] : {std::pair<const char*, const char*>{"T1", "T2"}, {"T2", "T1"}}) {
        const std::string q = std::string("select a, b from mylib.") + l + " " + op + " select a, b from mylib." + r + ";";
        SCOPED_TRACE(q + " without a = " + std::to_string(k));
        const std::string o = op;
        SetTable x = rows(l, k), y = rows(r, k), want;
        if (o == "union all") {
          want = x;
          want.insert(want.end(), y.begin(), y.end());
        } else if (o == "union") {
          want = x;
          want.insert(want.end(), y.begin(), y.end());
          want = distinct(Sorted(want));
        } else {
          const bool all = o.find(" all") != std::string::npos;
          want = MultisetOp(all ? x : distinct(x), all ? y : distinct(y), o[0] == 'i');
        }
        SetFilter f(SQL_CNE, k);
        const SetTable got = SetRows(q.c_str());
        EXPECT_EQ(gRunRc, SQX_RC_EOF);
        EXPECT_EQ(Sorted(got), Sorted(want));
      }
    }
  }
  // An evaluation error of the filter (the interpreter has no such
  // comparison) on the first row: nothing is delivered.
  for (const char* op : {"union all", "except all", "intersect"}) {
    const std::string q = std::string("select a, b from mylib.t1 ") + op + " select a, b from mylib.t2;";
    SCOPED_TRACE(q);
    SetFilter f(SQL_CTEQ, 1);
    int64_t n = -1;
    const std::string out = RunSelect(q.c_str(), 0, &n);
    EXPECT_EQ(gRunRc, SQX_RC_ERROR);
    EXPECT_EQ(out, "");
  }
}

// OUTER UNION: each input's rows show missing values (numbers ".", text
// blank) in the columns only the other input has.
TEST_F(SetOps, OuterUnionFillsTheOtherInputsColumnsWithMissingValues) {
  ASSERT_NO_FATAL_FAILURE(MakeValues("T1", {{2, "y"}, {1, "x"}}));
  ASSERT_NO_FATAL_FAILURE(MakeValues("T2", {{3, "z"}}));
  ASSERT_NO_FATAL_FAILURE(MakeValues("E", {}));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    SetTable want;
  } cases[] = {
      {"select a, b from mylib.t1 outer union select a from mylib.t2;",
       {{"2", "y", "."}, {"1", "x", "."}, {".", "", "3"}}},
      {"select a from mylib.t2 outer union select b, a from mylib.t1;",
       {{"3", "", "."}, {".", "y", "2"}, {".", "x", "1"}}},
      {"select a from mylib.e outer union select b from mylib.t1;", {{".", "y"}, {".", "x"}}},
      {"select b from mylib.t1 outer union select a from mylib.e;", {{"y", "."}, {"x", "."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string steps;
    EXPECT_EQ(SetRows(c.query, 0, &steps), c.want);
    EXPECT_NE(steps.find("sqxotru"), std::string::npos) << steps;
    EXPECT_EQ(SetRows(c.query, 0x40), c.want) << "NOCODEGEN";
  }
}

// Index probes of IN lookups over a server table: columns K4 (a number
// stored in 4 bytes), C3 (3 characters) and N (a number), with an index on
// each of K4 and C3.
class Lkup : public Eng {
 protected:
  void SetUp() override {
    Eng::SetUp();
    opentest::Defs d({{"K4", DA_NSNUM, 4}, {"C3", DA_NSCHAR, 3}, {"N"}});
    const double k4[] = {1, 2, 1.0 / 3, 4};
    const char* c3[] = {"ABC", "A  ", "   ", "XY "};
    std::string buf((size_t)4 * (size_t)d.rowlen, ' ');
    for (int i = 0; i < 4; ++i) {
      char* row = &buf[(size_t)i * (size_t)d.rowlen];
      hscftrc(k4[i], row, 4);
      memcpy(row + 4, c3[i], 3);
      double n = i + 1;
      memcpy(row + 7, &n, 8);
    }
    ASSERT_NO_FATAL_FAILURE(WriteTable("PROBE", d, buf, 4, [&](DA_FID* f) {
      ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "K4", 0x20, 1, buf, 4));
      ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "C3", 0x20, 2, buf, 4));
    }, 64));
    ASSERT_EQ(AssignTester("MYLIB   "), 0);
    XOPNSTR in = Input("MYLIB", "probe");
    ASSERT_EQ(xoopen(&fid_, &in), 0);
    XIKEYSTR* list = nullptr;
    ASSERT_EQ(xikobtn(fid_, &list), 0);
    for (XIKEYSTR* k = list; k; k = k->next) {
      const std::string nm(k->kname, (size_t)k->knamel);
      if (nm == "K4") k4_ = k;
      if (nm == "C3") c3_ = k;
    }
    ASSERT_NE(k4_, nullptr);
    ASSERT_NE(c3_, nullptr);
    gcb_sql_ = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb_sql_->yow.tag, "SQLGCB", 6);
    ASSERT_EQ(sqlinit(gcb_sql_), 0);
    ASSERT_EQ(sqlsti(gcb_sql_), 0);
    gcb_sql_->valstack = sqlmem(gcb_sql_, 10 * (int64_t)sizeof(VALSTACK), 0);
    gcb_sql_->val_len = 10;
  }
  void TearDown() override {
    if (gcb_sql_) {
      sqlstt(gcb_sql_);
      sqlterm(gcb_sql_);
      free(gcb_sql_);
    }
    if (fid_) {
      EXPECT_EQ(xoclose(fid_, 0), 0);
    }
    Eng::TearDown();
  }
  // An INX (or NINX) node probing `key` with leaf `probe`.
  SQLOP* Inx(XIKEYSTR* key, SQLOP* probe, bool not_in = false) {
    auto* plan = static_cast<SQXLKUP*>(sqlmem(gcb_sql_, sizeof(SQXLKUP), 0));
    plan->pfo = fid_;
    plan->keyptr = key;
    plan->kvalptr = plan->kmaxptr = static_cast<char*>(sqlmem(gcb_sql_, key->keylen, 0));
    plan->ridptr = static_cast<char*>(sqlmem(gcb_sql_, 32, 0));
    plan->perm = static_cast<PERM*>(sqlmem(gcb_sql_, sizeof(PERM), 0));
    SQLOP* lk = sqlaloc(gcb_sql_, SQL_LKUP);
    lk->nodeinfo = plan;
    SQLOP* in = sqlaloc(gcb_sql_, not_in ? SQL_NINX : SQL_INX);
    sqlset(gcb_sql_, in, 0, probe);
    sqlset(gcb_sql_, in, 1, lk);
    probe->nodeinfo = in;
    return in;
  }
  SQLOP* Chars(const std::string& s) {
    SQLOP* l = sqlaloc(gcb_sql_, SQL_LITC);
    l->u.cleaf.c = static_cast<char*>(sqlmem(gcb_sql_, (int64_t)s.size() + 1, 0));
    memcpy(l->u.cleaf.c, s.data(), s.size());
    l->u.cleaf.leng = (int32_t)s.size();
    l->type = (int16_t)s.size();
    return l;
  }
  SQLOP* Number(double d) {
    SQLOP* l = sqlaloc(gcb_sql_, SQL_LITN);
    l->u.nleaf.nbr = d;
    l->type = -8;
    return l;
  }
  // The probe through sqxlkup with the leaf's value.
  int32_t Probe(SQLOP* in) {
    VALSTACK v{};
    SQSTEP u{};
    u.gcb = gcb_sql_;
    EXPECT_EQ(leafexpr(&u, sqwget(in, 0), &v), 0);
    return sqxlkup(gcb_sql_, &v, 1, in);
  }
  // The predicate through the interpreter: 0 true, 2 false, else an error.
  int32_t Interpret(SQLOP* in) {
    SQSTEP* u = sqxfstep(gcb_sql_, sqlaloc(gcb_sql_, SQL_FIL));
    return sqxexpi(u, in, static_cast<VALSTACK*>(gcb_sql_->valstack), 0, 0);
  }

  XO_FID* fid_ = nullptr;
  XIKEYSTR *k4_ = nullptr, *c3_ = nullptr;
  SQL_GCB* gcb_sql_ = nullptr;
};

TEST_F(Lkup, ProbesFindTheExactKey) {
  struct Case {
    const char* what;
    bool chars;
    std::string text;
    double number;
    int32_t want;
  } cases[] = {
      {"'ABC  ' finds 'ABC'", true, "ABC  ", 0, 1},
      {"'ABC' itself", true, "ABC", 0, 1},
      {"'A' finds 'A  '", true, "A", 0, 1},
      {"an empty probe searches one blank", true, "", 0, 1},
      {"'ZZZ' is not there", true, "ZZZ", 0, 0},
      {"'AB' is not 'ABC'", true, "AB", 0, 0},
      {"2 in a 4-byte column", false, "", 2, 1},
      {"one third, cut to the column's 4 bytes", false, "", 1.0 / 3, 1},
      {"5 is not there", false, "", 5, 0},
      {"1.5 is not there", false, "", 1.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLOP* in = c.chars ? Inx(c3_, Chars(c.text)) : Inx(k4_, Number(c.number));
    EXPECT_EQ(Probe(in), c.want);
    EXPECT_EQ(Interpret(in), c.want == 1 ? 0 : 2);
    SQLOP* nin = c.chars ? Inx(c3_, Chars(c.text), true) : Inx(k4_, Number(c.number), true);
    EXPECT_EQ(Interpret(nin), c.want == 1 ? 2 : 0) << "NOT IN";
  }
  // A value longer than the column and not blank beyond it is not looked
  // up at all: with no open table behind the plan it still answers 0.
  SQLOP* in = Inx(c3_, Chars("ABCD"));
  static_cast<SQXLKUP*>(sqwget(in, 1)->nodeinfo)->pfo = nullptr;
  EXPECT_EQ(Probe(in), 0);
}

// An index that cannot be read is an error of the statement, not "not in
// the index": NOT IN must not become true through a read fault.
TEST_F(Lkup, AnIndexReadFailureIsAnErrorNotAnAnswer) {
  XIKEYSTR stranger = *c3_;  // not an index of the open table
  stranger.next = nullptr;
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "no open table" : "an index the table does not know");
    SQLOP* nin = Inx(closed ? c3_ : &stranger, Chars("ZZZ"), true);
    if (closed) static_cast<SQXLKUP*>(sqwget(nin, 1)->nodeinfo)->pfo = nullptr;
    HookLines hook;
    EXPECT_EQ(Probe(nin), SQX_RC_ERROR);
    EXPECT_EQ(Interpret(nin), SQX_RC_ERROR);
    EXPECT_FALSE(hook.Texts().empty()) << "the failing status is logged";
  }
}

// The IN transform of the planner's first pass on x IN (SELECT c FROM
// probe): with a single-column index on c the predicate becomes an index
// probe; anything else in the subquery leaves it as it is.
TEST_F(Lkup, InSubqueriesOverAnIndexedColumnBecomeProbes) {
  SQL_GCB* g = gcb_sql_;
  SQLDS ds;
  memset(&ds, 0, sizeof ds);
  memcpy(ds.lib, "MYLIB   ", 8);
  memcpy(ds.mem, "PROBE", 5);
  ds.memlen = 5;
  ds.fid = fid_;
  ds.nobs = 4;
  auto Sym = [&](const char* name, XIKEYSTR* key) {
    auto* s = static_cast<SQLSYM*>(sqlmem(g, sizeof(SQLSYM), 0));
    s->namelen = (int16_t)strlen(name);
    memcpy(s->name, name, (size_t)s->namelen);
    s->symtype = SQL_SYM_VAR;
    s->type = 2;
    s->leng = 3;
    s->var = 2;
    s->u.var.ds = &ds;
    s->u.var.nm = key ? xikpart(key, 0)->knamptr : nullptr;
    return s;
  };
  SQLSYM* c3 = Sym("C3", c3_);
  SQLSYM* n = Sym("N", nullptr);
  // SSEL(FIL(OBJ, SRC, IN(value, SUBC(SRC(OBJ(items), TABL))))).
  auto Statement = [&](int code, std::vector<SQLSYM*> items, bool where) {
    SQLOP* obj = sqlaloc(g, SQL_OBJ);
    for (SQLSYM* s : items) {
      SQLOP* l = sqlaloc(g, SQL_SYM);
      l->u.symleaf.sym = s;
      sqlset(g, obj, -1, l);
    }
    SQLOP* tab = sqlaloc(g, SQL_TABL);
    tab->u.tleaf.ds = &ds;
    SQLOP* src = sqlaloc(g, SQL_SRC);
    sqlset(g, src, 0, obj);
    sqlset(g, src, 1, tab);
    if (where) sqlset(g, src, 2, Number(1));
    SQLOP* subc = sqlaloc(g, SQL_SUBC);
    sqlset(g, subc, 0, src);
    SQLOP* in = sqlaloc(g, code);
    sqlset(g, in, 0, Chars("ABC"));
    sqlset(g, in, 1, subc);
    sqwget(in, 0)->nodeinfo = in;
    SQLOP* fil = sqlaloc(g, SQL_FIL);
    sqlset(g, fil, 0, sqlaloc(g, SQL_OBJ));
    sqlset(g, fil, 1, sqlaloc(g, SQL_NULL));
    sqlset(g, fil, 2, in);
    SQLOP* top = sqlaloc(g, SQL_SSEL);
    sqlset(g, top, 0, fil);
    g->sqltree = top;
    return in;
  };
  // A copy of the C3 index marked not to be used, and a two-part index
  // on C3 and N, ahead of the real one.
  XIKEYSTR marked = *c3_;
  marked.keyflags |= 0x4;
  memcpy(marked.kname, "MARKED", 6);
  marked.knamel = 6;
  std::vector<unsigned char> twobuf(sizeof(XIKEYSTR) + sizeof(XIKLINK), 0);
  auto* two = reinterpret_cast<XIKEYSTR*>(twobuf.data());
  *two = *c3_;
  two->keyparts = 2;
  *xikpart(two, 1) = *xikpart(k4_, 0);
  struct Case {
    const char* what;
    int code;
    std::vector<SQLSYM*> items;
    bool where;
    std::vector<XIKEYSTR*> keys;
    int want;      // the code of the predicate afterwards
    int notes;     // lines naming the index MARKED
  } cases[] = {
      {"IN with a one-column index", SQL_IN, {c3}, false, {c3_}, SQL_INX, 0},
      {"NOT IN", SQL_NIN, {c3}, false, {c3_}, SQL_NINX, 0},
      {"a WHERE in the subquery", SQL_IN, {c3}, true, {c3_}, SQL_IN, 0},
      {"two selected columns", SQL_IN, {c3, n}, false, {c3_}, SQL_IN, 0},
      {"only a two-column index", SQL_IN, {c3}, false, {two}, SQL_IN, 0},
      {"a column without an index", SQL_IN, {n}, false, {c3_}, SQL_IN, 0},
      {"the first matching index is marked: the second is used", SQL_IN, {c3}, false, {two, &marked, c3_},
       SQL_INX, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.keys.size(); ++i) c.keys[i]->next = i + 1 < c.keys.size() ? c.keys[i + 1] : nullptr;
    ds.keys = c.keys[0];
    SQLOP* in = Statement(c.code, c.items, c.where);
    std::vector<std::string> log;
    {
      HookLines hook;
      EXPECT_EQ(sqlpbrn(g), 0);
      log = hook.Texts();
    }
    int notes = 0;
    for (const std::string& l : log) notes += l.find("MARKED") != std::string::npos;
    EXPECT_EQ(notes, c.notes) << ::testing::PrintToString(log);
    EXPECT_EQ(in->code, c.want);
    if (c.want == SQL_IN) {
      EXPECT_EQ(sqwget(in, 1)->code, SQL_SUBC);
      continue;
    }
    SQLOP* lk = sqwget(in, 1);
    ASSERT_EQ(lk->code, SQL_LKUP);
    const auto* plan = static_cast<const SQXLKUP*>(lk->nodeinfo);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->keyptr, c3_);
    EXPECT_EQ(plan->pfo, fid_);
    EXPECT_EQ(plan->ds, &ds);
    EXPECT_EQ(plan->perm[0].argid, 0);
    EXPECT_NE(plan->ridptr, nullptr);
    EXPECT_EQ(plan->kvalptr, plan->kmaxptr);
    const SQLOP* item = sqwget(sqwget(lk, 0), 0);
    EXPECT_EQ(item->code, SQL_NAME);
    EXPECT_EQ(std::string(item->u.vleaf.name, (size_t)item->u.vleaf.namelen), "C3");
    EXPECT_EQ(item->u.vleaf.offset, 4);
    // The probe answers through the interpreter.
    EXPECT_EQ(Interpret(in), c.code == SQL_IN ? 0 : 2);
  }
  c3_->next = nullptr;
  // An open table that cannot give the row identifier: -1.
  XO_FID closed;
  memset(&closed, 0, sizeof closed);
  ds.fid = &closed;
  ds.keys = c3_;
  Statement(SQL_IN, {c3}, false);
  HookLines hook;
  EXPECT_EQ(sqlpbrn(g), -1);
}

// From statement text to rows: IN and NOT IN over an indexed column run as
// index probes (no subquery step is run), the rows those of SQLite.
TEST_F(Lkup, InOverAnIndexedColumnRunsAsAProbe) {
  testkit::SqlOracle lite;
  lite.Exec("create table probe(k4 real, c3 text, n real)");
  lite.Exec("insert into probe values(1, 'ABC', 1), (2, 'A', 2), (0.333, '', 3), (4, 'XY', 4)");
  lite.Exec("create table other(c text)");
  lite.Exec("insert into other values('ABC'), ('XY'), ('Q')");
  struct Case {
    const char* query;
    const char* oracle;
  } cases[] = {
      {"select n from mylib.probe where c3 in (select c3 from mylib.probe);",
       "select n from probe where c3 in (select c3 from probe)"},
      {"select n from mylib.probe where n in (select k4 from mylib.probe);",
       "select n from probe where n in (select k4 from probe where k4 = 1 or k4 = 2 or k4 = 4)"},
      {"select n from mylib.probe where n not in (select k4 from mylib.probe);",
       "select n from probe where n not in (select k4 from probe where k4 = 1 or k4 = 2 or k4 = 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<double> want;
    lite.Each(c.oracle, {}, [&](sqlite3_stmt* st) { want.push_back(sqlite3_column_double(st, 0)); });
    int64_t nobs = -1;
    std::string steps;
    const std::string out = RunSelect(c.query, 0x40, &nobs, &steps);
    std::vector<double> got;
    for (const auto& row : Tuples(out)) got.push_back(atof(row[0].c_str()));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << out;
    EXPECT_EQ(steps.find("sqxsubq"), std::string::npos) << steps;
  }
}

// The probe table of Lkup and its items, as SQLite holds them (a blank
// character value is a missing one: NULL there).
void LiteProbeAndItems(testkit::SqlOracle* lite) {
  lite->Exec("create table probe(k4 real, c3 text, n real)");
  lite->Exec("insert into probe values(1, 'ABC', 1), (2, 'A', 2), (0.333, NULL, 3), (4, 'XY', 4)");
  lite->Exec("create table items(id real, name text, qty real)");
  for (int i = 1; i <= 10; ++i)
    lite->Exec("insert into items values(" + std::to_string(i) + ", 'N" + std::to_string((i + 1) / 2) + "', " +
               std::to_string(i * 1.5) + ")");
}

// Each query gives the ids SQLite gives, interpreted and as generated code.
// `ours` (when not null) is our text of the same query.
void SameIdsAsSqlite(testkit::SqlOracle* lite, const char* q, const char* ours = nullptr) {
  SCOPED_TRACE(q);
  std::vector<double> want;
  lite->Each(q, {}, [&](sqlite3_stmt* st) { want.push_back(sqlite3_column_double(st, 0)); });
  std::sort(want.begin(), want.end());
  std::string sql = ours ? ours : q;
  for (const char* t : {"from items", "from probe"})
    for (size_t at = sql.find(t); at != std::string::npos; at = sql.find(t, at + 1)) sql.insert(at + 5, "mylib.");
  sql += ";";
  for (uint64_t opt : {uint64_t{0x40}, uint64_t{0}}) {
    SCOPED_TRACE(opt ? "interpreted" : "generated code");
    int64_t nobs = -1;
    const std::string out = RunSelect(sql.c_str(), opt, &nobs);
    std::vector<double> got;
    for (const auto& row : Tuples(out)) got.push_back(atof(row[0].c_str()));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << out;
  }
}

// Subqueries from statement text to rows, against SQLite: scalar values of
// no and one row, EXISTS over an empty result, IN read lazily (a WHERE in
// the subquery keeps it a subquery), and correlated scalar, EXISTS and IN
// subqueries over outer rows whose values repeat.
TEST_F(Lkup, SubqueriesGiveTheRowsOfSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 10, &rows, true));
  testkit::SqlOracle lite;
  LiteProbeAndItems(&lite);
  const char* queries[] = {
      "select id from items where qty > (select n from probe where n = 4)",
      "select id from items where qty > (select n from probe where n > 9)",
      "select id from items where (select n from probe where n > 9) is null",
      "select id from items where exists (select n from probe where n > 9)",
      "select id from items where not exists (select n from probe where n > 9)",
      "select id from items where exists (select n from probe where n > 3)",
      "select id from items where id in (select n from probe where n > 1)",
      "select id from items where id not in (select n from probe where n > 1)",
      "select id from items where name in (select c3 from probe where n > 0)",
      "select id from items as a where a.id in (select n + 1 from probe where n < a.id)",
      "select id from items as a where exists (select n from probe where n > a.id)",
      "select id from items as a where exists (select n from probe where c3 > a.name)",
      "select id from items as a where (select c3 from probe where c3 > a.name and n = 4) is null",
      "select id from items as a where not exists (select n from probe where n > a.qty)",
      "select id from items as a where (select n from probe where n >= a.id and n <= a.id) > 2",
      "select id from items as a where (select c3 from probe where n >= a.id and n <= a.id) is null",
  };
  for (const char* q : queries) SameIdsAsSqlite(&lite, q);
  // A correlated EXISTS hands its scan a new WHERE for every outer row:
  // the evaluation state of the WHERE handed before is released before
  // that tree is freed, not at the scan's end from freed (and by then
  // reused) nodes.  Only the run is checked here: the rows are checked in
  // CorrelatedSubqueriesGiveTheRowsOfSqlite.
  for (uint64_t opt : {uint64_t{0x40}, uint64_t{0}}) {
    int64_t nobs = -1;
    RunSelect("select id from mylib.items as a where exists (select n from mylib.probe where n * 2 = a.id);", opt,
              &nobs);
    EXPECT_GE(nobs, 0);
  }
}


// Correlated subqueries whose correlation is not a plain column against a
// plain column: arithmetic on either side, equalities (on an indexed
// column and not), inequalities, and a correlation two levels down.  The
// engine declines a WHERE with arithmetic and the rows are tested in the
// layer, on records that hold only the kept columns (N is not the first
// column of the probe table, so its place in the row is not its place in
// such a record).
TEST_F(Lkup, CorrelatedSubqueriesGiveTheRowsOfSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 10, &rows, true));
  testkit::SqlOracle lite;
  LiteProbeAndItems(&lite);
  const char* queries[] = {
      "select n from probe where n * 2 = 4",
      "select k4 from probe where n + 3 = 5",
      "select id from items where exists (select n from probe where n * 2 = 4)",
      "select id from items as a where exists (select n from probe where n * 2 = a.id)",
      "select id from items as a where not exists (select n from probe where n * 2 = a.id)",
      "select id from items as a where exists (select n from probe where n = a.id / 2)",
      "select id from items as a where exists (select n from probe where n = a.id - 3)",
      "select id from items as a where exists (select n from probe where n + 3 = a.id)",
      "select id from items as a where exists (select n from probe where n > a.id / 2)",
      "select id from items as a where not exists (select n from probe where n < a.id / 3)",
      "select id from items as a where exists (select n from probe where n * 3 < a.id)",
      "select id from items as a where exists (select n from probe where n = a.id)",
      "select id from items as a where exists (select n from probe where a.id = n)",
      "select id from items as a where exists (select n from probe where k4 = a.id)",
      "select id from items as a where not exists (select n from probe where k4 = a.id)",
      "select id from items as a where exists (select n from probe where k4 = a.id - 2)",
      "select id from items as a where exists (select n from probe where k4 * 2 = a.id)",
      "select id from items as a where exists (select n from probe where k4 = a.id and n > 1)",
      "select id from items as a where exists (select n from probe where n > 1 and n * 2 = a.id)",
      "select id from items as a where a.id in (select n * 2 from probe where n < a.id)",
      "select id from items as a where a.id in (select n from probe where n * 2 > a.id)",
      "select id from items as a where a.id not in (select n * 2 from probe where n * 3 > a.id)",
      "select id from items as a where a.id / 2 in (select n from probe where n >= a.id / 4)",
      "select id from items as a where (select n from probe where n * 2 = a.id) = 2",
      "select id from items as a where (select n from probe where n * 2 = a.id) is null",
      "select id from items as a where a.qty > (select n * 2 from probe where n = a.id - 6)",
      "select id from items as a where a.id - 1 < (select n * 2 from probe where k4 = a.id / 2)",
      "select id from items as a where a.id / 2 = (select n from probe where n = a.id / 2)",
      ("select id from items as a where exists (select n from probe as p where p.n < a.id and "
       "exists (select k4 from probe as q where q.n = p.n + 1 and q.n * 2 < a.id))"),
  };
  for (const char* q : queries) SameIdsAsSqlite(&lite, q);
}

// Correlated subqueries whose correlation is an AND of two or three terms,
// one of them an equality of an indexed column (PROBE's K4 or C3, ITEMS'
// ID or QTY) with an outer column: EXISTS, NOT EXISTS, IN, scalar and
// nested.  The rows are SQLite's, and the subquery's scan reads through
// the index of that equality (the plan's line).
TEST_F(Lkup, CorrelatedAndsReadThroughAnIndexAndGiveTheRowsOfSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 10, &rows, true, true));
  testkit::SqlOracle lite;
  LiteProbeAndItems(&lite);
  struct Case {
    const char* query;
    const char* table;  // the table read through the index
  } cases[] = {
      {"select id from items as a where exists (select * from probe where k4 = a.id and n * 2 > a.id + 1)", "PROBE"},
      {"select id from items as a where exists (select * from probe where n + 1 < a.qty and a.id = k4)", "PROBE"},
      {"select id from items as a where not exists (select * from probe where k4 = a.id and n + 1 < a.qty)", "PROBE"},
      {"select id from items as a where exists (select * from probe where n <= a.id and k4 = a.id and c3 > a.name)",
       "PROBE"},
      {"select id from items as a where a.id in (select n from probe where k4 = a.id and n * 2 > a.id + 1)", "PROBE"},
      {"select id from items as a where (select count(*) from probe where k4 = a.id and n > a.qty - 2) = 1", "PROBE"},
      {"select id from items as a where (select max(n) from probe where c3 = a.name and k4 <> a.id) is null",
       "PROBE"},
      {"select n from probe as p where exists (select * from items where id = p.n and qty > p.k4 * 1.6)", "ITEMS"},
      {"select n from probe as p where not exists (select * from items where qty = p.n and id > p.k4 + 2)", "ITEMS"},
      // The equality's outer side is no plain column: no index, the same rows.
      {"select n from probe as p where (select min(id) from items where id = p.n * 2 and qty > p.n) is null",
       nullptr},
      {"select id from items as a where exists (select * from probe as p where p.k4 = a.id and p.n > 1 and "
       "exists (select * from items as b where b.id = p.n and b.qty <> a.qty))",
       "ITEMS"},
  };
  for (const Case& c : cases) {
    SameIdsAsSqlite(&lite, c.query);
    if (!c.table) continue;
    std::string sql = c.query;
    for (const char* t : {"from items", "from probe"})
      for (size_t at = sql.find(t); at != std::string::npos; at = sql.find(t, at + 1)) sql.insert(at + 5, "mylib.");
    sql += ";";
    std::vector<std::string> log;
    gRunDbg = 0x20;  // _PLAN
    gRunLog = &log;
    int64_t nobs = -1;
    RunSelect(sql.c_str(), 0, &nobs);
    gRunDbg = 0;
    gRunLog = nullptr;
    const std::string line = std::string("sqxsrc: CORRELATED INDEX ON TABLE=") + c.table;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; }))
        << c.query;
  }
}

// An outer value that the index key cuts (a character value longer than
// PROBE's C3, a number with more precision than its 4-byte K4) points at
// rows whose key is the cut value: the equality is tested on the rows
// read, so that the rows are those of a scan without the index
// (NOXSRCOPT), alone and in an AND.
TEST_F(Lkup, AnOuterValueLongerThanTheKeyFindsOnlyEqualRows) {
  opentest::Defs d({{"V"}, {"S", DA_NSCHAR, 6}});
  const double v[] = {1, 1.0 / 3, 2, 4};
  const char* str[] = {"ABC   ", "ABCD  ", "A     ", "XYZ   "};
  std::string buf((size_t)4 * (size_t)d.rowlen, ' ');
  for (int i = 0; i < 4; ++i) {
    memcpy(&buf[(size_t)i * (size_t)d.rowlen], &v[i], 8);
    memcpy(&buf[(size_t)i * (size_t)d.rowlen + 8], str[i], 6);
  }
  ASSERT_NO_FATAL_FAILURE(WriteTable("OUTR", d, buf, 4, nullptr, 0));
  const char* queries[] = {
      "select v, s from mylib.outr as o where exists (select * from mylib.probe where c3 = o.s);",
      "select v, s from mylib.outr as o where exists (select * from mylib.probe where c3 = o.s and n < o.v + 9);",
      "select v, s from mylib.outr as o where exists (select * from mylib.probe where k4 = o.v);",
      "select v, s from mylib.outr as o where not exists (select * from mylib.probe where k4 = o.v and n > 0);",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    std::vector<std::string> log;
    gRunDbg = 0x20;  // _PLAN
    gRunLog = &log;
    int64_t nobs = -1, plain = -1;
    const std::string keyed = RunSelect(q, 0, &nobs);
    gRunDbg = 0;
    gRunLog = nullptr;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
      return l.find("CORRELATED INDEX ON TABLE=PROBE") != std::string::npos;
    }));
    EXPECT_EQ(keyed, RunSelect(q, 0x10000, &plain));
    EXPECT_EQ(nobs, plain);
  }
}

// An EXISTS of every column reads rows into no buffer; a grouped query
// over a WHERE drops the sort the engine's order makes needless, and the
// nodes it frees go to other steps: neither may act on what it no longer
// owns.
TEST_F(Lkup, ExistsOfStarAndGroupsOverAWhereGiveTheRowsOfSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 10, &rows, true));
  testkit::SqlOracle lite;
  LiteProbeAndItems(&lite);
  const char* queries[] = {
      "select id from items as a where exists (select * from probe where n = a.id)",
      "select id from items as a where not exists (select * from probe where k4 = a.id and n > 1)",
      "select id from items as a where id > 2 and exists (select * from probe where n * 2 = a.id)",
      "select count(*) from items where qty > 3 group by name",
      "select sum(qty) from items where id < 8 group by name having count(*) > 1",
      "select max(id) from items as a where exists (select * from probe where n <= a.id) group by name",
  };
  for (const char* q : queries) SameIdsAsSqlite(&lite, q);
}

// ANY and ALL over subqueries, plain and correlated, with subqueries of no
// rows: SQLite has neither, so its text of each is an EXISTS form, IN, or
// MAX/MIN (the columns compared hold no missing values).
TEST_F(Lkup, AnyAndAllGiveTheRowsOfSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 10, &rows, true));
  testkit::SqlOracle lite;
  LiteProbeAndItems(&lite);
  const char* pairs[][2] = {
      {"select id from items where id > all (select n from probe)",
       "select id from items where id > (select max(n) from probe)"},
      {"select id from items where id > all (select n from probe where n > 9)", "select id from items"},
      {"select id from items where id < all (select n * 2 from probe where n > 1)",
       "select id from items where id < (select min(n * 2) from probe where n > 1)"},
      {"select id from items where id = any (select n * 2 from probe)",
       "select id from items where id in (select n * 2 from probe)"},
      {"select id from items where id < any (select n from probe where n > 2)",
       "select id from items where id < (select max(n) from probe where n > 2)"},
      {"select id from items where id = any (select n from probe where n > 9)", "select id from items where 0"},
      {"select id from items where id <> all (select n from probe)",
       "select id from items where id not in (select n from probe)"},
      {"select id from items where id >= any (select k4 from probe where k4 > 1)",
       "select id from items where id >= (select min(k4) from probe where k4 > 1)"},
      {"select id from items as a where a.id > all (select n from probe where n < a.id / 2)",
       "select id from items as a where not exists (select 1 from probe where n < a.id / 2 and not (a.id > n))"},
      {"select id from items as a where a.qty >= all (select n * 2 from probe where n <= a.id)",
       "select id from items as a where not exists (select 1 from probe where n <= a.id and not (a.qty >= n * 2))"},
      {"select id from items as a where a.id = any (select n * 2 from probe where n * 3 > a.id)",
       "select id from items as a where exists (select 1 from probe where n * 3 > a.id and a.id = n * 2)"},
      {"select id from items as a where a.id - 5 < any (select n from probe where n = a.id - 6)",
       "select id from items as a where exists (select 1 from probe where n = a.id - 6 and a.id - 5 < n)"},
  };
  for (const auto& p : pairs) SameIdsAsSqlite(&lite, p[1], p[0]);
}

}  // namespace ryxoengsub_test
