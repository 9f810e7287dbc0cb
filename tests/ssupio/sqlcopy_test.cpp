// COPY TABLE run from its text through the statement dispatch against a
// library of the server's own engine (ZAVADIZ): the target read back with
// its columns, rows and indexes; the copy onto the source itself refused
// under either of two librefs of one directory; failures injected into
// the engine leave no target.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "../../ssql/src/sqpcsort.h"
#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "../qv/qvtest.h"
#include "sqlddltest.h"
#include "tkworker.h"

namespace sqlddl_test {
namespace {

class Copy : public Ddl {
 protected:
  void SetUp() override {
    Ddl::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        Write("A", {"ID:N", "NAME:C4", "QTY:N"}, {{"1", "ab", "10"}, {"2", "cd", "20"}, {"3", "ef", "30"}}));
    std::string log;
    ASSERT_EQ(Run("create unique index id on mylib.a (id);", &log), 0) << log;
    ASSERT_EQ(Run("create index nq on mylib.a (name, qty);", &log), 0) << log;
  }
  void TearDown() override {
    xhldasn("MYLIB2  ");
    Ddl::TearDown();
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

// The target has the source's columns, rows in stored order and indexes
// (the unique one still unique); WITHOUT INDEXES copies none.
TEST_F(Copy, TheTargetHasTheSourcesColumnsRowsAndIndexes) {
  std::string log;
  ASSERT_EQ(Run("copy table mylib.b from mylib.a;", &log), 0) << log;
  Table a = Read("A"), b = Read("B");
  ASSERT_EQ(b.cols.size(), a.cols.size());
  for (size_t i = 0; i < a.cols.size(); ++i) {
    EXPECT_EQ(b.cols[i].name, a.cols[i].name);
    EXPECT_EQ(b.cols[i].type, a.cols[i].type);
    EXPECT_EQ(b.cols[i].len, a.cols[i].len);
  }
  EXPECT_EQ(b.rows, a.rows);
  EXPECT_EQ(Sorted(b.indexes), std::vector<std::string>({"ID:ID!", "NQ:NAME,QTY"}));
  EXPECT_TRUE(Has(log, "Table MYLIB.B was created with 3 rows and 3 columns.")) << log;

  ASSERT_EQ(Run("copy table mylib.c from mylib.a without indexes;", &log), 0) << log;
  Table c = Read("C");
  EXPECT_EQ(c.rows, a.rows);
  EXPECT_TRUE(c.indexes.empty());
  EXPECT_EQ(Members(), std::vector<std::string>({"A", "B", "C"}));
}

// A copy onto its own source is refused and changes nothing: the same
// libref, or another libref of the same directory (with or without a
// trailing slash); a member of another name there is copied.
TEST_F(Copy, ACopyOntoItsSourceIsRefused) {
  const std::string path = dir_.path() + "/";
  ASSERT_EQ(xhlasgn("MYLIB2  ", "ZAVADIZ ", path.data(), (int32_t)path.size(), XH_ASG_SERVER, "user=tester aclgrp=staff trust=yes"),
            0);
  const Table before = Read("A");
  for (const char* text : {"copy table mylib.a from mylib.a;", "copy table mylib2.a from mylib.a;",
                           "copy table MYLIB.A from mylib2.a without indexes;"}) {
    SCOPED_TRACE(text);
    std::string log;
    EXPECT_EQ(Run(text, &log), (int32_t)0x80040070) << log;
    Table now = Read("A");
    EXPECT_EQ(now.rows, before.rows);
    EXPECT_EQ(Sorted(now.indexes), Sorted(before.indexes));
    EXPECT_EQ(Members(), std::vector<std::string>({"A"}));
  }
  std::string log;
  ASSERT_EQ(Run("copy table mylib2.d from mylib.a;", &log), 0) << log;
  EXPECT_EQ(Read("D").rows, before.rows);
}

// A failure while the rows are stored or an index is defined leaves no
// target; the source is unchanged.  The rows go from the source's
// partition files straight into the target's loader (the storage handles
// of both opens): a fault armed on the engine's row add is never reached,
// one on either storage handle, the loader cut short by the statement's
// interrupt flag and an index definition that fails each end the copy.
TEST_F(Copy, AFailedCopyLeavesNoTarget) {
  const Table before = Read("A");
  std::string log;
  Block()->fail_add.status = (int32_t)0x80000229;
  ASSERT_EQ(Run("copy table mylib.b from mylib.a without indexes;", &log), 0) << log;
  EXPECT_EQ(Block()->fail_add.status.exchange(0), (int32_t)0x80000229);
  EXPECT_EQ(Read("B").rows, before.rows);
  ASSERT_EQ(Run("drop table mylib.b;", &log), 0) << log;

  const Edit interrupt = [](SQL_GCB* gcb, SQLOP*) { gcb->interrupt = 1; };
  struct Case {
    RYXOENG_FAULT* fault;
    int32_t skip;
    Edit edit;
  } cases[] = {{&Block()->fail_storage, 0, nullptr},
               {&Block()->fail_storage, 1, nullptr},
               {nullptr, 0, interrupt},
               {&Block()->fail_ixdef, 1, nullptr}};
  for (const Case& c : cases) {
    if (c.fault) {
      c.fault->skip = c.skip;
      c.fault->status = (int32_t)0x80000229;
    }
    EXPECT_EQ(Run("copy table mylib.b from mylib.a;", &log, c.edit), (int32_t)0x80010005) << log;
    if (c.fault) {
      EXPECT_EQ(c.fault->status.exchange(0), 0) << "the fault was not reached";
    }
    EXPECT_EQ(Members(), std::vector<std::string>({"A"}));
    EXPECT_EQ(Read("A").rows, before.rows);
  }
  // A target's option text the engine refuses fails the copy before
  // anything is made.
  for (const char* text : {"copy table mylib.b[nosuch=1] from mylib.a;", "copy table mylib.b[partsize=x] from mylib.a;",
                           "copy table mylib.b[segsize=99999999999] from mylib.a;",
                           "copy table mylib.b[compress='no-such'] from mylib.a;",
                           "copy table mylib.b[type='longerthan8'] from mylib.a;",
                           "copy table mylib.b[compress=zzz] from mylib.a;"}) {
    EXPECT_EQ(Run(text, &log), (int32_t)0x80010005) << text << log;
    EXPECT_EQ(Members(), std::vector<std::string>({"A"}));
  }
}

// The storage facts of table `mem` (its storage handle's).
RYXOINFO Facts(const char* mem) {
  RYXOINFO in;
  memset(&in, 0, sizeof in);
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name("MYLIB", mem, "DATA");
  o.opnmode = XO_INPUT;
  XO_FID* f = nullptr;
  EXPECT_EQ(xoopen(&f, &o), 0) << mem;
  if (!f) return in;
  void* h = nullptr;
  EXPECT_EQ(xoinfo(f, 67, &h), 0);
  if (h) {
    EXPECT_EQ(ryxoinfo(h, XQ_INFOREC, &in), 0);
  }
  EXPECT_EQ(xoclose(f, 0), 0);
  return in;
}

std::string Label(const RYXOINFO& in) { return std::string(in.label, (size_t)std::max(0, in.label_l)); }

// The target gets the source's storage settings: its partition size in
// whole megabytes, rounded up (just over 2 MiB gives 3 MiB), index segment
// size, label (a quote inside it carried by the other quote; one the
// option text cannot carry kept as a value) and type; options given on the
// target come after the copied ones and win.
TEST_F(Copy, TheTargetTakesTheSourcesStorageSettings) {
  struct Case {
    const char* label;
    const char* target;  // the target's own options
    int64_t partsize;    // the target's asked partition size
    const char* want;    // the target's label
  } cases[] = {
      {"it's", "", 3 * 1048576, "it's"},
      {"say \"hi\"", "", 3 * 1048576, "say \"hi\""},
      {"a'b\"c\\n", "", 3 * 1048576, "a'b\"c\\n"},
      {"it's", "[partsize=5 label='mine']", 5 * 1048576, "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NO_FATAL_FAILURE(Write("P", {"ID:N", "NAME:C4"}, {{"1", "ab"}, {"2", "cd"}}, [&c](XOPNSTR* o) {
      o->partsize = 2 * 1048576 + 2048;
      o->segsize = 128;
      o->label.len = (int16_t)strlen(c.label);
      memcpy(o->label.text, c.label, strlen(c.label));
      memcpy(o->type, "SALES   ", 8);
    }));
    const RYXOINFO p = Facts("P");
    // Storage keeps whole rows of whole segments in a partition: just
    // over 2 MiB.
    ASSERT_GT(p.partsize, 2 * 1048576);
    ASSERT_LE(p.partsize, 2 * 1048576 + 2048);
    std::string log;
    const std::string text = std::string("copy table mylib.q") + c.target + " from mylib.p;";
    ASSERT_EQ(Run(text.c_str(), &log), 0) << log;
    const RYXOINFO q = Facts("Q");
    // Storage keeps whole rows in a partition: just under the megabytes.
    EXPECT_LE(q.partsize, c.partsize);
    EXPECT_GT(q.partsize, c.partsize - 4096);
    EXPECT_EQ(q.idxsegsize, 128);
    EXPECT_EQ(Label(q), c.want);
    EXPECT_EQ(std::string(q.dstype, 8), "SALES   ");
    EXPECT_EQ(Read("Q").rows, Read("P").rows);
    ASSERT_EQ(Run("drop table mylib.q;", &log), 0) << log;
    ASSERT_EQ(Run("drop table mylib.p;", &log), 0) << log;
  }
}

// FIRSTOBS and OBS on the source copy the rows whose stored numbers lie
// between them, rows deleted in between passed over: unsorted (the rows
// read straight into the loader) and sorted alike.
TEST_F(Copy, FirstobsAndObsCopyTheRowsBetweenThem) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 3000; ++i) rows.push_back({std::to_string(i), "r" + std::to_string(i % 7)});
  ASSERT_NO_FATAL_FAILURE(Write("M", {"ID:N", "NAME:C4"}, rows));
  std::string log;
  ASSERT_EQ(Run("delete from mylib.m where mod(id, 3) = 0 or id = 5 or id = 2999;", &log), 0) << log;
  struct Case {
    const char* text;
    int first, last;
    bool desc;
  } cases[] = {
      {"copy table mylib.b from mylib.m[firstobs=5 obs=2999];", 5, 2999, false},
      {"copy table mylib.b from mylib.m[firstobs=4 obs=11];", 4, 11, false},
      {"copy table mylib.b from mylib.m[firstobs=1000];", 1000, 3000, false},
      {"copy table mylib.b from mylib.m[obs=30] order by id desc;", 1, 30, true},
      {"copy table mylib.b from mylib.m[firstobs=6 obs=2500] order by id desc;", 6, 2500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(Run(c.text, &log), 0) << log;
    std::vector<double> want, got;
    for (int i = c.first; i <= c.last; ++i)
      if (i % 3 != 0 && i != 5 && i != 2999) want.push_back(i);
    if (c.desc) std::reverse(want.begin(), want.end());
    for (const std::string& r : Read("B").rows) got.push_back(Num(r, 0));
    EXPECT_EQ(got, want);
    ASSERT_EQ(Run("drop table mylib.b;", &log), 0) << log;
  }
}

// Many rows, with rows deleted in the source: the target holds exactly the
// rows left, in stored order, over several loader buffers, and its
// indexes cover them.
TEST_F(Copy, ManyRowsWithDeletedOnesBetween) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 6000; ++i) rows.push_back({std::to_string(i), "r" + std::to_string(i % 97), std::to_string(i * 2)});
  ASSERT_NO_FATAL_FAILURE(Write("M", {"ID:N", "NAME:C4", "QTY:N"}, rows));
  std::string log;
  ASSERT_EQ(Run("create index id on mylib.m (id);", &log), 0) << log;
  ASSERT_EQ(Run("delete from mylib.m where mod(id, 3) = 0 or id < 5 or id > 5990;", &log), 0) << log;
  const Table m = Read("M");
  ASSERT_EQ(m.rows.size(), 6000u - 2000u - 3u - 6u);
  ASSERT_EQ(Run("copy table mylib.n from mylib.m;", &log), 0) << log;
  const Table n = Read("N");
  EXPECT_EQ(n.rows, m.rows);
  EXPECT_EQ(n.indexes, std::vector<std::string>({"ID:ID"}));
  EXPECT_TRUE(Has(log, "Table MYLIB.N was created with 3991 rows and 3 columns.")) << log;
  ASSERT_EQ(Run("load table mylib.k as select id from mylib.n where id = 5990 or id = 5 or id = 3002;", &log), 0)
      << log;
  EXPECT_EQ(Read("K").rows.size(), 3u);
}

// A source whose row holds its columns in another order (as table storage
// may lay a table out), of the same length as the target's row, which is
// the columns packed in column order: the rows pass through the compiled
// move on their way to the loader or the sorted store, never copied as
// they stand; the values arrive whole.
TEST_F(Copy, ASourceLaidOutOtherwiseIsMovedIntoPackedRows) {
  libtest::LibReq r(dir_.path());
  DA_LIB* lp = nullptr;
  ASSERT_GE(dagtlib(r.get(), &lp), 0);
  opentest::Defs d({{"ID"}, {"NAME", DA_NSCHAR, 4}, {"QTY"}});
  d.v[1].npos = 16;  // NAME last
  d.v[2].npos = 8;   // QTY second
  const int32_t rowlen = 20;
  const int n = 5000;
  std::string buf((size_t)n * rowlen, '#');
  for (int i = 1; i <= n; ++i) {
    char* row = &buf[(size_t)(i - 1) * rowlen];
    const double id = i, qty = (double)(((int64_t)i * 7919) % 1000);
    memcpy(row, &id, 8);
    const std::string nm = "k" + std::to_string(i % 100);
    memset(row + 16, ' ', 4);
    memcpy(row + 16, nm.data(), nm.size() > 4 ? 4 : nm.size());
    memcpy(row + 8, &qty, 8);
  }
  DA_OPNSTR o = testkit::DataRequest("G", DA_OMOUTPUT);
  o.idxsegsize = 64;
  PSTOKEN owner = testkit::TestToken("tester", "staff");
  memcpy(o.owner_token, owner.tok, sizeof owner.tok);
  DA_FID* f = nullptr;
  ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->xoehdr->obslen, rowlen);
  ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), n));
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_GE(dafrlib(lp), 0);

  auto packed = [&](int i) {
    const char* row = &buf[(size_t)(i - 1) * rowlen];
    return std::string(row, 8) + std::string(row + 16, 4) + std::string(row + 8, 8);
  };
  std::string log;
  ASSERT_EQ(Run("copy table mylib.h from mylib.g;", &log), 0) << log;
  const Table h = Read("H");
  ASSERT_EQ(h.rows.size(), (size_t)n);
  for (int i = 1; i <= n; ++i) ASSERT_EQ(h.rows[(size_t)i - 1], packed(i)) << i;

  ASSERT_EQ(Run("copy table mylib.j from mylib.g order by qty, id desc;", &log), 0) << log;
  std::vector<int> order;
  for (int i = 1; i <= n; ++i) order.push_back(i);
  std::sort(order.begin(), order.end(), [](int a, int b) {
    const int64_t qa = ((int64_t)a * 7919) % 1000, qb = ((int64_t)b * 7919) % 1000;
    return qa != qb ? qa < qb : a > b;
  });
  const Table j = Read("J");
  ASSERT_EQ(j.rows.size(), (size_t)n);
  for (size_t k = 0; k < order.size(); ++k) ASSERT_EQ(j.rows[k], packed(order[k])) << k;
}

// ORDER BY: the rows stored in the order of the columns (descending where
// asked), the indexes still copied; items other than one column name give
// a statement error, a column the source lacks fails the copy; neither
// makes anything.
TEST_F(Copy, OrderBy) {
  ASSERT_NO_FATAL_FAILURE(Write("S", {"ID:N", "NAME:C4"}, {{"1", "b"}, {"2", "c"}, {"3", "a"}, {"4", "b"}}));
  std::string log;
  ASSERT_EQ(Run("copy table mylib.b from mylib.s order by name desc, id;", &log), 0) << log;
  std::vector<std::string> got;
  for (const std::string& r : Read("B").rows) got.push_back(std::to_string((int)Num(r, 0)) + r.substr(8, 1));
  EXPECT_EQ(got, std::vector<std::string>({"2c", "1b", "4b", "3a"}));
  ASSERT_EQ(Run("copy table mylib.c from mylib.a order by qty desc;", &log), 0) << log;
  Table c = Read("C");
  ASSERT_EQ(c.rows.size(), 3u);
  EXPECT_EQ(Num(c.rows[0], 0), 3);
  EXPECT_EQ(Num(c.rows[2], 0), 1);
  EXPECT_EQ(Sorted(c.indexes), std::vector<std::string>({"ID:ID!", "NQ:NAME,QTY"}));

  // The grammar takes only names; a tree with a literal in their place.
  auto literal = [](SQL_GCB* gcb, SQLOP* root) { sqlset(gcb, sqwget(sqwget(root, 3), 0), 0, sqlaloc(gcb, SQL_LITN)); };
  EXPECT_EQ(Run("copy table mylib.d from mylib.a order by id;", &log, literal), (int32_t)0x80040070) << log;
  // Nor a two-part name (a.id) or an expression in its place.
  auto twopart = [](SQL_GCB* gcb, SQLOP* root) {
    SQLOP* item = sqwget(sqwget(root, 3), 0);
    SQLOP* dot = sqlaloc(gcb, SQL_VDOT);
    sqlset(gcb, dot, 0, sqlaloc(gcb, SQL_NAME));
    sqlset(gcb, dot, 1, sqwget(item, 0));
    sqlset(gcb, item, 0, dot);
  };
  auto expr = [](SQL_GCB* gcb, SQLOP* root) {
    SQLOP* item = sqwget(sqwget(root, 3), 0);
    SQLOP* add = sqlaloc(gcb, SQL_AADD);
    sqlset(gcb, add, 0, sqwget(item, 0));
    sqlset(gcb, add, 1, sqlaloc(gcb, SQL_LITN));
    sqlset(gcb, item, 0, add);
  };
  for (const Edit& e : {Edit(twopart), Edit(expr)})
    EXPECT_EQ(Run("copy table mylib.d from mylib.a order by id;", &log, e), (int32_t)0x80040070) << log;
  EXPECT_EQ(Run("copy table mylib.d from mylib.a order by nosuch;", &log), (int32_t)0x80010005) << log;
  EXPECT_TRUE(Has(log, "column nosuch is not in the source")) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"A", "B", "C", "S"}));
}

// The sorted store: pieces seen by the test's observer, the order stored
// on a table.
struct Pieces {
  static std::mutex mu;
  static std::vector<std::pair<int64_t, int32_t>> seen;
  static int64_t failat;  // a piece starting at this row fails
  static int32_t Observe(int64_t obsno, int32_t n) {
    std::lock_guard<std::mutex> g(mu);
    seen.emplace_back(obsno, n);
    return obsno == failat ? (int32_t)0x80000229 : 0;
  }
};
std::mutex Pieces::mu;
std::vector<std::pair<int64_t, int32_t>> Pieces::seen;
int64_t Pieces::failat = -2;

class SortedCopy : public Copy {
 protected:
  void SetUp() override {
    Copy::SetUp();
    Pieces::seen.clear();
    Pieces::failat = -2;
    sqpcopypieces(Pieces::Observe);
  }
  void TearDown() override {
    sqpcopypieces(nullptr);
    Copy::TearDown();
  }
  // The sort order recorded on table `mem`.
  std::vector<int32_t> Order(const char* mem) {
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("MYLIB", mem, "DATA");
    o.opnmode = XO_INPUT;
    XO_FID* f = nullptr;
    EXPECT_EQ(xoopen(&f, &o), 0);
    if (!f) return {};
    XO_SORT_ORDER so;
    memset(&so, 0, sizeof so);
    EXPECT_EQ(xoinfo(f, 56, &so), 0);
    std::vector<int32_t> out;
    for (int32_t i = 0; i < so.count; ++i) out.push_back(static_cast<const int32_t*>(so.list)[i]);
    EXPECT_EQ(xoclose(f, 0), 0);
    return out;
  }
  // A source of `n` rows (ID i, NAME "k<i % 13>", QTY (i * 7919) % 1000),
  // rows whose ID is a multiple of 5 deleted.
  void Source(int n) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= n; ++i)
      rows.push_back({std::to_string(i), "k" + std::to_string(i % 13), std::to_string((i * 7919) % 1000)});
    ASSERT_NO_FATAL_FAILURE(Write("S", {"ID:N", "NAME:C4", "QTY:N"}, rows));
    std::string log;
    ASSERT_EQ(Run("delete from mylib.s where mod(id, 5) = 0;", &log), 0) << log;
  }
  // The rows of table `mem` as (QTY, ID) pairs.
  std::vector<std::pair<double, double>> QtyId(const char* mem) {
    std::vector<std::pair<double, double>> out;
    for (const std::string& r : Read(mem).rows) out.emplace_back(Num(r, 12), Num(r, 0));
    return out;
  }
};

// ORDER BY QTY DESC, ID: the parallel sort of the source hands its rows
// to the store, which appends them to the member being made (pieces
// without a row number), in exactly that order; the sort order is
// recorded and every remaining row of the source is there.
TEST_F(SortedCopy, OneStoreAppendsInTheSortedOrder) {
  ASSERT_NO_FATAL_FAILURE(Source(3000));
  std::string log;
  const Edit stats = [](SQL_GCB* gcb, SQLOP*) { gcb->opt.dbg |= 0x100; };
  ASSERT_EQ(Run("copy table mylib.b from mylib.s order by qty desc, id;", &log, stats), 0) << log;
  EXPECT_TRUE(Has(log, "STORE THREAD STATS: THREAD NO=0 WORK FACTOR=1.00")) << log;
  int32_t threads = 0;
  int64_t stored = 0;
  sqpcopystats(&threads, &stored);
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(stored, 2400);
  std::vector<std::pair<double, double>> want = QtyId("S");
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  EXPECT_EQ(QtyId("B"), want);
  EXPECT_EQ(Order("B"), std::vector<int32_t>({-3, 1}));
  for (const auto& p : Pieces::seen) EXPECT_EQ(p.first, -1);
  EXPECT_TRUE(Has(log, "Table MYLIB.B was created with 2400 rows and 3 columns.")) << log;
}

// A failing store ends the copy: the target is deleted, the source
// unchanged.
TEST_F(SortedCopy, AFailingStoreEndsTheCopy) {
  ASSERT_NO_FATAL_FAILURE(Source(2000));
  const Table before = Read("S");
  Pieces::failat = -1;
  std::string log;
  EXPECT_EQ(Run("copy table mylib.b from mylib.s order by id desc;", &log), (int32_t)0x80010005) << log;
  EXPECT_EQ(Members(), std::vector<std::string>({"A", "S"}));
  EXPECT_EQ(Read("S").rows, before.rows);
}

}  // namespace
}  // namespace sqlddl_test
