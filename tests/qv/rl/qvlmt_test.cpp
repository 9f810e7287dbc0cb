// The row-lock context of an open table: its capacity, unlocking, the
// conflict modes chosen by the open mode with the holder's names, release at
// close, the test of a row, and set-up failures.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "plmtest.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvtest.h"

namespace qvlmt_test {

using plmtest::Plm;

// Drives the row-lock context of hand-built open tables through the function pointers in rlctx,
// checking both the status returned and the fields left behind. Conn makes a connection, and Table
// makes a table on it and runs qvoplmt, the step that must come before any lock call. Two tables
// compete for rows because both name the same member by default. Conn and Table record what they
// allocate, so TearDown can close each context before freeing its table, then free the connections
// the tables point to, and end the base fixture last.
class RlCtx : public Plm {
 protected:
  void TearDown() override {
    for (QV_YOEHDL* y : yoes_) {
      // Runs also for tables whose set-up failed or whose context a test has closed already;
      // closing again with nothing left returns 0.
      qvcllmt(y);
      free(y);
    }
    for (QVDGCB* g : gcbs_) free(g);
    Plm::TearDown();
  }
  // The thread id and the two names given here are what a refused table later finds in its own
  // rlctx as the holder.
  QVDGCB* Conn(pid_t tid, const char* osuser, const char* user) {
    QVDGCB* g = (QVDGCB*)calloc(1, sizeof(QVDGCB));
    g->zultid = tid;
    snprintf(g->osuser, sizeof g->osuser, "%s", osuser);
    snprintf(g->user, sizeof g->user, "%s", user);
    gcbs_.push_back(g);
    return g;
  }
  // An open table of the connection; qvoplmt's status in *rc when given.
  QV_YOEHDL* Table(QVDGCB* g, int opnmode, int32_t blkfac = 9, const char* member = "CLASS",
                   int32_t* rc = nullptr) {
    // Zeroed memory leaves every field not set below at 0 or null.
    QV_YOEHDL* y = (QV_YOEHDL*)calloc(1, sizeof(QV_YOEHDL));
    hslinit(&y->list);
    y->gcb = g;
    y->lib = lib_->lib;
    y->memname = plmtest::Name(member);
    memcpy(y->memtype, "DATA    ", 8);
    y->opnmode = 0x1 | opnmode;
    y->dp.wirblkfac = blkfac;
    y->dp.dplisten = y->dp.dpcon = -1;
    int32_t r = qvoplmt(y);
    if (rc) {
      *rc = r;
    } else {
      EXPECT_EQ(r, 0);
    }
    // Recorded even when qvoplmt failed, so that TearDown still frees the handle.
    yoes_.push_back(y);
    return y;
  }
  static int32_t Add(QV_YOEHDL* y, hs_obsno_t r) { return y->rlctx.addlockfp(y, r); }
  static int32_t Unlock(QV_YOEHDL* y, hs_obsno_t r) { return y->rlctx.unlockfp(y, r); }
  static int32_t UnlockAll(QV_YOEHDL* y) { return y->rlctx.unlallfp(y); }
  static int Test(QV_YOEHDL* y, hs_obsno_t r) { return y->rlctx.islockfp(y, r); }
  // Copies the first numlocked entries in stored order, so comparisons check the order of the list
  // as well as its contents.
  static std::vector<hs_obsno_t> Rows(QV_YOEHDL* y) {
    return std::vector<hs_obsno_t>(y->rlctx.lockvec, y->rlctx.lockvec + y->rlctx.numlocked);
  }

  std::vector<QV_YOEHDL*> yoes_;
  std::vector<QVDGCB*> gcbs_;
};

TEST_F(RlCtx, BlockingFactorNineHoldsTenRows) {
  QV_YOEHDL* y = Table(Conn(11, "os1", "user1"), QV_OPN_RLREPORT1, 9);
  // The capacity is the blocking factor plus one: 9 gives 10.
  EXPECT_EQ(y->rlctx.numalloc, 10);
  for (hs_obsno_t r = 1; r <= 10; r++) EXPECT_EQ(Add(y, r), 0) << r;
  EXPECT_EQ(Add(y, 11), QV_RC_ASSERT);
  // The refused row must not stay locked behind the full list.
  EXPECT_EQ(Test(y, 11), 0);
  EXPECT_EQ(Unlock(y, 3), 0);
  EXPECT_EQ(Add(y, 11), 0);
  // Removing 3 keeps the others in order, and 11 takes the freed place at the end.
  EXPECT_EQ(Rows(y), std::vector<hs_obsno_t>({1, 2, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(Test(y, 11), 1);
  EXPECT_EQ(Test(y, 3), 0);
  EXPECT_EQ(Add(y, 11), 0);  // held already: the list does not grow
  EXPECT_EQ(y->rlctx.numlocked, 10);
}

TEST_F(RlCtx, UnlockRowOfARowNotHeld) {
  QVDGCB* g = Conn(11, "os1", "user1");
  QV_YOEHDL* y = Table(g, QV_OPN_RLREPORT1);
  QV_YOEHDL* other = Table(Conn(12, "os2", "user2"), QV_OPN_RLREPORT1);
  ASSERT_EQ(Add(y, 4), 0);
  ASSERT_EQ(Add(other, 8), 0);
  EXPECT_EQ(Unlock(y, 5), QV_RC_NOTLOCKED);
  // Row 8 is locked in the same member, but an unlock answers only for rows this table holds.
  EXPECT_EQ(Unlock(y, 8), QV_RC_NOTLOCKED);  // another's row
  EXPECT_EQ(Rows(y), std::vector<hs_obsno_t>({4}));
  EXPECT_EQ(Test(y, 4), 1);
  EXPECT_EQ(Test(other, 8), 1);
}

TEST_F(RlCtx, UnlockAllClearsLastRandOnlyWhenRowsWereHeld) {
  QV_YOEHDL* y = Table(Conn(11, "os1", "user1"), QV_OPN_RLREPORT1);
  // An arbitrary nonzero mark: it must survive an unlock that finds no rows, and become 0 once
  // rows were released.
  y->lastrand = 77;
  EXPECT_EQ(UnlockAll(y), 0);
  EXPECT_EQ(y->lastrand, 77);
  ASSERT_EQ(Add(y, 5), 0);
  ASSERT_EQ(Add(y, 6), 0);
  // The capacity limits how many rows are held, not their numbers: 3000 is only the third of ten.
  ASSERT_EQ(Add(y, 3000), 0);
  EXPECT_EQ(UnlockAll(y), 0);
  EXPECT_EQ(y->lastrand, 0);
  EXPECT_EQ(y->rlctx.numlocked, 0);
  EXPECT_EQ(Test(y, 5), 0);
  EXPECT_EQ(Test(y, 3000), 0);
}

TEST_F(RlCtx, SkipModeNamesTheOtherConnection) {
  QV_YOEHDL* first = Table(Conn(111, "osone", "userone"), QV_OPN_RLREPORT1);
  QV_YOEHDL* second = Table(Conn(222, "ostwo", "usertwo"), QV_OPN_RLREPORT2);
  ASSERT_EQ(Add(first, 5), 0);
  testkit::CaptureStdout out;
  EXPECT_EQ(Add(second, 5), PLM_RC_SKIPPED);
  EXPECT_EQ(out.Finish(), "");
  const QV_RLCTX& c = second->rlctx;
  EXPECT_EQ(c.conobs, 5);
  EXPECT_EQ(c.contid, 111);
  // The names are blank-padded to eight characters, so "osone" gains three blanks. The next check
  // compares a whole C string, so conspuser must also end right after its eighth character.
  EXPECT_EQ(std::string(c.conosuser, 8), "osone   ");
  EXPECT_STREQ(c.conspuser, "userone ");
  EXPECT_EQ(c.numlocked, 0);
  EXPECT_EQ(Test(second, 5), 0);
}

TEST_F(RlCtx, TimeOutZeroModeAnswersAtOnceWithoutLogging) {
  QV_YOEHDL* first = Table(Conn(111, "osone", "userone"), QV_OPN_RLREPORT1);
  QV_YOEHDL* second = Table(Conn(222, "ostwo", "usertwo"), QV_OPN_RLNOWAIT);
  ASSERT_EQ(Add(first, 5), 0);
  testkit::CaptureStdout out;
  EXPECT_EQ(Add(second, 5), PLM_RC_TIMEOUT);
  EXPECT_EQ(out.Finish(), "");
  // Not waiting is expressed as a timed wait with a timeout of 0.
  EXPECT_EQ(second->rlctx.lmt->ostr.flags, (uint32_t)PLM_TIMEWAIT);
  EXPECT_EQ(second->rlctx.lmt->ostr.timeout, 0);
  EXPECT_EQ(second->rlctx.numlocked, 0);
}

TEST_F(RlCtx, WaitModeWaitsForTheHolder) {
  QV_YOEHDL* first = Table(Conn(111, "osone", "userone"), QV_OPN_RLREPORT1);
  QV_YOEHDL* second = Table(Conn(222, "ostwo", "usertwo"), QV_OPN_RLWAIT);
  ASSERT_EQ(Add(first, 5), 0);
  // The second Add blocks, so it needs its own thread while this one releases the row; the future
  // carries its status back.
  std::packaged_task<int32_t()> task([&] { return Add(second, 5); });
  std::future<int32_t> res = task.get_future();
  std::thread t(std::move(task));
  // The waiter shows on the block record once it waits.
  PLM_LCB* lcb = first->rlctx.lmt->lcb;
  bool waiting = false;
  // Polls for at least 60 seconds in 1 ms steps. Unlocking before the waiter is seen could let Add
  // succeed without ever having waited.
  for (int i = 0; i < 60000 && !waiting; i++) {
    // The list's mutex is taken before the record's, and both are released before the sleep so the
    // lock code can get on.
    pthread_mutex_lock(&lcb->dblock);
    if (!hslempty(&lcb->dblks)) {
      PLM_DBLK* d = (PLM_DBLK*)lcb->dblks.next;
      pthread_mutex_lock(&d->lock);
      waiting = d->waiters > 0;
      pthread_mutex_unlock(&d->lock);
    }
    pthread_mutex_unlock(&lcb->dblock);
    if (!waiting) usleep(1000);
  }
  EXPECT_TRUE(waiting);
  EXPECT_EQ(Unlock(first, 5), 0);
  ASSERT_EQ(res.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  t.join();
  EXPECT_EQ(res.get(), 0);
  EXPECT_EQ(Test(second, 5), 1);
}

TEST_F(RlCtx, CloseReleasesTheRows) {
  QV_YOEHDL* first = Table(Conn(111, "osone", "userone"), QV_OPN_RLREPORT1);
  QV_YOEHDL* second = Table(Conn(222, "ostwo", "usertwo"), QV_OPN_RLREPORT1);
  ASSERT_EQ(Add(first, 5), 0);
  ASSERT_EQ(Add(first, 6), 0);
  EXPECT_EQ(qvcllmt(first), 0);
  EXPECT_EQ(first->rlctx.lmt, nullptr);
  EXPECT_EQ(first->rlctx.lockvec, nullptr);
  EXPECT_EQ(qvcllmt(first), 0);  // none left: nothing
  // This table's mode reports a conflict instead of waiting, so 0 shows that the close really gave
  // the row back.
  EXPECT_EQ(Add(second, 5), 0);
  EXPECT_EQ(Add(second, 6), 0);
}

TEST_F(RlCtx, ReleasingTheOpenTableClosesItsContext) {
  QV_YOEHDL* first = Table(Conn(111, "osone", "userone"), QV_OPN_RLREPORT1);
  QV_YOEHDL* second = Table(Conn(222, "ostwo", "usertwo"), QV_OPN_RLREPORT1);
  ASSERT_EQ(Add(first, 5), 0);
  // Static so that the lambda can count without capturing anything; the reset matters when the
  // test is repeated in one process.
  static std::atomic<int> fryoes{0};
  fryoes = 0;
  qvrelhook = [](int event, int) -> int32_t {
    if (event == QV_RH_FRYOE) ++fryoes;
    return 0;
  };
  // The first table made is the first entry. It must leave the list before qvfryoe releases it, or
  // TearDown would close and free it again.
  yoes_.erase(yoes_.begin());
  EXPECT_EQ(qvfryoe(first, 0), 0);
  // Cleared so that later releases do not reach this test's hook.
  qvrelhook = nullptr;
  EXPECT_EQ(fryoes.load(), 1);
  EXPECT_EQ(Add(second, 5), 0);
}

TEST_F(RlCtx, TestLockIsFalseForAnotherTableOfTheSameConnection) {
  QVDGCB* g = Conn(111, "osone", "userone");
  QV_YOEHDL* one = Table(g, QV_OPN_RLREPORT1);
  QV_YOEHDL* two = Table(g, QV_OPN_RLREPORT1);
  ASSERT_EQ(Add(one, 9), 0);
  EXPECT_EQ(Test(one, 9), 1);
  EXPECT_EQ(Test(two, 9), 0);
  // Locks belong to the open table, not the connection, so a connection can be refused by its own
  // other table and see its own thread id as the holder.
  EXPECT_EQ(Add(two, 9), PLM_RC_SKIPPED);
  EXPECT_EQ(two->rlctx.contid, 111);
}

TEST_F(RlCtx, SetUpFailures) {
  QVDGCB* g = Conn(111, "osone", "userone");
  int32_t rc = 0;
  {
    // The braces limit the failing allocator to this one set-up; the cases below must fail for
    // their own reasons.
    qvtest::FailingAlloc fail(1);
    QV_YOEHDL* y = Table(g, QV_OPN_RLREPORT1, 9, "CLASS", &rc);
    EXPECT_EQ(rc, QV_RC_NOMEM);
    EXPECT_EQ(y->rlctx.numalloc, 0);
    EXPECT_EQ(y->rlctx.lmt, nullptr);
  }
  // A member name from a client that would leave the library.
  QV_YOEHDL* bad = Table(g, QV_OPN_RLREPORT1, 9, "../../x", &rc);
  EXPECT_EQ(rc, DA_RC_INVALID);
  EXPECT_EQ(bad->rlctx.lmt, nullptr);
  EXPECT_EQ(bad->rlctx.lockvec, nullptr);
  // A factor of -1 would give a capacity of -1 + 1 = 0 rows.
  QV_YOEHDL* neg = Table(g, QV_OPN_RLREPORT1, -1, "CLASS", &rc);
  EXPECT_EQ(rc, QV_RC_ASSERT);
  EXPECT_EQ(neg->rlctx.lmt, nullptr);
  // A second set-up of the same table is refused.
  QV_YOEHDL* y = Table(g, QV_OPN_RLREPORT1);
  EXPECT_EQ(qvoplmt(y), QV_RC_ASSERT);
  // The refusal leaves the first context in place.
  EXPECT_NE(y->rlctx.lmt, nullptr);
}

TEST_F(RlCtx, OpenParametersFromTheOpenTable) {
  QVDGCB* g = Conn(4242, "osone", "userone");
  // The last two cases fix the precedence: the wait flag gives way when a report or no-wait flag
  // is set with it.
  const struct {
    int opnmode;
    uint32_t flags;
  } cases[] = {{QV_OPN_RLREPORT1, PLM_SKIP},
               {QV_OPN_RLREPORT2, PLM_SKIP},
               {QV_OPN_RLNOWAIT, PLM_TIMEWAIT},
               {QV_OPN_RLWAIT, PLM_WAIT},
               {QV_OPN_RLWAIT | QV_OPN_RLREPORT1, PLM_SKIP},
               {QV_OPN_RLWAIT | QV_OPN_RLNOWAIT, PLM_TIMEWAIT}};
  for (const auto& c : cases) {
    QV_YOEHDL* y = Table(g, c.opnmode);
    const PLM_OSTR& o = y->rlctx.lmt->ostr;
    EXPECT_EQ(o.flags, c.flags) << c.opnmode;
    EXPECT_EQ(o.timeout, 0);
    // The owner is the table's address, which is what keeps two tables of one connection apart.
    EXPECT_EQ(o.ownid, y);
    EXPECT_EQ(o.conid, 4242);
    EXPECT_EQ(std::string(o.conuser, 8), "userone ");
    EXPECT_EQ(o.lib, lib_->lib);
  }
}

}  // namespace qvlmt_test
