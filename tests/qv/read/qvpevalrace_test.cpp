// The hand-out of work units to the evaluation threads, read again and
// again: a WHERE that keeps rows only in the first segments of a table of
// many small segments, eight threads, rows handed through the in-process
// tunnel as the SQL engine takes them.  Every read must give exactly the
// kept rows: a unit claimed twice would give a row twice, a unit skipped
// (a thread that starts late or ends early, a read that starts where an
// earlier one left off) would lose the first rows.  Reads of one open
// follow one another, some of them stopped after their first buffer, some
// bounded by a row range that is then cleared; fresh opens too.  Row scans,
// index segments and index batches.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "hsnls.h"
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

namespace qvpevalrace_test {

using opentest::Defs;
using testkit::WhName;
using testkit::WhNode;
using testkit::WhNum;
using testkit::WhOp;

constexpr int32_t kRowLen = 16;  // A numeric 8 (the row's number), C character 8
constexpr int kRows = 4096;
constexpr int32_t kSegSize = 64;  // 64 segments
constexpr int kKept = 2 * kSegSize;  // the WHERE keeps the first two segments

// A cursor maker whose second call ends its thread as an abandoned request
// does (hsabort with no abort jump: the thread exits); the first call waits
// for it (a minute at most), so that two threads take work.
std::atomic<int> g_calls{0};
std::mutex g_mu;
std::condition_variable g_cv;
bool g_ended = false;
hs_int32_t (*g_getiocb)(DA_FID*, da_flags_t, DA_IOCB**) = nullptr;
hs_int32_t EndsSecondThread(DA_FID* fid, da_flags_t iom, DA_IOCB** iocb) {
  const int call = g_calls.fetch_add(1);
  if (call == 1) {
    {
      std::lock_guard<std::mutex> l(g_mu);
      g_ended = true;
    }
    g_cv.notify_all();
    hsabort(4242);
  }
  if (call == 0) {
    std::unique_lock<std::mutex> l(g_mu);
    g_cv.wait_for(l, std::chrono::minutes(1), [] { return g_ended; });
  }
  return g_getiocb(fid, iom, iocb);
}

class PevalRace : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    QVDRECORD = 0;
    g_->maxwhthreads = 8;
  }
  void TearDown() override {
    QVDRECORD = 1;
    LibraryTest::TearDown();
  }

  // Table `name`: A the row's number, C "r<i>"; an index on A when asked.
  void Make(const char* name, bool index) {
    std::string buf;
    for (int i = 1; i <= kRows; ++i) {
      std::string r(kRowLen, ' ');
      const double a = i;
      memcpy(&r[0], &a, 8);
      const std::string c = "r" + std::to_string(i);
      memcpy(&r[8], c.data(), c.size());
      buf += r;
    }
    Defs d({{"A", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.idxsegsize = kSegSize;
    DA_FID* f = nullptr;
    DA_LIB* lp = yhe_->lib;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), kRows));
    if (index) {
      ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "A", 0x240, 1, buf, kRows));
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }

  // An input open of `name` with eight evaluation threads and the WHERE
  // A <= kKept.
  QV_YOEHDL* Open(const char* name, bool batches = false) {
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, name, name, false);
    if (batches) y->wh.whoflags = 0x1;  // index batches allowed
    y->dp.netpsize = 8 * kRowLen;  // small buffers: many hand-overs
    qvwirbf(y);
    y->wh.ev1method = QV_EV1PAR;
    y->wh.ev2method = QV_EV2PAR;
    y->wh.whthreads = 8;
    const std::string w = testkit::WhEncode(WhOp(SQL_CLE, {WhName("A", 8, 1), WhNum(kKept)}));
    EXPECT_EQ(qvyoewset(y, w.data(), (int32_t)w.size(), nullptr, 0), 0);
    return y;
  }

  // One read through the tunnel: the row numbers it gave (A), in the order
  // they came, at most `most` buffers (-1: all).  The read's status in *rc.
  static std::vector<int> Read(QV_YOEHDL* y, int most, int32_t* rc) {
    std::vector<int> got;
    *rc = qvgetstart(y, QV_GCP_TUNNEL, 0);
    if (*rc != 0) return got;
    for (int b = 0; most < 0 || b < most; ++b) {
      unsigned char* rows = nullptr;
      int32_t n = 0, len = 0, off = 0;
      *rc = qvgetnext(y, &rows, &n, &len, &off);
      if (!rows) break;
      for (int32_t i = 0; i < n; ++i) {
        double a = 0;
        memcpy(&a, rows + (size_t)i * (size_t)len + (size_t)off, 8);
        got.push_back((int)a);
      }
    }
    const int32_t end = qvgetterm(y);
    if (*rc == 0) *rc = end;
    return got;
  }

  testkit::TempDir dir_;
};

// The ways the threads share a read out: each is a test of its own, so
// that the program's shards share the rounds out (under ThreadSanitizer
// the three in one test held their shard for over a minute).
struct Mode {
  const char* what;
  const char* name;
  bool index, batches;
  int32_t plan;  // the plan's evaluation kind
};
const Mode kModes[] = {{"RowScan", "S", false, false, WH_EVAL2},
                       {"IndexSegments", "I", true, false, WH_EVAL1 | WH_SEGLIST},
                       {"IndexBatches", "I", true, true, WH_EVAL3 | WH_EVAL4}};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.what; }

class PevalRaceModes : public PevalRace, public ::testing::WithParamInterface<Mode> {};

TEST_P(PevalRaceModes, EveryReadGivesEachKeptRowOnce) {
  std::vector<int> want(kKept);
  for (int i = 0; i < kKept; ++i) want[(size_t)i] = i + 1;
  const Mode& mode = GetParam();
  SCOPED_TRACE(mode.what);
  const char* name = mode.name;
  const bool batches = mode.batches;
  ASSERT_NO_FATAL_FAILURE(Make(name, mode.index));
  QV_YOEHDL* y = Open(name, batches);
  ASSERT_NE(y->wh.whflags & mode.plan, 0) << std::hex << y->wh.whflags;
  int bad = 0;
  for (int round = 0; round < 400 && bad < 3; ++round) {
    if (round % 40 == 39) y = Open(name, batches);  // a fresh open now and then
    int32_t rc = 0;
    if (round % 7 == 3) {
      // A read left after its first buffer.
      (void)Read(y, 1, &rc);
      EXPECT_EQ(rc, 0) << round;
    } else if (round % 11 == 5) {
      // A read bounded by a row range inside the kept rows, then cleared.
      y->rd.firstobs = 70;
      y->rd.lastobs = 100;
      std::vector<int> part = Read(y, -1, &rc);
      std::sort(part.begin(), part.end());
      std::vector<int> in(want.begin() + 69, want.begin() + 100);
      EXPECT_EQ(part, in) << round;
      y->rd.firstobs = 0;
      y->rd.lastobs = 0;
    }
    std::vector<int> got = Read(y, -1, &rc);
    EXPECT_EQ(rc, 0) << round;
    std::sort(got.begin(), got.end());
    if (got != want) {
      ++bad;
      ADD_FAILURE() << "round " << round << ": " << got.size() << " rows, first "
                    << (got.empty() ? -1 : got.front());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, PevalRaceModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.what); });

// An evaluation thread that ends inside the read (an abandoned request)
// loses the rows it held and stops the others: the consumer is told of a
// failure, not handed a short read as if it had ended well.
TEST_F(PevalRace, AThreadEndingInsideTheReadFailsTheRead) {
  ASSERT_NO_FATAL_FAILURE(Make("S", false));
  QV_YOEHDL* y = Open("S");
  ASSERT_NE(y->wh.whctx, nullptr);
  DA_FID* m = y->wh.whctx[0].mfid;
  g_getiocb = m->head.mt.getiocb;
  g_calls = 0;
  g_ended = false;
  m->head.mt.getiocb = EndsSecondThread;
  int32_t rc = 0;
  std::vector<int> got = Read(y, -1, &rc);
  m->head.mt.getiocb = g_getiocb;
  ASSERT_GE(g_calls.load(), 2);
  EXPECT_NE(rc, 0) << got.size() << " rows of " << kKept << " and no failure";
  // The next read of the open table is whole again.
  got = Read(y, -1, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got.size(), (size_t)kKept);
}

}  // namespace qvpevalrace_test
