// The buffered table scan: one buffer on plain tables, two buffers with a
// read-ahead thread on compressed ones; the row range, deleted rows, the
// stop flag, statuses between the threads, the allocation fallback, and
// one sequence of rows from both routines.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../sda/libtest.h"
#include "../sda/metatest.h"
#include "../sda/opentest.h"
#include "dacur.h"
#include "dahelp.h"
#include "dalk.h"
#include "damdf.h"
#include "daopn.h"
#include "qvdsc.h"
#include "qvgcb.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "hsnls.h"
#include "tkstorage.h"

namespace qvdsc_test {

// (row number, row value) as delivered.
using Seq = std::vector<std::pair<int64_t, double>>;

struct Got {
  Seq rows;
  int calls = 0;
  int stopAfter = 0;          // set the stop flag after this many calls
  int failAfter = 0;          // answer failWith after this many calls
  int32_t failWith = 0;
  QV_YOEHDL* yoe = nullptr;
};

int32_t Collect(void* parm, int64_t obsno, DA_IOB* iob) {
  Got* g = static_cast<Got*>(parm);
  g->calls++;
  for (int32_t i = 0; i < iob->numobs; i++) {
    double v;
    memcpy(&v, iob->bufptr + (size_t)i * 8, 8);
    g->rows.emplace_back(iob->obsvec ? iob->obsvec[i] : obsno + i, v);
  }
  if (g->stopAfter && g->calls == g->stopAfter) __atomic_store_n(&g->yoe->dp.interrupt, 1, __ATOMIC_SEQ_CST);
  if (g->failAfter && g->calls == g->failAfter) return g->failWith;
  return 0;
}

class Dsc : public testkit::StorageEnv {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qvtest::ThreadServiceStarted());
    if (!HSGCB->nlsgcb) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    StorageEnv::SetUp();
    libtest::LibReq r(dir());
    r.create = 1;
    ASSERT_GE(dagtlib(r.get(), &lib_), 0);
    gcb_ = static_cast<QVDGCB*>(calloc(1, sizeof(QVDGCB)));
    gcb_->maxobsbuf = 4096;
  }
  void TearDown() override {
    for (QV_YOEHDL* y : yoes_) {
      y->fid->head.mt.closefid(y->fid);
      free(y);
    }
    free(gcb_);
    qvdscalloc = malloc;
    if (lib_) lib_->mt.freelib(lib_);
    StorageEnv::TearDown();
  }
  // A one-column table of `rows` rows valued 1..rows, small blocks, with
  // the rows of `del` deleted; compressed when asked.
  void Make(const char* name, int rows, bool compressed, const std::vector<int64_t>& del = {}) {
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.idxsegsize = 64;  // the segment of the deleted-row map
    if (compressed) {
      r.blocksize = 1024;
      r.flags = DA_OF_COMPRESS;
      memcpy(r.diskcomp, "RYXORLLC", 8);
    }
    DA_FID* f = nullptr;
    ASSERT_EQ(lib_->mt.openfid(lib_, &r, &f), 0);
    opentest::Defs d({{"X", DA_NSNUM, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    if (rows > 0) {
      std::vector<double> vals((size_t)rows);
      for (int i = 0; i < rows; i++) vals[(size_t)i] = i + 1;
      ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, reinterpret_cast<char*>(vals.data()), rows * 8, rows));
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    if (!del.empty()) {
      DA_OPNSTR u = metatest::Request(name, DA_OMUPDATE);
      ASSERT_EQ(lib_->mt.openfid(lib_, &u, &f), 0);
      for (int64_t d : del) ASSERT_EQ(f->head.mt.delobs(f, d), 0);
      ASSERT_EQ(f->head.mt.closefid(f), 0);
    }
  }
  QV_YOEHDL* Open(const char* name, int opnmode = 0x1) {
    DA_OPNSTR r = metatest::Request(name, DA_OMINPUT);
    r.blocksize = 1024;  // small buffers: several per scan
    DA_FID* f = nullptr;
    EXPECT_GE(lib_->mt.openfid(lib_, &r, &f), 0);
    QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
    y->fid = f;
    y->gcb = gcb_;
    y->opnmode = opnmode;
    yoes_.push_back(y);
    return y;
  }
  // Scans rows first..last of the table; the status in *rc.
  Got Scan(QV_YOEHDL* y, int64_t first, int64_t last, int32_t* rc, int wanted = 1, Got g = {}) {
    g.yoe = y;
    QV_DSCHDL* h = nullptr;
    EXPECT_EQ(qvgtdsc(y, wanted, &h), 0);
    if (!h) return g;
    if (first) h->firstobs = first;
    h->lastobs = last;
    *rc = h->scandata(h, Collect, &g);
    EXPECT_EQ(qvfrdsc(h), 0);
    return g;
  }

  DA_LIB* lib_ = nullptr;
  QVDGCB* gcb_ = nullptr;
  std::vector<QV_YOEHDL*> yoes_;
};

Seq Expected(int64_t first, int64_t last, const std::vector<int64_t>& del) {
  Seq s;
  for (int64_t i = first; i <= last; i++) {
    bool gone = false;
    for (int64_t d : del) gone = gone || d == i;
    if (!gone) s.emplace_back(i, (double)i);
  }
  return s;
}

QV_BUF* Buf0(QV_DSCHDL* h) { return reinterpret_cast<QV_BUF*>(h->memp); }

TEST_F(Dsc, BuffersAndRoutineFollowTheTable) {
  Make("P", 1000, false);
  Make("C", 1000, true, {5});
  QV_DSCHDL* h = nullptr;
  QV_YOEHDL* p = Open("P");
  ASSERT_EQ(qvgtdsc(p, 1, &h), 0);
  EXPECT_EQ(h->nbuf, 1);
  EXPECT_EQ(h->scandata, qvdscio);
  EXPECT_EQ(h->firstobs, 1);
  EXPECT_EQ(h->lastobs, 0);
  int32_t bf = p->fid->blockfactor;
  ASSERT_GT(bf, 0);
  EXPECT_EQ(h->bufobs % bf, 0);  // whole blocks, bounded by MAXOBSBUF
  EXPECT_LE((int64_t)h->bufobs * 8, std::max<int64_t>(4096, bf * 8));
  EXPECT_EQ(h->iobufsize, h->bufobs * 8);
  EXPECT_LT(h->bufobs, 200);  // the fixtures span several buffers
  EXPECT_EQ(qvfrdsc(h), 0);
  QV_YOEHDL* c = Open("C");
  ASSERT_EQ(qvgtdsc(c, 1, &h), 0);
  EXPECT_EQ(h->nbuf, 2);
  EXPECT_EQ(h->scandata, qvdscmt);
  EXPECT_FALSE(h->hastid);
  EXPECT_LT(h->bufobs, 200);
  EXPECT_NE(Buf0(h)->iob.obsvec, nullptr);  // deleted rows: row numbers kept
  EXPECT_EQ(qvfrdsc(h), 0);
}

// The range cases on a plain table (one buffer) and a compressed one (two
// buffers), each with and without deleted rows (row-number vectors).
TEST_F(Dsc, RowRangesOnBothRoutines) {
  const std::vector<int64_t> del = {3, 130, 131, 400, 999};
  Make("P", 1000, false);
  Make("PD", 1000, false, del);
  Make("C", 1000, true);
  Make("CD", 1000, true, del);
  Make("E", 0, false);
  Make("EC", 0, true);
  struct Case {
    const char* table;
    int64_t first, last;
    bool deleted;
  };
  const Case cases[] = {
      {"P", 0, 0, false},     {"C", 0, 0, false},    {"PD", 0, 0, true},     {"CD", 0, 0, true},
      {"P", 7, 501, false},   {"C", 7, 501, false},  {"PD", 2, 131, true},   {"CD", 2, 131, true},
      {"PD", 1, 999, true},   {"CD", 1, 999, true},  {"P", 1000, 0, false},  {"C", 1000, 0, false},
      {"P", 1, 1, false},     {"CD", 400, 400, true}, {"PD", 129, 132, true}, {"C", 998, 5000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.table) + " " + std::to_string(k.first) + ".." + std::to_string(k.last));
    int32_t rc = -1;
    Got g = Scan(Open(k.table), k.first, k.last, &rc, 100);
    EXPECT_EQ(rc, 0);
    int64_t last = k.last ? std::min<int64_t>(k.last, 1000) : 1000;
    EXPECT_EQ(g.rows, Expected(k.first ? k.first : 1, last, k.deleted ? del : std::vector<int64_t>{}));
  }
  // No rows, or a first row past the end: 0 and no callback.
  for (const char* t : {"E", "EC", "P", "C"}) {
    SCOPED_TRACE(t);
    int32_t rc = -1;
    Got g = Scan(Open(t), t[0] == 'E' ? 0 : 1001, 0, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g.calls, 0);
  }
}

TEST_F(Dsc, BothRoutinesDeliverOneSequence) {
  const std::vector<int64_t> del = {1, 2, 64, 65, 66, 500, 777, 1200};
  Make("P", 1300, false, del);
  Make("C", 1300, true, del);
  for (int wanted : {1, 300, 5000}) {
    int32_t rc1 = -1, rc2 = -1;
    Got a = Scan(Open("P"), 0, 0, &rc1, wanted);
    Got b = Scan(Open("C"), 0, 0, &rc2, wanted);
    EXPECT_EQ(rc1, 0);
    EXPECT_EQ(rc2, 0);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.rows, Expected(1, 1300, del));
  }
  // Reading deleted rows as well (open mode 0x2000): every row, no vector.
  int32_t rc = -1;
  Got all = Scan(Open("C", 0x1 | 0x2000), 0, 0, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(all.rows.size(), 1300u);
}

TEST_F(Dsc, StopFlagCallbackStatusAndEarlyFree) {
  Make("P", 1000, false);
  Make("C", 1000, true);
  for (const char* t : {"P", "C"}) {
    SCOPED_TRACE(t);
    int32_t rc = 0;
    Got stop;
    stop.stopAfter = 1;
    Got g = Scan(Open(t), 0, 0, &rc, 1, stop);
    EXPECT_EQ(rc, QV_DSC_RC_STOP);
    EXPECT_LT(g.rows.size(), 1000u);
    // A callback status ends the scan; the handle is freed with the
    // read-ahead thread still waiting, which is stopped and joined.
    Got fail;
    fail.failAfter = 1;
    fail.failWith = 0x1234;
    g = Scan(Open(t), 0, 0, &rc, 1, fail);
    EXPECT_EQ(rc, 0x1234);
    EXPECT_EQ(g.calls, 1);
  }
  // A handle freed without being scanned.
  QV_DSCHDL* h = nullptr;
  ASSERT_EQ(qvgtdsc(Open("C"), 1, &h), 0);
  EXPECT_EQ(qvfrdsc(h), 0);
}

int32_t gShareCalls = 0;
int32_t FailShare(DA_FID*, int32_t mode) {
  gShareCalls++;
  return mode == DA_SHRREAD && gShareCalls > 2 ? (int32_t)0x80000230 : 0;
}

// The statuses of reads and of shared reading end both routines alike,
// after the buffers read before them.
TEST_F(Dsc, ReadStatusesEndBothRoutinesAlike) {
  Make("P", 1000, false);
  Make("C", 1000, true);
  for (const char* t : {"P", "C"}) {
    SCOPED_TRACE(t);
    QV_YOEHDL* y = Open(t);
    y->fid->head.mt.setshare = FailShare;
    gShareCalls = 0;
    int32_t rc = 0;
    Got g = Scan(y, 0, 0, &rc);
    EXPECT_EQ(rc, (int32_t)0x80000230);
    EXPECT_EQ(g.calls, 1);  // one read succeeded before the refusal
    y->fid->head.mt.setshare = nullptr;
  }
  // A positive read status (a warning) is not taken for a good read: it
  // ends the scan and is returned by both routines.
  static hs_int32_t (*realRead)(DA_IOCB*, int32_t) = nullptr;
  static int reads = 0;
  auto warnOnSecond = [](DA_IOCB* c, int32_t n) -> hs_int32_t {
    hs_int32_t rc = realRead(c, n);
    return ++reads == 2 && rc == 0 ? 0x20d : rc;
  };
  Seq seen[2];
  int i = 0;
  for (const char* t : {"P", "C"}) {
    SCOPED_TRACE(t);
    QV_YOEHDL* y = Open(t);
    QV_DSCHDL* h = nullptr;
    ASSERT_EQ(qvgtdsc(y, 1, &h), 0);
    realRead = h->iocb->mt.dareadv;
    h->iocb->mt.dareadv = warnOnSecond;
    reads = 0;
    Got g;
    g.yoe = y;
    EXPECT_EQ(h->scandata(h, Collect, &g), 0x20d);
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(qvfrdsc(h), 0);
    seen[i++] = g.rows;
  }
  EXPECT_EQ(seen[0], seen[1]);
}

size_t gAllocLimit = 0;
std::vector<size_t> gAsked;
void* LimitedAlloc(size_t n) {
  gAsked.push_back(n);
  return n > gAllocLimit ? nullptr : malloc(n);
}

TEST_F(Dsc, AFailedAllocationHalvesTheBufferDownToOneBlock) {
  gcb_->maxobsbuf = 1 << 20;
  Make("P", 4000, false);
  QV_YOEHDL* y = Open("P");
  int32_t bf = y->fid->blockfactor;
  ASSERT_GT(bf, 0);
  ASSERT_LT(bf * 4, 4000);
  qvdscalloc = LimitedAlloc;
  // Room for about two blocks: the buffer shrinks to fit and still scans.
  gAllocLimit = (size_t)bf * 8 * 2 + 256;
  gAsked.clear();
  QV_DSCHDL* h = nullptr;
  ASSERT_EQ(qvgtdsc(y, 4000, &h), 0);
  EXPECT_GT(gAsked.size(), 1u);
  EXPECT_LE(h->bufobs, 2 * bf);
  EXPECT_EQ(h->bufobs % bf, 0);
  Got g;
  g.yoe = y;
  EXPECT_EQ(h->scandata(h, Collect, &g), 0);
  EXPECT_EQ(g.rows, Expected(1, 4000, {}));
  EXPECT_EQ(qvfrdsc(h), 0);
  // Not even one block: 0x8000034c after trying one block.
  gAllocLimit = 16;
  gAsked.clear();
  h = nullptr;
  EXPECT_EQ(qvgtdsc(y, 4000, &h), QV_DSC_RC_NOMEM);
  EXPECT_EQ(h, nullptr);
  ASSERT_FALSE(gAsked.empty());
  EXPECT_LT(gAsked.back(), (size_t)bf * 8 + 256);
  for (size_t k = 1; k < gAsked.size(); k++) EXPECT_LT(gAsked[k], gAsked[k - 1]);
}

}  // namespace qvdsc_test
