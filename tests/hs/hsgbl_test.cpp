// The host-support global block, exit hooks, the abort jump and the
// traceback line.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "hs.h"
#include "hstest.h"
#include "testkit.h"

namespace hsgbl_test {

// Runs body in a thread of its own and waits for it; answers the thread's
// exit value.
void* InThread(void (*body)(void*), void* arg) {
  struct Start {
    void (*body)(void*);
    void* arg;
  } start{body, arg};
  pthread_t t;
  void* ret = (void*)0x1;
  EXPECT_EQ(pthread_create(
                &t, nullptr,
                [](void* p) -> void* {
                  auto* s = (Start*)p;
                  s->body(s->arg);
                  return (void*)0x2;
                },
                &start),
            0);
  pthread_join(t, &ret);
  return ret;
}

TEST(GlobalBlock, StartsOnceWithEverythingHungOnIt) {
  ASSERT_EQ(hsgblinit(), 0);
  HS_GCB* g = HSGCB;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(hsgblinit(), 0);
  EXPECT_EQ(HSGCB, g);
  EXPECT_EQ(g->keysmade, HS_KEY_ABORT | HS_KEY_EXIT | HS_KEY_BUF);
  EXPECT_NE(g->zultbgcb, nullptr);
  EXPECT_NE(g->hsmemgcb, nullptr);
  EXPECT_NE(g->xmgcb, nullptr);
  EXPECT_EQ(g->openlist, nullptr);
  EXPECT_EQ(g->xxopen, nullptr);
}

TEST(GlobalBlock, EndsAndStartsAgain) {
  ASSERT_EQ(hsgblinit(), 0);
  UnknownError(5);  // the thread's error-text buffer goes with the block
  ASSERT_EQ(hsaexit([](void*) { ADD_FAILURE() << "hook of an ended block ran"; }, nullptr), 0);
  EXPECT_EQ(hsgblterm(), 0);
  EXPECT_EQ(HSGCB, nullptr);
  EXPECT_EQ(hsgblterm(), 0);
  // Without the block, the per-thread services refuse or do nothing.
  EXPECT_EQ(hsaexit([](void*) {}, nullptr), HS_RC_SYSCALL);
  jmp_buf jb;
  EXPECT_EQ(hssetabort(&jb, nullptr), HS_RC_SYSCALL);
  EXPECT_EQ(hsgetabort(), nullptr);
  EXPECT_STREQ(UnknownError(6), "No error text. Code=6(0x6)\n");
  ASSERT_EQ(hsgblinit(), 0);
  EXPECT_EQ(HSGCB->keysmade, HS_KEY_ABORT | HS_KEY_EXIT | HS_KEY_BUF);
}

// ------------------------------------------------------------- exit hooks

struct Calls {
  std::vector<long> order;
};
Calls* gCalls;  // the hooks of the running test

void Record(void* arg) { gCalls->order.push_back((long)arg); }
void RecordNegative(void* arg) { gCalls->order.push_back(-(long)arg); }

TEST(ExitHooks, TenRunInOrderAndAnEleventhIsRefused) {
  ASSERT_EQ(hsgblinit(), 0);
  Calls calls;
  gCalls = &calls;
  hs_int32_t eleventh = 0;
  InThread(
      [](void* p) {
        for (long i = 1; i <= 10; ++i) ASSERT_EQ(hsaexit(Record, (void*)i), 0);
        *(hs_int32_t*)p = hsaexit(Record, (void*)11);
      },
      &eleventh);
  EXPECT_EQ(eleventh, HS_RC_SYSCALL);
  EXPECT_EQ(calls.order, (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(ExitHooks, RemoveTakesTheFirstMatchingPair) {
  ASSERT_EQ(hsgblinit(), 0);
  Calls calls;
  gCalls = &calls;
  InThread(
      [](void*) {
        hsaexit(Record, (void*)1);
        hsaexit(Record, (void*)2);
        hsaexit(Record, (void*)1);
        hsaexit(RecordNegative, (void*)1);
        hsuexit(Record, (void*)1);          // the first of the two
        hsuexit(RecordNegative, (void*)2);  // no such pair
        hsuexit(Record, (void*)3);          // no such pair
      },
      nullptr);
  EXPECT_EQ(calls.order, (std::vector<long>{2, 1, -1}));
}

TEST(ExitHooks, RemovingWhileHooksRunDoesNothing) {
  ASSERT_EQ(hsgblinit(), 0);
  Calls calls;
  gCalls = &calls;
  InThread(
      [](void*) {
        hsaexit([](void*) { hsuexit(Record, (void*)7); Record((void*)6); }, nullptr);
        hsaexit(Record, (void*)7);
      },
      nullptr);
  EXPECT_EQ(calls.order, (std::vector<long>{6, 7}));
}

TEST(ExitHooks, RemoveInAThreadWithoutHooks) {
  ASSERT_EQ(hsgblinit(), 0);
  InThread([](void*) { hsuexit(Record, nullptr); }, nullptr);
}

// ------------------------------------------------------------- abort jump

[[noreturn]] void Deep(hs_int32_t rc) { hsabort(rc); }

// Sets a jump buffer, aborts with rc below it and answers the jump value.
// Nothing on this path has a destructor.
int JumpValue(hs_int32_t rc, jmp_buf** before, jmp_buf** during) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return -999;
  *before = old;
  *during = hsgetabort();
  int v = setjmp(jb);
  if (v == 0) Deep(rc);
  hssetabort(old, nullptr);
  return v;
}

TEST(Abort, JumpsToTheBufferAndNestedBuffersRestore) {
  ASSERT_EQ(hsgblinit(), 0);
  EXPECT_EQ(hsgetabort(), nullptr);
  jmp_buf outer;
  ASSERT_EQ(hssetabort(&outer, nullptr), 0);
  jmp_buf* before = nullptr;
  jmp_buf* during = nullptr;
  EXPECT_EQ(JumpValue((hs_int32_t)0x80000408, &before, &during), (int)0x80000408);
  EXPECT_EQ(before, &outer);
  EXPECT_NE(during, &outer);
  EXPECT_NE(during, nullptr);
  EXPECT_EQ(hsgetabort(), &outer);
  hssetabort(nullptr, nullptr);
  EXPECT_EQ(hsgetabort(), nullptr);
}

TEST(Abort, WithoutABufferEndsOnlyItsThread) {
  ASSERT_EQ(hsgblinit(), 0);
  Calls calls;
  gCalls = &calls;
  void* ret = InThread(
      [](void*) {
        hsaexit(Record, (void*)1);  // hooks still run when the thread is ended
        hsabort(42);
      },
      nullptr);
  EXPECT_EQ(ret, nullptr);  // not the body's normal return value
  EXPECT_EQ(calls.order, (std::vector<long>{1}));
  // Each thread has its own buffer: one set here is not seen there.
  jmp_buf mine;
  ASSERT_EQ(hssetabort(&mine, nullptr), 0);
  jmp_buf* theirs = &mine;
  InThread([](void* p) { *(jmp_buf**)p = hsgetabort(); }, &theirs);
  EXPECT_EQ(theirs, nullptr);
  hssetabort(nullptr, nullptr);
}

// -------------------------------------------------------------- traceback

TEST(Traceback, OneLogLineUnderTheLock) {
  ASSERT_EQ(hsgblinit(), 0);
  testkit::CaptureStdout cap;
  hstbtraceback(11, nullptr);
  std::string out = cap.Finish();
  EXPECT_TRUE(IsLogLine(out, "RYXO", "<<RYXOTB: SIG=11 Thread=" + std::to_string(gettid()) + "\n"))
      << out;
  // The lock is free again.
  EXPECT_EQ(pthread_mutex_trylock(&HSGCB->zultbgcb->lock), 0);
  pthread_mutex_unlock(&HSGCB->zultbgcb->lock);
}

}  // namespace hsgbl_test
