// The plain cursor: the mode and operation table of getiocb, the read and
// write contract (ends of data, locators, partial blocks, buffer sizes),
// appends across partition boundaries, the reuse of deleted rows, updates
// that meet a deleted row, memory-mapped windows, the cursor count, a
// model-based mix of every operation with a reopen, and a reader beside an
// appender.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <atomic>
#include <random>
#include <thread>

#include "dalk.h"
#include "rtab.h"

namespace rcur_test {

using namespace rtab;
using metatest::Meta;

class RCur : public Meta {};

constexpr hs_int32_t kEOF = DA_RC_EOF;
constexpr hs_int32_t kOut = DA_RC_OUTSIDE;
constexpr hs_int32_t kBad = DA_RC_INVALID;

TEST_F(RCur, ModesAndOperationsByOpenMode) {
  Lib lib;
  MakeTable(lib, "P", 32 * kRow);  // partitioned
  MakeTable(lib, "T");
  Append(lib, 1, 5);
  typedef hs_int32_t (*rw_t)(DA_IOCB*, int32_t);
  typedef hs_int32_t (*loc_t)(DA_IOCB*, hs_obsno_t);
  struct Case {
    const char* table;
    int32_t mode;
    da_flags_t iom;
    hs_int32_t rc;
    uint32_t want;  // the mode bits after normalisation
    rw_t read;      // null: not supported
    rw_t write;
    loc_t loc;
    hs_obsno_t curobs;
  };
  const Case cases[] = {
      {"T", DA_OMINPUT, 0, 0, DA_IOBUF | DA_IOSEQ | DA_IOBYBLK, darsrds, nullptr, darsloc, 1},
      {"T", DA_OMINPUT, 0x15, 0, 0x15, darsrds, nullptr, darsloc, 1},
      {"T", DA_OMINPUT, 0x14, 0, 0x15, darsrds, nullptr, darsloc, 1},
      {"T", DA_OMINPUT, 0x19, 0, 0x19, darsrro, nullptr, darsloc, 1},
      {"T", DA_OMINPUT, 0x8, 0, 0x29, darsrrb, nullptr, darsloc, 1},
      {"T", DA_OMINPUT, 0x40, 0, 0x54, nullptr, nullptr, darmloc, 1},
      {"T", DA_OMINPUT, 0x60, 0, 0x54, nullptr, nullptr, darmloc, 1},
      {"T", DA_OMINPUT, 0x200, kBad, 0, nullptr, nullptr, nullptr, 0},
      {"T", DA_OMAPPEND, 0x200, kBad, 0, nullptr, nullptr, nullptr, 0},
      {"T", DA_OMINPUT, 0xC00 | 0x15, 0, 0x15, darsrds, nullptr, darsloc, 1},
      {"T", DA_OMUPDATE, 0x15, 0, 0x15, darsrus, darswup, darsloc, 1},
      {"T", DA_OMUPDATE, 0x19, 0, 0x19, darsrur, darswup, darsloc, 1},
      {"T", DA_OMUPDATE, 0x215, 0, 0x215, nullptr, darswup, darsloc, 1},
      {"T", DA_OMAPPEND, 0x15, 0, 0x15, darsrds, darswrs, darsloc, 6},
      {"P", DA_OMAPPEND, 0x15, 0, 0x15, darsrds, darpwrs, darsloc, 1},
      {"P", DA_OMUPDATE, 0x19, 0, 0x19, darsrur, darpwup, darsloc, 1},
      {"P", DA_OMUPDATE, 0x211, 0, 0x215, nullptr, darpwup, darsloc, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " mode " + std::to_string(c.mode) + " iom " +
                 std::to_string(c.iom));
    Open o(lib, c.mode, 4 * kRow, c.table);
    ASSERT_EQ(o.rc, 0);
    int32_t before = Priv(o.f)->iocbCount;
    Cur cur(o.f, c.iom);
    ASSERT_EQ(cur.made, c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(cur.c, nullptr);
      EXPECT_EQ(Priv(o.f)->iocbCount, before);
      continue;
    }
    DA_IOCB* p = cur.c;
    EXPECT_EQ(Priv(o.f)->iocbCount, before + 1);
    EXPECT_EQ(p->iom, c.want);
    EXPECT_EQ(p->fp, o.f);
    EXPECT_EQ(p->mt.freeiocb, &darfioc);
    EXPECT_EQ(p->mt.setbuf, &darsbuf);
    EXPECT_EQ(p->mt.setloc, c.loc);
    if (c.read)
      EXPECT_EQ(p->mt.dareadv, c.read);
    else
      EXPECT_EQ(p->mt.dareadv(p, 0), DA_RC_NOTSUPP);
    if (c.write)
      EXPECT_EQ(p->mt.dawritev, c.write);
    else
      EXPECT_EQ(p->mt.dawritev(p, 0), DA_RC_NOTSUPP);
    EXPECT_EQ(p->curobs, c.curobs);
    EXPECT_EQ(p->bfi, -1);
    EXPECT_EQ(p->bufsize, 4 * kRow);
    EXPECT_EQ(p->obsperbuf, 4);
  }
}

TEST_F(RCur, AMappedCursorHasABufferPerPartition) {
  Lib lib;
  MakeTable(lib, "T", 32 * kRow);
  Append(lib, 1, 70);
  Open o(lib, DA_OMINPUT);
  ASSERT_EQ(o.rc, 0);
  Cur cur(o.f, DA_IOMMAP);
  ASSERT_EQ(cur.made, 0);
  EXPECT_EQ(cur.c->numbuf, 3);
  ASSERT_NE(cur.c->iobvec, nullptr);
  // The window: all the rows, then 30 rows from row 40.
  ASSERT_EQ(cur.c->mt.setbuf(cur.c, nullptr, 70 * kRow), 0);
  ASSERT_EQ(cur.Loc(1), 0);
  ASSERT_EQ(cur.c->bfi, 2);
  const std::vector<std::vector<hs_obsno_t>> all = {Seq(1, 32), Seq(33, 64), Seq(65, 70)};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(Cur::LabelsAt(cur.c->iobvec[i]), all[i]) << i;
    EXPECT_EQ(cur.c->iobvec[i].locator, all[i][0]);
  }
  ASSERT_EQ(cur.c->mt.setbuf(cur.c, nullptr, 30 * kRow), 0);
  ASSERT_EQ(cur.Loc(40), 0);
  ASSERT_EQ(cur.c->bfi, 1);
  EXPECT_EQ(Cur::LabelsAt(cur.c->iobvec[0]), Seq(40, 64));
  EXPECT_EQ(Cur::LabelsAt(cur.c->iobvec[1]), Seq(65, 69));
  EXPECT_EQ(cur.c->iobvec[1].locator, 65);
  // Past the rows: refused, the window kept.
  EXPECT_EQ(cur.Loc(71), kOut);
  EXPECT_EQ(cur.c->bfi, 1);
  // At the last row: one row.
  ASSERT_EQ(cur.Loc(70), 0);
  ASSERT_EQ(cur.c->bfi, 0);
  EXPECT_EQ(Cur::LabelsAt(cur.c->iobvec[0]), Seq(70, 70));
  EXPECT_EQ(cur.c->mt.freeiocb(cur.c), 0);
  cur.c = nullptr;
}

// Reads of a table of 10 rows, 4 rows per block, in buffers of 4 rows.
TEST_F(RCur, ReadContract) {
  Lib lib;
  MakeTable(lib);
  struct Case {
    const char* what;
    int32_t mode;
    da_flags_t iom;
    hs_obsno_t loc;  // setloc first when 1 or more
    std::vector<hs_obsno_t> locators;
    int32_t nbuf;
    hs_int32_t rc, status;
    std::vector<std::vector<hs_obsno_t>> rows;  // per buffer; {-1} unfilled
    hs_int32_t rc2;  // a second call
  };
  const Case cases[] = {
      {"start", DA_OMINPUT, 0x15, 0, {}, 2, 0, 0, {Seq(1, 4), Seq(5, 8)}, 0},
      {"the last rows", DA_OMINPUT, 0x15, 9, {}, 2, 0, kEOF, {Seq(9, 10), {-1}}, kEOF},
      {"block locators", DA_OMINPUT, 0x9, 0, {2, 0}, 2, 0, 0, {Seq(9, 10), Seq(1, 4)}, 0},
      {"a partial last block", DA_OMINPUT, 0x29, 0, {2}, 1, 0, 0, {Seq(9, 10)}, kEOF},
      {"row locators", DA_OMINPUT, 0x19, 0, {3, -1}, 2, 0, 0, {Seq(3, 6), Seq(7, 10)}, kEOF},
      {"a row past the end", DA_OMINPUT, 0x19, 0, {11, 1}, 2, kOut, kOut, {{-1}, {-1}}, 0},
      {"a block past the end", DA_OMINPUT, 0x9, 0, {1, 3}, 2, 0, kOut, {Seq(5, 8), {-1}}, 0},
      {"update: the last rows", DA_OMUPDATE, 0x15, 9, {}, 2, 0, kEOF, {Seq(9, 10), {-1}}, kEOF},
      {"update: row locators", DA_OMUPDATE, 0x19, 0, {10, 11}, 2, 0, kOut, {Seq(10, 10), {-1}},
       kEOF},
  };
  Append(lib, 1, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open o(lib, c.mode);
    ASSERT_EQ(o.rc, 0);
    Cur cur(o.f, c.iom);
    ASSERT_EQ(cur.made, 0);
    ASSERT_EQ(cur.Buffers(c.nbuf, 4), 0);
    if (c.loc >= 1) {
      ASSERT_EQ(cur.Loc(c.loc), 0);
    }
    cur.Locators(c.locators);
    EXPECT_EQ(cur.Read(c.nbuf), c.rc);
    EXPECT_EQ(cur.c->status, c.status);
    for (size_t i = 0; i < (size_t)c.nbuf; i++) EXPECT_EQ(cur.Labels(i), c.rows[i]) << i;
    int32_t filled = 0;
    for (auto& r : c.rows) filled += r != std::vector<hs_obsno_t>{-1};
    EXPECT_EQ(cur.c->bfi, filled - 1);
    if (c.rc == 0) {
      cur.Locators(std::vector<hs_obsno_t>((size_t)c.nbuf, -1));
      EXPECT_EQ(cur.Read(c.nbuf) == 0 ? 0 : cur.c->status, c.rc2);
    }
  }
}

TEST_F(RCur, AnEmptyTableEndsAtOnce) {
  Lib lib;
  MakeTable(lib);
  for (int32_t mode : {DA_OMINPUT, DA_OMUPDATE}) {
    Open o(lib, mode);
    Cur cur(o.f, 0x15);
    ASSERT_EQ(cur.made, 0);
    ASSERT_EQ(cur.Buffers(3, 4), 0);
    if (mode == DA_OMUPDATE)
      for (auto& b : cur.iobs) b.numobs = 7;
    EXPECT_EQ(cur.Read(3), kEOF);
    EXPECT_EQ(cur.c->status, kEOF);
    EXPECT_EQ(cur.c->bfi, -1);
    // Readers of an open for update leave the buffers they did not reach.
    for (auto& b : cur.iobs) EXPECT_EQ(b.numobs, mode == DA_OMUPDATE ? 7 : -1);
  }
}

TEST_F(RCur, PositionsAndBufferSizes) {
  Lib lib;
  MakeTable(lib);
  Append(lib, 1, 10);
  struct Case {
    int32_t mode;
    da_flags_t iom;
    hs_obsno_t loc;
    hs_int32_t rc;
    hs_obsno_t curobs, curblock;
  };
  const Case cases[] = {
      {DA_OMINPUT, 0x15, 10, 0, 10, 2},    {DA_OMINPUT, 0x15, 11, kOut, 1, 0},
      {DA_OMUPDATE, 0x15, 11, 0, 11, 2},   {DA_OMUPDATE, 0x15, 12, kOut, 1, 0},
      {DA_OMINPUT, 0x15, 0, kOut, 1, 0},   {DA_OMINPUT, 0x15, -3, kOut, 1, 0},
      {DA_OMINPUT, 0x25, 2, 0, 9, 2},      {DA_OMINPUT, 0x25, 3, kOut, 1, 0},
      {DA_OMUPDATE, 0x25, 3, kOut, 1, 0},  {DA_OMINPUT, 0x25, (hs_obsno_t)1 << 31, kOut, 1, 0},
      {DA_OMAPPEND, 0x15, 11, 0, 11, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.loc));
    Open o(lib, c.mode);
    Cur cur(o.f, c.iom);
    ASSERT_EQ(cur.made, 0);
    if (c.mode == DA_OMAPPEND) {
      ASSERT_EQ(cur.Loc(1), 0);
    }
    EXPECT_EQ(cur.Loc(c.loc), c.rc);
    EXPECT_EQ(cur.c->curobs, c.curobs);
    EXPECT_EQ(cur.c->curblock, c.curblock);
  }
  // Buffer sizes: a multiple of the block (block mode) or of the row (row
  // mode); a refused size keeps the buffers installed.
  Open o(lib, DA_OMINPUT);
  struct Size {
    da_flags_t iom;
    int32_t bufsize;
    hs_int32_t rc;
    int32_t obsperbuf;
  };
  const Size sizes[] = {{0x25, 800, 0, 8},   {0x25, 500, kBad, 4}, {0x25, 300, kBad, 4},
                        {0x15, 300, 0, 3},   {0x15, 250, kBad, 4}, {0x15, 0, kBad, 4},
                        {0x15, -100, kBad, 4}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.bufsize);
    Cur cur(o.f, s.iom);
    ASSERT_EQ(cur.Buffers(1, 4), 0);
    DA_IOB other[1] = {};
    EXPECT_EQ(cur.c->mt.setbuf(cur.c, other, s.bufsize), s.rc);
    EXPECT_EQ(cur.c->iobvec, s.rc == 0 ? other : cur.iobs.data());
    EXPECT_EQ(cur.c->obsperbuf, s.obsperbuf);
    EXPECT_EQ(cur.c->bufsize, s.rc == 0 ? s.bufsize : 4 * kRow);
  }
  // An open without a block size takes no buffers.
  Priv(o.f)->pub.blocksize = 0;
  Cur cur(o.f, 0x15);
  EXPECT_EQ(cur.c->mt.setbuf(cur.c, nullptr, 400), kBad);
}

TEST_F(RCur, AppendsStartPartitionsAtTheirFirstRow) {
  Lib lib;
  MakeTable(lib, "T", 32 * kRow);
  {
    Open o(lib, DA_OMINPUT);
    ASSERT_EQ(o.x()->partfactor, 32);
  }
  struct Step {
    hs_obsno_t from, to;  // appended in one buffer
    std::vector<int64_t> sizes;
  };
  const Step steps[] = {
      {1, 40, {3200, 800}},               // across a boundary
      {41, 64, {3200, 3200}},             // up to the next one
      {65, 65, {3200, 3200, 100}},        // exactly at 2 x 32 + 1
      {66, 140, {3200, 3200, 3200, 3200, 1200}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.from);
    Append(lib, s.from, s.to);
    EXPECT_EQ(PartSizes(lib), s.sizes);
  }
  Open o(lib, DA_OMINPUT);
  EXPECT_EQ(o.x()->numobs, 140);
  EXPECT_EQ(curtest::DataBytes(lib, "t").substr(3100, 200), Row(32) + Row(33));
  Cur cur(o.f, 0x15);
  ASSERT_EQ(cur.Buffers(1, 200), 0);
  ASSERT_EQ(cur.Read(1), 0);
  EXPECT_EQ(cur.Labels(0), Seq(1, 140));
}

// A sequential reader reads ahead of its small buffers: the rows and
// counts it hands out are those of one read per buffer, across partition
// ends, in block and row mode, and after a setloc back into rows read ahead.
TEST_F(RCur, ReadAheadHandsOutTheRowsOfEachBuffer) {
  Lib lib;
  MakeTable(lib, "T", 32 * kRow);
  MakeTable(lib, "U");
  constexpr hs_obsno_t kRows = 301;
  Append(lib, 1, kRows);
  Append(lib, 1, kRows, "U");
  struct Case {
    const char* table;
    da_flags_t iom;
    int32_t rows;  // per buffer
    int32_t nbuf;
  };
  const Case cases[] = {{"T", 0x15, 4, 1}, {"T", 0x15, 3, 2}, {"T", 0x25, 4, 3},
                        {"U", 0x15, 7, 1}, {"T", 0x15, 1, 1}, {"U", 0x25, 8, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.iom) + " " + std::to_string(c.rows));
    Open o(lib, DA_OMINPUT, 4 * kRow, c.table);
    ASSERT_EQ(o.rc, 0);
    Cur cur(o.f, c.iom);
    ASSERT_EQ(cur.made, 0);
    ASSERT_EQ(cur.Buffers(c.nbuf, c.rows), 0);
    hs_obsno_t next = 1;
    hs_int32_t rc = 0;
    while ((rc = cur.Read(c.nbuf)) == 0) {
      for (size_t i = 0; i < (size_t)c.nbuf && cur.iobs[i].numobs >= 0; i++) {
        hs_obsno_t to = std::min(kRows, next + c.rows - 1);
        ASSERT_EQ(cur.Labels(i), Seq(next, to)) << i;
        next = to + 1;
      }
      ASSERT_EQ(cur.c->curobs, next);
    }
    EXPECT_EQ(rc, kEOF);
    EXPECT_EQ(next, kRows + 1);
    // Back into rows read ahead, then on.
    ASSERT_EQ(cur.Loc(c.iom & DA_IOBYBLK ? 40 / 4 : 41), 0);
    ASSERT_EQ(cur.Read(1), 0);
    EXPECT_EQ(cur.Labels(0), Seq(41, 40 + c.rows));
    ASSERT_EQ(cur.Read(1), 0);
    EXPECT_EQ(cur.Labels(0), Seq(41 + c.rows, 40 + 2 * c.rows));
  }
}

// A table changed through another open between two reads of a sequential
// reader: the rows it reads next are those as changed, whatever it read
// ahead.
TEST_F(RCur, ReadAheadSeesChangesOfAnotherOpen) {
  struct Case {
    const char* what;
    int32_t reuse;
    std::function<void(Lib&)> change;
    std::vector<hs_obsno_t> rest;  // the labels read after row 8
  };
  auto seq = [](std::vector<hs_obsno_t> head, hs_obsno_t from, hs_obsno_t to) {
    for (hs_obsno_t r = from; r <= to; r++) head.push_back(r);
    return head;
  };
  auto overwrite = [](Lib& lib, hs_obsno_t row, hs_obsno_t label) {
    Open u(lib, DA_OMUPDATE);
    ASSERT_EQ(u.rc, 0);
    Cur w(u.f, 0x19);
    ASSERT_EQ(w.Buffers(1, 1), 0);
    w.Fill(0, {label}, row);
    ASSERT_EQ(w.Write(1), 0);
  };
  const Case cases[] = {
      {"appended", DA_NOREUSE, [](Lib& lib) { Append(lib, 201, 210); }, seq({}, 9, 210)},
      {"deleted", DA_NOREUSE,
       [](Lib& lib) {
         Open u(lib, DA_OMUPDATE);
         ASSERT_EQ(u.Delete(9), 0);
         ASSERT_EQ(u.Delete(150), 0);
       },
       seq(seq({}, 10, 149), 151, 200)},
      {"rewritten", DA_NOREUSE, [&](Lib& lib) { overwrite(lib, 12, 912); },
       seq({9, 10, 11, 912}, 13, 200)},
      {"deleted and refilled", DA_ADDAVAIL,
       [](Lib& lib) {
         {
           Open u(lib, DA_OMUPDATE);
           ASSERT_EQ(u.Delete(100), 0);
         }
         Open u(lib, DA_OMUPDATE);
         Cur w(u.f, 0x15);
         ASSERT_EQ(w.Buffers(1, 1), 0);
         ASSERT_EQ(w.Loc(201), 0);
         w.Fill(0, {777});
         ASSERT_EQ(w.Write(1), 0);
       },
       seq(seq(seq({}, 9, 99), 777, 777), 101, 200)},
      {"cut and grown again", DA_NOREUSE,
       [](Lib& lib) {
         {
           Open u(lib, DA_OMUPDATE);
           ASSERT_EQ(u.f->head.mt.truncobs(u.f, 20), 0);
         }
         Append(lib, 521, 530);
       },
       seq(seq({}, 9, 20), 521, 530)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lib lib;
    MakeTable(lib, "T", 64 * kRow, c.reuse);
    Append(lib, 1, 200);
    Open in(lib, DA_OMINPUT);
    ASSERT_EQ(in.rc, 0);
    Cur cur(in.f, 0x15);
    ASSERT_EQ(cur.Buffers(1, 4), 0);
    ASSERT_EQ(cur.Read(1), 0);
    ASSERT_EQ(cur.Read(1), 0);
    ASSERT_EQ(cur.Labels(0), Seq(5, 8));
    c.change(lib);
    if (HasFatalFailure()) return;
    std::vector<hs_obsno_t> got;
    hs_int32_t rc = 0;
    while ((rc = cur.Read(1)) == 0)
      for (hs_obsno_t l : cur.Labels(0)) got.push_back(l);
    EXPECT_EQ(rc, kEOF);
    EXPECT_EQ(got, c.rest);
  }
}

TEST_F(RCur, AnUpdateThatMeetsADeletedRowWritesNothing) {
  Lib lib;
  MakeTable(lib, "T", 32 * kRow);
  MakeTable(lib, "U");
  Append(lib, 1, 10);
  Append(lib, 1, 10, "U");
  for (const char* name : {"T", "U"}) {
    SCOPED_TRACE(name);
    Open o(lib, DA_OMUPDATE, 4 * kRow, name);
    ASSERT_EQ(o.Delete(5), 0);
    Cur cur(o.f, 0x19);
    ASSERT_EQ(cur.Buffers(1, 4), 0);
    cur.Fill(0, {104, 105, 106}, 4);
    EXPECT_EQ(cur.Write(1), DA_RC_DELETED);
    EXPECT_EQ(cur.c->bfi, -1);
    cur.Fill(0, {101, 102, 103}, 1);
    EXPECT_EQ(cur.Write(1), 0);
    // The rows as stored, deleted ones shown.
    Cur all(o.f, 0x95);
    ASSERT_EQ(all.Buffers(1, 10), 0);
    ASSERT_EQ(all.Read(1), 0);
    EXPECT_EQ(all.Labels(0), (std::vector<hs_obsno_t>{101, 102, 103, 4, 5, 6, 7, 8, 9, 10}));
    // Without them, with their row numbers.
    Cur live(o.f, 0x15);
    ASSERT_EQ(live.Buffers(1, 10), 0);
    ASSERT_EQ(live.Read(1), 0);
    EXPECT_EQ(live.Labels(0), (std::vector<hs_obsno_t>{101, 102, 103, 4, 6, 7, 8, 9, 10}));
    EXPECT_EQ(live.Vec(0), (std::vector<hs_obsno_t>{1, 2, 3, 4, 6, 7, 8, 9, 10}));
    EXPECT_EQ(live.Read(1), kEOF);
  }
}

// On a partitioned table and on one without partitions alike.
TEST_F(RCur, ReuseFillsTheDeletedRunsThenAppends) {
  Lib lib;
  MakeTable(lib, "P", 32 * kRow, DA_ADDAVAIL);
  MakeTable(lib, "T", 0, DA_ADDAVAIL);
  for (const char* name : {"P", "T"}) {
    SCOPED_TRACE(name);
    Append(lib, 1, 20, name);
    Open o(lib, DA_OMUPDATE, 4 * kRow, name);
    for (hs_obsno_t r : {3, 4, 10, 11, 12}) ASSERT_EQ(o.Delete(r), 0);
    memset(o.x()->spare4, 0x7f, 4);
    Cur cur(o.f, 0x15);
    ASSERT_EQ(cur.made, 0);
    EXPECT_TRUE(cur.c->iom & DA_IOREUSE);
    int32_t reused = -1;
    memcpy(&reused, o.x()->spare4, 4);
    EXPECT_EQ(reused, 0);  // zeroed by the cursor
    ASSERT_EQ(cur.Buffers(1, 8), 0);
    ASSERT_EQ(cur.Loc(21), 0);
    EXPECT_EQ(cur.c->curobs, 3);
    EXPECT_TRUE(cur.c->iom & DA_IOINHOLE);
    EXPECT_EQ(*static_cast<int32_t*>(cur.c->udata), 2);
    cur.Fill(0, Seq(100, 106));
    ASSERT_EQ(cur.Write(1), 0);
    EXPECT_FALSE(cur.c->iom & DA_IOINHOLE);
    EXPECT_EQ(o.x()->numobs, 22);
    EXPECT_EQ(o.x()->numdelete, 0);
    memcpy(&reused, o.x()->spare4, 4);
    EXPECT_EQ(reused, 5);
    Cur all(o.f, 0x95);
    ASSERT_EQ(all.Buffers(1, 30), 0);
    ASSERT_EQ(all.Read(1), 0);
    EXPECT_EQ(all.Labels(0), (std::vector<hs_obsno_t>{1, 2, 100, 101, 5, 6, 7, 8, 9, 102, 103, 104,
                                                      13, 14, 15, 16, 17, 18, 19, 20, 105, 106}));
    // A cursor made without deleted rows is not armed: the append point
    // stays.
    Cur later(o.f, 0x15);
    EXPECT_FALSE(later.c->iom & DA_IOREUSE);
    ASSERT_EQ(later.Loc(23), 0);
    EXPECT_EQ(later.c->curobs, 23);
    // Block-mode cursors are never armed.
    ASSERT_EQ(o.Delete(7), 0);
    Cur blocks(o.f, 0x25);
    EXPECT_FALSE(blocks.c->iom & DA_IOREUSE);
    for (Cur* c : {&cur, &all, &later, &blocks}) c->Free();
    ASSERT_EQ(o.Close(), 0);
    // The counts went to the file.
    Open again(lib, DA_OMINPUT, 4 * kRow, name);
    EXPECT_EQ(again.x()->numobs, 22);
    EXPECT_EQ(again.x()->numdelete, 1);
  }
}

TEST_F(RCur, ReuseOfARunSmallerThanTheBufferAndAChangedRun) {
  Lib lib;
  MakeTable(lib, "T", 32 * kRow, DA_ADDAVAIL);
  Append(lib, 1, 10);
  Open o(lib, DA_OMUPDATE);
  for (hs_obsno_t r : {2, 3, 4}) ASSERT_EQ(o.Delete(r), 0);
  Cur cur(o.f, 0x15);
  ASSERT_EQ(cur.Buffers(1, 4), 0);
  ASSERT_EQ(cur.Loc(11), 0);
  EXPECT_EQ(cur.c->curobs, 2);
  // Two rows into the run of three; the third is written elsewhere first.
  cur.Fill(0, {50, 51});
  ASSERT_EQ(cur.Write(1), 0);
  EXPECT_EQ(cur.c->curobs, 4);
  // Another cursor refills row 4: the first cursor finds its run changed
  // and, no run being left, appends.
  {
    Cur other(o.f, 0x15);
    ASSERT_EQ(other.Buffers(1, 4), 0);
    ASSERT_EQ(other.Loc(11), 0);
    EXPECT_EQ(other.c->curobs, 4);
    other.Fill(0, {60});
    ASSERT_EQ(other.Write(1), 0);
  }
  cur.Fill(0, {52});
  ASSERT_EQ(cur.Write(1), 0);
  EXPECT_EQ(o.x()->numobs, 11);
  Cur all(o.f, 0x95);
  ASSERT_EQ(all.Buffers(1, 20), 0);
  ASSERT_EQ(all.Read(1), 0);
  EXPECT_EQ(all.Labels(0), (std::vector<hs_obsno_t>{1, 50, 51, 60, 5, 6, 7, 8, 9, 10, 52}));
}

TEST_F(RCur, FreeingWhenTheCountIsZeroKeepsZero) {
  Lib lib;
  MakeTable(lib);
  Open o(lib, DA_OMINPUT);
  DA_IOCB* c = nullptr;
  ASSERT_EQ(o.f->head.mt.getiocb(o.f, 0x15, &c), 0);
  EXPECT_EQ(Priv(o.f)->iocbCount, 1);
  Priv(o.f)->iocbCount = 0;
  EXPECT_EQ(c->mt.freeiocb(c), 0);
  EXPECT_EQ(Priv(o.f)->iocbCount, 0);
}

// Every writer feeds the column statistics, with or without partitions.
TEST_F(RCur, WritesFeedTheColumnStatistics) {
  for (int64_t partsize : {(int64_t)0, (int64_t)32 * kRow}) {
    SCOPED_TRACE(partsize);
    Lib lib;
    Defs d({{"N", DA_NSNUM, 8, "", "", "", DA_NSF_STATS}, {"B", DA_NSCHAR, 92}});
    DA_OPNSTR r = metatest::Request("T", DA_OMOUTPUT);
    r.partsize = partsize;
    DA_FID* f = nullptr;
    ASSERT_EQ(opentest::Open(lib, &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    auto put = [](Cur& c, std::vector<double> v, hs_obsno_t locator) {
      for (size_t k = 0; k < v.size(); k++) memcpy(&c.bufs[0][k * kRow], &v[k], 8);
      c.iobs[0].numobs = (int32_t)v.size();
      c.iobs[0].locator = locator;
    };
    auto extremes = [](DA_FID* f) {
      DA_NAMESTR* v = &Priv(f)->fcb->vars[0];
      double lo = 0, hi = 0;
      if (v->minptr) memcpy(&lo, v->minptr, 8);
      if (v->maxptr) memcpy(&hi, v->maxptr, 8);
      return std::make_pair(lo, hi);
    };
    {
      Open o(lib, DA_OMAPPEND);
      Cur c(o.f, 0x15);
      ASSERT_EQ(c.Buffers(1, 4), 0);
      put(c, {5, -2, 7}, -1);
      ASSERT_EQ(c.Write(1), 0);
      EXPECT_EQ(extremes(o.f), std::make_pair(-2.0, 7.0));
    }
    Open o(lib, DA_OMUPDATE);
    Cur c(o.f, 0x19);
    ASSERT_EQ(c.Buffers(1, 4), 0);
    put(c, {40}, 2);
    ASSERT_EQ(c.Write(1), 0);
    EXPECT_EQ(extremes(o.f), std::make_pair(-2.0, 40.0));
  }
}

// ------------------------------------------------------------ model
// Random appends, updates, deletes and reads of every kind against rows
// kept in memory; then the table is closed, opened again and compared.
TEST_F(RCur, ModelOfEveryOperation) {
  Lib lib;
  MakeTable(lib, "T", 32 * kRow);
  std::vector<hs_obsno_t> label = {0};  // by row number; [0] unused
  std::vector<bool> dead = {false};
  std::mt19937 rng(20261213);
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  hs_obsno_t next = 1000;
  auto check = [&](DA_FID* up) {
    hs_obsno_t n = (hs_obsno_t)label.size() - 1;
    std::vector<hs_obsno_t> live, livenums, stored;
    for (hs_obsno_t r = 1; r <= n; r++) {
      stored.push_back(label[(size_t)r]);
      if (!dead[(size_t)r]) {
        live.push_back(label[(size_t)r]);
        livenums.push_back(r);
      }
    }
    Open in(lib, DA_OMINPUT, 7 * kRow);
    ASSERT_EQ(in.rc, 0);
    for (DA_FID* f : {in.f, up}) {
      if (!f) continue;
      // Sequential by row, live rows with their numbers.
      Cur seq(f, 0x15);
      ASSERT_EQ(seq.Buffers(3, 5), 0);
      std::vector<hs_obsno_t> got, nums;
      for (;;) {
        for (auto& b : seq.iobs) b.numobs = -1;
        hs_int32_t rc = seq.Read(3);
        for (size_t i = 0; i < 3; i++) {
          if (seq.iobs[i].numobs < 0) continue;
          auto l = seq.Labels(i);
          got.insert(got.end(), l.begin(), l.end());
          if (Xoe(f)->numdelete > 0) {
            auto v = seq.Vec(i);
            nums.insert(nums.end(), v.begin(), v.end());
          }
        }
        if (rc != 0) {
          EXPECT_EQ(rc, kEOF);
          break;
        }
      }
      EXPECT_EQ(got, live);
      if (Xoe(f)->numdelete > 0) {
        EXPECT_EQ(nums, livenums);
      }
      // Random by row: the first live row at or after the locator.
      if (n > 0) {
        Cur ran(f, 0x19);
        ASSERT_EQ(ran.Buffers(1, 3), 0);
        for (int k = 0; k < 5; k++) {
          hs_obsno_t at = pick(1, n);
          ran.iobs[0].locator = at;
          hs_int32_t rc = ran.Read(1);
          hs_obsno_t first = at;
          while (first <= n && dead[(size_t)first]) first++;
          if (first > n) {
            EXPECT_EQ(rc, kEOF);
            continue;
          }
          ASSERT_EQ(rc, 0);
          ASSERT_GE(ran.iobs[0].numobs, 1);
          EXPECT_EQ(ran.Labels(0)[0], label[(size_t)first]);
        }
        // By block, deleted rows shown: the block's rows as stored.
        Cur blk(f, 0x89);
        ASSERT_EQ(blk.Buffers(1, f->blockfactor), 0);
        hs_obsno_t b = pick(0, (n - 1) / f->blockfactor);
        blk.iobs[0].locator = b;
        ASSERT_EQ(blk.Read(1), 0);
        hs_obsno_t from = b * f->blockfactor + 1;
        hs_obsno_t to = std::min<hs_obsno_t>(n, from + f->blockfactor - 1);
        EXPECT_EQ(blk.Labels(0), std::vector<hs_obsno_t>(stored.begin() + (from - 1), stored.begin() + to));
      }
    }
    // Mapped: every stored row.
    if (n > 0) {
      Cur map(in.f, DA_IOMMAP);
      ASSERT_EQ(map.made, 0);
      ASSERT_EQ(map.c->mt.setbuf(map.c, nullptr, (int32_t)(n * kRow)), 0);
      ASSERT_EQ(map.Loc(1), 0);
      std::vector<hs_obsno_t> got;
      for (int32_t i = 0; i <= map.c->bfi; i++) {
        auto l = Cur::LabelsAt(map.c->iobvec[i]);
        got.insert(got.end(), l.begin(), l.end());
      }
      EXPECT_EQ(got, stored);
    }
  };

  {
    Open up(lib, DA_OMUPDATE, 6 * kRow);
    ASSERT_EQ(up.rc, 0);
    Cur w(up.f, 0x19);
    ASSERT_EQ(w.Buffers(1, 6), 0);
    for (int step = 0; step < 120; step++) {
      SCOPED_TRACE(step);
      hs_obsno_t n = (hs_obsno_t)label.size() - 1;
      int op = (int)pick(0, 9);
      if (op < 4 || n == 0) {
        // Append k rows at the append point.
        int k = (int)pick(1, 6);
        std::vector<hs_obsno_t> ls;
        for (int i = 0; i < k; i++) ls.push_back(next++);
        w.Fill(0, ls, n + 1);
        ASSERT_EQ(w.Write(1), 0);
        for (hs_obsno_t l : ls) {
          label.push_back(l);
          dead.push_back(false);
        }
      } else if (op < 7) {
        // Rewrite k rows in place: refused when one of them is deleted.
        int k = (int)pick(1, 6);
        hs_obsno_t at = pick(1, n);
        std::vector<hs_obsno_t> ls;
        bool hit = false;
        for (int i = 0; i < k; i++) {
          ls.push_back(next++);
          hs_obsno_t r = at + i;
          if (r <= n && dead[(size_t)r]) hit = true;
        }
        w.Fill(0, ls, at);
        hs_int32_t rc = w.Write(1);
        if (hit) {
          ASSERT_EQ(rc, DA_RC_DELETED);
          continue;
        }
        ASSERT_EQ(rc, 0);
        for (int i = 0; i < k; i++) {
          hs_obsno_t r = at + i;
          if (r > (hs_obsno_t)label.size() - 1) {
            label.push_back(ls[(size_t)i]);
            dead.push_back(false);
          } else {
            label[(size_t)r] = ls[(size_t)i];
          }
        }
      } else if (op < 9) {
        hs_obsno_t r = pick(1, n);
        ASSERT_EQ(up.Delete(r), 0);
        dead[(size_t)r] = true;
      } else {
        check(up.f);
        if (HasFatalFailure()) return;
      }
    }
    int64_t dels = 0;
    for (bool d : dead) dels += d;
    EXPECT_EQ(up.x()->numobs, (hs_obsno_t)label.size() - 1);
    EXPECT_EQ(up.x()->numdelete, dels);
    check(up.f);
  }
  // Closed and opened again.
  check(nullptr);
}

// ------------------------------------------------------------ threads
// A reader follows an appender on one table: it sees whole rows only, in
// order, up to the count it read.  The table is one partition or starts a
// partition every 64 rows while it is read (the partition table grows and
// moves under the reader); the reader reads into buffers or maps windows.
struct Beside {
  const char* table;
  int64_t partsize;
  bool mapped;
};

void ReadBesideAppend(const Beside& b) {
  SCOPED_TRACE(std::string(b.table) + (b.mapped ? " mapped" : " buffered"));
  Lib lib;
  MakeTable(lib, b.table, b.partsize);
  Open app(lib, DA_OMAPPEND, 4 * kRow, b.table);
  ASSERT_EQ(app.rc, 0);
  Open in(lib, DA_OMINPUT, 4 * kRow, b.table);
  ASSERT_EQ(in.rc, 0);
  constexpr hs_obsno_t kRows = 3000;
  std::atomic<hs_int32_t> wrc{0};
  std::thread writer([&] {
    Cur w(app.f, 0x15);
    if (w.made != 0 || w.Buffers(1, 7) != 0) {
      wrc = -1;
      return;
    }
    for (hs_obsno_t r = 1; r <= kRows; r += 7) {
      hs_obsno_t to = std::min(kRows, r + 6);
      w.Fill(0, Seq(r, to));
      hs_int32_t rc = w.Write(1);
      if (rc != 0) {
        wrc = rc;
        return;
      }
    }
  });
  Cur rd(in.f, b.mapped ? DA_IOMMAP : 0x15);
  ASSERT_EQ(rd.made, 0);
  if (b.mapped) {
    ASSERT_EQ(rd.c->mt.setbuf(rd.c, nullptr, 10 * kRow), 0);
  } else {
    ASSERT_EQ(rd.Buffers(2, 5), 0);
  }
  hs_obsno_t seen = 0;
  bool ok = true;
  for (int spins = 0; seen < kRows && spins < 10000000 && ok; spins++) {
    std::vector<hs_obsno_t> got;
    if (b.mapped) {
      // A window from the next row, when the table has it.
      hs_int32_t rc = rd.Loc(seen + 1);
      if (rc == kOut) {
        std::this_thread::yield();
        continue;
      }
      if (rc != 0) {
        ADD_FAILURE() << "setloc failed " << std::hex << rc;
        break;
      }
      for (int32_t i = 0; i <= rd.c->bfi; i++)
        for (hs_obsno_t l : Cur::LabelsAt(rd.c->iobvec[i])) got.push_back(l);
    } else {
      hs_int32_t rc = rd.Read(2);
      if (rc == kEOF) {
        std::this_thread::yield();
        continue;
      }
      if (rc != 0) {
        ADD_FAILURE() << "read failed " << std::hex << rc;
        break;
      }
      for (size_t i = 0; i < 2; i++)
        for (hs_obsno_t l : rd.Labels(i)) got.push_back(l);
    }
    for (hs_obsno_t l : got) {
      if (l == -1) continue;
      if (l != seen + 1) ok = false;
      seen = l;
    }
  }
  writer.join();
  EXPECT_EQ(wrc.load(), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(seen, kRows);
  if (b.partsize > 0) {
    EXPECT_EQ(PartSizes(lib, "p").size(), 47u);
  }
}

TEST_F(RCur, AReaderBesideAnAppender) {
  // (A mapped cursor has the buffers of the partitions it was made with: it
  // is not run beside partitions being added.)
  const Beside cases[] = {{"T", 0, false}, {"P", 64 * kRow, false}, {"T", 0, true}};
  for (const Beside& b : cases) {
    ReadBesideAppend(b);
    if (HasFatalFailure()) return;
  }
}

// One thread deletes rows and refills each hole through a cursor armed
// for reuse (the refill counts the row in the header's reuse counter)
// while another thread makes cursors of the same table through its own
// open (each reads the deleted-row count and zeroes the reuse counter).
TEST_F(RCur, CursorsMadeBesideDeletesAndRefills) {
  Lib lib;
  MakeTable(lib, "T", 32 * kRow, DA_ADDAVAIL);
  constexpr hs_obsno_t kRows = 200;
  Append(lib, 1, kRows);
  Open upd(lib, DA_OMUPDATE);
  ASSERT_EQ(upd.rc, 0);
  Open in(lib, DA_OMINPUT);
  ASSERT_EQ(in.rc, 0);
  std::atomic<bool> done{false}, reading{false};
  std::atomic<hs_int32_t> wrc{0};
  std::thread writer([&] {
    // The deletes begin once the other thread makes cursors (on a loaded
    // machine it could otherwise start after they are all done).
    while (!reading) std::this_thread::yield();
    for (hs_obsno_t r = 1; r <= 60 && wrc == 0; r++) {
      hs_int32_t rc = upd.Delete(r);
      Cur cur(upd.f, 0x15);
      if (rc == 0) rc = cur.made;
      if (rc == 0) rc = cur.Buffers(1, 1);
      if (rc == 0) rc = cur.Loc(kRows + 1);
      if (rc == 0 && cur.c->curobs != r) rc = -2;  // not moved into the hole
      if (rc == 0) {
        cur.Fill(0, {1000 + r});
        rc = cur.Write(1);
      }
      wrc = rc;
    }
    done = true;
  });
  int made = 0;
  do {
    Cur c(in.f, 0x15);
    if (c.made != 0) break;
    made++;
    reading = true;
  } while (!done);
  reading = true;  // a failed first cursor must not leave the writer waiting
  writer.join();
  EXPECT_EQ(wrc.load(), 0);
  EXPECT_GT(made, 0);
  EXPECT_EQ(upd.x()->numobs, kRows);
  EXPECT_EQ(upd.x()->numdelete, 0);
  Cur all(in.f, 0x95);
  ASSERT_EQ(all.Buffers(1, (int32_t)kRows), 0);
  ASSERT_EQ(all.Read(1), 0);
  std::vector<hs_obsno_t> want = Seq(1001, 1060);
  for (hs_obsno_t r = 61; r <= kRows; r++) want.push_back(r);
  EXPECT_EQ(all.Labels(0), want);
}

// Two input opens of table T in dynamic update mode under one dynamic
// member lock, as the shares of one process's threads hold it.
struct DynamicOpens {
  Lib& lib;
  DA_LOCK* lcb = nullptr;
  DA_FID* opens[2] = {};
  hs_int32_t rc = 0;
  explicit DynamicOpens(Lib& l) : lib(l) {
    U_SNAME n;
    memset(n.name, ' ', sizeof n.name);
    n.len = 1;
    n.name[0] = 'T';
    int32_t pid = 0;
    rc = dalkmem(&lib.lib->pub, &n, "DATA    ", DA_LKSHARED, DA_OMINPUT, 7, DA_LKDYNAMIC, &lcb, &pid);
    for (DA_FID*& f : opens) {
      if (rc != 0) return;
      DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
      r.blocksize = 4 * kRow;
      r.flags = DA_OF_DYNAMIC;
      r.lcb = lcb;
      rc = opentest::Open(lib, &r, &f);
    }
  }
  ~DynamicOpens() {
    for (DA_FID* f : opens) {
      if (f) {
        EXPECT_EQ(f->head.mt.closefid(f), 0);
      }
    }
    if (lcb) daulmem(&lib.lib->pub, lcb, DA_LKSHARED, DA_OMINPUT, 7);
  }
};

// In dynamic update mode a share that finds the table changed by another
// process reads the row header and the delete map again (darfmdf) while
// the other threads of the process read rows of the table through the
// map.
TEST_F(RCur, ReadsThroughTheDeleteMapBesideItsReload) {
  Lib lib;
  MakeTable(lib);
  constexpr hs_obsno_t kRows = 300;
  Append(lib, 1, kRows);
  {
    Open upd(lib, DA_OMUPDATE);
    ASSERT_EQ(upd.rc, 0);
    for (hs_obsno_t r : {5, 150, 151, 299}) ASSERT_EQ(upd.Delete(r), 0);
  }
  DynamicOpens dyn(lib);
  ASSERT_EQ(dyn.rc, 0);
  DA_FID** opens = dyn.opens;
  std::vector<hs_obsno_t> want;
  for (hs_obsno_t r = 1; r <= kRows; r++)
    if (r != 5 && r != 150 && r != 151 && r != 299) want.push_back(r);
  std::atomic<bool> done{false};
  std::atomic<hs_int32_t> rrc{0};
  std::thread reloader([&] {
    while (!done && rrc == 0) rrc = darfmdf(Priv(opens[1]));
  });
  for (int round = 0; round < 20; round++) {
    Cur cur(opens[0], 0x15);
    ASSERT_EQ(cur.made, 0);
    ASSERT_EQ(cur.Buffers(1, 16), 0);
    std::vector<hs_obsno_t> got;
    hs_int32_t rc = 0;
    while ((rc = cur.Read(1)) == 0)
      for (hs_obsno_t l : cur.Labels(0)) got.push_back(l);
    EXPECT_EQ(rc, kEOF);
    EXPECT_EQ(got, want);
  }
  done = true;
  reloader.join();
  EXPECT_EQ(rrc.load(), 0);
}

// The reload copies every field of a row header that differs from the one
// in memory (here the reuse counter, standing for another process's
// change) while other threads make cursors, which read its flags and
// partition size.
TEST_F(RCur, CursorsMadeBesideAChangedHeadersReload) {
  Lib lib;
  MakeTable(lib, "T", 32 * kRow);
  Append(lib, 1, 40);
  DynamicOpens dyn(lib);
  ASSERT_EQ(dyn.rc, 0);
  DA_FCB* fcb = Priv(dyn.opens[1])->fcb;
  std::atomic<bool> done{false};
  std::atomic<hs_int32_t> rrc{0};
  std::atomic<bool> making{false};
  std::thread reloader([&] {
    // The reloads start once cursors are being made, so that the two
    // overlap however the threads are scheduled.
    while (!making) std::this_thread::yield();
    for (int i = 0; i < 200 && rrc == 0; i++) {
      pthread_rwlock_wrlock(&fcb->updateLock);
      fcb->xoe.xoe.spare4[0] ^= 1;
      pthread_rwlock_unlock(&fcb->updateLock);
      rrc = darfmdf(Priv(dyn.opens[1]));
    }
    done = true;
  });
  int made = 0;
  do {
    Cur cur(dyn.opens[0], 0x15);
    making = true;
    EXPECT_EQ(cur.made, 0);
    if (cur.made != 0) break;
    EXPECT_EQ(cur.c->mt.dawritev(cur.c, 0), DA_RC_NOTSUPP);
    made++;
  } while (!done);
  reloader.join();
  EXPECT_EQ(rrc.load(), 0);
  EXPECT_GT(made, 0);
  EXPECT_EQ(Xoe(dyn.opens[0])->partsize, 32 * kRow);
}

}  // namespace rcur_test
