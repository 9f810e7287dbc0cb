// Row stepping over deleted rows, against a delete map that keeps to table
// storage's contract, and the trimming of a segment's row list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qvget.h"
#include "qvtbl.h"
#include "testkit.h"

namespace qvobs_test {

constexpr int32_t kNoMore = QV_RC_NOMOREOBS;

// A table with a delete map: rows 1..numobs in segments of segsize rows.
// readdelmap answers as table storage does: a segment's first row only,
// 0x20a for a segment without deleted rows, else the segment's bitmap of
// ceil(segsize / 8) bytes rounded up to a multiple of 4.
struct FakeTable {
  DA_FID fid{};  // first: the fake is found through it
  DA_XOEHEAD hdr{};
  std::vector<bool> del;  // index = row
  int getdelmaps = 0;     // getdelmap calls
  int freed = 0;          // freedelmap calls
  int32_t failget = 0;    // status getdelmap answers, 0 for a map
  int32_t failread = 0;   // status readdelmap answers, 0 for the map
  int32_t shortmap = 0;   // bytes taken off every bitmap
  std::vector<hs_obsno_t> reads;  // segments read, by first row
  std::vector<uint32_t> bm;

  struct Dmp {
    DA_DMP pub;
    FakeTable* t;
  };

  FakeTable(hs_obsno_t segsize, hs_obsno_t numobs) {
    hdr.idxsegsize = segsize;
    hdr.numobs = numobs;
    del.assign((size_t)numobs + 1, false);
    fid.xoehdr = &hdr;
    fid.head.mt.getdelmap = GetDelMap;
  }
  void Delete(std::initializer_list<hs_obsno_t> rows) {
    for (hs_obsno_t r : rows) del[(size_t)r] = true;
  }
  bool Deleted(hs_obsno_t r) const { return r >= 1 && r < (hs_obsno_t)del.size() && del[(size_t)r]; }

  static hs_int32_t GetDelMap(DA_FID* fp, DA_DMP** dmp) {
    FakeTable* t = reinterpret_cast<FakeTable*>(fp);
    ++t->getdelmaps;
    if (t->failget) return t->failget;
    Dmp* d = new Dmp;
    d->pub.mt.readdelmap = ReadDelMap;
    d->pub.mt.freedelmap = FreeDelMap;
    d->t = t;
    *dmp = &d->pub;
    return 0;
  }
  static hs_int32_t ReadDelMap(DA_DMP* dmp, hs_obsno_t segobs, uint32_t** bitmap, int32_t* bsize) {
    FakeTable* t = reinterpret_cast<Dmp*>(dmp)->t;
    *bitmap = nullptr;
    *bsize = 0;
    t->reads.push_back(segobs);
    if (t->failread) return t->failread;
    hs_obsno_t s = t->hdr.idxsegsize;
    if (segobs < 1 || (segobs - 1) % s != 0) {
      ADD_FAILURE() << "readdelmap of row " << segobs << ", not a segment's first row";
      return (hs_int32_t)0x80000220;
    }
    bool any = false;
    for (hs_obsno_t j = 0; j < s; ++j) any = any || t->Deleted(segobs + j);
    if (!any) return DA_RC_NODELMAP;
    int32_t bytes = (int32_t)((s + 7) / 8 + 3) / 4 * 4;
    t->bm.assign((size_t)bytes / 4, 0);
    for (hs_obsno_t j = 0; j < s; ++j)
      if (t->Deleted(segobs + j)) t->bm[(size_t)(j / 32)] |= 0x80000000u >> (j % 32);
    *bitmap = t->bm.data();
    *bsize = bytes - t->shortmap;
    return 0;
  }
  static hs_int32_t FreeDelMap(DA_DMP* dmp) {
    Dmp* d = reinterpret_cast<Dmp*>(dmp);
    ++d->t->freed;
    delete d;
    return 0;
  }
};

// An open table over a fake: its map is freed with it.
struct Open {
  explicit Open(FakeTable* t) { yoe.fid = &t->fid; }
  ~Open() {
    if (yoe.rd.delmap) yoe.rd.delmap->mt.freedelmap(yoe.rd.delmap);
  }
  QV_YOEHDL yoe{};
};

struct Answer {
  int32_t rc;
  hs_obsno_t row;
  bool operator==(const Answer&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Answer& a) {
  return o << "{rc " << std::hex << a.rc << std::dec << ", row " << a.row << "}";
}

// What the routines must answer, by looking at every row.
Answer RefPrev(const FakeTable& t, hs_obsno_t first, hs_obsno_t beg) {
  for (hs_obsno_t r = beg; r >= first && r >= 1; --r)
    if (!t.Deleted(r)) return {0, r};
  return {kNoMore, std::min(beg, first - 1)};
}
Answer RefNext(const FakeTable& t, hs_obsno_t last, hs_obsno_t beg) {
  for (hs_obsno_t r = beg; r <= last; ++r)
    if (!t.Deleted(r)) return {0, r};
  return {kNoMore, std::max(beg, last + 1)};
}
Answer RefSkip(const FakeTable& t, hs_obsno_t last, hs_obsno_t beg, hs_obsno_t n) {
  for (hs_obsno_t r = beg; r <= last; ++r)
    if (!t.Deleted(r) && --n == 0) return {0, r + 1};
  return {kNoMore, std::max(beg, last + 1)};
}

Answer Prev(QV_YOEHDL* y, hs_obsno_t first, hs_obsno_t beg) {
  hs_obsno_t out = -99;
  int32_t rc = qvpvobs(y, first, beg, &out);
  return {rc, out};
}
Answer Next(QV_YOEHDL* y, hs_obsno_t last, hs_obsno_t beg) {
  hs_obsno_t out = -99;
  int32_t rc = qvnxobs(y, last, beg, &out);
  return {rc, out};
}
Answer Skip(QV_YOEHDL* y, hs_obsno_t last, hs_obsno_t beg, hs_obsno_t n) {
  hs_obsno_t out = -99;
  int32_t rc = qvskobs(y, last, beg, n, &out);
  return {rc, out};
}
Answer IsDel(QV_YOEHDL* y, hs_obsno_t r) {
  int d = -1;
  int32_t rc = qvisdel(y, r, &d);
  return {rc, d};
}

TEST(RowStepping, ExamplesAcrossASegmentBoundary) {
  // Rows 5 and 6 deleted; segments of 5 rows, so 5 ends one and 6 starts
  // the next.
  FakeTable t(5, 20);
  t.Delete({5, 6});
  Open o(&t);
  EXPECT_EQ(Prev(&o.yoe, 1, 6), (Answer{0, 4}));
  EXPECT_EQ(Next(&o.yoe, 20, 5), (Answer{0, 7}));
  EXPECT_EQ(Skip(&o.yoe, 20, 5, 1), (Answer{0, 8}));
  EXPECT_EQ(IsDel(&o.yoe, 5), (Answer{0, 1}));
  EXPECT_EQ(IsDel(&o.yoe, 7), (Answer{0, 0}));
  EXPECT_EQ(IsDel(&o.yoe, 12), (Answer{0, 0}));  // a segment without map
  EXPECT_EQ(t.getdelmaps, 1);  // the map is got once and kept
  EXPECT_EQ(t.freed, 0);

  FakeTable clean(5, 20);
  Open c(&clean);
  EXPECT_EQ(Next(&c.yoe, 20, 5), (Answer{0, 5}));
  EXPECT_EQ(Skip(&c.yoe, 20, 5, 3), (Answer{0, 8}));
  EXPECT_EQ(Prev(&c.yoe, 1, 5), (Answer{0, 5}));
}

TEST(RowStepping, EverythingDeletedToTheEndOfTheRange) {
  FakeTable t(4, 12);
  t.Delete({6, 7, 8, 9, 10, 11, 12});
  Open o(&t);
  EXPECT_EQ(Next(&o.yoe, 12, 6), (Answer{kNoMore, 13}));
  EXPECT_EQ(Skip(&o.yoe, 12, 5, 2), (Answer{kNoMore, 13}));
  EXPECT_EQ(Next(&o.yoe, 10, 6), (Answer{kNoMore, 11}));
  t.Delete({1, 2, 3, 4, 5});
  EXPECT_EQ(Prev(&o.yoe, 1, 12), (Answer{kNoMore, 0}));
  EXPECT_EQ(Prev(&o.yoe, 3, 12), (Answer{kNoMore, 2}));
}

TEST(RowStepping, SkippingNeverCountsRowsOfAnUnreadSegment) {
  // Segment 0 (rows 1-10) has no deleted row, segment 1 has rows 11-13
  // deleted.  From row 5, ten live rows are 5..10 and 14..17: the answer
  // is 18.  A jump of a whole segment from row 5 would land in segment 1
  // and count 11..13 as live.
  FakeTable t(10, 40);
  t.Delete({11, 12, 13});
  Open o(&t);
  EXPECT_EQ(Skip(&o.yoe, 40, 5, 10), (Answer{0, 18}));
  EXPECT_EQ(Skip(&o.yoe, 40, 5, 20), (Answer{0, 28}));
  // A skip that ends in a segment without map stays within lastobs.
  EXPECT_EQ(Skip(&o.yoe, 8, 5, 4), (Answer{0, 9}));
  EXPECT_EQ(Skip(&o.yoe, 8, 5, 5), (Answer{kNoMore, 9}));
  // Every segment whose rows were counted was read.
  for (hs_obsno_t s : t.reads) EXPECT_EQ((s - 1) % 10, 0);
}

TEST(RowStepping, PreviousNeverAnswersARowBeforeTheRange) {
  // Rows 13..15 deleted, the range starts at row 13 inside segment 1
  // (11-20): row 12 lies before it.
  FakeTable t(10, 30);
  t.Delete({13, 14, 15});
  Open o(&t);
  EXPECT_EQ(Prev(&o.yoe, 13, 15), (Answer{kNoMore, 12}));
  EXPECT_EQ(Prev(&o.yoe, 12, 15), (Answer{0, 12}));
}

TEST(RowStepping, AgreesWithAScanOfEveryRow) {
  std::mt19937 rng(20240611);
  const hs_obsno_t sizes[] = {1, 3, 7, 31, 32, 33, 64, 100};
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    hs_obsno_t s = sizes[rng() % (sizeof sizes / sizeof sizes[0])];
    hs_obsno_t n = 1 + (hs_obsno_t)(rng() % (uint32_t)(6 * s + 20));
    FakeTable t(s, n);
    // Per segment a density: none, some, most or all rows deleted.
    for (hs_obsno_t seg = 0; seg * s < n; ++seg) {
      int density = (int)(rng() % 4);
      for (hs_obsno_t r = seg * s + 1; r <= std::min(n, (seg + 1) * s); ++r) {
        uint32_t x = rng() % 100;
        t.del[(size_t)r] = density == 3 || (density == 1 && x < 20) || (density == 2 && x < 85);
      }
    }
    Open o(&t);
    for (int q = 0; q < 40; ++q) {
      hs_obsno_t beg = 1 + (hs_obsno_t)(rng() % (uint32_t)n);
      if (s > 1 && (beg - 1) % s == 0 && beg < n) ++beg;  // mostly not a segment start
      hs_obsno_t lo = 1 + (hs_obsno_t)(rng() % (uint32_t)beg);
      hs_obsno_t hi = beg + (hs_obsno_t)(rng() % (uint32_t)(n - beg + 1));
      hs_obsno_t k = 1 + (hs_obsno_t)(rng() % (uint32_t)(3 * s + 3));
      SCOPED_TRACE("segsize " + std::to_string(s) + " rows " + std::to_string(n) + " beg " +
                   std::to_string(beg) + " lo " + std::to_string(lo) + " hi " + std::to_string(hi) +
                   " skip " + std::to_string(k));
      ASSERT_EQ(Prev(&o.yoe, lo, beg), RefPrev(t, lo, beg));
      ASSERT_EQ(Next(&o.yoe, hi, beg), RefNext(t, hi, beg));
      ASSERT_EQ(Skip(&o.yoe, hi, beg, k), RefSkip(t, hi, beg, k));
      ASSERT_EQ(IsDel(&o.yoe, beg), (Answer{0, t.Deleted(beg) ? 1 : 0}));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 300 * 40);
}

TEST(RowStepping, MapFailuresArePassedThrough) {
  constexpr int32_t kNoMem = (int32_t)0x80000227;
  constexpr int32_t kRead = (int32_t)0x80000232;
  FakeTable t(5, 20);
  t.Delete({3});
  t.failget = kNoMem;
  {
    Open o(&t);
    EXPECT_EQ(Prev(&o.yoe, 1, 4).rc, kNoMem);
    EXPECT_EQ(Next(&o.yoe, 20, 4).rc, kNoMem);
    EXPECT_EQ(Skip(&o.yoe, 20, 4, 1).rc, kNoMem);
    EXPECT_EQ(IsDel(&o.yoe, 4).rc, kNoMem);
    EXPECT_EQ(o.yoe.rd.delmap, nullptr);
    EXPECT_EQ(t.getdelmaps, 4);  // asked again each time
  }
  t.failget = 0;
  t.failread = kRead;
  {
    Open o(&t);
    EXPECT_EQ(Prev(&o.yoe, 1, 4).rc, kRead);
    EXPECT_EQ(Next(&o.yoe, 20, 4).rc, kRead);
    EXPECT_EQ(Skip(&o.yoe, 20, 4, 1).rc, kRead);
    EXPECT_EQ(IsDel(&o.yoe, 4).rc, kRead);
  }
  EXPECT_EQ(t.freed, 1);
}

TEST(RowStepping, ABitmapShorterThanItsSegmentIsRefused) {
  FakeTable t(64, 200);
  t.Delete({70});
  t.shortmap = 4;  // 4 bytes of the 8 a 64-row segment needs
  Open o(&t);
  testkit::CaptureStdout cap;
  EXPECT_EQ(Next(&o.yoe, 200, 65).rc, QV_RC_ASSERT);
  EXPECT_NE(cap.Finish().find("Assertion failed: qvobs/"), std::string::npos);
}

TEST(RowStepping, NoMapWhenTheTableIsReleased) {
  FakeTable t(5, 20);
  QV_YOEHDL* yoe = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
  hslinit(&yoe->list);
  yoe->dp.dplisten = yoe->dp.dpcon = -1;
  yoe->fid = &t.fid;
  hs_obsno_t r;
  ASSERT_EQ(qvnxobs(yoe, 20, 1, &r), 0);
  ASSERT_NE(yoe->rd.delmap, nullptr);
  qvfryoe(yoe, 0);
  EXPECT_EQ(t.freed, 1);
}

// ------------------------------------------------------------ qvckran

// A row list of one segment that keeps to the contract of the list layer:
// the rows cleared must lie within the segment of the first one.
struct FakeList {
  hs_obsno_t segsize = 0;
  std::set<hs_obsno_t> cleared;
  std::vector<std::pair<hs_obsno_t, hs_obsno_t>> calls;
  int32_t answer = 0;
};

int Mask(ix_list_t list, hs_obsno_t first, hs_obsno_t n, hs_obsno_t s) {
  FakeList* l = reinterpret_cast<FakeList*>(list);
  l->calls.emplace_back(first, n);
  EXPECT_EQ(s, l->segsize);
  hs_obsno_t base = (first - 1) / s * s + 1;
  if (n < 0 || first - base + n > s) {
    ADD_FAILURE() << "rows " << first << " + " << n << " run past the segment";
    return 1;
  }
  for (hs_obsno_t r = first; r < first + n; ++r) l->cleared.insert(r);
  return l->answer;
}

QV_SEGPB Range(hs_obsno_t first, hs_obsno_t last, hs_obsno_t s) {
  return {first, last, (int32_t)((first - 1) / s), (int32_t)((last - 1) / s)};
}

TEST(SegmentRange, Table) {
  using Calls = std::vector<std::pair<hs_obsno_t, hs_obsno_t>>;
  struct Case {
    const char* what;
    hs_obsno_t numobs, first, last;
    int32_t segno;
    Calls calls;
  } cases[] = {
      {"first and last segment at once", 100, 13, 17, 1, {{11, 2}, {18, 3}}},
      {"the table's last segment: never past its last row", 25, 22, 23, 2, {{21, 1}, {24, 2}}},
      {"first segment of the range", 100, 13, 47, 1, {{11, 2}}},
      {"last segment of the range", 100, 13, 47, 4, {{48, 3}}},
      {"a middle segment", 100, 13, 47, 2, {}},
      {"range from row 1", 100, 1, 5, 0, {{6, 5}}},
      {"range to the last row", 25, 22, 25, 2, {{21, 1}}},
      {"range on segment bounds", 100, 11, 30, 1, {}},
      {"range ends at its segment's end", 100, 11, 20, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DA_XOEHEAD hdr{};
    hdr.idxsegsize = 10;
    hdr.numobs = c.numobs;
    QV_SEGPB spb = Range(c.first, c.last, 10);
    FakeList l;
    l.segsize = 10;
    EXPECT_EQ(qvckranm(&hdr, &spb, c.segno, reinterpret_cast<ix_list_t>(&l), Mask), 0);
    EXPECT_EQ(l.calls, c.calls);
  }
}

TEST(SegmentRange, ClearsExactlyTheRowsOutsideTheRange) {
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    hs_obsno_t s = 1 + rng() % 40;
    hs_obsno_t n = 1 + rng() % 300;
    hs_obsno_t first = 1 + rng() % n;
    hs_obsno_t last = first + rng() % (n - first + 1);
    DA_XOEHEAD hdr{};
    hdr.idxsegsize = s;
    hdr.numobs = n;
    QV_SEGPB spb = Range(first, last, s);
    for (int32_t seg = spb.firstseg; seg <= spb.lastseg; ++seg) {
      FakeList l;
      l.segsize = s;
      ASSERT_EQ(qvckranm(&hdr, &spb, seg, reinterpret_cast<ix_list_t>(&l), Mask), 0);
      for (hs_obsno_t r = seg * s + 1; r <= (seg + 1) * s; ++r) {
        bool out = r < first || (r > last && r <= n);
        ASSERT_EQ(l.cleared.count(r) == 1, out)
            << "segsize " << s << " rows " << n << " range " << first << ".." << last << " row " << r;
      }
    }
  }
}

TEST(SegmentRange, StatusOfTheListAndTheRealEntry) {
  DA_XOEHEAD hdr{};
  hdr.idxsegsize = 10;
  hdr.numobs = 100;
  QV_SEGPB spb = Range(13, 17, 10);
  FakeList l;
  l.segsize = 10;
  l.answer = 1;
  EXPECT_EQ(qvckranm(&hdr, &spb, 1, reinterpret_cast<ix_list_t>(&l), Mask), 1);
  EXPECT_EQ(l.calls.size(), 2u);
  // Through the list layer: a null list has no segment to clear.
  EXPECT_EQ(qvckran(&hdr, &spb, 1, nullptr), 1);
  EXPECT_EQ(qvckran(&hdr, &spb, 3, nullptr), 0);  // nothing to clear
  hdr.idxsegsize = 0;
  testkit::CaptureStdout cap;
  EXPECT_EQ(qvckran(&hdr, &spb, 1, nullptr), QV_RC_ASSERT);
}

// ------------------------------------------------------------ a send buffer's deleted rows

// A send buffer of rows of a row number and two bytes of data.
struct SendRows {
  explicit SendRows(QV_YOEHDL* y, std::initializer_list<hs_obsno_t> rows) {
    cp.yoe = y;
    cp.flags = QV_CP_OBSNO;
    cp.comobslen = 10;
    cp.combuf = buf;
    for (hs_obsno_t r : rows) {
      memcpy(buf + cp.comoffset, &r, 8);
      buf[cp.comoffset + 8] = (unsigned char)('a' + r);
      buf[cp.comoffset + 9] = (unsigned char)('A' + r);
      cp.comoffset += 10;
      ++cp.numobs;
    }
  }
  std::vector<hs_obsno_t> Rows() const {
    std::vector<hs_obsno_t> out;
    for (int i = 0; i < cp.numobs; ++i) {
      hs_obsno_t r;
      memcpy(&r, buf + i * 10, 8);
      EXPECT_EQ(buf[i * 10 + 8], (unsigned char)('a' + r)) << "row " << r << " moved whole";
      EXPECT_EQ(buf[i * 10 + 9], (unsigned char)('A' + r));
      out.push_back(r);
    }
    return out;
  }
  QV_CP cp{};
  unsigned char buf[100];
};

int gShares = 0;  // read shares held on the fake
hs_int32_t CountShare(DA_FID*, int32_t mode) {
  gShares += mode ? 1 : -1;
  return 0;
}

TEST(LockBuffer, RowsDeletedSinceTheReadAreDropped) {
  FakeTable t(5, 20);
  t.fid.head.mt.setshare = CountShare;
  t.Delete({3, 7});
  t.hdr.numdelete = 2;
  Open o(&t);
  SendRows b(&o.yoe, {2, 3, 5, 7, 8});
  EXPECT_EQ(LockBuffer(&b.cp), 0);
  EXPECT_EQ(b.Rows(), (std::vector<hs_obsno_t>{2, 5, 8}));
  EXPECT_EQ(b.cp.comoffset, 30);
  EXPECT_EQ(gShares, 0) << "the share taken for the check is released";

  SendRows gone(&o.yoe, {3, 7});
  EXPECT_EQ(LockBuffer(&gone.cp), 0);
  EXPECT_EQ(gone.cp.numobs, 0);
  EXPECT_EQ(gone.cp.comoffset, 0);

  // A block that still holds its read share sent rows read under it.
  SendRows held(&o.yoe, {3, 4});
  held.cp.share = 1;
  EXPECT_EQ(LockBuffer(&held.cp), 0);
  EXPECT_EQ(held.Rows(), (std::vector<hs_obsno_t>{3, 4}));
}

// Grouped records carry no row numbers: their first bytes are data, which
// neither a deletion check nor a row lock may read as a row.
TEST(LockBuffer, ABufferWithoutRowNumbersIsLeftAsItIs) {
  FakeTable t(5, 20);
  t.fid.head.mt.setshare = CountShare;
  t.Delete({3, 7});
  t.hdr.numdelete = 2;
  Open o(&t);
  o.yoe.flags |= QV_YOE_LOCKROWS;
  o.yoe.rlctx.addlockfp = [](QV_YOEHDL*, hs_obsno_t) -> int32_t { return (int32_t)0x80000220; };
  SendRows b(&o.yoe, {2, 3, 7});
  b.cp.flags &= ~QV_CP_OBSNO;
  EXPECT_EQ(LockBuffer(&b.cp), 0);
  EXPECT_EQ(b.Rows(), (std::vector<hs_obsno_t>{2, 3, 7}));
  EXPECT_EQ(b.cp.comoffset, 30);
  EXPECT_EQ(gShares, 0);
}

TEST(LockBuffer, AFailedDeletionCheckStopsTheBuffer) {
  FakeTable t(5, 20);
  t.failread = (int32_t)0x80000220;
  t.Delete({3});
  t.hdr.numdelete = 1;
  Open o(&t);
  o.yoe.memname.len = 3;
  memcpy(o.yoe.memname.name, "TBL", 3);
  SendRows b(&o.yoe, {1, 3});
  testkit::CaptureStdout out;
  EXPECT_EQ(LockBuffer(&b.cp), (int32_t)0x80000220);
  EXPECT_NE(out.Finish().find("LockBuffer: qvisdel failed: Member=TBL Reason="), std::string::npos);
  EXPECT_EQ(b.cp.numobs, 2) << "the buffer is left as it was";
}

}  // namespace qvobs_test
