// Thread gates: post and wait in either order, the test answer, clearing,
// and ending a thread through the gate module.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include "testkit.h"
#include "vv.h"

namespace xytgate_test {

class Gate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(xytgini(&g_), 0); }
  void TearDown() override { xytgtrm(&g_); }
  int Wait() {
    int code = -1;
    GATE* list[] = {&g_};
    EXPECT_EQ(xytgwt(&code, 1, 0, list), 0);
    return code;
  }
  GATE g_;
};

TEST_F(Gate, PostBeforeWaitReturnsAtOnce) {
  int code = -1;
  EXPECT_EQ(xytgtst(&g_, &code), 0);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(xytgpst(&g_, 17), 0);
  EXPECT_EQ(Wait(), 17);
  // The gate stays posted until cleared; a second post replaces the code.
  EXPECT_EQ(xytgtst(&g_, &code), VV_RC_GATEPOSTED);
  EXPECT_EQ(code, 17);
  EXPECT_EQ(xytgpst(&g_, 18), 0);
  EXPECT_EQ(xytgtst(&g_, nullptr), VV_RC_GATEPOSTED);
  EXPECT_EQ(Wait(), 18);
  EXPECT_EQ(xytgclr(&g_), 0);
  EXPECT_EQ(xytgtst(&g_, &code), 0);
  EXPECT_EQ(g_.status & (VV_GATE_POSTED | VV_GATE_WAITING), 0);
}

TEST_F(Gate, WaiterIsWokenByThePost) {
  struct Arg {
    GATE* g;
    int code = -1;
    pid_t tid = 0;
  } arg{&g_};
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, nullptr,
                [](void* p) -> void* {
                  Arg* a = static_cast<Arg*>(p);
                  a->tid = xytself();
                  GATE* list[] = {a->g};
                  xytgwt(&a->code, 1, 0, list);
                  return nullptr;
                },
                &arg),
            0);
  // Post only once the waiter is recorded, so that the wait really sleeps.
  for (;;) {
    pthread_mutex_lock(&g_.mut);
    bool waiting = (g_.status & VV_GATE_WAITING) != 0;
    pid_t tid = g_.tid;
    pthread_mutex_unlock(&g_.mut);
    if (waiting) {
      EXPECT_NE(tid, 0);
      break;
    }
    sched_yield();
  }
  EXPECT_EQ(xytgpst(&g_, 5), 0);
  pthread_join(t, nullptr);
  EXPECT_EQ(arg.code, 5);
  EXPECT_EQ(g_.tid, 0);
  EXPECT_EQ(xytgtst(&g_, nullptr), VV_RC_GATEPOSTED);
}

TEST(GateThread, SelfIsTheThreadId) { EXPECT_EQ(xytself(), gettid()); }

TEST(GateThread, DeletingAnotherThreadIsRefused) {
  testkit::CaptureStdout cap;
  EXPECT_EQ(xytdel(gettid() + 100000, 0), 0);
  std::string out = cap.Finish();
  EXPECT_NE(out.find("(xytdel): Unsupported thread deletion sequence detected.\n"), std::string::npos);
  EXPECT_NE(out.find("(xytdel): Operation not performed.\n"), std::string::npos);
  EXPECT_NE(out.find("(xytdel): File:xytgate.cpp  Line:"), std::string::npos) << out;
}

TEST(GateThread, DeletingItselfEndsTheThread) {
  pthread_t t;
  static bool after = false;
  ASSERT_EQ(pthread_create(
                &t, nullptr,
                [](void*) -> void* {
                  xytdel(gettid(), 0);
                  after = true;
                  return (void*)1;
                },
                nullptr),
            0);
  void* result = (void*)7;
  pthread_join(t, &result);
  EXPECT_EQ(result, nullptr);
  EXPECT_FALSE(after);
}

}  // namespace xytgate_test
