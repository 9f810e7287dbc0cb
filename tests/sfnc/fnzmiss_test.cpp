// The missing-value convention, the argument helpers and the thread's
// function work area.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <cstring>

#include "../ssup/vvtest.h"
#include "fnc.h"
#include "fnctest.h"
#include "hsnum.h"
#include "vv.h"
#include "xm.h"
#include "znum.h"
#include "zstr.h"
#include "ztrans.h"

namespace fnzmiss_test {

// Only sixteen set top bits make a value missing. The patterns just short of that, such as
// 0xFFFEFFFFFFFFFFFF, minus infinity and the quiet NaNs 0x7FF8... and 0xFFF8..., must count as
// present, and fncismiss and zmiss have to agree on all of them.
TEST(FncMissing, TopSixteenBitsDecide) {
  struct Case {
    uint64_t bits;
    bool missing;
  };
  const Case cases[] = {
      {0xFFFFE40000000000ull, true},  {0xFFFFFF0000000000ull, true}, {0xFFFFFE0000000000ull, true},
      {0xFFFF000000000001ull, true},  {0xFFFF123456789ABCull, true}, {0x7FF8000000000000ull, false},
      {0xFFF0000000000000ull, false}, {0xFFF8000000000000ull, false}, {0xFFFEFFFFFFFFFFFFull, false},
      {0x7FFFFFFFFFFFFFFFull, false}, {0, false},                     {0x3FF0000000000000ull, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fncismiss(DoubleOf(c.bits)) != 0, c.missing) << std::hex << c.bits;
    EXPECT_EQ(zmiss(DoubleOf(c.bits)) != 0, c.missing) << std::hex << c.bits;
  }
  EXPECT_EQ(BitsOf(fncmissing()), 0xFFFFFE0000000000ull);
  // The third byte carries the letter and counts down from 0xFD: "Z" lies 25 letters after "A",
  // and 0xFD - 25 is 0xE4.
  EXPECT_EQ(BitsOf(MissLetter('A')), 0xFFFFFD0000000000ull);
  EXPECT_EQ(BitsOf(MissLetter('Z')), 0xFFFFE40000000000ull);
  // ".a" is ".A", ".-" is "._".
  EXPECT_EQ(BitsOf(zmissv('a')), BitsOf(zmissv('A')));
  EXPECT_EQ(BitsOf(zmissv('-')), 0xFFFFFF0000000000ull);
  EXPECT_EQ(BitsOf(zmissv('B')), 0xFFFFFC0000000000ull);
}

TEST(FncMissing, ShortStorageKeepsTheLeadingBytes) {
  const double b = MissLetter('B');
  unsigned char stored[8];
  double back = 0;
  hscftrc(b, stored, 3);
  hsrftrc(stored, 3, &back);
  EXPECT_EQ(BitsOf(back), 0xFFFFFC0000000000ull);
  // Two bytes hold just 0xFFFF, so the letter in the third byte is lost, but the top sixteen bits
  // survive and the value read back is still missing.
  hscftrc(b, stored, 2);
  hsrftrc(stored, 2, &back);
  EXPECT_EQ(BitsOf(back), 0xFFFF000000000000ull);
  EXPECT_TRUE(fncismiss(back));
}

TEST(FncMissing, SortOrder) {
  // "._" lowest, then ".", ".A" ... ".Z", then every number.
  const double order[] = {DoubleOf(0xFFFFFF0000000000ull), Dot(), MissLetter('A'), MissLetter('B'),
                          MissLetter('Z'), -1e300, 0, 1};
  // The missing values are NaNs, for which a plain < is false, so the order has to come from
  // zcomoff. The third byte falls from 0xFF for "._" to 0xE4 for ".Z" while the sort order rises.
  for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i)
    EXPECT_EQ(zcomoff(&order[i - 1], &order[i], -8, 0), -1) << i;
}

// fnzmiss walks from the given count down to argument 1 and returns the position it stops at, or
// 0. In the first site arguments 2 and 3 are both missing: a count of 3 gives 3, a count of 1
// gives 0. A left-out argument counts as missing.
TEST(FncArgs, FirstMissingFromTheLast) {
  Site a({N(1), N(Dot()), N(MissLetter('C'))});
  EXPECT_EQ(fnzmiss(a.p(), 3), 3);
  EXPECT_EQ(fnzmiss(a.p(), 1), 0);
  Site b({N(Dot()), N(2), N(3)});
  EXPECT_EQ(fnzmiss(b.p(), 3), 1);
  Site c({N(1), N(2), N(3)});
  EXPECT_EQ(fnzmiss(c.p(), 3), 0);
  Site d({N(1), Out(), N(3)});
  EXPECT_EQ(fnzmiss(d.p(), 3), 2);
  // A quiet NaN is not missing.
  Site e({N(DoubleOf(0x7FF8000000000000ull))});
  EXPECT_EQ(fnzmiss(e.p(), 1), 0);
}

// fnzbig takes the first and last position, cuts each number to an integer and stores argument i
// in j[i - 1]. It returns the position of the first argument out of range, or last + 1 when all
// fit: 40000 in second place gives 2 and leaves j[1] at -1, while three good numbers give 4.
// -32767 is the lowest value accepted here, as -32768 is refused.
TEST(FncArgs, SmallIntegers) {
  int j[4] = {-1, -1, -1, -1};
  Site a({N(12), N(40000), N(1)});
  EXPECT_EQ(fnzbig(a.p(), 1, 3, j), 2);
  EXPECT_EQ(j[0], 12);
  EXPECT_EQ(j[1], -1);
  Site b({N(12), N(31), N(1999.9)});
  EXPECT_EQ(fnzbig(b.p(), 1, 3, j), 4);
  EXPECT_EQ(j[0], 12);
  EXPECT_EQ(j[1], 31);
  EXPECT_EQ(j[2], 1999);
  Site c({N(-32767), N(-32768)});
  EXPECT_EQ(fnzbig(c.p(), 1, 2, j), 2);
  EXPECT_EQ(j[0], -32767);
  // Arguments from the second on go to their own elements.
  j[0] = j[1] = -1;
  EXPECT_EQ(fnzbig(b.p(), 2, 3, j), 4);
  EXPECT_EQ(j[0], -1);
  EXPECT_EQ(j[1], 31);
  // No number (an infinity, a NaN) stops the walk without a compare.
  Site d({N(INFINITY), N(DoubleOf(0x7FF8000000000000ull))});
  EXPECT_EQ(fnzbig(d.p(), 1, 2, j), 1);
  EXPECT_EQ(fnzbig(d.p(), 2, 2, j), 2);
}

// Body of a new thread. Its exit value is null on success, else the number of the first check that
// failed, so the joining test can show where it stopped.
void* WorkArea(void*) {
  FNCGCBSTR* g = (FNCGCBSTR*)vvgvlcb(12);
  if (g) return (void*)1;  // a new thread starts without one
  if (fnzinit() != 0) return (void*)2;
  g = (FNCGCBSTR*)vvgvlcb(12);
  if (!g || !g->bin || !g->gam || !g->poi || !g->scntab || !g->scnzeros) return (void*)3;
  if (g->bin->nsave != (long)0xFFE0000000000000ull) return (void*)4;
  for (double d : {g->bin->psave, g->trih, g->gam->alphasave, g->poi->lambdasave})
    if (BitsOf(d) != 0xC00921FB54442D18ull) return (void*)5;
  const char delims[] = " .<(+&!$*);^-/,%|";
  for (int c = 0; c < 256; ++c) {
    // strchr also finds the terminating zero of the string, so without the test for c != 0 byte 0
    // would be expected to be a delimiter.
    if ((*g->scntab)[c] != (c != 0 && strchr(delims, c) ? 1 : 0)) return (void*)6;
    if ((*g->scnzeros)[c] != 0) return (void*)7;
  }
  // A second call keeps the area.
  if (fnzinit() != 0 || vvgvlcb(12) != g) return (void*)8;
  return nullptr;
}

using FncWork = ProcessBlock;

TEST_F(FncWork, AreaOfTheCallingThread) {
  pthread_t t;
  ASSERT_EQ(vvcthrl(nullptr, 0, WorkArea, nullptr, 0, &t, 0), 0);
  // Starts as non-null, so only the null returned by the thread itself can pass the check below.
  void* rc = (void*)-1;
  ASSERT_EQ(pthread_join(t, &rc), 0);
  EXPECT_EQ(rc, nullptr);
}

// Without memory the thread is told so and goes on; nothing is stored.
void* NoMemory(void*) {
  XMGCB* m = xminit();
  const unsigned long saved = m->memsize;
  // With the limit at the present usage the pool cannot grow. The loop then uses up what the pool
  // still has free, so that fnzinit meets a failing allocation.
  xmemsize(m->cur_usage);
  for (int i = 0; i < 1000000 && xmalloc(XM_THREAD_POOL, 64, 0); ++i) {
  }
  const int rc = fnzinit();
  void* area = vvgvlcb(12);
  // The limit goes back before the results are looked at, so that an early return cannot leave it
  // lowered. The last check also needs it, as it calls fnzinit again on the same thread and
  // expects success.
  xmemsize(saved);
  if (rc != 2) return (void*)1;
  if (area) return (void*)2;
  if (fnzinit() != 0 || !vvgvlcb(12)) return (void*)3;
  return nullptr;
}

TEST_F(FncWork, NoMemoryIsAStatus) {
  pthread_t t;
  ASSERT_EQ(vvcthrl(nullptr, 0, NoMemory, nullptr, 0, &t, 0), 0);
  void* rc = (void*)-1;
  ASSERT_EQ(pthread_join(t, &rc), 0);
  EXPECT_EQ(rc, nullptr);
}

}  // namespace fnzmiss_test
