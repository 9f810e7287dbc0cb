// The cursor of row-cipher tables: stored row length and bytes, damaged or
// foreign rows, buffer sizes, positions, deleted rows, refused cursors.
#include "curkit.h"
#include "hscrypt.h"

namespace crp_test {

using namespace curtest;
using metatest::Meta;

class Crp : public Meta {};

Geometry Cipher() {
  Geometry g;
  g.obslen = 10;
  g.odsreclen = 20;  // ((10 + 5) / 3) x 4
  g.semtype = DA_SEMZCRYPT;
  g.blockfactor = 2;
  return g;
}

// Appends rows from..to, two per buffer, at the cursor's position.
void Append(Table& t, hs_obsno_t from, hs_obsno_t to) {
  Cursor c(t, dancgio, DA_IOBYOBS | DA_IORAN);
  ASSERT_EQ(c.made, 0);
  ASSERT_EQ(c.SetBuf(1, 20), 0);
  for (hs_obsno_t r = from; r <= to; r += 2) {
    c.Fill(0, Range(r, std::min<hs_obsno_t>(to, r + 1)), r);
    ASSERT_EQ(c.Write(1), 0) << r;
  }
  ASSERT_EQ(t.x()->numobs, to);
}

TEST_F(Crp, ATenByteRowIsStoredInTwentyBytes) {
  Lib lib;
  Table t;
  Create(lib, "T", Cipher(), &t);
  Append(t, 1, 5);
  std::string data = DataBytes(lib, "t");
  ASSERT_EQ(data.size(), 100u);
  for (hs_obsno_t r = 1; r <= 5; r++) {
    std::string stored = data.substr((size_t)(r - 1) * 20, 20);
    EXPECT_NE(stored.substr(0, 10), Row(r, 10).substr(0, 10)) << "stored as it is";
    unsigned char plain[10];
    ASSERT_EQ(hsdcryp(plain, 10, (const unsigned char*)stored.data(), 20), 10);
    EXPECT_EQ(std::string((char*)plain, 10), Row(r, 10)) << r;
  }
  // The row header was flushed by the write.
  EXPECT_EQ(sdatest::Field<int64_t>(sdatest::FileText(lib.Mdf("t")),
                                    (size_t)t.fcb->dshdr.links[DA_LINK_XOE] + 8),
            5);
  t.fid.mode = DA_OMINPUT;
  Cursor c(t, dancgio, DA_IOBYOBS);
  ASSERT_EQ(c.SetBuf(3, 20), 0);
  ASSERT_EQ(c.Read(3), 0);
  EXPECT_EQ(c.Rows(0), Range(1, 2));
  EXPECT_EQ(c.Rows(1), Range(3, 4));
  EXPECT_EQ(c.Rows(2), Range(5, 5));
  EXPECT_EQ(c.c->bfi, 2);
  EXPECT_EQ(c.Read(3), DA_RC_EOF);
  EXPECT_EQ(c.iobs[0].numobs, -1);
}

TEST_F(Crp, ADamagedRowStopsTheReadAfterTheBuffersDone) {
  Lib lib;
  Table t;
  Create(lib, "T", Cipher(), &t);
  Append(t, 1, 6);
  // Row 5 replaced by the encoding of a 5-byte row: a foreign row.
  unsigned char foreign[20] = {};
  ASSERT_EQ(hsncryp((const unsigned char*)"abcde", 5, foreign, 20), 12);
  std::string part = Files(lib.dir.path(), "t.dpf.")[0];
  sdatest::PatchFile(part, 4 * 20, foreign, 20);
  t.fid.mode = DA_OMINPUT;
  Cursor c(t, dancgio, DA_IOBYOBS);
  ASSERT_EQ(c.SetBuf(3, 20), 0);
  ASSERT_EQ(c.Read(3), 0);
  EXPECT_EQ(c.c->bfi, 1);
  EXPECT_EQ(c.c->status, DA_RC_ASSERT);
  EXPECT_EQ(c.Rows(0), Range(1, 2));
  EXPECT_EQ(c.Rows(1), Range(3, 4));
  EXPECT_EQ(c.iobs[2].numobs, -1);
  // Starting at the damaged row, nothing is done.
  c.c->curobs = 5;
  EXPECT_EQ(c.Read(3), DA_RC_ASSERT);
  EXPECT_EQ(c.c->bfi, -1);
}

TEST_F(Crp, BufferSizes) {
  Lib lib;
  Table t;
  Create(lib, "T", Cipher(), &t);
  Cursor c(t, dancgio, DA_IOBYOBS);
  ASSERT_EQ(c.SetBuf(1, 40), 0);
  EXPECT_EQ(c.c->obsperbuf, 4);
  DA_IOB other[1] = {};
  EXPECT_EQ(c.c->mt.setbuf(c.c, other, 25), DA_RC_INVALID);  // not a multiple of the row
  EXPECT_EQ(c.c->mt.setbuf(c.c, other, 0), DA_RC_INVALID);
  EXPECT_EQ(c.c->iobvec, c.iobs.data());
  EXPECT_EQ(c.c->obsperbuf, 4);
  // Block locators: a multiple of the block size (2 rows of 10).
  Cursor b(t, dancgio, 0);
  ASSERT_EQ(b.SetBuf(1, 40), 0);
  EXPECT_EQ(b.c->mt.setbuf(b.c, other, 30), DA_RC_INVALID);
  t.fid.pub.blocksize = 0;
  EXPECT_EQ(b.c->mt.setbuf(b.c, other, 40), DA_RC_INVALID);
}

TEST_F(Crp, AWriteAtTheAppendPointAppends) {
  Lib lib;
  Table t;
  Create(lib, "T", Cipher(), &t);
  Append(t, 1, 3);
  Cursor c(t, dancgio, DA_IOBYOBS | DA_IORAN);
  ASSERT_EQ(c.SetBuf(1, 10), 0);
  c.Fill(0, {4}, 4);
  ASSERT_EQ(c.Write(1), 0);
  c.Fill(0, {6}, 6);
  EXPECT_EQ(c.Write(1), DA_RC_OUTSIDE);
  EXPECT_EQ(c.c->bfi, -1);
  EXPECT_EQ(t.x()->numobs, 4);
  c.Fill(0, {22}, 2);
  ASSERT_EQ(c.Write(1), 0);
  t.fid.mode = DA_OMINPUT;
  Cursor r(t, dancgio, DA_IOBYOBS | DA_IORAN);
  ASSERT_EQ(r.SetBuf(1, 40), 0);
  r.iobs[0].locator = 1;
  ASSERT_EQ(r.Read(1), 0);
  EXPECT_EQ(r.Rows(0), (std::vector<hs_obsno_t>{1, 22, 3, 4}));
  r.iobs[0].locator = 5;
  EXPECT_EQ(r.Read(1), DA_RC_OUTSIDE);
  EXPECT_EQ(r.c->mt.setloc(r.c, 5), DA_RC_OUTSIDE);
  EXPECT_EQ(r.c->mt.setloc(r.c, 4), 0);
}

TEST_F(Crp, DeletedRows) {
  Lib lib;
  Table t;
  Create(lib, "T", Cipher(), &t);
  Append(t, 1, 8);
  ASSERT_EQ(dadodmp(t.fp(), 3), 0);
  t.fid.mode = DA_OMUPDATE;
  Cursor c(t, dancgio, DA_IOBYOBS | DA_IORAN);
  ASSERT_EQ(c.SetBuf(1, 40), 0);
  c.iobs[0].locator = 1;
  ASSERT_EQ(c.Read(1), 0);
  EXPECT_EQ(c.Rows(0), (std::vector<hs_obsno_t>{1, 2, 4, 5}));
  EXPECT_EQ(c.Vec(0), (std::vector<hs_obsno_t>{1, 2, 4, 5}));
  std::string before = DataBytes(lib, "t");
  c.Fill(0, {102, 103}, 2);
  EXPECT_EQ(c.Write(1), DA_RC_DELETED);
  EXPECT_EQ(DataBytes(lib, "t"), before);
}

// A row header read again under an open cursor (another process's change,
// or a damaged file) may bring other row lengths than the cursor's buffers
// were set for: here the open's header says `then` while the cursor is made
// and its buffers set, then the table's own lengths (10-byte rows stored in
// 20) are back.  Stored rows longer than then get a stored-row buffer made
// for them, and the rows read and written are the table's; caller's
// buffers too short for the rows now refuse the read and the write as
// damage before any row moves (ASan shows either buffer overrun otherwise).
TEST_F(Crp, RowLengthsChangedUnderTheCursor) {
  struct Case {
    int32_t obslen, odsreclen;  // of the header when the buffers were set
    hs_int32_t want;
  } cases[] = {{10, 12, 0}, {10, 16, 0}, {8, 12, DA_RC_DAMAGED}, {4, 8, DA_RC_DAMAGED}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.obslen) + " in " + std::to_string(k.odsreclen));
    Lib lib;
    Table t;
    Create(lib, "T", Cipher(), &t);
    Append(t, 1, 6);
    DA_XOEHEAD* x = t.x();
    const DA_XOEHEAD now = *x;
    const auto then = [&] {
      x->obslen = x->ioreclen = k.obslen;
      x->odsreclen = k.odsreclen;
    };
    const auto back = [&] {
      x->obslen = x->ioreclen = now.obslen;
      x->odsreclen = now.odsreclen;
    };
    const int32_t per = 3;
    t.fid.mode = DA_OMUPDATE;
    then();
    Cursor r(t, dancgio, DA_IOBYOBS);
    ASSERT_EQ(r.SetBuf(2, per * k.obslen), 0);
    back();
    r.rowlen = now.ioreclen;
    EXPECT_EQ(r.Read(2), k.want);
    if (k.want == 0) {
      EXPECT_EQ(r.Rows(0), Range(1, 3));
      EXPECT_EQ(r.Rows(1), Range(4, 6));
    } else {
      EXPECT_EQ(r.c->bfi, -1);
      EXPECT_EQ(r.iobs[0].numobs, -1);
    }
    // The append point, rows of the table's length.
    then();
    Cursor w(t, dancgio, DA_IOBYOBS | DA_IORAN);
    ASSERT_EQ(w.SetBuf(1, per * k.obslen), 0);
    back();
    w.rowlen = std::min(now.ioreclen, k.obslen);
    const std::string before = DataBytes(lib, "t");
    w.Fill(0, k.want == 0 ? Range(7, 9) : Range(7, 7), 7);
    EXPECT_EQ(w.Write(1), k.want);
    if (k.want != 0) {
      EXPECT_EQ(DataBytes(lib, "t"), before);
      EXPECT_EQ(x->numobs, 6);
      continue;
    }
    t.fid.mode = DA_OMINPUT;
    Cursor all(t, dancgio, DA_IOBYOBS);
    ASSERT_EQ(all.SetBuf(1, 9 * now.ioreclen), 0);
    ASSERT_EQ(all.Read(1), 0);
    EXPECT_EQ(all.Rows(0), Range(1, 9));
  }
}

TEST_F(Crp, RefusedCursorsAndTheCursorCount) {
  Lib lib;
  Table t;
  Create(lib, "T", Cipher(), &t);
  DA_IOCB* iocb = (DA_IOCB*)&t;
  EXPECT_EQ(dancgio(t.fp(), DA_IOMMAP, &iocb), DA_RC_NOTSUPP);
  EXPECT_EQ(iocb, nullptr);
  EXPECT_EQ(t.fid.iocbCount, 0);
  t.fid.mode = DA_OMINPUT;
  {
    Cursor c(t, dancgio, 0);
    ASSERT_EQ(c.made, 0);
    EXPECT_EQ(t.fid.iocbCount, 1);
    EXPECT_EQ(c.c->iom, (da_flags_t)(DA_IOBUF | DA_IOBYBLK | DA_IOSEQ));
    ASSERT_EQ(c.SetBuf(1, 20), 0);
    c.Fill(0, {1});
    EXPECT_EQ(c.Write(1), DA_RC_NOTSUPP);
  }
  EXPECT_EQ(t.fid.iocbCount, 0);
  Cursor c(t, dancgio, 0);
  t.fid.iocbCount = 0;
  testkit::CaptureStdout out;
  EXPECT_EQ(c.c->mt.freeiocb(c.c), 0);
  c.c = nullptr;
  EXPECT_NE(out.Finish().find("Assertion failed: dacrpio/"), std::string::npos);
  EXPECT_EQ(t.fid.iocbCount, 0);
}

}  // namespace crp_test
