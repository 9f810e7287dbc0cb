// The by-locator reader of plain tables holds the pages it reads: probes of
// a small table read each page of it from the file once, give the rows a
// read without held pages gives, and see the changes other opens make.
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>

#include "dauio.h"
#include "rtab.h"

namespace heldrd_test {

using namespace rtab;
using metatest::Meta;

class HeldRead : public Meta {};

// Counts the file reads of the process while it lives.
struct CountReads {
  static inline std::atomic<int64_t> reads{0};
  da_pread_fp save = _UIODT.xxpread.load();
  static ssize_t Counted(int fd, void* b, size_t n, off_t o) {
    reads.fetch_add(1);
    return pread(fd, b, n, o);
  }
  CountReads() {
    reads = 0;
    _UIODT.xxpread = Counted;
  }
  ~CountReads() { _UIODT.xxpread = save; }
};

// What a cursor answers to a read of `rows` rows at each locator: the
// status and the labels of the rows, one entry per locator.
std::vector<std::pair<hs_int32_t, std::vector<hs_obsno_t>>> Probe(Cur& cur, const std::vector<hs_obsno_t>& locs) {
  std::vector<std::pair<hs_int32_t, std::vector<hs_obsno_t>>> out;
  for (hs_obsno_t l : locs) {
    cur.iobs[0].locator = l;
    cur.iobs[0].numobs = -1;
    hs_int32_t rc = cur.Read(1);
    out.push_back({rc, rc == 0 ? cur.Labels(0) : std::vector<hs_obsno_t>{}});
  }
  return out;
}

// 3,000 rows probed in a random order, each several times, one row and
// three rows a read: every page is read from the file once, and the rows
// are those asked for.
TEST_F(HeldRead, ProbesReadEachPageOnce) {
  Lib lib;
  MakeTable(lib);
  constexpr hs_obsno_t kRows = 3000;
  Append(lib, 1, kRows);
  for (int32_t per : {1, 3}) {
    SCOPED_TRACE(per);
    Open o(lib, DA_OMINPUT);
    ASSERT_EQ(o.rc, 0);
    Cur cur(o.f, 0x19);
    ASSERT_EQ(cur.made, 0);
    ASSERT_EQ(cur.Buffers(1, per), 0);
    std::vector<hs_obsno_t> locs;
    for (int k = 0; k < 4; k++)
      for (hs_obsno_t r = 1; r <= kRows - per + 1; r += 7) locs.push_back(r);
    std::shuffle(locs.begin(), locs.end(), std::mt19937(11));
    CountReads count;
    for (hs_obsno_t l : locs) {
      cur.iobs[0].locator = l;
      ASSERT_EQ(cur.Read(1), 0) << l;
      ASSERT_EQ(cur.Labels(0), Seq(l, l + per - 1));
    }
    // 100-byte rows in 64 KB pages: 655 rows a page, five pages.
    EXPECT_LE(CountReads::reads.load(), 5);
    // Past the rows: as without held pages.
    cur.iobs[0].locator = kRows + 1;
    EXPECT_EQ(cur.Read(1), DA_RC_OUTSIDE);
    cur.iobs[0].locator = kRows;
    ASSERT_EQ(cur.Read(1), 0);
    EXPECT_EQ(cur.Labels(0), Seq(kRows, kRows));
  }
}

// A table changed through other opens after a by-locator reader has read
// every page of it: its next reads give what a new cursor gives.
TEST_F(HeldRead, ChangesOfOtherOpensAreSeen) {
  auto overwrite = [](Lib& lib, hs_obsno_t row, hs_obsno_t label) {
    Open u(lib, DA_OMUPDATE);
    ASSERT_EQ(u.rc, 0);
    Cur w(u.f, 0x19);
    ASSERT_EQ(w.Buffers(1, 1), 0);
    w.Fill(0, {label}, row);
    ASSERT_EQ(w.Write(1), 0);
  };
  struct Case {
    const char* what;
    int32_t reuse;
    std::function<void(Lib&)> change;
  };
  const Case cases[] = {
      {"appended", DA_NOREUSE, [](Lib& lib) { Append(lib, 701, 1400); }},
      {"deleted", DA_NOREUSE,
       [](Lib& lib) {
         Open u(lib, DA_OMUPDATE);
         ASSERT_EQ(u.Delete(9), 0);
         ASSERT_EQ(u.Delete(650), 0);
       }},
      {"rewritten", DA_NOREUSE, [&](Lib& lib) { overwrite(lib, 12, 912); }},
      {"deleted and refilled", DA_ADDAVAIL,
       [](Lib& lib) {
         {
           Open u(lib, DA_OMUPDATE);
           ASSERT_EQ(u.Delete(100), 0);
         }
         Open u(lib, DA_OMUPDATE);
         Cur w(u.f, 0x15);
         ASSERT_EQ(w.Buffers(1, 1), 0);
         ASSERT_EQ(w.Loc(701), 0);
         w.Fill(0, {777});
         ASSERT_EQ(w.Write(1), 0);
       }},
      {"cut and grown again", DA_NOREUSE,
       [](Lib& lib) {
         {
           Open u(lib, DA_OMUPDATE);
           ASSERT_EQ(u.f->head.mt.truncobs(u.f, 20), 0);
         }
         Append(lib, 521, 530);
       }},
  };
  std::vector<hs_obsno_t> locs = {1, 9, 10, 12, 19, 20, 21, 25, 30, 31, 100, 101, 650, 655, 656, 700, 701, 702, 1200, 1400, 1401};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lib lib;
    MakeTable(lib, "T", 0, c.reuse);
    Append(lib, 1, 700);
    Open in(lib, DA_OMINPUT);
    ASSERT_EQ(in.rc, 0);
    Cur held(in.f, 0x19);
    ASSERT_EQ(held.Buffers(1, 1), 0);
    Probe(held, Seq(1, 700));
    c.change(lib);
    if (HasFatalFailure()) return;
    Open again(lib, DA_OMINPUT);
    ASSERT_EQ(again.rc, 0);
    Cur fresh(again.f, 0x19);
    ASSERT_EQ(fresh.Buffers(1, 1), 0);
    EXPECT_EQ(Probe(held, locs), Probe(fresh, locs));
  }
}

}  // namespace heldrd_test
