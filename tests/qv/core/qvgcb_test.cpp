// Connection control blocks: cloning, closing, freeing and the exit hook.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "qvlib.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "testkit.h"
#include "tkwire.h"

namespace qvgcb_test {

using qvtest::GcbTest;

// A source block with a distinct value in every member that cloning touches
// or must leave alone.
void FillSource(QVDGCB* m) {
  // The block keeps only this pointer, and the clone test compares the pointers themselves, so the
  // text needs static storage to outlive this call.
  static char acl[] = "/acl/dir";
  m->acldir = acl;
  snprintf(m->title, sizeof m->title, "%s", "RYXOBASE");
  m->titlel = 8;
  memset(m->user_token.tok, 0x5A, sizeof m->user_token.tok);
  // Nine bytes take the eight blank-padded characters and the terminator, which lets the tests
  // compare the name as a string.
  memcpy(m->user, "ALICE   ", 9);
  memcpy(m->group, "STAFF   ", 9);
  snprintf(m->hostname, sizeof m->hostname, "%s", "hostx");
  m->audfd = 7;
  m->sqlaudfd = 8;
  m->special = 4;
  m->sstate = QV_SHALTED;
  m->stflags = QV_ST_RESUME;
  m->haltstep = 3;
  m->haltmid = 17;
  m->oportno = 4242;
  m->zultid = 999;
  // Members a clone does not take.
  memcpy(m->osuser, "alice", 6);
  // Numbers other than -1, so that the -1 expected in a clone shows that the descriptor was not
  // carried over.
  m->cs = 11;
  m->os = 12;
  m->cs_zul = -1;
  m->gcbid = 77;
  m->asyncport = 5555;
  memcpy(m->fmtlibdom, "FMTDOM", 6);
  m->ca_zul.sin_port = 1234;
  // Option values.
  m->seqiobufmin = 1;
  m->raniobufmin = 2;
  m->maxwhthreads = 3;
  m->allowmmap = 4;
  m->concurrency = 5;
  m->maxobsbuf = 6;
  // Both sizes need 64 bits. Passed through a 32-bit integer, 1 << 40 would turn into 0 and -(1 <<
  // 35) would as well, so a narrowing copy cannot go unnoticed.
  m->index_sortsize = 1ull << 40;
  m->minpartsize = -(1ll << 35);
  memset(m->sqlopts, 'q', sizeof m->sqlopts);  // all 1024 bytes go across
  // From here to mvrefreshtime the values run from 7 to 20 in the order of the want and got arrays
  // in the clone test. A member added in between must be added at the same place there.
  m->libaclinherit = 7;
  m->minportno = 8;
  m->maxportno = 9;
  m->keepallow = 10;
  m->whereaudit = 11;
  m->allowmemlock = 12;
  m->maxgennum = 13;
  m->randomplacedpf = 14;
  m->byrangepenalty = 15;
  m->nlstranscode = 16;
  m->transfersize = 17;
  m->transferquantum = 18;
  m->transferflags = 19;
  m->mvrefreshtime = 20;
  m->tracelvl_base = 21;
}

TEST_F(GcbTest, NewBlockHasNoDescriptors) {
  QVDGCB* g = qvalgcb();
  ASSERT_NE(g, nullptr);
  Own(g);
  // Descriptors start at -1 because 0 is a valid descriptor number. audfd below differs: in a new
  // block it is 0.
  EXPECT_EQ(g->cs, -1);
  EXPECT_EQ(g->os, -1);
  EXPECT_EQ(g->cs_zul, -1);
  EXPECT_EQ(g->asyncfd, -1);
  EXPECT_EQ(g->oppipe[0], -1);
  EXPECT_EQ(g->oppipe[1], -1);
  EXPECT_EQ(g->audfd, 0);
  EXPECT_EQ(g->shmoptr, nullptr);
  EXPECT_EQ(g->montid, 0);
}

TEST_F(GcbTest, CloneCopiesExactlyTheListedMembers) {
  QVDGCB* m = Master();
  FillSource(m);
  qvtest::OptBlock opts;
  m->shmoptr = opts.get();
  // The count is compared with its value before the call, since the fixture's own blocks may
  // already be in it.
  int before = QVDGCBCNT;

  QVDGCB* c = nullptr;
  // The second argument becomes the clone's master. CloneHasItsOwnOptionBlock passes null there,
  // and the new block is then its own master.
  ASSERT_EQ(qvnewgcb(m, m, &c), 0);
  Own(c);
  EXPECT_EQ(QVDGCBCNT, before + 1);
  // The list is circular, so the head's prev is the last entry.
  EXPECT_EQ(QVDGCBLIST.prev, &c->list);  // linked at the tail
  EXPECT_EQ(memcmp(c->eye, "QVGC", 4), 0);
  EXPECT_EQ(c->master, m);

  // The pointer itself is expected, not a copy of the text: source and clone share the directory
  // string.
  EXPECT_EQ(c->acldir, m->acldir);
  EXPECT_STREQ(c->title, "RYXOBASE");
  EXPECT_EQ(c->titlel, 8);
  EXPECT_EQ(memcmp(&c->user_token, &m->user_token, sizeof c->user_token), 0);
  EXPECT_STREQ(c->user, "ALICE   ");
  EXPECT_STREQ(c->group, "STAFF   ");
  EXPECT_STREQ(c->hostname, "hostx");
  EXPECT_EQ(c->audfd, 7);
  EXPECT_EQ(c->sqlaudfd, 8);
  EXPECT_EQ(c->special, 4);
  // The halt state and the RESUME condition at the moment of cloning.
  EXPECT_EQ(c->sstate, QV_SHALTED);
  EXPECT_EQ(c->stflags, QV_ST_RESUME);
  EXPECT_EQ(c->haltstep, 3);
  EXPECT_EQ(c->haltmid, 17);
  EXPECT_EQ(c->oportno, 4242);
  EXPECT_EQ(c->zultid, 999);

  // Not taken: they start empty.
  EXPECT_EQ(c->osuser[0], '\0');
  // The source holds 11 and 12 here. A clone with the same numbers would have two blocks shutting
  // or closing one connection.
  EXPECT_EQ(c->cs, -1);
  EXPECT_EQ(c->os, -1);
  EXPECT_EQ(c->cs_zul, -1);
  EXPECT_EQ(c->asyncfd, -1);
  EXPECT_EQ(c->oppipe[0], -1);
  EXPECT_EQ(c->gcbid, 0);
  EXPECT_EQ(c->asyncport, 0);
  EXPECT_EQ(c->fmtlibdom[0], '\0');
  EXPECT_EQ(c->ca_zul.sin_port, 0);
  EXPECT_EQ(c->opinbuf, nullptr);
  EXPECT_EQ(c->opoutbuf, nullptr);
  EXPECT_TRUE(hslempty(&c->yhelist));

  // Option values.
  EXPECT_EQ(c->seqiobufmin, 1);
  EXPECT_EQ(c->raniobufmin, 2);
  EXPECT_EQ(c->maxwhthreads, 3);
  EXPECT_EQ(c->allowmmap, 4);
  EXPECT_EQ(c->concurrency, 5);
  EXPECT_EQ(c->maxobsbuf, 6);
  EXPECT_EQ(c->index_sortsize, 1ull << 40);
  EXPECT_EQ(c->minpartsize, -(1ll << 35));
  // The source filled the whole array with 'q' and left no terminator, so only a comparison by
  // size is possible.
  EXPECT_EQ(memcmp(c->sqlopts, m->sqlopts, sizeof c->sqlopts), 0);
  const int want[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const int got[] = {c->libaclinherit, c->minportno,    c->maxportno,       c->keepallow,     c->whereaudit,
                     c->allowmemlock,  c->maxgennum,    c->randomplacedpf,  c->byrangepenalty, c->nlstranscode,
                     c->transfersize,  c->transferquantum, c->transferflags, c->mvrefreshtime};
  // The index printed on a failure leads to the member: entry i expects i + 7, so index 3 is
  // keepallow with 10.
  for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) EXPECT_EQ(got[i], want[i]) << i;
  EXPECT_EQ(c->tracelvl_base, 21);

  // The clone's own request table and buffers.
  EXPECT_NE(c->inbuf, m->inbuf);
  EXPECT_EQ(c->mte[102].method, m->mte[102].method);
  // opts is a local and is destroyed before the fixture's TearDown runs, so the master must not
  // keep its address.
  m->shmoptr = nullptr;
}

// What one connection sets in its options reaches neither the block it was
// cloned from nor any other connection.
TEST_F(GcbTest, CloneHasItsOwnOptionBlock) {
  QVDGCB* m = Master();
  // WORKPATH is set before the cloning, so both clones start with /master/work and a later change
  // in one of them can be told apart.
  qvtest::OptBlock opts(true, {"WORKPATH=/master/work"});
  m->shmoptr = opts.get();
  QVDGCB* a = nullptr;
  QVDGCB* b = nullptr;
  ASSERT_EQ(qvnewgcb(m, nullptr, &a), 0);
  Own(a);
  ASSERT_EQ(qvnewgcb(m, nullptr, &b), 0);
  Own(b);
  EXPECT_EQ(a->master, a);
  ASSERT_NE(a->shmoptr, m->shmoptr);
  ASSERT_NE(a->shmoptr, b->shmoptr);
  // The blocks lie at different addresses but agree in every byte. This has to be checked before
  // the opsetop below makes them differ.
  EXPECT_EQ(memcmp(a->shmoptr, m->shmoptr, (size_t)optini1()), 0);

  const char path[] = "/client/a";
  ASSERT_EQ(opsetop(a->shmoptr, "WORKPATH", path, (int32_t)strlen(path)), 0);
  char buf[1024];
  int32_t len = 0;
  // The value comes back with its length in len, and the string is built from that count instead
  // of relying on a terminator.
  ASSERT_EQ(opgetop(m->shmoptr, "WORKPATH", buf, &len, (int32_t)sizeof buf), 0);
  EXPECT_EQ(std::string(buf, (size_t)len), "/master/work");
  ASSERT_EQ(opgetop(b->shmoptr, "WORKPATH", buf, &len, (int32_t)sizeof buf), 0);
  EXPECT_EQ(std::string(buf, (size_t)len), "/master/work");
  m->shmoptr = nullptr;
}

TEST_F(GcbTest, CloneFailuresLinkNothing) {
  QVDGCB* m = Master();
  int before = QVDGCBCNT;
  // Call 1 is the block, 2 and 3 the request and reply buffers of qvinit.
  for (int failat : {1, 2, 3}) {
    // Declared inside the loop, so each pass arms a failure of its own for the one call under
    // test.
    qvtest::FailingAlloc fail(failat);
    // Starts as a non-null value, so the null expected below proves that a failed qvnewgcb writes
    // the result itself.
    QVDGCB* c = reinterpret_cast<QVDGCB*>(1);
    // What the failing call writes to stderr is captured and dropped, to keep it out of the test's
    // output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(qvnewgcb(m, m, &c), QV_RC_NOMEM) << failat;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(QVDGCBCNT, before);
    // The master's link is still the last entry, so a half-built clone was neither left in the
    // list nor counted.
    EXPECT_EQ(QVDGCBLIST.prev, &m->list);
  }
}

// The close-down stand-ins' calls, counted through their test hook.
struct InterimCalls {
  // fryoe and fryce count each call, and the _del counters only those with a nonzero del. Two
  // closes of which one deletes give fryce 2 and fryce_del 1.
  std::atomic<int> fryoe, fryoe_del, forcesave, fryhe, fryce, fryce_del;
  std::atomic<int32_t> fail_fryoe;  // status qvfryoe answers
};
// Global because the hook receives only an event and a flag, with no argument through which a
// fixture could be passed.
InterimCalls gCalls;

// The call is counted before the status is returned, so a free that is made to fail still shows in
// fryoe. Only QV_RH_FRYOE can fail; the other events answer 0.
int32_t CountCall(int event, int del) {
  switch (event) {
    case QV_RH_FRYOE:
      ++gCalls.fryoe;
      if (del) ++gCalls.fryoe_del;
      return gCalls.fail_fryoe;
    case QV_RH_FORCESAVE: ++gCalls.forcesave; break;
    case QV_RH_FRYHE: ++gCalls.fryhe; break;
    case QV_RH_FRYCE:
      ++gCalls.fryce;
      if (del) ++gCalls.fryce_del;
      break;
    default: break;
  }
  return 0;
}

// Builds the chain that qvclgcb walks: the block's yhelist holds yhe_, whose yoelist and ycelist
// hold the tables and utility files a test adds. The hook records what the close-down does with
// each of them.
class Close : public GcbTest {
 protected:
  void SetUp() override {
    GcbTest::SetUp();
    // The counters outlive a single test, so each test has to start them at 0 again.
    for (std::atomic<int>* n : {&gCalls.fryoe, &gCalls.fryoe_del, &gCalls.forcesave, &gCalls.fryhe, &gCalls.fryce,
                                &gCalls.fryce_del})
      *n = 0;
    gCalls.fail_fryoe = 0;
    qvrelhook = CountCall;
    g_ = Master();
    snprintf(g_->title, sizeof g_->title, "%s", "RYXOBASE");
    yhe_ = static_cast<QV_YHEHDL*>(calloc(1, sizeof(QV_YHEHDL)));
    // The heads need hslinit even after calloc: an empty circular list points to itself, not to
    // null.
    hslinit(&yhe_->yoelist);
    hslinit(&yhe_->ycelist);
    yhe_->gcb = g_;
    hslinstail(&g_->yhelist, &yhe_->list);
  }
  void TearDown() override {
    // Cleared before the base class cleans up, so that nothing freed there is counted.
    qvrelhook = nullptr;
    GcbTest::TearDown();
  }
  QV_YOEHDL* Table(const char* mem, const char* opn, int opnmode) {
    QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
    y->gcb = g_;
    y->yhe = yhe_;
    // Names are stored as a length and bytes without a terminator. Nothing here checks the size,
    // so mem and opn must fit their fields.
    y->memname.len = (int16_t)strlen(mem);
    memcpy(y->memname.name, mem, strlen(mem));
    y->opnname.len = (int16_t)strlen(opn);
    memcpy(y->opnname.name, opn, strlen(opn));
    y->opnmode = opnmode;
    // calloc left 0 here, which is a valid descriptor. Without -1 the close-down could take
    // descriptor 0 for a data connection of this table.
    y->dp.dplisten = -1;
    y->dp.dpcon = -1;
    hslinstail(&yhe_->yoelist, &y->list);
    return y;
  }
  QV_YCEHDL* UtilityFile(int flags) {
    QV_YCEHDL* u = static_cast<QV_YCEHDL*>(calloc(1, sizeof(QV_YCEHDL)));
    u->yhe = yhe_;
    u->flags = flags;
    hslinstail(&yhe_->ycelist, &u->list);
    return u;
  }
  std::string CloseBlock() {
    testkit::CaptureStdout out;
    // The status is expected to be 0 even when freeing a table fails: such failures appear only in
    // the captured lines, which FailedFreeIsReportedAndTheRestGoesOn relies on.
    EXPECT_EQ(qvclgcb(g_), 0);
    return out.Finish();
  }
  QVDGCB* g_ = nullptr;
  QV_YHEHDL* yhe_ = nullptr;
};

TEST_F(Close, IncompleteOutputIsDeletedWithItsLine) {
  Table("CARS", "WORK.CARS", QV_OPN_OUTPUT);
  std::string out = CloseBlock();
  EXPECT_NE(out.find("RYXOBASE - Member open in exit handler: CARS(WORK.CARS)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("RYXOBASE -- Deleting incomplete output WORK.CARS\n"), std::string::npos) << out;
  EXPECT_EQ(gCalls.fryoe.load(), 1);
  // The deletion is the same single free with del set, not a further call, so both counters are 1.
  EXPECT_EQ(gCalls.fryoe_del.load(), 1);
  EXPECT_EQ(gCalls.forcesave.load(), 0);
  EXPECT_EQ(gCalls.fryhe.load(), 1);
  EXPECT_TRUE(hslempty(&g_->yhelist));
}

TEST_F(Close, ForceSaveOutputIsForcedAndKept) {
  Table("CARS", "WORK.CARS", QV_OPN_OUTPUT | QV_OPN_FORCESAVE);
  std::string out = CloseBlock();
  EXPECT_NE(out.find("RYXOBASE -- Closing incomplete output WORK.CARS due to FORCESAVE\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Deleting"), std::string::npos) << out;
  EXPECT_EQ(gCalls.forcesave.load(), 1);
  EXPECT_EQ(gCalls.fryoe.load(), 1);
  // The forced output is still freed once, but with del 0, which is what keeps it.
  EXPECT_EQ(gCalls.fryoe_del.load(), 0);
}

TEST_F(Close, InputTablesAreClosedAndUtilityFilesFollowTheirFlag) {
  Table("A", "L.A", 0);
  Table("B", "L.B", QV_OPN_FORCESAVE);  // FORCESAVE alone is no output
  UtilityFile(QV_YCE_DELETE);
  UtilityFile(0);
  std::string out = CloseBlock();
  EXPECT_NE(out.find("Member open in exit handler: A(L.A)"), std::string::npos);
  EXPECT_NE(out.find("Member open in exit handler: B(L.B)"), std::string::npos);
  EXPECT_EQ(out.find("incomplete output"), std::string::npos) << out;
  EXPECT_EQ(gCalls.fryoe.load(), 2);
  EXPECT_EQ(gCalls.fryoe_del.load(), 0);
  EXPECT_EQ(gCalls.fryce.load(), 2);
  EXPECT_EQ(gCalls.fryce_del.load(), 1);
}

TEST_F(Close, FailedFreeIsReportedAndTheRestGoesOn) {
  Table("A", "L.A", QV_OPN_OUTPUT);
  Table("B", "L.B", 0);
  // Holds for both tables. A is open for output and reports a failed delete, B reports a failed
  // close, and the count of 2 shows that the first failure did not stop the second free.
  gCalls.fail_fryoe = QV_RC_NOMEM;
  std::string out = CloseBlock();
  EXPECT_NE(out.find("RYXOBASE -- Delete operation failed: Reason=Out of memory in the server.\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("RYXOBASE -- Close operation failed: Reason="), std::string::npos) << out;
  EXPECT_EQ(gCalls.fryoe.load(), 2);
  EXPECT_EQ(gCalls.fryhe.load(), 1);
}

TEST_F(Close, SocketsAndDataConnectionsAreShutAndForgotten) {
  testkit::Socket mine, theirs, dmine, dtheirs;
  ASSERT_TRUE(testkit::SocketPair(&mine, &theirs));
  ASSERT_TRUE(testkit::SocketPair(&dmine, &dtheirs));
  // release takes the descriptor away from the Socket object, so that the block alone is
  // responsible for it and it is not closed twice.
  g_->cs_zul = theirs.release();
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lfd, 0);
  g_->asyncfd = lfd;
  QV_YOEHDL* y = Table("A", "L.A", 0);
  y->dp.dpcon = dtheirs.release();
  CloseBlock();
  // The member is set back to -1 so that freeing the block later cannot close a number the system
  // has since given to something else.
  EXPECT_EQ(g_->cs_zul, -1);
  EXPECT_EQ(g_->asyncfd, -1);
  EXPECT_TRUE(mine.WaitClosed(1000));
  EXPECT_TRUE(dmine.WaitClosed(1000));
}

// The monitor ends when it sees the connection's interrupt switch.
void* Monitor(void* arg) {
  // The switch is set by another thread, hence the atomic load. The loop looks about once a
  // millisecond and has no other way out, so a qvfrgcb that did not set it would hang the test.
  QVDGCB* g = static_cast<QVDGCB*>(arg);
  while (!__atomic_load_n(&g->interrupt, __ATOMIC_SEQ_CST)) usleep(1000);
  return reinterpret_cast<void*>(1);
}

TEST_F(GcbTest, FreeWaitsForTheMonitorThread) {
  QVDGCB* g = Master();
  // The test frees this block itself, so the fixture must give it up first.
  Disown(g);
  ASSERT_EQ(pthread_create(&g->monthr, nullptr, Monitor, g), 0);
  // A new block has 0 here. The nonzero value marks monthr as a running thread to be joined, so it
  // is set only after the thread was created.
  g->montid = 1;
  int before = QVDGCBCNT;
  qvfrgcb(g);  // returns only once the monitor has ended and been joined
  EXPECT_EQ(QVDGCBCNT, before - 1);
}

// A block with its protocol state, linked and counted as start-up does.
QVDGCB* LinkedBlock() {
  QVDGCB* m = qvalgcb();
  m->master = m;
  qvinit(m);
  // The list and its count change under one lock, so no other thread sees a linked block that is
  // not yet counted.
  pthread_mutex_lock(&QVDGCBLOCK);
  hslinstail(&QVDGCBLIST, &m->list);
  ++QVDGCBCNT;
  pthread_mutex_unlock(&QVDGCBLOCK);
  return m;
}

// A per-client process lives while one block is left and ends with status 0
// when the last is freed, without its exit hooks.
TEST(GcbDeathTest, PerClientProcessEndsWithItsLastBlock) {
  // In this style the child runs the test program anew instead of going on from a bare fork, so
  // threads of the parent cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The count goes from 2 to 1 when m is freed, which is when the line is printed, and to 0 with
  // c, which ends the process inside qvfrgcb. The other statuses name the step that went wrong: 3
  // the cloning, 4 an exit hook that ran, 5 a last free that returned.
  EXPECT_EXIT(
      {
        QVDRECORD = 0;
        QVDGCB* m = LinkedBlock();
        QVDGCB* c = nullptr;
        if (qvnewgcb(m, m, &c) != 0) _exit(3);
        atexit([] { _exit(4); });  // an exit hook must not run
        qvfrgcb(m);  // the client went; its library connection stays
        fprintf(stderr, "still running with %d block\n", QVDGCBCNT);
        qvfrgcb(c);
        _exit(5);
      },
      testing::ExitedWithCode(0), "still running with 1 block");
}

// The exit hook's shutdown wakes the client thread, which frees the last
// block: a process ending on a termination signal keeps that status.
TEST(GcbDeathTest, LastBlockDoesNotEndAProcessThatIsEnding) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With ExitActive set, freeing the last block has to return to its caller. Status 6 is reached
  // only then; 0 would mean that qvfrgcb ended the process itself.
  EXPECT_EXIT(
      {
        QVDRECORD = 0;
        ExitActive = 1;
        qvfrgcb(LinkedBlock());
        _exit(6);
      },
      testing::ExitedWithCode(6), "");
}

TEST(GcbDeathTest, RecordLevelProcessOutlivesItsBlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The same last free as in the per-client test, but with QVDRECORD at 1: the count drops to 0
  // and the process goes on to its own status 7.
  EXPECT_EXIT(
      {
        QVDRECORD = 1;
        qvfrgcb(LinkedBlock());
        fprintf(stderr, "blocks %d\n", QVDGCBCNT);
        _exit(7);
      },
      testing::ExitedWithCode(7), "blocks 0");
}

// Two blocks are linked so that a hook stopping after the first would be noticed. a2 and b2 keep
// their descriptors throughout, so the end seen at a1 and b1 comes from qvoeexh and not from a
// destructor.
[[noreturn]] void ShutEveryClientSocket() {
  testkit::Socket a1, a2, b1, b2;
  testkit::SocketPair(&a1, &a2);
  testkit::SocketPair(&b1, &b2);
  QVDGCB* g0 = qvalgcb();
  QVDGCB* g1 = qvalgcb();
  g0->cs_zul = a2.fd();
  g1->cs_zul = b2.fd();
  pthread_mutex_lock(&QVDGCBLOCK);
  hslinstail(&QVDGCBLIST, &g0->list);
  hslinstail(&QVDGCBLIST, &g1->list);
  pthread_mutex_unlock(&QVDGCBLOCK);
  qvoeexh();
  struct sigaction sa;
  // With a null new action the call only reads the handler. The hook is expected to leave SIGSEGV
  // at its default action.
  sigaction(SIGSEGV, nullptr, &sa);
  bool dfl = sa.sa_handler == SIG_DFL;
  // Status 0 needs all three conditions. _exit leaves without running exit hooks or destructors,
  // so neither can change the result.
  _exit(a1.WaitClosed(1000) && b1.WaitClosed(1000) && dfl ? 0 : 1);
}

TEST(GcbDeathTest, ExitHookShutsEveryClientSocket) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShutEveryClientSocket(), testing::ExitedWithCode(0), "");
}

}  // namespace qvgcb_test
