// Cluster table operations, the cluster row cursor, value routing and
// information: rows read back as the concatenation of the members, deleted
// rows skipped, locators, appends with the row counts held aside, routed
// writes with their renumbering, getinfo and getcdfobs, close and reopen,
// and the refusals.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <atomic>
#include <thread>

#include "dacl.h"
#include "dacur.h"
#include "dalk.h"
#include "damem.h"
#include "datbl.h"
#include "clutest.h"
#include "opentest.h"
#include "tkwhere.h"
#include "wh.h"
#include "zdate.h"

namespace clurow_test {

using namespace metatest;
using clutest::Fcb;
using clutest::Open;
using clutest::OpenAs;
using opentest::Col;
using opentest::Defs;
using testkit::WhEncode;
using testkit::WhName;
using testkit::WhNode;
using testkit::WhNum;
using testkit::WhOp;
using testkit::WhText;

class CluRow : public Meta {
 protected:
  void SetUp() override {
    Meta::SetUp();
    ASSERT_EQ(whgblinit(), 0);
  }
};

double Date(int m, int d, int y) { return ziddmdy(m, d, y); }

DA_OPNSTR Cluster(const char* name, uint32_t kindflag, int32_t slots, double gendate = 0,
                  int32_t ranges = 0) {
  DA_OPNSTR r = Request(name, DA_OMOUTPUT);
  r.flags = DA_OF_CLUSTER | kindflag;
  r.gennum_max = slots;
  r.gendate = gendate;
  r.rangesize = ranges;
  r.moddate = 12345.0;
  r.idxsegsize = 64;  // rows per segment of the members' delete maps
  return r;
}

constexpr uint32_t kRows = DA_IOBYOBS | DA_IOSEQ;

// Writes the values (one numeric column) at row `at` (-1: where the cursor
// stands) in one buffer.
hs_int32_t Write(DA_FID* f, const std::vector<double>& v, hs_obsno_t at, uint32_t iom = kRows) {
  DA_IOCB* c = nullptr;
  hs_int32_t rc = f->head.mt.getiocb(f, iom, &c);
  if (rc != 0) return rc;
  std::vector<double> buf(v);
  DA_IOB iob{(char*)buf.data(), nullptr, (int32_t)v.size(), at};
  int32_t rl = f->xoehdr->ioreclen;
  rc = c->mt.setbuf(c, &iob, rl * (int32_t)(v.empty() ? 1 : v.size()));
  if (rc == 0) rc = c->mt.dawritev(c, 1);
  hs_int32_t frc = c->mt.freeiocb(c);
  return rc != 0 ? rc : frc;
}

// Appends after the last row.
hs_int32_t Append(DA_FID* f, const std::vector<double>& v) {
  return Write(f, v, f->xoehdr->numobs + 1);
}

// Reads every row, `per` rows per buffer; the row counts of the buffers
// and their row numbers go to the outputs.
struct Read {
  std::vector<double> vals;
  std::vector<hs_obsno_t> obs;
  std::vector<int32_t> counts;
  hs_int32_t rc = 0;
};
Read ReadAll(DA_FID* f, int32_t per, uint32_t iom = kRows) {
  Read out;
  DA_IOCB* c = nullptr;
  out.rc = f->head.mt.getiocb(f, iom, &c);
  if (out.rc != 0) return out;
  std::vector<double> buf((size_t)per);
  std::vector<hs_obsno_t> ov((size_t)per);
  DA_IOB iob{(char*)buf.data(), ov.data(), 0, -1};
  out.rc = c->mt.setbuf(c, &iob, f->xoehdr->ioreclen * per);
  for (int guard = 0; out.rc == 0 && guard < 1000; guard++) {
    for (auto& o : ov) o = -7;
    hs_int32_t rc = c->mt.dareadv(c, 1);
    if (rc == DA_RC_EOF) break;
    if (rc != 0) {
      out.rc = rc;
      break;
    }
    out.counts.push_back(iob.numobs);
    for (int32_t i = 0; i < iob.numobs; i++) {
      out.vals.push_back(buf[(size_t)i]);
      out.obs.push_back(ov[(size_t)i]);
    }
  }
  EXPECT_EQ(c->mt.freeiocb(c), 0);
  return out;
}

std::vector<double> Seq(int from, int to) {
  std::vector<double> v;
  for (int i = from; i <= to; i++) v.push_back(i);
  return v;
}

// A monthly cluster of four slots with three generations holding 1..4,
// 5..7 and 8..9.
void MakeThree(Lib& lib, const char* name) {
  Defs d({Col("id")});
  DA_OPNSTR r = Cluster(name, CD_OF_MONTH, 4, Date(1, 15, 2021));
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(Append(f, Seq(1, 4)), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, name, DA_OMUPDATE, Date(2, 10, 2021));
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Append(f, Seq(5, 7)), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, name, DA_OMUPDATE, Date(3, 10, 2021));
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Append(f, Seq(8, 9)), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluRow, ReadsTheMembersInSlotOrder) {
  Lib lib;
  MakeThree(lib, "eq");
  DA_FID* f = OpenAs(lib, "eq", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  CD_FCB* fcb = Fcb(f);
  ASSERT_EQ(fcb->nmemopen, 3);
  EXPECT_EQ(f->xoehdr->numobs, 9);
  EXPECT_EQ(fcb->memvec[1].minobs, 5);
  EXPECT_EQ(fcb->memvec[1].maxobs, 7);
  // Buffers of three rows span the members' ends.
  Read r = ReadAll(f, 3);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.vals, Seq(1, 9));
  EXPECT_EQ(r.counts, (std::vector<int32_t>{3, 3, 3}));
  // Without deleted rows the row numbers are left alone.
  EXPECT_EQ(r.obs, std::vector<hs_obsno_t>(9, -7));
  Read big = ReadAll(f, 5);
  EXPECT_EQ(big.counts, (std::vector<int32_t>{5, 4}));
  EXPECT_EQ(f->head.mt.getcdfobs(f, 1, 1), fcb->memvec[0].maxobs + 1);
  EXPECT_EQ(f->head.mt.getcdfobs(f, 2, 2), 9);
  // Outside the slots the member row comes back as it is.
  EXPECT_EQ(f->head.mt.getcdfobs(f, 3, 2), 2);  // an empty slot
  EXPECT_EQ(f->head.mt.getcdfobs(f, 4, 2), 2);
  EXPECT_EQ(f->head.mt.getcdfobs(f, -1, 5), 5);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// A cluster opened for reading in dynamic update mode shares as a plain
// open does: its share method takes the read share on every member (their
// blocks' share lock held, the lock record counting a hold per member),
// leaves no thread mark behind, and a clear or the close gives it back.
TEST_F(CluRow, DynamicReadsShareEveryMember) {
  Lib lib;
  MakeThree(lib, "eq");
  U_SNAME n = clutest::Name("eq");
  DA_LOCK* lcb = nullptr;
  int32_t pid = 0;
  ASSERT_EQ(dalkmem(&lib.lib->pub, &n, "DATA    ", DA_LKSHARED, DA_OMINPUT, 7, DA_LKDYNAMIC, &lcb, &pid), 0);
  DA_OPNSTR r = Request("eq", DA_OMINPUT);
  r.flags = DA_OF_DYNAMIC;
  r.lcb = lcb;
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_NE(f->head.mt.setshare, nullptr);
  std::vector<DA_FIDP*> mem;
  for (int32_t i = 0; i < Fcb(f)->cdfhdr->genmax; i++)
    if (DA_FID* m = Fcb(f)->memvec[i].fid) mem.push_back(reinterpret_cast<DA_FIDP*>(m));
  ASSERT_EQ(mem.size(), 3u);
  auto held = [&](int32_t want) {
    for (DA_FIDP* m : mem) {
      EXPECT_EQ(m->shrheld, want);
      if (want) {
        EXPECT_EQ(m->smode, DA_SHRREAD);
      }
      int trc = pthread_rwlock_trywrlock(&m->fcb->shareLock);
      EXPECT_EQ(trc != 0, want > 0);
      if (trc == 0) pthread_rwlock_unlock(&m->fcb->shareLock);
      EXPECT_EQ(m->pub.fidflags & DA_FIDF_THRNO, 0u);
      EXPECT_EQ(m->pub.thrno, -1);
    }
    EXPECT_EQ(lcb->dynrefCount, 3 * want);
  };
  f->fidflags |= DA_FIDF_THRNO;
  f->thrno = 1;
  ASSERT_EQ(f->head.mt.setshare(f, DA_SHRREAD), 0);
  held(1);
  // Read while shared, from another thread as well.
  EXPECT_EQ(ReadAll(f, 4).vals, Seq(1, 9));
  std::thread other([&] { EXPECT_EQ(ReadAll(f, 2).vals, Seq(1, 9)); });
  other.join();
  ASSERT_EQ(f->head.mt.setshare(f, DA_SHRCLEAR), 0);
  held(0);
  EXPECT_EQ(lcb->dynmode, DA_SHRCLEAR);
  // The close gives back a share still held.
  ASSERT_EQ(f->head.mt.setshare(f, DA_SHRREAD), 0);
  EXPECT_EQ(lcb->dynrefCount, 3);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_EQ(lcb->dynrefCount, 0);
  EXPECT_EQ(lcb->dynmode, DA_SHRCLEAR);
  daulmem(&lib.lib->pub, lcb, DA_LKSHARED, DA_OMINPUT, 7);
  // An update open has no share method (its members share one lock record,
  // which holds one update share at a time); neither has a plain one.
  DA_FID* u = OpenAs(lib, "eq", DA_OMUPDATE);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->head.mt.setshare, nullptr);
  EXPECT_EQ(u->head.mt.closefid(u), 0);
}

TEST_F(CluRow, AnEmptyClusterEndsAtOnce) {
  Lib lib;
  Defs d({Col("id")});
  DA_OPNSTR r = Cluster("empty", CD_OF_MONTH, 2, Date(1, 15, 2021));
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, "empty", DA_OMINPUT);
  DA_IOCB* c = nullptr;
  ASSERT_EQ(f->head.mt.getiocb(f, kRows, &c), 0);
  double buf[2];
  DA_IOB iob{(char*)buf, nullptr, 0, -1};
  ASSERT_EQ(c->mt.setbuf(c, &iob, 2 * f->xoehdr->ioreclen), 0);
  EXPECT_EQ(c->mt.dareadv(c, 1), DA_RC_EOF);
  EXPECT_EQ(c->status, DA_RC_EOF);
  EXPECT_EQ(c->bfi, -1);
  // Writing in an input open is refused.
  EXPECT_EQ(c->mt.dawritev(c, 1), DA_RC_NOTSUPP);
  // A buffer size that is not a multiple of the row length.
  EXPECT_EQ(c->mt.setbuf(c, &iob, f->xoehdr->ioreclen + 1), DA_RC_INVALID);
  EXPECT_EQ(c->mt.freeiocb(c), 0);
  int32_t np = -1;
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFONPAR, &np), 0);
  EXPECT_EQ(np, 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluRow, DeletedRowsAreSkippedAndNumberedByTheCluster) {
  Lib lib;
  MakeThree(lib, "del");
  // An update open in the newest month holds every member.
  DA_FID* f = OpenAs(lib, "del", DA_OMUPDATE, Date(3, 20, 2021));
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Fcb(f)->nmemopen, 3);
  for (hs_obsno_t r : {5, 6, 7, 2}) EXPECT_EQ(f->head.mt.delobs(f, r), 0) << r;
  EXPECT_EQ(f->xoehdr->numdelete, 4);
  EXPECT_EQ(f->xoehdr->numobs, 9);  // the rows keep their numbers
  EXPECT_EQ(f->head.mt.delobs(f, 10), DA_RC_INVALID);
  // The delete map never reports rows.
  DA_DMP* dm = nullptr;
  ASSERT_EQ(f->head.mt.getdelmap(f, &dm), 0);
  uint32_t* bm = (uint32_t*)1;
  int32_t bs = -1;
  EXPECT_EQ(dm->mt.readdelmap(dm, 1, &bm, &bs), 0x20A);
  EXPECT_EQ(bm, nullptr);
  EXPECT_EQ(bs, 0);
  EXPECT_EQ(dm->mt.freedelmap(dm), 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);

  f = OpenAs(lib, "del", DA_OMINPUT);
  EXPECT_EQ(f->xoehdr->numdelete, 4);
  Read r = ReadAll(f, 2);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.vals, (std::vector<double>{1, 3, 4, 8, 9}));
  EXPECT_EQ(r.obs, (std::vector<hs_obsno_t>{1, 3, 4, 8, 9}));
  // Positioned inside the deleted member, reading goes on after it.
  DA_IOCB* c = nullptr;
  ASSERT_EQ(f->head.mt.getiocb(f, kRows, &c), 0);
  double buf[2];
  hs_obsno_t ov[2];
  DA_IOB iob{(char*)buf, ov, 0, 6};
  ASSERT_EQ(c->mt.setbuf(c, &iob, 2 * f->xoehdr->ioreclen), 0);
  ASSERT_EQ(c->mt.dareadv(c, 1), 0);
  ASSERT_EQ(iob.numobs, 2);
  EXPECT_EQ(buf[0], 8);
  EXPECT_EQ(ov[1], 9);
  EXPECT_EQ(c->mt.freeiocb(c), 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluRow, LocatorsAndSearches) {
  Lib lib;
  MakeThree(lib, "loc");
  DA_FID* f = OpenAs(lib, "loc", DA_OMINPUT);
  for (uint32_t iom : {kRows, (uint32_t)(DA_IOBYOBS | DA_IORAN)}) {
    SCOPED_TRACE(iom);
    DA_IOCB* c = nullptr;
    ASSERT_EQ(f->head.mt.getiocb(f, iom, &c), 0);
    double buf[1];
    DA_IOB iob{(char*)buf, nullptr, 0, 10};
    ASSERT_EQ(c->mt.setbuf(c, &iob, f->xoehdr->ioreclen), 0);
    EXPECT_EQ(c->mt.dareadv(c, 1), DA_RC_EOF);  // numobs + 1: the end
    iob.locator = 11;
    EXPECT_EQ(c->mt.dareadv(c, 1), DA_RC_BADOFF);
    iob.locator = 8;
    ASSERT_EQ(c->mt.dareadv(c, 1), 0);
    EXPECT_EQ(buf[0], 8);
    // Back to a row of the first member: backward for a sequential
    // cursor, from the first slot for a random one; the same member.
    ASSERT_EQ(c->mt.setloc(c, 2), 0);
    iob.locator = -1;
    ASSERT_EQ(c->mt.dareadv(c, 1), 0);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(reinterpret_cast<CD_IOCB*>(c)->mnum, 0);
    EXPECT_EQ(c->mt.setloc(c, 10), DA_RC_INVALID);  // input: at most numobs
    EXPECT_EQ(c->mt.freeiocb(c), 0);
  }
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  // Writing: numobs + 1 appends, numobs + 2 is refused.
  f = OpenAs(lib, "loc", DA_OMUPDATE, Date(3, 20, 2021));
  EXPECT_EQ(Write(f, {100}, 11), DA_RC_BADOFF);
  EXPECT_EQ(Write(f, {10}, 10), 0);
  EXPECT_EQ(f->xoehdr->numobs, 10);
  EXPECT_EQ(Fcb(f)->memvec[2].maxobs, 10);
  // Rewriting a row in place changes no count.
  EXPECT_EQ(Write(f, {-1}, 1), 0);
  EXPECT_EQ(f->xoehdr->numobs, 10);
  // No append member: a write at the end is refused.
  int32_t ap = Fcb(f)->appnum;
  Fcb(f)->appnum = -1;
  EXPECT_EQ(Write(f, {11}, 11), (hs_int32_t)0x8000024a);
  Fcb(f)->appnum = ap;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, "loc", DA_OMINPUT);
  Read r = ReadAll(f, 4);
  std::vector<double> want = Seq(1, 10);
  want[0] = -1;
  EXPECT_EQ(r.vals, want);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// One generation of several open for update: the cursors work on the
// member's rows; the file holds the cluster's total.
TEST_F(CluRow, HeldAsideCountsFollowAppendsAndDeletes) {
  Lib lib;
  MakeThree(lib, "held");
  DA_FID* f = OpenAs(lib, "held", DA_OMUPDATE, Date(4, 2, 2021));
  ASSERT_NE(f, nullptr);
  CD_FCB* fcb = Fcb(f);
  ASSERT_EQ(fcb->nmemopen, 1);
  ASSERT_NE(fcb->cdfhdr->flags & CD_CF_SAVED, 0u);
  auto total = [&] {
    hs_obsno_t t;
    memcpy(&t, fcb->xoe.xoe.spare, 8);
    return t;
  };
  hs_obsno_t before = total();
  hs_obsno_t open = f->xoehdr->numobs;
  ASSERT_EQ(Append(f, {20, 21, 22}), 0);
  EXPECT_EQ(f->xoehdr->numobs, open + 3);
  EXPECT_EQ(total(), before + 3);
  // A delete writes the total to the file but keeps the open member's
  // count: the next append lands right after the member's rows.
  ASSERT_EQ(f->head.mt.delobs(f, open + 1), 0);
  EXPECT_EQ(f->xoehdr->numobs, open + 3);
  ASSERT_EQ(f->head.mt.force(f, 0), 0);
  EXPECT_EQ(f->xoehdr->numobs, open + 3);
  ASSERT_EQ(Append(f, {23}), 0);
  EXPECT_EQ(f->xoehdr->numobs, open + 4);
  EXPECT_EQ(total(), before + 4);
  // Rewriting a row in place leaves the total alone.
  ASSERT_EQ(Write(f, {24}, open + 2), 0);
  EXPECT_EQ(total(), before + 4);
  // Sort information reaches the one open member in its later slot.
  DA_SORTINFO si;
  memset(&si, 0, sizeof si);
  memcpy(si.collate, "OTHER   ", 8);
  EXPECT_EQ(f->head.mt.setsortinfo(f, &si), 0);
  si.nvars = 1;
  si.nvar0[0] = 1;
  EXPECT_EQ(f->head.mt.setsortinfo(f, &si), (hs_int32_t)0x8000025a);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, "held", DA_OMINPUT);
  EXPECT_EQ(f->xoehdr->numobs, before + 4);
  EXPECT_EQ(f->xoehdr->numdelete, 1);
  Read r = ReadAll(f, 4);
  EXPECT_EQ(r.vals.size(), (size_t)(before + 3));
  EXPECT_EQ(r.vals.back(), 23);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluRow, Information) {
  Lib lib;
  MakeThree(lib, "info");
  DA_FID* f = OpenAs(lib, "info", DA_OMINPUT);
  CD_FCB* fcb = Fcb(f);
  int32_t v = -1;
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFONMEM, &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(f->head.mt.getinfo(f, CD_INFO_KIND, &v), 0);
  EXPECT_EQ(v, CD_KMONTH);
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFOGEN, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFONRANGE, &v), 0);
  EXPECT_EQ(v, 0);
  int64_t pf = fcb->xoe.xoe.partfactor;
  fcb->xoe.xoe.partfactor = 8;  // numobs 9 = partfactor + 1
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFONPAR, &v), 0);
  EXPECT_EQ(v, 2);
  DA_PARTINFO pi{1, 0, 0};
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFOPART, &pi), 0);
  EXPECT_EQ(pi.minobs, 9);
  EXPECT_EQ(pi.maxobs, 16);
  fcb->xoe.xoe.partfactor = pf;
  DA_MEMINFO mi{2, nullptr, nullptr, 0, 0};
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFOMEM, &mi), 0);
  EXPECT_EQ(mi.mfid, fcb->memvec[2].fid);
  EXPECT_EQ(mi.minobs, 8);
  EXPECT_EQ(mi.maxobs, 9);
  EXPECT_EQ(mi.cmem, cdmem(fcb->cdfhdr, 2));
  for (int32_t bad : {-1, 4}) {
    DA_MEMINFO m{bad, (void*)1, (DA_FID*)1, 5, 5};
    EXPECT_EQ(f->head.mt.getinfo(f, DA_INFOMEM, &m), DA_RC_INVALID);
    EXPECT_EQ(m.cmem, nullptr);
    EXPECT_EQ(m.mfid, nullptr);
    EXPECT_EQ(m.minobs, 0);
    EXPECT_EQ(m.maxobs, 0);
  }
  double size = -1;
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFOSIZE, &size), 0);
  EXPECT_GE(size, 0);
  DA_FD* fd = nullptr;
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFOMDFD, &fd), 0);
  EXPECT_EQ(fd, fcb->cdfd);
  EXPECT_EQ(f->head.mt.getinfo(f, 13, &v), DA_RC_INVALID);
  DA_WHTEXTINFO wi{0, (char*)1};
  EXPECT_EQ(f->head.mt.getinfo(f, CD_INFO_WHTEXT, &wi), 0);
  EXPECT_EQ(wi.whtextp, nullptr);
  // The refused operations.
  EXPECT_EQ(f->head.mt.truncobs(f, 1), DA_RC_NOTSUPP);
  EXPECT_EQ(f->head.mt.delobs(f, 1), DA_RC_NOTSUPP);
  EXPECT_EQ(f->head.mt.setsortinfo(f, f->sortinfo), DA_RC_NOTSUPP);
  EXPECT_EQ(f->head.mt.setshare, nullptr);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, "info", DA_OMUPDATE, Date(3, 20, 2021));
  EXPECT_EQ(f->head.mt.truncobs(f, 1), DA_RC_NOTSUPP);
  EXPECT_EQ(f->head.mt.setbackup(f, nullptr), 0x20B);
  EXPECT_EQ(f->xoehdr->numobs, 9);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluRow, UnusableClusterAnswersEverywhereButClose) {
  Lib lib;
  MakeThree(lib, "bad");
  DA_FID* f = OpenAs(lib, "bad", DA_OMUPDATE, Date(3, 20, 2021));
  DA_IOCB* c = nullptr;
  ASSERT_EQ(f->head.mt.getiocb(f, kRows, &c), 0);
  Fcb(f)->flags |= CD_UNUSABLE;
  DA_IOCB* c2 = nullptr;
  EXPECT_EQ(f->head.mt.getiocb(f, kRows, &c2), DA_RC_UNUSABLE);
  EXPECT_EQ(c->mt.dareadv(c, 1), DA_RC_UNUSABLE);
  EXPECT_EQ(c->mt.dawritev(c, 1), DA_RC_UNUSABLE);
  EXPECT_EQ(c->mt.setloc(c, 1), DA_RC_UNUSABLE);
  EXPECT_EQ(c->mt.setbuf(c, nullptr, 8), DA_RC_UNUSABLE);
  EXPECT_EQ(f->head.mt.delobs(f, 1), DA_RC_UNUSABLE);
  EXPECT_EQ(f->head.mt.force(f, 0), DA_RC_UNUSABLE);
  EXPECT_EQ(f->head.mt.dropvars(f, 1, nullptr), DA_RC_UNUSABLE);
  EXPECT_EQ(c->mt.freeiocb(c), 0);
  Fcb(f)->flags &= ~CD_UNUSABLE;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluRow, CloseAndReopen) {
  Lib lib;
  MakeThree(lib, "cls");
  DA_FID* a = OpenAs(lib, "cls", DA_OMINPUT);
  DA_FID* b = OpenAs(lib, "cls", DA_OMINPUT);
  CD_FCB* fcb = Fcb(a);
  ASSERT_EQ(fcb, Fcb(b));
  DA_FID* m0 = fcb->memvec[0].fid;
  ASSERT_NE(m0, nullptr);
  // A reopen while a cursor is in use changes nothing.
  DA_IOCB* c = nullptr;
  ASSERT_EQ(b->head.mt.getiocb(b, kRows, &c), 0);
  DA_OPNSTR r = Request("cls", DA_OMUPDATE);
  EXPECT_EQ(b->head.mt.reopenfid(b, &r), DA_RC_NOTSUPP);
  EXPECT_EQ(cdfidp(b)->mode, DA_OMINPUT);
  EXPECT_EQ(fcb->memvec[0].fid, m0);
  EXPECT_EQ(c->mt.freeiocb(c), 0);
  // Reopening to the mode held changes nothing either.
  r.mode = DA_OMINPUT;
  EXPECT_EQ(b->head.mt.reopenfid(b, &r), 0);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
  EXPECT_EQ(fcb->refCount, 1);
  EXPECT_EQ(fcb->nmemopen, 3);
  EXPECT_NE(fcb->memvec[2].fid, nullptr);
  EXPECT_EQ(a->head.mt.closefid(a), 0);
  EXPECT_TRUE(hslempty(&lib.lib->cdfcbs));
  // The members made by a creation are closed when it is reopened.
  Defs d({Col("id")});
  DA_OPNSTR cr = Cluster("fresh", CD_OF_MONTH, 2, Date(1, 15, 2021));
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &cr, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  int opens = 0;
  for (DA_LIST* l = lib.lib->fids.next; l != &lib.lib->fids; l = l->next) opens++;
  DA_OPNSTR in = Request("fresh", DA_OMINPUT);
  ASSERT_EQ(f->head.mt.reopenfid(f, &in), 0);
  int after = 0;
  for (DA_LIST* l = lib.lib->fids.next; l != &lib.lib->fids; l = l->next) after++;
  EXPECT_EQ(after, opens);
  EXPECT_EQ(Fcb(f)->nmemopen, 1);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_TRUE(hslempty(&lib.lib->fids));
}

// A member of a creation that cannot be closed fails the reopen with its
// status (it may have lost rows); the reopen stops there.
TEST_F(CluRow, ReopenReportsAMemberThatCouldNotBeClosed) {
  Lib lib;
  Defs d({Col("id")});
  DA_OPNSTR cr = Cluster("fresh", CD_OF_MONTH, 2, Date(1, 15, 2021));
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &cr, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  CD_FCB* fcb = Fcb(f);
  DA_FID* member = nullptr;
  for (int32_t i = 0; i < fcb->cdfhdr->genmax && !member; i++) member = fcb->memvec[i].fid;
  ASSERT_NE(member, nullptr);
  // The member's own close runs, then answers a failure.
  auto realclose = member->head.mt.closefid;
  static thread_local decltype(realclose) gReal;
  gReal = realclose;
  member->head.mt.closefid = [](DA_FID* m) -> hs_int32_t {
    EXPECT_EQ(gReal(m), 0);
    return DA_RC_WRITEFAIL;
  };
  DA_OPNSTR in = Request("fresh", DA_OMINPUT);
  EXPECT_EQ(f->head.mt.reopenfid(f, &in), DA_RC_WRITEFAIL);
  EXPECT_EQ(cdfidp(f)->mode, DA_OMOUTPUT);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_TRUE(hslempty(&lib.lib->fids));
}

TEST_F(CluRow, DropVarsNarrowsTheClusterAndItsMembers) {
  Lib lib;
  Defs d({Col("a"), Col("b"), Col("c")});
  DA_OPNSTR r = Cluster("dv", CD_OF_MONTH, 2, Date(1, 15, 2021));
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, "dv", DA_OMINPUT);
  EXPECT_EQ(f->head.mt.dropvars(f, 0, nullptr), 0);
  int32_t drop[1] = {2};
  ASSERT_EQ(f->head.mt.dropvars(f, 1, drop), 0);
  EXPECT_EQ(*f->numvar, 2);
  EXPECT_EQ(std::string(f->vars[1].name, 1), "c");
  DA_FID* m = Fcb(f)->memvec[0].fid;
  EXPECT_EQ(*m->numvar, 2);
  EXPECT_EQ(f->head.mt.dropvars(f, 1, drop), DA_RC_INVALID);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluRow, WholeClusterKeyCheckAsksTheMembers) {
  Lib lib;
  MakeThree(lib, "key");
  DA_FID* f = OpenAs(lib, "key", DA_OMINPUT);
  DA_OPNSTR r = Request("key", DA_OMINPUT);
  EXPECT_EQ(f->head.mt.vercryptpw(f, &r), 0);
  // A member that holds an encrypted table refuses a wrong key, and so
  // does the whole cluster.
  DA_FID* m = Fcb(f)->memvec[1].fid;
  m->xoehdr->flags |= DA_XOE_ENCRYPT;
  r.keylen = 3;
  memcpy(r.encrypt_key, "bad", 3);
  EXPECT_EQ(f->head.mt.vercryptpw(f, &r), DA_RC_BADKEY);
  m->xoehdr->flags &= ~(uint32_t)DA_XOE_ENCRYPT;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// ------------------------------------------------------------ routing
std::string Text(const WhNode& n) {
  std::string c = WhEncode(n);
  int32_t len = (int32_t)c.size();
  return std::string((const char*)&len, 4) + c;
}

WhNode X() { return WhName("x", 8, 1); }

hs_int32_t SetRange(DA_FID* f, std::vector<std::string> texts) {
  std::vector<char*> v;
  for (auto& t : texts) v.push_back(t.data());
  return f->head.mt.setrange(f, (int32_t)v.size(), v.data());
}

std::vector<double> MemberRows(DA_FID* m) {
  Read r = ReadAll(m, 8);
  EXPECT_EQ(r.rc, 0);
  return r.vals;
}

TEST_F(CluRow, RoutedWritesGoToTheFirstMatchingMember) {
  Lib lib;
  Defs d({Col("x")});
  DA_OPNSTR r = Cluster("pv", 0, 2, 0, 2);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  CD_FCB* fcb = Fcb(f);
  ASSERT_EQ(fcb->cdfhdr->genmax, 3);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  std::string lt10 = Text(WhOp(SQL_CLT, {X(), WhNum(10)}));
  std::string mid = Text(WhOp(SQL_LAND, {WhOp(SQL_CGE, {X(), WhNum(10)}),
                                         WhOp(SQL_CLT, {X(), WhNum(20)})}));
  // As many clauses as slots: refused, nothing stored.
  EXPECT_EQ(SetRange(f, {lt10, mid, mid}), DA_RC_INVALID);
  EXPECT_EQ(fcb->rngval, nullptr);
  ASSERT_EQ(SetRange(f, {lt10, mid}), 0);
  ASSERT_NE(fcb->rngval, nullptr);
  EXPECT_EQ(fcb->pbvhdr->nvar, 1);
  EXPECT_EQ(fcb->flags & (CD_PBV | CD_RNG), 0u);  // written
  ASSERT_NE(fcb->memvec[0].whtext, nullptr);
  EXPECT_EQ(fcb->memvec[2].whtext, nullptr);
  ASSERT_EQ(Write(f, {5, 15, 25, 12, 3}, -1), 0);
  auto rows = [&](int s) {
    return std::make_pair(fcb->memvec[s].minobs, fcb->memvec[s].maxobs);
  };
  EXPECT_EQ(rows(0), std::make_pair((hs_obsno_t)1, (hs_obsno_t)2));
  EXPECT_EQ(rows(1), std::make_pair((hs_obsno_t)3, (hs_obsno_t)4));
  EXPECT_EQ(rows(2), std::make_pair((hs_obsno_t)5, (hs_obsno_t)5));
  EXPECT_EQ(f->xoehdr->numobs, 5);
  // Rows into members 0 and 2 renumber member 2 after member 1.
  ASSERT_EQ(Write(f, {7, 30}, -1), 0);
  EXPECT_EQ(rows(0), std::make_pair((hs_obsno_t)1, (hs_obsno_t)3));
  EXPECT_EQ(rows(1), std::make_pair((hs_obsno_t)4, (hs_obsno_t)5));
  EXPECT_EQ(rows(2), std::make_pair((hs_obsno_t)6, (hs_obsno_t)7));
  // Overlapping ranges: the lower slot takes the row.
  double five = 5;
  memcpy(cdrange(fcb->pbvhdr, 1)->range[0].val, &five, 8);
  ASSERT_EQ(Write(f, {6}, -1), 0);
  EXPECT_EQ(rows(0), std::make_pair((hs_obsno_t)1, (hs_obsno_t)4));
  double ten = 10;
  memcpy(cdrange(fcb->pbvhdr, 1)->range[0].val, &ten, 8);
  // A locator on a random-access cursor is refused.
  EXPECT_EQ(Write(f, {1}, 1, DA_IOBYOBS | DA_IORAN), DA_RC_NOTSUPP);
  EXPECT_EQ(f->head.mt.closefid(f), 0);

  f = OpenAs(lib, "pv", DA_OMINPUT);
  fcb = Fcb(f);
  EXPECT_EQ(MemberRows(fcb->memvec[0].fid), (std::vector<double>{5, 3, 7, 6}));
  EXPECT_EQ(MemberRows(fcb->memvec[1].fid), (std::vector<double>{15, 12}));
  EXPECT_EQ(MemberRows(fcb->memvec[2].fid), (std::vector<double>{25, 30}));
  Read all = ReadAll(f, 3);
  EXPECT_EQ(all.vals, (std::vector<double>{5, 3, 7, 6, 15, 12, 25, 30}));
  ASSERT_NE(fcb->rngval, nullptr);
  EXPECT_EQ(fcb->rngval->rngvar.nvar0, 1);
  EXPECT_EQ(fcb->rngval->rngvar.flags & 0x6u, 0x6u);
  int32_t v = 0;
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFONMEM, &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFONRANGE, &v), 0);
  EXPECT_EQ(v, 1);
  void* p = nullptr;
  EXPECT_EQ(f->head.mt.getinfo(f, DA_INFORANGES, &p), 0);
  EXPECT_EQ(p, &fcb->rngval->rngvar);
  DA_WHTEXTINFO wi{1, nullptr};
  EXPECT_EQ(f->head.mt.getinfo(f, CD_INFO_WHTEXT, &wi), 0);
  EXPECT_EQ(wi.whtextp, fcb->memvec[1].whtext);
  wi.memnum = 3;
  EXPECT_EQ(f->head.mt.getinfo(f, CD_INFO_WHTEXT, &wi), DA_RC_INVALID);
  // Outside an output open ranges are refused.
  EXPECT_EQ(SetRange(f, {lt10, mid}), DA_RC_NOTSUPP);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

hs_int32_t FailWrite(DA_IOCB*, int32_t) { return DA_RC_WRITEFAIL; }
hs_int32_t FailingCursor(DA_FID* fp, da_flags_t iom, DA_IOCB** c) {
  hs_int32_t rc = dargioc(fp, iom, c);
  if (rc == 0) (*c)->mt.dawritev = FailWrite;
  return rc;
}

// A member write that fails keeps what the members before it got, and
// everything staged is freed (the leak check sees it).
TEST_F(CluRow, FailedRoutedWriteKeepsEarlierMembers) {
  Lib lib;
  Defs d({Col("x")});
  DA_OPNSTR r = Cluster("fw", 0, 2, 0, 2);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(SetRange(f, {Text(WhOp(SQL_CLT, {X(), WhNum(10)})),
                         Text(WhOp(SQL_CLT, {X(), WhNum(20)}))}),
            WH_RC_OVERLAP);
  ASSERT_EQ(SetRange(f, {Text(WhOp(SQL_CLT, {X(), WhNum(10)})),
                         Text(WhOp(SQL_CGE, {X(), WhNum(20)}))}),
            0);
  CD_FCB* fcb = Fcb(f);
  DA_FID* m1 = fcb->memvec[1].fid;
  auto keep = m1->head.mt.getiocb;
  m1->head.mt.getiocb = FailingCursor;
  EXPECT_EQ(Write(f, {5, 25, 15, 4}, -1), DA_RC_WRITEFAIL);
  m1->head.mt.getiocb = keep;
  EXPECT_EQ(f->xoehdr->numobs, 2);
  EXPECT_EQ(fcb->memvec[0].maxobs, 2);
  EXPECT_EQ(fcb->memvec[1].minobs, 3);
  EXPECT_EQ(fcb->memvec[2].maxobs, 2);
  EXPECT_EQ(fcb->memvec[2].minobs, 3);
  // x >= 20 for member 1, the rest to member 2.
  ASSERT_EQ(Write(f, {15, 25}, -1), 0);
  EXPECT_EQ(f->xoehdr->numobs, 4);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, "fw", DA_OMINPUT);
  EXPECT_EQ(ReadAll(f, 4).vals, (std::vector<double>{5, 4, 25, 15}));
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluRow, LongWhereTextIsCut) {
  Lib lib;
  Defs d({Col("s", DA_NSCHAR, 300)});
  DA_OPNSTR r = Cluster("pt", 0, 1, 0, 1);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  std::string big(300, 'Q');
  ASSERT_EQ(SetRange(f, {Text(WhOp(SQL_CLT, {WhName("s", 300, 1), WhText(big)}))}), 0);
  ASSERT_NE(Fcb(f)->memvec[0].whtext, nullptr);
  EXPECT_EQ(strlen(Fcb(f)->memvec[0].whtext), 255u);
  std::string t = Fcb(f)->memvec[0].whtext;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, "pt", DA_OMINPUT);
  ASSERT_NE(Fcb(f)->memvec[0].whtext, nullptr);
  EXPECT_EQ(std::string(Fcb(f)->memvec[0].whtext), t);
  EXPECT_EQ(memcmp(cdrange(Fcb(f)->pbvhdr, 0)->range[1].val, big.data(), 300), 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// A change of the range values alone still reaches the file.
TEST_F(CluRow, RangeValuesMarkAloneIsWritten) {
  Lib lib;
  Defs d({Col("x")});
  DA_OPNSTR r = Cluster("rm", 0, 1, 0, 1);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(SetRange(f, {Text(WhOp(SQL_CLT, {X(), WhNum(10)}))}), 0);
  CD_FCB* fcb = Fcb(f);
  double seven = 7;
  memcpy(cdrange(fcb->pbvhdr, 0)->range[1].val, &seven, 8);
  fcb->flags |= CD_RNG;
  ASSERT_EQ(dacflush(fcb), 0);
  EXPECT_EQ(fcb->flags & (CD_RNG | CD_PBV), 0u);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, "rm", DA_OMINPUT);
  EXPECT_EQ(*(double*)cdrange(Fcb(f)->pbvhdr, 0)->range[1].val, 7);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluRow, BadRangeTexts) {
  Lib lib;
  Defs d({Col("x")});
  DA_OPNSTR r = Cluster("bt", 0, 1, 0, 1);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  char* none = nullptr;
  EXPECT_EQ(f->head.mt.setrange(f, 1, &none), DA_RC_INVALID);
  std::string shortlen = Text(WhOp(SQL_CLT, {X(), WhNum(1)}));
  int32_t cut = 9;
  memcpy(shortlen.data(), &cut, 4);
  EXPECT_LT(SetRange(f, {shortlen}), 0);
  EXPECT_EQ(Fcb(f)->rngval, nullptr);
  EXPECT_EQ(SetRange(f, {Text(WhOp(SQL_CLT, {WhName("nope", 8, 4), WhNum(1)}))}), WH_RC_RNGVAR);
  EXPECT_EQ(Fcb(f)->rngval, nullptr);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// Two opens of one cluster deleting rows at once (record-level clients):
// the block's counts and definition file stay whole.
TEST_F(CluRow, DeletesFromTwoOpensAtOnce) {
  Lib lib;
  Defs d({Col("x")});
  DA_OPNSTR r = Cluster("two", 0, 1, 0, 1);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(SetRange(f, {Text(WhOp(SQL_CLT, {X(), WhNum(100)}))}), 0);
  std::vector<double> v;
  for (int i = 0; i < 40; i++) v.push_back(i % 2 ? 50 + i : 500 + i);
  ASSERT_EQ(Write(f, v, -1), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  DA_FID* a = OpenAs(lib, "two", DA_OMUPDATE);
  DA_FID* b = OpenAs(lib, "two", DA_OMUPDATE);
  ASSERT_EQ(Fcb(a), Fcb(b));
  std::atomic<int> bad{0};
  auto run = [&](DA_FID* fp, hs_obsno_t from) {
    for (hs_obsno_t o = from; o < from + 20; o++)
      if (fp->head.mt.delobs(fp, o) != 0) bad++;
  };
  std::thread t1(run, a, 1), t2(run, b, 21);
  t1.join();
  t2.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(a->xoehdr->numdelete, 40);
  EXPECT_EQ(a->head.mt.closefid(a), 0);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
  f = OpenAs(lib, "two", DA_OMINPUT);
  EXPECT_EQ(f->xoehdr->numdelete, 40);
  Read rd = ReadAll(f, 4);
  EXPECT_TRUE(rd.vals.empty());
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

}  // namespace clurow_test
