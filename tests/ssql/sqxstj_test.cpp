// The spool step, run through the dispatcher under a driver that reads,
// rewinds and reopens it by script over a scripted child: rows passed up
// and replayed in order across pages (spilled to the dump file), reads of
// the child after a rewind before its end, reopen over a pass-through
// child and any other, slot sizes, and its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "../ssupio/xdskit.h"
#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxgfp.h"
#include "sqxstj.h"
#include "sqxkit.h"
#include "sqxstr.h"

namespace sqxstj_test {

using sqxkit::Said;
using sqxkit::Step;

// The child: rows numbered from 0, the number as a double at 0 (when the
// row is long enough), then a pattern of the number to the row's end.
struct Child {
  int64_t rows = 0;
  int64_t next = 0;
  int64_t reads = 0;
  int reopens = 0;
  bool slot_seen = true;  // every row was built where the spool pointed
} child;
SQLOP* stj_node = nullptr;

std::string Row(int64_t k, int64_t len) {
  std::string s((size_t)len, (char)('a' + k % 26));
  const double d = (double)k;
  if (len >= 8) memcpy(&s[0], &d, 8);
  return s;
}

int32_t ChildStep(int32_t action, SQLOP* op, int32_t lastrc) {
  if (action == SQX_REOPN) {
    child.next = 0;
    ++child.reopens;
  }
  if (action != SQX_GETREC) return lastrc;
  ++child.reads;
  if (child.next == child.rows) return SQX_RC_EOF;
  SQSTEP* u = Step(op);
  if (u->buf != Step(stj_node)->source[1]) child.slot_seen = false;
  const std::string r = Row(child.next++, u->bufleng);
  if (u->bufleng) memcpy(u->buf, r.data(), r.size());
  return 0;
}

// The driver's script: g getrec, w rewind, r reopen.  What it saw, one
// entry per command: the row's number, "eof", or "rc N" for a rewind or
// reopen.
std::string script;
size_t pc = 0;
std::vector<std::string> seen;
bool rows_whole = true;  // every row delivered is the child's row, byte for byte

int32_t Next(SQL_GCB* gcb, SQLOP* op, SQLOP* t) {
  if (pc == script.size()) {
    sqxpush(gcb, t, SQX_CLOSE);
    return 0;
  }
  const char c = script[pc++];
  const int32_t a = c == 'g' ? SQX_GETREC : c == 'w' ? SQX_REWIND : SQX_REOPN;
  sqxpush(gcb, op, -a);
  sqxpush(gcb, t, a);
  return 0;
}

int32_t Driver(int32_t action, SQLOP* op, int32_t lastrc) {
  // The input is started and opened as the sink does it.
  if (action == SQX_INIT || action == SQX_OPEN) return sqxkit::Sink(action, op, lastrc);
  SQL_GCB* gcb = Step(op)->gcb;
  SQLOP* t = sqwget(op, 0);
  SQSTEP* in = Step(t);
  switch (action) {
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      in->buf = static_cast<char*>(sqlmem(gcb, in->bufleng + 8, 0));
      return Next(gcb, op, t);
    case -SQX_GETREC:
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF) {
        seen.push_back("eof");
      } else {
        double d = -1;
        if (in->bufleng >= 8) memcpy(&d, in->buf, 8);
        seen.push_back(std::to_string((long)d));
        if (in->bufleng >= 8 && std::string(in->buf, (size_t)in->bufleng) != Row((int64_t)d, in->bufleng))
          rows_whole = false;
      }
      return Next(gcb, op, t);
    case -SQX_REWIND:
    case -SQX_REOPN:
      if (lastrc < 0) return lastrc;
      seen.push_back("rc " + std::to_string(lastrc));
      return Next(gcb, op, t);
    default:
      return lastrc;
  }
}

class Spool : public sqxkit::Steps {
 protected:
  void Fresh() override {
    gcb->opt.bufsiz = 1000;  // small work pages
    child = Child{};
    script.clear();
    pc = 0;
    seen.clear();
    rows_whole = true;
  }
  // driver <- spool <- child of `rows` rows of `len` bytes; the child is a
  // pass-through step (EXTR) or a filter step.
  void Plan(int64_t rows, int64_t len, bool extr = false) {
    child.rows = rows;
    SQLOP* c = sqlaloc(gcb, extr ? SQL_EXTR : SQL_FIL);
    SQSTEP* cu = sqxstep(gcb, c);
    cu->fun = ChildStep;
    cu->bufleng = len;
    memcpy(cu->name, "sqxfeed ", 8);
    stj = sqlaloc(gcb, SQL_STJ);
    SQSTEP* su = sqxstep(gcb, stj);
    su->fun = gcb->gfp.sqxstj;
    su->bufleng = len;
    memcpy(su->name, "sqxstj  ", 8);
    sqlset(gcb, stj, 1, c);
    stj_node = stj;
    U(Top(stj))->fun = Driver;
  }
  int32_t Run(const std::string& s, std::vector<std::string>* log = nullptr) {
    script = s;
    return Steps::Run(log);
  }
  // Rows slots per spool page for rows of `len` bytes.
  int64_t PerPage(int64_t len) { return sqxbsiz(gcb) / ((len + 7) / 8 * 8); }
  static std::string Rep(const std::string& s, int n) {
    std::string r;
    for (int k = 0; k < n; ++k) r += s;
    return r;
  }
  static std::vector<std::string> Seq(int64_t from, int64_t to) {
    std::vector<std::string> v;
    for (int64_t k = from; k < to; ++k) v.push_back(std::to_string(k));
    return v;
  }
  static std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  }
  SQLOP* stj = nullptr;
};

TEST_F(Spool, AnEmptyChildEndsAtOnceAndARewindFindsNothing) {
  Plan(0, 16);
  ASSERT_EQ(Run("gwgg"), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"eof", "rc 1", "eof", "eof"}));
  EXPECT_EQ(child.reads, 1) << "the child's end is kept";
}

TEST_F(Spool, RowsAreReplayedInOrderAcrossPagesAfterARewind) {
  // Rows of 1000 bytes, over five pages: three memory pages, the older
  // ones through the dump file.
  const int64_t len = 1000, per = PerPage(len), n = 5 * per - 3;
  ASSERT_GE(per, 2);
  Plan(n, len);
  const int32_t opens = Block()->bs_opens;
  const std::string read_all = Rep("g", (int)n + 1);
  ASSERT_EQ(Run(read_all + "w" + read_all + "w" + "gg"), 0);
  EXPECT_EQ(seen, Cat({Seq(0, n), {"eof", "rc 0"}, Seq(0, n), {"eof", "rc 0"}, Seq(0, 2)}));
  EXPECT_EQ(child.reads, n + 1) << "replayed rows are not read again";
  EXPECT_TRUE(child.slot_seen) << "the child builds each row in its spool slot";
  EXPECT_TRUE(rows_whole);
  EXPECT_EQ(Block()->bs_opens, opens + 1) << "pages beyond the third went through the dump file";
}

TEST_F(Spool, ARewindBeforeTheChildsEndReplaysThenReadsOnAndSpoolsTheNewRows) {
  const int64_t len = 1000, per = PerPage(len);
  struct Case {
    const char* name;
    int64_t first;  // rows read before the rewind
  } cases[] = {{"within the first page", 3}, {"exactly one page", per}, {"into the fourth page", 3 * per + 2}};
  const int64_t n = 5 * per;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Again();
    Plan(n, len);
    const std::string all = Rep("g", (int)n + 1);
    ASSERT_EQ(Run(Rep("g", (int)c.first) + "w" + all + "w" + all), 0);
    EXPECT_EQ(seen, Cat({Seq(0, c.first), {"rc 0"}, Seq(0, n), {"eof", "rc 0"}, Seq(0, n), {"eof"}}));
    EXPECT_EQ(child.reads, n + 1);
    EXPECT_TRUE(rows_whole);
  }
}

TEST_F(Spool, ReopenReplaysAPassThroughChildAndRunsAnyOtherAgain) {
  for (bool extr : {true, false}) {
    SCOPED_TRACE(extr ? "EXTR" : "FIL");
    Again();
    const int64_t n = 2 * PerPage(24) + 1;
    Plan(n, 24, extr);
    const std::string all = Rep("g", (int)n + 1);
    ASSERT_EQ(Run("ggg" "r" + all + "r" "gg"), 0);
    EXPECT_EQ(seen, Cat({Seq(0, 3), {"rc 0"}, Seq(0, n), {"eof", "rc 0"}, Seq(0, 2)}));
    EXPECT_EQ(child.reopens, extr ? 0 : 2);
    // Over EXTR: 3 rows read, then the rest after the replay of those 3.
    EXPECT_EQ(child.reads, extr ? n + 1 : 3 + (n + 1) + 2);
    EXPECT_TRUE(rows_whole);
  }
}

TEST_F(Spool, SlotsAreTheRowLengthRoundedUpToEight) {
  struct Case {
    int64_t len, reclen;
  } cases[] = {{16, 16}, {13, 16}, {8, 8}, {1, 8}, {0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    Again();
    const int64_t n = 2 * sqxbsiz(gcb) / c.reclen + 5;  // onto a third page
    Plan(n, c.len);
    ASSERT_EQ(Run(Rep("g", (int)n + 1) + "w" + Rep("g", (int)n + 1)), 0);
    auto* s = static_cast<STJ*>(Step(stj)->stephook);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->reclen, c.reclen);
    EXPECT_EQ(s->maxrecs, sqxbsiz(gcb) / c.reclen);
    EXPECT_EQ(seen.size(), (size_t)(2 * n + 3));
    EXPECT_EQ(seen[(size_t)n], "eof");
    EXPECT_EQ(seen.back(), "eof");
    if (c.len >= 8) {
      EXPECT_EQ(seen[(size_t)(2 * n + 1)], std::to_string(n - 1));
    }
    EXPECT_TRUE(rows_whole);
  }
}

TEST_F(Spool, ARowLongerThanAPageFailsTheOpen) {
  const int64_t len = sqxbsiz(gcb) + 1;
  Plan(3, len);
  std::vector<std::string> log;
  EXPECT_EQ(Run("g", &log), SQX_RC_INTERNAL);
  EXPECT_TRUE(Said(log, "A row of " + std::to_string(len) + " bytes does not fit")) << (log.empty() ? "" : log[0]);
  EXPECT_EQ(child.reads, 0);
}

TEST_F(Spool, APageThatCannotBeReadBackFails) {
  const int64_t len = 1000, per = PerPage(len), n = 5 * per;
  Plan(n, len);
  // Once every row is spooled and the spool rewound, the dump-file slot of
  // page 2 (whose memory page now holds page 5) is lost.
  std::string s = Rep("g", (int)n + 1) + "w" + Rep("g", (int)per) + "g";
  script = s;
  ASSERT_EQ(sqlcg(gcb), 0);
  HookLines hook;
  // Run the script up to the rewind, then break the buffer and go on.
  const size_t at_rewind = (size_t)n + 2;
  struct Breaker {
    static int32_t Fun(int32_t action, SQLOP* op, int32_t lastrc) {
      if (action == -SQX_REWIND && lastrc == 0) {
        auto* st = static_cast<STJ*>(Step(sqwget(op, 0))->stephook);
        st->ctl->handles[1] = 4096;  // a slot never reserved
      }
      return Driver(action, op, lastrc);
    }
  };
  Step(gcb->sqltree)->fun = Breaker::Fun;
  EXPECT_EQ(sqxexec(gcb, 3, 0), SQX_RC_INTERNAL);
  sqxcgcl(gcb);
  EXPECT_EQ(seen.size(), at_rewind + (size_t)per);
  EXPECT_TRUE(Said(hook.Texts(), "cannot be read back"));
}

TEST_F(Spool, UnknownActionsPassTheLastResultOn) {
  Plan(1, 8);
  gcb->stack = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(gcb->gfp.sqxstj(77, stj, 5), 5);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("spool step was sent action 77"), std::string::npos) << said;
  EXPECT_EQ(gcb->stack, nullptr);
}

TEST_F(Spool, TheDebugBuildRefusesANodeWithConditionsOrAssignments) {
  const int saved = hsdebugbuild;
  for (int child_no : {5, 2, 6}) {
    SCOPED_TRACE(child_no);
    Again();
    Plan(2, 8);
    sqlset(gcb, stj, child_no, sqlaloc(gcb, SQL_ERLY));
    hsdebugbuild = 1;
    std::vector<std::string> log;
    const int32_t rc = Run("gg", &log);
    hsdebugbuild = saved;
    EXPECT_EQ(rc, SQX_RC_INTERNAL);
    EXPECT_TRUE(Said(log, child_no == 2 ? "has a condition" : "assignments")) << (log.empty() ? "" : log[0]);
    EXPECT_TRUE(seen.empty());
  }
}

}  // namespace sqxstj_test
