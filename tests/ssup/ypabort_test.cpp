// The message formatter under the abort jump: what a message scope changed
// (the capture on the caller's frame, the current line, the log line's
// attributes, the message queue) comes back when hsabort passes the frame.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "../../ssup/src/ypint.h"
#include "hs.h"
#include "vvtest.h"
#include "yp.h"

namespace ypabort_test {

class FormatterAbort : public ProcessBlock {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);  // the thread key of the jump buffer
    ProcessBlock::SetUp();
  }
};

// Sets a jump buffer, runs `body` below it and answers the jump value.
int UnderJumpBuffer(void (*body)()) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return -999;
  int v = setjmp(jb);
  if (v == 0) body();
  hssetabort(old, nullptr);
  return v;
}

// A print hook that abandons the request with status 77 on the first line.
int AbortingHook(void*, long, char*, long) { hsabort(77); }

// What the scopes change, taken before and compared after.
struct FormatterState {
  LINESTR* clinestr;
  YP_CAPTURE* capture;
  int xpqon;
  void* xpmsgq;
  void* xpmsgqc;
  char msgid;
  char logtype;
  int logcindent, logautocent, logvarssaved;
  int msgcindent;

  explicit FormatterState(const YPGCBSTR* y)
      : clinestr(y->clinestr),
        capture(y->capture),
        xpqon(y->xpqon),
        xpmsgq(y->xpmsgq),
        xpmsgqc(y->xpmsgqc),
        msgid(y->msgid),
        logtype(y->llinestr.type),
        logcindent(y->llinestr.cindent),
        logautocent(y->llinestr.autocent),
        logvarssaved(y->llinestr.varssaved),
        msgcindent(y->mlinestr.cindent) {}
  bool operator==(const FormatterState&) const = default;
};

TEST_F(FormatterAbort, AStatusMessageAbandonedInThePrintHookLeavesTheFormatterAsItWas) {
  YPGCBSTR* y = xpgcb();
  ASSERT_NE(y, nullptr);
  xpdest(YP_DMSG);  // the current line is the message line
  const FormatterState before(y);
  xpsetpm(AbortingHook, nullptr);
  // Through the queue swap and the log scope of xprelog, and the log scope
  // of xprlog.
  EXPECT_EQ(UnderJumpBuffer([] { xprelog(nullptr, 0, HS_RC_NOMEM); }), 77);
  EXPECT_TRUE(FormatterState(y) == before);
  EXPECT_EQ(UnderJumpBuffer([] { xprlog(HS_RC_NOMEM); }), 77);
  EXPECT_TRUE(FormatterState(y) == before);
  xpsetpm(nullptr, nullptr);
  // The formatter still works: a text copied out comes out whole.
  char buf[64];
  int n = xpsstr(buf, sizeof buf, "after %s", "the abort");
  EXPECT_EQ(std::string(buf, (size_t)n), "after the abort");
  xpdest(0);
}

char gOut[32];

// A frame that formats into its own capture when the abort comes.
[[noreturn]] void AbortInsideACapture() {
  yp::MsgScope scope;
  yp::MsgBegin(&scope, xpgcb(), gOut, sizeof gOut);
  hsabort(12);
}

TEST_F(FormatterAbort, TheCaptureOnAPassedFrameIsLetGo) {
  YPGCBSTR* y = xpgcb();
  ASSERT_NE(y, nullptr);
  const FormatterState before(y);
  EXPECT_EQ(before.capture, nullptr);
  EXPECT_EQ(UnderJumpBuffer(AbortInsideACapture), 12);
  EXPECT_TRUE(FormatterState(y) == before);
  // Later lines are written where they belong, not into the dead frame's
  // capture.
  HookLines hook;
  memset(gOut, 0, sizeof gOut);
  xpslog("a line of the log");
  EXPECT_EQ(hook.Texts(), (std::vector<std::string>{"a line of the log"}));
  EXPECT_EQ(gOut[0], '\0');
}

}  // namespace ypabort_test
