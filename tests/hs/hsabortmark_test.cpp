// Where hsabort lands among the thread's marks: deep nesting, many buffers
// set and put back before the abort, an outer buffer put back past inner
// ones, and two threads setting marks at once.  A landing on the wrong mark
// shows in the restore records it puts back, and in test builds (checks on)
// in the guard depth: each frame holds a guard above its buffer, so a jump
// to an outer mark would pass guards and end the process.
// threads: these tests start threads (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>

#include <csetjmp>
#include <vector>

#include "hs.h"
#include "hscheck.h"

namespace hsabortmark_test {

// A restore record that sets *where to 1 until it ends; put back, *where
// is 0 again.
struct Flag {
  HS_ABORTRST rst;  // first: the record is the flag
  int* where;
};

void Clear(HS_ABORTRST* rec) { *reinterpret_cast<Flag*>(rec)->where = 0; }

void SetFlag(Flag* f, int* where) {
  f->where = where;
  hspushrst(&f->rst, Clear);
  *where = 1;
}

void EndFlag(Flag* f) {
  hspoprst(&f->rst);
  Clear(&f->rst);
}

// One frame's view: its records set before and after its buffer, and what
// it saw when an abort landed on it.
struct Level {
  int before = 0, after = 0;
  int landed = 0;                          // the abort's value, 0 when none
  int beforeSeen = -1, afterSeen = -1;     // the records when it landed
};

struct Nesting {
  std::vector<Level> levels;
  int deepest = 0;
  int abortAt = -1;
  int churn = 0;  // buffers set and put back in each frame before going deeper
};

[[noreturn]] void DeepAbort(hs_int32_t rc) { hsabort(rc); }

// A buffer set and put back, as a frame that finished its work leaves it.
void SetAndPutBack() {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  ASSERT_EQ(hssetabort(&jb, &old), 0);
  ASSERT_EQ(hsgetabort(), &jb);
  hssetabort(old, nullptr);
}

// Frame `level`: a guard and a record above its buffer, a record below it;
// goes deeper, then (when it is the one named) aborts to its own buffer.
void Nest(Nesting* n, int level) {
  Level& l = n->levels[level];
  HS_GUARD above;
  Flag before;
  SetFlag(&before, &l.before);
  jmp_buf jb;
  jmp_buf* old = nullptr;
  ASSERT_EQ(hssetabort(&jb, &old), 0);
  const int v = setjmp(jb);
  if (v == 0) {
    Flag after;
    SetFlag(&after, &l.after);
    for (int i = 0; i < n->churn; ++i) SetAndPutBack();
    if (level < n->deepest) Nest(n, level + 1);
    if (level == n->abortAt) DeepAbort(1000 + level);
    EndFlag(&after);
  } else {
    l.landed = v;
    l.beforeSeen = l.before;
    l.afterSeen = l.after;
  }
  hssetabort(old, nullptr);
  EndFlag(&before);
}

void RunNesting(Nesting* n) {
  n->levels.assign((size_t)n->deepest + 1, Level{});
  Nest(n, 0);
}

// The abort landed on frame `at` only, which saw its own record below the
// buffer put back and the one above it kept; every record has ended since.
void ExpectLandedOn(const Nesting& n, int at) {
  for (int i = 0; i <= n.deepest; ++i) {
    SCOPED_TRACE(i);
    const Level& l = n.levels[(size_t)i];
    EXPECT_EQ(l.before, 0);
    EXPECT_EQ(l.after, 0);
    if (i != at) {
      EXPECT_EQ(l.landed, 0);
      continue;
    }
    EXPECT_EQ(l.landed, 1000 + at);
    EXPECT_EQ(l.beforeSeen, 1);
    EXPECT_EQ(l.afterSeen, 0);
  }
}

TEST(AbortMarks, TheAbortLandsOnTheInnermostLiveBuffer) {
  ASSERT_EQ(hsgblinit(), 0);
  const int depth = hsguarddepth;
  struct Case {
    int deepest, abortAt, churn, setsBefore;
  };
  // Deeper than the 16 marks kept, aborts at the innermost buffer and at
  // one whose inner frames have ended (its mark still among the newest 16
  // while the deepest frame sets one more), after many buffers set and put
  // back.
  const Case cases[] = {
      {0, 0, 0, 0},      {3, 3, 0, 0},    {40, 40, 0, 0},  {40, 30, 0, 0},
      {40, 26, 3, 0},    {5, 2, 200, 0},  {20, 20, 1, 5000}, {60, 50, 2, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "deepest " << c.deepest << " abort at " << c.abortAt
                                    << " churn " << c.churn);
    for (int i = 0; i < c.setsBefore; ++i) SetAndPutBack();
    Nesting n;
    n.deepest = c.deepest;
    n.abortAt = c.abortAt;
    n.churn = c.churn;
    RunNesting(&n);
    ExpectLandedOn(n, c.abortAt);
    EXPECT_EQ(hsgetabort(), nullptr);
    EXPECT_EQ(hsguarddepth, depth);
  }
}

// An outer buffer put back past inner ones that are still set (their frames
// gone by a long jump of their own) keeps the mark of when it was first
// set: the abort passes no guard and puts back only what was set below it.
TEST(AbortMarks, AnOuterBufferPutBackPastInnerOnesKeepsItsMark) {
  ASSERT_EQ(hsgblinit(), 0);
  int below = 0, above = 0;
  HS_GUARD guard;
  Flag a;
  SetFlag(&a, &above);
  jmp_buf outer;
  jmp_buf* old = nullptr;
  ASSERT_EQ(hssetabort(&outer, &old), 0);
  volatile int landed = 0;
  if (setjmp(outer) == 0) {
    Flag b;
    SetFlag(&b, &below);
    jmp_buf inner[5];
    {
      HS_GUARD deeper;  // ends before the abort: passed by nothing
      for (jmp_buf& jb : inner) ASSERT_EQ(hssetabort(&jb, nullptr), 0);
    }
    ASSERT_EQ(hssetabort(&outer, nullptr), 0);
    for (int i = 0; i < 50; ++i) SetAndPutBack();
    DeepAbort(7);
  } else {
    landed = 1;
  }
  EXPECT_EQ(landed, 1);
  EXPECT_EQ(below, 0);
  EXPECT_EQ(above, 1);
  hssetabort(old, nullptr);
  EndFlag(&a);
  EXPECT_EQ(above, 0);
}

// Each thread has marks of its own: two threads nesting deeper than the
// marks kept at the same time, and a buffer of this thread set while
// another thread sets and puts back many, each land where they should.
TEST(AbortMarks, EachThreadLandsOnItsOwnMarks) {
  ASSERT_EQ(hsgblinit(), 0);
  auto body = [](void* p) -> void* {
    auto* n = static_cast<Nesting*>(p);
    for (int round = 0; round < 20; ++round) {
      RunNesting(n);
      for (int i = 0; i <= n->deepest; ++i)
        if (n->levels[(size_t)i].landed != (i == n->abortAt ? 1000 + i : 0)) return p;
      if (n->levels[(size_t)n->abortAt].beforeSeen != 1) return p;
      if (n->levels[(size_t)n->abortAt].afterSeen != 0) return p;
    }
    return nullptr;
  };
  Nesting one, two;
  one.deepest = 30, one.abortAt = 30, one.churn = 2;
  two.deepest = 25, two.abortAt = 12, two.churn = 1;
  int above = 0, below = 0;
  Flag a;
  SetFlag(&a, &above);
  jmp_buf mine;
  jmp_buf* old = nullptr;
  ASSERT_EQ(hssetabort(&mine, &old), 0);
  volatile int landed = 0;
  if (setjmp(mine) == 0) {
    Flag b;
    SetFlag(&b, &below);
    pthread_t t1, t2;
    ASSERT_EQ(pthread_create(&t1, nullptr, body, &one), 0);
    ASSERT_EQ(pthread_create(&t2, nullptr, body, &two), 0);
    void* r1 = &one;
    void* r2 = &two;
    pthread_join(t1, &r1);
    pthread_join(t2, &r2);
    EXPECT_EQ(r1, nullptr);
    EXPECT_EQ(r2, nullptr);
    EXPECT_EQ(hsgetabort(), &mine);
    DeepAbort(3);
  } else {
    landed = 1;
  }
  EXPECT_EQ(landed, 1);
  EXPECT_EQ(below, 0);
  EXPECT_EQ(above, 1);
  hssetabort(old, nullptr);
  EndFlag(&a);
}

}  // namespace hsabortmark_test
