// The row-lock manager: the lock file's layout and the reuse of its
// vectors, the hash of block numbers, the four conflict modes between two
// threads, the undo of partial ranges, closes, the first open, names that
// may not become file names, bad input, the damaged state, the trace, and a
// bounded stress of many threads.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "op.h"
#include "plmtest.h"

namespace plm_test {

using plmtest::At;
using plmtest::Plm;
using testkit::FileText;

int a_, b_, c_;  // owner ids of the handles
void* const kA = &a_;
void* const kB = &b_;
void* const kC = &c_;

PLM_HTENT* Entry(PLM_LCB* lcb, int64_t blkno) {
  HS_LIST* head = &lcb->hashtable[plmbucket(blkno)];
  for (HS_LIST* l = head->next; l != head; l = l->next)
    if (((PLM_HTENT*)l)->blkno == blkno) return (PLM_HTENT*)l;
  return nullptr;
}

int64_t Contents(PLM_LCB* lcb) { return *lcb->lfd->filesize - lcb->lfd->baseoff; }

// Runs f on a thread of its own and gives its result, failing the test
// (rather than hanging) when it does not end in time.
template <class F>
int32_t OnThread(F f) {
  std::packaged_task<int32_t()> task(f);
  std::future<int32_t> res = task.get_future();
  std::thread t(std::move(task));
  bool done = res.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(done);
  t.join();
  return done ? res.get() : -1;
}

// ------------------------------------------------------------ lock file

TEST_F(Plm, LockFileLayoutAndVectorReuse) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  ASSERT_EQ(plmlock(a, 1, 1, nullptr), 0);
  ASSERT_EQ(plmlock(a, 2049, 1, nullptr), 0);
  PLM_LCB* lcb = a->lcb;
  const int64_t base = lcb->lfd->baseoff;
  EXPECT_GT(base, 0);
  EXPECT_EQ(lcb->hdrOff, base);
  EXPECT_EQ(Contents(lcb), 12 + 2 * 16384);
  ASSERT_NE(Entry(lcb, 0), nullptr);
  ASSERT_NE(Entry(lcb, 1), nullptr);
  EXPECT_EQ(Entry(lcb, 0)->offset, base + 12);
  EXPECT_EQ(Entry(lcb, 1)->offset, base + 16396);

  // The bytes on disk: one partition holds the information block and then
  // the contents.
  std::string f = FileText(lib_->LockFile("CLASS_DATA.lmt"));
  ASSERT_EQ((int64_t)f.size(), base + 32780);
  EXPECT_EQ(At<int32_t>(f, base), 16384);
  EXPECT_EQ(At<int32_t>(f, base + 4), 2048);
  EXPECT_EQ(At<int32_t>(f, base + 8), 37);
  const uint64_t ida = (uint64_t)(uintptr_t)a;
  EXPECT_EQ(At<uint64_t>(f, base + 12), ida);             // row 1
  EXPECT_EQ(At<uint64_t>(f, base + 12 + 8), 0u);          // row 2
  EXPECT_EQ(At<uint64_t>(f, base + 16396), ida);          // row 2049
  EXPECT_EQ(Owner(a, 1), kA);
  EXPECT_EQ(Owner(a, 2049), kA);

  // Both blocks emptied, then a third block: the first freed vector is
  // taken again and the file does not grow.
  ASSERT_EQ(plmunlock(a, 1, 1), 0);
  ASSERT_EQ(plmunlock(a, 2049, 1), 0);
  EXPECT_EQ(Entry(lcb, 0), nullptr);
  EXPECT_EQ(Entry(lcb, 1), nullptr);
  ASSERT_EQ(plmlock(a, 5000, 1, nullptr), 0);
  ASSERT_NE(Entry(lcb, 2), nullptr);
  EXPECT_EQ(Entry(lcb, 2)->offset, base + 12);
  EXPECT_EQ(Contents(lcb), 32780);
  f = FileText(lib_->LockFile("CLASS_DATA.lmt"));
  EXPECT_EQ((int64_t)f.size(), base + 32780);
  EXPECT_EQ(At<uint64_t>(f, base + 12 + 8 * ((5000 - 1) % 2048)), ida);
  EXPECT_EQ(Owner(a, 5000), kA);
  EXPECT_EQ(Owner(a, 1), nullptr);
  EXPECT_EQ(Owner(a, 2049), nullptr);
  EXPECT_EQ(Owner(a, 2048 * 500 + 1), nullptr);  // a block that never held a lock
  EXPECT_EQ(Held(a), std::vector<hs_obsno_t>({5000}));
}

TEST_F(Plm, HashBucketsOfBlockNumbers) {
  // Computed apart: h = 8 x (sum of the eight bytes), (h x h) mod 37.
  const struct {
    int64_t blkno;
    uint32_t bucket;
  } cases[] = {{0, 0},   {1, 27},          {2, 34},          {3, 21},
               {255, 25}, {256, 27},       {257, 34},        {65535, 26},
               {4294967296LL, 27}, {INT64_MAX, 3}, {-1, 9}, {-2, 25}};
  for (const auto& c : cases) EXPECT_EQ(plmbucket(c.blkno), c.bucket) << c.blkno;
  for (int64_t b = 0; b < 70000; b += 7) {
    unsigned char bytes[8];
    memcpy(bytes, &b, 8);
    uint64_t sum = 0;
    for (unsigned char x : bytes) sum += x;
    EXPECT_EQ(plmbucket(b), (uint32_t)((64 * sum * sum) % 37)) << b;
  }
  // Entries sit in their buckets, new ones at the tail.
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  for (int64_t b = 0; b < 40; b++) ASSERT_EQ(plmlock(a, 2048 * b + 1, 1, nullptr), 0);
  for (int64_t b = 0; b < 40; b++) EXPECT_NE(Entry(a->lcb, b), nullptr) << b;
  HS_LIST* head = &a->lcb->hashtable[27];
  std::vector<int64_t> order;
  for (HS_LIST* l = head->next; l != head; l = l->next) order.push_back(((PLM_HTENT*)l)->blkno);
  EXPECT_EQ(order, std::vector<int64_t>({1, 36, 38}));  // the blocks of bucket 27, in lock order
}

// ------------------------------------------------------- conflict modes

TEST_F(Plm, ConflictModesBetweenTwoThreads) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  ASSERT_EQ(plmlock(a, 50, 1, nullptr), 0);
  const struct {
    uint32_t flags;
    hs_obsno_t first;
    int32_t count;
    int32_t rc;
    int32_t locked;  // rows B holds afterwards
  } cases[] = {
      {PLM_NOWAIT, 50, 1, PLM_RC_CONFLICT, 0},
      {PLM_SKIP, 45, 10, PLM_RC_SKIPPED, 9},
      {PLM_TIMEWAIT, 50, 1, PLM_RC_TIMEOUT, 0},  // time-out 0: at once
      {0, 48, 5, PLM_RC_CONFLICT, 0},            // no conflict bit: fail at once
      {PLM_NOWAIT | PLM_WAIT, 50, 1, PLM_RC_CONFLICT, 0},  // 0x08 decides first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    PLM_LMT* b = Open(c.flags, kB);
    PLM_CINFO ci;
    EXPECT_EQ(OnThread([&] { return plmlock(b, c.first, c.count, &ci); }), c.rc);
    EXPECT_EQ(ci.ownid, kA);
    EXPECT_EQ(ci.recno, c.rc == PLM_RC_SKIPPED ? c.first + c.count : 50);
    EXPECT_EQ(b->numlocked, c.locked);
    EXPECT_EQ(Owner(b, 50), kA);
    for (hs_obsno_t r = c.first; r < c.first + c.count; r++) {
      if (r == 50) continue;
      EXPECT_EQ(Owner(b, r), c.locked ? kB : nullptr) << r;
    }
    EXPECT_EQ(Close(b), 0);
  }
}

TEST_F(Plm, WaitModeWaitsUntilTheHolderUnlocks) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  PLM_LMT* b = Open(PLM_WAIT, kB);
  ASSERT_EQ(plmlock(a, 50, 1, nullptr), 0);
  std::packaged_task<int32_t()> task([&] { return plmlock(b, 49, 3, nullptr); });
  std::future<int32_t> res = task.get_future();
  std::thread t(std::move(task));
  // Wait until B waits on the block (its record shows a waiter).
  PLM_LCB* lcb = a->lcb;
  bool waiting = false;
  for (int i = 0; i < 60000 && !waiting; i++) {
    pthread_mutex_lock(&lcb->dblock);
    PLM_DBLK* d = hslempty(&lcb->dblks) ? nullptr : (PLM_DBLK*)lcb->dblks.next;
    if (d) {
      pthread_mutex_lock(&d->lock);
      waiting = d->waiters > 0;
      pthread_mutex_unlock(&d->lock);
    }
    pthread_mutex_unlock(&lcb->dblock);
    if (!waiting) usleep(1000);
  }
  EXPECT_TRUE(waiting);
  EXPECT_EQ(res.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(Owner(a, 49), kB);  // the rows before the conflict are B's already
  ASSERT_EQ(plmunlock(a, 50, 1), 0);
  ASSERT_EQ(res.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  t.join();
  EXPECT_EQ(res.get(), 0);
  EXPECT_EQ(Held(b), std::vector<hs_obsno_t>({49, 50, 51}));
  EXPECT_EQ(Owner(a, 50), kB);
}

// The operator's release frees a row whoever holds it, where an unlock of
// another handle's row leaves it held; a waiter for the row gets it.
TEST_F(Plm, ReleaseFreesRowsOfAnyHolder) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  PLM_LMT* op = Open(PLM_NOWAIT | PLM_EXISTING, kB);
  ASSERT_EQ(plmlock(a, 7, 3, nullptr), 0);
  EXPECT_EQ(plmunlock(op, 8, 1), 0);
  EXPECT_EQ(Owner(op, 8), kA);
  EXPECT_EQ(plmrelease(op, 8, 1), 0);
  EXPECT_EQ(Owner(op, 8), nullptr);
  EXPECT_EQ(Owner(op, 7), kA);
  EXPECT_EQ(Owner(op, 9), kA);
  EXPECT_TRUE(Held(op).empty());
  // Free rows and rows of blocks without locks pass.
  EXPECT_EQ(plmrelease(op, 1, 20), 0);
  EXPECT_EQ(plmrelease(op, 5000, 2), 0);
  EXPECT_EQ(Owner(op, 7), nullptr);
  // A's list still names its rows; unlocking them passes, and the rows can
  // be locked again by anyone.
  EXPECT_EQ(plmunlock(a, 7, 3), 0);
  EXPECT_TRUE(Held(a).empty());
  ASSERT_EQ(plmlock(op, 8, 1, nullptr), 0);
  EXPECT_EQ(Owner(a, 8), kB);
  // A waiter for a released row gets it.
  PLM_LMT* w = Open(PLM_WAIT, kA);
  std::packaged_task<int32_t()> task([&] { return plmlock(w, 8, 1, nullptr); });
  std::future<int32_t> res = task.get_future();
  std::thread t(std::move(task));
  usleep(20 * 1000);
  EXPECT_EQ(plmrelease(a, 8, 1), 0);
  ASSERT_EQ(res.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  t.join();
  EXPECT_EQ(res.get(), 0);
  EXPECT_EQ(Owner(a, 8), kA);
  EXPECT_EQ(Held(w), std::vector<hs_obsno_t>({8}));
  EXPECT_EQ(plmrelease(op, 0, 1), DA_RC_INVALID);
}

TEST_F(Plm, RangesOverTwoBlocksLockInEveryMode) {
  const uint32_t modes[] = {PLM_NOWAIT, PLM_WAIT, PLM_TIMEWAIT, PLM_SKIP};
  for (uint32_t m : modes) {
    PLM_LMT* h = Open(m, kA);
    EXPECT_EQ(plmlock(h, 2040, 20, nullptr), 0) << m;
    EXPECT_EQ(h->numlocked, 20);
    EXPECT_EQ(Owner(h, 2040), kA);
    EXPECT_EQ(Owner(h, 2059), kA);
    EXPECT_EQ(Close(h), 0);
  }
}

// ------------------------------------------------- undo, close, open

TEST_F(Plm, FailedRangeLeavesNoneOfItsRowsLocked) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  PLM_LMT* b = Open(PLM_NOWAIT, kB);
  ASSERT_EQ(plmlock(a, 105, 1, nullptr), 0);
  ASSERT_EQ(plmlock(a, 2050, 1, nullptr), 0);
  ASSERT_EQ(plmlock(b, 101, 1, nullptr), 0);  // held before the range
  EXPECT_EQ(plmlock(b, 100, 11, nullptr), PLM_RC_CONFLICT);
  for (hs_obsno_t r = 100; r <= 110; r++)
    EXPECT_EQ(Owner(b, r), r == 101 ? kB : (r == 105 ? kA : nullptr)) << r;
  // Over a block boundary.
  EXPECT_EQ(plmlock(b, 2040, 20, nullptr), PLM_RC_CONFLICT);
  for (hs_obsno_t r = 2040; r < 2060; r++) EXPECT_EQ(Owner(b, r), r == 2050 ? kA : nullptr) << r;
  EXPECT_EQ(Held(b), std::vector<hs_obsno_t>({101}));
  EXPECT_EQ(a->lcb->flags, 0);
}

TEST_F(Plm, OwnRowsAndOthersRows) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  PLM_LMT* b = Open(PLM_NOWAIT, kB);
  ASSERT_EQ(plmlock(a, 7, 1, nullptr), 0);
  int64_t size = Contents(a->lcb);
  EXPECT_EQ(plmlock(a, 7, 1, nullptr), 0);  // owned already: nothing changes
  EXPECT_EQ(Held(a), std::vector<hs_obsno_t>({7}));
  EXPECT_EQ(Contents(a->lcb), size);
  EXPECT_EQ(plmunlock(b, 7, 1), 0);  // another's row stays its own
  EXPECT_EQ(Owner(a, 7), kA);
  EXPECT_EQ(plmunlock(b, 1, 100000), 0);  // free rows and blocks without vectors pass
  EXPECT_EQ(Owner(a, 7), kA);
}

TEST_F(Plm, CloseThatIsNotTheLastFreesTheHandlesRows) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  PLM_LMT* b = Open(PLM_NOWAIT, kB);
  ASSERT_EQ(plmlock(b, 200, 6, nullptr), 0);
  ASSERT_EQ(plmlock(b, 3000, 2, nullptr), 0);
  EXPECT_EQ(Close(b), 0);
  EXPECT_EQ(plmlock(a, 200, 6, nullptr), 0);
  EXPECT_EQ(plmlock(a, 3000, 2, nullptr), 0);
  EXPECT_EQ(a->lcb->refcount, 1);
}

TEST_F(Plm, ExistingOnlyOpensAnOpenLockTable) {
  int32_t rc = 0;
  EXPECT_EQ(Open(PLM_EXISTING, kC, "CLASS", "DATA    ", 0, &rc), nullptr);
  EXPECT_EQ(rc, PLM_RC_NOLMT);
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  ASSERT_EQ(plmlock(a, 9, 1, nullptr), 0);
  // The member name is compared without regard to case.
  PLM_LMT* c = Open(PLM_EXISTING, kC, "class");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->lcb, a->lcb);
  EXPECT_EQ(Owner(c, 9), kA);
  // Another type is another lock table.
  EXPECT_EQ(Open(PLM_EXISTING, kC, "CLASS", "VIEW    ", 0, &rc), nullptr);
  EXPECT_EQ(rc, PLM_RC_NOLMT);
}

TEST_F(Plm, FirstOpenEmptiesAnOldLockFile) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  ASSERT_EQ(plmlock(a, 1, 3, nullptr), 0);
  ASSERT_EQ(plmlock(a, 9000, 1, nullptr), 0);
  const int64_t base = a->lcb->lfd->baseoff;
  EXPECT_EQ(Close(a), 0);  // the last: the file stays
  const std::string path = lib_->LockFile("CLASS_DATA.lmt");
  EXPECT_EQ((int64_t)FileText(path).size(), base + 12 + 2 * 16384);

  PLM_LMT* b = Open(PLM_NOWAIT, kB);
  EXPECT_EQ(Contents(b->lcb), 12);
  std::string f = FileText(path);
  ASSERT_EQ((int64_t)f.size(), b->lcb->lfd->baseoff + 12);
  EXPECT_EQ(At<int32_t>(f, b->lcb->lfd->baseoff), 16384);
  EXPECT_EQ(At<int32_t>(f, b->lcb->lfd->baseoff + 4), 2048);
  EXPECT_EQ(At<int32_t>(f, b->lcb->lfd->baseoff + 8), 37);
  EXPECT_EQ(Owner(b, 1), nullptr);
  EXPECT_EQ(plmlock(b, 1, 3, nullptr), 0);
}

TEST_F(Plm, NamesThatMayNotBecomeFileNames) {
  const struct {
    const char* name;
    const char* type;
  } bad[] = {{"a/b", "DATA    "},   {"..", "DATA    "},     {".hidden", "DATA    "},
             {"a\\b", "DATA    "},  {"a\x01z", "DATA    "}, {"a.b", "DATA    "},
             {"\xc3\xa9t\xc3\xa9", "DATA    "}, {"", "DATA    "}, {"CLASS", "DA/A    "},
             {"CLASS", "..      "},  {"CLASS", "D\\TA    "}};
  for (const auto& c : bad) {
    int32_t rc = 0;
    EXPECT_EQ(Open(PLM_NOWAIT, kA, c.name, c.type, 0, &rc), nullptr) << c.name << "/" << c.type;
    EXPECT_EQ(rc, DA_RC_INVALID) << c.name;
  }
  // Nothing was made outside (or inside) the library.
  EXPECT_EQ(FileText(lib_->dir.path() + "/../b_DATA.lmt.0.0.0.ryxo9"), "");
  PLM_LMT* ok = Open(PLM_NOWAIT, kA, "My Class", "DATA    ");
  ASSERT_NE(ok, nullptr);
  struct stat sb;
  EXPECT_EQ(stat(lib_->LockFile("My Class_DATA.lmt").c_str(), &sb), 0);
}

// ------------------------------------------------------------ bad input

TEST_F(Plm, BadInputAndCountZero) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  int64_t size = Contents(a->lcb);
  EXPECT_EQ(plmlock(a, 5, 0, nullptr), 0);
  EXPECT_EQ(plmunlock(a, 5, 0), 0);
  EXPECT_EQ(a->numlocked, 0);
  EXPECT_EQ(Contents(a->lcb), size);
  EXPECT_EQ(plmlock(a, 0, 1, nullptr), DA_RC_INVALID);
  EXPECT_EQ(plmlock(a, -5, 3, nullptr), DA_RC_INVALID);
  EXPECT_EQ(plmlock(a, 1, -1, nullptr), DA_RC_INVALID);
  EXPECT_EQ(plmlock(a, INT64_MAX, 2, nullptr), DA_RC_INVALID);
  EXPECT_EQ(plmunlock(a, 0, 1), DA_RC_INVALID);
  void* o = nullptr;
  EXPECT_EQ(plmowned(a, 0, &o), DA_RC_INVALID);
  EXPECT_EQ(plmlockv(a, nullptr, 2, nullptr), DA_RC_INVALID);
  EXPECT_EQ(plmlockv(a, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Contents(a->lcb), size);
}

TEST_F(Plm, DamagedTableRefusesEveryLaterCall) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  ASSERT_EQ(plmlock(a, 3, 1, nullptr), 0);
  a->lcb->flags |= PLM_LCB_DAMAGED;
  EXPECT_EQ(plmlock(a, 4, 1, nullptr), PLM_RC_DAMAGED);
  EXPECT_EQ(plmlock(a, 4, 0, nullptr), PLM_RC_DAMAGED);
  EXPECT_EQ(plmunlock(a, 3, 1), PLM_RC_DAMAGED);
  EXPECT_EQ(plmunlockall(a), PLM_RC_DAMAGED);
  EXPECT_EQ(Owner(a, 3), kA);
}

TEST_F(Plm, ListsLockAndUnlockByRuns) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  PLM_LMT* b = Open(PLM_SKIP, kB);
  const hs_obsno_t rows[] = {1, 2, 3, 10, 11, 4000, 4001, 2047, 2048, 2049};
  ASSERT_EQ(plmlockv(a, rows, 10, nullptr), 0);
  EXPECT_EQ(Held(a), std::vector<hs_obsno_t>(rows, rows + 10));
  // Skip mode: the last 883 is the result.
  const hs_obsno_t more[] = {10, 11, 12, 500};
  EXPECT_EQ(plmlockv(b, more, 4, nullptr), PLM_RC_SKIPPED);
  EXPECT_EQ(Held(b), std::vector<hs_obsno_t>({12, 500}));
  const hs_obsno_t some[] = {2, 3, 4000};
  EXPECT_EQ(plmunlockv(a, some, 3), 0);
  EXPECT_EQ(Held(a), std::vector<hs_obsno_t>({1, 10, 11, 4001, 2047, 2048, 2049}));
  EXPECT_EQ(plmunlockall(a), 0);
  EXPECT_EQ(a->numlocked, 0);
  for (hs_obsno_t r : rows) EXPECT_EQ(Owner(a, r), nullptr) << r;
  EXPECT_EQ(plmunlockall(a), 0);
}

TEST_F(Plm, HoldKeepsOwnersAndLetsTheHolderClose) {
  PLM_LMT* a = Open(PLM_NOWAIT, kA);
  PLM_LMT* b = Open(PLM_NOWAIT, kB);
  ASSERT_EQ(plmlock(a, 70, 1, nullptr), 0);
  plmhold(b, 1);
  plmhold(b, 1);  // held already: nothing
  EXPECT_EQ(b->flags & PLM_LMT_HOLD, PLM_LMT_HOLD);
  EXPECT_EQ(Owner(b, 70), kA);
  EXPECT_EQ(plmlock(b, 71, 1, nullptr), 0);  // locking goes on
  plmhold(b, 0);
  plmhold(b, 0);
  EXPECT_EQ(b->flags & PLM_LMT_HOLD, 0u);
  plmhold(b, 1);
  EXPECT_EQ(Close(b), 0);  // releases the global mutex too
  PLM_LMT* c = Open(PLM_NOWAIT, kC);
  EXPECT_EQ(plmlock(c, 71, 1, nullptr), 0);
}

// ---------------------------------------------------------------- trace

TEST_F(Plm, TraceFileWhenAskedAndNeverThroughALink) {
  ASSERT_TRUE(open_.empty());
  testkit::TempDir work;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::vector<char> blk((size_t)optini1());
  ASSERT_EQ(optini2(blk.data()), 0);
  ASSERT_EQ(optini3(blk.data()), 0);
  uint32_t yes = 1;
  ASSERT_EQ(opsetop(blk.data(), "PLMTRACE", &yes, sizeof yes), 0);
  char* saved = opgtgbl();
  opstgbl(blk.data());
  ASSERT_EQ(chdir(work.path().c_str()), 0);

  plmterm();
  ASSERT_EQ(plminit(), 0);
  ASSERT_NE(PLMGCB->log, nullptr);
  PLM_LMT* a = Open(PLM_NOWAIT, kA, "CLASS", "DATA    ", 0, nullptr, "alice   ", 41);
  PLM_LMT* b = Open(PLM_NOWAIT, kB, "CLASS", "DATA    ", 0, nullptr, "bob     ", 42);
  EXPECT_EQ(plmlock(a, 3, 1, nullptr), 0);
  EXPECT_EQ(plmlock(b, 3, 1, nullptr), PLM_RC_CONFLICT);
  EXPECT_EQ(plmunlock(a, 3, 1), 0);
  Close(b);
  Close(a);
  std::string log = FileText("plmlib.log");
  EXPECT_EQ(log,
            "LOCKED: Res=CLASS  Obs=3 Conuser=alice    Conid=41\n"
            "CONFLICT: Res=CLASS  Obs=3 Conuser=bob      Conid=42\n"
            "UNLOCKED: Res=CLASS  Obs=3 Conuser=alice    Conid=41\n");
  struct stat sb;
  ASSERT_EQ(stat("plmlib.log", &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  // A link in place of the trace: refused, its target untouched.
  plmterm();
  unlink("plmlib.log");
  std::string target = work.Write("target", "keep me");
  ASSERT_EQ(symlink(target.c_str(), "plmlib.log"), 0);
  EXPECT_EQ(plminit(), PLM_RC_NOTRACE);
  EXPECT_EQ(PLMGCB, nullptr);
  EXPECT_EQ(FileText(target), "keep me");
  // A second name of another file: refused as well.
  unlink("plmlib.log");
  ASSERT_EQ(link(target.c_str(), "plmlib.log"), 0);
  EXPECT_EQ(plminit(), PLM_RC_NOTRACE);
  EXPECT_EQ(FileText(target), "keep me");

  ASSERT_EQ(chdir(cwd), 0);
  opstgbl(saved);
  EXPECT_EQ(plminit(), 0);
  EXPECT_EQ(PLMGCB->log, nullptr);
}

// --------------------------------------------------------------- stress

// Threads with handles of their own lock and unlock random ranges across
// block boundaries.  Afterwards a row has at most one owner and every
// handle's list holds exactly the rows the file names it owner of.
TEST_F(Plm, StressManyThreadsKeepOneOwnerPerRow) {
  constexpr int kThreads = 4;
  constexpr int kOps = 300;
  constexpr hs_obsno_t kRows = 6400;
  int ids[kThreads];
  const uint32_t modes[kThreads] = {PLM_SKIP, PLM_NOWAIT, PLM_TIMEWAIT, PLM_SKIP};
  PLM_LMT* h[kThreads];
  for (int i = 0; i < kThreads; i++) h[i] = Open(modes[i], &ids[i]);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      std::mt19937 rng(1000 + i);
      for (int op = 0; op < kOps; op++) {
        hs_obsno_t first = 1 + (hs_obsno_t)(rng() % (kRows - 300));
        int32_t count = 1 + (int32_t)(rng() % 300);
        int what = (int)(rng() % 20);
        int32_t rc;
        if (what < 12) {
          rc = plmlock(h[i], first, count, nullptr);
          if (rc == 0) {
            for (hs_obsno_t r = first; r < first + count; r += 37) {
              void* o = nullptr;
              if (plmowned(h[i], r, &o) != 0 || o != &ids[i]) bad++;
            }
          } else if (rc != PLM_RC_SKIPPED && rc != PLM_RC_CONFLICT && rc != PLM_RC_TIMEOUT) {
            bad++;
          }
        } else if (what < 18) {
          if (plmunlock(h[i], first, count) != 0) bad++;
        } else if (what < 19) {
          if (plmunlockall(h[i]) != 0) bad++;
        } else {
          hs_obsno_t list[6] = {first, first + 1, first + 2, first + 2048, first + 5, first + 6};
          rc = plmlockv(h[i], list, 6, nullptr);
          if (rc < 0 && rc != PLM_RC_CONFLICT && rc != PLM_RC_TIMEOUT) bad++;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(h[0]->lcb->flags, 0);

  std::vector<std::set<hs_obsno_t>> owned(kThreads);
  for (hs_obsno_t r = 1; r <= kRows + 2048; r++) {
    void* o = nullptr;
    ASSERT_EQ(plmowned(h[0], r, &o), 0);
    for (int i = 0; i < kThreads; i++)
      if (o == &ids[i]) owned[i].insert(r);
  }
  for (int i = 0; i < kThreads; i++) {
    std::vector<hs_obsno_t> held = Held(h[i]);
    std::set<hs_obsno_t> list(held.begin(), held.end());
    EXPECT_EQ(list.size(), held.size()) << "handle " << i << " lists a row twice";
    EXPECT_EQ(list, owned[i]) << "handle " << i;
  }
  // The counts of the hash entries agree with the file.
  size_t total = 0;
  for (const auto& s : owned) total += s.size();
  int64_t counted = 0;
  for (int k = 0; k < PLM_HASHENT; k++) {
    HS_LIST* head = &h[0]->lcb->hashtable[k];
    for (HS_LIST* l = head->next; l != head; l = l->next) counted += ((PLM_HTENT*)l)->numlocked;
  }
  EXPECT_EQ((int64_t)total, counted);
}

}  // namespace plm_test
