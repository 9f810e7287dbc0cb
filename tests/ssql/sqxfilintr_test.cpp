// An interrupt while a filter reads its table scan's rows itself: a filter
// whose condition rejects every row reads the whole table without handing
// a frame to the dispatcher, so it looks at the interrupt itself, before
// every row it reads (passing or not), as the dispatcher does before every
// frame.  Counted in rows read after the interrupt was asked, for each way
// the filter's rows are asked for: the filter's own getrec frame, a parent
// running the filter's getrec itself (sqxrows), and a filter over such a
// filter.  The run then stops as an interrupted run does.
#include <gtest/gtest.h>

#include <cstring>

#include "sqlgcb.h"
#include "sqltest.h"
#include "sqxexptest.h"
#include "sqxgfp.h"
#include "sqxsrc.h"
#include "sqxstr.h"

namespace sqxfilintr_test {

constexpr int64_t kTableRows = 200000;
constexpr int64_t kAskAt = 1000;
int64_t ask_at = kAskAt;  // the row read during which the interrupt comes (0: none)

int64_t rows_read = 0;
int64_t read_after = 0;  // rows read once the interrupt was asked
SQLOP* filter = nullptr;  // what the parents ask for rows

// The table scan: kTableRows rows; the interrupt is asked while row ask_at
// is read, as the connection's thread would store it.
int32_t Scan(int32_t action, SQLOP* op, int32_t) {
  if (action != SQX_GETREC) return 0;
  auto* s = static_cast<SQSTEP*>(op->nodeinfo);
  if (__atomic_load_n(&s->gcb->interrupt, __ATOMIC_RELAXED) == SQX_INT_ASKED) ++read_after;
  if (rows_read == kTableRows) return SQX_RC_EOF;
  if (++rows_read == ask_at) __atomic_store_n(&s->gcb->interrupt, SQX_INT_ASKED, __ATOMIC_RELAXED);
  return SQX_RC_DONE;
}

// A parent asking for rows through the frames.
int32_t FramesParent(int32_t action, SQLOP* op, int32_t lastrc) {
  auto* s = static_cast<SQSTEP*>(op->nodeinfo);
  if (action == SQX_GETREC) {
    sqxpush(s->gcb, op, -SQX_GETREC);
    sqxpush(s->gcb, filter, SQX_GETREC);
  }
  return lastrc;
}

// A parent running its input's getrec itself where it may, as the joins do.
int32_t DirectParent(int32_t action, SQLOP* op, int32_t lastrc) {
  auto* s = static_cast<SQSTEP*>(op->nodeinfo);
  if (action != SQX_GETREC && action != -SQX_GETREC) return lastrc;
  SQXCALL next;
  return sqxrows(
      s->gcb, op, next,
      [&](int32_t a, int32_t rc) {
        if (a == SQX_GETREC) next = SQXCALL{filter, SQX_GETREC, -SQX_GETREC};
        return rc;
      },
      action, lastrc);
}

class FilterInterrupt : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    gcb->valstack = sqlmem(gcb, 16 * (int64_t)sizeof(VALSTACK), 0);
    gcb->val_len = 16;
    gcb->gfp.sqxsrc = Scan;
    gcb->gfp.sqxfil = sqxfil;
    rows_read = read_after = 0;
    ask_at = kAskAt;
    filter = nullptr;
  }

  SQLOP* Step(int code, sqxstepfp_t fun) {
    SQLOP* op = sqlaloc(gcb, code);
    SQSTEP* s = sqxstep(gcb, op);
    s->fun = fun;
    memset(s->name, ' ', sizeof s->name);
    return op;
  }

  // A filter over `input` whose condition (1 = 2) no row passes, opened.
  SQLOP* Filter(SQLOP* input) {
    SQLOP* fil = Step(SQL_FIL, sqxfil);
    SQLOP* cond = Node(SQL_CEQ, {Num(1), Num(2)});
    sqltest::Finish(gcb, cond, nullptr, false);
    sqlset(gcb, fil, 1, input);
    sqlset(gcb, fil, 2, cond);
    return fil;
  }

  void Open(SQLOP* fil) {
    sqxpush(gcb, fil, SQX_OPEN);
    ASSERT_EQ(sqxdisp(gcb, nullptr), 0);
  }
};

TEST_F(FilterInterrupt, AFilterRejectingEveryRowStopsAtTheNextRowAfterTheInterrupt) {
  struct Case {
    const char* what;
    sqxstepfp_t parent;
    bool nested;  // a filter over the filter over the scan
  } cases[] = {
      {"the filter's getrec frame", FramesParent, false},
      {"a parent running the filter's getrec itself", DirectParent, false},
      {"a filter over the filter, its getrec frame", FramesParent, true},
      {"a filter over the filter, run by the parent itself", DirectParent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rows_read = read_after = 0;
    gcb->interrupt = 0;
    gcb->intstop = 0;
    gcb->preprc = 0;
    SQLOP* scan = Step(SQL_SRC, Scan);
    SQLOP* inner = Filter(scan);
    ASSERT_NO_FATAL_FAILURE(Open(inner));
    filter = inner;
    if (c.nested) {
      filter = Filter(inner);
      ASSERT_NO_FATAL_FAILURE(Open(filter));
    }
    ASSERT_TRUE(sqxfilframeless(inner)) << "the inner filter reads its scan itself";
    SQLOP* parent = Step(122, c.parent);
    sqxpush(gcb, parent, SQX_GETREC);
    int32_t lastrc = 99;
    EXPECT_EQ(sqxdisp(gcb, &lastrc), SQX_RC_SUSPEND);
    EXPECT_EQ(rows_read, kAskAt) << "no row read after the interrupt";
    EXPECT_EQ(read_after, 0);
    EXPECT_EQ(gcb->intstop, 1);
    EXPECT_EQ(gcb->interrupt, SQX_INT_STOPPED);
    EXPECT_EQ(gcb->preprc, 0);
    EXPECT_EQ(gcb->stack, nullptr);
  }
}

// Without an interrupt the same filters read the whole table and answer
// its end.
TEST_F(FilterInterrupt, WithoutAnInterruptTheWholeTableIsRead) {
  ask_at = 0;
  for (sqxstepfp_t p : {FramesParent, DirectParent}) {
    rows_read = 0;
    SQLOP* scan = Step(SQL_SRC, Scan);
    filter = Filter(scan);
    ASSERT_NO_FATAL_FAILURE(Open(filter));
    SQLOP* parent = Step(122, p);
    sqxpush(gcb, parent, SQX_GETREC);
    int32_t lastrc = 99;
    EXPECT_EQ(sqxdisp(gcb, &lastrc), 0);
    EXPECT_EQ(lastrc, SQX_RC_EOF);
    EXPECT_EQ(rows_read, kTableRows);
    EXPECT_EQ(gcb->intstop, 0);
  }
}

}  // namespace sqxfilintr_test
