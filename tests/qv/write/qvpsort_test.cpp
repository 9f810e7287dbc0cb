// Index builds through the parallel multi-key sort over real tables: an
// index filled by qvpxcre hands back, key by key, the rows a scan of the
// table finds for each key; appended rows reach the indexes through
// qvpxapp; the refusals and the sort memory option.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../sda/clutest.h"
#include "../sda/opentest.h"
#include "dacur.h"
#include "ix.h"
#include "ixbld.h"
#include "pps.h"
#include "qvixh.h"
#include "qvtbl.h"
#include "qvyoekit.h"
#include "testkit.h"

namespace qvpsort_test {

using opentest::Defs;

constexpr uint32_t kTree = 0x260;        // hybrid index with its global B-tree
constexpr uint32_t kTreeUnique = 0x241;  // unique hybrid index
constexpr int32_t kObslen = 24;  // A, B numbers, C 8 characters

std::string Row(double a, double b, const char* c) {
  std::string r(kObslen, ' ');
  memcpy(&r[0], &a, 8);
  memcpy(&r[8], &b, 8);
  memcpy(&r[16], c, std::min<size_t>(strlen(c), 8));
  return r;
}

int gCreates = 0;
int CountCreates(pthread_t* t, const pthread_attr_t* a, void* (*fn)(void*), void* arg) {
  ++gCreates;
  return pthread_create(t, a, fn, arg);
}

class PxCre : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    gCreates = 0;
    pps_thread_create = CountCreates;
  }
  void TearDown() override {
    pps_thread_create = pthread_create;
    g_->shmoptr = nullptr;
    LibraryTest::TearDown();
  }

  // Table T with the rows (A, B, C), closed.
  void MakeTable(const std::vector<std::string>& rows, const char* table = "T") {
    DA_OPNSTR r = metatest::Request(table, DA_OMOUTPUT);
    r.idxsegsize = 64;
    DA_FID* f = nullptr;
    ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0);
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    if (!rows.empty()) {
      ASSERT_NO_FATAL_FAILURE(Write(f, rows));
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  static void Write(DA_FID* f, const std::vector<std::string>& rows) {
    std::string all;
    for (const std::string& s : rows) all += s;
    DA_IOCB* c = nullptr;
    ASSERT_EQ(f->head.mt.getiocb(f, 0x15, &c), 0);
    DA_IOB iob = {all.data(), nullptr, (int32_t)rows.size(), -1};
    ASSERT_EQ(c->mt.setbuf(c, &iob, (int32_t)all.size()), 0);
    iob.numobs = (int32_t)rows.size();
    ASSERT_EQ(c->mt.dawritev(c, 1), 0);
    c->mt.freeiocb(c);
  }
  // T opened for utility (indexes may be added) as an open table of the
  // connection.
  QV_YOEHDL* Open(const char* table = "T") {
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, table, table, false);
    // NewTable opens for input; reopen for utility.
    EXPECT_EQ(y->fid->head.mt.closefid(y->fid), 0);
    DA_OPNSTR r = metatest::Request(table, DA_OMUTIL);
    EXPECT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &y->fid), 0);
    hslinit(&y->wr.ixs);
    y->wr.ixthreads = 3;
    return y;
  }
  // Defines index `name` on column `col`, open for adding, as a handle
  // registered for the deferred build.
  QV_IXHDL* Define(QV_YOEHDL* y, const char* name, uint32_t flags, int32_t col) {
    U_SNAME n = qvyoekit::Name(name);
    IX_FILE_T* fp = nullptr;
    EXPECT_EQ(ixcreat(y->fid, &n, flags, 1, &col, nullptr, nullptr, 1, &fp), 0) << name;
    QV_IXHDL* ix = nullptr;
    EXPECT_EQ(qvgetix(y, &n, &ix), 0);
    if (!ix) return nullptr;
    ix->fp = fp;
    ix->flags |= QV_IXH_ASYNC | QV_IXH_SORTBUILD;
    if (flags & 1) {
      hslinshead(&y->wr.ixs, &ix->list);
      ++y->wr.numunique;
    } else {
      hslinstail(&y->wr.ixs, &ix->list);
    }
    ++y->wr.numasync;
    return ix;
  }
  // The row numbers of index `name` in key order (from its global B-tree,
  // or from its main component).
  std::vector<hs_obsno_t> IndexOrder(const char* name, bool global, const char* table = "T") {
    DA_OPNSTR r = metatest::Request(table, DA_OMINPUT);
    DA_FID* f = nullptr;
    EXPECT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0);
    if (!f) return {};
    std::vector<hs_obsno_t> out = qvyoekit::KeyOrder(f, name, global);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
    return out;
  }

  // The rows in the order of column col's values (ties by row number):
  // what a scan finds key by key.
  std::vector<hs_obsno_t> ScanOrder(const std::vector<std::string>& rows, int col) {
    std::vector<std::pair<double, hs_obsno_t>> v;
    for (size_t i = 0; i < rows.size(); i++) {
      double d;
      memcpy(&d, rows[i].data() + (col - 1) * 8, 8);
      v.emplace_back(d, (hs_obsno_t)i + 1);
    }
    std::sort(v.begin(), v.end());
    std::vector<hs_obsno_t> o;
    for (auto& p : v) o.push_back(p.second);
    return o;
  }

  testkit::TempDir dir_;
};

std::vector<std::string> Rows(int n, int from = 1) {
  std::vector<std::string> rows;
  for (int i = from; i < from + n; i++)
    rows.push_back(Row((double)((i * 7919) % 100003), (double)(i % 37) - 10, "x"));
  return rows;
}

TEST_F(PxCre, BuiltIndexesAnswerLikeAScan) {
  std::vector<std::string> rows = Rows(3000);
  ASSERT_NO_FATAL_FAILURE(MakeTable(rows));
  QV_YOEHDL* y = Open();
  QV_IXHDL* a = Define(y, "IA", kTreeUnique, 1);
  QV_IXHDL* b = Define(y, "IB", kTree, 2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(qvpxcre(y, nullptr), 0);
  EXPECT_GT(gCreates, 0);
  for (QV_IXHDL* ix : {a, b}) {
    EXPECT_EQ(ix->numobs, 3000);
    EXPECT_EQ(ix->rc, 0);
    EXPECT_TRUE(ix->flags & QV_IXH_SORTADD);
  }
  EXPECT_EQ(g_->index_sortsize, 33554432u);  // no option block: the default
  ASSERT_EQ(qvfrixs(y, 0), 0);
  EXPECT_EQ(IndexOrder("IA", false), ScanOrder(rows, 1));
  EXPECT_EQ(IndexOrder("IB", true), ScanOrder(rows, 2));
}

TEST_F(PxCre, AppendedRowsReachTheIndexes) {
  std::vector<std::string> rows = Rows(500);
  ASSERT_NO_FATAL_FAILURE(MakeTable(rows));
  QV_YOEHDL* y = Open();
  QV_IXHDL* a = Define(y, "IA", kTreeUnique, 1);
  QV_IXHDL* b = Define(y, "IB", kTree, 2);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(qvpxcre(y, b), 0);  // one index alone
  EXPECT_EQ(b->numobs, 500);
  EXPECT_EQ(a->numobs, 0);
  ASSERT_EQ(qvpxcre(y, a), 0);
  EXPECT_EQ(a->numobs, 500);
  ASSERT_EQ(qvfrixs(y, 0), 0);
  // Rows appended, the indexes reopened for adding.
  std::vector<std::string> more = Rows(700, 501);
  ASSERT_NO_FATAL_FAILURE(Write(y->fid, more));
  ASSERT_EQ(qvopixs(y), 0);
  ASSERT_EQ(qvpxapp(y, 501, 0), 0);
  for (QV_LIST* l = y->wr.ixs.next; l != &y->wr.ixs; l = l->next) {
    QV_IXHDL* ix = reinterpret_cast<QV_IXHDL*>(l);
    EXPECT_TRUE(ix->flags & QV_IXH_SORTADD);
    EXPECT_EQ(ix->rc, 0);
  }
  ASSERT_EQ(qvfrixs(y, 0), 0);
  rows.insert(rows.end(), more.begin(), more.end());
  EXPECT_EQ(IndexOrder("IA", false), ScanOrder(rows, 1));
  EXPECT_EQ(IndexOrder("IB", true), ScanOrder(rows, 2));
}

// Rows appended to a table whose indexes were built while it was empty:
// the first keys of each empty index come through the sort into an append
// open after its empty finish, with and without the global B-tree, unique
// or not (a small page pool, so that pages leave it).  The index then
// answers like a scan, its statistics cover every row and count every
// value.
TEST_F(PxCre, AppendIntoEmptyIndexes) {
  struct Case {
    uint32_t flags;
    int32_t col;
  } cases[] = {{0x240, 2}, {0x240, 1}, {0x260, 1}, {0x241, 1}};
  libtest::OptionBlock opts;
  ASSERT_EQ(opts.SetInt("INDEX_READSIZE", 1), 0);
  std::vector<std::string> rows = Rows(6000);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << std::dec << " col " << c.col);
    std::string table = "E" + std::to_string(n++);
    ASSERT_NO_FATAL_FAILURE(MakeTable({}, table.c_str()));
    QV_YOEHDL* y = Open(table.c_str());
    ASSERT_NE(Define(y, "IE", c.flags, c.col), nullptr);
    ASSERT_EQ(qvpxcre(y, nullptr), 0);  // nothing to sort yet
    ASSERT_EQ(qvfrixs(y, 0), 0);
    ASSERT_NO_FATAL_FAILURE(Write(y->fid, rows));
    ASSERT_EQ(qvopixs(y), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvpxapp(y, 1, 0), 0);
    for (QV_LIST* l = y->wr.ixs.next; l != &y->wr.ixs; l = l->next) {
      EXPECT_EQ(reinterpret_cast<QV_IXHDL*>(l)->rc, 0);
      EXPECT_EQ(reinterpret_cast<QV_IXHDL*>(l)->numobs, 6000);
    }
    EXPECT_EQ(qvfrixs(y, 0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    ASSERT_EQ(qvfryoe(y, 0), 0);
    EXPECT_EQ(IndexOrder("IE", false, table.c_str()), ScanOrder(rows, c.col));
    if (c.flags & 0x20) {
      EXPECT_EQ(IndexOrder("IE", true, table.c_str()), ScanOrder(rows, c.col));
    }
    std::set<double> values;
    for (const std::string& r : rows) {
      double d;
      memcpy(&d, r.data() + (c.col - 1) * 8, 8);
      values.insert(d);
    }
    DA_OPNSTR r = metatest::Request(table.c_str(), DA_OMINPUT);
    DA_FID* f = nullptr;
    ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0);
    U_SNAME name = qvyoekit::Name("IE");
    DA_KEYSTR* k = nullptr;
    ASSERT_EQ(f->head.mt.queryicb(f, &name, &k), 0);
    EXPECT_EQ(k->keystat.highobs, 6000);
    EXPECT_EQ(k->keystat.numvals, (int64_t)values.size());
    EXPECT_EQ(k->keystat.finstat, 0);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
  }
}

// Rows appended while indexes wait for the deferred build (registered on
// the empty table): the append leaves them to that build, which reads
// every row; each row reaches each index once.
TEST_F(PxCre, AppendLeavesIndexesWaitingForTheDeferredBuild) {
  ASSERT_NO_FATAL_FAILURE(MakeTable({}));
  QV_YOEHDL* y = Open();
  QV_IXHDL* a = Define(y, "IA", 0x240, 2);
  QV_IXHDL* b = Define(y, "IB", kTree, 2);
  ASSERT_TRUE(a && b);
  std::vector<std::string> rows = Rows(3000);
  ASSERT_NO_FATAL_FAILURE(Write(y->fid, rows));
  gCreates = 0;
  EXPECT_EQ(qvpxapp(y, 1, 0x2), 0);
  EXPECT_EQ(gCreates, 0);  // nothing to add: no sort
  EXPECT_EQ(a->numobs, 0);
  EXPECT_EQ(qvpxcre(y, nullptr), 0);
  for (QV_IXHDL* ix : {a, b}) {
    EXPECT_EQ(ix->numobs, 3000);
    EXPECT_EQ(ix->rc, 0);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvfrixs(y, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(IndexOrder("IA", false), ScanOrder(rows, 2));
  EXPECT_EQ(IndexOrder("IB", false), ScanOrder(rows, 2));
  EXPECT_EQ(IndexOrder("IB", true), ScanOrder(rows, 2));
}

TEST_F(PxCre, AppendCanLeaveOutTheUniqueIndexes) {
  std::vector<std::string> rows = Rows(300);
  ASSERT_NO_FATAL_FAILURE(MakeTable(rows));
  QV_YOEHDL* y = Open();
  ASSERT_TRUE(Define(y, "IA", kTreeUnique, 1) && Define(y, "IB", kTree, 2));
  ASSERT_EQ(qvpxcre(y, nullptr), 0);
  ASSERT_EQ(qvfrixs(y, 0), 0);
  std::vector<std::string> more = Rows(100, 301);
  ASSERT_NO_FATAL_FAILURE(Write(y->fid, more));
  ASSERT_EQ(qvopixs(y), 0);
  // A stop of the append before: the sort adds nothing, and the table's
  // stop word is cleared after it.
  y->dp.interrupt = 1;
  ASSERT_EQ(qvpxapp(y, 301, 0x2), 0);
  EXPECT_EQ(y->dp.interrupt, 0);
  for (QV_LIST* l = y->wr.ixs.next; l != &y->wr.ixs; l = l->next)
    EXPECT_FALSE(reinterpret_cast<QV_IXHDL*>(l)->flags & QV_IXH_SORTADD);
  ASSERT_EQ(qvpxapp(y, 301, 0x2), 0);
  for (QV_LIST* l = y->wr.ixs.next; l != &y->wr.ixs; l = l->next) {
    QV_IXHDL* ix = reinterpret_cast<QV_IXHDL*>(l);
    bool unique = ix->kstr->keyflags & 1;
    EXPECT_EQ((ix->flags & QV_IXH_SORTADD) != 0, !unique);
  }
  // Only unique indexes, all left out: nothing to sort, no refusal.
  QV_LIST* l = y->wr.ixs.prev;  // IB, behind the unique one
  hslunlink(l);
  gCreates = 0;
  EXPECT_EQ(qvpxapp(y, 401, 0x2), 0);
  EXPECT_EQ(gCreates, 0);
  hslinstail(&y->wr.ixs, l);
  ASSERT_EQ(qvfrixs(y, 1), 0);
}

TEST_F(PxCre, EmptyTableAndUnsortableKeyStartNoSort) {
  ASSERT_NO_FATAL_FAILURE(MakeTable({}));
  QV_YOEHDL* y = Open();
  QV_IXHDL* b = Define(y, "IB", kTree, 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(qvpxcre(y, nullptr), 0);
  EXPECT_EQ(gCreates, 0);
  EXPECT_EQ(b->numobs, 0);
  ASSERT_EQ(qvfrixs(y, 0), 0);

  // With rows, a key without flag 0x200 is refused before any row is read.
  std::vector<std::string> rows = Rows(50);
  DA_OPNSTR r = metatest::Request("T", DA_OMUPDATE);
  DA_FID* f = nullptr;
  ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0);
  ASSERT_NO_FATAL_FAILURE(Write(f, rows));
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  QV_YOEHDL* y2 = Open();
  QV_IXHDL* c = Define(y2, "IC", kTree, 3);
  ASSERT_NE(c, nullptr);
  DA_KEYSTR plain = *c->kstr;
  plain.keyflags &= ~0x200u;
  DA_KEYSTR* real = c->kstr;
  c->kstr = &plain;
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvpxcre(y2, c), (int32_t)0x8000032c);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Assertion failed: qvpsort/"), std::string::npos) << out;
  EXPECT_EQ(gCreates, 0);
  c->kstr = real;
  // An index not open for adding is refused the same way.
  IX_FILE_T* fp = c->fp;
  c->fp = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvpxcre(y2, c), (int32_t)0x8000032c);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gCreates, 0);
  c->fp = fp;
  ASSERT_EQ(qvfrixs(y2, 1), 0);
}

TEST_F(PxCre, DuplicateInAUniqueIndexFailsThatIndex) {
  std::vector<std::string> rows = Rows(400);
  rows[250] = rows[17];  // A repeats
  ASSERT_NO_FATAL_FAILURE(MakeTable(rows));
  QV_YOEHDL* y = Open();
  QV_IXHDL* a = Define(y, "IA", kTreeUnique, 1);
  ASSERT_NE(a, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qvpxcre(y, a), (int32_t)0x80000523);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(a->rc, (int32_t)0x80000523);
  EXPECT_NE(out.find("IXADDSRT failed: Member=T Index=IA Reason="), std::string::npos) << out;
  EXPECT_NE(out.find("PARAMETERS: START_OBS="), std::string::npos) << out;
  EXPECT_NE(out.find("qvpxcre: PPSSORT failed for Member=T Reason="), std::string::npos) << out;
  EXPECT_EQ(g_->interrupt, 0);  // the connection's stop word is left alone
  ASSERT_EQ(qvfrixs(y, 1), 0);
}

TEST_F(PxCre, OnAClusterEachBatchGoesToItsMembersIndex) {
  // A monthly cluster: slot 0 with 300 rows, slot 1 empty, slot 2 with 90.
  std::vector<std::vector<clutest::Row>> gens(3);
  for (int r = 1; r <= 300; r++) gens[0].push_back({(double)((r * 37) % 101), (double)r});
  for (int r = 1; r <= 90; r++) gens[2].push_back({(double)((r * 13) % 29), (double)r});
  ASSERT_NO_FATAL_FAILURE(clutest::MakeMonthly(yhe_->lib, "CL", gens));

  QV_YOEHDL* y = Open("CL");
  ASSERT_NE(y->fid->cdfhdr, nullptr);
  QV_IXHDL* k = Define(y, "K", 0x240, 1);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(qvpxcre(y, nullptr), 0);
  EXPECT_EQ(k->numobs, 390);
  EXPECT_EQ(k->rc, 0);
  ASSERT_EQ(qvfrixs(y, 0), 0);
  ASSERT_EQ(qvfryoe(y, 0), 0);  // its members stay open for utility till then
  std::vector<std::string> rows;
  for (auto& g : gens)
    for (auto& x : g) rows.push_back(std::string(reinterpret_cast<const char*>(&x), sizeof x));
  EXPECT_EQ(IndexOrder("K", false, "CL"), ScanOrder(rows, 1));
}

TEST_F(PxCre, SortMemoryOption) {
  struct Case {
    double setting;
    uint64_t want;
  } cases[] = {
      {1e19, (uint64_t)INT64_MAX},
      {1048576, 1048576},
  };
  std::vector<std::string> rows = Rows(20);
  ASSERT_NO_FATAL_FAILURE(MakeTable(rows));
  int i = 0;
  for (const Case& c : cases) {
    std::string name = "IB" + std::to_string(i++);
    qvtest::OptBlock opts(true);
    ASSERT_EQ(opsetop(opts.get(), "INDEX_SORTSIZE", &c.setting, sizeof c.setting), 0);
    g_->shmoptr = opts.get();
    QV_YOEHDL* y = Open();
    QV_IXHDL* b = Define(y, name.c_str(), kTree, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(qvpxcre(y, b), 0) << c.setting;
    EXPECT_EQ(g_->index_sortsize, c.want) << c.setting;
    EXPECT_EQ(b->numobs, 20);
    ASSERT_EQ(qvfrixs(y, 1), 0);
    g_->shmoptr = nullptr;
  }
}

}  // namespace qvpsort_test
