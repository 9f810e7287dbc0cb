// Cluster tables: the definition file read back byte by byte, create and
// open of every kind, shared control blocks, members named and numbered,
// generations chosen by date and number with their rollout, and the
// refusals of bad requests and damaged files.
#include <unistd.h>

#include "dacl.h"
#include "damem.h"
#include "clutest.h"
#include "opentest.h"
#include "zdate.h"

namespace clu_test {

using namespace metatest;
using clutest::Fcb;
using clutest::Open;
using opentest::Col;
using opentest::Defs;
using sdatest::Field;
using sdatest::PatchValue;
using testkit::FileText;

// The tests drive clusters through the library's own open and close calls and check two views of
// the result: the control block in memory while the cluster is open, and the files after the
// close. Cluster and Reading fill the request, MakeCl and Update wrap an open and its close, Fcb
// reaches the block, and Raw reads the bytes that were written. Records are written when the block
// is flushed or closed, so checks on the disk come after that. Several tests set a record or a
// change mark in the block, or patch the closed file, and then open it again to see what the
// reader accepts.
class Clu : public Meta {};

// The arguments run month, day, year. The results are compared exactly, and some tests pass a bare
// number such as 5000 where the day does not matter.
double Date(int m, int d, int y) { return ziddmdy(m, d, y); }

// A cluster's creation request.
DA_OPNSTR Cluster(const char* name, uint32_t kindflag, int32_t slots, double gendate = 0,
                  int32_t ranges = 0) {
  // A kind flag of 0 together with a range count asks for a partitioned cluster (kind 5);
  // CD_OF_MONTH, CD_OF_YEAR and CD_OF_LIST ask for the other kinds.
  DA_OPNSTR r = Request(name, DA_OMOUTPUT);
  r.flags = DA_OF_CLUSTER | kindflag;
  // On creation this field carries the number of slots. On an open with CD_OF_ABSGEN or
  // CD_OF_RELGEN the same field carries a generation number.
  r.gennum_max = slots;
  r.gendate = gendate;
  r.rangesize = ranges;
  // A fixed date lets the definition test expect exactly 12345.0 in the slots.
  r.moddate = 12345.0;
  return r;
}

DA_OPNSTR Reading(const char* name, int32_t mode = DA_OMINPUT) {
  DA_OPNSTR r = Request(name, mode);
  return r;
}

int Blocks(Lib& lib) {
  int n = 0;
  // The list is circular and its head lies in the library itself, so the walk ends on coming back
  // to the head, and an empty list counts 0. After a refused open a count of 0 shows that no
  // control block was left behind.
  for (DA_LIST* l = lib.lib->cdfcbs.next; l != &lib.lib->cdfcbs; l = l->next) n++;
  return n;
}

// The caller gives the name in lower case, as the file has it: a cluster created as "Sales" has
// its first member in "sales#001".
bool TableExists(Lib& lib, const std::string& lower) { return sdatest::Exists(lib.Mdf(lower)); }

// The raw definition file: its FIB, then the records from baseoff.
struct Raw {
  std::string b;
  int64_t base = 0;
  explicit Raw(const std::string& path) : b(FileText(path)) {
    // The header starts 272 bytes in, plus the length stored at offset 164. A file shorter than
    // 272 bytes leaves base at 0, which the ASSERT_GT on the base catches.
    if (b.size() >= 272) base = 272 + Field<int32_t>(b, 164);
  }
  template <typename T>
  T At(int64_t off) const {
    // Offsets count from the start of the file, not from base, so callers add base or a link
    // themselves.
    return Field<T>(b, (size_t)off);
  }
  // Links are 8-byte file offsets that begin 24 bytes into the header; -1 stands for a record that
  // is not there. Forty of them, 0 to 39, fill the header's 344 bytes: 24 + 40 * 8.
  int64_t Link(int n) const { return At<int64_t>(base + 24 + 8 * n); }
  // The definition record has 72 bytes ahead of its slots and 64 bytes for each slot. Slot 2 thus
  // starts at 72 + 128 = 200, and three slots make a record of 264 bytes.
  int64_t Slot(int i) const { return Link(0) + 72 + 64 * i; }
};

std::string Cdf(Lib& lib, const std::string& lower) {
  return lib.dir.path() + "/" + lower + ".cdf.0.0.0.ryxo9";
}

// Creates a cluster and closes it.
void MakeCl(Lib& lib, DA_OPNSTR r) {
  DA_FID* f = nullptr;
  // A failed ASSERT leaves this helper but not the calling test, which goes on with the failure
  // recorded. The request is taken by value, so what the open writes back into it is lost here.
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
}

// An update open of a generation cluster dated `date`, closed at once.
hs_int32_t Update(Lib& lib, const char* name, double date) {
  DA_OPNSTR r = Reading(name, DA_OMUPDATE);
  // The date picks the slot that takes new rows. A date past the newest generation creates a
  // member table and may roll old ones out, so a plain call to Update changes the cluster.
  r.gendate = date;
  DA_FID* f = nullptr;
  hs_int32_t rc = Open(lib, &r, &f);
  // After a failed open there is no FID to close. Otherwise the result is that of the close, where
  // the records are written.
  if (rc != 0) return rc;
  return f->head.mt.closefid(f);
}

TEST_F(Clu, DefinitionFileOfAThreeSlotMonthlyCluster) {
  Lib lib;
  // The base date falls back to the start of its period: 15 March is stored as 1 March, and the
  // slots follow month by month.
  MakeCl(lib, Cluster("Sales", CD_OF_MONTH, 3, Date(3, 15, 2021)));
  Raw raw(Cdf(lib, "sales"));
  const int64_t b = raw.base;
  ASSERT_GT(b, 0);
  EXPECT_EQ(raw.At<int32_t>(b), 0x4000003);
  EXPECT_EQ(raw.At<int32_t>(b + 4), 344);
  EXPECT_EQ(raw.At<int32_t>(b + 12), 7);
  EXPECT_EQ(raw.At<int32_t>(b + 16), 1);
  EXPECT_EQ(raw.At<int32_t>(b + 20), 1);
  // The records in their write order after the header.
  EXPECT_EQ(raw.Link(0), b + 344);
  // Each link is the sum of the lengths before it: header 344, definition 264, row header 672,
  // sort information 536. Sort information (link 3) is written ahead of the owner record (link 2),
  // so file order is not link order.
  EXPECT_EQ(raw.Link(1), b + 344 + 264);
  EXPECT_EQ(raw.Link(3), b + 344 + 264 + 672);
  EXPECT_EQ(raw.Link(2), b + 344 + 264 + 672 + 536);
  for (int n : {4, 5, 6, 7, 8, 9, 10, 11, 39}) EXPECT_EQ(raw.Link(n), -1) << n;
  // Definition record.
  int64_t c = raw.Link(0);
  EXPECT_EQ(raw.At<int32_t>(c), 0x4000001);
  EXPECT_EQ(raw.At<int32_t>(c + 4), 264);
  EXPECT_EQ(raw.At<double>(c + 8), Date(3, 1, 2021));
  EXPECT_EQ(raw.At<uint32_t>(c + 16), 1u);
  EXPECT_EQ(raw.At<int32_t>(c + 20), 3);
  EXPECT_EQ(raw.At<int32_t>(c + 24), 0);
  EXPECT_EQ(raw.At<int32_t>(c + 28), 72);
  // This is the number for the next member table. Slot 0 took 1, so 2 is next.
  EXPECT_EQ(raw.At<int32_t>(c + 32), 2);
  EXPECT_EQ(raw.b.substr((size_t)c + 36, 36), std::string(36, '\0'));
  const double dates[3] = {Date(3, 1, 2021), Date(4, 1, 2021), Date(5, 1, 2021)};
  for (int i = 0; i < 3; i++) {
    int64_t s = raw.Slot(i);
    EXPECT_EQ(raw.At<double>(s), dates[i]) << i;
    EXPECT_EQ(raw.At<double>(s + 8), 12345.0) << i;
    // A filled slot holds its own index here and an empty slot holds -1. The number of its table
    // is kept apart at offset 24, because slots move in a rollout while tables keep their names.
    EXPECT_EQ(raw.At<int32_t>(s + 16), i == 0 ? 0 : -1) << i;
    EXPECT_EQ(raw.At<int32_t>(s + 24), i == 0 ? 1 : 0) << i;
    EXPECT_EQ(raw.b.substr((size_t)s + 28, 36), std::string(36, '\0')) << i;
  }
  // Row header, owner and sort information.
  int64_t x = raw.Link(1);
  EXPECT_EQ(raw.At<int32_t>(x), 0x4000003);
  EXPECT_EQ(raw.At<int32_t>(x + 4), 672);
  EXPECT_EQ(raw.At<uint32_t>(x + 196) & 0xE0u, 0xE0u);
  EXPECT_EQ(raw.b.substr((size_t)x + 100, 8), "DATA    ");
  int64_t o = raw.Link(2);
  // The length is 12 bytes of fixed fields and the 28 characters of the token, which has no
  // terminator.
  EXPECT_EQ(raw.At<int32_t>(o + 4), 40);
  EXPECT_EQ(raw.At<int32_t>(o + 8), 28);
  EXPECT_EQ(raw.b.substr((size_t)o + 12, 28), "owner-token-of-twenty-eight!");
  int64_t so = raw.Link(3);
  EXPECT_EQ(raw.At<int32_t>(so + 4), 536);
  EXPECT_EQ(raw.b.substr((size_t)so + 8, 8), "        ");
  // The member table of slot 0, marked as a member.
  ASSERT_TRUE(TableExists(lib, "sales#001"));
  EXPECT_FALSE(TableExists(lib, "sales#002"));
  // The member's own file has the same outer layout, so Raw reads it too. Its row header hangs on
  // link 0, not on link 1 as in the cluster, and the flag word is again 196 bytes in.
  Raw m(lib.Mdf("sales#001"));
  EXPECT_NE(m.At<uint32_t>(m.Link(0) + 196) & DA_XOE_CLMEMBER, 0u);
}

TEST_F(Clu, MonthlyCreateOnTheFifteenthOfMarchWithTwelveSlots) {
  Lib lib;
  DA_OPNSTR r = Cluster("m12", CD_OF_MONTH, 12, Date(3, 15, 2021));
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  DA_CDFHEAD* h = Fcb(f)->cdfhdr;
  EXPECT_EQ(h->gendate, Date(3, 1, 2021));
  for (int i = 0; i < 12; i++) {
    int m = 3 + i;
    // The year must be worked out before the month is reduced. For i = 10 the month is 13, giving
    // 2021 + 12 / 12 = 2022 and then month 1; for i = 9 it is 12 and stays in 2021.
    int y = 2021 + (m - 1) / 12;
    m = (m - 1) % 12 + 1;
    EXPECT_EQ(cdmem(h, i)->gendate, Date(m, 1, y)) << i;
  }
  EXPECT_EQ(cdmem(h, 11)->gendate, Date(2, 1, 2022));
  // A dated creation makes the member of slot 0 and no other; later slots get theirs when an
  // update reaches their period.
  EXPECT_EQ(Fcb(f)->nmemopen, 1);
  EXPECT_EQ(std::string(Fcb(f)->memvec[0].name.name, 7), "m12#001");
  EXPECT_EQ(Fcb(f)->memvec[0].name.len, 7);
  // The open writes the block size it settled on back into the caller's request.
  EXPECT_EQ(r.blocksize, 8192);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_TRUE(TableExists(lib, "m12#001"));
  EXPECT_EQ(Blocks(lib), 0);
}

TEST_F(Clu, PartitionRecordOfFourSlotsAndFiveMembersForEqualRanges) {
  Lib lib;
  // Three ranges need four members, one beyond the ranges, and that just fits the four slots.
  MakeCl(lib, Cluster("p4", 0, 4, 0, 3));
  Raw raw(Cdf(lib, "p4"));
  int64_t p = raw.Link(8);
  ASSERT_GT(p, 0);
  EXPECT_EQ(raw.At<int32_t>(p), 0x4000001);
  // The partition record is 48 bytes and 40 for each slot: 48 + 4 * 40 = 208.
  EXPECT_EQ(raw.At<int32_t>(p + 4), 208);
  EXPECT_EQ(raw.At<int32_t>(p + 8), 0);
  EXPECT_EQ(raw.At<int32_t>(p + 12), 48);
  for (int i = 0; i < 4; i++) {
    int64_t e = p + 48 + 40 * i;
    EXPECT_EQ(raw.At<int32_t>(e), i) << i;
    EXPECT_EQ(raw.At<int32_t>(e + 8), 1) << i;
    EXPECT_EQ(raw.At<int64_t>(e + 16), 0) << i;  // no addresses on disk
    EXPECT_EQ(raw.At<int32_t>(e + 24), 1) << i;
  }
  EXPECT_EQ(raw.Link(9), -1);
  EXPECT_EQ(raw.At<uint32_t>(raw.Link(0) + 16), 5u);

  // Four ranges need five members, so the open raises the slot count from 4 to 5 and reports 5 in
  // both request fields. Members 1 to 5 are made at once, which leaves 6 as the next number.
  DA_OPNSTR r = Cluster("p5", 0, 4, 0, 4);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  EXPECT_EQ(r.gennum_max, 5);
  EXPECT_EQ(r.rangesize, 5);
  EXPECT_EQ(Fcb(f)->cdfhdr->genmax, 5);
  EXPECT_EQ(Fcb(f)->cdfhdr->nextnum, 6);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  for (const char* m : {"p5#001", "p5#002", "p5#003", "p5#004", "p5#005"})
    EXPECT_TRUE(TableExists(lib, m)) << m;
}

TEST_F(Clu, MemberListCreatesNoMember) {
  Lib lib;
  MakeCl(lib, Cluster("list6", CD_OF_LIST, 4));
  EXPECT_TRUE(sdatest::Exists(Cdf(lib, "list6")));
  // The single file in the directory is the definition file itself.
  EXPECT_EQ(sdatest::List(lib.dir.path()).size(), 1u);
}

// Every field of each kind read back after a close.
TEST_F(Clu, RoundTripOfEveryKind) {
  // The last two columns are the kind number stored in the definition flags and the members an
  // input open should find. Dated kinds start with one, two ranges give three, and a member list
  // starts empty.
  struct Case {
    const char* name;
    uint32_t flag;
    int32_t slots, ranges;
    double date;
    int32_t kind, members;
  } cases[] = {
      {"k1", CD_OF_MONTH, 3, 0, Date(7, 9, 2020), 1, 1},
      {"k2", CD_OF_YEAR, 4, 0, Date(7, 9, 2020), 2, 1},
      {"k5", 0, 3, 2, 0, 5, 3},
      {"k6", CD_OF_LIST, 2, 0, 0, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lib lib;
    DA_OPNSTR r = Cluster(c.name, c.flag, c.slots, c.date, c.ranges);
    r.dsorg = 1;
    r.sysid = 77;
    r.idxsegsize = 1234;
    memcpy(r.lang, "EN  ", 4);
    r.label.len = 5;
    memcpy(r.label.text, "label", 5);
    DA_FID* f = nullptr;
    ASSERT_EQ(Open(lib, &r, &f), 0);
    CD_FCB* w = Fcb(f);
    // The records are copied out before the close, because the block they live in is released with
    // its last open. The stored length covers the slots as well as the fixed part.
    std::string cdf((const char*)w->cdfhdr, (size_t)w->cdfhdr->ods.length);
    DA_XOEODS xoe = w->xoe;
    DA_OWNODS own = w->owner;
    DA_SINODS sort = w->sort;
    ASSERT_EQ(f->head.mt.closefid(f), 0);

    DA_OPNSTR q = Reading(c.name);
    DA_FID* g = nullptr;
    ASSERT_EQ(Open(lib, &q, &g), 0);
    CD_FCB* rd = Fcb(g);
    EXPECT_EQ(CD_KIND(rd->cdfhdr->flags), c.kind);
    EXPECT_EQ(std::string((const char*)rd->cdfhdr, (size_t)rd->cdfhdr->ods.length), cdf);
    EXPECT_EQ(memcmp(&rd->owner, &own, sizeof own), 0);
    EXPECT_EQ(memcmp(&rd->sort, &sort, sizeof sort), 0);
    // The counts are those of the open members; the rest as written.
    EXPECT_EQ(memcmp(&rd->xoe.xoe.idxsegsize, &xoe.xoe.idxsegsize,
                     sizeof xoe.xoe - offsetof(DA_XOEHEAD, idxsegsize) - sizeof xoe.xoe.spare -
                         sizeof xoe.xoe.pad3),
              0);
    EXPECT_EQ(rd->nmemopen, c.members);
    EXPECT_EQ(q.dsorg, 1);
    EXPECT_EQ(q.sysid, 77);
    EXPECT_EQ(q.idxsegsize, 1234);
    EXPECT_EQ(q.label.len, 5);
    EXPECT_EQ(q.dsver.major, 4);
    EXPECT_EQ(q.dsver.minor, 0);
    // The FID points into the shared control block and holds no record of its own, so these
    // pointers are good just as long as the block is.
    EXPECT_EQ(g->cdfhdr, (DA_CDFHEAD*)rd->cdfhdr);
    EXPECT_EQ(g->xoehdr, &rd->xoe.xoe);
    // The version packs major and minor into one number: 4 and 0 give 0x400.
    EXPECT_EQ(g->version, 0x400);
    EXPECT_EQ(memcmp(g->owninfo, "owner-token-of-twenty-eight!", 28), 0);
    if (c.kind == 6) {
      // For a member list the block carries an extra member entry whose name is the cluster's name
      // behind a number sign.
      ASSERT_NE(rd->glbmem, nullptr);
      EXPECT_EQ(std::string(rd->glbmem->name.name, 3), "#k6");
    }
    if (c.kind == 5) {
      // Ranges were never set: the members have no WHERE texts.
      for (int i = 0; i < rd->cdfhdr->genmax; i++) EXPECT_EQ(rd->memvec[i].whtext, nullptr);
      EXPECT_EQ(rd->rngval, nullptr);
    }
    EXPECT_EQ(g->head.mt.closefid(g), 0);
    EXPECT_EQ(Blocks(lib), 0);
  }
}

TEST_F(Clu, OpensOfOneNameShareTheBlockWhateverTheCase) {
  Lib lib;
  MakeCl(lib, Cluster("Shared", CD_OF_YEAR, 2, Date(1, 1, 2020)));
  // The two spellings must lead to one block. With two blocks, each open could write its own copy
  // of the records over the other's.
  DA_OPNSTR a = Reading("Shared"), b = Reading("SHARED");
  DA_FID *fa = nullptr, *fb = nullptr;
  ASSERT_EQ(Open(lib, &a, &fa), 0);
  ASSERT_EQ(Open(lib, &b, &fb), 0);
  EXPECT_EQ(Fcb(fa), Fcb(fb));
  EXPECT_EQ(Fcb(fa)->refCount, 2);
  EXPECT_EQ(Blocks(lib), 1);
  // A creation under an open name is refused.
  DA_OPNSTR c = Cluster("shared", CD_OF_YEAR, 2, Date(1, 1, 2020));
  DA_FID* fc = nullptr;
  EXPECT_EQ(Open(lib, &c, &fc), (hs_int32_t)0x8000021c);
  EXPECT_EQ(fc, nullptr);
  EXPECT_EQ(fa->head.mt.closefid(fa), 0);
  // The first close just lowers the count. The block is read through fb here because fa is gone;
  // the second close releases it.
  EXPECT_EQ(Fcb(fb)->refCount, 1);
  EXPECT_EQ(fb->head.mt.closefid(fb), 0);
  EXPECT_EQ(Blocks(lib), 0);
}

TEST_F(Clu, RolloutShiftsSlotsAndDeletesAtClose) {
  Lib lib;
  // After this creation and the two updates the slots hold January, February and March in tables
  // 1, 2 and 3, with no slot free.
  MakeCl(lib, Cluster("roll", CD_OF_MONTH, 3, Date(1, 15, 2021)));
  ASSERT_EQ(Update(lib, "roll", Date(2, 10, 2021)), 0);
  ASSERT_EQ(Update(lib, "roll", Date(3, 10, 2021)), 0);
  // February lies in a slot in use: the newest generation takes the rows.
  {
    DA_OPNSTR r = Reading("roll", DA_OMUPDATE);
    r.gendate = Date(2, 20, 2021);
    DA_FID* f = nullptr;
    ASSERT_EQ(Open(lib, &r, &f), 0);
    EXPECT_EQ(Fcb(f)->appnum, 2);
    EXPECT_EQ(Fcb(f)->nmemopen, 3);
    EXPECT_EQ(Fcb(f)->memvec[2].minobs, 1);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
  }
  DA_OPNSTR r = Reading("roll", DA_OMUPDATE);
  // May is period 4 counted from January, and the last slot is 2, so everything shifts by 4 - 2 =
  // 2. Tables 1 and 2 roll out, March moves to slot 0, April stays empty and May goes to slot 2.
  r.gendate = Date(5, 3, 2021);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  CD_FCB* fcb = Fcb(f);
  DA_CDFHEAD* h = fcb->cdfhdr;
  EXPECT_EQ(fcb->nroll, 2);
  EXPECT_EQ(fcb->rollvec[0], 1);
  EXPECT_EQ(fcb->rollvec[1], 2);
  EXPECT_EQ(fcb->appnum, 2);
  EXPECT_EQ(h->gendate, Date(3, 1, 2021));
  EXPECT_EQ(cdmem(h, 0)->gendate, Date(3, 1, 2021));
  // The slot moved but the table did not: slot 0 now refers to table 3. The new May table takes
  // the next number, 4, and does not reuse 1 or 2.
  EXPECT_EQ(cdmem(h, 0)->realnum, 3);
  EXPECT_EQ(cdmem(h, 1)->gendate, Date(4, 1, 2021));
  EXPECT_EQ(cdmem(h, 1)->gennum, -1);
  EXPECT_EQ(cdmem(h, 2)->gendate, Date(5, 1, 2021));
  EXPECT_EQ(cdmem(h, 2)->gennum, 2);
  EXPECT_EQ(cdmem(h, 2)->realnum, 4);
  EXPECT_EQ(fcb->memvec[2].mnum, 0);
  EXPECT_TRUE(TableExists(lib, "roll#004"));
  // Rolled out, but deleted only when the block is released.
  EXPECT_TRUE(TableExists(lib, "roll#001"));
  EXPECT_TRUE(TableExists(lib, "roll#002"));
  // This was the last open, so the close releases the block, deletes the tables in rollvec and
  // writes the shifted definition.
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_FALSE(TableExists(lib, "roll#001"));
  EXPECT_FALSE(TableExists(lib, "roll#002"));
  EXPECT_TRUE(TableExists(lib, "roll#003"));
  Raw raw(Cdf(lib, "roll"));
  EXPECT_EQ(raw.At<double>(raw.Link(0) + 8), Date(3, 1, 2021));
  EXPECT_EQ(raw.At<int32_t>(raw.Slot(0) + 16), 0);
  EXPECT_EQ(raw.At<int32_t>(raw.Slot(1) + 16), -1);
  // Generation numbers follow the slot after a shift, so slot 2 holds 2 while its table number is
  // 4.
  EXPECT_EQ(raw.At<int32_t>(raw.Slot(2) + 16), 2);
  EXPECT_EQ(raw.At<int32_t>(raw.Slot(2) + 24), 4);
}

TEST_F(Clu, RolloutBeyondEverySlotRebuildsThem) {
  Lib lib;
  MakeCl(lib, Cluster("far", CD_OF_MONTH, 3, Date(1, 15, 2021)));
  DA_OPNSTR r = Reading("far", DA_OMUPDATE);
  // The shift is 12 - 2 = 10 periods, more than the three slots, so no generation survives. The
  // base becomes January 2021 plus ten months, November 2021.
  r.gendate = Date(1, 20, 2022);  // 12 periods on
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  DA_CDFHEAD* h = Fcb(f)->cdfhdr;
  // Empty slots that are passed count as well: nroll is 3 although far#001 was the sole member
  // table.
  EXPECT_EQ(Fcb(f)->nroll, 3);
  EXPECT_EQ(h->gendate, Date(11, 1, 2021));
  EXPECT_EQ(cdmem(h, 2)->gendate, Date(1, 1, 2022));
  EXPECT_EQ(cdmem(h, 0)->gennum, -1);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_FALSE(TableExists(lib, "far#001"));
  EXPECT_TRUE(TableExists(lib, "far#002"));
}

// A rolled-out name that no longer names a member table is kept.
TEST_F(Clu, RolloutKeepsATableThatIsNoMember) {
  Lib lib;
  // With a single slot, the February update rolls out January's table at once.
  MakeCl(lib, Cluster("keep", CD_OF_MONTH, 1, Date(1, 15, 2021)));
  DA_OPNSTR r = Reading("keep", DA_OMUPDATE);
  r.gendate = Date(2, 2, 2021);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  U_SNAME n;
  SetName(&r, "keep#001");
  n = r.name;
  // The swap has to happen while the cluster is open, after the rollout has noted keep#001 and
  // before the close deletes it. The plain table made under that name lacks the member mark.
  ASSERT_EQ(damdfdel(&lib.lib->pub, &n), 0);
  Make(lib, Request("keep#001"));
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_TRUE(TableExists(lib, "keep#001"));
  EXPECT_TRUE(TableExists(lib, "keep#002"));
}

TEST_F(Clu, GenerationOpensForInput) {
  Lib lib;
  // Two updates fill slots 0 to 2 with 2019, 2020 and 2021; slot 3 stays empty, which the refusals
  // further down rely on.
  MakeCl(lib, Cluster("gen", CD_OF_YEAR, 4, Date(6, 1, 2019)));
  ASSERT_EQ(Update(lib, "gen", Date(2, 2, 2020)), 0);
  ASSERT_EQ(Update(lib, "gen", Date(2, 2, 2021)), 0);
  // Relative -1: the generation before the newest, returned as absolute.
  DA_OPNSTR r = Reading("gen");
  r.flags = CD_OF_RELGEN;
  // Relative numbers count from the newest filled slot and absolute numbers start at 1. The newest
  // is slot 2, so -1 means slot 1, reported back as absolute generation 2.
  r.gennum_max = -1;
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  EXPECT_EQ(Fcb(f)->nmemopen, 1);
  EXPECT_NE(Fcb(f)->memvec[1].fid, nullptr);
  EXPECT_EQ(r.flags & CD_OF_GEN, (uint32_t)CD_OF_ABSGEN);
  EXPECT_EQ(r.gennum_max, 2);
  // A generation open beside open members is refused.
  DA_OPNSTR s = Reading("gen");
  s.flags = CD_OF_ABSGEN;
  s.gennum_max = 1;
  DA_FID* g = nullptr;
  // The refused open must not leave its count on the shared block, or the close of f would not
  // release it.
  EXPECT_EQ(Open(lib, &s, &g), (hs_int32_t)0x8000024f);
  EXPECT_EQ(Fcb(f)->refCount, 1);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  // The newest by 0x7fffffff.
  s.gennum_max = 0x7fffffff;
  ASSERT_EQ(Open(lib, &s, &g), 0);
  EXPECT_EQ(s.gennum_max, 3);
  EXPECT_NE(Fcb(g)->memvec[2].fid, nullptr);
  EXPECT_EQ(g->head.mt.closefid(g), 0);
  // Two refusals are told apart. A number outside the four slots gives 0x8000024f: relative -3 is
  // slot -1 and relative 2 is slot 4. A number that falls on the empty slot 3, absolute 4 or
  // relative 1, gives 0x80000225.
  struct Bad {
    uint32_t flag;
    int32_t num;
    hs_int32_t rc;
  } bad[] = {
      {CD_OF_RELGEN, -3, (hs_int32_t)0x8000024f},  // -genhigh - 1
      {CD_OF_RELGEN, 2, (hs_int32_t)0x8000024f},
      {CD_OF_ABSGEN, 5, (hs_int32_t)0x8000024f},
      {CD_OF_ABSGEN, 0, (hs_int32_t)0x8000024f},
      {CD_OF_ABSGEN, 4, (hs_int32_t)0x80000225},  // empty slot
      {CD_OF_RELGEN, 1, (hs_int32_t)0x80000225},
  };
  for (const Bad& c : bad) {
    DA_OPNSTR q = Reading("gen");
    q.flags = c.flag;
    q.gennum_max = c.num;
    DA_FID* h = nullptr;
    EXPECT_EQ(Open(lib, &q, &h), c.rc) << c.num;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Blocks(lib), 0);
  }
}

TEST_F(Clu, DatesBeforeTheBaseAreRefused) {
  Lib lib;
  MakeCl(lib, Cluster("early", CD_OF_MONTH, 3, Date(5, 5, 2021)));
  // The base was floored to 1 May, so 30 April is the last day refused.
  EXPECT_EQ(Update(lib, "early", Date(4, 30, 2021)), (hs_int32_t)0x8000024b);
  EXPECT_EQ(Blocks(lib), 0);
  int32_t n = 0;
  // Periods are counted by the boundaries crossed, not by the days between: one day from 31
  // December to 1 January is a whole year period.
  EXPECT_EQ(danumints(CD_KYEAR, Date(12, 31, 2020), Date(1, 1, 2021), &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(danumints(CD_KMONTH, Date(3, 1, 2021), Date(2, 28, 2021), &n), (hs_int32_t)0x8000024b);
  double d = 0;
  // A negative count steps backwards across the year: March 2021 less three months is December
  // 2020.
  EXPECT_EQ(dagenint(CD_KMONTH, Date(3, 1, 2021), -3, &d), 0);
  EXPECT_EQ(d, Date(12, 1, 2020));
  EXPECT_EQ(dagenbase(CD_KYEAR, Date(8, 8, 2021), &d), 0);
  EXPECT_EQ(d, Date(1, 1, 2021));
  // Partitions have no calendar period, so there is no base date to work out.
  EXPECT_EQ(dagenbase(CD_KPART, Date(8, 8, 2021), &d), (hs_int32_t)0x80000216);
}

TEST_F(Clu, MissingAndBrokenMembers) {
  Lib lib;
  MakeCl(lib, Cluster("mm", CD_OF_MONTH, 3, Date(1, 1, 2021)));
  ASSERT_EQ(Update(lib, "mm", Date(2, 1, 2021)), 0);
  // The table goes while the definition still lists it. An input open needs all listed members, so
  // the loss of one fails the whole open, and member 1 must not stay open behind it.
  ASSERT_EQ(unlink(lib.Mdf("mm#002").c_str()), 0);
  DA_OPNSTR r = Reading("mm");
  DA_FID* f = nullptr;
  EXPECT_EQ(Open(lib, &r, &f), (hs_int32_t)0x8000024d);
  EXPECT_EQ(Blocks(lib), 0);
  EXPECT_TRUE(hslempty(&lib.lib->fids));
  // A member whose metadata cannot be read.
  PatchValue<int32_t>(lib.Mdf("mm#001"), Raw(lib.Mdf("mm#001")).base, 0x4010000);
  r = Reading("mm");
  r.flags = CD_OF_ABSGEN;
  // Generation 1 is asked for by itself so that the missing mm#002 cannot be the cause of the
  // failure.
  r.gennum_max = 1;
  EXPECT_EQ(Open(lib, &r, &f), (hs_int32_t)0x8000024c);
  EXPECT_EQ(Blocks(lib), 0);
}

TEST_F(Clu, FailedMemberCreationLeavesNoTableAndAnEmptySlot) {
  Lib lib;
  MakeCl(lib, Cluster("fm", CD_OF_MONTH, 3, Date(1, 1, 2021)));
  {
    // The recording is confined to this inner block, so the forced "already exists" answer for
    // fm#002 is gone before the files are examined.
    Recording rec;
    rec.rec.existOnce = "fm#002";
    EXPECT_EQ(Update(lib, "fm", Date(2, 1, 2021)), (hs_int32_t)0x8000021c);
  }
  EXPECT_FALSE(TableExists(lib, "fm#002"));
  Raw raw(Cdf(lib, "fm"));
  EXPECT_EQ(raw.At<int32_t>(raw.Slot(1) + 16), -1);
  // The newest filled slot is still 0: the failed member must not show in the definition, or later
  // opens would look for a table that is not there.
  EXPECT_EQ(raw.At<int32_t>(raw.Link(0) + 24), 0);
  EXPECT_EQ(Blocks(lib), 0);
  EXPECT_TRUE(hslempty(&lib.lib->fids));
}

TEST_F(Clu, MemberNumbersWrapAndPassOverLiveTables) {
  Lib lib;
  MakeCl(lib, Cluster("wrap", CD_OF_MONTH, 3, Date(1, 1, 2021)));
  Raw raw(Cdf(lib, "wrap"));
  // The patch sets the next member number to 999, the highest that fits the three digits of a
  // member name.
  PatchValue<int32_t>(Cdf(lib, "wrap"), raw.Link(0) + 32, 999);
  ASSERT_EQ(Update(lib, "wrap", Date(2, 1, 2021)), 0);
  EXPECT_TRUE(TableExists(lib, "wrap#999"));
  // 1 is taken by slot 0's member: the next free number is 2.
  ASSERT_EQ(Update(lib, "wrap", Date(3, 1, 2021)), 0);
  EXPECT_TRUE(TableExists(lib, "wrap#002"));
  Raw after(Cdf(lib, "wrap"));
  EXPECT_EQ(after.At<int32_t>(after.Slot(1) + 24), 999);
  EXPECT_EQ(after.At<int32_t>(after.Slot(2) + 24), 2);
  // Number 2 has been used, so 3 is stored. Skipping 1 did not use it up; it is passed over
  // because its table still exists.
  EXPECT_EQ(after.At<int32_t>(after.Link(0) + 32), 3);
  int32_t num = 999;
  U_SNAME n, name;
  DA_OPNSTR r = Request("wrap");
  name = r.name;
  // The call names the member from the number given and moves the number on: 999 names wrap#999
  // and becomes 1. It does not pass over live tables, since 1 comes back although wrap#001 exists.
  ASSERT_EQ(dacdfmem(&name, &num, &n), 0);
  EXPECT_EQ(num, 1);
  EXPECT_EQ(std::string(n.name, (size_t)n.len), "wrap#999");
}

TEST_F(Clu, BadCreateRequests) {
  // The limits behind some rows: the slot count runs from 1 to 999, and 999 ranges would need 1000
  // slots. A row with no kind flag and no ranges has nothing to divide the members by, and a date
  // is refused on a partitioned cluster.
  struct Case {
    const char* what;
    const char* name;
    uint32_t flag;
    int32_t slots, ranges;
    double date;
    int enc;
    bool nolocale;
    int semtype;
    hs_int32_t rc;
  } cases[] = {
      {"no base", "c1", 0, 3, 0, 0, 28, false, 0, (hs_int32_t)0x8000024a},
      {"no encoding", "c2", CD_OF_MONTH, 3, 0, 5000, 0, false, 0, (hs_int32_t)0x80000258},
      {"no locale", "c3", CD_OF_MONTH, 3, 0, 5000, 28, true, 0, (hs_int32_t)0x80000259},
      {"access control", "c4", CD_OF_MONTH, 3, 0, 5000, 28, false, 1, (hs_int32_t)0x80000220},
      {"zero slots", "c5", CD_OF_MONTH, 0, 0, 5000, 28, false, 0, (hs_int32_t)0x80000220},
      {"negative slots", "c6", CD_OF_MONTH, -2, 0, 5000, 28, false, 0, (hs_int32_t)0x80000220},
      {"1000 slots", "c7", CD_OF_MONTH, 1000, 0, 5000, 28, false, 0, (hs_int32_t)0x80000220},
      {"999 ranges + 1", "c8", 0, 999, 999, 0, 28, false, 0, (hs_int32_t)0x80000220},
      {"date on ranges", "c9", 0, 3, 2, 5000, 28, false, 0, (hs_int32_t)0x80000216},
      {"29 characters", "abcdefghijklmnopqrstuvwxyz012", CD_OF_MONTH, 3, 0, 5000, 28, false, 0,
       (hs_int32_t)0x80000216},
      {"32 on a list", "abcdefghijklmnopqrstuvwxyz012345", CD_OF_LIST, 3, 0, 0, 28, false, 0,
       (hs_int32_t)0x80000216},
      {"slash", "a/b", CD_OF_MONTH, 3, 0, 5000, 28, false, 0, (hs_int32_t)0x80000216},
      {"dots", "..", CD_OF_MONTH, 3, 0, 5000, 28, false, 0, (hs_int32_t)0x80000216},
      {"number sign", "a#001", CD_OF_MONTH, 3, 0, 5000, 28, false, 0, (hs_int32_t)0x80000216},
      {"encrypted", "c10", CD_OF_MONTH | DA_OF_ENCRYPT, 3, 0, 5000, 28, false, 0,
       (hs_int32_t)0x8000022e},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lib lib;
    DA_OPNSTR r = Cluster(c.name, c.flag, c.slots, c.date, c.ranges);
    r.encoding_cei = c.enc;
    if (c.nolocale) r.locale[0] = '\0';
    r.semtype = c.semtype;
    DA_FID* f = nullptr;
    EXPECT_EQ(dacopen(&lib.lib->pub, &r, &f), c.rc);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(Blocks(lib), 0);
    EXPECT_TRUE(hslempty(&lib.lib->fids));
    // The refusal has to come before anything is created, so the directory is still empty.
    EXPECT_TRUE(sdatest::List(lib.dir.path()).empty());
  }
  // 28 characters, and 31 on a member list, are accepted.
  Lib lib;
  // Both limits come to 32 characters: 28 and the four of "#001" for a member table, or 31 and the
  // leading number sign of a list's extra entry.
  MakeCl(lib, Cluster("abcdefghijklmnopqrstuvwxyz01", CD_OF_MONTH, 2, 5000));
  EXPECT_TRUE(TableExists(lib, "abcdefghijklmnopqrstuvwxyz01#001"));
  MakeCl(lib, Cluster("abcdefghijklmnopqrstuvwxyz01234", CD_OF_LIST, 2));
}

// A creation over an existing cluster's name deletes nothing of it.
TEST_F(Clu, CreateOverAnExistingClusterKeepsIt) {
  Lib lib;
  MakeCl(lib, Cluster("twice", CD_OF_MONTH, 2, 5000));
  // The bytes are kept for comparison, since a refused creation that cleaned up by name could
  // destroy the older cluster.
  std::string before = FileText(Cdf(lib, "twice"));
  DA_OPNSTR r = Cluster("twice", CD_OF_MONTH, 2, 5000);
  DA_FID* f = nullptr;
  EXPECT_EQ(Open(lib, &r, &f), (hs_int32_t)0x8000021c);
  EXPECT_EQ(FileText(Cdf(lib, "twice")), before);
  EXPECT_TRUE(TableExists(lib, "twice#001"));
  // Nor over a plain table of the name.
  Make(lib, Request("plain"));
  r = Cluster("plain", CD_OF_MONTH, 2, 5000);
  EXPECT_EQ(Open(lib, &r, &f), (hs_int32_t)0x8000021c);
  EXPECT_TRUE(TableExists(lib, "plain"));
  EXPECT_FALSE(sdatest::Exists(Cdf(lib, "plain")));
}

// A failure after members were made deletes them and the file.
TEST_F(Clu, FailedCreationDeletesWhatItMade) {
  Lib lib;
  Recording rec;
  // Two ranges make three members, so the failure on the third comes when pp#001 and pp#002
  // already exist. They and the definition file must all be gone afterwards.
  rec.rec.existOnce = "pp#003";
  DA_OPNSTR r = Cluster("pp", 0, 3, 0, 2);
  DA_FID* f = nullptr;
  EXPECT_EQ(Open(lib, &r, &f), (hs_int32_t)0x8000021c);
  EXPECT_TRUE(sdatest::List(lib.dir.path()).empty());
  EXPECT_EQ(Blocks(lib), 0);
}

// Each a definition file changed in place: its records that do not hold
// together are the cluster's damage.
TEST_F(Clu, DamagedFilesAreRefused) {
  // Each row breaks one rule. Four slots would need 72 + 4 * 64 = 328 bytes, not 264; the newest
  // slot must lie below 3; slots start at 72; the next number stays within 999; a filled slot
  // needs a table number. Lengths have codes of their own: one that fits the slot layout but runs
  // past the end of the file, and ones refused for their size.
  struct Case {
    const char* what;
    int64_t off;  // from the definition record, or -1 for the header version
    int32_t value;
    hs_int32_t rc;
  } cases[] = {
      {"newer header", -1, 0x4010000, (hs_int32_t)0x80000212},
      {"genmax against length", 20, 4, DA_RC_DAMAGED},
      {"genmax zero", 20, 0, DA_RC_DAMAGED},
      {"genhigh", 24, 3, DA_RC_DAMAGED},
      {"memoffset", 28, 64, DA_RC_DAMAGED},
      {"nextnum", 32, 1000, DA_RC_DAMAGED},
      {"kind", 16, 3, DA_RC_DAMAGED},
      {"realnum", 72 + 24, 0, DA_RC_DAMAGED},
      {"gennum", 72 + 64 + 16, 7, DA_RC_DAMAGED},
      {"length beyond the file", 4, 72 + 64 * 60000, (hs_int32_t)0x80000237},
      {"length too long", 4, 0x7fffffff, (hs_int32_t)0x8000022f},
      {"length too short", 4, 8, (hs_int32_t)0x8000022f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lib lib;
    MakeCl(lib, Cluster("dmg", CD_OF_MONTH, 3, 5000));
    Raw raw(Cdf(lib, "dmg"));
    // Offset -1 aims at the header's version field; other rows count from the definition record,
    // so 72 + 64 + 16 is the generation number of slot 1.
    int64_t at = c.off < 0 ? raw.base : raw.Link(0) + c.off;
    PatchValue<int32_t>(Cdf(lib, "dmg"), at, c.value);
    DA_OPNSTR r = Reading("dmg");
    DA_FID* f = nullptr;
    EXPECT_EQ(Open(lib, &r, &f), c.rc);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(Blocks(lib), 0);
    EXPECT_TRUE(hslempty(&lib.lib->fids));
  }
}

// A cluster whose row header says encrypted (made elsewhere) is refused,
// and its members are left as they are.
TEST_F(Clu, EncryptedClusterIsRefused) {
  Lib lib;
  MakeCl(lib, Cluster("enc", CD_OF_MONTH, 2, 5000));
  std::string member = FileText(lib.Mdf("enc#001"));
  Raw raw(Cdf(lib, "enc"));
  // The flag word's place comes from the structures, and the old value is read back and combined
  // with the new bit so that the other flags stay as they were.
  int64_t at = raw.Link(CD_LINK_XOE) + (int64_t)offsetof(DA_XOEODS, xoe) +
               (int64_t)offsetof(DA_XOEHEAD, flags);
  PatchValue<uint32_t>(Cdf(lib, "enc"), at, raw.At<uint32_t>(at) | DA_XOE_ENCRYPT);
  for (int32_t mode : {DA_OMINPUT, DA_OMUPDATE}) {
    DA_OPNSTR r = Reading("enc", mode);
    // The date matches the creation, so an update falls in the filled slot 0 and would need no new
    // member.
    r.gendate = 5000;
    DA_FID* f = nullptr;
    EXPECT_EQ(Open(lib, &r, &f), (hs_int32_t)0x8000022e) << mode;
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(Blocks(lib), 0);
  }
  EXPECT_EQ(FileText(lib.Mdf("enc#001")), member);
}

TEST_F(Clu, DamagedRangeValuesAreRefused) {
  Lib lib;
  MakeCl(lib, Cluster("rv", 0, 3, 0, 2));
  // A range record whose text runs past its end.
  DA_OPNSTR r = Reading("rv", DA_OMUPDATE);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  CD_FCB* fcb = Fcb(f);
  // The record is 40 bytes of fixed part, 32 of bounds (two ranges, two bounds, 8 bytes each) and
  // 10 of text, 82 in all. The 10 text bytes are filled with x and hold no terminator.
  int32_t len = 40 + 2 * 8 * 2 + 10;
  DA_CDFRNGVAL* rv = (DA_CDFRNGVAL*)calloc(1, (size_t)len);
  rv->ods.version = CD_REC_VER;
  rv->ods.length = len;
  rv->maxvarlen = 8;
  rv->valOffset = 40;
  rv->whOffset = 40 + 32;
  memset((char*)rv + rv->whOffset, 'x', (size_t)(len - rv->whOffset));
  // The block holds the record from here on, and the marks below make the close write it. The
  // close succeeds; it is the next open that finds the damage.
  fcb->rngval = rv;
  fcb->flags |= CD_PBV | CD_RNG;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  r = Reading("rv");
  EXPECT_EQ(Open(lib, &r, &f), DA_RC_DAMAGED);
  EXPECT_EQ(Blocks(lib), 0);
}

TEST_F(Clu, RangeValuesPointTheBounds) {
  Lib lib;
  MakeCl(lib, Cluster("rb", 0, 3, 0, 2));
  DA_OPNSTR r = Reading("rb", DA_OMUPDATE);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  CD_FCB* fcb = Fcb(f);
  // Here there is room for 256 bytes of text per range: 40 + 32 + 512 = 584.
  int32_t len = 40 + 2 * 8 * 2 + 256 * 2;
  DA_CDFRNGVAL* rv = (DA_CDFRNGVAL*)calloc(1, (size_t)len);
  rv->ods.version = CD_REC_VER;
  rv->ods.length = len;
  rv->maxvarlen = 8;
  rv->valOffset = 40;
  rv->whOffset = 40 + 32;
  char* v = (char*)rv + 40;
  // Bounds lie in order of range, low before high, each in a field of maxvarlen = 8 bytes.
  memcpy(v, "lo0_____hi0_____lo1_____hi1_____", 32);
  strcpy((char*)rv + rv->whOffset, "x < 1");
  // The texts follow one another without padding. "x < 1" takes five characters and its
  // terminator, so the second begins at 6.
  strcpy((char*)rv + rv->whOffset + 6, "x < 2");
  fcb->rngval = rv;
  fcb->flags |= CD_PBV | CD_RNG;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  r = Reading("rb");
  ASSERT_EQ(Open(lib, &r, &f), 0);
  fcb = Fcb(f);
  ASSERT_NE(fcb->rngval, nullptr);
  EXPECT_EQ(memcmp(cdrange(fcb->pbvhdr, 0)->range[0].val, "lo0", 3), 0);
  EXPECT_EQ(memcmp(cdrange(fcb->pbvhdr, 1)->range[1].val, "hi1", 3), 0);
  // The third member is the one beyond the two ranges, so it has neither bounds nor a WHERE text.
  EXPECT_EQ(cdrange(fcb->pbvhdr, 2)->range[0].val, nullptr);
  EXPECT_STREQ(fcb->memvec[0].whtext, "x < 1");
  EXPECT_STREQ(fcb->memvec[1].whtext, "x < 2");
  EXPECT_EQ(fcb->memvec[2].whtext, nullptr);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Clu, ColumnsAreDefinedOnTheClusterAndItsNewMembers) {
  Lib lib;
  Defs d({Col("id"), Col("name", DA_NSCHAR, 12)});
  DA_OPNSTR r = Cluster("cols", CD_OF_MONTH, 3, Date(1, 1, 2021));
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  // Columns can be defined once; a second call is refused even with the same definitions, and the
  // two columns already there stay.
  EXPECT_EQ(f->head.mt.defvars(f, d.n(), d.data()), (hs_int32_t)0x80000220);
  EXPECT_EQ(*f->numvar, 2);
  // The row length is the sum of the column widths: 8 for id and 12 for name.
  EXPECT_EQ(f->xoehdr->obslen, 20);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  // February's member is created by this update with no call to defvars, so its columns must come
  // from the cluster.
  ASSERT_EQ(Update(lib, "cols", Date(2, 1, 2021)), 0);
  DA_OPNSTR q = Reading("cols");
  ASSERT_EQ(Open(lib, &q, &f), 0);
  EXPECT_EQ(*f->numvar, 2);
  ASSERT_NE(f->vars, nullptr);
  EXPECT_EQ(std::string(f->vars[1].name, (size_t)f->vars[1].name_l), "name");
  CD_FCB* fcb = Fcb(f);
  ASSERT_NE(fcb->memvec[1].fid, nullptr);
  EXPECT_EQ(*fcb->memvec[1].fid->numvar, 2);
  EXPECT_EQ(fcb->memvec[1].fid->xoehdr->obslen, 20);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Clu, AppendMemberRegistersATable) {
  Lib lib;
  Make(lib, Request("t1"));
  DA_OPNSTR r = Cluster("lst", CD_OF_LIST, 2);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  // The table is opened for update because registering it sets the member mark in its own row
  // header.
  DA_OPNSTR t = Reading("t1", DA_OMUPDATE);
  DA_FID* m = nullptr;
  ASSERT_EQ(daropen(&lib.lib->pub, &t, &m), 0);
  CD_FCB* fcb = Fcb(f);
  ASSERT_EQ(AppendMember(fcb, m, 0), 0);
  // Slot 0 is filled by the first call, so a second registration into it is refused.
  EXPECT_EQ(AppendMember(fcb, m, 0), (hs_int32_t)0x80000220);
  DA_CDFMEM* s = cdmem(fcb->cdfhdr, 0);
  EXPECT_EQ(s->gennum, 0);
  EXPECT_EQ(s->flags, (uint32_t)CD_MF_ADDED);
  EXPECT_EQ(std::string(s->memname.name, 2), "t1");
  EXPECT_NE(m->xoehdr->flags & DA_XOE_CLMEMBER, 0u);
  // The new slot exists in memory; this mark makes the close write the definition record, which
  // the next open depends on to find t1.
  fcb->flags |= CD_CDF;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  DA_OPNSTR q = Reading("lst");
  ASSERT_EQ(Open(lib, &q, &f), 0);
  EXPECT_EQ(Fcb(f)->nmemopen, 1);
  EXPECT_EQ(std::string(Fcb(f)->memvec[0].name.name, 2), "t1");
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  // The update open of a member list is refused.
  q = Reading("lst", DA_OMUPDATE);
  EXPECT_EQ(Open(lib, &q, &f), (hs_int32_t)0x8000022e);
}

TEST_F(Clu, FlushWritesChangedRecordsAndKeepsFailedMarks) {
  Lib lib;
  DA_OPNSTR r = Cluster("fl", CD_OF_MONTH, 2, 5000);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  CD_FCB* fcb = Fcb(f);
  fcb->flags |= CD_XOE | CD_SORT | CD_OWN | CD_RNG;
  fcb->sort.sort.flags = 7;
  // A flush clears the mark of each record it has written. It returns 0 even though the CD_RNG
  // mark stays, so the return code does not show that a record was passed over.
  EXPECT_EQ(dacflush(fcb), 0);
  EXPECT_EQ(fcb->flags & 0xFF, (uint32_t)CD_RNG);  // no partition record: not written
  Raw raw(Cdf(lib, "fl"));
  // The cluster is still open, so the 7 in the file was put there by the flush and not by the
  // close.
  EXPECT_EQ(raw.At<int32_t>(raw.Link(3) + 16), 7);
  fcb->flags &= ~(uint32_t)CD_RNG;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Clu, TheLibraryClosesAnOpenCluster) {
  testkit::TempDir dir;
  // The library is built by hand here so that the test itself can release it and see the return
  // code.
  libtest::LibReq lr(dir.path());
  lr.flags = DA_LSF_REQONLY;
  DA_LIB* lp = nullptr;
  ASSERT_EQ(dagtlib(lr.get(), &lp), 0);
  DA_OPNSTR r = Cluster("open", CD_OF_MONTH, 2, 5000);
  DA_FID* f = nullptr;
  ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
  // The cluster is left open on purpose: releasing the library must close it too and still return
  // 0. After this neither lp nor f may be used.
  EXPECT_EQ(dafrlib(lp), 0);
}

}  // namespace clu_test
