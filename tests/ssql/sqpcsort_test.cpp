// The sorted copy's store on table storage itself: a source sorted by the
// parallel sort and written into a target open for update whose
// partitions are small, so that store threads write pieces at their final
// row numbers.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../../ssql/src/stmt/sqpcsort.h"
#include "../xq/xqtest.h"
#include "sqlgcb.h"

namespace sqpcsort_test {

using xqtest::TableDef;

constexpr int32_t kRow = 16;  // an 8-byte number and 8 characters

TableDef Plain(int64_t partrows) {
  TableDef s;
  s.cols = {{"N", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}};
  s.partrows = partrows;
  return s;
}

// The pieces the store writes, seen from the threads that write them.
struct Seen {
  static std::mutex mu;
  static std::vector<std::pair<int64_t, int32_t>> pieces;
  static int64_t failat;  // a piece starting at this row fails
  static int32_t Observe(int64_t obsno, int32_t n) {
    std::lock_guard<std::mutex> g(mu);
    pieces.emplace_back(obsno, n);
    return obsno == failat ? (int32_t)0x80000229 : 0;
  }
};
std::mutex Seen::mu;
std::vector<std::pair<int64_t, int32_t>> Seen::pieces;
int64_t Seen::failat = -2;

class SortedStore : public xqtest::Env {
 protected:
  void SetUp() override {
    xqtest::Env::SetUp();
    Seen::pieces.clear();
    Seen::failat = -2;
    sqpcopypieces(Seen::Observe);
    gcb_ = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  }
  void TearDown() override {
    sqpcopypieces(nullptr);
    free(gcb_);
    xqtest::Env::TearDown();
  }
  static FILESTR File(XQ_FID* h) {
    FILESTR f;
    memset(&f, 0, sizeof f);
    f.xqfid = h;
    EXPECT_EQ(ryxoinfo(h, XQ_INFODAFID, &f.dafid), 0);
    EXPECT_EQ(ryxoinfo(h, XQ_INFOREC, &f.info), 0);
    f.obslen = f.info.obslen;
    return f;
  }
  // Source S of rows 1..n (rows whose number is a multiple of 7 deleted)
  // sorted by C, then N descending, into the empty target T of `partrows`
  // rows per partition: the status of the copy.
  int32_t Copy(int64_t n, int64_t partrows) {
    Make("S", Plain(0), xqtest::Rows(1, n, 8));
    std::vector<hs_obsno_t> del;
    for (hs_obsno_t r = 7; r <= n; r += 7) del.push_back(r);
    Delete("S", del);
    Make("T", Plain(partrows), {});
    XQ_FID* s = Open("S");
    XQ_FID* t = Update("T");
    EXPECT_NE(s, nullptr);
    EXPECT_NE(t, nullptr);
    if (!s || !t) return -1;
    FRSTR from;
    memset(&from, 0, sizeof from);
    from.file = File(s);
    from.nvar = 2;
    from.packed = true;
    TOSTR to;
    memset(&to, 0, sizeof to);
    to.file = File(t);
    partfactor_ = to.file.info.partfactor;
    const int32_t by[2] = {2, -1};
    SCOPY* ccb = nullptr;
    int32_t rc = SetupSorted(gcb_, &from, 2, by, &to, &ccb);
    if (rc == 0) {
      rc = RunSorted(ccb);
      const int32_t trc = TermSorted(ccb, rc == 0);
      if (rc == 0) rc = trc;
    }
    EXPECT_EQ(ryxoclose(t), 0);
    EXPECT_EQ(ryxoclose(s), 0);
    return rc;
  }
  // The row numbers of S's rows in the order of the copy.
  static std::vector<int64_t> Expected(int64_t n) {
    std::vector<std::string> rows;
    for (int64_t r = 1; r <= n; ++r)
      if (r % 7 != 0) rows.push_back(xqtest::Row(r, 8));
    std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
      const int c = memcmp(a.data() + 8, b.data() + 8, 8);
      return c != 0 ? c < 0 : xqtest::RowNum(a.data()) > xqtest::RowNum(b.data());
    });
    std::vector<int64_t> out;
    for (const std::string& r : rows) out.push_back(xqtest::RowNum(r.data()));
    return out;
  }

  SQL_GCB* gcb_ = nullptr;
  int64_t partfactor_ = 0;  // rows per partition of the last target
};

// Small partitions (storage rounds 7 rows up to its least partition):
// several store threads write partition-bounded
// pieces at their final row numbers; the target holds exactly the sorted
// order, the pieces cover rows 1..stored without a gap, none crosses a
// partition, the rows grown for the deleted ones are cut off, and the
// threads' shares of the rows add up to the whole.
TEST_F(SortedStore, ThreadsWritePiecesWithinPartitions) {
  const int64_t n = 5000;
  ASSERT_EQ(Copy(n, 7), 0);
  const std::vector<int64_t> want = Expected(n);
  XQ_FID* t = Open("T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(xqtest::ReadAll(t, 64 * kRow, kRow), want);
  int64_t numobs = 0;
  EXPECT_EQ(ryxoinfo(t, XQ_INFONOBS, &numobs), 0);
  EXPECT_EQ(numobs, (int64_t)want.size());
  EXPECT_EQ(ryxoclose(t), 0);

  int32_t threads = 0;
  int64_t stored = 0;
  int64_t per[64] = {};
  sqpcopystats(&threads, &stored, per, 64);
  EXPECT_GT(threads, 1);
  EXPECT_EQ(stored, (int64_t)want.size());
  int64_t sum = 0;
  for (int32_t i = 0; i < threads && i < 64; ++i) sum += per[i];
  EXPECT_EQ(sum, stored);

  const int64_t pf = partfactor_;
  ASSERT_GT(pf, 0);
  ASSERT_LT(pf, 1000);
  std::vector<std::pair<int64_t, int32_t>> seen = Seen::pieces;
  std::sort(seen.begin(), seen.end());
  int64_t next = 1;
  for (const auto& p : seen) {
    EXPECT_EQ(p.first, next);
    EXPECT_EQ((p.first - 1) / pf, (p.first + p.second - 2) / pf) << p.first << " " << p.second;
    next = p.first + p.second;
  }
  EXPECT_EQ(next, (int64_t)want.size() + 1);
}

// Partitions larger than a sorted buffer: the callback itself stores the
// rows, after the target's own, in the sorted order.
TEST_F(SortedStore, OneStoreWritesAfterTheTargetsRows) {
  const int64_t n = 3000;
  ASSERT_EQ(Copy(n, 0), 0);
  int32_t threads = 0;
  int64_t stored = 0;
  sqpcopystats(&threads, &stored);
  EXPECT_EQ(threads, 1);
  XQ_FID* t = Open("T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(xqtest::ReadAll(t, 64 * kRow, kRow), Expected(n));
  EXPECT_EQ(ryxoclose(t), 0);
}

// A piece that fails ends the store and the sort with its status; every
// thread ends, and the failed partition's rows are not stored.  (How many
// of the other partitions' rows went in before the failure reached their
// threads depends on the scheduling: all of them, on a loaded machine.)
TEST_F(SortedStore, AFailingThreadEndsTheCopy) {
  Seen::failat = 1;  // the first partition's piece
  EXPECT_EQ(Copy(4000, 7), (int32_t)0x80000229);
  int32_t threads = 0;
  int64_t stored = 0;
  sqpcopystats(&threads, &stored);
  EXPECT_GT(threads, 1);
  EXPECT_LE(stored, 4000 - 4000 / 7);
}

}  // namespace sqpcsort_test
