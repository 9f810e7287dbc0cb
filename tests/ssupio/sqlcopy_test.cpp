// COPY TABLE run from its text through the statement dispatch against a
// library of the server's own engine (ZAVADIZ): the target read back with
// its columns, rows and indexes; the copy onto the source itself refused
// under either of two librefs of one directory; failures injected into
// the engine leave no target.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "../../ssql/src/stmt/sqpcsort.h"
#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "../qv/qvtest.h"
#include "dacol.h"
#include "ixbld.h"
#include "sqlddltest.h"
#include "tkwhere.h"
#include "tkworker.h"
#include "wh.h"
#include "xq.h"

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

// ---- the target's indexes, made empty before its rows and filled by them

// A key of an index: one value per part given (numbers as their 8 bytes,
// characters of the column's length); none: that end of a range is open.
using Key = std::vector<std::string>;

std::string D(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

class CopyIndexes : public Copy {
 protected:
  // Rows of ID i, NAME "k<i % 13>" (C4), QTY (i * 7919) % 1000, the
  // rows whose ID is a multiple of 5 deleted, and three indexes: unique
  // on ID, on NAME, on NAME and QTY.  `compress` stores it compressed.
  void Source(const char* mem, int n, bool compress) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= n; ++i)
      rows.push_back({std::to_string(i), "k" + std::to_string(i % 13), std::to_string((i * 7919) % 1000)});
    ASSERT_NO_FATAL_FAILURE(Write(mem, {"ID:N", "NAME:C4", "QTY:N"}, rows, [compress](XOPNSTR* o) {
      if (compress) memcpy(o->compress, "DEFAULT ", 8);
    }));
    std::string log;
    const std::string m = std::string("mylib.") + mem;
    for (const std::string& text : {"delete from " + m + " where mod(id, 5) = 0;",
                                    "create unique index id on " + m + " (id);",
                                    "create index name on " + m + " (name);",
                                    "create index nq on " + m + " (name, qty);"})
      ASSERT_EQ(Run(text.c_str(), &log), 0) << text << log;
  }
  // The rows a keyed read of index `index` of table `mem` gives for the
  // key range from `lo` to `hi` (both included), sorted; the index's
  // count of distinct values in *distinct.
  std::vector<std::string> Lookup(const char* mem, const char* index, const Key& lo, const Key& hi,
                                  int64_t* distinct = nullptr) {
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("MYLIB", mem, "DATA");
    o.opnmode = XO_INPUT;
    XO_FID* f = nullptr;
    EXPECT_EQ(xoopen(&f, &o), 0) << mem;
    if (!f) return {};
    EXPECT_EQ(xvsele(f), 0);
    XIKEYSTR* list = nullptr;
    EXPECT_EQ(xikobtn(f, &list), 0);
    XIKEYSTR* k = list;
    while (k && std::string(k->kname, (size_t)k->knamel) != index) k = k->next;
    std::vector<std::string> out;
    EXPECT_NE(k, nullptr) << mem << " " << index;
    if (k) {
      std::string lk((size_t)k->keylen, '\0'), hk((size_t)k->keylen, '\0');
      for (size_t j = 0; j < lo.size(); ++j)
        EXPECT_EQ(xvkput1(k, (int32_t)j + 1, lo[j].data(), (int32_t)lo[j].size(), &lk[0]), 0);
      for (size_t j = 0; j < hi.size(); ++j)
        EXPECT_EQ(xvkput1(k, (int32_t)j + 1, hi[j].data(), (int32_t)hi[j].size(), &hk[0]), 0);
      EXPECT_EQ(xikset(f, k), 0);
      EXPECT_EQ(xikpnt(f, k, lo.empty() ? nullptr : &lk[0], 'E', hi.empty() ? nullptr : &hk[0], 'E'), 0);
      EXPECT_EQ(yopnt2(f), 0);
      char* rec = nullptr;
      int32_t rc = 0;
      while ((rc = yogetn(f, &rec)) == 0) out.emplace_back(rec, (size_t)f->info.rec_len);
      EXPECT_EQ(rc, XO_RC_EOD);
      if (distinct) {
        XIKSTAT st;
        memset(&st, 0, sizeof st);
        EXPECT_EQ(xikstat(f, k, &st), 0);
        *distinct = st.numvals;
      }
    }
    EXPECT_EQ(xoclose(f, 0), 0);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The key flags table storage keeps for index `index` of table `mem`.
  uint32_t KeyFlags(const char* mem, const char* index) {
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("MYLIB", mem, "DATA");
    o.opnmode = XO_INPUT;
    XO_FID* f = nullptr;
    EXPECT_EQ(xoopen(&f, &o), 0) << mem;
    if (!f) return 0;
    void* h = nullptr;
    DA_FID* fid = nullptr;
    EXPECT_EQ(xoinfo(f, 67, &h), 0);
    if (h) {
      EXPECT_EQ(ryxoinfo(h, XQ_INFODAFID, &fid), 0);
    }
    uint32_t flags = 0;
    if (fid) {
      U_SNAME n;
      memset(&n, 0, sizeof n);
      n.len = (int16_t)strlen(index);
      memcpy(n.name, index, (size_t)n.len);
      DA_KEYSTR* k = nullptr;
      EXPECT_EQ(fid->head.mt.queryicb(fid, &n, &k), 0);
      if (k) flags = k->keyflags;
    }
    EXPECT_EQ(xoclose(f, 0), 0);
    return flags;
  }
  // The files of library MYLIB whose names start with `stem` (lower case).
  std::vector<std::string> Files(const std::string& stem) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir_.path().c_str())) {
      while (dirent* e = readdir(d))
        if (strncmp(e->d_name, stem.c_str(), stem.size()) == 0) out.emplace_back(e->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The target's indexes are defined empty before its rows come, then
// filled: by the loader (unsorted), by one scan after the sorted store
// (ORDER BY), by each row's append (a compressed source's rows go through
// the layer).  Each answers every lookup with the rows a scan of the
// target finds, and as the same index made by CREATE INDEX after the copy
// does (same distinct counts).
TEST_F(CopyIndexes, IndexesMadeWithTheRowsAnswerLookupsAsCreatedOnes) {
  ASSERT_NO_FATAL_FAILURE(Source("S", 3000, false));
  ASSERT_NO_FATAL_FAILURE(Source("Z", 1500, true));
  const char* copies[] = {"copy table mylib.t from mylib.s;", "copy table mylib.t from mylib.s order by qty desc, id;",
                          "copy table mylib.t from mylib.z;", "copy table mylib.t from mylib.z order by name;"};
  struct Look {
    const char* index;
    Key lo, hi;
  };
  const Look looks[] = {
      {"ID", {D(100)}, {D(200)}},   {"ID", {D(7)}, {D(7)}},          {"ID", {D(10)}, {D(10)}},
      {"ID", {D(2990)}, {}},        {"ID", {}, {D(3)}},              {"NAME", {"k3  "}, {"k3  "}},
      {"NAME", {"k10 "}, {"k12 "}}, {"NAME", {"zz  "}, {"zz  "}},    {"NAME", {}, {"k1  "}},
      {"NQ", {"k3  ", D(657)}, {"k3  ", D(657)}},                    {"NQ", {"k3  ", D(1)}, {"k3  ", D(1)}},
  };
  // A row's key values, to test a range against.
  auto inside = [](const std::string& row, const Look& l) {
    Key v = std::string(l.index) == "ID" ? Key{row.substr(0, 8)}
            : std::string(l.index) == "NAME" ? Key{row.substr(8, 4)}
                                             : Key{row.substr(8, 4), row.substr(12, 8)};
    auto cmp = [](const std::string& a, const std::string& b, bool num) {
      if (!num) return a.compare(b);
      double x, y;
      memcpy(&x, a.data(), 8);
      memcpy(&y, b.data(), 8);
      return x < y ? -1 : x > y ? 1 : 0;
    };
    auto order = [&](const Key& a, const Key& b) {
      for (size_t j = 0; j < b.size(); ++j)
        if (int c = cmp(a[j], b[j], a[j].size() == 8 && (j > 0 || std::string(l.index) == "ID"))) return c;
      return 0;
    };
    return (l.lo.empty() || order(v, l.lo) >= 0) && (l.hi.empty() || order(v, l.hi) <= 0);
  };
  for (const char* text : copies) {
    SCOPED_TRACE(text);
    std::string log;
    ASSERT_EQ(Run(text, &log), 0) << log;
    const Table t = Read("T");
    EXPECT_EQ(Sorted(t.indexes), std::vector<std::string>({"ID:ID!", "NAME:NAME", "NQ:NAME,QTY"}));
    // Made before the rows: of kinds that take sorted keys.
    for (const char* ix : {"ID", "NAME", "NQ"}) EXPECT_TRUE(KeyFlags("T", ix) & 0x200) << ix;
    // The same indexes made after the copy.
    for (const char* made : {"copy table mylib.r from mylib.t without indexes;", "create unique index id on mylib.r (id);",
                             "create index name on mylib.r (name);", "create index nq on mylib.r (name, qty);"})
      ASSERT_EQ(Run(made, &log), 0) << made << log;
    size_t found = 0;
    for (const Look& l : looks) {
      SCOPED_TRACE(std::string(l.index) + " lookup " + std::to_string(&l - looks));
      std::vector<std::string> want;
      for (const std::string& row : t.rows)
        if (inside(row, l)) want.push_back(row);
      std::sort(want.begin(), want.end());
      int64_t dt = -1, dr = -2;
      EXPECT_EQ(Lookup("T", l.index, l.lo, l.hi, &dt), want);
      EXPECT_EQ(Lookup("R", l.index, l.lo, l.hi, &dr), want);
      EXPECT_EQ(dt, dr);
      found += want.size();
    }
    EXPECT_GT(found, 100u);
    ASSERT_EQ(Run("drop table mylib.t;", &log), 0) << log;
    ASSERT_EQ(Run("drop table mylib.r;", &log), 0) << log;
  }
}

// A failure while the target's indexes are made or filled leaves no
// target, none of its files and the source as it was: an index definition
// refused (the first and a later one), the sorted store failing after the
// indexes were defined, the loader cut short by the statement's interrupt.
TEST_F(CopyIndexes, AFailureWhileMakingThemLeavesNothingOfTheTarget) {
  ASSERT_NO_FATAL_FAILURE(Source("S", 2000, false));
  const Table before = Read("S");
  const std::vector<std::string> files = Files("s.");
  ASSERT_FALSE(files.empty());
  const Edit interrupt = [](SQL_GCB* gcb, SQLOP*) { gcb->interrupt = 1; };
  struct Case {
    const char* text;
    int32_t skip;  // index definitions that succeed before one is refused; -1 none refused
    int64_t failat;  // a sorted store's piece at this row fails; -2 none
    bool interrupt;
  } cases[] = {
      {"copy table mylib.t from mylib.s;", 0, -2, false},
      {"copy table mylib.t from mylib.s;", 2, -2, false},
      {"copy table mylib.t from mylib.s order by qty;", 1, -2, false},
      {"copy table mylib.t from mylib.s order by qty;", -1, -1, false},
      {"copy table mylib.t from mylib.s;", -1, -2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " skip " + std::to_string(c.skip));
    if (c.skip >= 0) {
      Block()->fail_ixdef.skip = c.skip;
      Block()->fail_ixdef.status = (int32_t)0x80000229;
    }
    Pieces::failat = c.failat;
    sqpcopypieces(c.failat != -2 ? Pieces::Observe : nullptr);
    std::string log;
    EXPECT_EQ(Run(c.text, &log, c.interrupt ? interrupt : nullptr), (int32_t)0x80010005) << log;
    sqpcopypieces(nullptr);
    if (c.skip >= 0) {
      EXPECT_EQ(Block()->fail_ixdef.status.exchange(0), 0) << "the fault was not reached";
    }
    EXPECT_EQ(Members(), std::vector<std::string>({"A", "S"}));
    EXPECT_EQ(Files("t."), std::vector<std::string>());
    EXPECT_EQ(Files("s."), files);
    EXPECT_EQ(Read("S").rows, before.rows);
  }
}

// A source whose unique index on ID was made (empty, as storage alone
// can make it) beside rows that repeat an ID: the target's unique index,
// defined before its rows, meets the repeated key when it is filled, by
// the loader (unsorted) or by the one-scan build after the sorted store,
// and the copy fails, leaving no target and none of its files.
TEST_F(CopyIndexes, ARepeatedKeyFillingAUniqueIndexFailsTheCopy) {
  libtest::LibReq r(dir_.path());
  DA_LIB* lp = nullptr;
  ASSERT_GE(dagtlib(r.get(), &lp), 0);
  opentest::Defs d({{"ID"}, {"NAME", DA_NSCHAR, 4}});
  const int n = 400;
  std::string buf;
  for (int i = 1; i <= n; ++i) {
    const double id = i == 300 ? 7 : i;
    buf += D(id) + "k" + std::to_string(i % 10) + "  ";
  }
  PSTOKEN owner = testkit::TestToken("tester", "staff");
  DA_OPNSTR o = testkit::DataRequest("D", DA_OMOUTPUT);
  o.idxsegsize = 64;
  memcpy(o.owner_token, owner.tok, sizeof owner.tok);
  DA_FID* f = nullptr;
  ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), n));
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  DA_OPNSTR u = testkit::DataRequest("D", DA_OMUTIL);
  memcpy(u.owner_token, owner.tok, sizeof owner.tok);
  ASSERT_EQ(lp->mt.openfid(lp, &u, &f), 0);
  U_SNAME nm;
  memset(&nm, 0, sizeof nm);
  nm.len = 2;
  memcpy(nm.name, "ID", 2);
  int32_t col = 1;
  IX_FILE_T* ix = nullptr;
  ASSERT_EQ(ixcreat(f, &nm, 0x241, 1, &col, nullptr, nullptr, 1, &ix), 0);
  char mn[8], mx[8];
  DA_KEYSTAT ks;
  memset(&ks, 0, sizeof ks);
  ks.minval = mn;
  ks.maxval = mx;
  ASSERT_EQ(ix->fp.finish(ix, 0, &ks), 0);
  ASSERT_EQ(f->head.mt.setkeystat(f, &nm, &ks), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_GE(dafrlib(lp), 0);
  ASSERT_EQ(Read("D").indexes, std::vector<std::string>({"ID:ID!"}));

  struct Case {
    const char* text;
    const char* logged;  // the statement log's line of the failing fill
  } cases[] = {{"copy table mylib.t from mylib.d;", ""},
               {"copy table mylib.t from mylib.d order by name;", "IXADDSRT failed: Member=T Index=ID"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string log;
    EXPECT_EQ(Run(c.text, &log), (int32_t)0x80010005) << log;
    EXPECT_TRUE(Has(log, c.logged)) << log;
    EXPECT_EQ(Members(), std::vector<std::string>({"A", "D"}));
    EXPECT_EQ(Files("t."), std::vector<std::string>());
    EXPECT_EQ(Read("D").rows.size(), (size_t)n);
  }
}

// ---- MINMAXVARLIST: the columns that keep their minimum and maximum

// The columns of table `mem` that keep their minimum and maximum, in
// column order, and (when asked) the numeric minimum and maximum kept for
// column `col` (1-based).
std::vector<std::string> KeptMinmax(const char* mem, int32_t col = 0, double* lo = nullptr, double* hi = nullptr) {
  std::vector<std::string> out;
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name("MYLIB", mem, "DATA");
  o.opnmode = XO_INPUT;
  XO_FID* f = nullptr;
  EXPECT_EQ(xoopen(&f, &o), 0) << mem;
  if (!f) return out;
  void* h = nullptr;
  EXPECT_EQ(xoinfo(f, 67, &h), 0);
  RYXOINFO in;
  memset(&in, 0, sizeof in);
  if (h) {
    EXPECT_EQ(ryxoinfo(h, XQ_INFOREC, &in), 0);
  }
  int32_t keeps = 0;
  if (h) {
    EXPECT_EQ(ryxoinfo(h, XQ_INFOMINMAX, &keeps), 0);
  }
  for (int32_t i = 1; h && i <= in.numvar; ++i) {
    DA_NAMESTR* np = nullptr;
    EXPECT_EQ(ryxogetnpp(h, i, &np), 0);
    if (!np || !(np->flags & DA_NSF_STATS)) continue;
    out.emplace_back(np->name, (size_t)np->name_l);
    if (i == col && lo && hi) {
      EXPECT_TRUE(np->flags & DA_NSF_STATSOK);
      if (np->minptr && np->maxptr) {
        memcpy(lo, np->minptr, 8);
        memcpy(hi, np->maxptr, 8);
      }
    }
  }
  EXPECT_EQ(keeps != 0, !out.empty()) << mem;
  EXPECT_EQ(xoclose(f, 0), 0);
  return out;
}

// The server's WHERE planner's trace for `clause` over table `mem`.
std::string PlanTrace(const char* mem, const testkit::WhNode& clause) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name("MYLIB", mem, "DATA");
  o.opnmode = XO_INPUT;
  XO_FID* f = nullptr;
  EXPECT_EQ(xoopen(&f, &o), 0) << mem;
  if (!f) return "";
  void* h = nullptr;
  DA_FID* fid = nullptr;
  EXPECT_EQ(xoinfo(f, 67, &h), 0);
  if (h) {
    EXPECT_EQ(ryxoinfo(h, XQ_INFODAFID, &fid), 0);
  }
  std::string trace;
  if (fid) {
    const std::string bytes = testkit::WhEncode(clause);
    char* buf = nullptr;
    size_t len = 0;
    FILE* fp = open_memstream(&buf, &len);
    int32_t threads = 1, flags = 0;
    WH_HANDLE* wh = nullptr;
    EXPECT_GE(whinit(nullptr, bytes.data(), (int64_t)bytes.size(), fid, 1, &threads, &flags, fp, 0, nullptr, nullptr,
                     nullptr, &wh),
              0);
    if (wh) whterm(wh);
    fclose(fp);
    trace.assign(buf, len);
    free(buf);
  }
  EXPECT_EQ(xoclose(f, 0), 0);
  return trace;
}

// A table written with MINMAXVARLIST keeps the minimum and maximum of the
// columns it names (any case); a copy of it keeps those of the same
// columns, with the values of its rows, and the server's WHERE planner
// decides a comparison outside them for every row without reading one.
TEST_F(Copy, MinmaxvarlistColumnsKeepTheirMinimumAndMaximum) {
  struct Case {
    const char* option;
    std::vector<std::string> kept;
  } cases[] = {
      {"MINMAXVARLIST=(QTY)", {"QTY"}},
      {"minmaxvarlist=(qty name)", {"NAME", "QTY"}},
      {"MINMAXVARLIST=()", {}},
      {"", {}},
  };
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 500; ++i) rows.push_back({std::to_string(i), "n" + std::to_string(i % 7), std::to_string(100 + (i * 37) % 400)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ASSERT_NO_FATAL_FAILURE(Write("M", {"ID:N", "NAME:C4", "QTY:N"}, rows, [&c](XOPNSTR* o) {
      if (*c.option) {
        ASSERT_EQ(xoopt(2, c.option, o), 0);
      }
    }));
    EXPECT_EQ(KeptMinmax("M"), c.kept);
    std::string log;
    ASSERT_EQ(Run("copy table mylib.c from mylib.m;", &log), 0) << log;
    double lo = -1, hi = -1;
    EXPECT_EQ(KeptMinmax("C", 3, &lo, &hi), c.kept);
    const bool qty = std::find(c.kept.begin(), c.kept.end(), "QTY") != c.kept.end();
    if (qty) {
      EXPECT_EQ(lo, 100);
      EXPECT_EQ(hi, 499);
    }
    using testkit::WhName;
    using testkit::WhNum;
    using testkit::WhOp;
    const std::string trace = PlanTrace("C", WhOp(SQL_CGT, {WhName("QTY", 8, 3), WhNum(600)}));
    EXPECT_EQ(trace.find("minmax prevalue on col QTY is FALSE") != std::string::npos, qty) << trace;
    ASSERT_EQ(Run("drop table mylib.c;", &log), 0) << log;
    ASSERT_EQ(Run("drop table mylib.m;", &log), 0) << log;
  }
}

// A list the option syntax cannot read is refused when the option is
// given; a name that is no column of the member when its columns are
// defined, and nothing of the member is left.
TEST_F(Copy, ABadMinmaxvarlistIsRefused) {
  for (const char* option : {"MINMAXVARLIST=QTY", "MINMAXVARLIST=(QTY", "MINMAXVARLIST=('QTY')", "MINMAXVARLIST",
                             "MINMAXVARLIST=(ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456)"}) {
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("MYLIB", "M", "DATA");
    o.opnmode = XO_OUTPUT;
    EXPECT_EQ(xoopt(2, option, &o), XH_RC_BADOPT) << option;
  }
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name("MYLIB", "M", "DATA");
  o.opnmode = XO_OUTPUT;
  ASSERT_EQ(xoopt(2, "MINMAXVARLIST=(QTY NOSUCH)", &o), 0);
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  XV_PUT* p = nullptr;
  ASSERT_EQ(xvputi2(f, 1, 0, &p), 0);
  NAMESTR v;
  xvnamei(&v);
  char name[] = "QTY";
  v.name_p = name;
  v.namelen = 3;
  v.ntype = 1;
  v.nlng = 8;
  ASSERT_EQ(xvputd(p, &v, 0, nullptr, 8, nullptr, nullptr), 0);
  EXPECT_EQ(xvpute(p), XV_RC_NOCOL);
  EXPECT_EQ(xoclose(f, 1), 0);
  EXPECT_EQ(Members(), std::vector<std::string>({"A"}));
}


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
