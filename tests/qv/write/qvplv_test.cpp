// Loading a cluster partitioned by value and setting its ranges, over real
// clusters: the routing of rows to members on the producer's thread and on
// range-check threads (rows in no range, overlapping ranges, the thread
// counts), the row count and header at term, a member failure inside a
// range-check thread, the end-buffer call; and the WHERE range request
// (92): the collection of the texts, the hand-over with the last one, the
// refusals and the discards.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <endian.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "dacl.h"
#include "dacur.h"
#include "datbl.h"
#include "ixbld.h"
#include "ixfw.h"
#include "qvmeth.h"
#include "qvplint.h"
#include "qvpllib.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvyoekit.h"
#include "testkit.h"
#include "tkwhere.h"
#include "wh.h"

namespace qvplv_test {

using opentest::Defs;
using testkit::WhEncode;
using testkit::WhName;
using testkit::WhNode;
using testkit::WhNum;
using testkit::WhOp;

constexpr int32_t kObslen = 16;  // X, Y: numbers

WhNode X() { return WhName("X", 8, 1); }
WhNode Cmp(int code, WhNode a, WhNode b) { return WhOp(code, {std::move(a), std::move(b)}); }
WhNode And(WhNode a, WhNode b) { return WhOp(SQL_LAND, {std::move(a), std::move(b)}); }
WhNode Below(double v) { return Cmp(SQL_CLT, X(), WhNum(v)); }
WhNode Between(double lo, double hi) { return And(Cmp(SQL_CGE, X(), WhNum(lo)), Cmp(SQL_CLT, X(), WhNum(hi))); }

// A member range as the set-range operation takes it: its length (4 bytes,
// host order), then the clause.
std::string RangeText(const std::string& clause) {
  int32_t len = (int32_t)clause.size();
  return std::string((const char*)&len, 4) + clause;
}

struct Row {
  double x, y;
};
std::string Bytes(const std::vector<Row>& rows) { return std::string((const char*)rows.data(), rows.size() * kObslen); }

// The rows 0..n-1: y the row's number, x spread over 0..39 (so every range
// below gets rows, and some rows fall in none).
std::vector<Row> Spread(int n) {
  std::vector<Row> v;
  for (int i = 0; i < n; i++) v.push_back({(double)((i * 7) % 40), (double)i});
  return v;
}

// The member of each row, as the first range that holds it (else the last).
std::vector<std::vector<Row>> Expected(const std::vector<Row>& rows, const std::vector<std::pair<double, double>>& r) {
  std::vector<std::vector<Row>> out(r.size() + 1);
  for (const Row& row : rows) {
    size_t m = 0;
    while (m < r.size() && !(row.x >= r[m].first && row.x < r[m].second)) m++;
    out[m].push_back(row);
  }
  return out;
}

// Stand-ins planted in slots of storage.
struct Plant {
  static inline hs_int32_t failrc = (hs_int32_t)0x80000599;
  static inline DA_FIDMT savedmt = {};
  static inline int setranges = 0;
  static inline std::vector<std::string> texts;
  static inline bool failset = false;
  // While `held` is set a failing write waits before it fails.
  static inline std::atomic<bool> held = false;
  static hs_int32_t FailWrite(DA_IOCB*, int32_t) {
    held.wait(true);
    return failrc;
  }
  static hs_int32_t FailingCursor(DA_FID* f, da_flags_t mode, DA_IOCB** out) {
    hs_int32_t rc = savedmt.getiocb(f, mode, out);
    if (rc == 0 && *out) (*out)->mt.dawritev = FailWrite;
    return rc;
  }
  static void Release() {
    held = false;
    held.notify_all();
  }
  static hs_int32_t FailForce(DA_FID*, da_flags_t) { return failrc; }
  static hs_int32_t RecordSetrange(DA_FID* f, int32_t count, char** v) {
    ++setranges;
    texts.clear();
    for (int32_t i = 0; i < count; i++) {
      int32_t len = 0;
      memcpy(&len, v[i], 4);
      texts.emplace_back(v[i], (size_t)len + 4);
    }
    if (failset) return failrc;
    return savedmt.setrange(f, count, v);
  }
};

class ValueCluster : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(whgblinit(), 0);
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    SetInt("MAXIOBUF", 40 * kObslen);
    Plant::setranges = 0;
    Plant::failset = false;
    Plant::held = false;
  }
  void TearDown() override {
    Plant::Release();  // a write a failed test left waiting
    if (fid_) {
      EXPECT_EQ(fid_->head.mt.closefid(fid_), 0);
      fid_ = nullptr;
    }
    LibraryTest::TearDown();
  }
  void SetInt(const char* name, int32_t v) { ASSERT_EQ(opsetop(opts_.p(), name, &v, sizeof v), 0) << name; }

  // Cluster `name` of X, Y open for creation with `n` ranges announced.
  DA_FID* NewCluster(const char* name, int32_t n, DA_LIB* lp = nullptr) {
    if (!lp) lp = yhe_->lib;
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.flags = DA_OF_CLUSTER;
    r.gennum_max = n;
    r.rangesize = n;
    r.idxsegsize = 64;
    DA_FID* f = nullptr;
    EXPECT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    if (!f) return nullptr;
    Defs d({{"X", DA_NSNUM, 8}, {"Y", DA_NSNUM, 8}});
    EXPECT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    return f;
  }
  // The cluster with a member per range [lo, hi) and a last member.
  void Cluster(const char* name, const std::vector<std::pair<double, double>>& ranges, DA_LIB* lp = nullptr) {
    fid_ = NewCluster(name, (int32_t)ranges.size(), lp);
    ASSERT_NE(fid_, nullptr);
    std::vector<std::string> texts;
    for (const auto& [lo, hi] : ranges) texts.push_back(RangeText(WhEncode(Between(lo, hi))));
    std::vector<char*> ptrs;
    for (std::string& t : texts) ptrs.push_back(t.data());
    ASSERT_EQ(fid_->head.mt.setrange(fid_, (int32_t)ptrs.size(), ptrs.data()), 0);
  }
  DA_FID* Member(int32_t m) {
    DA_MEMINFO mi;
    memset(&mi, 0, sizeof mi);
    mi.gennum = m;
    EXPECT_EQ(fid_->head.mt.getinfo(fid_, DA_INFOMEM, &mi), 0);
    return mi.mfid;
  }
  std::vector<Row> Read(DA_FID* f) {
    std::vector<Row> out;
    for (const std::string& b : qvtest::StoredRows(f)) {
      Row r;
      memcpy(&r, b.data(), kObslen);
      out.push_back(r);
    }
    return out;
  }
  // Loads the rows through a type 2 handle made for batches of `addsize`
  // rows, in batches of 256, 2 and 100 rows in turn; the threads the
  // handle ran.
  int32_t Load(const std::vector<Row>& rows, int32_t addsize) {
    int intr = 0;
    PL_HANDLE* h = nullptr;
    EXPECT_EQ(plinit2(0, "C", 1, fid_, nullptr, 3, addsize, 1, 1, &intr, &h), 0);
    if (!h) return -1;
    EXPECT_EQ(h->mt->plstart(h), 0);
    int32_t threads = qvpl::PvThreadsRunning(h);
    std::string b = Bytes(rows);
    const size_t batches[] = {256, 2, 100};
    size_t at = 0;
    for (int i = 0; at < rows.size(); i++) {
      size_t k = std::min(batches[i % 3], rows.size() - at);
      EXPECT_EQ(h->mt->pladd(h, b.data() + at * kObslen, (int)k), 0);
      at += k;
    }
    EXPECT_EQ(h->mt->plstop(h), 0);
    EXPECT_EQ(h->mt->plterm(h, 0), 0);
    return threads;
  }
  // Loads the rows into cluster `name`, open as `f`, through a type 1
  // handle with `workers` workers (the handle closes f and its library at
  // term), then opens the cluster for input as fid_.
  void LoadTypeOne(DA_FID* f, const char* name, const std::vector<Row>& rows, int workers) {
    int intr = 0;
    PL_HANDLE* h = nullptr;
    ASSERT_EQ(plinit(0, name, (int)strlen(name), f, 3, 0, workers, &intr, &h), 0);
    ASSERT_EQ(h->mt->plstart(h), 0);
    std::string b = Bytes(rows);
    ASSERT_EQ(h->mt->pladd(h, b.data(), (int)rows.size()), 0);
    ASSERT_EQ(h->mt->plstop(h), 0);
    ASSERT_EQ(h->mt->plterm(h, 0), 0);
    DA_OPNSTR r = metatest::Request(name, DA_OMINPUT);
    ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &fid_), 0);
  }
  // Cluster `name` with two ranges, started for batches of 64 rows on two
  // range-check threads, its member 0 writing through Plant::FailWrite.
  void StartFailingMember(const char* name, int* intr, PL_HANDLE** h) {
    SetInt("MAXRNGTHREADS", 2);
    ASSERT_NO_FATAL_FAILURE(Cluster(name, {{0, 10}, {11, 20}}));
    DA_FID* m0 = Member(0);
    ASSERT_NE(m0, nullptr);
    Plant::savedmt = m0->head.mt;
    m0->head.mt.getiocb = Plant::FailingCursor;
    int32_t rc = plinit2(0, name, (int)strlen(name), fid_, nullptr, 2, 64, 1, 1, intr, h);
    m0->head.mt.getiocb = Plant::savedmt.getiocb;
    ASSERT_EQ(rc, 0);
    ASSERT_EQ((*h)->mt->plstart(*h), 0);
    ASSERT_EQ(qvpl::PvThreadsRunning(*h), 2);
  }
  std::vector<std::vector<Row>> Contents(size_t members) {
    std::vector<std::vector<Row>> out;
    for (size_t m = 0; m < members; m++) out.push_back(Read(Member((int32_t)m)));
    return out;
  }

  DA_FID* fid_ = nullptr;
  testkit::TempDir dir_;
  libtest::OptionBlock opts_;
};

bool Same(const std::vector<std::vector<Row>>& a, const std::vector<std::vector<Row>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t m = 0; m < a.size(); m++) {
    if (a[m].size() != b[m].size()) return false;
    for (size_t i = 0; i < a[m].size(); i++)
      if (a[m][i].x != b[m][i].x || a[m][i].y != b[m][i].y) return false;
  }
  return true;
}

TEST(PvThreads, CountsAsATable) {
  struct Case {
    int32_t batch, members, opt;  // opt -2: option left unset
    int32_t want;
  } cases[] = {
      {1000, 2, -2, 1},   // two members: never threads
      {1000, 1, -2, 1},
      {3, 4, 7, 1},       // a batch per member of at most one row
      {1000, 4, 1, 1},    // the option forces the producer's thread
      {1000, 4, 0, 1},    // 0 counts as 1
      {1000, 4, 2, 2},
      {1000, 6, 9, 5},    // at most members - 1
      {12, 6, 9, 2},      // batch / (members - 1)
  };
  for (const Case& c : cases) {
    libtest::OptionBlock opts;
    if (c.opt != -2) {
      ASSERT_EQ(opts.SetInt("MAXRNGTHREADS", (uint32_t)c.opt), 0);
    }
    EXPECT_EQ(qvpl::PvRangeThreads(c.batch, c.members), c.want) << c.batch << " " << c.members << " " << c.opt;
  }
  // Unset: the processors online cap the count.
  libtest::OptionBlock opts;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(qvpl::PvRangeThreads(100000, 1000), (int32_t)std::min<long>(cpus, 999));
}

// Rows go to the first range that holds them, rows in none to the last
// member, in their order, on both paths alike.  The cluster refuses
// overlapping ranges, so the overlap is made in the open cluster's ranges
// after they were set (member 1 then starts where member 0 does).
TEST_F(ValueCluster, SerialAndThreadedRoutingGiveTheSameMembers) {
  struct Case {
    const char* name[2];
    std::vector<std::pair<double, double>> ranges;
    bool overlap;
  } cases[] = {
      {{"A1", "A2"}, {{0, 10}, {11, 20}, {21, 30}}, false},  // 10, 20 and 30..39 in no range
      {{"B1", "B2"}, {{0, 10}, {11, 20}, {21, 30}}, true},
      {{"C1", "C2"}, {{5, 10}}, false},  // two members
  };
  std::vector<Row> rows = Spread(997);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name[0]);
    std::vector<std::pair<double, double>> eff = c.ranges;
    if (c.overlap) eff[1].first = eff[0].first;
    std::vector<std::vector<Row>> want = Expected(rows, eff);
    std::vector<std::vector<Row>> got[2];
    for (int threaded = 0; threaded < 2; threaded++) {
      SCOPED_TRACE(threaded);
      SetInt("MAXRNGTHREADS", threaded ? 3 : 1);
      ASSERT_NO_FATAL_FAILURE(Cluster(c.name[threaded], c.ranges));
      DA_RANGEVALS* vals = nullptr;
      ASSERT_EQ(fid_->head.mt.getinfo(fid_, DA_INFORANGEVAL, &vals), 0);
      ASSERT_NE(vals, nullptr);
      DA_RANGE saved = vals[1].range[0];
      if (c.overlap) vals[1].range[0] = vals[0].range[0];
      int32_t threads = Load(rows, 256);
      vals[1].range[0] = saved;
      EXPECT_EQ(threads, threaded && c.ranges.size() >= 2 ? 3 : 0);
      EXPECT_EQ(fid_->xoehdr->numobs, (hs_obsno_t)rows.size());
      got[threaded] = Contents(c.ranges.size() + 1);
      EXPECT_TRUE(Same(got[threaded], want));
      EXPECT_EQ(fid_->head.mt.closefid(fid_), 0);
      fid_ = nullptr;
    }
    EXPECT_TRUE(Same(got[0], got[1]));
  }
}

// Term sets the cluster's row count to the sum of its members' and forces
// the header: the count holds after the cluster is opened again, and a
// failing force is term's status.
TEST_F(ValueCluster, TermCountsTheMembersRowsAndForcesTheHeader) {
  ASSERT_NO_FATAL_FAILURE(Cluster("T", {{0, 10}, {11, 20}}));
  std::vector<Row> rows = Spread(300);
  Load(rows, 0);
  EXPECT_EQ(fid_->xoehdr->numobs, 300);
  std::vector<std::vector<Row>> want = Expected(rows, {{0, 10}, {11, 20}});
  EXPECT_TRUE(Same(Contents(3), want));

  // A second load adds to the members; the force fails.
  Plant::savedmt = fid_->head.mt;
  fid_->head.mt.force = Plant::FailForce;
  int intr = 0;
  PL_HANDLE* h = nullptr;
  ASSERT_EQ(plinit2(0, "T", 1, fid_, nullptr, 3, 0, 1, 1, &intr, &h), 0);
  ASSERT_EQ(h->mt->plstart(h), 0);
  std::string b = Bytes(rows);
  ASSERT_EQ(h->mt->pladd(h, b.data(), 50), 0);
  EXPECT_EQ(h->mt->plterm(h, 0), Plant::failrc);
  fid_->head.mt.force = Plant::savedmt.force;
  EXPECT_EQ(fid_->xoehdr->numobs, 350);
  EXPECT_EQ(fid_->head.mt.closefid(fid_), 0);
  fid_ = nullptr;
  DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
  ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &fid_), 0);
  EXPECT_EQ(fid_->xoehdr->numobs, 350);
}

// A member whose writes fail, fed inside a range-check thread: the batch
// that sees the failure ends with it (the producer is not left waiting),
// every later call returns it, and stop and term end.
TEST_F(ValueCluster, AMemberFailingInARangeCheckThreadEndsTheBatch) {
  int intr = 0;
  PL_HANDLE* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartFailingMember("F", &intr, &h));
  std::vector<Row> rows = Spread(64);
  std::string b = Bytes(rows);
  int32_t rc = 0;
  for (int i = 0; i < 10000 && rc == 0; i++) rc = h->mt->pladd(h, b.data(), 64);
  EXPECT_EQ(rc, Plant::failrc);
  EXPECT_EQ(h->mt->pladd(h, b.data(), 64), Plant::failrc);
  void* buf = nullptr;
  int size = 0;
  EXPECT_EQ(h->mt->plgbuf(h, &buf, &size), Plant::failrc);
  // Term stops the handle first and reports the stop's failure.
  EXPECT_EQ(h->mt->plterm(h, 0), Plant::failrc);
}

// A member's failed write raises the interrupt flag, which the other
// members' loaders then report as an interrupt.  A batch in which such a
// member is fed first (the failing member gets none of its rows) still ends
// with the member's failure, and so do the later calls and term.
TEST_F(ValueCluster, AMemberFailureReportedByAnotherMemberAsAnInterruptEndsTheBatchWithIt) {
  int intr = 0;
  PL_HANDLE* h = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartFailingMember("G", &intr, &h));
  PL_INFO info;
  h->mt->plinfo(h, &info);
  const int32_t perbuf = info.rowsperbuf / 3;  // a member's buffer
  ASSERT_GT(perbuf, 0);
  std::string low = Bytes(std::vector<Row>(64, Row{1, 0}));     // member 0
  std::string none = Bytes(std::vector<Row>(64, Row{35, 0}));   // the last member
  // Member 0 fills its first buffer; its write waits until released.
  Plant::held = true;
  for (int32_t n = 0; n < perbuf; n += 64) {
    ASSERT_EQ(h->mt->pladd(h, low.data(), std::min(64, perbuf - n)), 0);
  }
  Plant::Release();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (__atomic_load_n(&intr, __ATOMIC_ACQUIRE) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_NE(__atomic_load_n(&intr, __ATOMIC_ACQUIRE), 0) << "the failed write did not raise the interrupt flag";
  // Rows of the last member only: its loader sees the flag at its first
  // full buffer.
  int32_t rc = 0;
  for (int i = 0; i < 10000 && rc == 0; i++) rc = h->mt->pladd(h, none.data(), 64);
  EXPECT_EQ(rc, Plant::failrc);
  EXPECT_EQ(h->mt->pladd(h, low.data(), 64), Plant::failrc);
  EXPECT_EQ(h->mt->plterm(h, 0), Plant::failrc);
}

// The end-buffer call adds exactly the whole rows it is given; a partial
// row or more than the buffer is refused.
TEST_F(ValueCluster, EndBufferAddsTheRowsOfTheStagingBuffer) {
  ASSERT_NO_FATAL_FAILURE(Cluster("E", {{0, 10}, {11, 20}}));
  int intr = 0;
  PL_HANDLE* h = nullptr;
  ASSERT_EQ(plinit2(0, "E", 1, fid_, nullptr, 3, 0, 1, 1, &intr, &h), 0);
  ASSERT_EQ(h->mt->plstart(h), 0);
  void* buf = nullptr;
  int size = 0;
  ASSERT_EQ(h->mt->plgbuf(h, &buf, &size), 0);
  ASSERT_GE(size, 5 * kObslen);
  std::vector<Row> rows = Spread(5);
  memcpy(buf, rows.data(), 5 * kObslen);
  EXPECT_EQ(h->mt->plebuf(h, 5 * kObslen + 1), PL_RC_BADPARM);
  EXPECT_EQ(h->mt->plebuf(h, size + kObslen), PL_RC_BADPARM);
  EXPECT_EQ(h->mt->plebuf(h, 5 * kObslen), 0);
  EXPECT_EQ(h->mt->plstop(h), 0);
  PL_INFO info;
  h->mt->plinfo(h, &info);
  EXPECT_EQ(info.numcols, 2);
  EXPECT_EQ(h->mt->plterm(h, 0), 0);
  EXPECT_EQ(fid_->xoehdr->numobs, 5);
  EXPECT_TRUE(Same(Contents(3), Expected(rows, {{0, 10}, {11, 20}})));
}

// A handle that opened the cluster's indexes itself (type 1) owns the
// cluster and its library from then on: term closes and releases them.
TEST_F(ValueCluster, TypeOneTermClosesTheClusterAndReleasesItsLibrary) {
  libtest::LibReq req(dir_.path());
  DA_LIB* lp = nullptr;
  ASSERT_GE(dagtlib(req.get(), &lp), 0);
  ASSERT_NO_FATAL_FAILURE(Cluster("L", {{0, 10}, {11, 20}}, lp));
  DA_FID* f = fid_;
  fid_ = nullptr;  // the handle's now
  std::vector<Row> rows = Spread(120);
  ASSERT_NO_FATAL_FAILURE(LoadTypeOne(f, "L", rows, 1));
  EXPECT_EQ(fid_->xoehdr->numobs, 120);
  EXPECT_TRUE(Same(Contents(3), Expected(rows, {{0, 10}, {11, 20}})));
}

// The cluster's indexes: a type 1 handle opens them, hands each member
// loader its member's index file, and finishes them at term, so that they
// cover every row loaded.
TEST_F(ValueCluster, TypeOneKeepsTheClusterIndexCurrent) {
  ASSERT_NO_FATAL_FAILURE(Cluster("I", {{0, 10}, {11, 20}}));
  EXPECT_EQ(fid_->head.mt.closefid(fid_), 0);
  fid_ = nullptr;
  {
    DA_OPNSTR r = metatest::Request("I", DA_OMUTIL);
    DA_FID* f = nullptr;
    ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0);
    U_SNAME n = qvyoekit::Name("XI");
    int32_t col = 1;
    IX_FILE_T* ix = nullptr;
    ASSERT_EQ(ixcreat(f, &n, 0x240, 1, &col, nullptr, nullptr, 1, &ix), 0);
    char mm[16] = {};
    DA_KEYSTAT ks = {};
    ks.minval = mm;
    ks.maxval = mm + 8;
    ASSERT_EQ(ix->fp.finish(ix, 0, &ks), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  libtest::LibReq req(dir_.path());
  DA_LIB* lp = nullptr;
  ASSERT_GE(dagtlib(req.get(), &lp), 0);
  DA_OPNSTR r = metatest::Request("I", DA_OMUPDATE);
  DA_FID* f = nullptr;
  ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
  ASSERT_EQ(f->xoehdr->nindexes, 1);
  std::vector<Row> rows = Spread(300);
  ASSERT_NO_FATAL_FAILURE(LoadTypeOne(f, "I", rows, 2));
  EXPECT_EQ(fid_->xoehdr->numobs, 300);
  EXPECT_TRUE(Same(Contents(3), Expected(rows, {{0, 10}, {11, 20}})));
  // Every row is found through the index, once.
  U_SNAME n = qvyoekit::Name("XI");
  IX_INDEX_T* ix = nullptr;
  ASSERT_EQ(ixopen(fid_, &n, 0, 1, nullptr, &ix), 0);
  ASSERT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 8, nullptr, IX_LE, 8, 0), 0);
  std::vector<hs_obsno_t> found;
  for (int guard = 0; guard < 1000; guard++) {
    std::vector<hs_obsno_t> got(64);
    int32_t cnt = 64;
    ASSERT_EQ(ix->fp.ggetpnt(ix, nullptr, nullptr, got.data(), &cnt), 0);
    found.insert(found.end(), got.begin(), got.begin() + cnt);
    if (cnt < 64) break;
  }
  EXPECT_EQ(ix_common_close(ix), 0);
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found.size(), 300u);
  for (size_t i = 0; i < found.size(); i++) ASSERT_EQ(found[i], (hs_obsno_t)i + 1);
}

// A cluster whose ranges were never set has nothing to route by.
TEST_F(ValueCluster, ClusterWithoutRangesIsRefused) {
  fid_ = NewCluster("N", 2);
  ASSERT_NE(fid_, nullptr);
  int intr = 0;
  PL_HANDLE* h = nullptr;
  EXPECT_EQ(plinit2(0, "N", 1, fid_, nullptr, 3, 0, 1, 1, &intr, &h), PL_RC_BADPARM);
  EXPECT_EQ(h, nullptr);
}

// ------------------------------------------------------------ request 92

constexpr int32_t kTextLen = INT32_MIN;

std::string BE32(int32_t v) {
  uint32_t u = htobe32((uint32_t)v);
  return std::string((const char*)&u, 4);
}

class RangeRequest : public ValueCluster {
 protected:
  void SetUp() override {
    ValueCluster::SetUp();
    if (HasFatalFailure()) return;
  }
  // An open table of the connection over cluster `name`, created with
  // `n` ranges announced (none: a plain table); the set-range slot records
  // its calls.
  QV_YOEHDL* OpenCluster(const char* name, int32_t n) {
    QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
    y->gcb = g_;
    y->yhe = yhe_;
    y->lib = yhe_->lib;
    y->memname = qvyoekit::Name(name);
    y->opnname = qvyoekit::Name(name);
    memcpy(y->memtype, "DATA    ", 8);
    y->opnmode = QV_OPN_OUTPUT;
    y->perms = 15;
    y->dp.dplisten = y->dp.dpcon = -1;
    y->numranges = n;
    if (n > 0) {
      y->fid = NewCluster(name, n);
    } else {
      DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
      EXPECT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &y->fid), 0);
      Defs d({{"X", DA_NSNUM, 8}});
      if (y->fid) {
        EXPECT_EQ(y->fid->head.mt.defvars(y->fid, d.n(), d.data()), 0);
      }
    }
    EXPECT_NE(y->fid, nullptr);
    Plant::savedmt = y->fid->head.mt;
    y->fid->head.mt.setrange = Plant::RecordSetrange;
    EXPECT_EQ(osmadd(g_->osm, y, QV_OSM_YOE, &y->objid), 0);
    hslinstail(&yhe_->yoelist, &y->list);
    ++yhe_->numyoe;
    return y;
  }
  // Request 92 for range `rangenum` with the text; `len` the length sent
  // in place of the text's own.
  qvtest::Result Send(QV_YOEHDL* y, int32_t rangenum, const std::string& text, int32_t len = kTextLen) {
    std::string body = BE32(y->objid) + BE32(rangenum) + BE32(len == kTextLen ? (int32_t)text.size() : len) + text;
    return qvtest::CallHandler(g_, qvoernge, 92, body);
  }
  // Range i's clause.
  static std::string Clause(int i) { return WhEncode(Between(10.0 * i, 10.0 * i + 5)); }
};

void ExpectAck(const qvtest::Result& r) {
  EXPECT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.replies[0].hdr.id, 105);
  EXPECT_EQ(r.replies[0].hdr.len, 24);
  EXPECT_EQ(r.replies[0].hdr.rcode, 0);
  EXPECT_EQ(r.replies[0].hdr.rclass, 0);
  EXPECT_EQ(r.replies[0].body, std::string(4, '\0'));
}

TEST_F(RangeRequest, TheLastRangeHandsEveryTextToTheTable) {
  QV_YOEHDL* y = OpenCluster("R", 3);
  // In any order; the last one last.
  ExpectAck(Send(y, 2, Clause(2)));
  ExpectAck(Send(y, 1, Clause(1)));
  EXPECT_EQ(Plant::setranges, 0);
  ExpectAck(Send(y, 3, Clause(3)));
  ASSERT_EQ(Plant::setranges, 1);
  ASSERT_EQ(Plant::texts.size(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(Plant::texts[(size_t)i], RangeText(Clause(i + 1))) << i;
  EXPECT_EQ(y->rngtexts, nullptr);
  // The cluster took them: its members have ranges.
  int32_t nvar = 0;
  EXPECT_EQ(y->fid->head.mt.getinfo(y->fid, DA_INFONRANGE, &nvar), 0);
  EXPECT_EQ(nvar, 1);
}

TEST_F(RangeRequest, FailuresDiscardTheCollection) {
  QV_YOEHDL* y = OpenCluster("R", 3);
  struct Case {
    const char* what;
    std::vector<int32_t> before;  // ranges accepted first
    int32_t rangenum;
    std::string text;
    int32_t len;
    int32_t rc;
  } cases[] = {
      {"twice", {1, 2}, 2, Clause(2), kTextLen, (int32_t)0x8000033d},
      {"empty text", {1}, 2, "", kTextLen, QV_RC_NOBODY},
      {"length past the body", {1}, 2, Clause(2), 1000, QV_RC_NOBODY},
      {"negative length", {1}, 2, Clause(2), -5, QV_RC_NOBODY},
      {"number 0", {1}, 0, Clause(2), kTextLen, QV_RC_ASSERT},
      {"number above the count", {1}, 4, Clause(2), kTextLen, QV_RC_ASSERT},
      {"last while a slot is empty", {1}, 3, Clause(3), kTextLen, QV_RC_ASSERT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int32_t n : c.before) ExpectAck(Send(y, n, Clause(n)));
    qvtest::Result r = Send(y, c.rangenum, c.text, c.len);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(y->rngtexts, nullptr);
    EXPECT_EQ(Plant::setranges, 0);
  }
  // A new series after the failures is collected from scratch.
  for (int32_t n = 1; n <= 3; n++) ExpectAck(Send(y, n, Clause(n)));
  EXPECT_EQ(Plant::setranges, 1);
}

TEST_F(RangeRequest, RefusalsOfTheTableAndOfTheSetRange) {
  // No ranges announced.
  QV_YOEHDL* plain = OpenCluster("P", 0);
  qvtest::Result r = Send(plain, 1, Clause(1));
  EXPECT_EQ(r.rc, QV_RC_ASSERT);
  // An unknown open id.
  std::string body = BE32(9999) + BE32(1) + BE32(4) + "abcd";
  EXPECT_EQ(qvtest::CallHandler(g_, qvoernge, 92, body).rc, QV_RC_ASSERT);
  // The set-range operation fails: its status, and nothing stays.
  QV_YOEHDL* y = OpenCluster("S", 2);
  Plant::failset = true;
  ExpectAck(Send(y, 1, Clause(1)));
  r = Send(y, 2, Clause(2));
  EXPECT_EQ(r.rc, Plant::failrc);
  EXPECT_EQ(Plant::setranges, 1);
  EXPECT_EQ(y->rngtexts, nullptr);
}

}  // namespace qvplv_test
