// Records and positioning through the test engine: selection, gets by
// record id, skips, the fast-path switch, points, appends, rewrites,
// deletes (and the fallback when the engine cannot delete), record ids
// and missing values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tsteng.h"
#include "xdskit.h"
#include "xo.h"
#include "xreckit.h"

namespace xorec_test {

using xdskit::Sub;
using xreckit::MakeRid;
using xreckit::Num;
using xreckit::Rid;

class Rec : public xreckit::RecEnv {};

TEST_F(Rec, GetsNeedSelectionAndStartAtRecordOne) {
  XO_FID* f = Open(XO_INPUT);
  ASSERT_NE(f, nullptr);
  char* rec = nullptr;
  EXPECT_EQ(Get(f, 'n', 0, &rec), XO_RC_NOTSEL);
  int32_t points = Block()->points;
  ASSERT_EQ(xvsele(f), 0);
  EXPECT_EQ(Block()->points, points + 1);  // the rewind
  EXPECT_EQ(f->fp.lrecl, 26);
  EXPECT_EQ(xvsele(f), 0);  // a second call does nothing
  EXPECT_EQ(Block()->points, points + 1);
  ASSERT_EQ(Get(f, 'n', 0, &rec), 0);
  EXPECT_EQ(rec, f->fp.buf);
  EXPECT_EQ(Num(rec, 0), 1.0);
  EXPECT_EQ(std::string(rec + 8, 10), "R1C2      ");
  EXPECT_EQ(Num(rec, 18), 3.0);
  EXPECT_EQ(f->io_cnt, 1);
  EXPECT_EQ(f->rid_flag, 'n');
  EXPECT_EQ(f->fp.cur, &f->fp_sup);  // a get by id keeps the layer in force
  // Null data set, and every get while the engine answers end of data.
  EXPECT_EQ(Get(nullptr, 'n'), XO_RC_EOD);
  f->eng_flags |= 0x4000;
  EXPECT_EQ(Get(f, 'n'), XO_RC_EOD);
  EXPECT_EQ(yogetn(f, &rec), XO_RC_EOD);
  f->eng_flags = 0;
  EXPECT_EQ(xoclose(f, 0), 0);
  // Output data sets have no gets.
  f = Open(XO_OUTPUT, 0, "NEW");
  EXPECT_EQ(Get(f, 'n'), XO_RC_MODE);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Rec, SkipForwardAndItsFailures) {
  XO_FID* f = Open(XO_INPUT);
  ASSERT_EQ(xvsele(f), 0);
  EXPECT_EQ(Get(f, '&', 3), XO_RC_NOCUR);  // nothing read yet
  ASSERT_EQ(Get(f, 'n'), 0);
  char* rec = nullptr;
  int32_t getrs = Block()->getrs;
  ASSERT_EQ(Get(f, '&', 3, &rec), 0);
  EXPECT_EQ(Cur(f), 4.0);  // records 2, 3 and 4 read
  EXPECT_EQ(rec, f->fp.buf);
  EXPECT_EQ(Block()->getrs, getrs + 1);  // the first by id, the rest by the fast path
  EXPECT_EQ(f->fp.cur, &f->fp_engine);
  EXPECT_EQ(Get(f, '&', 0), XH_RC_BADARG);
  // Two forward of record 4 reaches record 5, then the end: the end is
  // answered although the first read succeeded.
  rec = f->fp.buf;
  EXPECT_EQ(Get(f, '&', 2, &rec), XO_RC_EOD);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(f->fp.cur, &f->fp_sup);
  EXPECT_NE(f->sup_flags & 0x8000, 0);
  EXPECT_EQ(Get(f, '&', 1), XO_RC_NOCUR);  // no current record now
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Rec, RecordNumbersWithAndWithoutTheEnginesOwnAccess) {
  XO_FID* f = Open(XO_INPUT);
  ASSERT_EQ(xvsele(f), 0);
  XHEATTR attr;
  memset(&attr, 0, sizeof attr);
  f->attrib = &attr;
  // Without it: turned into an engine record id first.
  int32_t n2rds = Block()->n2rds;
  ASSERT_EQ(Get(f, '@', 3), 0);
  EXPECT_EQ(Block()->n2rds, n2rds + 1);
  EXPECT_EQ(Block()->last_rid_code, 0);
  EXPECT_EQ(Cur(f), 3.0);
  EXPECT_EQ(f->fp.cur, &f->fp_sup);
  // With it: handed over as it is, and the engine's fast path takes over.
  attr.acc_ordr = 0x20;
  ASSERT_EQ(Get(f, '@', 2), 0);
  EXPECT_EQ(Block()->n2rds, n2rds + 1);
  EXPECT_EQ(Block()->last_rid_code, '@');
  EXPECT_EQ(Cur(f), 2.0);
  EXPECT_EQ(f->fp.cur, &f->fp_engine);
  // '*' hands the engine id with its code byte cleared.
  Rid r = MakeRid('*', 5);
  char* rec = nullptr;
  ASSERT_EQ(xogetr(f, r.data(), &rec), 0);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(Num(rec, 0), 5.0);
  // An engine that skips records itself is handed the skip.
  attr.acc_ordr = 0x80;
  EXPECT_EQ(Get(f, '&', 1), (int32_t)0x8001000e);  // the test engine's answer
  EXPECT_EQ(Block()->last_rid_code, '&');
  // Points by number convert the same way.
  attr.acc_ordr = 0;
  r = MakeRid('@', 4);
  ASSERT_EQ(yopnt(f, r.data()), 0);
  EXPECT_EQ(Block()->n2rds, n2rds + 2);
  ASSERT_EQ(yogetn(f, &rec), 0);
  EXPECT_EQ(Num(rec, 0), 4.0);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Rec, FastPathSwitchesBetweenTheTables) {
  XO_FID* f = Open(XO_INPUT, 2);
  ASSERT_EQ(xvsele(f), 0);
  // The caller's loop: getn of the table in force, xofprc on a failure.
  double seen = 0;
  int32_t rc;
  int reads = 0;
  while ((rc = f->fp.cur->getn(f->fp.cur->fpfid, &f->fp.buf)) == 0) {
    seen += Num(f->fp.buf, 0);
    reads++;
    EXPECT_EQ(f->fp.cur, &f->fp_engine);
  }
  f->fp._rc = rc;
  EXPECT_EQ(rc, XO_RC_EOD);
  char* rec = f->fp.buf;
  EXPECT_EQ(xofprc(f, rc, 1, &rec), XO_RC_EOD);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(seen, 3.0);
  EXPECT_EQ(f->io_cnt, 1);  // counted only by the layer's own entry
  EXPECT_EQ(f->fp.cur, &f->fp_sup);
  EXPECT_NE(f->sup_flags & 0x8000, 0);
  // A success recorded counts and clears the flag.
  EXPECT_EQ(xofprc(f, 0, 1, nullptr), 0);
  EXPECT_EQ(f->io_cnt, 2);
  EXPECT_EQ(f->sup_flags & 0x8000, 0);
  EXPECT_EQ(yyorc(f, 0x77), 0x77);
  EXPECT_EQ(f->maxrc, 0x77);
  EXPECT_EQ(yogetn(nullptr, &rec), XO_RC_NOFID);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Rec, PointsToTheBeginning) {
  XO_FID* f = Open(XO_INPUT);
  ASSERT_EQ(xvsele(f), 0);
  int32_t points = Block()->points;
  // Right after selection the data set is at its beginning: no engine call.
  EXPECT_EQ(yopnt2(f), 0);
  EXPECT_EQ(Block()->points, points);
  ASSERT_EQ(Get(f, 'n'), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  XO_PARMS pb;
  memset(&pb, 0, sizeof pb);
  Rid d = MakeRid('d');
  pb.fileid = f;
  pb.opcode = d.data();
  EXPECT_EQ(xopnt(&pb), 0);
  EXPECT_EQ(Block()->points, points + 1);
  EXPECT_EQ(f->io_cnt, 0);
  EXPECT_EQ(f->rid_flag, 'n');
  EXPECT_EQ(f->fp.cur, &f->fp_sup);
  ASSERT_EQ(Get(f, 'n'), 0);
  EXPECT_EQ(Cur(f), 1.0);
  Rid p = MakeRid('p');
  EXPECT_EQ(yopnt(f, p.data()), (int32_t)0x8001000e);  // the engine's answer
  EXPECT_EQ(f->rid_flag, 'p');
  EXPECT_EQ(yopnt(nullptr, d.data()), 0);
  EXPECT_EQ(xopnt(nullptr), XO_RC_NOFID);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Rec, RewindOfAnEmptyDataSet) {
  XO_FID* f = Open(XO_INPUT, -1);
  EXPECT_EQ(xvsele(f), (int32_t)0x80077708);  // the engine's rewind status
  EXPECT_EQ(Get(f, 'n'), XO_RC_EOD);
  EXPECT_EQ(yopnt2(f), XO_RC_EMPTY);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Rec, PointUnderAWhereSetIsReplayedByTheNextGet) {
  XO_FID* f = Open(XO_INPUT);
  ASSERT_EQ(xvsele(f), 0);
  int dummy = 0;
  xowset(f, (XOWOP*)&dummy);
  int32_t points = Block()->points;
  Rid r = MakeRid(0, 4);
  ASSERT_EQ(yopnt(f, r.data()), 0);
  EXPECT_EQ(Block()->points, points);
  EXPECT_EQ(f->newrid, f->dummy_rid);
  char* rec = nullptr;
  ASSERT_EQ(f->fp.cur->getn(f->fp.cur->fpfid, &rec), 0);
  EXPECT_EQ(Block()->last_rid_code, '#');
  EXPECT_EQ(Num(rec, 0), 4.0);
  EXPECT_EQ(f->newrid, nullptr);
  f->wh_active = nullptr;
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Rec, RewritesAndTheirChecks) {
  XO_FID* f = Open(XO_INPUT);
  ASSERT_EQ(xvsele(f), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  XO_PARMS pb;
  memset(&pb, 0, sizeof pb);
  pb.fileid = f;
  EXPECT_EQ(xoupd(&pb), XO_RC_MODE);
  EXPECT_EQ(xodel(f), XO_RC_MODE);
  EXPECT_EQ(xoclose(f, 0), 0);

  Block()->no_buf = 1;  // the layer's own buffer
  f = Open(XO_UPDATE | XO_UPDATE2);
  ASSERT_EQ(xvsele(f), 0);
  EXPECT_EQ(f->fp.buf, f->fid_scratch);
  EXPECT_EQ(f->fid_scratchlen, 26);
  pb.fileid = f;
  EXPECT_EQ(xoupd(&pb), XO_RC_NOREC);  // nothing read
  ASSERT_EQ(Get(f, 'n'), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  char row[26];
  memcpy(row, f->fp.buf, 26);
  double x = 99;
  memcpy(row, &x, 8);
  pb.recptr = row;
  ASSERT_EQ(xoupd(&pb), 0);
  EXPECT_EQ(f->nupd, 1);
  ASSERT_EQ(yopnt2(f), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  EXPECT_EQ(Cur(f), 99.0);
  // After a failed get there is no current record.
  ASSERT_EQ(Get(f, 0, 77), XO_RC_EOD);
  EXPECT_EQ(xoupd(&pb), XO_RC_NOCUR);
  EXPECT_EQ(xodel(f), XO_RC_NOCUR);
  EXPECT_EQ(xoupd(nullptr), XO_RC_NOFID);
  EXPECT_EQ(xodel(nullptr), XO_RC_NOFID);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Rec, DeletesAndTheFallbackWhenTheEngineCannot) {
  XO_FID* f = Open(XO_UPDATE);
  ASSERT_EQ(xvsele(f), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  ASSERT_EQ(xodel(f), 0);
  EXPECT_EQ(f->ndel, 1);
  EXPECT_EQ(f->nupd, 0);
  ASSERT_EQ(yopnt2(f), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  EXPECT_EQ(Cur(f), 2.0);  // record 1 is gone

  // The engine cannot delete: the record is blanked, rewritten and the
  // caller told so.
  Block()->no_delete = 1;
  ASSERT_EQ(xodel(f), XO_ST_DELUPD);
  EXPECT_EQ(Sub(), "LIBA.T.DATA");
  EXPECT_EQ(f->ndel, 1);
  EXPECT_EQ(f->nupd, 1);
  ASSERT_EQ(yopnt2(f), 0);
  char* rec = nullptr;
  ASSERT_EQ(Get(f, 'n', 0, &rec), 0);
  const unsigned char dot[8] = {0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF};
  EXPECT_EQ(memcmp(rec, dot, 8), 0);
  EXPECT_EQ(std::string(rec + 8, 10), std::string(10, ' '));
  EXPECT_EQ(memcmp(rec + 18, dot, 8), 0);
  ASSERT_EQ(Get(f, 'n', 0, &rec), 0);
  EXPECT_EQ(Num(rec, 0), 3.0);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Rec, Appends) {
  XO_FID* f = Open(XO_INPUT);
  ASSERT_EQ(xvsele(f), 0);
  EXPECT_EQ(yyoadd(f, nullptr), XO_RC_MODE);
  EXPECT_EQ(yyoadd(nullptr, nullptr), 0);
  EXPECT_EQ(xoclose(f, 0), 0);

  f = Open(XO_UPDATE);
  ASSERT_EQ(xvsele(f), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  int32_t adds = Block()->adds;
  double x = 42;
  memcpy(f->fp.buf, &x, 8);
  ASSERT_EQ(yyoadd(f, nullptr), 0);
  EXPECT_EQ(Block()->adds, adds + 1);
  EXPECT_EQ(f->sup_flags & 0x8000, 0);
  ASSERT_EQ(Get(f, '@', 6), 0);
  EXPECT_EQ(Cur(f), 42.0);
  // An engine without a current record after an append.
  XHEATTR attr;
  memset(&attr, 0, sizeof attr);
  attr.rec_acc = 0x10;
  f->attrib = &attr;
  ASSERT_EQ(yyoadd(f, nullptr), 0);
  EXPECT_NE(f->sup_flags & 0x8000, 0);
  // An engine that cannot append.
  XHENTRY t = *f->entries;
  int32_t (*cannot)(void*, char*) = [](void*, char*) -> int32_t { return (int32_t)0x8001000b; };
  t.yoeadd = xreckit::SlotOf(cannot);
  XHENTRY* own = f->entries;
  f->entries = &t;
  memcpy(f->info.engine, "TSTENG  ", 8);
  EXPECT_EQ(yyoadd(f, nullptr), XO_RC_NOADD);
  EXPECT_EQ(Sub(), "Appending records");
  f->entries = own;
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Rec, OutputLoading) {
  struct Case {
    int32_t load;    // the engine's load status
    bool buffer;     // whether it hands out a buffer
    int32_t want;
  } cases[] = {
      {(int32_t)0x80077709, false, (int32_t)0x80077709},
      {0, false, XO_RC_NOREC},
      {0, true, 0},
  };
  for (const Case& c : cases) {
    XO_FID* f = Open(XO_OUTPUT, 0, "NEW");
    static int32_t load;
    static bool buffer;
    static char buf[8];
    load = c.load;
    buffer = c.buffer;
    int32_t (*ld)(void*, char**) = [](void*, char** b) -> int32_t {
      if (buffer) *b = buf;
      return load;
    };
    XHENTRY t = *f->entries;
    t.yoeload = xreckit::SlotOf(ld);
    XHENTRY* own = f->entries;
    f->entries = &t;
    EXPECT_EQ(yyoadd(f, nullptr), c.want) << c.load;
    EXPECT_NE(f->sup_flags & 0x200000, 0);  // started whatever the outcome
    EXPECT_EQ(f->maxrc, c.load < 0 ? c.load : 0);
    EXPECT_EQ(xoload(f), 0);                 // only once
    f->entries = own;
    EXPECT_EQ(xoclose(f, 0), 0);
  }
}

TEST_F(Rec, RecordIds) {
  XO_FID* f = Open(XO_INPUT);
  ASSERT_EQ(xvsele(f), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  Rid out{};
  XO_PARMS pb;
  memset(&pb, 0, sizeof pb);
  pb.fileid = f;
  pb.orid = out.data();
  ASSERT_EQ(xonote(&pb), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(xreckit::RidNum(out.data()), 2);
  int64_t n = 0;
  ASSERT_EQ(xorid2n(f, out.data(), &n), 0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(xon2rid(f, 5, out.data()), 0);
  EXPECT_EQ(xreckit::RidNum(out.data()), 5);
  EXPECT_EQ(xonote(nullptr), XO_RC_NOFID);
  EXPECT_EQ(xon2rid(nullptr, 1, out.data()), XO_RC_NOFID);
  EXPECT_EQ(xorid2n(f, nullptr, &n), XH_RC_BADARG);
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Rec, MissingValues) {
  XO_FID* f = Open(XO_INPUT);
  EXPECT_EQ(xvmiss(f, nullptr), XO_RC_INMISS);
  // A 3-byte number holds the three high-order bytes of ".".
  f->xonlist[0].len = 3;
  f->xonlist[2].len = 0;  // skipped
  char buf[26];
  memset(buf, 'x', sizeof buf);
  ASSERT_EQ(xvmiss(f, buf), 0);
  EXPECT_EQ(std::string(buf, 3), "\xFE\xFF\xFF");
  EXPECT_EQ(std::string(buf + 3, 5), "xxxxx");
  EXPECT_EQ(std::string(buf + 8, 10), std::string(10, ' '));
  EXPECT_EQ(std::string(buf + 18, 8), std::string(8, 'x'));
  EXPECT_EQ(xvmiss(nullptr, buf), XO_RC_NOFID);
  EXPECT_EQ(xoclose(f, 0), 0);
  // Update mode without a record buffer yet sets one up.
  Block()->no_buf = 1;
  f = Open(XO_UPDATE);
  ASSERT_EQ(xvmiss(f, nullptr), 0);
  ASSERT_NE(f->fp.buf, nullptr);
  EXPECT_EQ(std::string(f->fp.buf + 8, 10), std::string(10, ' '));
  EXPECT_EQ(xoclose(f, 0), 0);
  // "_NULL_": nothing done.
  f = Open(XO_INPUT, 5, "_NULL_");
  EXPECT_EQ(xvmiss(f, nullptr), 0);
  EXPECT_EQ(xoclose(f, 0), 0);
}

}  // namespace xorec_test
