// The cursor of tables with a transfer size: the layout of rows in
// transfer blocks, the read and write paths (through the transfer buffer,
// one aligned block straight, small buffers straight) against a model,
// new partitions, positions outside the table, deleted rows, and updates
// that must keep the rows they do not cover.
#include <random>

#include "curkit.h"

namespace bio_test {

using namespace curtest;
using metatest::Meta;
using testkit::FileText;

class Bio : public Meta {};

// The block factor is fixed at 2, and the by-block reads of the model test depend on it: their
// locator n starts at row 2n + 1.
Geometry Transfer(int32_t ts, int32_t rl, int64_t partfactor = 0) {
  Geometry g;
  g.obslen = rl;
  g.transfersize = ts;
  g.partfactor = partfactor;
  g.blockfactor = 2;
  return g;
}

// Rows count from 1, and the bytes left over after the last whole row of a block stay unused. With
// ts 1000 and rl 300 a block holds 3 rows, so row 6 lies at 5 / 3 * 1000 + 5 % 3 * 300 = 1600.
int64_t RowOff(int32_t ts, int32_t rl, hs_obsno_t r) {
  int64_t tf = ts / rl;
  return (r - 1) / tf * ts + (r - 1) % tf * rl;
}

size_t Partitions(const Lib& lib) { return Files(lib.dir.path(), "t.dpf.").size(); }

// Appends rows from..to through a new output cursor, one buffer per call.
void Append(Table& t, hs_obsno_t from, hs_obsno_t to, int32_t perbuf) {
  // The table's mode is used as it stands, so callers append before they switch the table to
  // input.
  Cursor c(t, dabgioc, DA_IOSEQ);
  ASSERT_EQ(c.made, 0);
  ASSERT_EQ(c.SetBuf(1, perbuf * t.x()->ioreclen), 0);
  for (hs_obsno_t r = from; r <= to; r += perbuf) {
    // The last buffer may be short: rows 1 to 7 at three per buffer go out as 1-3, 4-6 and 7.
    c.Fill(0, Range(r, std::min<hs_obsno_t>(to, r + perbuf - 1)));
    ASSERT_EQ(c.Write(1), 0) << r;
  }
  // This holds only if the table had from - 1 rows before the call.
  ASSERT_EQ(t.x()->numobs, to);
}

// Reads through two buffers per call and gathers the row numbers in the order delivered. On a
// failure it records the mismatch and returns what it has so far, so the caller's comparison
// normally fails too.
std::vector<hs_obsno_t> ReadAll(Table& t, int32_t bufsize, da_flags_t iom = DA_IOSEQ) {
  Cursor c(t, dabgioc, iom);
  EXPECT_EQ(c.made, 0);
  std::vector<hs_obsno_t> out;
  if (c.made != 0 || c.SetBuf(2, bufsize) != 0) return out;
  // The bound ends the loop if a faulty cursor never reports the end.
  for (int guard = 0; guard < 100000; guard++) {
    hs_int32_t rc = c.Read(2);
    if (rc == DA_RC_EOF) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    for (size_t i = 0; i < 2; i++)
      for (hs_obsno_t r : c.Rows(i)) out.push_back(r);
    // A read that delivers some rows before the end returns 0 and leaves DA_RC_EOF in the status,
    // so the rows must be collected before this check.
    if (c.c->status == DA_RC_EOF) break;
  }
  return out;
}

// ------------------------------------------------------------ layout
TEST_F(Bio, RowsLieInTransferBlocks) {
  Lib lib;
  Table t;
  Create(lib, "T", Transfer(1000, 300), &t);
  EXPECT_EQ(t.x()->transferfactor, 3);
  Append(t, 1, 4, 4);
  std::string data = DataBytes(lib, "t");
  EXPECT_EQ(data.size(), 2000u);  // whole blocks
  // Row 4 does not fit in the 100 bytes left of the first block, so it starts at 1000 and not at
  // 900.
  const int64_t offs[] = {0, 300, 600, 1000};
  for (hs_obsno_t r = 1; r <= 4; r++)
    EXPECT_EQ(data.substr((size_t)offs[r - 1], 300), Row(r, 300)) << r;
  t.fid.mode = DA_OMINPUT;
  EXPECT_EQ(ReadAll(t, 1000), Range(1, 4));
}

TEST_F(Bio, SevenRowsThreePerBlockFivePerBuffer) {
  Lib lib;
  Table t;
  Create(lib, "T", Transfer(300, 100), &t);
  Append(t, 1, 7, 3);
  t.fid.mode = DA_OMINPUT;
  {
    Cursor c(t, dabgioc, 0);
    ASSERT_EQ(c.made, 0);
    ASSERT_EQ(c.SetBuf(1, 500), 0);
    // Five rows per buffer against three per block makes the first read stop inside the second
    // block and the next one resume there, at row 6.
    EXPECT_EQ(c.c->obsperbuf, 5);
    ASSERT_EQ(c.Read(1), 0);
    EXPECT_EQ(c.Rows(0), Range(1, 5));
    ASSERT_EQ(c.Read(1), 0);
    EXPECT_EQ(c.Rows(0), Range(6, 7));
    EXPECT_EQ(c.Read(1), DA_RC_EOF);
    // A numobs of -1 marks a buffer that got no rows, and bfi is the index of the last buffer
    // filled, -1 if there is none.
    EXPECT_EQ(c.iobs[0].numobs, -1);
    EXPECT_EQ(c.c->bfi, -1);
  }
  {
    Cursor c(t, dabgioc, 0);
    ASSERT_EQ(c.SetBuf(3, 500), 0);
    ASSERT_EQ(c.Read(3), 0);
    EXPECT_EQ(c.Rows(0), Range(1, 5));
    EXPECT_EQ(c.Rows(1), Range(6, 7));
    EXPECT_EQ(c.iobs[2].numobs, -1);
    EXPECT_EQ(c.c->bfi, 1);
    // The call itself returned 0 because two buffers were filled; the end shows only in the status
    // until the next read returns it.
    EXPECT_EQ(c.c->status, DA_RC_EOF);
    EXPECT_EQ(c.Read(3), DA_RC_EOF);
  }
}

// ------------------------------------------------------------ the paths
// Random appends and in-place updates in each way of writing, then every
// row read back through each way of reading and found at its place in
// the file.
TEST_F(Bio, WritesAndReadsAgainstAModel) {
  struct Config {
    const char* what;
    int32_t ts, rl;
    int64_t partfactor;
    int32_t ratio;
    int32_t bufsize;  // 0: one transfer block
    int32_t quantum;
  };
  const Config configs[] = {
      {"slack, through the buffer", 1000, 300, 0, 0, 1200, 0},
      {"slack, partitions, whole blocks", 1000, 300, 6, 0, 0, 0},
      {"slack, partitions, through the buffer", 1000, 300, 6, 0, 600, 0},
      {"slack, partitions, small buffers", 1000, 300, 9, 60, 600, 0},
      {"no slack, partitions, aligned blocks", 1200, 300, 8, 0, 0, 600},
      {"no slack, small buffers", 1200, 300, 0, 100, 1200, 0},
      {"one row per block", 400, 300, 2, 0, 0, 0},
  };
  // The seed is fixed, so a failing op can be repeated. The generator runs on from one
  // configuration to the next, so inserting or changing a configuration alters the operations of
  // those after it.
  std::mt19937 gen(2203);
  for (const Config& cf : configs) {
    SCOPED_TRACE(cf.what);
    Lib lib;
    Table t;
    Geometry g = Transfer(cf.ts, cf.rl, cf.partfactor);
    g.transferquantum = cf.quantum;
    Create(lib, "T", g, &t);
    // The ratio is global state, and the read loops below leave it at 100, so it has to be set
    // again for each configuration.
    dagcb->transferratio = cf.ratio;
    int32_t bufsize = cf.bufsize ? cf.bufsize : cf.ts;
    int32_t per = bufsize / cf.rl;
    std::vector<hs_obsno_t> model;  // the number each row holds
    // No number is used twice, so a row left stale by an update or stored in the wrong place
    // cannot match the model by chance.
    hs_obsno_t next = 1000;
    for (int op = 0; op < 40; op++) {
      // An empty model forces an append, which also keeps gen() % model.size() below from dividing
      // by zero.
      bool update = !model.empty() && gen() % 3 == 0;
      if (!update) {
        t.fid.mode = DA_OMOUTPUT;
        Cursor c(t, dabgioc, 0);
        ASSERT_EQ(c.made, 0);
        int32_t nbuf = (int32_t)(gen() % 3) + 1;
        ASSERT_EQ(c.SetBuf(nbuf, bufsize), 0);
        for (int32_t i = 0; i < nbuf; i++) {
          std::vector<hs_obsno_t> nums;
          // Any buffer may be partly filled, not just the last one, yet its rows must follow those
          // of the buffer before without a gap.
          int32_t k = (int32_t)(gen() % (uint32_t)per) + 1;
          for (int32_t j = 0; j < k; j++) nums.push_back(next++);
          c.Fill((size_t)i, nums);
          model.insert(model.end(), nums.begin(), nums.end());
        }
        ASSERT_EQ(c.Write(nbuf), 0) << op;
        EXPECT_EQ(c.c->bfi, nbuf - 1);
      } else {
        t.fid.mode = DA_OMUPDATE;
        Cursor c(t, dabgioc, DA_IORAN | DA_IOBYOBS);
        ASSERT_EQ(c.made, 0);
        ASSERT_EQ(c.SetBuf(1, bufsize), 0);
        hs_obsno_t at = (hs_obsno_t)(gen() % model.size()) + 1;
        int32_t k = (int32_t)(gen() % (uint32_t)per) + 1;
        std::vector<hs_obsno_t> nums;
        for (int32_t j = 0; j < k; j++) nums.push_back(next++);
        c.Fill(0, nums, at);
        ASSERT_EQ(c.Write(1), 0) << op;
        for (int32_t j = 0; j < k; j++) {
          size_t idx = (size_t)(at - 1 + j);
          // An update may run past the last row and then appends. With 5 rows, at 5 and k 3, row 5
          // is replaced and rows 6 and 7 are added.
          if (idx < model.size())
            model[idx] = nums[(size_t)j];
          else
            model.push_back(nums[(size_t)j]);
        }
      }
      ASSERT_EQ(t.x()->numobs, (hs_obsno_t)model.size()) << op;
    }
    // Every row at its place in the file.
    std::string data = DataBytes(lib, "t");
    // RowOff knows nothing of partitions. It still applies here because each partfactor in the
    // table is a multiple of the rows per block, so no partition ends inside a block; a new
    // configuration must keep to that.
    for (size_t i = 0; i < model.size(); i++) {
      int64_t off = RowOff(cf.ts, cf.rl, (hs_obsno_t)i + 1);
      ASSERT_LE((size_t)off + (size_t)cf.rl, data.size()) << i;
      EXPECT_EQ(RowNumber(&data[(size_t)off]), model[i]) << "row " << i + 1;
    }
    if (cf.partfactor > 0) {
      // Rounds up: 13 rows at 6 per partition need (13 + 5) / 6 = 3 files.
      size_t want = (model.size() + (size_t)cf.partfactor - 1) / (size_t)cf.partfactor;
      EXPECT_EQ(Partitions(lib), want);
    }
    // Sequential reads in each buffer size, with and without the ratio.
    t.fid.mode = DA_OMINPUT;
    for (int32_t ratio : {0, cf.ratio, 100}) {
      dagcb->transferratio = ratio;
      for (int32_t bs : {cf.ts, bufsize, cf.rl, 2 * cf.ts})
        EXPECT_EQ(ReadAll(t, bs), model) << "ratio " << ratio << " buffer " << bs;
    }
    // Random reads by row and by block.
    for (int32_t ratio : {0, 100}) {
      dagcb->transferratio = ratio;
      Cursor c(t, dabgioc, DA_IORAN | DA_IOBYOBS);
      ASSERT_EQ(c.SetBuf(1, cf.rl * 2), 0);
      for (int k = 0; k < 30; k++) {
        hs_obsno_t at = (hs_obsno_t)(gen() % model.size()) + 1;
        c.iobs[0].locator = at;
        ASSERT_EQ(c.Read(1), 0);
        // Two rows are wanted from the locator on, or one when it names the last row.
        std::vector<hs_obsno_t> want(model.begin() + (at - 1),
                                     model.begin() + std::min<hs_obsno_t>(at + 1, model.size()));
        EXPECT_EQ(c.Rows(0), want) << at;
      }
      Cursor b(t, dabgioc, DA_IORAN | DA_IOBYBLK);
      ASSERT_EQ(b.SetBuf(1, cf.ts), 0);
      int32_t bpr = b.c->obsperbuf;
      // Block locators count from 0 and step by two rows, while a read delivers up to obsperbuf
      // rows, so successive reads can overlap: with three rows per buffer, block 0 gives rows 1-3
      // and block 1 gives rows 3-5.
      for (hs_obsno_t blk = 0; blk * 2 < (hs_obsno_t)model.size(); blk++) {
        b.iobs[0].locator = blk;
        ASSERT_EQ(b.Read(1), 0);
        hs_obsno_t first = blk * 2;  // the open's block factor is 2
        std::vector<hs_obsno_t> want(
            model.begin() + first,
            model.begin() + std::min<hs_obsno_t>(first + bpr, (hs_obsno_t)model.size()));
        EXPECT_EQ(b.Rows(0), want) << blk;
      }
    }
  }
}

// ------------------------------------------------------------ partitions
TEST_F(Bio, AnAppendAtARowThatStartsAPartitionAddsOne) {
  Lib lib;
  Table t;
  Create(lib, "T", Transfer(300, 100, 6), &t);
  Append(t, 1, 6, 3);
  // Six rows fill the first partition exactly, and the second file appears only when row 7 is
  // written.
  EXPECT_EQ(Partitions(lib), 1u);
  Append(t, 7, 7, 3);
  EXPECT_EQ(Partitions(lib), 2u);
  // An update of that row adds none.
  t.fid.mode = DA_OMUPDATE;
  {
    Cursor c(t, dabgioc, DA_IORAN | DA_IOBYOBS);
    ASSERT_EQ(c.SetBuf(1, 300), 0);
    c.Fill(0, {77}, 7);
    ASSERT_EQ(c.Write(1), 0);
  }
  EXPECT_EQ(Partitions(lib), 2u);
  t.fid.mode = DA_OMINPUT;
  std::vector<hs_obsno_t> want = Range(1, 6);
  want.push_back(77);
  EXPECT_EQ(ReadAll(t, 300), want);
}

// ------------------------------------------------------------ positions
TEST_F(Bio, ALocatorPastTheTable) {
  Lib lib;
  Table t;
  Create(lib, "T", Transfer(300, 100), &t);
  Append(t, 1, 5, 3);
  t.fid.mode = DA_OMINPUT;
  Cursor c(t, dabgioc, DA_IORAN | DA_IOBYOBS);
  ASSERT_EQ(c.SetBuf(3, 200), 0);
  c.iobs[0].locator = 1;
  c.iobs[1].locator = 6;
  c.iobs[2].locator = 2;
  // The first buffer succeeds, so the call returns 0 and the status carries the reason it stopped.
  // The third buffer stays unfilled although its locator, 2, is valid.
  ASSERT_EQ(c.Read(3), 0);
  EXPECT_EQ(c.Rows(0), Range(1, 2));
  EXPECT_EQ(c.c->bfi, 0);
  EXPECT_EQ(c.c->status, DA_RC_OUTSIDE);
  EXPECT_EQ(c.iobs[1].numobs, -1);
  EXPECT_EQ(c.iobs[2].numobs, -1);
  c.iobs[0].locator = 0;  // rows count from 1
  EXPECT_EQ(c.Read(3), DA_RC_OUTSIDE);
  EXPECT_EQ(c.c->bfi, -1);
  // Positions: the last row in input mode, the append point otherwise.
  EXPECT_EQ(c.c->mt.setloc(c.c, 5), 0);
  EXPECT_EQ(c.c->mt.setloc(c.c, 6), DA_RC_OUTSIDE);
  // A refused position leaves the current one in place.
  EXPECT_EQ(c.c->curobs, 5);
  // The cursor is already open, so the limit must follow the table's current mode: with 5 rows,
  // row 6 now becomes a valid position.
  t.fid.mode = DA_OMUPDATE;
  EXPECT_EQ(c.c->mt.setloc(c.c, 6), 0);
  EXPECT_EQ(c.c->mt.setloc(c.c, 7), DA_RC_OUTSIDE);
  EXPECT_EQ(c.c->curobs, 6);
}

TEST_F(Bio, RefusedCursors) {
  Lib lib;
  Table t;
  Create(lib, "T", Transfer(300, 100), &t);
  t.fid.mode = DA_OMINPUT;
  struct Case {
    da_flags_t iom;
    hs_int32_t rc;
  } cases[] = {{DA_IOMMAP, DA_RC_INVALID}, {DA_IOUPDONLY, DA_RC_INVALID}};
  for (const Case& c : cases) {
    // The pointer starts out non-null so that the check below shows a refused open clearing it.
    DA_IOCB* iocb = (DA_IOCB*)&t;
    EXPECT_EQ(dabgioc(t.fp(), c.iom, &iocb), c.rc) << c.iom;
    EXPECT_EQ(iocb, nullptr);
    EXPECT_EQ(t.fid.iocbCount, 0);
  }
  Cursor c(t, dabgioc, 0);
  ASSERT_EQ(c.made, 0);
  EXPECT_EQ(t.fid.iocbCount, 1);
  ASSERT_EQ(c.SetBuf(1, 300), 0);
  c.Fill(0, {1});
  EXPECT_EQ(c.Write(1), DA_RC_NOTSUPP);
  // A table whose rows do not fit its blocks.
  t.x()->transferfactor = 4;
  DA_IOCB* iocb = nullptr;
  EXPECT_EQ(dabgioc(t.fp(), 0, &iocb), DA_RC_INVALID);
  t.x()->transferfactor = 3;
  // Freeing with the count already at 0.
  t.fid.iocbCount = 0;
  testkit::CaptureStdout out;
  EXPECT_EQ(c.c->mt.freeiocb(c.c), 0);
  // The control block is already freed, so the wrapper must not keep a pointer to it.
  c.c = nullptr;
  EXPECT_NE(out.Finish().find("Assertion failed: dabiocb/"), std::string::npos);
  EXPECT_EQ(t.fid.iocbCount, 0);
}

// ------------------------------------------------------------ deleted rows
TEST_F(Bio, DeletedRowsAreSkippedAndNotOverwritten) {
  Lib lib;
  Table t;
  Create(lib, "T", Transfer(300, 100), &t);
  Append(t, 1, 9, 3);
  ASSERT_EQ(dadodmp(t.fp(), 2), 0);
  ASSERT_EQ(dadodmp(t.fp(), 3), 0);
  t.fid.mode = DA_OMINPUT;
  {
    Cursor c(t, dabgioc, 0);
    ASSERT_EQ(c.SetBuf(1, 500), 0);
    ASSERT_EQ(c.Read(1), 0);
    // Deleted rows take no place in the buffer: five rows are still delivered, reaching to row 7.
    EXPECT_EQ(c.Rows(0), (std::vector<hs_obsno_t>{1, 4, 5, 6, 7}));
    EXPECT_EQ(c.Vec(0), (std::vector<hs_obsno_t>{1, 4, 5, 6, 7}));
    ASSERT_EQ(c.Read(1), 0);
    EXPECT_EQ(c.Rows(0), Range(8, 9));
  }
  // Deletion only marks a row; its bytes remain and can be read with DA_IOSHOWDEL.
  EXPECT_EQ(ReadAll(t, 300, DA_IOSEQ | DA_IOSHOWDEL), Range(1, 9));
  t.fid.mode = DA_OMUPDATE;
  std::string before = DataBytes(lib, "t");
  {
    Cursor c(t, dabgioc, DA_IORAN | DA_IOBYOBS);
    ASSERT_EQ(c.SetBuf(1, 300), 0);
    c.Fill(0, {101, 102}, 1);
    // Only row 2 of the pair is deleted, but the whole buffer is refused, so row 1 keeps its old
    // bytes as well.
    EXPECT_EQ(c.Write(1), DA_RC_DELETED);
    EXPECT_EQ(DataBytes(lib, "t"), before);
    // With the small direct path as well.
    dagcb->transferratio = 100;
    EXPECT_EQ(c.Write(1), DA_RC_DELETED);
    EXPECT_EQ(DataBytes(lib, "t"), before);
    dagcb->transferratio = 0;
    c.Fill(0, {104}, 4);
    ASSERT_EQ(c.Write(1), 0);
    // Update reads skip them too.
    Cursor r(t, dabgioc, DA_IOSEQ);
    ASSERT_EQ(r.SetBuf(1, 300), 0);
    ASSERT_EQ(r.Read(1), 0);
    EXPECT_EQ(r.Rows(0), (std::vector<hs_obsno_t>{1, 104, 5}));
  }
  {
    Cursor c(t, dabgioc, DA_IORAN | DA_IOBYOBS | DA_IONODELMAP);
    ASSERT_EQ(c.SetBuf(1, 300), 0);
    c.Fill(0, {102}, 2);
    // With DA_IONODELMAP the same deleted row 2 accepts the write.
    EXPECT_EQ(c.Write(1), 0);
  }
}

// ------------------------------------------------------------ updates
TEST_F(Bio, UpdatesKeepTheRowsTheyDoNotCover) {
  Lib lib;
  Table t;
  Create(lib, "T", Transfer(300, 100, 6), &t);
  Append(t, 1, 9, 3);
  t.fid.mode = DA_OMUPDATE;
  {
    // One row at a block's start from a buffer of a whole block's size.
    Cursor c(t, dabgioc, DA_IORAN | DA_IOBYOBS);
    ASSERT_EQ(c.SetBuf(1, 300), 0);
    // The buffer has room for three rows but holds one, so writing its full size would destroy
    // rows 5 and 6.
    c.Fill(0, {201}, 4);
    ASSERT_EQ(c.Write(1), 0);
    // Two rows across a block boundary.
    c.Fill(0, {202, 203}, 6);
    // Row 6 ends the first partition and row 7 starts the second, so this write also crosses from
    // one file to the next.
    ASSERT_EQ(c.Write(1), 0);
  }
  t.fid.mode = DA_OMINPUT;
  EXPECT_EQ(ReadAll(t, 300), (std::vector<hs_obsno_t>{1, 2, 3, 201, 5, 202, 203, 8, 9}));
}

}  // namespace bio_test
