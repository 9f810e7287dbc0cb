// The process control block, thread control blocks made by vvcthrl, exit
// handlers, the thread's identity and the formatter block of each thread.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../hs/hstest.h"
#include "hs.h"
#include "testkit.h"
#include "vvtest.h"

namespace vvthread_test {

using ThreadServiceTest = ProcessBlock;

// What a thread saw of its own block.
struct Seen {
  void* slot[VV_NSLOTS] = {};
  XMPOOL* pool = nullptr;
  YPGCBSTR* formatter = nullptr;
  std::string user, group, domain;
  PSTOKEN tok = {};
};

void Record(Seen* s) {
  for (int i = 0; i < VV_NSLOTS; ++i) s->slot[i] = vvgvlcb(i);
  s->pool = vvxmpid();
  s->formatter = xpgcb();
  char* user;
  char* group;
  PSTOKEN* tok;
  vvgetuser(&user, &group, &tok);
  if (user) s->user.assign(user, 8);
  if (group) s->group.assign(group, 8);
  if (tok) s->tok = *tok;
  if (vvgetfmt()) s->domain = vvgetfmt();
}

void* RecordRtn(void* arg) {
  Record(static_cast<Seen*>(arg));
  return arg;
}

// Starts a thread on rtn(arg) with the options and joins it; the status of
// vvcthrl.
int32_t RunJoined(vv_thrrtn_t rtn, void* arg, int lcbflag, void** result = nullptr) {
  pthread_t tid;
  int32_t rc = vvcthrl(nullptr, 0, rtn, arg, 0, &tid, lcbflag);
  if (rc == 0) pthread_join(tid, result);
  return rc;
}

// A creator thread with a block of its own (option 6), an identity and a
// slot 12 of its own, which starts a child with `childflag`.
struct Creator {
  int childflag = 0;
  int32_t childrc = -1;
  Seen self, child;
};

int gSlot12Marker;

void* CreatorRtn(void* arg) {
  Creator* c = static_cast<Creator*>(arg);
  PSTOKEN tok;
  for (int i = 0; i < 28; ++i) tok.tok[i] = (unsigned char)(i + 1);
  vvsetuser("alice   ", "staff   ", &tok);
  vvsetfmt("FMTLIB", 6);
  vvsvlcb(12, &gSlot12Marker);
  Record(&c->self);
  c->childrc = RunJoined(RecordRtn, &c->child, c->childflag);
  return nullptr;
}

TEST_F(ThreadServiceTest, SlotsOfTheDocumentedOptions) {
  void* const* proc = vvgcb.gcb;
  struct Case {
    int flag;
    bool own1, own2, own8, ownpool, creator2;
  } cases[] = {
      {0x86, true, true, true, true, false},   {6, true, true, false, true, false},
      {0x16, true, true, false, false, false}, {0x40012, true, false, false, false, true},
      {0, false, false, false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flag);
    Creator c;
    c.childflag = k.flag;
    int base = PoolCount();
    ASSERT_EQ(RunJoined(CreatorRtn, &c, 6), 0);
    ASSERT_EQ(c.childrc, 0);
    EXPECT_EQ(PoolCount(), base);
    const Seen& s = c.child;
    EXPECT_EQ(s.slot[0], nullptr);
    EXPECT_EQ(s.slot[1] != proc[1], k.own1);
    EXPECT_NE(s.slot[1], c.self.slot[1]);
    if (k.creator2)
      EXPECT_EQ(s.slot[2], c.self.slot[2]);
    else
      EXPECT_EQ(s.slot[2] != proc[2], k.own2);
    EXPECT_EQ(s.slot[8] != proc[8], k.own8);
    for (int i : {3, 6, 9, 10}) EXPECT_EQ(s.slot[i], proc[i]) << i;
    EXPECT_EQ(s.slot[12], &gSlot12Marker);
    ASSERT_NE(s.pool, nullptr);
    EXPECT_EQ(s.pool != c.self.pool, k.ownpool);
    EXPECT_EQ(s.user, "alice   ");
    EXPECT_EQ(s.group, "staff   ");
    EXPECT_EQ(memcmp(&s.tok, &c.self.tok, sizeof s.tok), 0);
    EXPECT_EQ(s.tok.tok[27], 28);
    EXPECT_EQ(s.domain, "FMTLIB");
    // A thread with a formatter of its own writes through it; one without
    // gets a block of its own all the same, never the process's.
    EXPECT_NE(s.formatter, nullptr);
    EXPECT_NE(s.formatter, proc[1]);
    if (k.own1) {
      EXPECT_EQ(s.formatter, s.slot[1]);
    }
  }
}

TEST_F(ThreadServiceTest, MemoryManagerOption) {
  Seen s;
  ASSERT_EQ(RunJoined(RecordRtn, &s, VV_XMGCB), 0);
  EXPECT_EQ(s.slot[0], (void*)xminit());
  EXPECT_EQ(vvgvgcb(0), nullptr);
}

TEST_F(ThreadServiceTest, MainThreadHasNoBlock) {
  EXPECT_EQ(vvgvlcb(1), vvgvgcb(1));
  EXPECT_NE(vvgvlcb(1), nullptr);
  EXPECT_EQ(xpgcb(), vvgvgcb(1));
  EXPECT_EQ(vvgvlcb(14), nullptr);
  EXPECT_EQ(vvgvlcb(-1), nullptr);
  EXPECT_EQ(vvxmpid(), nullptr);
  EXPECT_EQ(vvtokptr(), nullptr);
  EXPECT_EQ(vvunamptr(), nullptr);
  EXPECT_EQ(vvgetfmt(), nullptr);
  EXPECT_EQ(vvaexit([](void*) { FAIL() << "never runs"; }, nullptr), 0);
  EXPECT_EQ(memcmp(vvgcb.eye, "VGCB", 4), 0);
  for (int i : {2, 3, 6, 8, 9}) EXPECT_NE(vvgvgcb(i), nullptr) << i;
  // Stored into the process block for a thread without a block.
  void* old = vvgvgcb(13);
  vvsvlcb(13, &gSlot12Marker);
  EXPECT_EQ(vvgvgcb(13), &gSlot12Marker);
  vvsvgcb(13, old);
}

TEST_F(ThreadServiceTest, CreatorPoolNeedsACreatorWithABlock) {
  int base = PoolCount();
  Seen s;
  EXPECT_EQ(vvcthrl(nullptr, 0, RecordRtn, &s, 0, nullptr, 0x16), HS_RC_THRFAIL);
  EXPECT_EQ(PoolCount(), base);
  // Nor from a thread the service did not make.
  pthread_t raw;
  int32_t rc = 0;
  ASSERT_EQ(pthread_create(
                &raw, nullptr,
                [](void* arg) -> void* {
                  Seen s;
                  *static_cast<int32_t*>(arg) = vvcthrl(nullptr, 0, RecordRtn, &s, 0, nullptr, 0x10);
                  return nullptr;
                },
                &rc),
            0);
  pthread_join(raw, nullptr);
  EXPECT_EQ(rc, HS_RC_THRFAIL);
}

TEST_F(ThreadServiceTest, ThreadLibraryErrorIsReturnedAndNothingKept) {
  int base = PoolCount();
  static char stack[64];
  Seen s;
  EXPECT_EQ(vvcthrl(stack, sizeof stack, RecordRtn, &s, 0, nullptr, 6), EINVAL);
  EXPECT_EQ(PoolCount(), base);
}

// ---------------------------------------------------------- thread endings

struct Ending {
  int how = 0;  // 0 return, 1 vvthrlexit, 2 pthread_exit, 3 xytdel of itself, 4 xytabrt
  std::vector<int> ran;
  int32_t eleventh = 0;
  YPGCBSTR* own = nullptr;
  bool formatterlive = true;
};

Ending* gEnding;

void Handler(void* arg) {
  int i = (int)(intptr_t)arg;
  gEnding->ran.push_back(i);
  // The thread's own formatter is still there and still its own.
  if (vvgvlcb(1) != gEnding->own) gEnding->formatterlive = false;
  char buf[16];
  if (xpsstr(buf, (int)sizeof buf, "%d", i) != (i > 9 ? 2 : 1)) gEnding->formatterlive = false;
}

void* EndingRtn(void* arg) {
  Ending* e = static_cast<Ending*>(arg);
  e->own = (YPGCBSTR*)vvgvlcb(1);
  for (int i = 0; i < VV_MAXEXIT; ++i) vvaexit(Handler, (void*)(intptr_t)i);
  e->eleventh = vvaexit(Handler, (void*)(intptr_t)99);
  void* result = (void*)(intptr_t)(100 + e->how);
  switch (e->how) {
    case 1:
      vvthrlexit(result);
      break;
    case 2:
      pthread_exit(result);
    case 3:
      xytdel(gettid(), 0);
      break;
    case 4:
      xytabrt(0, 0);
  }
  return result;
}

TEST_F(ThreadServiceTest, ExitHandlersRunOnceInOrderBeforeTheBlocksEnd) {
  const void* want[] = {(void*)100, (void*)101, (void*)102, nullptr, nullptr};
  for (int how = 0; how < 5; ++how) {
    SCOPED_TRACE(how);
    for (int flag : {6, 0x86, 0}) {
      SCOPED_TRACE(flag);
      Ending e;
      e.how = how;
      gEnding = &e;
      int base = PoolCount();
      void* result = nullptr;
      ASSERT_EQ(RunJoined(EndingRtn, &e, flag, &result), 0);
      EXPECT_EQ(result, want[how]);
      EXPECT_EQ(e.eleventh, HS_RC_NOCAT);
      EXPECT_EQ(e.ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
      EXPECT_TRUE(e.formatterlive);
      // The thread's pool and the pools of its blocks are gone.
      EXPECT_EQ(PoolCount(), base);
    }
  }
}

void* UexitRtn(void* arg) {
  auto* order = static_cast<std::vector<int>*>(arg);
  auto push = [](void* a) {
    auto* p = static_cast<std::pair<std::vector<int>*, int>*>(a);
    p->first->push_back(p->second);
  };
  static std::pair<std::vector<int>*, int> a, b;
  a = {order, 1};
  b = {order, 2};
  vvaexit(push, &a);
  vvaexit(push, &b);
  vvaexit(push, &a);
  vvuexit(push, &a);
  vvuexit(push, &order);  // not registered: nothing happens
  return nullptr;
}

TEST_F(ThreadServiceTest, RemovingAHandlerTakesTheFirstMatch) {
  std::vector<int> order;
  ASSERT_EQ(RunJoined(UexitRtn, &order, 6), 0);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

// ---------------------------------------------------------- start handshake

struct Blocked {
  GATE go;
  Seen seen;
};

void* BlockedRtn(void* arg) {
  Blocked* b = static_cast<Blocked*>(arg);
  Record(&b->seen);
  GATE* list[] = {&b->go};
  xytgwt(nullptr, 1, 0, list);
  return nullptr;
}

TEST_F(ThreadServiceTest, ReturnsOnlyAfterTheThreadIsSetUp) {
  Blocked b;
  ASSERT_EQ(xytgini(&b.go), 0);
  int base = PoolCount();
  pthread_t tid;
  ASSERT_EQ(vvcthrl(nullptr, 0, BlockedRtn, &b, 0, &tid, 6), 0);
  // The thread's own pool and the pool of its libref block exist already.
  EXPECT_EQ(PoolCount(), base + 2);
  xytgpst(&b.go, 0);
  pthread_join(tid, nullptr);
  EXPECT_EQ(PoolCount(), base);
  xytgtrm(&b.go);
}

sem_t gDetachedEnded;
pthread_key_t gEndKey;

void* DetachedRtn(void* arg) {
  pthread_attr_t attr;
  int state = -1;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getdetachstate(&attr, &state);
    pthread_attr_destroy(&attr);
  }
  *static_cast<int*>(arg) = state;
  // The key's destructor runs once the thread service's clean-up is over.
  pthread_setspecific(gEndKey, arg);
  return nullptr;
}

TEST_F(ThreadServiceTest, DetachedFlag) {
  ASSERT_EQ(pthread_key_create(&gEndKey, [](void*) { sem_post(&gDetachedEnded); }), 0);
  sem_init(&gDetachedEnded, 0, 0);
  int base = PoolCount();
  int state = -1;
  pthread_t tid;
  ASSERT_EQ(vvcthrl(nullptr, 0, DetachedRtn, &state, VV_THR_DETACHED | 0x3, &tid, 6), 0);
  while (sem_wait(&gDetachedEnded) != 0) {
  }
  EXPECT_EQ(state, PTHREAD_CREATE_DETACHED);
  EXPECT_EQ(PoolCount(), base);
  sem_destroy(&gDetachedEnded);
  pthread_key_delete(gEndKey);
}

// ---------------------------------------------------------- identity

void* DomainRtn(void* arg) {
  auto* out = static_cast<std::vector<std::string>*>(arg);
  const std::string d40(40, 'D');
  vvsetfmt(d40.c_str(), 32);
  out->push_back(vvgetfmt());
  vvsetfmt(d40.c_str(), 40);
  out->push_back(vvgetfmt());
  vvsetfmt("short", -1);
  out->push_back(vvgetfmt());
  vvsetfmt("abc", 0);
  out->push_back(vvgetfmt());
  vvsetuser("bob     ", "users   ", nullptr);
  out->push_back(std::string(vvunamptr(), 8));
  out->push_back(vvtokptr() ? "token" : "none");
  return nullptr;
}

TEST_F(ThreadServiceTest, FormatDomainAndUser) {
  std::vector<std::string> out;
  ASSERT_EQ(RunJoined(DomainRtn, &out, 6), 0);
  EXPECT_EQ(out, (std::vector<std::string>{std::string(32, 'D'), std::string(32, 'D'), "short", "",
                                           "bob     ", "token"}));
}

// ---------------------------------------------------------- formatter blocks

struct Private {
  YPGCBSTR* block = nullptr;
  int32_t rc = -1;
  std::string sub;
};

void* PrivateRtn(void* arg) {
  Private* p = static_cast<Private*>(arg);
  p->block = xpgcb();
  xrmksub(1, "mine", 4);
  char* s;
  int l;
  p->rc = xrgtsub(&s, &l);
  if (p->rc == 0) p->sub.assign(s, (size_t)l);
  return nullptr;
}

TEST_F(ThreadServiceTest, ThreadsWithoutAFormatterDoNotShareTheProcesss) {
  ASSERT_EQ(xrmksub(1, "main", 4), 0);
  Private raw, flag0;
  pthread_t tid;
  ASSERT_EQ(pthread_create(&tid, nullptr, PrivateRtn, &raw), 0);
  pthread_join(tid, nullptr);
  ASSERT_EQ(RunJoined(PrivateRtn, &flag0, 0), 0);
  for (const Private* p : {&raw, &flag0}) {
    EXPECT_NE(p->block, nullptr);
    EXPECT_NE(p->block, vvgvgcb(1));
    EXPECT_EQ(p->rc, 0);
    EXPECT_EQ(p->sub, "mine");
  }
  char* s;
  int l;
  ASSERT_EQ(xrgtsub(&s, &l), 0);
  EXPECT_EQ(std::string(s, (size_t)l), "main");
}

// ---------------------------------------------------------- no process block

// Run in a thread of its own, whose formatter block goes with it.
TEST(ThreadServiceStart, NoKeyBeforeTheProcessBlock) {
  ASSERT_EQ(vvgcb.lcbkeymade, 0);
  struct Result {
    int32_t rc = 0, exitrc = 0;
    std::string sub;
  } r;
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, nullptr,
                [](void* arg) -> void* {
                  Result* r = static_cast<Result*>(arg);
                  Seen s;
                  r->rc = vvcthrl(nullptr, 0, RecordRtn, &s, 0, nullptr, 6);
                  char* p;
                  int l;
                  if (xrgtsub(&p, &l) == 0) r->sub.assign(p, (size_t)l);
                  r->exitrc = vvthrlexit(nullptr);
                  return nullptr;
                },
                &r),
            0);
  pthread_join(t, nullptr);
  EXPECT_EQ(r.rc, HS_RC_THRFAIL);
  EXPECT_EQ(r.sub, "Thread key is null");
  EXPECT_EQ(r.exitrc, HS_RC_THRFAIL);
}

// A catalog that does not load stops the start at its slot: the blocks
// before it are built, the ones after it and the key are not.
TEST(ThreadServiceStart, FailedStartLogsAndKeepsWhatWasBuilt) {
  testkit::TempDir dir;
  dir.Write("wglobal.m", "#101 above the group's maximum\n");
  CatalogSwap swap(dir.path());
  std::string out;
  {
    testkit::CaptureStdout cap;
    EXPECT_EQ(vvinit(), -1);
    out = cap.Finish();
  }
  EXPECT_NE(out.find("- Unable to initialize xkinit()\n"), std::string::npos) << out;
  EXPECT_NE(vvgvgcb(2), nullptr);
  EXPECT_NE(vvgvgcb(1), nullptr);
  for (int i : {3, 6, 8, 9}) EXPECT_EQ(vvgvgcb(i), nullptr) << i;
  EXPECT_EQ(vvgcb.lcbkeymade, 0);
  EXPECT_EQ(vvterm(), 0);
  for (void* slot : vvgcb.gcb) EXPECT_EQ(slot, nullptr);
}

TEST(ThreadServiceStart, EndingTwiceAndImport) {
  ASSERT_EQ(vvinit(), 0);
  VVGCB copy = vvgcb;
  EXPECT_EQ(vvterm(), 0);
  EXPECT_EQ(vvterm(), 0);
  for (void* slot : vvgcb.gcb) EXPECT_EQ(slot, nullptr);
  VVGCB other = {};
  memcpy(other.eye, "VGCB", 4);
  other.gcb[5] = &copy;
  vvimport(&other);
  EXPECT_EQ(vvgvgcb(5), &copy);
  vvimport(nullptr);
  EXPECT_EQ(vvgvgcb(5), &copy);
  memset(&vvgcb, 0, sizeof vvgcb);
}

// The log line goes to standard output; the child sends it to standard
// error, where the death test reads it.
void ToStderr() { dup2(2, 1); }

TEST(ThreadServiceDeathTest, SlotIndexOutsideTheBlockEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((ToStderr(), vvgvgcb(14)), ::testing::ExitedWithCode(255),
              "vvgvgcb: Index too big: 14\n");
  EXPECT_EXIT((ToStderr(), vvsvgcb(14, nullptr)), ::testing::ExitedWithCode(255),
              "vvsvgcb: Index too big: 14\n");
  EXPECT_EXIT((ToStderr(), vvsvlcb(-1, nullptr)), ::testing::ExitedWithCode(255),
              "vvsvgcb: Index too big: -1\n");
  // The reader answers null instead, and writes nothing.
  testkit::CaptureStdout cap;
  EXPECT_EQ(vvgvlcb(14), nullptr);
  EXPECT_EQ(cap.Finish(), "");
}

}  // namespace vvthread_test
