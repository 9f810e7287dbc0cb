// Access-control tables: rows and deletions of another process seen after
// the refresh (also across a second directory block), the read for update
// and its write-back under one exclusive sync that ends with a change
// stamp, a keep taken back by another thread or taken over after its
// bound, the exit hook of an abandoned thread, and refused requests.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <atomic>
#include <thread>

#include "curkit.h"
#include "daacl.h"

namespace acl_test {

using namespace curtest;
using metatest::Meta;
using sdatest::Field;
using testkit::FileText;

class Acl : public Meta {};

Geometry AclGeo(int64_t segsize = 100, int32_t timeout = 0) {
  Geometry g;
  g.obslen = 10;
  g.odsreclen = 20;
  g.semtype = DA_SEMRYXOACL;
  g.blockfactor = 2;
  g.segsize = segsize;
  g.timeout = timeout;
  return g;
}

void AclAppend(Table& t, hs_obsno_t from, hs_obsno_t to) {
  Cursor c(t, daacgio, DA_IOBYOBS);
  ASSERT_EQ(c.made, 0);
  ASSERT_EQ(c.SetBuf(1, 20), 0);
  for (hs_obsno_t r = from; r <= to; r += 2) {
    c.Fill(0, Range(r, std::min<hs_obsno_t>(to, r + 1)));
    ASSERT_EQ(c.Write(1), 0) << r;
  }
}

std::vector<hs_obsno_t> AclRead(Table& t) {
  Cursor c(t, daacgio, DA_IOBYOBS);
  std::vector<hs_obsno_t> out;
  EXPECT_EQ(c.made, 0);
  if (c.made != 0 || c.SetBuf(1, 40) != 0) return out;
  for (int guard = 0; guard < 10000; guard++) {
    hs_int32_t rc = c.Read(1);
    if (rc == DA_RC_EOF) break;
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    for (hs_obsno_t r : c.Rows(0)) out.push_back(r);
  }
  return out;
}

// Runs fn in another process on its own open of the table "A" of the
// directory, for update; an empty answer when all went well.
std::string InOtherProcess(const std::string& dir, const Geometry& g,
                           const std::function<std::string(Table&)>& fn) {
  return libtest::InChild([&]() -> std::string {
    libtest::LibReq lr(dir);
    lr.flags = DA_LSF_REQONLY;
    DA_LIB* lp = nullptr;
    if (dagtlib(lr.get(), &lp) != 0) return "no library";
    std::string said;
    {
      Table t;
      DA_OPNSTR r = Request("A", DA_OMUPDATE, g);
      DA_FCB* fcb = nullptr;
      hs_int32_t rc = daopfcb(dalibp(lp), &r, &fcb);
      if (rc != 0) return "open: " + std::to_string(rc);
      t.Attach(fcb, DA_OMUPDATE, g);
      said = fn(t);
      if (t.Close() != 0 && said.empty()) said = "close failed";
    }
    dafrlib(lp);
    return said;
  });
}

std::string Expect(bool ok, const std::string& what) { return ok ? "" : what; }

// ------------------------------------------------------------ refresh
TEST_F(Acl, AnotherProcessAppendsAndDeletes) {
  Lib lib;
  Table t;
  Geometry g = AclGeo();
  Create(lib, "A", g, &t);
  t.fid.mode = DA_OMUPDATE;
  AclAppend(t, 1, 4);
  EXPECT_EQ(AclRead(t), Range(1, 4));
  // The rows are stored encoded, 20 bytes each.
  EXPECT_EQ(DataBytes(lib, "a").size(), 80u);

  std::string said = InOtherProcess(lib.dir.path(), g, [](Table& o) -> std::string {
    if (o.x()->numobs != 4) return "child sees " + std::to_string(o.x()->numobs);
    AclAppend(o, 5, 6);
    if (::testing::Test::HasFailure()) return "append failed";
    hs_int32_t rc = dadoamp(o.fp(), 2);
    return Expect(rc == 0, "delete: " + std::to_string(rc));
  });
  ASSERT_EQ(said, "");
  // Still the old counts in memory; the next read refreshes them.
  EXPECT_EQ(t.x()->numobs, 4);
  EXPECT_EQ(AclRead(t), (std::vector<hs_obsno_t>{1, 3, 4, 5, 6}));
  EXPECT_EQ(t.x()->numobs, 6);
  EXPECT_EQ(t.x()->numdelete, 1);
  EXPECT_NE(t.fcb->dmpcb, nullptr);

  // Another deletion in the segment whose bitmap this process holds, and
  // two more rows.
  said = InOtherProcess(lib.dir.path(), g, [](Table& o) -> std::string {
    hs_int32_t rc = dadoamp(o.fp(), 3);
    if (rc != 0) return "delete: " + std::to_string(rc);
    AclAppend(o, 7, 8);
    return Expect(!::testing::Test::HasFailure(), "append failed");
  });
  ASSERT_EQ(said, "");
  // A delete of a row this process has not seen yet is checked after the
  // refresh.
  EXPECT_EQ(t.x()->numobs, 6);
  ASSERT_EQ(dadoamp(t.fp(), 8), 0);
  EXPECT_EQ(AclRead(t), (std::vector<hs_obsno_t>{1, 4, 5, 6, 7}));
  EXPECT_EQ(t.x()->numdelete, 3);
}

TEST_F(Acl, TheRefreshFollowsASecondDirectoryBlock) {
  Lib lib;
  Table t;
  Geometry g = AclGeo(1);  // every row a segment of its own
  Create(lib, "A", g, &t);
  t.fid.mode = DA_OMUPDATE;
  AclAppend(t, 1, 70);
  ASSERT_EQ(dadoamp(t.fp(), 1), 0);
  DA_DMP* dmp = nullptr;
  ASSERT_EQ(daacgetdelmap(t.fp(), &dmp), 0);
  std::string said = InOtherProcess(lib.dir.path(), g, [](Table& o) -> std::string {
    for (hs_obsno_t r = 2; r <= 66; r++) {
      hs_int32_t rc = dadoamp(o.fp(), r);
      if (rc != 0) return "delete " + std::to_string(r) + ": " + std::to_string(rc);
    }
    return "";
  });
  ASSERT_EQ(said, "");
  // The handle syncs too: segment 66 is in the second block.
  uint32_t* bm = nullptr;
  int32_t size = 0;
  ASSERT_EQ(dmp->mt.readdelmap(dmp, 66, &bm, &size), 0);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(bm[0], 0x80000000u);
  EXPECT_EQ(dmp->mt.readdelmap(dmp, 67, &bm, &size), DA_RC_NODELMAP);
  EXPECT_EQ(dmp->mt.freedelmap(dmp), 0);
  EXPECT_EQ(AclRead(t), Range(67, 70));
  EXPECT_EQ(t.x()->numdelete, 66);
  std::string m = FileText(lib.Mdf("a"));
  EXPECT_EQ(Field<int32_t>(m, (size_t)t.fcb->dshdr.links[DA_LINK_DMP] + 8), 2);
}

// ------------------------------------------------------------ read for update
TEST_F(Acl, AReadForUpdateAndItsWriteBackRunUnderOneExclusiveSync) {
  Lib lib;
  Table t;
  Geometry g = AclGeo();
  Create(lib, "A", g, &t);
  t.fid.mode = DA_OMUPDATE;
  AclAppend(t, 1, 4);
  Cursor c(t, daacgio, DA_IOBYOBS | DA_IORAN);
  ASSERT_EQ(c.SetBuf(1, 10), 0);
  auto stamp = [&]() {
    std::string m = FileText(lib.Mdf("a"));
    return std::make_pair(Field<int32_t>(m, 152), Field<int32_t>(m, 180));
  };
  auto before = stamp();
  c.iobs[0].locator = 2;
  ASSERT_EQ(c.Read(1), 0);
  EXPECT_EQ(c.Rows(0), Range(2, 2));
  // Meanwhile no other process may even read.
  std::string said = InOtherProcess(lib.dir.path(), AclGeo(100, 1), [](Table& o) -> std::string {
    hs_int32_t rc = daaclkm(&o.fid, DA_FDSYNCRD);
    if (rc == 0) daaclkm(&o.fid, DA_FDUNSYNC);
    return Expect(rc != 0, "a shared sync was granted during the keep");
  });
  EXPECT_EQ(said, "");
  c.Fill(0, {77}, 2);
  ASSERT_EQ(c.Write(1), 0);
  EXPECT_NE(stamp(), before);  // the change stamp of the write-back
  // The keep is over: another process reads the row written back.
  said = InOtherProcess(lib.dir.path(), AclGeo(100, 1), [](Table& o) -> std::string {
    std::vector<hs_obsno_t> rows = AclRead(o);
    return Expect(rows == std::vector<hs_obsno_t>{1, 77, 3, 4}, "rows not as written back");
  });
  EXPECT_EQ(said, "");
  // A second write-back needs a new read.
  EXPECT_EQ(c.Write(1), DA_RC_INVALID);
  EXPECT_EQ(c.c->bfi, -1);
  // A read for update that fills nothing keeps nothing, and writes append.
  c.iobs[0].locator = 5;
  EXPECT_EQ(c.Read(1), DA_RC_OUTSIDE);
  c.Fill(0, {5});
  ASSERT_EQ(c.Write(1), 0);
  EXPECT_EQ(AclRead(t), (std::vector<hs_obsno_t>{1, 77, 3, 4, 5}));
}

TEST_F(Acl, AKeptTableIsWrittenBackFromAnotherThread) {
  Lib lib;
  Table t;
  Geometry g = AclGeo();
  Create(lib, "A", g, &t);
  t.fid.mode = DA_OMUPDATE;
  AclAppend(t, 1, 4);
  Cursor c(t, daacgio, DA_IOBYOBS | DA_IORAN);
  ASSERT_EQ(c.SetBuf(1, 10), 0);
  std::atomic<int> step{0};
  std::thread reader([&]() {
    c.iobs[0].locator = 3;
    EXPECT_EQ(c.Read(1), 0);
    step = 1;
    while (step != 2) std::this_thread::yield();
  });
  while (step != 1) std::this_thread::yield();
  c.Fill(0, {33}, 3);
  EXPECT_EQ(c.Write(1), 0);
  step = 2;
  reader.join();
  EXPECT_EQ(AclRead(t), (std::vector<hs_obsno_t>{1, 2, 33, 4}));
  // A reader thread that ends while it keeps the table gives it back.
  std::thread gone([&]() {
    c.iobs[0].locator = 1;
    EXPECT_EQ(c.Read(1), 0);
  });
  gone.join();
  EXPECT_EQ(daaclkm(&t.fid, DA_FDSYNCWR), 0);
  EXPECT_EQ(daaclkm(&t.fid, DA_FDUNSYNC), 0);
  c.Fill(0, {11}, 1);
  EXPECT_EQ(c.Write(1), DA_RC_INVALID);
  EXPECT_EQ(AclRead(t), (std::vector<hs_obsno_t>{1, 2, 33, 4}));
}

TEST_F(Acl, AKeepPastItsBoundIsTakenOver) {
  Lib lib;
  Table t;
  Geometry g = AclGeo(100, 1);  // a keep lasts one second at most
  Create(lib, "A", g, &t);
  t.fid.mode = DA_OMUPDATE;
  AclAppend(t, 1, 4);
  Cursor c(t, daacgio, DA_IOBYOBS | DA_IORAN);
  ASSERT_EQ(c.SetBuf(1, 10), 0);
  c.iobs[0].locator = 2;
  ASSERT_EQ(c.Read(1), 0);  // kept by this thread, which goes on living
  testkit::CaptureStdout out;
  hs_int32_t got = -1;
  std::thread other([&]() {
    got = daaclkm(&t.fid, DA_FDSYNCWR);
    if (got == 0) daaclkm(&t.fid, DA_FDUNSYNC);
  });
  other.join();
  EXPECT_EQ(got, 0);
  EXPECT_NE(out.Finish().find("its hold is ended"), std::string::npos);
  c.Fill(0, {22}, 2);
  EXPECT_EQ(c.Write(1), DA_RC_INVALID);
  EXPECT_EQ(AclRead(t), Range(1, 4));
}

// ------------------------------------------------------------ exit hook
TEST_F(Acl, AnAbandonedThreadsSyncIsEndedByItsExitHook) {
  Lib lib;
  Table t;
  Geometry g = AclGeo();
  Create(lib, "A", g, &t);
  t.fid.mode = DA_OMUPDATE;
  AclAppend(t, 1, 2);
  hs_int32_t got = -1;
  std::thread abandoned([&]() { got = daaclkm(&t.fid, DA_FDSYNCWR); });
  abandoned.join();
  ASSERT_EQ(got, 0);
  // Another process can lock the table.
  std::string said = InOtherProcess(lib.dir.path(), AclGeo(100, 1), [](Table& o) -> std::string {
    hs_int32_t rc = daaclkm(&o.fid, DA_FDSYNCWR);
    if (rc != 0) return "sync: " + std::to_string(rc);
    return Expect(daaclkm(&o.fid, DA_FDUNSYNC) == 0, "unsync");
  });
  EXPECT_EQ(said, "");
  // And so can this one, at once.
  t.fid.timeout = 1;
  EXPECT_EQ(daaclkm(&t.fid, DA_FDSYNCRD), 0);
  EXPECT_EQ(daaclkm(&t.fid, DA_FDUNSYNC), 0);
}

// ------------------------------------------------------------ refusals
TEST_F(Acl, RefusedRequests) {
  Lib lib;
  Table t;
  Geometry g = AclGeo();
  Create(lib, "A", g, &t);
  t.fid.mode = DA_OMUPDATE;
  AclAppend(t, 1, 3);
  EXPECT_EQ(dadoamp(t.fp(), 0), DA_RC_OUTSIDE);
  EXPECT_EQ(dadoamp(t.fp(), 4), DA_RC_OUTSIDE);
  EXPECT_EQ(t.fcb->dmpcb, nullptr);
  EXPECT_EQ(daaclkm(&t.fid, DA_FDSYNCFIB), DA_RC_INVALID);
  EXPECT_EQ(daaclkm(&t.fid, 99), DA_RC_INVALID);
  DA_IOCB* iocb = (DA_IOCB*)&t;
  EXPECT_EQ(daacgio(t.fp(), DA_IOMMAP, &iocb), DA_RC_NOTSUPP);
  EXPECT_EQ(iocb, nullptr);
  EXPECT_EQ(t.fid.iocbCount, 0);
  // Force writes the row header.
  t.x()->id_ctr = 42;
  ASSERT_EQ(daacforce(t.fp(), 1), 0);
  std::string m = FileText(lib.Mdf("a"));
  EXPECT_EQ(Field<int64_t>(m, (size_t)t.fcb->dshdr.links[DA_LINK_XOE] + 504), 42);
  t.fid.mode = DA_OMINPUT;
  EXPECT_EQ(daacforce(t.fp(), 1), DA_RC_NOTSUPP);
  Cursor c(t, daacgio, DA_IOBYOBS);
  ASSERT_EQ(c.SetBuf(1, 10), 0);
  c.Fill(0, {9});
  EXPECT_EQ(c.Write(1), DA_RC_NOTSUPP);
  // Positions: not past the table in input mode.
  EXPECT_EQ(c.c->mt.setloc(c.c, 4), DA_RC_OUTSIDE);
  EXPECT_EQ(c.c->mt.setloc(c.c, 3), 0);
  EXPECT_EQ(c.c->curobs, 3);
}

TEST_F(Acl, PositionAtTheAppendPointThenWrite) {
  Lib lib;
  Table t;
  Geometry g = AclGeo();
  Create(lib, "A", g, &t);
  t.fid.mode = DA_OMUPDATE;
  AclAppend(t, 1, 3);
  Cursor c(t, daacgio, DA_IOBYOBS | DA_IORAN);
  ASSERT_EQ(c.SetBuf(1, 10), 0);
  EXPECT_EQ(c.c->mt.setloc(c.c, 5), DA_RC_OUTSIDE);
  EXPECT_EQ(c.c->curobs, 1);
  EXPECT_EQ(c.c->mt.setloc(c.c, 4), 0);
  c.Fill(0, {4});
  ASSERT_EQ(c.Write(1), 0);
  EXPECT_EQ(AclRead(t), Range(1, 4));
  // Deleted rows are skipped by reads and refused by in-place writes.
  ASSERT_EQ(dadoamp(t.fp(), 2), 0);
  c.iobs[0].locator = 2;
  ASSERT_EQ(c.Read(1), 0);
  EXPECT_EQ(c.Rows(0), Range(3, 3));
  EXPECT_EQ(c.Vec(0), Range(3, 3));
  c.Fill(0, {22}, 2);
  EXPECT_EQ(c.Write(1), DA_RC_DELETED);
}

// The row lengths the cursor's buffers were set for, then a row header
// read again with the table's own (10-byte rows stored in 20): longer
// stored rows get a stored-row buffer of their length, caller's buffers
// too short refuse the read and the write as damage (the row-cipher
// cursor's test says more).
TEST_F(Acl, RowLengthsChangedUnderTheCursor) {
  for (int32_t obslen : {10, 8}) {
    SCOPED_TRACE(obslen);
    Lib lib;
    Table t;
    Create(lib, "A", AclGeo(), &t);
    t.fid.mode = DA_OMUPDATE;
    AclAppend(t, 1, 4);
    DA_XOEHEAD* x = t.x();
    const hs_int32_t want = obslen == 10 ? 0 : DA_RC_DAMAGED;
    x->obslen = x->ioreclen = obslen;
    x->odsreclen = 12;
    Cursor r(t, daacgio, DA_IOBYOBS);
    ASSERT_EQ(r.SetBuf(1, 2 * obslen), 0);
    Cursor w(t, daacgio, DA_IOBYOBS | DA_IORAN);
    ASSERT_EQ(w.SetBuf(1, 2 * obslen), 0);
    x->obslen = x->ioreclen = 10;
    x->odsreclen = 20;
    r.rowlen = 10;
    EXPECT_EQ(r.Read(1), want);
    if (want == 0) {
      EXPECT_EQ(r.Rows(0), Range(1, 2));
    }
    w.rowlen = obslen;
    w.Fill(0, {5}, 5);
    EXPECT_EQ(w.Write(1), want);
    EXPECT_EQ(AclRead(t), want == 0 ? Range(1, 5) : Range(1, 4));
  }
}

}  // namespace acl_test
