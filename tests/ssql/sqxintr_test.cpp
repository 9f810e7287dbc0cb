// An interrupt of a running plan: the dispatcher answers it at the first
// frame that is not an init, so that every step the terminate pass reaches
// has made its state, and marks the statement as stopped by an interrupt
// (which a LOOPS stop is not).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sqlgcb.h"
#include "sqltest.h"
#include "sqxstr.h"

namespace sqxintr_test {

struct Call {
  SQLOP* op;
  int32_t action;
};
std::vector<Call> calls;
SQLOP* child = nullptr;

// A parent: init pushes its open and its input's init; open pushes its
// input's open.
int32_t Parent(int32_t action, SQLOP* op, int32_t lastrc) {
  calls.push_back({op, action});
  auto* s = static_cast<SQSTEP*>(op->nodeinfo);
  if (action == SQX_INIT) {
    sqxpush(s->gcb, op, SQX_OPEN);
    sqxpush(s->gcb, child, SQX_INIT);
  } else if (action == SQX_OPEN) {
    sqxpush(s->gcb, child, SQX_OPEN);
  }
  return lastrc;
}

int32_t Child(int32_t action, SQLOP* op, int32_t lastrc) {
  calls.push_back({op, action});
  return lastrc;
}

class Interrupt : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    calls.clear();
  }
  SQLOP* Step(sqxstepfp_t fun) {
    SQLOP* op = sqlaloc(gcb, 122);
    SQSTEP* s = sqxstep(gcb, op);
    s->fun = fun;
    memset(s->name, ' ', sizeof s->name);
    return op;
  }
};

TEST_F(Interrupt, InitsRunThenTheFirstOtherFrameStops) {
  SQLOP* root = Step(Parent);
  child = Step(Child);
  gcb->interrupt = SQX_INT_ASKED;
  sqxpush(gcb, root, SQX_INIT);
  int32_t lastrc = 99;
  EXPECT_EQ(sqxdisp(gcb, &lastrc), SQX_RC_SUSPEND);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, root);
  EXPECT_EQ(calls[0].action, SQX_INIT);
  EXPECT_EQ(calls[1].op, child);
  EXPECT_EQ(calls[1].action, SQX_INIT);
  EXPECT_EQ(gcb->interrupt, SQX_INT_STOPPED);
  EXPECT_EQ(gcb->intstop, 1);
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(gcb->stack, nullptr);
}

TEST_F(Interrupt, ALoopsStopIsNoInterrupt) {
  SQLOP* root = Step(Parent);
  child = Step(Child);
  gcb->opt.restriction.loops = 1;
  sqxpush(gcb, root, SQX_INIT);
  int32_t lastrc = 99;
  EXPECT_EQ(sqxdisp(gcb, &lastrc), SQX_RC_SUSPEND);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(gcb->interrupt, SQX_INT_STOPPED);
  EXPECT_EQ(gcb->intstop, 0);
  gcb->opt.restriction.loops = -1;
}

}  // namespace sqxintr_test
