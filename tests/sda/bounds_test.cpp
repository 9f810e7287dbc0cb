// Counts and lengths read from table files, each patched to a value whose
// arithmetic would wrap: the string-pool header behind a table open, the
// lengths a column record holds for its pool strings, a relocated FIB near
// the largest offset, row-buffer vectors sized from a stored row header, a
// mapped window to the end of a file and the stored block factor.  Each
// gives its status (or a bounded answer) and reads or writes nothing out of
// bounds; the sanitizers report any that would.
#include <climits>
#include <cstring>

#include "dacol.h"
#include "dafdint.h"
#include "dahelp.h"
#include "metatest.h"

namespace bounds_test {

using namespace metatest;
using sdatest::Field;
using sdatest::OpenFd;
using sdatest::Paths;
using sdatest::PatchFile;
using sdatest::PatchValue;
using testkit::FileText;

class Bounds : public Meta {};

DA_FCB* Open(Lib& lib, const char* name, int32_t mode, hs_int32_t want = 0) {
  DA_OPNSTR r = Request(name, mode);
  DA_FCB* fcb = nullptr;
  EXPECT_EQ(daopfcb(lib.lib, &r, &fcb), want) << name;
  return fcb;
}

// A table "P" of one column named "label": the name is the string pool's
// first string, in its one section, written right after the pool header.
// Returns the header's offset in the metadata file.
int64_t MakePoolTable(Lib& lib) {
  DA_OPNSTR r = Request("P");
  DA_FID* f = nullptr;
  EXPECT_EQ(lib.lib->pub.mt.openfid(&lib.lib->pub, &r, &f), 0);
  if (!f) return -1;
  char name[] = "label";
  DA_NAMESTR v;
  memset(&v, 0, sizeof v);
  v.name = name;
  v.name_l = 5;
  v.nvar0 = 1;
  v.type = 1;
  v.nlng = 8;
  EXPECT_EQ(f->head.mt.defvars(f, 1, &v), 0);
  int64_t head = reinterpret_cast<DA_FIDP*>(f)->fcb->dshdr.links[DA_LINK_STRP];
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  return head;
}

// ------------------------------------------------------------ string pool

TEST_F(Bounds, DamagedStringPoolHeaderLeavesTheTableUnopened) {
  Lib lib;
  int64_t head = MakePoolTable(lib);
  ASSERT_GT(head, 0);
  const std::string mdf = lib.Mdf("p");
  const std::string good = FileText(mdf);
  ASSERT_EQ(Field<int32_t>(good, (size_t)head + 4), 120);
  ASSERT_EQ(Field<int32_t>(good, (size_t)head + 16), 1);
  ASSERT_EQ(Field<int32_t>(good, (size_t)head + 20), 8);
  // The table as made opens, with its pool.
  DA_FCB* fcb = Open(lib, "P", DA_OMINPUT);
  ASSERT_NE(fcb, nullptr);
  ASSERT_NE(fcb->phdl, nullptr);
  void* s = dastrpaddr(fcb->phdl, 0, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string((const char*)s, 5), "label");
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);

  constexpr int32_t kLimit = 1 << 20;  // the largest count of offsets
  struct Case {
    const char* what;
    int32_t length, numsects, numoffsets;
    hs_int32_t rc;
  };
  const Case cases[] = {
      // 8 x (8 + 2^29) wraps to 64 in 32 bits: 56 + 64 = 120.
      {"offsets wrapping into agreement", 120, 9, 8 + (1 << 29), DA_RC_ASSERT},
      {"the wrapping count alone", 120, 0, 8 + (1 << 29), DA_RC_ASSERT},
      {"offsets wrapping to none", 56, 0, 1 << 29, DA_RC_ASSERT},
      {"negative offsets", 120, 0, -1, DA_RC_ASSERT},
      {"negative offsets, length agreeing", 48, 0, -1, DA_RC_RECLEN},
      {"most negative offsets", 120, 0, INT32_MIN, DA_RC_ASSERT},
      {"offsets at the limit", 120, 1, kLimit, DA_RC_ASSERT},
      {"offsets one past the limit", 120, 1, kLimit + 1, DA_RC_ASSERT},
      {"offsets one past the limit, length agreeing", 56 + 8 * (kLimit + 1), 1, kLimit + 1,
       DA_RC_RECLEN},
      {"largest count of offsets", 120, 1, INT32_MAX, DA_RC_ASSERT},
      {"negative sections", 120, -1, 8, DA_RC_ASSERT},
      {"most negative sections", 120, INT32_MIN, 8, DA_RC_ASSERT},
      {"sections one past the offsets", 120, 9, 8, DA_RC_ASSERT},
      {"largest count of sections", 120, INT32_MAX, 8, DA_RC_ASSERT},
      {"a longer length", 128, 1, 8, DA_RC_ASSERT},
      {"a shorter length", 112, 1, 8, DA_RC_ASSERT},
      {"a length below the header", 48, 1, 8, DA_RC_RECLEN},
      {"negative length", -8, 1, 8, DA_RC_RECLEN},
      {"largest length", INT32_MAX, 1, 8, DA_RC_RECLEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchFile(mdf, 0, good.data(), good.size());
    PatchValue<int32_t>(mdf, (off_t)head + 4, c.length);
    PatchValue<int32_t>(mdf, (off_t)head + 16, c.numsects);
    PatchValue<int32_t>(mdf, (off_t)head + 20, c.numoffsets);
    const std::string patched = FileText(mdf);
    for (int32_t mode : {DA_OMINPUT, DA_OMUPDATE}) {
      testkit::CaptureStdout out;
      DA_FCB* f = Open(lib, "P", mode, c.rc);
      std::string said = out.Finish();
      EXPECT_EQ(f, nullptr) << c.what;
      EXPECT_EQ(lib.Blocks(), 0) << c.what;
      if (c.rc == DA_RC_ASSERT) {
        EXPECT_NE(said.find("Assertion failed: dastrpool/"), std::string::npos) << c.what;
      }
      // The refused open wrote nothing.
      EXPECT_EQ(FileText(mdf), patched) << c.what;
    }
  }
  // Put back, the table opens again.
  PatchFile(mdf, 0, good.data(), good.size());
  fcb = Open(lib, "P", DA_OMUPDATE);
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
}

// The lengths a column record keeps beside its pool ids are checked against
// the section size before they are rounded or added to an offset.
TEST_F(Bounds, StoredStringLengthsBeyondASection) {
  Lib lib;
  ASSERT_GT(MakePoolTable(lib), 0);
  DA_FCB* fcb = Open(lib, "P", DA_OMUPDATE);
  ASSERT_NE(fcb, nullptr);
  DA_STRPHDL* h = fcb->phdl;
  ASSERT_NE(h, nullptr);
  EXPECT_NE(dastrpaddr(h, 0, 5), nullptr);
  EXPECT_NE(dastrpaddr(h, 0, 4096), nullptr);
  for (int32_t n : {4097, INT32_MAX - 7, INT32_MAX - 3, INT32_MAX}) {
    EXPECT_EQ(dastrpaddr(h, 0, n), nullptr) << n;
    testkit::CaptureStdout quiet;
    EXPECT_EQ(dastrpfree(h, 0, n), DA_RC_ASSERT) << n;
    quiet.Finish();
  }
  // A replace: a new length over a section is refused before anything is
  // copied; an old one over it is a damaged record.
  char small[8] = "newtext";
  da_strpid_t nid = 12345;
  EXPECT_EQ(dastrprep(h, 0, INT32_MAX, small, INT32_MAX, &nid), DA_RC_INVALID);
  EXPECT_EQ(dastrprep(h, 0, 5, small, 4097, &nid), DA_RC_INVALID);
  {
    testkit::CaptureStdout quiet;
    EXPECT_EQ(dastrprep(h, 0, INT32_MAX - 3, small, 7, &nid), DA_RC_ASSERT);
    quiet.Finish();
  }
  EXPECT_EQ(nid, 12345u);
  // The pool is as it was: "label" is still there and replaceable.
  ASSERT_EQ(dastrprep(h, 0, 5, small, 7, &nid), 0);
  EXPECT_EQ(std::string((const char*)dastrpaddr(h, nid, 7), 7), "newtext");
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
}

// ------------------------------------------------------------ FIB hops

// A host whose FIB at 4096 is relocated near the largest offset, where a
// head with the given entry area size lies; anything else is short.
constexpr int64_t kFar = INT64_MAX - 300;
int32_t gFarPde = 0;

hs_int32_t FarRead(DA_FDP*, void* buf, int32_t n, int64_t off) {
  DA_FIB f;
  memset(&f, 0, sizeof f);
  f.version = 512;
  f.length = DA_FIBHEADLEN;
  if (off == 4096) {
    f.overflow = kFar;
  } else if (off == kFar) {
    f.pdesize = gFarPde;
  } else {
    return DA_RC_SHORTREAD;
  }
  memcpy(buf, &f, (size_t)n < sizeof f ? (size_t)n : sizeof f);
  return 0;
}

TEST_F(Bounds, RelocatedFibNearTheLargestOffset) {
  DA_FDP host;
  memset(&host, 0, sizeof host);
  // 300 bytes are left after the far head's place: 272 of head, 28 of entries.
  struct Case {
    int32_t pdesize;
    hs_int32_t rc;
  };
  const Case cases[] = {{DA_FIBMAXPDE, DA_RC_FIBLEN}, {29, DA_RC_FIBLEN}, {28, DA_RC_SHORTREAD}};
  for (const Case& c : cases) {
    gFarPde = c.pdesize;
    DA_FIB* fib = nullptr;
    int32_t size = 0;
    int64_t found = 0;
    EXPECT_EQ(dafibld(&host, FarRead, 0, 4096, INT64_MAX, &fib, &size, &found), c.rc) << c.pdesize;
    EXPECT_EQ(fib, nullptr);
  }
}

// ------------------------------------------------------------ row buffers

// Row vectors multiply the stored rows per block by the buffer count: a
// product that wraps 64 bits must not become a small allocation.
TEST(BoundsRows, RowVectorsWhoseSizeWraps) {
  struct Case {
    int32_t obslen, bf, mb, n;
  };
  // 2147460564 x (32 + 954447433 x 9) is 2^64 + 15,976,340.
  const Case cases[] = {
      {1, 954447433, 1, 2147460564}, {1, 954447449, 1, 2147460528}, {1, INT32_MAX, 1, INT32_MAX}};
  for (const Case& c : cases) {
    DA_IOB* v = (DA_IOB*)1;
    int32_t bufsize = -7;
    EXPECT_EQ(damdiob(c.obslen, c.bf, c.mb, c.n, &v, &bufsize), DA_RC_INVALID)
        << c.obslen << " " << c.bf << " " << c.n;
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(bufsize, -7);
  }
  // A sound request still gets its vectors.
  DA_IOB* v = nullptr;
  int32_t bufsize = 0;
  ASSERT_EQ(damdiob(16, 100, 2, 3, &v, &bufsize), 0);
  EXPECT_EQ(bufsize, 3200);
  v[2].obsvec[199] = 7;
  v[2].bufptr[3199] = 'x';
  dafriob(v);
}

// ------------------------------------------------------------ mapped windows

TEST_F(Bounds, WindowOfTheLargestSizeRunsToTheEnd) {
  testkit::TempDir d;
  Paths p({d.path()});
  DA_FD* fd = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
  ASSERT_NE(fd, nullptr);
  std::string data(5000, 'w');
  int64_t at = -1;
  ASSERT_EQ(fd->mt.fdwrite(fd, data.data(), (int32_t)data.size(), &at), 0);
  for (int64_t size : {INT64_MAX, INT64_MAX - 100, (int64_t)1 << 62}) {
    void* addr = nullptr;
    int64_t len = 0;
    ASSERT_EQ(fd->mt.fdmmap(fd, at + 100, size, &addr, &len), 0) << size;
    EXPECT_EQ(len, 4900) << size;
    EXPECT_EQ(((const char*)addr)[len - 1], 'w');
    ASSERT_EQ(fd->mt.fdunmap(fd, at + 100, size, addr), 0);
  }
  fd->mt.fdclose(fd);
}

// ------------------------------------------------------------ block factor

// The utility open rounds the segment size to the least common multiple
// of the stored block factor and 32; a factor whose multiple leaves 32
// bits rounds nothing instead of rounding to a truncated multiple.
TEST_F(Bounds, StoredBlockFactorBeyondItsMultiple) {
  struct Case {
    int32_t blockfactor;
    int64_t want;
  };
  const Case cases[] = {{(1 << 27) + 1, 100}, {INT32_MAX, 100}, {INT32_MAX / 32, INT32_MAX / 32 * 32}};
  for (const Case& c : cases) {
    Lib lib;
    DA_OPNSTR r = Request("T");
    r.flags = DA_OF_COMPRESS;
    memcpy(r.diskcomp, "RYXORLLC", 8);
    r.idxsegsize = 1000;
    DA_FCB* fcb = nullptr;
    ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
    int64_t xoe = fcb->dshdr.links[DA_LINK_XOE];
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    PatchValue<int32_t>(lib.Mdf("t"), (off_t)xoe + 64, c.blockfactor);
    DA_OPNSTR u = Request("T", DA_OMUTIL);
    u.idxsegsize = 100;
    ASSERT_EQ(daopfcb(lib.lib, &u, &fcb), 0);
    EXPECT_EQ(fcb->xoe.xoe.blockfactor, c.blockfactor);
    EXPECT_EQ(fcb->xoe.xoe.idxsegsize, c.want) << c.blockfactor;
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  }
}

}  // namespace bounds_test
