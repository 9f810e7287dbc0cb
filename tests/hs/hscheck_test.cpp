// Checks that run: the assert, the abort rule's canary (guard depth) and the
// restore records that hsabort puts back.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "hs.h"
#include "hscheck.h"
#include "hslist.h"

namespace hscheck_test {

TEST(Assert, HoldsQuietlyAndFailsLoudlyWithTheStemAndLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int evaluated = 0;
  HS_ASSERT(++evaluated == 1);  // checks are on in test builds
  EXPECT_EQ(evaluated, 1);
  const int line = __LINE__ + 1;
  auto broken = [] { HS_ASSERT(1 + 1 == 3); };
  EXPECT_DEATH(broken(), "Assertion failed: hscheck_test/" + std::to_string(line) + "\n");
}

TEST(Assert, AListWhoseNeighbourDoesNotPointBackStopsTheUnlink) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HS_LIST head, a, b;
  hslinit(&head);
  hslinstail(&head, &a);
  hslinstail(&head, &b);
  hslunlink(&a);
  EXPECT_EQ(head.next, &b);
  // b's link was overwritten by a stale copy: its neighbour no longer
  // points back at it.
  auto stale = [&] {
    b.prev = &a;
    hslunlink(&b);
  };
  EXPECT_DEATH(stale(), "Assertion failed: hslist/");
}

// ------------------------------------------------------------ the canary

// A guard object of the project's own, as a scope guard of real code holds
// one; the string is what a careless frame would hold beside it.
struct Planted {
  HS_GUARD guard;
  std::string text{"a frame between hssetabort and hsabort must not hold this"};
};

[[noreturn]] void DeepAbort(hs_int32_t rc) { hsabort(rc); }

// A frame between the jump buffer and the abort that holds a guard.
[[noreturn]] void PlantedFrame(hs_int32_t rc) {
  Planted planted;
  DeepAbort(rc + (int)planted.text.size() * 0);
}

// Sets a jump buffer and runs `body` below it; answers the jump value.
int UnderJumpBuffer(void (*body)(hs_int32_t), hs_int32_t rc) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return -999;
  int v = setjmp(jb);
  if (v == 0) body(rc);
  hssetabort(old, nullptr);
  return v;
}

TEST(Canary, AGuardPassedByTheJumpEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(hsgblinit(), 0);
  EXPECT_DEATH(UnderJumpBuffer(PlantedFrame, 5), "ABORT RULE: hsabort would pass 1 guard object");
}

TEST(Canary, GuardsAboveTheJumpBufferArePassedByNothing) {
  ASSERT_EQ(hsgblinit(), 0);
  const int depth = hsguarddepth;
  {
    HS_GUARD above;  // held by the frame that sets the buffer
    EXPECT_EQ(hsguarddepth, depth + 1);
    EXPECT_EQ(UnderJumpBuffer([](hs_int32_t rc) { DeepAbort(rc); }, 9), 9);
    EXPECT_EQ(hsguarddepth, depth + 1);
  }
  EXPECT_EQ(hsguarddepth, depth);
}

// A frame that sets a buffer of its own below a guard, puts the outer one
// back, then aborts to it: the outer buffer's mark still counts the guard
// as passed.
[[noreturn]] void InnerBufferThenAbort(hs_int32_t rc) {
  HS_GUARD live;
  jmp_buf inner;
  jmp_buf* outer = nullptr;
  hssetabort(&inner, &outer);
  hssetabort(outer, nullptr);
  DeepAbort(rc);
}

TEST(Canary, AnOuterBufferPutBackKeepsItsMark) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(hsgblinit(), 0);
  EXPECT_DEATH(UnderJumpBuffer(InnerBufferThenAbort, 3), "ABORT RULE");
}

// ------------------------------------------------------- restore records

struct Flag {
  HS_ABORTRST rst;  // first: the record is the flag
  int* where;
  int was;
  std::vector<int>* order;
};

void PutBack(HS_ABORTRST* rec) {
  Flag* f = reinterpret_cast<Flag*>(rec);
  *f->where = f->was;
  if (f->order) f->order->push_back(f->was);
}

// Sets *where to `value` until EndFlag; the abort path puts it back.
void SetFlag(Flag* f, int* where, int value, std::vector<int>* order = nullptr) {
  *f = Flag{{}, where, *where, order};
  hspushrst(&f->rst, PutBack);
  *where = value;
}

void EndFlag(Flag* f) {
  hspoprst(&f->rst);
  PutBack(&f->rst);
}

int gA = 0, gB = 0;
std::vector<int>* gOrder = nullptr;

[[noreturn]] void TwoFlagsThenAbort(hs_int32_t rc) {
  Flag a, b;
  SetFlag(&a, &gA, 1, gOrder);
  SetFlag(&b, &gB, 2, gOrder);
  DeepAbort(rc);
}

TEST(RestoreRecords, TheAbortPutsBackWhatTheFramesBelowTheBufferChanged) {
  ASSERT_EQ(hsgblinit(), 0);
  gA = 10;
  gB = 20;
  std::vector<int> order;
  gOrder = &order;
  int above = 30;
  Flag outer;
  SetFlag(&outer, &above, 31);  // above the buffer: stays
  EXPECT_EQ(UnderJumpBuffer(TwoFlagsThenAbort, 4), 4);
  gOrder = nullptr;
  EXPECT_EQ(gA, 10);
  EXPECT_EQ(gB, 20);
  EXPECT_EQ(order, (std::vector<int>{20, 10}));  // newest first
  EXPECT_EQ(above, 31);
  EndFlag(&outer);  // still the newest record: the aborted ones are unlinked
  EXPECT_EQ(above, 30);
}

TEST(RestoreRecords, AThreadEndedByTheAbortPutsBackAll) {
  ASSERT_EQ(hsgblinit(), 0);
  gA = 5;
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, nullptr,
                [](void*) -> void* {
                  Flag f;
                  SetFlag(&f, &gA, 6);
                  hsabort(1);  // no jump buffer: the thread ends
                },
                nullptr),
            0);
  pthread_join(t, nullptr);
  EXPECT_EQ(gA, 5);
}

// A long jump of its own leaves frames: their records and the record
// named are put back, newest first; the older ones stay linked.
TEST(RestoreRecords, UnwindingPutsBackDownToTheRecordNamed) {
  ASSERT_EQ(hsgblinit(), 0);
  int x = 0, y = 0, z = 0;
  std::vector<int> order;
  Flag a, b, c;
  SetFlag(&a, &x, 1, &order);
  SetFlag(&b, &y, 2, &order);
  SetFlag(&c, &z, 3, &order);
  hsunwindrst(&b.rst);
  EXPECT_EQ(order, (std::vector<int>{0, 0}));
  EXPECT_EQ(y, 0);
  EXPECT_EQ(z, 0);
  EXPECT_EQ(x, 1);
  Flag stranger;
  stranger.rst.prev = nullptr;
  hsunwindrst(&stranger.rst);  // not linked: nothing happens
  EXPECT_EQ(x, 1);
  EndFlag(&a);  // the newest record again
  EXPECT_EQ(x, 0);
}

TEST(RestoreRecords, UnlinkingOutOfOrderIsAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto misuse = [] {
    int x = 0, y = 0;
    Flag a, b;
    SetFlag(&a, &x, 1);
    SetFlag(&b, &y, 1);
    EndFlag(&a);
  };
  EXPECT_DEATH(misuse(), "Assertion failed: hsgbl/");
}

// A process held at a test stop stays held when something continues it
// (the kernel continues the stopped processes of a process group that
// becomes orphaned): it stops again at once and never runs on past the
// point; a kill ends it.  A point not named, and a point named with a count
// not yet reached, pass.
TEST(TestStop, AContinuedProcessStopsAgainAndNeverPassesThePoint) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("RYXO_TEST_STOP", "held:2", 1);
    hsteststop("other");
    hsteststop("held");
    hsteststop("held");
    _exit(7);  // ran past the stop
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(st)) << st;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_EQ(waitpid(pid, &st, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(st)) << "continue " << i << ": " << st;
    if (!WIFSTOPPED(st)) return;
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
}

}  // namespace hscheck_test
