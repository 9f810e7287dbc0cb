// Statements over tables of the table engine ZAVADIZ from their text to
// their rows: the scan and the WHERE handed to the engine, compiled
// filters, ORDER BY and DISTINCT through the sort step and the stored
// order, and summaries, against SQLite.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "ryxoengkit.h"

// The order pass's switch for tests (the planner's, in its private header).
void sqlpooitest(int32_t magic);

namespace ryxoengsql_test {

using namespace ryxoengkit;

// An SQL table scan over a table of the server: the rows through the
// compiled get with the KEEP list the scan hands the engine, INOBS, the
// end and a reopen.
TEST_F(Eng, AnSqlTableScanReadsTheServersTable) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows));
  XO_FID* f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTester("items", &f, false));
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  ASSERT_EQ(sqlinit(gcb), 0);
  ASSERT_EQ(sqlsti(gcb), 0);
  gcb->opt.restriction.inobs = 4;
  SQLDS ds;
  memset(&ds, 0, sizeof ds);
  memcpy(ds.lib, "MYLIB   ", 8);
  memcpy(ds.mem, "ITEMS", 5);
  ds.memlen = 5;
  ds.lrecl = 26;
  ds.type = 1 | 0x100;
  ds.fid = f;
  // QTY then ID: 16 of the record's 26 bytes, so a KEEP list is handed over.
  SQLSYM sym[2];
  memset(sym, 0, sizeof sym);
  const int32_t var[2] = {3, 1};
  for (int i = 0; i < 2; ++i) {
    sym[i].symtype = SQL_SYM_VAR;
    sym[i].var = var[i];
    sym[i].type = 1;
    sym[i].leng = 8;
    sym[i].u.var.ds = &ds;
  }
  SQLOP* op = sqlaloc(gcb, SQL_SRC);
  SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
  for (SQLSYM& s : sym) {
    SQLOP* l = sqlaloc(gcb, SQL_SYM);
    l->u.symleaf.sym = &s;
    sqlset(gcb, obj, -1, l);
  }
  SQLOP* tab = sqlaloc(gcb, SQL_TABL);
  tab->u.tleaf.ds = &ds;
  sqlset(gcb, op, -1, obj);
  sqlset(gcb, op, -1, tab);
  SQSTEP* u = sqxfstep(gcb, op);
  SQXSYM xsym[2];
  memset(xsym, 0, sizeof xsym);
  for (int i = 0; i < 2; ++i) {
    xsym[i].sym = &sym[i];
    xsym[i].l = SQLOC{8 * i, 0, 8, 1};
    xsym[i].buf_off = 8 * i;
  }
  char buf[16];
  u->xsym = xsym;
  u->xsymn = 2;
  u->buf = buf;
  u->bufleng = sizeof buf;
  gcb->opt.dbg |= 0x20;  // _PLAN: the KEEP note
  std::vector<std::string> notes;
  {
    HookLines hook;
    ASSERT_EQ(sqxsrc(SQX_INIT, op, 0), 0);
    ASSERT_EQ(sqxsrc(SQX_OPEN, op, 0), 0);
    notes = hook.Texts();
  }
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& t) { return t.find("Keep pushed") != std::string::npos; }),
            1);
  auto Read = [&](std::vector<std::pair<double, double>>* got) {
    for (int n = 0; n < 10; ++n) {
      int32_t rc = sqxsrc(SQX_GETREC, op, 0);
      if (rc != 0) return rc;
      double qty, id;
      memcpy(&qty, buf, 8);
      memcpy(&id, buf + 8, 8);
      got->push_back({qty, id});
    }
    return 0;
  };
  std::vector<std::pair<double, double>> got;
  EXPECT_EQ(Read(&got), SQX_RC_EOF);
  const std::vector<std::pair<double, double>> want = {{1.5, 1}, {3, 2}, {4.5, 3}, {6, 4}};
  EXPECT_EQ(got, want) << "INOBS 4";
  // Without the limit, a reopen reads every row from the first.
  gcb->opt.restriction.inobs = -1;
  ASSERT_EQ(sqxsrc(SQX_REOPN, op, 0), 0);
  got.clear();
  EXPECT_EQ(Read(&got), SQX_RC_EOF);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[5], (std::pair<double, double>{9, 6}));
  EXPECT_EQ(sqxsrc(SQX_CLOSE, op, 0), 0);
  EXPECT_EQ(ds.fid, nullptr);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
}

// A statement's WHERE over a server table, with and without indexes: the
// server's WHERE engine takes the tree (numbers, missing values, character
// comparisons, the value sets the scan's normaliser makes of ORs, AND and
// NOT), and a tree holding what it does not evaluate is declined and
// tested by the scan; either way the rows are those that a scan without
// WHERE filtered here would give.
TEST_F(Eng, AStatementsWhereOverAServerTableGivesTheRowsTheScanWouldTest) {
  constexpr int32_t kRows = 40;
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("PLAIN", kRows, &rows, false, false, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("KEYED", kRows, &rows, false, true, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  ASSERT_EQ(sqlinit(gcb), 0);
  ASSERT_EQ(sqlsti(gcb), 0);
  gcb->opt.restriction.inobs = -1;
  SQLDS ds;
  SQLSYM sym[3];
  const char* names[3] = {"ID", "NAME", "QTY"};
  // Leaves and nodes of the statement's tree.
  auto col = [&](int k) {
    SQLOP* l = sqlaloc(gcb, SQL_SYM);
    l->u.symleaf.sym = &sym[k - 1];
    return l;
  };
  auto num = [&](double v) {
    SQLOP* n = sqlaloc(gcb, SQL_LITN);
    n->u.nleaf.nbr = v;
    n->type = -8;
    return n;
  };
  auto text = [&](const char* t) {
    SQLOP* n = sqlaloc(gcb, SQL_LITC);
    n->u.cleaf.leng = (int32_t)strlen(t);
    memcpy(n->u.cleaf.string, t, strlen(t));
    n->u.cleaf.c = n->u.cleaf.string;
    n->type = (int16_t)strlen(t);
    return n;
  };
  auto node = [&](int code, SQLOP* a, SQLOP* b) {
    SQLOP* n = sqlaloc(gcb, code);
    sqlset(gcb, n, -1, a);
    if (b) sqlset(gcb, n, -1, b);
    if (code == SQL_AADD) n->type = -8;  // a number, as the resolver types it
    return n;
  };
  // The test's own row test: missing values below every number ("._",
  // ".", ".A" .. ".Z"), character values blank-padded.
  auto qty = [&](int32_t i) {
    double v;
    memcpy(&v, rows.data() + (size_t)(i - 1) * 26 + 18, 8);
    return v;
  };
  auto rank = [](double v) { return std::pair<int, double>(sqxmcode(v) == 0 ? 99 : sqxmcode(v), sqxmcode(v) == 0 ? v : 0); };
  auto name = [&](int32_t i) { return rows.substr((size_t)(i - 1) * 26 + 8, 10); };
  auto padded = [](std::string t) {
    t.resize(10, ' ');
    return t;
  };
  const double dot = zrtdbl(".\0\0\0\0\0\0", 8);
  struct Case {
    const char* what;
    std::function<SQLOP*()> where;
    std::function<bool(int32_t)> keep;
    bool taken;  // by the engine, else tested by the scan
  };
  const std::vector<Case> cases = {
      {"QTY > 30", [&] { return node(SQL_CGT, col(3), num(30)); },
       [&](int32_t i) { return rank(qty(i)) > rank(30); }, true},
      {"QTY <= 6 (missing values too)", [&] { return node(SQL_CLE, col(3), num(6)); },
       [&](int32_t i) { return rank(qty(i)) <= rank(6); }, true},
      {"QTY = .", [&] { return node(SQL_CEQ, col(3), num(dot)); },
       [&](int32_t i) { return rank(qty(i)) == rank(dot); }, true},
      {"NAME = 'N7'", [&] { return node(SQL_CEQ, col(2), text("N7")); },
       [&](int32_t i) { return name(i) == padded("N7"); }, true},
      {"NAME > 'N3'", [&] { return node(SQL_CGT, col(2), text("N3")); },
       [&](int32_t i) { return name(i) > padded("N3"); }, true},
      {"ID = 3 or ID = 17 or ID > 38",
       [&] { return node(SQL_LOR, node(SQL_LOR, node(SQL_CEQ, col(1), num(3)), node(SQL_CEQ, col(1), num(17))),
                         node(SQL_CGT, col(1), num(38))); },
       [&](int32_t i) { return i == 3 || i == 17 || i > 38; }, true},
      {"ID < 20 and QTY >= 3", [&] { return node(SQL_LAND, node(SQL_CLT, col(1), num(20)), node(SQL_CGE, col(3), num(3))); },
       [&](int32_t i) { return i < 20 && rank(qty(i)) >= rank(3); }, true},
      {"not NAME = 'N5'", [&] { return node(SQL_LNOT, node(SQL_CEQ, col(2), text("N5")), nullptr); },
       [&](int32_t i) { return name(i) != padded("N5"); }, true},
      {"QTY + 1 > 10 (declined)", [&] { return node(SQL_CGT, node(SQL_AADD, col(3), num(1)), num(10)); },
       [&](int32_t i) { return sqxmcode(qty(i)) == 0 && qty(i) + 1 > 10; }, false},
  };
  // The statement reads every column, or only ID (a KEEP list of ID
  // handed to the table).
  struct Run {
    const char* table;
    int ncols;
  };
  for (const Run& r : {Run{"PLAIN", 3}, Run{"PLAIN", 1}, Run{"KEYED", 3}, Run{"KEYED", 1}})
    for (const Case& c : cases) {
      const char* table = r.table;
      const int ncols = r.ncols;
      SCOPED_TRACE(std::string(table) + " reading " + std::to_string(ncols) + " columns: " + c.what);
      XOPNSTR o = Input("MYLIB", table);
      XO_FID* f = nullptr;
      ASSERT_EQ(xoopen(&f, &o), 0);
      memset(&ds, 0, sizeof ds);
      memcpy(ds.lib, "MYLIB   ", 8);
      memcpy(ds.mem, table, 5);
      ds.memlen = 5;
      ds.lrecl = 26;
      ds.type = 1 | 0x100;
      ds.fid = f;
      memset(sym, 0, sizeof sym);
      SQXSYM xsym[3];
      memset(xsym, 0, sizeof xsym);
      const int32_t at[3] = {0, 8, 18};
      for (int k = 0; k < 3; ++k) {
        memcpy(sym[k].name, names[k], strlen(names[k]));
        sym[k].namelen = (int16_t)strlen(names[k]);
        sym[k].symtype = SQL_SYM_VAR;
        sym[k].var = k + 1;
        sym[k].type = k == 1 ? 2 : 1;
        sym[k].leng = k == 1 ? 10 : 8;
        sym[k].u.var.ds = &ds;
        NAMESTR* nv = nullptr;
        ASSERT_EQ(xvname(f, k + 1, &nv), 0);
        sym[k].u.var.nm = nv;
        xsym[k].sym = &sym[k];
        xsym[k].l = SQLOC{at[k], 0, sym[k].leng, sym[k].type};
        xsym[k].buf_off = at[k];
      }
      SQLOP* op = sqlaloc(gcb, SQL_SRC);
      SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
      for (int k = 1; k <= ncols; ++k) sqlset(gcb, obj, -1, col(k));
      SQLOP* tab = sqlaloc(gcb, SQL_TABL);
      tab->u.tleaf.ds = &ds;
      sqlset(gcb, op, -1, obj);
      sqlset(gcb, op, -1, tab);
      sqlset(gcb, op, -1, c.where());
      SQSTEP* u = sqxfstep(gcb, op);
      char buf[26];
      u->xsym = xsym;
      u->xsymn = ncols;
      u->buf = buf;
      u->bufleng = sizeof buf;
      gcb->opt.dbg |= 0x20;  // _PLAN: the KEEP note
      {
        HookLines hook;
        ASSERT_EQ(sqxsrc(SQX_INIT, op, 0), 0);
        ASSERT_EQ(sqxsrc(SQX_OPEN, op, 0), 0);
        const std::vector<std::string> notes = hook.Texts();
        EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                                [](const std::string& t) { return t.find("Keep pushed") != std::string::npos; }),
                  ncols == 1 ? 1 : 0);
      }
      std::vector<int32_t> got, want;
      int32_t rc = 0;
      for (int n = 0; n <= kRows && (rc = sqxsrc(SQX_GETREC, op, 0)) == 0; ++n) {
        double id;
        memcpy(&id, buf, 8);
        got.push_back((int32_t)id);
      }
      EXPECT_EQ(rc, SQX_RC_EOF);
      for (int32_t i = 1; i <= kRows; ++i)
        if (c.keep(i)) want.push_back(i);
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(got, want);
      EXPECT_EQ((f->sup_flags & SQW_SUP_LAYERWH) == 0, c.taken);
      EXPECT_EQ(sqxsrc(SQX_CLOSE, op, 0), 0);
    }
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
}

// A statement's tree handed straight to xowset: taken when the server
// evaluates every node of it (also planned again for more threads),
// declined with nothing set otherwise: an operator it does not take, a
// column whose name is not the table's column of that number, a number
// the clause's transport form cannot hold.
TEST_F(Eng, ATreeIsTakenOnlyWhenTheServerEvaluatesAllOfIt) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 50, &rows));
  XO_FID* f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTester("orders", &f));
  ryxoengkit::TreeNodes nodes;
  auto ids = [&] {
    std::vector<int32_t> got;
    for (const std::string& r : ReadRecords(f, 26)) {
      double id;
      memcpy(&id, r.data(), 8);
      got.push_back((int32_t)id);
    }
    return got;
  };
  std::vector<int32_t> all;
  for (int32_t i = 1; i <= 50; ++i) all.push_back(i);
  const std::vector<int32_t> above45 = {46, 47, 48, 49, 50};
  SQLOP* taken = nodes.Op(SQL_CGT, nodes.Column("id", 1), nodes.Number(45));
  ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(taken)), 0);
  EXPECT_EQ(ids(), above45);
  ASSERT_EQ(xosthcnt(f, 4), 0);
  std::vector<int32_t> got = ids();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, above45) << "planned again for four threads";
  ASSERT_EQ(xosthcnt(f, 1), 0);
  struct Case {
    const char* what;
    SQLOP* tree;
  } declined[] = {
      {"arithmetic",
       nodes.Op(SQL_CGT, nodes.Op(SQL_AADD, nodes.Column("ID", 1), nodes.Number(1)), nodes.Number(45))},
      {"a product outside a call",
       nodes.Op(SQL_CGT, nodes.Op(SQL_AMUL, nodes.Column("ID", 1), nodes.Number(2)), nodes.Number(45))},
      {"a name not the column's", nodes.Op(SQL_CGT, nodes.Column("QTY", 1), nodes.Number(45))},
      {"a column number beyond the table's", nodes.Op(SQL_CGT, nodes.Column("ID", 4), nodes.Number(45))},
      {"a number beyond the transport form", nodes.Op(SQL_CLT, nodes.Column("ID", 1), nodes.Number(1e300))},
      {"inside an AND", nodes.Op(SQL_LAND, taken, nodes.Op(SQL_CGT, nodes.Column("QTY", 1), nodes.Number(45)))},
  };
  for (const Case& c : declined) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(taken)), 0);
    EXPECT_EQ(xowset(f, reinterpret_cast<XOWOP*>(c.tree)), XH_RC_NOTSUP);
    EXPECT_EQ(ids(), all) << "nothing set";
  }
  // The parallel join's unit predicates: MOD, ABS and FLOOR of a product,
  // IS MISSING, a set the planner resolves without an index; a tree
  // changed after it was handed over changes nothing; other functions are
  // declined.
  auto call = [&](const char* name, SQLOP* a, SQLOP* b) {
    SQLOP* fn = nodes.Make(SQL_FUNC);
    memcpy(fn->u.func.name, name, strlen(name));
    fn->u.func.namelen = (int16_t)strlen(name);
    SQLOP* n = nodes.Make(SQL_FLST);
    n->type = -8;
    n->u.node.arg[0] = fn;
    n->u.node.arg[1] = a;
    n->u.node.arg[2] = b;
    n->u.node.narg = b ? 3 : 2;
    return n;
  };
  SQLOP* unit = nodes.Number(3);
  SQLOP* hundredfold = nodes.Op(SQL_AMUL, nodes.Column("ID", 1), nodes.Number(100));
  SQLOP* mod = nodes.Op(SQL_CEQ, call("MOD", call("ABS", call("FLOOR", hundredfold, nullptr), nullptr), nodes.Number(7)),
                        unit);
  std::vector<int32_t> want;
  for (int32_t i = 1; i <= 50; ++i)
    if (i * 100 % 7 == 3) want.push_back(i);
  ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(mod)), 0);
  unit->u.nleaf.nbr = 4;  // after the hand-over
  EXPECT_EQ(ids(), want);
  SQLOP* range = nodes.Op(SQL_RANB, nodes.Number(10), nodes.Number(12));
  SQLOP* set = nodes.Make(SQL_STNX);
  set->u.node.arg[0] = range;
  set->u.node.narg = 1;
  SQLOP* missing = nodes.Make(SQL_ISNL);
  missing->u.node.arg[0] = nodes.Column("ID", 1);
  missing->u.node.narg = 1;
  SQLOP* inset = nodes.Op(SQL_IN, nodes.Column("ID", 1), set);
  ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(nodes.Op(SQL_LOR, inset, missing))), 0);
  EXPECT_EQ(ids(), (std::vector<int32_t>{10, 11, 12}));
  SQLOP* root = nodes.Op(SQL_CEQ, call("SQRT", nodes.Column("ID", 1), nullptr), nodes.Number(2));
  EXPECT_EQ(xowset(f, reinterpret_cast<XOWOP*>(root)), XH_RC_NOTSUP);
  ASSERT_EQ(xowset(f, nullptr), 0);
  EXPECT_EQ(ids(), all);
  EXPECT_EQ(xoclose(f, 0), 0);
}

// A SELECT over a server table from its text to its last row; with
// NOCODEGEN the rows are the same.
TEST_F(Eng, ASelectRunsFromItsTextToItsLastRow) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  std::string want;
  for (int i = 3; i <= 6; ++i) {
    char line[120];
    snprintf(line, sizeof line, "TUPLE:\n  QTY  %g\n  NAME  'N%-9d'\n  ID  %d\n", i * 1.5, i, i);
    want += line;
  }
  for (const char* q : {"select qty, name, id from mylib.items where qty > 4;",
                        "select qty, name, id from mylib.items where qty + 1 > 5;",
                        "select * from (select qty, name, id from mylib.items) where id >= 3;"}) {
    SCOPED_TRACE(q);
    int64_t n = -1, m = -1;
    const std::string compiled = RunSelect(q, 0, &n);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(compiled, want);
    EXPECT_EQ(RunSelect(q, 0x40, &m), compiled) << "NOCODEGEN";
    EXPECT_EQ(m, 4);
  }
}

// A table that table storage made without an index segment size (it has
// no index and no deleted row) is read through a WHERE like any other:
// with one evaluation thread and with several, the rows span more than one
// segment of the size such a table is split by, and a statement's WHERE
// gives the same rows.
TEST_F(Eng, AWhereReadsATableMadeWithoutASegmentSize) {
  const int32_t n = 9000;
  for (int64_t seg : {0, 64}) {
    SCOPED_TRACE(seg);
    segsize_ = seg;
    const std::string name = "NOSEG" + std::to_string(seg);
    std::string rows;
    ASSERT_NO_FATAL_FAILURE(MakeTable(name.c_str(), n, &rows));
    ASSERT_EQ(AssignTester("MYLIB   "), 0);
    XOPNSTR o = Input("MYLIB", name.c_str());
    XO_FID* f = nullptr;
    ASSERT_EQ(xoopen(&f, &o), 0);
    ASSERT_EQ(xvsele(f), 0);
    const std::string text = testkit::WhEncode(testkit::WhOp(
        SQL_LOR, {testkit::WhOp(SQL_CLE, {testkit::WhName("ID", 8, 1), testkit::WhNum(3)}),
                 testkit::WhOp(SQL_CGT, {testkit::WhName("ID", 8, 1), testkit::WhNum(n - 2)})}));
    RYXOENG_WHERE w = {{'R', 'X', 'W', 'H'}, (int32_t)text.size(), text.data()};
    const std::string want = rows.substr(0, 3 * 26) + rows.substr((size_t)(n - 2) * 26);
    for (int32_t threads : {1, 4}) {
      SCOPED_TRACE(threads);
      ASSERT_EQ(xosthcnt(f, threads), 0);
      ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(&w)), 0);
      const std::string all = ReadAll(f, true);
      EXPECT_TRUE(all == want) << all.size() / 26 << " rows";
    }
    EXPECT_EQ(xoclose(f, 0), 0);

    const std::string q = "select id from mylib." + name + " where id <= 2 or id = " + std::to_string(n) + ";";
    int64_t nobs = -1;
    // Read on several threads, the rows come in any order.
    std::istringstream printed(RunSelect(q.c_str(), 0, &nobs));
    std::vector<std::string> lines;
    for (std::string l; std::getline(printed, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"  ID  1", "  ID  2", "  ID  " + std::to_string(n), "TUPLE:", "TUPLE:",
                                               "TUPLE:"}));
    EXPECT_EQ(nobs, 3);
  }
}

// A LIKE the engine declines is tested on the rows by the scan, which
// compiles its pattern once and keeps it in the WHERE's node: the pattern
// goes when the statement ends (the leak check of the sanitizer build
// catches one left behind), also when the statement runs again.
TEST_F(Eng, ALikeTestedByTheScanLeavesNothingBehind) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (int i = 0; i < 3; ++i) {
    int64_t n = -1;
    const std::string got = RunSelect(
        "select id from mylib.items where name like 'N%' and qty > 4 and name || 'x' ne 'N9x';", 0, &n);
    EXPECT_EQ(n, 4) << got;
  }
}

// Filters over a view's calculated column stay above the table's read and
// run as generated code; with NOCODEGEN the interpreter gives the same rows.
TEST_F(Eng, CompiledFiltersGiveTheRowsOfTheInterpreter) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* view = "(select qty, name, id, qty + id as s, name || 'x' as t from mylib.items)";
  struct Case {
    const char* where;
    int64_t n;
  };
  const Case cases[] = {
      {"s > 10", 2},
      {"s between 10 and 5 or name = 'N1'", 4},
      {"t like 'N%x' and s in (2.5, 5, 12.5)", 3},
      {"not (s < 5 or id = 6)", 4},
      {"s / (id - 3) > 0 and name contains '4'", 1},
  };
  for (const Case& c : cases) {
    const std::string q = std::string("select qty, name, id from ") + view + " where " + c.where + ";";
    SCOPED_TRACE(q);
    int64_t n = -1, m = -1;
    int routines = 0, none = -1;
    const std::string compiled = RunSelect(q.c_str(), 0, &n, nullptr, nullptr, &routines);
    EXPECT_GT(routines, 0) << "the filter runs as generated code";
    EXPECT_EQ(n, c.n) << compiled;
    EXPECT_EQ(RunSelect(q.c_str(), 0x40, &m, nullptr, nullptr, &none), compiled) << "NOCODEGEN";
    EXPECT_EQ(none, 0);
    EXPECT_EQ(m, c.n);
  }
}

// ORDER BY from its text to its rows through the SORT step, which pulls
// the scan's rows itself: an order the table's engine cannot give (by a
// computed column) stays with the plan.
TEST_F(Eng, OrderByRunsThroughTheSortStep) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 8, &rows, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    std::string want;
  };
  std::string byname;
  for (int id : {7, 8, 5, 6, 3, 4, 1, 2}) {
    char line[80];
    snprintf(line, sizeof line, "TUPLE:\n  NAME  'N%-9d'\n  k  %d\n", (id + 1) / 2, -id);
    byname += line;
  }
  const Case cases[] = {
      {"select id, qty * 2 as q from mylib.items where id < 4 order by q desc;",
       "TUPLE:\n  ID  3\n  q  9\nTUPLE:\n  ID  2\n  q  6\nTUPLE:\n  ID  1\n  q  3\n"},
      {"select name, id * -1 as k from mylib.items order by name desc, k desc;", byname},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    int64_t n = -1;
    std::string steps;
    EXPECT_EQ(RunSelect(c.query, 0, &n, &steps), c.want);
    EXPECT_NE(steps.find("sqxsort"), std::string::npos) << steps;
    EXPECT_EQ(n, (int64_t)std::count(c.want.begin(), c.want.end(), ':'));
    EXPECT_EQ(RunSelect(c.query, 0x40, &n), c.want) << "NOCODEGEN";
  }
}

// A sort whose sorted rows outgrow the one work page the statement may
// keep in memory: its pages go to the work member, whose file is gone
// once the statement has ended.
TEST_F(Eng, ASortThroughTheWorkMemberLeavesNoFile) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("BIG", 10000, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  xhdeflib("MYLIB   ");  // the statement's temporary library
  int64_t n = -1;
  std::string steps;
  const std::string out =
      RunSelect("select id, qty * 2 as q from mylib.big order by q desc;", 0, &n, &steps, "xmempages=2");
  EXPECT_EQ(n, 10000);
  EXPECT_NE(steps.find("sqxsort"), std::string::npos);
  EXPECT_EQ(out.rfind("TUPLE:\n  ID  10000\n  q  30000\nTUPLE:\n  ID  9999\n", 0), 0u) << out.substr(0, 200);
  EXPECT_NE(out.find("TUPLE:\n  ID  2\n  q  6\nTUPLE:\n  ID  1\n  q  3\n"), std::string::npos);
  std::string link;
  struct stat st;
  EXPECT_EQ(WorkDescriptor(&link, &st), -1) << link;
  xhdeflib("        ");
}

// A sort order stored through an update open is the table's: later opens
// are told it; an input open keeps the one it stores for itself.  Orders
// naming columns the table lacks are refused.
TEST_F(Eng, TheTablesSortOrderIsStoredAndTold) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERED", 4, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  int32_t vars[] = {2, -1};
  XO_SORT_ORDER want{};
  memcpy(want.collate, "        ", 8);
  want.flags = 0x82;
  want.count = 2;
  want.list = vars;
  auto told = [&](int32_t mode) {
    XO_FID* f = nullptr;
    EXPECT_EQ(OpenMode("MYLIB", "ordered", mode, &f), 0);
    XO_SORT_ORDER so;
    memset(&so, 0x5A, sizeof so);
    EXPECT_EQ(xoinfo(f, 56, &so), 0);
    std::string s = std::to_string(so.flags) + ":";
    for (int32_t i = 0; i < so.count; ++i) s += " " + std::to_string(static_cast<int32_t*>(so.list)[i]);
    EXPECT_EQ(std::string(so.collate, 8), "        ");
    return std::make_pair(f, s);
  };
  auto [in, s0] = told(XO_INPUT);
  EXPECT_EQ(s0, "0:");
  ASSERT_EQ(xoinfo(in, 57, &want), 0);
  XO_SORT_ORDER so;
  ASSERT_EQ(xoinfo(in, 56, &so), 0);
  EXPECT_EQ(so.count, 2) << "the input open's own copy";
  EXPECT_EQ(xoclose(in, 0), 0);
  auto [up, s1] = told(XO_UPDATE);
  EXPECT_EQ(s1, "0:") << "an input open stores nothing in the table";
  for (int32_t bad : {0, 4, -4}) {
    int32_t v[] = {1, bad};
    XO_SORT_ORDER w = want;
    w.list = v;
    EXPECT_EQ(xoinfo(up, 57, &w), XH_RC_BADARG) << bad;
  }
  ASSERT_EQ(xoinfo(up, 57, &want), 0);
  EXPECT_EQ(xoclose(up, 0), 0);
  auto [again, s2] = told(XO_INPUT);
  EXPECT_EQ(s2, "130: 2 -1");
  int32_t n = 0;
  EXPECT_EQ(xoinfo(again, 4, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(xoclose(again, 0), 0);
}

// ORDER BY and DISTINCT from a statement's text to its rows, over a table
// that declares its stored order: the same rows as SQLite gives for the
// same data, and the same again with the order pass switched off.
TEST_F(Eng, OrderByAndDistinctAgreeWithSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 40, &rows, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  {
    XO_FID* f = nullptr;
    ASSERT_EQ(OpenMode("MYLIB", "items", XO_UPDATE, &f), 0);
    int32_t byid[] = {1};
    XO_SORT_ORDER so{};
    memset(so.collate, ' ', 8);
    so.flags = 0x82;
    so.count = 1;
    so.list = byid;
    ASSERT_EQ(xoinfo(f, 57, &so), 0);
    ASSERT_EQ(xoclose(f, 0), 0);
  }
  testkit::SqlOracle lite;
  lite.Exec("create table items(id integer, name text, qty real)");
  for (int i = 1; i <= 40; ++i)
    lite.Exec("insert into items values(" + std::to_string(i) + ", 'N" + std::to_string((i + 1) / 2) + "', " +
              std::to_string(i * 1.5) + ")");
  struct Case {
    const char* query;
    bool ordered;  // else compared as sets
  } cases[] = {
      {"select name, id from mylib.items order by name, id desc;", true},
      {"select id, name from mylib.items where id > 30 order by id;", true},
      {"select id, qty from mylib.items order by id desc;", true},
      {"select distinct name from mylib.items order by name desc;", true},
      {"select distinct name from mylib.items;", false},
      {"select distinct name, id from mylib.items where id < 9;", false},
      {"select distinct qty * 0 as z from mylib.items;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string sql = c.query;
    sql.erase(sql.find("mylib."), 6);
    std::vector<std::vector<std::string>> want = LiteRows(lite, sql);
    int64_t n = -1, m = -1;
    const std::string on = RunSelect(c.query, 0, &n);
    sqlpooitest(99999);
    const std::string off = RunSelect(c.query, 0, &m);
    sqlpooitest(0);
    EXPECT_EQ(on, off) << "the order pass changes no row";
    auto got = Tuples(on);
    EXPECT_EQ(n, (int64_t)want.size());
    if (!c.ordered) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want);
  }
  // ORDER BY over a DISTINCT: the duplicate removal sorts in the order
  // asked, and the sort above it goes.
  const char* q = "select distinct name from mylib.items order by name desc;";
  int64_t n = -1;
  std::string on, off;
  RunSelect(q, 0, &n, &on);
  sqlpooitest(99999);
  RunSelect(q, 0, &n, &off);
  sqlpooitest(0);
  EXPECT_EQ(on.find("sqxsort"), std::string::npos) << on;
  EXPECT_NE(on.find("sqxuniq"), std::string::npos) << on;
  EXPECT_NE(off.find("sqxsort"), std::string::npos) << off;
}

// GROUP BY and summaries from a statement's text to its rows: the same
// rows as SQLite gives for the same data (missing values are NULLs there).
// Summaries remerged onto detail rows are checked against the join of the
// rows with their group's summary; the ungrouped step keeps them in a
// member of the temporary library, which is gone with the statement.
// (NOGRPSEL: the summary steps themselves, not the table layer's grouping.)
TEST_F(Eng, SummariesAgreeWithSqlite) {
  gRunOptOff = 0x200;
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 40, &rows, true, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  xhdeflib("MYLIB   ");  // the statement's temporary library
  testkit::SqlOracle lite;
  LiteGappedItems(lite, 40);
  struct Case {
    const char* query;
    const char* peer;  // SQLite's form when it differs
  } cases[] = {
      {"select name, count(*) as n, count(qty) as c, sum(qty) as s, avg(qty) as a from mylib.items group by name;",
       nullptr},
      {"select count(*) as n, sum(id) as s, min(qty) as lo, max(qty) as hi, count(distinct name) as d "
       "from mylib.items;",
       nullptr},
      {"select name, sum(qty) as s from mylib.items group by name having sum(qty) > 30;", nullptr},
      {"select count(*) as n, sum(qty) as s from mylib.items where id > 100;", nullptr},
      {"select name, id, sum(qty) as s from mylib.items group by name;",
       "select i.name, i.id, g.s from items i join (select name, sum(qty) as s from items group by name) g "
       "on i.name = g.name"},
      {"select id, qty, max(qty) as m from mylib.items where id < 10;",
       "select id, qty, (select max(qty) from items where id < 10) from items where id < 10"},
      {"select name, count(distinct qty) as d from mylib.items where id < 13 group by name;", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string sql = c.peer ? c.peer : c.query;
    if (!c.peer) sql.erase(sql.find("mylib."), 6);
    if (sql.back() == ';') sql.pop_back();
    std::vector<std::vector<std::string>> want = LiteRows(lite, sql);
    int64_t n = -1, m = -1;
    std::string steps;
    const std::string printed = RunSelect(c.query, 0, &n, &steps);
    EXPECT_NE(steps.find("sqxsum"), std::string::npos) << steps;
    auto got = DotTuples(printed);
    EXPECT_EQ(n, (int64_t)want.size()) << printed;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << printed;
    EXPECT_EQ(RunSelect(c.query, 0x40, &m), printed) << "NOCODEGEN";
  }
  gRunOptOff = 0;
  std::string link;
  struct stat st;
  EXPECT_EQ(WorkDescriptor(&link, &st), -1) << link;
  xhdeflib("        ");
}

}  // namespace ryxoengsql_test
