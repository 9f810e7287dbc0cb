// The parallel reads over real tables, the data connection one end of a
// socket pair that the test reads as the client: WHERE evaluation by 1, 2
// and 8 threads against a row-by-row reference (row scan and index
// segments), a WHERE false everywhere, an index-batch plan, a thread whose
// cursor cannot be set up, the thread share of index segment reads, BY
// order through per-thread sorts with spills, and a BY column that is not
// kept.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "../wh/whgskit.h"
#include "hsmem.h"
#include "hsnls.h"
#include "qvcols.h"
#include "qvget.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvyoekit.h"
#include "sqlstr.h"
#include "testkit.h"
#include "tkopen.h"
#include "tkwhere.h"
#include "wh.h"

namespace qvpeval_test {

using opentest::Defs;
using qvtest::WireRow;
using testkit::WhName;
using testkit::WhNode;
using testkit::WhNum;
using testkit::WhOp;

constexpr int32_t kRowLen = 16;  // A numeric 8, C character 8
constexpr int kRows = 2000;
constexpr int32_t kSegSize = 64;  // many segments, so that threads share the work
constexpr int32_t kNotKept = (int32_t)0x80000216;
constexpr int32_t kCursorFail = (int32_t)0x80000227;

WhNode A() { return WhName("A", 8, 1); }
WhNode Cmp(int code, WhNode a, WhNode b) { return WhOp(code, {std::move(a), std::move(b)}); }

// A cursor maker that counts its calls (one per evaluation thread that
// took work: each sets up its own cursor) and refuses call number g_fail.
// The calls before the refused one wait for it (a minute at most): on a
// loaded machine the first thread could otherwise take all the work before
// another one asks.
std::atomic<int> g_calls{0};
int g_fail = -1;
std::mutex g_faillock;
std::condition_variable g_failcv;
hs_int32_t (*g_getiocb)(DA_FID*, da_flags_t, DA_IOCB**) = nullptr;
hs_int32_t Counted(DA_FID* fid, da_flags_t iom, DA_IOCB** iocb) {
  const int call = g_calls.fetch_add(1);
  if (g_fail >= 0) {
    std::unique_lock<std::mutex> l(g_faillock);
    if (call == g_fail) {
      g_failcv.notify_all();
      return kCursorFail;
    }
    if (call < g_fail) g_failcv.wait_for(l, std::chrono::minutes(1), [] { return g_calls.load() > g_fail; });
  }
  return g_getiocb(fid, iom, iocb);
}

class Peval : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    qvsyncclose_ms = 2000;
    QVDRECORD = 0;
    g_->maxwhthreads = 8;
  }
  void TearDown() override {
    client_.Close();
    QVDRECORD = 1;
    LibraryTest::TearDown();
    qvsyncclose_ms = QV_SYNCCLOSE_MS;
  }

  // Table `name`: kRows rows, A a random whole number 0..99 (many ties), C
  // "r<i>"; the rows of `del` deleted; an index on A when asked.
  void Make(bool index, const std::vector<int64_t>& del, const char* name = "T", bool compressed = false,
            int32_t segsize = kSegSize) {
    std::mt19937 gen(53);
    std::uniform_int_distribution<int> val(0, 99);
    stored_.assign(1, std::string());
    std::string buf;
    for (int i = 1; i <= kRows; ++i) {
      std::string r(kRowLen, ' ');
      double a = val(gen);
      memcpy(&r[0], &a, 8);
      std::string c = "r" + std::to_string(i);
      memcpy(&r[8], c.data(), c.size());
      stored_.push_back(r);
      buf += r;
    }
    deleted_ = del;
    Defs d({{"A", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.idxsegsize = segsize;
    if (compressed) {
      r.blocksize = 1024;
      r.flags = DA_OF_COMPRESS;
      memcpy(r.diskcomp, "RYXORLLC", 8);
    }
    DA_FID* f = nullptr;
    DA_LIB* lp = yhe_->lib;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), kRows));
    if (index) {
      ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "A", 0x240, 1, buf, kRows));
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    if (!del.empty()) {
      DA_OPNSTR u = metatest::Request(name, DA_OMUPDATE);
      ASSERT_EQ(lp->mt.openfid(lp, &u, &f), 0);
      for (int64_t row : del) ASSERT_EQ(f->head.mt.delobs(f, row), 0);
      ASSERT_EQ(f->head.mt.closefid(f), 0);
    }
  }
  double ValueA(int i) const {
    double a;
    memcpy(&a, stored_[(size_t)i].data(), 8);
    return a;
  }
  // The rows a clause keeps, row by row, in table order.
  template <typename Keep>
  std::vector<WireRow> Reference(Keep keep) const {
    std::vector<WireRow> v;
    for (int i = 1; i <= kRows; ++i)
      if (std::find(deleted_.begin(), deleted_.end(), i) == deleted_.end() && keep(ValueA(i)))
        v.push_back(WireRow{i, stored_[(size_t)i]});
    return v;
  }

  // An input open of T with a fresh data connection and parallel
  // evaluation allowed with `threads` threads.
  QV_YOEHDL* Open(int32_t threads, const char* name = "T") {
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, name, name, false);
    y->dp.netpsize = 8 * kRowLen;
    qvwirbf(y);
    y->wh.ev1method = QV_EV1PAR;
    y->wh.ev2method = QV_EV2PAR;
    y->wh.whthreads = threads;
    client_.Close();
    testkit::Socket server;
    EXPECT_TRUE(testkit::SocketPair(&server, &client_));
    y->dp.dpcon = server.release();
    return y;
  }
  void Where(QV_YOEHDL* y, const WhNode& clause) {
    std::string w = testkit::WhEncode(clause);
    ASSERT_EQ(qvyoewset(y, w.data(), (int32_t)w.size(), nullptr, 0), 0);
  }
  // Counts the cursors the read's threads make on the member of the
  // table's (only) WHERE context, the call numbered `fail` refused.
  void CountCursors(QV_YOEHDL* y, int fail = -1) {
    ASSERT_NE(y->wh.whctx, nullptr);
    DA_FID* m = y->wh.whctx[0].mfid;
    g_getiocb = m->head.mt.getiocb;
    g_calls = 0;
    g_fail = fail;
    m->head.mt.getiocb = Counted;
    counted_ = m;
  }
  void Uncount() {
    if (counted_) counted_->head.mt.getiocb = g_getiocb;
    counted_ = nullptr;
  }
  // Every frame until the connection closes: the rows, and whether the
  // end-of-data mark came.
  std::vector<WireRow> Frames(bool* eod, int32_t rowlen = kRowLen, bool numbered = true) {
    std::vector<WireRow> rows;
    *eod = false;
    for (;;) {
      bool mark = false;
      if (!qvtest::ReadFrame(client_, rowlen, numbered, &rows, &mark)) break;
      if (mark) {
        *eod = true;
        break;
      }
    }
    return rows;
  }
  int32_t End(QV_YOEHDL* y) {
    client_.Close();
    qvcleardp(y, 0);
    return y->dp.dprc;
  }

  static std::vector<WireRow> Sorted(std::vector<WireRow> v) {
    std::sort(v.begin(), v.end(), [](const WireRow& a, const WireRow& b) { return a.obsno < b.obsno; });
    return v;
  }

  testkit::TempDir dir_;
  testkit::Socket client_;
  std::vector<std::string> stored_;
  std::vector<int64_t> deleted_;
  DA_FID* counted_ = nullptr;
};

// ------------------------------------------------------------ WHERE

TEST_F(Peval, ParallelWhereMatchesTheRowByRowReference) {
  for (bool index : {false, true}) {
    SCOPED_TRACE(index ? "index segments" : "row scan");
    const char* name = index ? "I" : "S";
    // Rows deleted after an index was built would still be in it (the
    // index is not maintained here): deleted rows only for the row scan.
    ASSERT_NO_FATAL_FAILURE(Make(index, index ? std::vector<int64_t>{} : std::vector<int64_t>{3, 64, 65, 700, 1999}, name));
    const std::vector<WireRow> want = Reference([](double a) { return a > 89; });
    ASSERT_GT(want.size(), 100u);
    for (int32_t threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      QV_YOEHDL* y = Open(threads, name);
      ASSERT_NO_FATAL_FAILURE(Where(y, Cmp(SQL_CGT, A(), WhNum(89))));
      EXPECT_NE(y->wh.whflags & (index ? WH_EVAL1 : WH_EVAL2), 0);
      ASSERT_NO_FATAL_FAILURE(CountCursors(y));
      ASSERT_EQ(qvgetstart(y, 0, 0), 0);
      EXPECT_EQ(y->dp.dpmeth, qvswpev);
      bool eod = false;
      std::vector<WireRow> got = Frames(&eod);
      EXPECT_TRUE(eod);
      EXPECT_EQ(End(y), 0);
      Uncount();
      EXPECT_GE(g_calls.load(), 1);
      EXPECT_LE(g_calls.load(), threads);
      // With one thread the rows come in table order; with more, the same
      // rows in some order.
      if (threads == 1)
        EXPECT_EQ(got, want);
      else
        EXPECT_EQ(Sorted(got), want);
    }
  }
}

// Segments of many rows: a read buffer holds more rows than the clause is
// tested on at once, so the kept rows come from several runs of one
// buffer, deleted rows at the runs' ends.
TEST_F(Peval, LongBuffersKeepTheRowByRowAnswer) {
  ASSERT_NO_FATAL_FAILURE(Make(false, {1, 255, 256, 257, 512, 513, 1024, 2000}, "L", false, 2048));
  const std::vector<WireRow> want = Reference([](double a) { return a > 49 && a != 77; });
  ASSERT_GT(want.size(), 500u);
  for (int32_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    QV_YOEHDL* y = Open(threads, "L");
    ASSERT_NO_FATAL_FAILURE(Where(y, WhOp(SQL_LAND, {Cmp(SQL_CGT, A(), WhNum(49)), Cmp(SQL_CNE, A(), WhNum(77))})));
    EXPECT_NE(y->wh.whflags & WH_EVAL2, 0);
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    bool eod = false;
    std::vector<WireRow> got = Frames(&eod);
    EXPECT_TRUE(eod);
    EXPECT_EQ(End(y), 0);
    if (threads == 1)
      EXPECT_EQ(got, want);
    else
      EXPECT_EQ(Sorted(got), want);
  }
}

TEST_F(Peval, RowRangeBoundsTheParallelRead) {
  ASSERT_NO_FATAL_FAILURE(Make(true, {}));
  QV_YOEHDL* y = Open(8);
  ASSERT_NO_FATAL_FAILURE(Where(y, Cmp(SQL_CGT, A(), WhNum(49))));
  // A range that starts and ends inside segments.
  y->rd.firstobs = 100;
  y->rd.lastobs = 1234;
  ASSERT_EQ(qvgetstart(y, 0, 0), 0);
  bool eod = false;
  std::vector<WireRow> got = Sorted(Frames(&eod));
  EXPECT_TRUE(eod);
  EXPECT_EQ(End(y), 0);
  std::vector<WireRow> want;
  for (const WireRow& r : Reference([](double a) { return a > 49; }))
    if (r.obsno >= 100 && r.obsno <= 1234) want.push_back(r);
  EXPECT_EQ(got, want);
}

TEST_F(Peval, ParallelScanOfACompressedTableKeepsToTheRange) {
  ASSERT_NO_FATAL_FAILURE(Make(false, {}, "Z", true));
  QV_YOEHDL* y = Open(8, "Z");
  // Both ends fall inside storage blocks and inside segments.
  y->rd.firstobs = 37;
  y->rd.lastobs = 1501;
  ASSERT_EQ(qvgetstart(y, QV_GCP_PSCAN, 0), 0);
  EXPECT_EQ(y->dp.dpmeth, qvswpev);
  bool eod = false;
  std::vector<WireRow> got = Sorted(Frames(&eod));
  EXPECT_TRUE(eod);
  EXPECT_EQ(End(y), 0);
  std::vector<WireRow> want;
  for (const WireRow& r : Reference([](double) { return true; }))
    if (r.obsno >= 37 && r.obsno <= 1501) want.push_back(r);
  EXPECT_EQ(got, want);
}

TEST_F(Peval, WhereFalseEverywhereSendsOnlyTheEndMark) {
  ASSERT_NO_FATAL_FAILURE(Make(false, {}));
  QV_YOEHDL* y = Open(8);
  ASSERT_NO_FATAL_FAILURE(Where(y, Cmp(SQL_CGT, WhNum(1), WhNum(2))));
  EXPECT_EQ(y->wh.whflags, WH_FALSE);
  ASSERT_NO_FATAL_FAILURE(CountCursors(y));
  ASSERT_EQ(qvgetstart(y, 0, 0), 0);
  EXPECT_EQ(y->dp.dpmeth, qvswpev);
  bool eod = false;
  EXPECT_TRUE(Frames(&eod).empty());
  EXPECT_TRUE(eod);
  EXPECT_EQ(End(y), 0);
  Uncount();
  // No evaluation thread set up a cursor.
  EXPECT_EQ(g_calls.load(), 0);
}

TEST_F(Peval, IndexBatchPlanRunsAtMostTwoThreads) {
  ASSERT_NO_FATAL_FAILURE(Make(true, {}));
  QV_YOEHDL* y = Open(8);
  y->wh.whoflags = 0x1;  // index batches allowed
  ASSERT_NO_FATAL_FAILURE(Where(y, Cmp(SQL_CEQ, A(), WhNum(7))));
  ASSERT_NE(y->wh.whflags & (WH_EVAL3 | WH_EVAL4), 0) << std::hex << y->wh.whflags;
  ASSERT_NO_FATAL_FAILURE(CountCursors(y));
  ASSERT_EQ(qvgetstart(y, 0, 0), 0);
  bool eod = false;
  std::vector<WireRow> got = Sorted(Frames(&eod));
  EXPECT_TRUE(eod);
  EXPECT_EQ(End(y), 0);
  Uncount();
  EXPECT_GE(g_calls.load(), 1);
  EXPECT_LE(g_calls.load(), 2);
  EXPECT_EQ(got, Reference([](double a) { return a == 7; }));
}


TEST_F(Peval, AThreadWhoseCursorFailsEndsTheReadWithoutTheEndMark) {
  ASSERT_NO_FATAL_FAILURE(Make(false, {}));
  QV_YOEHDL* y = Open(8);
  ASSERT_NO_FATAL_FAILURE(Where(y, Cmp(SQL_CGT, A(), WhNum(-1))));
  ASSERT_NO_FATAL_FAILURE(CountCursors(y, 1));
  ASSERT_EQ(qvgetstart(y, 0, 0), 0);
  bool eod = true;
  std::vector<WireRow> got = Frames(&eod);
  EXPECT_FALSE(eod);
  EXPECT_EQ(End(y), kCursorFail);
  Uncount();
  EXPECT_GE(g_calls.load(), 2);
  EXPECT_LT(got.size(), (size_t)kRows);
}

// ------------------------------------------------------------ thread share

// A share method that records, for every take of the read share, the
// thread that took it and what the open table said of the thread share at
// that moment, and that refuses take number g_refuse.
struct Take {
  pthread_t who;
  bool marked;
  int32_t thrno;
};
std::mutex g_sharemu;
std::vector<Take> g_takes;
int g_held = 0;      // shares taken and not yet cleared
int g_refuse = -1;
constexpr int32_t kShareFail = (int32_t)0x80000413;
hs_int32_t Recorded(DA_FID* fid, int32_t mode) {
  std::lock_guard<std::mutex> l(g_sharemu);
  if (mode == DA_SHRCLEAR) {
    if (g_held > 0) --g_held;
    return 0;
  }
  if (mode != DA_SHRREAD) return kShareFail;
  g_takes.push_back(Take{pthread_self(), (fid->fidflags & DA_FIDF_THRNO) != 0, fid->thrno});
  if ((int)g_takes.size() - 1 == g_refuse) return kShareFail;
  ++g_held;
  return 0;
}

TEST_F(Peval, IndexSegmentSharesAreTakenForTheirThread) {
  ASSERT_NO_FATAL_FAILURE(Make(true, {}, "I"));
  const std::vector<WireRow> want = Reference([](double a) { return a > 89; });
  for (int32_t threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    QV_YOEHDL* y = Open(threads, "I");
    ASSERT_NO_FATAL_FAILURE(Where(y, Cmp(SQL_CGT, A(), WhNum(89))));
    ASSERT_NE(y->wh.whflags & WH_EVAL1, 0);
    g_takes.clear();
    g_held = 0;
    g_refuse = -1;
    y->fid->head.mt.setshare = Recorded;
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    bool eod = false;
    std::vector<WireRow> got = Frames(&eod);
    EXPECT_TRUE(eod);
    EXPECT_EQ(End(y), 0);
    EXPECT_EQ(threads == 1 ? got : Sorted(got), want);
    // Every segment's share carried the mark of the thread that took it,
    // one number per thread; the row reads' shares carried none.
    std::map<pthread_t, int32_t> number;
    std::set<int32_t> used;
    int marked = 0, plain = 0;
    for (const Take& t : g_takes) {
      if (!t.marked) {
        ++plain;
        EXPECT_EQ(t.thrno, -1);
        continue;
      }
      ++marked;
      EXPECT_GE(t.thrno, 0);
      EXPECT_LT(t.thrno, threads);
      auto it = number.emplace(t.who, t.thrno).first;
      EXPECT_EQ(it->second, t.thrno) << "one thread, two numbers";
      used.insert(t.thrno);
    }
    EXPECT_EQ(used.size(), number.size()) << "two threads, one number";
    EXPECT_EQ(marked, (kRows + kSegSize - 1) / kSegSize);
    EXPECT_GT(plain, 0);
    // The mark and the shares are gone once the read is over.
    EXPECT_EQ(y->fid->fidflags & DA_FIDF_THRNO, 0u);
    EXPECT_EQ(y->fid->thrno, -1);
    EXPECT_EQ(g_held, 0);
    y->fid->head.mt.setshare = nullptr;
  }
}

TEST_F(Peval, ARefusedSegmentShareEndsTheReadAndLeavesNoMark) {
  ASSERT_NO_FATAL_FAILURE(Make(true, {}, "I"));
  QV_YOEHDL* y = Open(4, "I");
  ASSERT_NO_FATAL_FAILURE(Where(y, Cmp(SQL_CGT, A(), WhNum(89))));
  ASSERT_NE(y->wh.whflags & WH_EVAL1, 0);
  g_takes.clear();
  g_held = 0;
  g_refuse = 0;  // the first take is a segment's
  y->fid->head.mt.setshare = Recorded;
  ASSERT_EQ(qvgetstart(y, 0, 0), 0);
  bool eod = true;
  Frames(&eod);
  EXPECT_FALSE(eod);
  EXPECT_EQ(End(y), kShareFail);
  ASSERT_FALSE(g_takes.empty());
  EXPECT_TRUE(g_takes[0].marked);
  EXPECT_EQ(y->fid->fidflags & DA_FIDF_THRNO, 0u);
  EXPECT_EQ(y->fid->thrno, -1);
  EXPECT_EQ(g_held, 0);
  y->fid->head.mt.setshare = nullptr;
}

// ------------------------------------------------------------ BY

TEST_F(Peval, ByThroughThreadSortsGivesTheReferenceOrder) {
  ASSERT_NO_FATAL_FAILURE(Make(false, {5, 6, 7}));
  struct Case {
    const char* what;
    int32_t by;
    double above;  // WHERE A > above; below 0: no WHERE
    int64_t sortsize;
  };
  // WHERE A > 97 leaves a few rows, and threads without any: their sorts
  // stay out of the merge.
  for (const Case& c : std::vector<Case>{{"ascending, in memory", 1, -1, 0},
                                         {"descending, spilled", -1, -1, 4096},
                                         {"with WHERE, spilled", 1, 30, 2048},
                                         {"with WHERE, few rows, spilled", 1, 97, 256},
                                         {"with WHERE, few rows, in memory", -1, 97, 0}}) {
    SCOPED_TRACE(c.what);
    QV_YOEHDL* y = Open(8);
    y->rd.sortsize = c.sortsize;
    const bool where = c.above >= 0;
    if (where) {
      ASSERT_NO_FATAL_FAILURE(Where(y, Cmp(SQL_CGT, A(), WhNum(c.above))));
    }
    ASSERT_EQ(qvyoeordby(y, 1, &c.by), 0);
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    EXPECT_EQ(y->dp.dpmeth, qvswpev);
    bool eod = false;
    std::vector<WireRow> got = Frames(&eod);
    EXPECT_TRUE(eod);
    EXPECT_EQ(End(y), 0);
    std::vector<WireRow> want = Reference([&](double a) { return !where || a > c.above; });
    // The order of A holds; rows of equal A may come in any order.
    std::vector<double> keys;
    for (const WireRow& r : got) keys.push_back(ValueA((int)r.obsno));
    if (c.by < 0)
      EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
    else
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(Sorted(got), want);
  }
}

// The threads' sorts of a BY read keep their sorted bins in memory as runs
// within the machine's sort room, as the parallel sort does, instead of
// writing every bin beyond a thread's first to a spill file and reading it
// back; a sort size given for the table or the server is the limit, and
// then all of it goes to the bins (what goes beyond one is written).
TEST_F(Peval, ByReadSortsMayKeepTheirRunsInMemoryUnlessASortSizeIsSet) {
  struct Case {
    const char* what;
    int64_t table;   // the table's sort size (0: none)
    double server;   // the SORTSIZE option (0: not set)
    size_t want;     // 0: the default room
  };
  ASSERT_NO_FATAL_FAILURE(Make(false, {}));
  for (const Case& c : std::vector<Case>{{"no size", 0, 0, 0},
                                         {"the table's", 4096, 0, 4096},
                                         {"the server's", 0, 1 << 20, 1 << 20},
                                         {"the table's before the server's", 8192, 1 << 20, 8192}}) {
    SCOPED_TRACE(c.what);
    QV_YOEHDL* y = Open(8);
    y->rd.sortsize = c.table;
    size_t got = 0, room = 0, bins = 0;
    {
      // The server's options for this case alone.
      libtest::OptionBlock opts;
      if (c.server > 0) {
        ASSERT_EQ(opsetop(opts.p(), "SORTSIZE", &c.server, (int32_t)sizeof c.server), 0);
      }
      got = ByKeepMemory(y);
      room = std::min(srmemcap(), (size_t)INT32_MAX);
      bins = srmemsize();
    }
    if (c.want == 0) {
      EXPECT_EQ(got, room);
      // Room for more than the bins of the sorts, one per thread.
      EXPECT_GT(got, 2 * bins);
    } else {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(End(y), 0);
  }
}

// A client that leaves after the first rows of a BY read merged from
// several threads' sorts: the read stops its merge, whose thread fills the
// merge buffer ahead of the sender, before the buffer is freed (the
// sanitizer build sees a write into freed memory otherwise).
TEST_F(Peval, AByReadLeftAfterItsFirstRowsStopsItsMergeBeforeFreeingItsBuffer) {
  ASSERT_NO_FATAL_FAILURE(Make(false, {}));
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    QV_YOEHDL* y = Open(8);
    y->dp.netpsize = 64 * kRowLen;
    qvwirbf(y);
    const int sndbuf = 4096;  // the rows cannot all wait in the socket
    ASSERT_EQ(setsockopt(y->dp.dpcon, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf), 0);
    const int32_t by = 1;
    ASSERT_EQ(qvyoeordby(y, 1, &by), 0);
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    std::vector<WireRow> rows;
    bool mark = false;
    ASSERT_TRUE(qvtest::ReadFrame(client_, kRowLen, true, &rows, &mark));
    EXPECT_FALSE(mark);
    client_.Close();
    qvcleardp(y, 0);
    EXPECT_NE(y->dp.dprc, 0);
  }
}

TEST_F(Peval, ByColumnThatIsNotKeptIsRefusedBeforeAnyRow) {
  ASSERT_NO_FATAL_FAILURE(Make(false, {}));
  QV_YOEHDL* y = Open(4);
  const int32_t by = 1;
  ASSERT_EQ(qvyoeordby(y, 1, &by), 0);
  // Keep C alone.
  int32_t vars[2] = {0, 2};
  ASSERT_EQ(qvyoekeep(y, 1, reinterpret_cast<const unsigned char*>(vars)), 0);
  ASSERT_EQ(qvgetstart(y, 0, QV_GMSG_NOBYIX), 0);
  bool eod = true;
  EXPECT_TRUE(Frames(&eod).empty());
  EXPECT_FALSE(eod);
  EXPECT_EQ(End(y), kNotKept);
}

// The row buffers of a parallel read's threads are kept blocks, whatever
// their last user left in them: kept columns that leave gaps in the wire
// row send zeros there, and a dense keep list or whole rows send only what
// they hold.  Dirty blocks of every size the read could take are planted
// first.
TEST_F(Peval, KeptRowBuffersSendNoStaleBytes) {
  ASSERT_NO_FATAL_FAILURE(Make(false, {5, 64}));
  const std::vector<WireRow> whole = Reference([](double a) { return a > 9; });
  const long page = sysconf(_SC_PAGESIZE);
  struct Case {
    const char* what;
    std::vector<int32_t> vars;  // {npos, column} pairs; none: whole rows
    int32_t rowlen;
  };
  const Case cases[] = {
      {"C, a gap of 4, A", {0, 2, 12, 1}, 20},
      {"C then A", {0, 2, 8, 1}, 16},
      {"a gap of 3 first, A", {3, 1}, 11},
      {"whole rows", {}, kRowLen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hskeepdrop();
    for (long pages = 1; pages <= 96; pages++) {
      void* p = hskeepget((size_t)(pages * page));
      ASSERT_NE(p, nullptr);
      memset(p, 0xAB, (size_t)(pages * page));
      hskeepput(p, (size_t)(pages * page));
    }
    QV_YOEHDL* y = Open(4);
    if (!c.vars.empty())
      ASSERT_EQ(qvyoekeep(y, (int32_t)c.vars.size() / 2, reinterpret_cast<const unsigned char*>(c.vars.data())), 0);
    ASSERT_NO_FATAL_FAILURE(Where(y, Cmp(SQL_CGT, A(), WhNum(9))));
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    EXPECT_EQ(y->dp.dpmeth, qvswpev);
    bool eod = false;
    std::vector<WireRow> got = Frames(&eod, c.rowlen);
    EXPECT_TRUE(eod);
    EXPECT_EQ(End(y), 0);
    std::vector<WireRow> want;
    for (const WireRow& r : whole) {
      if (c.vars.empty()) {
        want.push_back(r);
        continue;
      }
      std::string row((size_t)c.rowlen, '\0');
      for (size_t k = 0; k + 1 < c.vars.size(); k += 2)
        memcpy(&row[(size_t)c.vars[k]], r.data.data() + (c.vars[k + 1] == 1 ? 0 : 8), 8);
      want.push_back(WireRow{r.obsno, row});
    }
    EXPECT_EQ(Sorted(got), want);
  }
  hskeepdrop();
}

// ------------------------------------------------------------ grouping

TEST_F(Peval, GroupedReadEqualsTheGroupingOracle) {
  ASSERT_NO_FATAL_FAILURE(Make(false, {5, 6, 1500}, "G"));
  QV_YOEHDL* y = Open(8, "G");
  ASSERT_EQ(gsinit(), 0);  // the grouping's thread key, as the worker's start makes it
  // SELECT A, SUM(A), COUNT(*) GROUP BY A over the whole table.
  whgskit::Plan p = whgskit::MakePlan(y->fid->vars, {{"", 1}, {"SUM", 1}, {"COUNT", 0}}, {1}, {});
  WHGS_HANDLE* h = nullptr;
  char* err = nullptr;
  ASSERT_EQ(whgsinit(nullptr, y->fid, &p.m, p.cols.data(), p.grp.data(), p.ord.data(), nullptr, 0, 8, &h, &err, 0),
            0)
      << (err ? err : "");
  QV_GRPCTX grp{};
  grp.gsh = h;
  grp.reclen = p.m.projlen;
  grp.blkfac = 7;
  grp.blksize = 7 * grp.reclen;
  y->grpctx = &grp;
  ASSERT_EQ(qvgetstart(y, 0, 0), 0);
  EXPECT_EQ(y->dp.dpmeth, qvswpev);
  bool eod = false;
  std::vector<WireRow> got = Frames(&eod, grp.reclen, false);
  EXPECT_TRUE(eod);
  EXPECT_EQ(End(y), 0);
  y->grpctx = nullptr;
  EXPECT_EQ(whgsfree(h), 0);
  free(err);
  // The oracle: per value of A its sum and count over the rows not deleted.
  std::map<double, std::pair<double, double>> want;
  for (const WireRow& r : Reference([](double) { return true; })) {
    double a = ValueA((int)r.obsno);
    want[a].first += a;
    want[a].second += 1;
  }
  std::map<double, std::pair<double, double>> have;
  for (const WireRow& r : got) {
    ASSERT_EQ(r.data.size(), 24u);
    double v[3];
    memcpy(v, r.data.data(), 24);
    EXPECT_EQ(have.count(v[0]), 0u) << "group " << v[0] << " twice";
    have[v[0]] = {v[1], v[2]};
  }
  EXPECT_EQ(have, want);
  gsterm();
}

// ------------------------------------------------------------ transcoding

// A Latin-3 table read by a UTF-8 client through the parallel WHERE scan,
// the transcoding failures counted as warnings: every thread converts its
// own rows through the open's one input transcoder, and what the close and
// the release report of the warnings covers the rows of all threads.

// A cursor maker that holds the first evaluation thread to ask until a
// second one has asked too, so that at least two threads convert rows at
// the same time.  Given up after a minute (g_met stays false).
std::mutex g_gatelock;
std::condition_variable g_gatecv;
int g_gatecalls = 0;
bool g_met = false;
hs_int32_t Gate(DA_FID* fid, da_flags_t iom, DA_IOCB** iocb) {
  {
    std::unique_lock<std::mutex> l(g_gatelock);
    if (++g_gatecalls == 2) {
      g_met = true;
      g_gatecv.notify_all();
    } else if (g_gatecalls == 1) {
      g_gatecv.wait_for(l, std::chrono::minutes(1), [] { return g_met; });
    }
  }
  return g_getiocb(fid, iom, iocb);
}

class PevalTranscode : public Peval {
 protected:
  void SetUp() override {
    Peval::SetUp();
    saved_ = dagcb->nlstranscode;
    dagcb->nlstranscode = 1;  // tables keep their own encoding
    yhe_->flags |= QV_YHE_TPWARN;
  }
  void TearDown() override {
    dagcb->nlstranscode = saved_;
    Peval::TearDown();
  }
  // Table `name` in Latin-3: N the row number, C (8 bytes) the value of
  // `kind(i)`; the rows as the client gets them in want_.
  template <typename Kind>
  void MakeLatin3(const char* name, Kind kind) {
    // Latin-3 0xE9 is e acute, two bytes in UTF-8; 0xA5 is no character
    // of Latin-3 and goes out as the replacement character.
    static const char* const kStored[] = {"abc", "\xe9\xe9\xe9\xe9\xe9", "\xa5\x61\x62"};
    static const char* const kWire[] = {"abc", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "\xef\xbf\xbd\x61\x62"};
    std::string buf;
    want_.clear();
    for (int i = 1; i <= kRows; ++i) {
      std::string r(kRowLen, ' ');
      double n = i;
      memcpy(&r[0], &n, 8);
      const int k = kind(i);
      memcpy(&r[8], kStored[k], strlen(kStored[k]));
      buf += r;
      std::string w = r.substr(0, 8) + (std::string(kWire[k]) + std::string(8, ' ')).substr(0, 8);
      want_.push_back(WireRow{i, w});
    }
    Defs d({{"N", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    DA_OPNSTR r = testkit::DataRequest(name, DA_OMOUTPUT, U_LATIN3_CE);
    r.idxsegsize = kSegSize;
    DA_FID* f = nullptr;
    DA_LIB* lp = yhe_->lib;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), kRows));
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  int32_t saved_ = 0;
  std::vector<WireRow> want_;
};

TEST_F(PevalTranscode, WarningsOfAllThreadsAreCountedOnce) {
  struct Case {
    const char* name;
    int (*kind)(int);  // 0 converts, 1 is cut, 2 has a character with no mapping
    int32_t status;    // what the close answers (0: either warning)
  } cases[] = {
      {"cut", [](int i) { return i % 3 == 0 ? 0 : 1; }, 0x41b},
      {"unmapped", [](int i) { return i % 4 == 0 ? 0 : 2; }, 0x41d},
      {"both", [](int i) { return i % 3; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(MakeLatin3(c.name, c.kind));
    uint32_t cut = 0, unmapped = 0;
    for (int i = 1; i <= kRows; ++i) {
      cut += c.kind(i) == 1;
      unmapped += c.kind(i) == 2;
    }
    QV_YOEHDL* y = Open(8, c.name);
    ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, "", 0, 0, &y->wire.wireenv), 0);
    qvtpneeded(y);
    ASSERT_EQ(y->wire.tpflags, QV_TP_READ);
    ASSERT_NO_FATAL_FAILURE(Where(y, Cmp(SQL_CGT, WhName("N", 8, 1), WhNum(0))));
    ASSERT_NE(y->wh.whflags & WH_EVAL2, 0);
    DA_FID* m = y->wh.whctx[0].mfid;
    g_getiocb = m->head.mt.getiocb;
    g_gatecalls = 0;
    g_met = false;
    m->head.mt.getiocb = Gate;
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    EXPECT_EQ(y->dp.dpmeth, qvswpev);
    bool eod = false;
    std::vector<WireRow> got = Sorted(Frames(&eod));
    EXPECT_TRUE(eod);
    EXPECT_EQ(End(y), 0);
    m->head.mt.getiocb = g_getiocb;
    EXPECT_TRUE(g_met);
    EXPECT_EQ(got, want_);
    if (c.status != 0)
      EXPECT_EQ(y->wire.itpstat, c.status);
    else
      EXPECT_TRUE(y->wire.itpstat == 0x41b || y->wire.itpstat == 0x41d) << std::hex << y->wire.itpstat;
    testkit::CaptureStdout out;
    EXPECT_EQ(qvfryoe(y, 0), 0);
    const std::string log = out.Finish();
    const std::string line = "TRUNCWARN lost input data: Member=" + std::string(c.name) + " TRUNC=" +
                             std::to_string(cut) + " times MAP=" + std::to_string(unmapped) + " times";
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
}

}  // namespace qvpeval_test
