// Row I/O for engines: read vectors, the block buffer of compressed
// tables, positioning, single rows, writes and growing a member.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <thread>

#include "xqtest.h"

namespace xqio_test {

using xqtest::Col;
using xqtest::TableDef;

// Exercises reading and writing of table rows through I/O blocks. A typical test makes a table,
// opens it for reading or update, attaches a read or write block to the open member, positions it,
// moves rows, frees the block and only then closes the member. Column N holds a row number, so a
// row read back can be checked against the place it was read from. The block keeps the current
// location between calls, and many tests check how reads, single-row fetches and positioning
// affect it. Others grow a member by partitions and write into the new space, also from two
// threads.
class XqIo : public xqtest::Env {};

// This has to follow Plain()'s columns, 8 + 8 = 16, because buffer sizes and row offsets below are
// multiples of it. The 8 passed to xqtest::Rows and xqtest::Row is the width of the character
// column and must change with it.
const int32_t kRow = 16;  // an 8-byte number and 8 characters

TableDef Plain() {
  TableDef s;
  s.cols = {{"N", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}};
  return s;
}

// A block of 4 * 16 = 64 bytes holds four rows, so rows 1 to 4 share the first block, 5 to 8 the
// second and 9 to 12 the third. BlockBufferOfCompressedTables picks its portions and positions
// around these limits.
TableDef Compressed() {
  TableDef s = Plain();
  s.oflags = DA_OF_COMPRESS;
  s.blocksize = 4 * kRow;
  return s;
}

// The array is static so that the pointer stays valid after the return. All twelve bytes are used,
// padded with blanks, and there is no terminating null, so it can't be handled as a C string.
const char* Key() {
  static char key[12] = {'k', '3', 'y', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  return key;
}

TEST_F(XqIo, ReadsEveryRowThenNothing) {
  Make("R1", Plain(), xqtest::Rows(1, 10, 8));
  XQ_FID* f = Open("R1");
  ASSERT_NE(f, nullptr);
  // The portions cover single rows, a size that doesn't divide the table (3 + 3 + 3 + 1), the
  // exact table and a buffer larger than the table.
  for (int32_t rows : {1, 3, 10, 16}) EXPECT_EQ(xqtest::ReadAll(f, rows * kRow, kRow), xqtest::Seq(1, 10)) << rows;
  // A buffer that is not whole rows is used down to whole rows.
  EXPECT_EQ(xqtest::ReadAll(f, 3 * kRow + 5, kRow), xqtest::Seq(1, 10));

  std::vector<char> buf(4 * kRow);
  void* rd = nullptr;
  ASSERT_EQ(xqnewrd(f, (int32_t)buf.size(), buf.data(), &rd), 0);
  int32_t n = -1;
  char* p = nullptr;
  xq_obsno_t* vec = nullptr;
  // Ten rows through a four-row buffer come as 4, 4 and 2, so n is 2 after the third read.
  for (int i = 0; i < 3; i++) ASSERT_EQ(xqreadv(rd, &n, &p, &vec), 0);
  EXPECT_EQ(n, 2);
  // At the end: success, no rows, null buffer and vector.
  p = (char*)1;
  // Both pointers start out non-null, so the null checks below show that the read at the end
  // cleared them.
  vec = (xq_obsno_t*)1;
  EXPECT_EQ(xqreadv(rd, &n, &p, &vec), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(vec, nullptr);
  EXPECT_EQ(xqfreerd(rd), 0);
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqIo, BufferInstalledLater) {
  Make("R2", Plain(), xqtest::Rows(1, 7, 8));
  XQ_FID* f = Open("R2");
  ASSERT_NE(f, nullptr);
  void* rd = nullptr;
  // A block may be made with size 0 and no buffer. It can already be positioned, but reading is
  // refused until xqsetrd gives it memory.
  ASSERT_EQ(xqnewrd(f, 0, nullptr, &rd), 0);
  int32_t n = -1;
  char* p = nullptr;
  EXPECT_EQ(xqreadv(rd, &n, &p, nullptr), DA_RC_INVALID) << "no buffer yet";
  std::vector<char> buf(5 * kRow);
  ASSERT_EQ(xqsetloc(rd, 3), 0);
  // Installing the buffer must keep the location set before it: the read starts at row 3, takes
  // rows 3 to 7 and leaves the location at 8.
  ASSERT_EQ(xqsetrd(rd, (int32_t)buf.size(), buf.data()), 0);
  ASSERT_EQ(xqreadv(rd, &n, &p, nullptr), 0);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(p, buf.data());
  for (int32_t k = 0; k < n; k++) EXPECT_EQ(xqtest::RowNum(p + k * kRow), 3 + k);
  EXPECT_EQ(xqcurloc(rd), 8);
  EXPECT_EQ(xqfreeio(rd), 0);
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqIo, DeletedRowsAndSingleRows) {
  Make("R3", Plain(), xqtest::Rows(1, 8, 8));
  Delete("R3", {3, 4, 7});
  XQ_FID* f = Open("R3");
  ASSERT_NE(f, nullptr);
  std::vector<char> buf(8 * kRow);
  void* rd = nullptr;
  ASSERT_EQ(xqnewrd(f, (int32_t)buf.size(), buf.data(), &rd), 0);
  int32_t n = 0;
  char* p = nullptr;
  xq_obsno_t* vec = nullptr;
  ASSERT_EQ(xqreadv(rd, &n, &p, &vec), 0);
  // One read returns the five remaining rows packed together without gaps. The place in the buffer
  // therefore no longer gives the row number, and vec supplies it.
  ASSERT_EQ(n, 5);
  ASSERT_NE(vec, nullptr) << "tables with deleted rows get row numbers";
  std::vector<xq_obsno_t> nums(vec, vec + n);
  EXPECT_EQ(nums, (std::vector<xq_obsno_t>{1, 2, 5, 6, 8}));
  for (int32_t k = 0; k < n; k++) EXPECT_EQ(xqtest::RowNum(p + k * kRow), nums[(size_t)k]);

  struct Case {
    xq_obsno_t row;
    int32_t rc;
  };
  // A deleted row gives -1, while a number past the last row gives XQ_RC_EOF. Row 9 is the first
  // such number in a table made with eight rows, since deleting rows doesn't renumber the others.
  for (const Case& c : {Case{5, 0}, Case{3, -1}, Case{7, -1}, Case{1, 0}, Case{8, 0},
                        Case{9, XQ_RC_EOF}, Case{100, XQ_RC_EOF}}) {
    char* one = (char*)1;
    EXPECT_EQ(xqgetr(rd, c.row, &one), c.rc) << c.row;
    if (c.rc == 0) {
      ASSERT_NE(one, nullptr);
      EXPECT_EQ(xqtest::RowNum(one), c.row);
    } else {
      EXPECT_EQ(one, nullptr);
    }
    // This is checked after failed fetches too: the block must again describe all 128 bytes of the
    // caller's buffer, or a later xqreadv would work with the wrong size.
    EXPECT_EQ(((DA_IOCB*)((XQ_IOB*)rd)->iocb)->bufsize, 8 * kRow) << "the caller's size is back";
  }
  EXPECT_EQ(xqfreeio(rd), 0);

  // A block made without a buffer gets row numbers once it has one.
  ASSERT_EQ(xqnewrd(f, 0, nullptr, &rd), 0);
  // Row 4 is deleted, so the read begins at the next existing row, 5, and passes over row 7 to
  // fill its three places with 5, 6 and 8.
  ASSERT_EQ(xqsetloc(rd, 4), 0);
  ASSERT_EQ(xqsetrd(rd, 3 * kRow, buf.data()), 0);
  ASSERT_EQ(xqreadv(rd, &n, &p, &vec), 0);
  ASSERT_EQ(n, 3);
  ASSERT_NE(vec, nullptr);
  EXPECT_EQ(std::vector<xq_obsno_t>(vec, vec + n), (std::vector<xq_obsno_t>{5, 6, 8}));
  EXPECT_EQ(xqfreeio(rd), 0);
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqIo, BlockBufferOfCompressedTables) {
  Make("B1", Compressed(), xqtest::Rows(1, 11, 8));
  XQ_FID* f = Open("B1", 0, 0, Key());
  ASSERT_NE(f, nullptr);
  // The portions below are meaningful only relative to this block size, so the test stops if the
  // header holds another.
  ASSERT_EQ(f->dafid->xoehdr->blocksize, 4 * kRow);

  // One block: the caller's buffer, no block-buffer mode.
  std::vector<char> buf(4 * kRow);
  void* rd = nullptr;
  ASSERT_EQ(xqnewrd(f, 4 * kRow, buf.data(), &rd), 0);
  EXPECT_EQ(((XQ_IOB*)rd)->flags, XQ_IOB_READ);
  EXPECT_EQ(xqfreeio(rd), 0);

  // Smaller and larger portions: the layer's block buffer.
  for (int32_t rows : {1, 3, 5, 9}) {
    ASSERT_EQ(xqnewrd(f, rows * kRow, buf.data(), &rd), 0);
    EXPECT_EQ(((XQ_IOB*)rd)->flags, XQ_IOB_READ | XQ_IOB_BLOCK) << rows;
    EXPECT_EQ(xqfreeio(rd), 0);
    EXPECT_EQ(xqtest::ReadAll(f, rows * kRow, kRow), xqtest::Seq(1, 11)) << rows;
  }

  // Positioning inside the buffered block reads it again.
  ASSERT_EQ(xqnewrd(f, 1 * kRow, nullptr, &rd), 0);
  int32_t n = 0;
  char* p = nullptr;
  // Three one-row reads leave the location at 4, still inside the first block of rows 1 to 4.
  // Going back to 2 stays in that block, whereas going to 10 needs the third one.
  for (int i = 0; i < 3; i++) ASSERT_EQ(xqreadv(rd, &n, &p, nullptr), 0);
  EXPECT_EQ(xqtest::RowNum(p), 3);
  EXPECT_EQ(xqcurloc(rd), 4);
  ASSERT_EQ(xqsetloc(rd, 2), 0);
  EXPECT_EQ(xqcurloc(rd), 2);
  ASSERT_EQ(xqreadv(rd, &n, &p, nullptr), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(xqtest::RowNum(p), 2);
  ASSERT_EQ(xqsetloc(rd, 10), 0);
  EXPECT_EQ(xqcurloc(rd), 10);
  ASSERT_EQ(xqreadv(rd, &n, &p, nullptr), 0);
  EXPECT_EQ(xqtest::RowNum(p), 10);
  // A single row keeps the reader's place.
  char* one = nullptr;
  // The reader stands at row 11 in the third block, and row 6 lies in the second. The fetch must
  // not disturb the sequence: the next read gives row 11 and the one after it reports the end.
  ASSERT_EQ(xqgetr(rd, 6, &one), 0);
  EXPECT_EQ(xqtest::RowNum(one), 6);
  ASSERT_EQ(xqreadv(rd, &n, &p, nullptr), 0);
  EXPECT_EQ(xqtest::RowNum(p), 11);
  ASSERT_EQ(xqreadv(rd, &n, &p, nullptr), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(xqfreeio(rd), 0);
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqIo, BadWriteArguments) {
  Make("W1", Plain(), {});
  XQ_FID* f = Update("W1");
  ASSERT_NE(f, nullptr);
  char buf[64];
  // The handle starts out non-null to show that a refused xqnewwr sets it to null.
  void* wr = (void*)1;
  EXPECT_EQ(xqnewwr(f, 64, nullptr, 0, &wr), DA_RC_INVALID);
  EXPECT_EQ(wr, nullptr);
  EXPECT_EQ(xqnewwr(f, 0, buf, 0, &wr), DA_RC_INVALID);
  EXPECT_EQ(xqnewwr(f, -5, buf, 0, &wr), DA_RC_INVALID);
  EXPECT_EQ(xqnewwr(f, 64, buf, 0, &wr), 0);
  // The buffer of 64 bytes holds 64 / 16 = 4 rows, so five is the first count that is too large.
  EXPECT_EQ(xqwritev(wr, 5), DA_RC_INVALID) << "more rows than the buffer holds";
  EXPECT_EQ(xqwritev(wr, -1), DA_RC_INVALID);
  EXPECT_EQ(xqfreeio(wr), 0);
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqIo, AppendAndUpdateInPlace) {
  Make("W2", Plain(), xqtest::Rows(1, 4, 8));
  XQ_FID* f = Update("W2");
  ASSERT_NE(f, nullptr);
  std::string rows;
  for (int64_t n = 101; n <= 102; n++) rows += xqtest::Row(n, 8);
  void* wr = nullptr;
  ASSERT_EQ(xqnewwr(f, (int32_t)rows.size(), &rows[0], 1, &wr), 0);
  // Two rows written at location 2 replace rows 2 and 3. Rows 1 and 4 must stay as they were, and
  // the member must not become longer.
  ASSERT_EQ(xqsetloc(wr, 2), 0);
  ASSERT_EQ(xqwritev(wr, 2), 0);
  EXPECT_EQ(xqfreeio(wr), 0);
  EXPECT_EQ(xqtest::ReadAll(f, 4 * kRow, kRow), (std::vector<int64_t>{1, 101, 102, 4}));
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqIo, GrowOnlyRewritesTheHeaderForZero) {
  Make("G0", Plain(), xqtest::Rows(1, 3, 8));
  XQ_FID* f = Update("G0");
  ASSERT_NE(f, nullptr);
  int64_t before = 0, after = 0;
  ASSERT_EQ(f->dafid->head.mt.getinfo(f->dafid, DA_INFOSIZE, &before), 0);
  EXPECT_EQ(ryxogrow(f, 0), 0);
  ASSERT_EQ(f->dafid->head.mt.getinfo(f->dafid, DA_INFOSIZE, &after), 0);
  EXPECT_EQ(after, before);
  EXPECT_EQ(f->dafid->xoehdr->numobs, 3);
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqIo, GrowStartsOnePartitionPerBoundary) {
  TableDef s = Plain();
  // Partition boundaries fall after rows 32, 64 and 96, so the number of partitions is the row
  // count divided by 32, rounded up.
  s.partrows = 32;
  Make("G1", s, xqtest::Rows(1, 5, 8));
  XQ_FID* f = Update("G1");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->dafid->xoehdr->partfactor, 32);
  auto npar = [&]() {
    int32_t n = 0;
    EXPECT_EQ(f->dafid->head.mt.getinfo(f->dafid, DA_INFONPAR, &n), 0);
    return n;
  };
  EXPECT_EQ(npar(), 1);
  struct Step {
    int64_t add;
    int64_t rows;  // after the step
    int32_t parts;
  };
  for (const Step& st : {Step{60, 65, 3},   // rows 6..65: two boundaries crossed
                         Step{31, 96, 3},   // fills partition 2 exactly: none started
                         Step{1, 97, 4},    // the next row begins partition 3
                         Step{0, 97, 4}}) {
    ASSERT_EQ(ryxogrow(f, st.add), 0) << st.add;
    EXPECT_EQ(npar(), st.parts) << st.rows;
    int64_t size = 0;
    ASSERT_EQ(f->dafid->head.mt.getinfo(f->dafid, DA_INFOSIZE, &size), 0);
    // The size counts row bytes alone: 65 rows give 65 * 16 = 1040, whatever the number of
    // partitions.
    EXPECT_EQ(size, st.rows * kRow) << st.rows;
    EXPECT_EQ(f->dafid->xoehdr->numobs, st.rows);
  }
  // Rows written into the grown space are read back where they belong.
  std::string row = xqtest::Row(97, 8);
  void* wr = nullptr;
  ASSERT_EQ(xqnewwr(f, kRow, &row[0], 1, &wr), 0);
  // Row 97 is the first row of the newest partition, so this write works only if ryxogrow really
  // started it.
  ASSERT_EQ(xqsetloc(wr, 97), 0);
  ASSERT_EQ(xqwritev(wr, 1), 0);
  EXPECT_EQ(xqfreeio(wr), 0);
  EXPECT_EQ(ryxoclose(f), 0);
  // The header was written: another open sees the rows.
  XQ_FID* r = Open("G1");
  ASSERT_NE(r, nullptr);
  int64_t nobs = 0;
  EXPECT_EQ(ryxoinfo(r, 1, &nobs), 0);
  EXPECT_EQ(nobs, 97);
  void* rd = nullptr;
  std::vector<char> buf(kRow);
  ASSERT_EQ(xqnewrd(r, kRow, buf.data(), &rd), 0);
  char* one = nullptr;
  ASSERT_EQ(xqgetr(rd, 97, &one), 0);
  EXPECT_EQ(xqtest::RowNum(one), 97);
  // Row 3 was there before the growth and lies in the first partition; it must still be readable
  // at its old number.
  ASSERT_EQ(xqgetr(rd, 3, &one), 0);
  EXPECT_EQ(xqtest::RowNum(one), 3);
  EXPECT_EQ(xqfreeio(rd), 0);
  EXPECT_EQ(ryxoclose(r), 0);
}

TEST_F(XqIo, GrowFailureTruncatesBack) {
  TableDef s = Plain();
  s.partrows = 32;
  Make("G2", s, xqtest::Rows(1, 5, 8));
  XQ_FID* f = Update("G2");
  ASSERT_NE(f, nullptr);
  int64_t before = 0, after = 0;
  ASSERT_EQ(f->dafid->head.mt.getinfo(f->dafid, DA_INFOSIZE, &before), 0);
  // Growing from 5 to 45 rows would cross the boundary after row 32, so the forced failure must
  // undo any new partition as well as added space. The setting is cleared right after the call, so
  // that later growth can't meet it.
  xqsetgrowfail((int32_t)0x80000229);
  EXPECT_EQ(ryxogrow(f, 40), (int32_t)0x80000229);
  xqsetgrowfail(0);
  ASSERT_EQ(f->dafid->head.mt.getinfo(f->dafid, DA_INFOSIZE, &after), 0);
  EXPECT_EQ(after, before);
  EXPECT_EQ(f->dafid->xoehdr->numobs, 5);
  EXPECT_EQ(xqtest::ReadAll(f, 4 * kRow, kRow), xqtest::Seq(1, 5));
  EXPECT_EQ(ryxogrow(f, -1), DA_RC_INVALID);
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqIo, CompressedTablesDoNotGrow) {
  Make("G3", Compressed(), xqtest::Rows(1, 3, 8));
  void* h = nullptr;
  // The member is opened through ryxoupdate itself so that the key can be passed. The 2 is the
  // length of the name.
  ASSERT_EQ(ryxoupdate(lib_, "G3", 2, "DATA    ", Key(), 0, "", -1, 0, &h), 0);
  EXPECT_EQ(ryxogrow(h, 10), DA_RC_ASSERT);
  EXPECT_EQ(ryxoclose(h), 0);
}

TEST_F(XqIo, WritersFillDisjointRangesOfAGrownMember) {
  TableDef s = Plain();
  s.partrows = 32;
  Make("G4", s, {});
  XQ_FID* f = Update("G4");
  ASSERT_NE(f, nullptr);
  const int64_t kRows = 200;
  // All the space is made before the threads start, so they only fill existing rows and neither of
  // them changes the member's length.
  ASSERT_EQ(ryxogrow(f, kRows), 0);
  int32_t rcs[2] = {-1, -1};
  auto work = [&](int t) {
    // Thread 0 gets rows 1 to 100 and thread 1 rows 101 to 200. The split falls inside the
    // partition of rows 97 to 128, so both threads write to that one partition.
    int64_t from = t == 0 ? 1 : kRows / 2 + 1;
    int64_t to = from + kRows / 2 - 1;
    std::string buf(10 * kRow, ' ');
    void* wr = nullptr;
    // Each thread has its own write block and buffer, since location and buffer belong to the
    // block. Only the open member f is shared.
    int32_t rc = xqnewwr(f, (int32_t)buf.size(), &buf[0], 1, &wr);
    for (int64_t r = from; rc == 0 && r <= to; r += 10) {
      for (int64_t k = 0; k < 10; k++) memcpy(&buf[(size_t)(k * kRow)], xqtest::Row(r + k, 8).data(), kRow);
      rc = xqsetloc(wr, r);
      if (rc == 0) rc = xqwritev(wr, 10);
    }
    if (wr) xqfreeio(wr);
    // Each thread stores to its own element, and the results are read after both joins, so no lock
    // is needed.
    rcs[t] = rc;
  };
  std::thread t0(work, 0), t1(work, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(rcs[0], 0);
  EXPECT_EQ(rcs[1], 0);
  // Portions of seven rows don't line up with the ten-row writes, so reads run across the seams
  // between writes and between the threads' ranges.
  EXPECT_EQ(xqtest::ReadAll(f, 7 * kRow, kRow), xqtest::Seq(1, kRows));
  EXPECT_EQ(ryxoclose(f), 0);
}

}  // namespace xqio_test
