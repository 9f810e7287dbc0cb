// The by-locator reader of plain tables holds the pages it reads: probes of
// a small table read each page of it from the file once, give the rows a
// read without held pages gives, and see the changes other opens make.  A
// larger table (here: any table, through the test hook) is read through a
// window of a few pages once probes come near each other: probes in order
// read each page once, probes out of order read their own rows, and the
// window sees the same changes and reports a file cut short alike.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>

#include "dafcb.h"
#include "dafdint.h"
#include "dauio.h"
#include "rtab.h"

namespace heldrd_test {

using namespace rtab;
using metatest::Meta;

class HeldRead : public Meta {};

// Counts the file reads of the process while it lives, and their bytes.
struct CountReads {
  static inline std::atomic<int64_t> reads{0};
  static inline std::atomic<int64_t> bytes{0};
  da_pread_fp save = _UIODT.xxpread.load();
  static ssize_t Counted(int fd, void* b, size_t n, off_t o) {
    reads.fetch_add(1);
    bytes.fetch_add((int64_t)n);
    return pread(fd, b, n, o);
  }
  CountReads() {
    reads = 0;
    bytes = 0;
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

// The pages a cursor held go to the next cursors, of this table and of
// another, when it closes: each of them reads its own pages from the file
// again and gives its own table's rows, never the rows a page held before.
TEST_F(HeldRead, PagesOfAClosedCursorServeTheNextOnes) {
  Lib lib;
  MakeTable(lib, "T");
  MakeTable(lib, "U");
  constexpr hs_obsno_t kRows = 3000;
  Append(lib, 1, kRows, "T");
  Append(lib, 10001, 10000 + kRows, "U");
  for (int32_t window : {0, 1}) {
    for (const char* name : {"T", "U", "T"}) {
      SCOPED_TRACE(testing::Message() << name << " window " << window);
      const hs_obsno_t base = name[0] == 'U' ? 10000 : 0;
      Open o(lib, DA_OMINPUT, 4 * kRow, name);
      ASSERT_EQ(o.rc, 0);
      Cur cur(o.f, 0x19);
      ASSERT_EQ(cur.Buffers(1, 2), 0);
      dacurheldtest(window);
      std::vector<hs_obsno_t> locs;
      for (hs_obsno_t r = 1; r < kRows; r += 13) locs.push_back(r);
      if (!window) std::shuffle(locs.begin(), locs.end(), std::mt19937(5));
      CountReads count;
      const auto got = Probe(cur, locs);
      dacurheldtest(0);
      // Five pages of 655 rows, each read from the file.
      EXPECT_GE(CountReads::reads.load(), 5);
      for (size_t i = 0; i < locs.size(); i++) {
        ASSERT_EQ(got[i].first, 0) << locs[i];
        ASSERT_EQ(got[i].second, Seq(base + locs[i], base + locs[i] + 1)) << locs[i];
      }
    }
  }
}

// Reads of many rows at once through the by-locator reader (a scan's
// buffers, from a position onwards) go straight into their buffers: each
// buffer is one file read of its own rows, nothing is read twice, and the
// rows are those in order.  Small probes after them still hold pages.
TEST_F(HeldRead, BufferFullReadsGoStraightToTheFile) {
  Lib lib;
  MakeTable(lib);
  constexpr hs_obsno_t kRows = 3000;
  Append(lib, 1, kRows);
  Open o(lib, DA_OMINPUT);
  ASSERT_EQ(o.rc, 0);
  Cur cur(o.f, 0x19);
  ASSERT_EQ(cur.made, 0);
  constexpr int32_t kPer = 400;  // more than a quarter page (655 rows of 100 bytes)
  ASSERT_EQ(cur.Buffers(1, kPer), 0);
  {
    CountReads count;
    std::vector<hs_obsno_t> seen;
    cur.iobs[0].locator = 1;
    for (;;) {
      cur.iobs[0].numobs = -1;
      hs_int32_t rc = cur.Read(1);
      if (rc != 0 || cur.iobs[0].numobs <= 0) break;
      const auto got = cur.Labels(0);
      seen.insert(seen.end(), got.begin(), got.end());
      cur.iobs[0].locator = -1;  // on from where the read ended
    }
    EXPECT_EQ(seen, Seq(1, kRows));
    EXPECT_EQ(CountReads::bytes.load(), kRows * (int64_t)kRow);
    EXPECT_EQ(CountReads::reads.load(), (kRows + kPer - 1) / kPer);
  }
  // One-row probes: the first of a page reads it, the rest come from it.
  ASSERT_EQ(cur.Buffers(1, 1), 0);
  CountReads count;
  for (hs_obsno_t l : {5, 6, 7, 600, 8}) {
    cur.iobs[0].locator = l;
    cur.iobs[0].numobs = -1;
    ASSERT_EQ(cur.Read(1), 0) << l;
    EXPECT_EQ(cur.Labels(0), Seq(l, l)) << l;
  }
  EXPECT_EQ(CountReads::reads.load(), 1);
}

// A table changed through other opens after a by-locator reader has read
// every page of it: its next reads give what a new cursor gives.  With
// `window` the held reader goes through the window of a larger table (the
// new cursor still holds every page).
void ChangesSeen(bool window) {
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
    dacurheldtest(window ? 1 : 0);
    Probe(held, Seq(1, 700));
    dacurheldtest(0);
    c.change(lib);
    if (::testing::Test::HasFatalFailure()) return;
    Open again(lib, DA_OMINPUT);
    ASSERT_EQ(again.rc, 0);
    Cur fresh(again.f, 0x19);
    ASSERT_EQ(fresh.Buffers(1, 1), 0);
    const auto want = Probe(fresh, locs);
    dacurheldtest(window ? 1 : 0);
    const auto got = Probe(held, locs);
    dacurheldtest(0);
    EXPECT_EQ(got, want);
  }
}

TEST_F(HeldRead, ChangesOfOtherOpensAreSeen) { ChangesSeen(false); }

// A row header read again under an open cursor (another process's change,
// or a damaged file) may bring another row length; the cursor's pages and
// window were sized for the old one and must not take rows of the new.
// Here the open's header says 99-byte rows while probes fill the pages
// (every slot of the window), then the header read again from the file
// says 100: the probes after it read whole 100-byte rows into buffers made
// for them (ASan shows a page buffer of 99-byte rows overrun otherwise)
// and give the stored rows.
TEST_F(HeldRead, RowLengthChangedUnderTheCursor) {
  for (bool window : {false, true}) {
    SCOPED_TRACE(window);
    Lib lib;
    MakeTable(lib);
    Append(lib, 1, 3000);
    Open o(lib, DA_OMINPUT);
    ASSERT_EQ(o.rc, 0);
    DA_FIDP* fp = reinterpret_cast<DA_FIDP*>(o.f);
    Cur cur(o.f, 0x19);
    ASSERT_EQ(cur.Buffers(1, 1), 0);
    dacurheldtest(window ? 1 : 0);
    fp->fcb->xoe.xoe.odsreclen = kRow - 1;
    Probe(cur, Seq(1, 2700));
    ASSERT_EQ(darfmdf(fp), 0);
    EXPECT_EQ(fp->fcb->xoe.xoe.odsreclen, kRow);
    const std::vector<hs_obsno_t> locs = {1, 2, 3, 20, 21, 650, 655, 656, 660, 661, 662, 1300, 1310, 2999};
    const auto got = Probe(cur, locs);
    dacurheldtest(0);
    ASSERT_EQ(got.size(), locs.size());
    for (size_t i = 0; i < locs.size(); i++) {
      EXPECT_EQ(got[i].first, 0) << locs[i];
      EXPECT_EQ(got[i].second, Seq(locs[i], locs[i])) << locs[i];
    }
  }
}

// The caller's buffers were set for the row length of then: after a header
// read again brings a longer row, a read that would overrun them (by its
// own file read or by a copy from held pages) is refused as damage.
TEST_F(HeldRead, BuffersTooShortForANewRowLengthAreDamage) {
  for (bool window : {false, true}) {
    SCOPED_TRACE(window);
    Lib lib;
    MakeTable(lib);
    Append(lib, 1, 3000);
    Open o(lib, DA_OMINPUT);
    ASSERT_EQ(o.rc, 0);
    DA_FIDP* fp = reinterpret_cast<DA_FIDP*>(o.f);
    Cur cur(o.f, 0x19);
    ASSERT_EQ(cur.Buffers(1, 3), 0);
    fp->fcb->xoe.xoe.odsreclen = fp->fcb->xoe.xoe.ioreclen = kRow - 1;
    std::vector<char> exact((size_t)(3 * (kRow - 1)));
    cur.iobs[0].bufptr = exact.data();
    ASSERT_EQ(cur.c->mt.setbuf(cur.c, cur.iobs.data(), 3 * (kRow - 1)), 0);
    dacurheldtest(window ? 1 : 0);
    Probe(cur, {1, 2, 4});
    ASSERT_EQ(darfmdf(fp), 0);
    const auto got = Probe(cur, {1, 5, 10, 700});
    dacurheldtest(0);
    for (const auto& g : got) EXPECT_EQ(g.first, DA_RC_DAMAGED);
  }
}

// ------------------------------------------------------------ the window

// The window of larger tables, here for every table (test hook).
class WindowRead : public HeldRead {
 protected:
  void SetUp() override {
    HeldRead::SetUp();
    dacurheldtest(1);
  }
  void TearDown() override {
    dacurheldtest(0);
    HeldRead::TearDown();
  }
};

TEST_F(WindowRead, ChangesOfOtherOpensAreSeen) { ChangesSeen(true); }

// Probes of 3,000 rows of 100 bytes (655 rows a 64 KB page, five pages),
// `per` rows a probe: in ascending or descending order, each probe within
// a quarter page of the one before, the first probe reads its own rows and
// the others one page each at most; probes further apart, and in random
// order, read at most once each.  The rows are those asked for either way,
// also where a probe runs over the end of a page.
TEST_F(WindowRead, ProbesInOrderReadEachPageOnce) {
  Lib lib;
  MakeTable(lib);
  constexpr hs_obsno_t kRows = 3000;
  Append(lib, 1, kRows);
  struct Case {
    const char* what;
    int32_t per;
    hs_obsno_t step;
    int order;  // 1 ascending, -1 descending, 0 random
    int64_t most;
  };
  // Ascending by 7 with 1 row: one read for the first probe, then five
  // pages; 3 rows cross the page ends (655/656, 1310/1311, ...).
  std::vector<hs_obsno_t> all;
  const Case cases[] = {
      {"one row, ascending", 1, 7, 1, 6},
      {"three rows, ascending", 3, 7, 1, 6},
      {"one row, every row", 1, 1, 1, 6},
      {"three rows, descending", 3, 7, -1, 6},
      {"four rows, overlapping", 4, 3, 1, 6},
      {"two rows over each page end, far apart", 2, 655, 1, 4},
      {"one row, random", 1, 7, 0, (kRows + 6) / 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open o(lib, DA_OMINPUT);
    ASSERT_EQ(o.rc, 0);
    Cur cur(o.f, 0x19);
    ASSERT_EQ(cur.made, 0);
    ASSERT_EQ(cur.Buffers(1, c.per), 0);
    std::vector<hs_obsno_t> locs;
    for (hs_obsno_t r = c.step == 655 ? 655 : 1; r <= kRows - c.per + 1; r += c.step) locs.push_back(r);
    if (c.order < 0) std::reverse(locs.begin(), locs.end());
    if (c.order == 0) std::shuffle(locs.begin(), locs.end(), std::mt19937(5));
    CountReads count;
    for (hs_obsno_t l : locs) {
      cur.iobs[0].locator = l;
      ASSERT_EQ(cur.Read(1), 0) << l;
      ASSERT_EQ(cur.Labels(0), Seq(l, l + c.per - 1)) << l;
    }
    EXPECT_LE(CountReads::reads.load(), c.most);
    if (c.order != 0) {
      EXPECT_GE(CountReads::reads.load(), 2);
    }
  }
}

// Rows by row id through the window in every order, `per` rows a probe:
// each probe gives the rows a plain read of the table has there (row r is
// labelled r), cut at the last row, and a row past the last one is outside
// the table, also right after probes the window served.  Page ends of 655
// rows (654 .. 657, 1309 .. 1312), the first and the last row are probed
// from both sides.
TEST_F(WindowRead, RowsByIdInEveryOrder) {
  Lib lib;
  MakeTable(lib);
  constexpr hs_obsno_t kRows = 3000;
  Append(lib, 1, kRows);
  std::vector<hs_obsno_t> every = Seq(1, kRows);
  std::vector<hs_obsno_t> edges = {1, 2, 654, 655, 656, 657, 1309, 1310, 1311, 1312, 1965, 1966, 2999, kRows};
  std::vector<hs_obsno_t> edgesDown(edges.rbegin(), edges.rend());
  std::vector<hs_obsno_t> random = every;
  std::shuffle(random.begin(), random.end(), std::mt19937(7));
  std::vector<hs_obsno_t> repeated;
  for (hs_obsno_t r = 600; r <= 720; r += 3)
    for (int k = 0; k < 3; k++) repeated.push_back(r);
  repeated.insert(repeated.end(), repeated.begin(), repeated.end());
  std::vector<hs_obsno_t> zigzag;  // back and forth over a page end
  for (hs_obsno_t r = 640; r <= 670; r++) zigzag.push_back(r % 2 ? r : 1310 - r);
  struct Case {
    const char* what;
    const std::vector<hs_obsno_t>* locs;
    bool reversed;
  };
  const Case cases[] = {
      {"ascending", &every, false}, {"descending", &every, true},      {"random", &random, false},
      {"repeated", &repeated, false}, {"page edges, ascending", &edges, false},
      {"page edges, descending", &edgesDown, false}, {"back and forth", &zigzag, false},
  };
  for (int32_t per : {1, 2, 5}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(per) + " rows a probe");
      Open o(lib, DA_OMINPUT);
      ASSERT_EQ(o.rc, 0);
      Cur cur(o.f, 0x19);
      ASSERT_EQ(cur.Buffers(1, per), 0);
      std::vector<hs_obsno_t> locs = *c.locs;
      if (c.reversed) std::reverse(locs.begin(), locs.end());
      for (hs_obsno_t l : locs) {
        cur.iobs[0].locator = l;
        ASSERT_EQ(cur.Read(1), 0) << l;
        ASSERT_EQ(cur.Labels(0), Seq(l, std::min<hs_obsno_t>(l + per - 1, kRows))) << l;
      }
      cur.iobs[0].locator = kRows + 1;
      EXPECT_EQ(cur.Read(1), DA_RC_OUTSIDE);
    }
  }
}

// The bytes the window reads for sparse probes of one row of 100 bytes,
// 3,000 rows (655 rows a 64 KB page): probes further apart than a quarter
// page read their own row only; probes a sixth of a page apart read the
// first probe's row, then each page once, the last one up to the last row.
TEST_F(WindowRead, SparseProbesReadFewBytes) {
  Lib lib;
  MakeTable(lib);
  constexpr hs_obsno_t kRows = 3000;
  Append(lib, 1, kRows);
  struct Case {
    const char* what;
    hs_obsno_t step;
    bool shuffled;
    int64_t reads, bytes;
  };
  const Case cases[] = {
      // 1, 401, ..., 2801: 8 probes.
      {"far apart, ascending", 400, false, 8, 8 * kRow},
      {"far apart, random", 400, true, 8, 8 * kRow},
      // 1, 101, ..., 2901: row 1, pages 0 .. 3 whole, page 4 its 380 rows.
      {"a sixth of a page apart", 100, false, 6, kRow + 4 * 655 * kRow + 380 * kRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open o(lib, DA_OMINPUT);
    ASSERT_EQ(o.rc, 0);
    Cur cur(o.f, 0x19);
    ASSERT_EQ(cur.Buffers(1, 1), 0);
    std::vector<hs_obsno_t> locs;
    for (hs_obsno_t r = 1; r <= kRows; r += c.step) locs.push_back(r);
    if (c.shuffled) std::shuffle(locs.begin(), locs.end(), std::mt19937(3));
    CountReads count;
    for (hs_obsno_t l : locs) {
      cur.iobs[0].locator = l;
      ASSERT_EQ(cur.Read(1), 0) << l;
      ASSERT_EQ(cur.Labels(0), Seq(l, l)) << l;
    }
    EXPECT_EQ(CountReads::reads.load(), c.reads);
    EXPECT_EQ(CountReads::bytes.load(), c.bytes);
  }
}

// Probes after the table's data file was cut short under the open: rows
// still in the file are read, the first row past the cut reports a short
// read and the rows after it the same, whether or not the window held the
// page before (here it never read the cut page whole).
TEST_F(WindowRead, FileCutShortIsReported) {
  Lib lib;
  MakeTable(lib);
  Append(lib, 1, 3000);
  const std::vector<std::string> parts = curtest::Files(lib.dir.path(), "t.dpf.");
  ASSERT_EQ(parts.size(), 1u);
  Open o(lib, DA_OMINPUT);
  ASSERT_EQ(o.rc, 0);
  Cur cur(o.f, 0x19);
  ASSERT_EQ(cur.Buffers(1, 1), 0);
  struct stat st;
  ASSERT_EQ(stat(parts[0].c_str(), &st), 0);
  // The rows end at the file's end: cut the last 2,000 rows and half a row.
  const off_t rows = 3000 * (off_t)kRow;
  ASSERT_GE(st.st_size, rows);
  const off_t base = st.st_size - rows;
  ASSERT_EQ(truncate(parts[0].c_str(), base + 1000 * kRow + kRow / 2), 0);
  for (hs_obsno_t l : {1, 2, 3, 600, 990, 999, 1000, 1001, 1002, 1400, 2999}) {
    cur.iobs[0].locator = l;
    hs_int32_t rc = cur.Read(1);
    if (l <= 1000) {
      EXPECT_EQ(rc, 0) << l;
      EXPECT_EQ(cur.Labels(0), Seq(l, l)) << l;
    } else {
      EXPECT_EQ(rc, DA_RC_SHORTREAD) << l;
    }
  }
}

}  // namespace heldrd_test
