/*
 * Checks the small helpers under the table code: allocating row buffers and placing rows in them,
 * sequence and random numbers, the choice of a library path, and the test whether a file may be
 * mapped. The row buffer tests work on plain structures and need no start-up. The others go
 * through the control block dagcb, whose seeds, limits and descriptor some tests set directly.
 * Tests that must run before start-up, or set options for it, do without the Helpers fixture.
 */
#include <sys/resource.h>

#include "libtest.h"

namespace dahelp_test {

using namespace libtest;

class Helpers : public Storage {};

// A buffer holds 100 bytes times 10 rows times 1 block, 1000 bytes. One dafriob call releases
// records and buffers together.
TEST(RowBuffers, ThreeBuffersOfTenRows) {
  DA_IOB* v = nullptr;
  int32_t bufsize = 0;
  ASSERT_EQ(damkiob(100, 10, 1, 3, &v, &bufsize), 0);
  EXPECT_EQ(bufsize, 1000);
  // Records first, then the buffers, one allocation.
  EXPECT_EQ(v[0].bufptr, (char*)v + 3 * sizeof(DA_IOB));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(v[i].bufptr, v[0].bufptr + 1000 * i);
    EXPECT_EQ(v[i].numobs, -1);
    EXPECT_EQ(v[i].locator, -1);
    EXPECT_EQ(v[i].obsvec, nullptr);
    memset(v[i].bufptr, 'a' + i, 1000);
  }
  dafriob(v);
}

// Each buffer has 7 * 5 * 2 = 70 bytes and 5 * 2 = 10 row numbers, so the first buffer starts
// after 30 row numbers.
TEST(RowBuffers, RowVectorsBetweenRecordsAndBuffers) {
  DA_IOB* v = nullptr;
  int32_t bufsize = 0;
  ASSERT_EQ(damdiob(7, 5, 2, 3, &v, &bufsize), 0);
  EXPECT_EQ(bufsize, 70);
  EXPECT_EQ((char*)v[0].obsvec, (char*)v + 3 * sizeof(DA_IOB));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(v[i].obsvec, v[0].obsvec + 10 * i);
    EXPECT_EQ(v[i].bufptr, (char*)(v[0].obsvec + 30) + 70 * i);
    EXPECT_EQ(v[i].numobs, -1);
    for (int k = 0; k < 10; k++) v[i].obsvec[k] = k;
    memset(v[i].bufptr, 'x', 70);
  }
  dafriob(v);
}

TEST(RowBuffers, BadSizes) {
  struct Case {
    int32_t obslen, bf, mb, n;
  };
  // Every size must be positive. The last two cases have products of 2^32, which 32-bit arithmetic
  // would wrap to 0.
  const Case cases[] = {{0, 10, 1, 3},     {100, 0, 1, 3},          {100, 10, 0, 3},
                        {100, 10, 1, 0},   {-1, 10, 1, 3},          {65536, 65536, 1, 1},
                        {1, 65536, 65536, 1}};
  for (const Case& c : cases) {
    // The odd starting values show that a refusal sets the pointer to null but leaves the size
    // alone.
    DA_IOB* v = (DA_IOB*)1;
    int32_t bufsize = -7;
    EXPECT_EQ(damkiob(c.obslen, c.bf, c.mb, c.n, &v, &bufsize), DA_RC_INVALID)
        << c.obslen << " " << c.bf << " " << c.mb << " " << c.n;
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(bufsize, -7);
  }
}

TEST(RowBuffers, PlacingRows) {
  DA_IOB* v = nullptr;
  int32_t bufsize = 0;
  ASSERT_EQ(damkiob(100, 10, 1, 3, &v, &bufsize), 0);
  DA_IOCB iocb;
  memset(&iocb, 0, sizeof iocb);
  iocb.iobvec = v;
  iocb.numbuf = 3;
  iocb.bufsize = bufsize;
  iocb.obsperbuf = 10;
  char row[100];
  memset(row, 'r', sizeof row);

  hs_obsno_t rel = 0;
  // The row number goes in counted from 0 and comes back as the next one; the result is the buffer
  // used, counted from 1.
  EXPECT_EQ(daadobs(&iocb, row, &rel), 1);
  EXPECT_EQ(rel, 1);
  EXPECT_EQ(v[0].numobs, 1);
  EXPECT_EQ(memcmp(v[0].bufptr, row, 100), 0);
  EXPECT_EQ(daadobs(&iocb, row, &rel), 1);
  EXPECT_EQ(v[0].numobs, 2);

  rel = 10;
  row[0] = 's';
  EXPECT_EQ(daadobs(&iocb, row, &rel), 2);
  EXPECT_EQ(v[1].numobs, 1);
  EXPECT_EQ(v[1].bufptr[0], 's');
  // Row 25 is slot 5 of the third buffer: 5 rows of 100 bytes, offset 500.
  EXPECT_EQ(daobs2p(&iocb, 25), v[2].bufptr + 500);

  // Rows outside the buffers are refused, nothing written.
  for (hs_obsno_t bad : {(hs_obsno_t)-1, (hs_obsno_t)30, (hs_obsno_t)INT64_MAX}) {
    rel = bad;
    EXPECT_EQ(daadobs(&iocb, row, &rel), -1) << bad;
    EXPECT_EQ(rel, bad);
    EXPECT_EQ(daobs2p(&iocb, bad), nullptr) << bad;
  }
  iocb.obsperbuf = 0;
  EXPECT_EQ(daobs2p(&iocb, 0), nullptr);
  dafriob(v);
}

TEST_F(Helpers, Sequence) {
  EXPECT_EQ(dagenseq(), 1u);
  EXPECT_EQ(dagenseq(), 2u);
  EXPECT_EQ(dagenseq(), 3u);
}

TEST_F(Helpers, RandomSequence) {
  for (int i = 0; i < 100; i++) EXPECT_EQ(dagenranseq(1), 0);
  EXPECT_EQ(dagenranseq(0), 0);
  EXPECT_EQ(dagenranseq(-5), 0);
  // A fixed seed makes the counts repeatable. An even spread is 100 per value, so the floor of 50
  // is loose.
  dagcb->ranseqSeed = 12345;
  std::vector<int> seen(10);
  for (int i = 0; i < 1000; i++) {
    int32_t r = dagenranseq(10);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 10);
    seen[(size_t)r]++;
  }
  for (int n : seen) EXPECT_GT(n, 50);
  // The same seed gives the same draws.
  dagcb->ranseqSeed = 12345;
  int32_t a = dagenranseq(1000);
  dagcb->ranseqSeed = 12345;
  EXPECT_EQ(dagenranseq(1000), a);
}

TEST_F(Helpers, LibraryRandomPath) {
  testkit::TempDir d;
  LibReq r(d.path());
  r.flags = DA_LSF_NOFILE;
  DA_LIB* lp = nullptr;
  ASSERT_EQ(dagtlib(r.get(), &lp), 0);
  for (int i = 0; i < 50; i++) {
    int32_t p = dagetranpath(lp, 3);
    EXPECT_GE(p, 0);
    EXPECT_LT(p, 3);
  }
  EXPECT_EQ(dagetranpath(lp, 1), 0);
  EXPECT_EQ(dagetranpath(lp, 0), 0);
  EXPECT_EQ(lp->mt.freelib(lp), 0);
}

// Without a control block the answer is no.
TEST(MapCheck, BeforeStartUp) { EXPECT_EQ(damapok(4096), 0); }

TEST_F(Helpers, MapDefaults) {
  EXPECT_EQ(damapok(4096), 1);
  EXPECT_EQ(damapok(0x3FFFFFFF), 1);
  EXPECT_EQ(damapok(0x40000000), 0);
  EXPECT_EQ(damapok(-1), 0);
  // No image size, no mapping.
  int fd = dagcb->procfd;
  dagcb->procfd = -1;
  EXPECT_EQ(damapok(4096), 0);
  // Put back so that the real descriptor is not lost to the control block.
  dagcb->procfd = fd;
}

TEST(MapCheck, LimitFromTheOptions) {
  OptionBlock ob;
  // Set before dainit, which reads the options; the limit itself is still allowed.
  ASSERT_EQ(ob.SetInt("MMAPLIMIT", 1000), 0);
  ASSERT_EQ(dainit(), 0);
  EXPECT_EQ(damapok(1000), 1);
  EXPECT_EQ(damapok(1001), 0);
  daterm();
}

// The lambda reports by text, empty for success, and the parent checks it.
TEST_F(Helpers, MapAddressSpaceLimit) {
  std::string r = InChild([]() -> std::string {
    struct rlimit rl;
    getrlimit(RLIMIT_AS, &rl);
    long pages = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f || fscanf(f, "%ld", &pages) != 1) return "statm";
    fclose(f);
    // The first number in statm is the program's total size in pages.
    rlim_t image = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
    rl.rlim_cur = image + 64 * 1024 * 1024;
    if (setrlimit(RLIMIT_AS, &rl) != 0) return "setrlimit";
    if (damapok(4096) != 1) return "4096 refused";
    // About 64 MiB is left under the limit: enough for the first request, but less than the 256
    // MiB now to be kept free.
    dagcb->mmaplowmem = 256 * 1024 * 1024;
    if (damapok(4096) != 0) return "low memory not seen";
    return "";
  });
  EXPECT_EQ(r, "");
}

}  // namespace dahelp_test
