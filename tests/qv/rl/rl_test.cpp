// Record-level sharing: the sharing rules of member holds, the shared
// library of a directory, member holds with their storage lock, shared
// tables with per-client handles, the wrapped operations with sharing
// locks, and a bounded stress of clients reading and updating one table
// under row locks.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "dacur.h"
#include "dacvb.h"
#include "dafcb.h"
#include "daidx.h"
#include "damem.h"
#include "datbl.h"
#include "hsnls.h"
#include "plmlib.h"
#include "qvtest.h"
#include "rl.h"
#include "testkit.h"
#include "tkstorage.h"

namespace rl_test {

using opentest::Col;
using opentest::Defs;

// A thread that runs what it is given, one call at a time, so that a test
// can act as several clients with stable thread ids.
class Worker {
 public:
  Worker() : t_([this] { Loop(); }) {
    Run([this] { tid_ = (int32_t)gettid(); });
  }
  ~Worker() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  void Run(std::function<void()> f) {
    std::unique_lock<std::mutex> g(m_);
    job_ = std::move(f);
    cv_.notify_all();
    cv_.wait(g, [this] { return !job_; });
  }
  int32_t tid() const { return tid_; }

 private:
  // The job runs without the worker's mutex, so that the locks it takes
  // are not nested in it.
  void Loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return stop_ || job_; });
        if (!job_) return;
        job = job_;
      }
      job();
      {
        std::lock_guard<std::mutex> g(m_);
        job_ = nullptr;
      }
      cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool stop_ = false;
  int32_t tid_ = 0;
  std::thread t_;
};

U_SNAME Name(const std::string& s) {
  U_SNAME n;
  memset(n.name, ' ', sizeof n.name);
  n.len = (int16_t)s.size();
  memcpy(n.name, s.data(), s.size());
  return n;
}

RL_LIBP* Shared(DA_LIB* lp) { return reinterpret_cast<RL_LIBP*>(lp); }
RL_FIDP* Handle(DA_FID* fp) { return reinterpret_cast<RL_FIDP*>(fp); }

int Count(const HS_LIST* head) {
  int n = 0;
  for (const HS_LIST* l = head->next; l != head; l = l->next) n++;
  return n;
}

// ------------------------------------------------------------ sharing rules

constexpr int32_t kIn = DA_OMINPUT, kOut = DA_OMOUTPUT, kUpd = DA_OMUPDATE, kApp = DA_OMAPPEND,
                  kUtl = DA_OMUTIL;
constexpr int32_t kSh = DA_LKSHARED, kMem = DA_LKMEMBER;

// One step: worker `thr` holds ('h') or releases ('r') in a mode under a
// task; the status, and for a refusal the worker reported (-1: 0).
struct Step {
  int thr;
  char op;
  int32_t mode;
  int32_t level;
  int32_t task;
  int32_t rc;
  int who;
};

struct RuleCase {
  const char* name;
  std::vector<Step> steps;
  da_flags_t curmodes;  // after the steps
};

TEST(RlRules, CheckAndUpdateSharing) {
  const std::vector<RuleCase> cases = {
      {"inputs of two connections share; utility is refused naming the first",
       {{0, 'h', kIn, kSh, 1, 0, 0}, {1, 'h', kIn, kSh, 2, 0, 0}, {2, 'h', kUtl, kSh, 3, RL_RC_WROTHER, 0}},
       RL_HOLD_INPUT},
      {"the output holder adds input at shared level, not at member level; others are refused",
       {{0, 'h', kOut, kSh, 1, 0, 0},
        {0, 'h', kIn, kSh, 1, 0, 0},
        {0, 'h', kIn, kMem, 1, DA_RC_MEMRDUSE, 0},
        {1, 'h', kIn, kSh, 2, RL_RC_RDOTHER, 0}},
       RL_HOLD_OUTPUT | RL_HOLD_INPUT},
      {"a utility hold excludes another task of the same thread",
       {{0, 'h', kUtl, kSh, 1, 0, 0}, {0, 'h', kIn, kSh, 2, RL_RC_RDOTHER, 0}},
       RL_HOLD_UTIL},
      {"updates share at shared level; a member-level update is refused naming the first updater",
       {{0, 'h', kUpd, kSh, 1, 0, 0},
        {1, 'h', kUpd, kSh, 2, 0, 0},
        {0, 'h', kUpd, kSh, 3, 0, 0},
        {1, 'h', kUpd, kMem, 4, RL_RC_WROTHER, 0},
        {0, 'h', kUpd, kMem, 5, DA_RC_MEMWRUSE, 0}},
       RL_HOLD_UPDATE},
      {"a double input hold is counted twice",
       {{0, 'h', kIn, kSh, 1, 0, 0}, {0, 'h', kIn, kSh, 1, 0, 0}, {0, 'r', kIn, kSh, 1, 0, -1}},
       RL_HOLD_INPUT},
      {"the second release of a double input hold clears it",
       {{0, 'h', kIn, kSh, 1, 0, 0}, {0, 'h', kIn, kSh, 1, 0, 0}, {0, 'r', kIn, kSh, 1, 0, -1},
        {0, 'r', kIn, kSh, 1, 0, -1}},
       0},
      {"append mode is no hold",
       {{0, 'h', kIn, kSh, 1, 0, 0}, {0, 'h', kApp, kSh, 1, DA_RC_ASSERT, -1}, {0, 'r', kApp, kSh, 1, DA_RC_ASSERT, -1}},
       RL_HOLD_INPUT},
      {"an unknown mode is refused", {{0, 'h', 7, kSh, 1, DA_RC_INVALID, -1}}, 0},
      {"output waits for the input holders of other tasks, also of its own thread",
       {{0, 'h', kIn, kSh, 1, 0, 0}, {1, 'h', kOut, kSh, 2, RL_RC_WROTHER, 0}, {0, 'h', kOut, kSh, 2, DA_RC_MEMWRUSE, 0}},
       RL_HOLD_INPUT},
      {"the sole input holder may add output",
       {{0, 'h', kIn, kSh, 1, 0, 0}, {0, 'h', kOut, kSh, 1, 0, 0}, {1, 'h', kUpd, kSh, 2, RL_RC_WROTHER, 0}},
       RL_HOLD_INPUT | RL_HOLD_OUTPUT},
      {"a member-level update makes its task exclusive until released",
       {{0, 'h', kUpd, kMem, 1, 0, 0},
        {1, 'h', kIn, kSh, 2, RL_RC_RDOTHER, 0},
        {0, 'r', kUpd, kMem, 1, 0, -1},
        {1, 'h', kIn, kSh, 2, 0, 0}},
       RL_HOLD_INPUT},
      {"a stray output release keeps the holder's exclusivity",
       {{0, 'h', kOut, kSh, 1, 0, 0},
        {1, 'r', kOut, kSh, 2, DA_RC_INVALID, -1},
        {0, 'r', kOut, kSh, 2, DA_RC_INVALID, -1},
        {1, 'h', kIn, kSh, 2, RL_RC_RDOTHER, 0}},
       RL_HOLD_OUTPUT},
      {"a stray utility release keeps the holder's exclusivity; its own release ends it",
       {{0, 'h', kUtl, kSh, 1, 0, 0},
        {1, 'r', kUtl, kSh, 1, DA_RC_INVALID, -1},
        {1, 'h', kUpd, kSh, 2, RL_RC_WROTHER, 0},
        {0, 'r', kUtl, kSh, 1, 0, -1},
        {1, 'h', kUpd, kSh, 2, 0, 0}},
       RL_HOLD_UPDATE},
      {"a release without a hold changes nothing",
       {{0, 'h', kIn, kSh, 1, 0, 0}, {1, 'r', kIn, kSh, 1, DA_RC_INVALID, -1}, {0, 'r', kUpd, kSh, 1, DA_RC_INVALID, -1}},
       RL_HOLD_INPUT},
  };
  Worker w[3];
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    RL_LCB l;
    memset(&l, 0, sizeof l);
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(i);
      int32_t rc = 0, who = 0;
      RL_LCB before = l;
      w[s.thr].Run([&] {
        rc = s.op == 'h' ? CheckSharing(&l, s.mode, s.level, s.task, &who) : UpdateSharing(&l, s.mode, s.task);
      });
      EXPECT_EQ(rc, s.rc);
      if (s.op == 'h' && rc != 0 && s.who >= 0) {
        EXPECT_EQ(who, w[s.who].tid());
      }
      if (rc != 0) {
        // A refusal changes nothing.
        EXPECT_EQ(l.curmodes, before.curmodes);
        EXPECT_EQ(l.memtid, before.memtid);
        EXPECT_EQ(l.inrefs.nused, before.inrefs.nused);
        EXPECT_EQ(l.uprefs.nused, before.uprefs.nused);
      }
    }
    EXPECT_EQ(l.curmodes, c.curmodes);
    free(l.inrefs.tlbs);
    free(l.uprefs.tlbs);
  }
}

TEST(RlRules, TaskListsKeepOrderAndCounts) {
  RL_TLL t;
  memset(&t, 0, sizeof t);
  for (int32_t i = 0; i < 25; i++) ASSERT_EQ(AddTask(&t, 100 + i, i), 0);
  EXPECT_EQ(t.nalloc, 30);
  ASSERT_EQ(AddTask(&t, 105, 5), 0);
  EXPECT_EQ(t.tlbs[5].refcount, 2);
  int32_t other = 0;
  EXPECT_EQ(CheckTask(&t, 100, 0, &other), 1);
  EXPECT_EQ(other, 101);
  EXPECT_EQ(FreeTask(&t, 105, 5), 25);
  EXPECT_EQ(FreeTask(&t, 105, 5), 24);
  EXPECT_EQ(t.tlbs[5].tid, 106);  // later entries moved down in order
  EXPECT_EQ(FreeTask(&t, 999, 1), 24);
  RL_TLL one;
  memset(&one, 0, sizeof one);
  ASSERT_EQ(AddTask(&one, 7, 1), 0);
  EXPECT_EQ(CheckTask(&one, 7, 1, &other), 0);
  free(one.tlbs);
  free(t.tlbs);
}

// ------------------------------------------------------------ fixture

// Storage and record-level sharing started; libraries assigned through
// rlgtlib are freed at the end unless the test freed them.
class Rl : public testkit::StorageEnv {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qvtest::ThreadServiceStarted());
    if (!HSGCB->nlsgcb) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    StorageEnv::SetUp();
    RL_PARM p{4, 0};
    ASSERT_EQ(rlinit(&p), 0);
    ASSERT_EQ(plminit(), 0);
  }
  void TearDown() override {
    for (DA_LIB* lp : libs_) lp->mt.freelib(lp);
    libs_.clear();
    StorageEnv::TearDown();
  }
  // Assigns the directory; the status in *rc when asked.
  DA_LIB* Assign(const std::string& path, int32_t* rc = nullptr) {
    libtest::LibReq r(path);
    r.create = 1;
    DA_LIB* lp = nullptr;
    int32_t s = rlgtlib(r.get(), &lp);
    if (rc) *rc = s;
    else
      EXPECT_GE(s, 0) << path;
    if (lp) libs_.push_back(lp);
    return lp;
  }
  void Free(DA_LIB* lp) {
    for (size_t i = 0; i < libs_.size(); i++)
      if (libs_[i] == lp) {
        libs_.erase(libs_.begin() + (long)i);
        break;
      }
    EXPECT_EQ(lp->mt.freelib(lp), 0);
  }
  // Makes a table through the library's storage side: the columns, rows
  // of zeros, and an index per entry of `indexes` (its columns).
  void Make(DA_LIB* lp, const char* name, Defs& d, int rows = 0,
            std::vector<std::pair<std::string, std::vector<int32_t>>> indexes = {}, const char* key = nullptr) {
    DA_LIB* real = Shared(lp)->dalib;
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.idxsegsize = 64;
    if (key) {
      r.flags = DA_OF_ENCRYPT;
      memcpy(r.diskcomp, "RYXOCRYP", 8);
      metatest::SetKey(&r, key);
    }
    DA_FID* f = nullptr;
    ASSERT_EQ(real->mt.openfid(real, &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    if (rows > 0) {
      std::string buf((size_t)(rows * d.rowlen), '\0');
      ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), rows));
    }
    for (auto& ix : indexes) {
      U_SNAME n = Name(ix.first);
      ASSERT_EQ(f->head.mt.addidx(f, &n, DA_KF_IDX, (int32_t)ix.second.size(), ix.second.data()), 0);
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  DA_FID* Open(DA_LIB* lp, const char* name, int32_t mode, int32_t* rc = nullptr, DA_OPNSTR* req = nullptr) {
    DA_OPNSTR r = metatest::Request(name, mode);
    DA_OPNSTR* q = req ? req : &r;
    if (req) {
      q->mode = mode;
    }
    DA_FID* f = nullptr;
    int32_t s = lp->mt.openfid(lp, q, &f);
    if (rc) *rc = s;
    else
      EXPECT_GE(s, 0) << name;
    return f;
  }

  std::vector<DA_LIB*> libs_;
};

std::string Sub(const std::string& dir, const std::string& name) {
  std::string p = dir + "/" + name;
  mkdir(p.c_str(), 0700);
  return p;
}

TEST_F(Rl, StartingAgainKeepsTheFirstParameters) {
  RL_GCB* g = RLGCB;
  RL_PARM first = g->parm;
  RL_PARM other{first.max_ixthreads + 7, first.flags ^ 1};
  EXPECT_EQ(rlinit(&other), 0);
  EXPECT_EQ(RLGCB, g);
  EXPECT_EQ(RLGCB->parm.max_ixthreads, first.max_ixthreads);
  EXPECT_EQ(RLGCB->parm.flags, first.flags);
  EXPECT_NE(IXTRAP.ixcreat, nullptr);
  EXPECT_NE(IXTRAP.ixopen, nullptr);
  EXPECT_NE(IXTRAP.ixappnd, nullptr);
}

// ------------------------------------------------------------ shared libraries

TEST_F(Rl, EverySpellingOfADirectoryGivesOneLibrary) {
  std::string d = Sub(dir(), "lib");
  Sub(dir(), "other");
  std::string link = dir() + "/alias";
  ASSERT_EQ(symlink(d.c_str(), link.c_str()), 0);
  int before = Count(&RLGCB->liblist);
  DA_LIB* first = Assign(d);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Count(&RLGCB->liblist), before + 1);
  std::string doubled = d;
  for (size_t i = 0; (i = doubled.find('/', i)) != std::string::npos; i += 2) doubled.insert(i, "/");
  std::string back = d;
  for (char& c : back)
    if (c == '/') c = '\\';
  for (const std::string& p : {d + "//", doubled, back, link, dir() + "/other/../lib"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Assign(p), first);
  }
  EXPECT_EQ(Shared(first)->refcount, 6);
  EXPECT_EQ(Count(&RLGCB->liblist), before + 1);
  // The library is freed by the last of the six freelib calls.
  while (libs_.size() > 1) Free(libs_.back());
  EXPECT_EQ(Count(&RLGCB->liblist), before + 1);
  Free(first);
  EXPECT_EQ(Count(&RLGCB->liblist), before);
  // Another directory is another library.
  DA_LIB* a = Assign(d);
  DA_LIB* b = Assign(Sub(dir(), "b"));
  EXPECT_NE(a, b);
  EXPECT_EQ(a->mt.openfid, b->mt.openfid);
  EXPECT_EQ(a->lib.pathlen, Shared(a)->dalib->lib.pathlen);
}

TEST_F(Rl, ALibraryPathMustFitItsBuffer) {
  // The directory padded with slashes to the longest path that fits with
  // the slash and zero byte of normalisation is still the directory.
  DA_LIB* lp = Assign(dir());
  std::string longest = dir() + std::string((size_t)(RL_PATHMAX - 2) - dir().size(), '/');
  ASSERT_EQ(longest.size(), (size_t)RL_PATHMAX - 2);
  EXPECT_EQ(Assign(longest), lp);
  int32_t rc = 0;
  EXPECT_EQ(Assign(longest + "/", &rc), nullptr);
  EXPECT_EQ(rc, DA_RC_INVALID);
  EXPECT_EQ(Assign("", &rc), nullptr);
  EXPECT_EQ(rc, DA_RC_INVALID);
  // A zero byte inside the path would cut it short.
  EXPECT_EQ(Assign(dir() + std::string(1, '\0') + "x", &rc), nullptr);
  EXPECT_EQ(rc, DA_RC_INVALID);
}

// ------------------------------------------------------------ member holds

TEST_F(Rl, MemberHoldsShareOneStorageLock) {
  DA_LIB* lp = Assign(dir());
  RL_LIBP* lib = Shared(lp);
  U_SNAME t = Name("T");
  Worker a, b;
  DA_LOCK* la = nullptr;
  DA_LOCK* lb = nullptr;
  int32_t holder = -1;
  a.Run([&] { EXPECT_EQ(lp->mt.lockmem(lp, &t, DA_MEMDATA, kSh, kIn, 1, 0, &la, &holder), 0); });
  EXPECT_EQ(holder, 0);
  RL_LCB* l = reinterpret_cast<RL_LCB*>(la);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->lkmode, DA_OMUPDATE);  // the first input hold locks storage for update
  EXPECT_NE(l->dalid, nullptr);
  EXPECT_EQ(CheckLock(lib, &t, DA_MEMDATA), l);
  b.Run([&] { EXPECT_EQ(lp->mt.lockmem(lp, &t, DA_MEMDATA, kSh, kUpd, 2, 0, &lb, &holder), 0); });
  EXPECT_EQ(lb, la);
  EXPECT_EQ(l->refcount, 2);
  EXPECT_EQ(l->lkmode, DA_OMUPDATE);

  // A refusal names the holder's thread and leaves the count.
  DA_LOCK* lc = nullptr;
  Worker c;
  c.Run([&] { EXPECT_EQ(lp->mt.lockmem(lp, &t, DA_MEMDATA, kSh, kUtl, 3, 0, &lc, &holder), RL_RC_WROTHER); });
  EXPECT_EQ(holder, b.tid());  // the first update holder
  EXPECT_EQ(lc, nullptr);
  EXPECT_EQ(l->refcount, 2);

  // Update to utility while another task holds input: refused, the update
  // hold kept.
  b.Run([&] { EXPECT_EQ(lp->mt.convertlock(lp, lb, kSh, kUpd, kUtl, 2, &holder), RL_RC_WROTHER); });
  EXPECT_EQ(holder, a.tid());
  EXPECT_EQ(l->curmodes, (da_flags_t)(RL_HOLD_INPUT | RL_HOLD_UPDATE));
  ASSERT_EQ(l->uprefs.nused, 1);
  EXPECT_EQ(l->uprefs.tlbs[0].tid, b.tid());
  EXPECT_EQ(l->memtid, 0);

  // A stray release changes nothing; the last release frees the block and
  // the storage lock.
  c.Run([&] { EXPECT_EQ(lp->mt.unlockmem(lp, la, kSh, kIn, 1), DA_RC_INVALID); });
  EXPECT_EQ(l->refcount, 2);
  a.Run([&] { EXPECT_EQ(lp->mt.unlockmem(lp, la, kSh, kIn, 1), 0); });
  b.Run([&] { EXPECT_EQ(lp->mt.convertlock(lp, lb, kSh, kUpd, kUtl, 2, &holder), 0); });
  EXPECT_EQ(l->memtid, b.tid());
  b.Run([&] { EXPECT_EQ(lp->mt.unlockmem(lp, lb, kSh, kUtl, 2), 0); });
  EXPECT_EQ(CheckLock(lib, &t, DA_MEMDATA), nullptr);
  // Storage gives the member lock again, now for utility.
  DA_LIB* real = lib->dalib;
  DA_LOCK* sl = nullptr;
  int32_t pid = 0;
  ASSERT_EQ(real->mt.lockmem(real, &t, DA_MEMDATA, kMem, kUtl, -1, 0, &sl, &pid), 0);
  EXPECT_EQ(real->mt.unlockmem(real, sl, kMem, kUtl, -1), 0);
  // Append mode makes no hold.
  a.Run([&] { EXPECT_EQ(lp->mt.lockmem(lp, &t, DA_MEMDATA, kSh, kApp, 1, 0, &la, &holder), DA_RC_ASSERT); });
  EXPECT_EQ(CheckLock(lib, &t, DA_MEMDATA), nullptr);
}

// ------------------------------------------------------------ shared tables

Defs TwoNumbers() { return Defs({{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}}); }

TEST_F(Rl, InputOpensShareOneStorageOpenWithoutAStamp) {
  DA_LIB* lp = Assign(dir());
  Defs d = TwoNumbers();
  Make(lp, "T", d, 3);
  int32_t rc1 = -1, rc2 = -1;
  DA_FID* a = Open(lp, "t", kIn, &rc1);
  DA_FID* b = Open(lp, "T", kIn, &rc2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(rc1, rc2);
  EXPECT_NE(a, b);
  EXPECT_EQ(Count(&Shared(lp)->fcblist), 1);
  RL_FCB* f = Handle(a)->fcb;
  EXPECT_EQ(Handle(b)->fcb, f);
  EXPECT_EQ(f->refcount, 2);
  EXPECT_EQ(f->ostr.mode, DA_OMUPDATE);  // one open serves every mode
  EXPECT_EQ(Handle(a)->mode, DA_OMINPUT);
  EXPECT_TRUE(f->dafid->fidflags & DA_FIDF_NOREV);
  // The input opens left the modifier of the table's creation.
  EXPECT_EQ(std::string(f->dafid->xoehdr->who_modified, 8), "tester  ");
  EXPECT_EQ(f->dafid->xoehdr->moddate, -1.0);
  EXPECT_EQ(a->xoehdr, f->dafid->xoehdr);
  EXPECT_EQ(a->ixtrap, &IXTRAP);
  EXPECT_EQ(Handle(a)->flags, (uint32_t)RL_FIDP_SINGLE);
  EXPECT_EQ(a->xoehdr->numobs, 3);
  // The member is open: it cannot be deleted.
  U_SNAME t = Name("T");
  EXPECT_EQ(lp->mt.delete_(lp, &t, DA_MEMDATA), RL_RC_BADLIB);
  EXPECT_EQ(a->head.mt.closefid(a), 0);
  EXPECT_EQ(Count(&Shared(lp)->fcblist), 1);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
  EXPECT_EQ(Count(&Shared(lp)->fcblist), 0);
  EXPECT_EQ(lp->mt.delete_(lp, &t, DA_MEMDATA), 0);
}

TEST_F(Rl, AnUpdateOpenStampsAndForcesTheHeader) {
  DA_LIB* lp = Assign(dir());
  Defs d = TwoNumbers();
  Make(lp, "T", d, 1);
  DA_FID* a = Open(lp, "T", kIn);
  DA_OPNSTR r = metatest::Request("T", kUpd);
  memcpy(r.who_modified, "UPDATER ", 8);
  r.moddate = 2.0e9;
  DA_FID* b = Open(lp, "T", kUpd, nullptr, &r);
  ASSERT_NE(b, nullptr);
  RL_FCB* f = Handle(a)->fcb;
  EXPECT_EQ(std::string(f->dafid->xoehdr->who_modified, 8), "UPDATER ");
  EXPECT_EQ(f->dafid->xoehdr->moddate, 2.0e9);
  EXPECT_FALSE(f->dafid->fidflags & DA_FIDF_NOREV);  // the last close revises the index files
  // On disk already, while both are open.
  opentest::Mdf m(testkit::FileText(dir() + "/t.mdf.0.0.0.ryxo9"),
                  reinterpret_cast<DA_FIDP*>(f->dafid)->fcb->hdrOff);
  EXPECT_EQ(m.b.substr((size_t)m.Link(DA_LINK_XOE) + 116, 8), "UPDATER ");
  EXPECT_EQ(m.Xoe<double>(136), 2.0e9);
  EXPECT_EQ(a->head.mt.closefid(a), 0);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
}

TEST_F(Rl, OpenRefusalsAndTheAnswersOfTheRequest) {
  DA_LIB* lp = Assign(dir());
  std::vector<Col> cols;
  for (int i = 0; i < 64; i++) cols.push_back(Col("C" + std::to_string(i), DA_NSNUM, 8));
  Defs wide(cols);
  Make(lp, "W", wide, 2);
  int32_t rc = 0;

  // A cluster is refused.
  DA_OPNSTR cl = metatest::Request("C", kOut);
  cl.flags = DA_OF_CLUSTER;
  EXPECT_EQ(Open(lp, "C", kOut, &rc, &cl), nullptr);
  EXPECT_EQ(rc, RL_RC_CLUSTER);
  EXPECT_EQ(Count(&Shared(lp)->fcblist), 0);
  // A missing table.
  EXPECT_EQ(Open(lp, "NONE", kIn, &rc), nullptr);
  EXPECT_EQ(rc, DA_RC_NOTFOUND);

  // Block sizes.
  struct BlockCase {
    int32_t asked, factor, size, answered;
  };
  DA_FID* own = Open(lp, "W", kIn);
  ASSERT_NE(own, nullptr);
  int32_t S = own->xoehdr->blocksize, F = own->xoehdr->blockfactor;
  ASSERT_EQ(own->xoehdr->ioreclen, 512);
  for (const BlockCase& c : {BlockCase{10000, 19, 9728, 9728}, BlockCase{0, F, S, S}, BlockCase{100, 1, 512, 512}}) {
    SCOPED_TRACE(c.asked);
    DA_OPNSTR r = metatest::Request("W", kIn);
    r.blocksize = c.asked;
    DA_FID* f = Open(lp, "W", kIn, nullptr, &r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->blockfactor, c.factor);
    EXPECT_EQ(f->blocksize, c.size);
    EXPECT_EQ(r.blocksize, c.answered);
    EXPECT_EQ(std::string(r.who_created, 8), "tester  ");
    EXPECT_EQ(f->head.mt.closefid(f), 0);
  }
  // Utility needs the table to itself.
  EXPECT_EQ(Open(lp, "W", kUtl, &rc), nullptr);
  EXPECT_EQ(rc, RL_RC_WROTHER);
  EXPECT_EQ(Handle(own)->fcb->refcount, 1);
  EXPECT_EQ(own->head.mt.closefid(own), 0);
  DA_FID* u = Open(lp, "W", kUtl);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->head.mt.closefid(u), 0);

  // An output open with an empty name learns the name it was made under.
  DA_OPNSTR o = metatest::Request("", kOut);
  o.name.len = 0;
  DA_FID* n = Open(lp, "", kOut, nullptr, &o);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(o.name.len, 8);
  EXPECT_EQ(o.name.name[0], '$');
  Defs d = TwoNumbers();
  EXPECT_EQ(n->head.mt.defvars(n, d.n(), d.data()), 0);
  EXPECT_EQ(*n->numvar, 2);
  EXPECT_EQ(n->head.mt.closefid(n), 0);
  U_SNAME made = o.name;
  EXPECT_EQ(lp->mt.exists(lp, &made, DA_MEMDATA, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Rl, AnotherKeyIsRefusedWithoutHarmToTheFirstOpen) {
  DA_LIB* lp = Assign(dir());
  Defs d = TwoNumbers();
  Make(lp, "S", d, 2, {}, "k3y");
  DA_OPNSTR r = metatest::Request("S", kIn);
  metatest::SetKey(&r, "k3y");
  DA_FID* a = Open(lp, "S", kIn, nullptr, &r);
  ASSERT_NE(a, nullptr);
  DA_OPNSTR w = metatest::Request("S", kIn);
  metatest::SetKey(&w, "nope");
  int32_t rc = 0;
  EXPECT_EQ(Open(lp, "S", kIn, &rc, &w), nullptr);
  EXPECT_EQ(rc, (int32_t)0x80000240);
  EXPECT_EQ(Handle(a)->fcb->refcount, 1);
  DA_IOCB* c = nullptr;
  ASSERT_EQ(a->head.mt.getiocb(a, 0x15, &c), 0);
  c->mt.freeiocb(c);
  EXPECT_EQ(a->head.mt.closefid(a), 0);
}

// ------------------------------------------------------------ operations

TEST_F(Rl, SharingLocksLetOneThreadRunSeveralOperations) {
  DA_LIB* lp = Assign(dir());
  Defs d = TwoNumbers();
  Make(lp, "T", d, 4);
  DA_FID* mine = Open(lp, "T", kUpd);
  DA_FID* theirs = Open(lp, "T", kUpd);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  RL_FIDP* h = Handle(mine);

  EXPECT_EQ(mine->head.mt.setshare(mine, 3), DA_RC_INVALID);
  EXPECT_EQ(mine->head.mt.setshare(mine, -1), DA_RC_INVALID);
  // A clear without a record changes nothing.
  EXPECT_EQ(mine->head.mt.setshare(mine, DA_SHRCLEAR), 0);
  EXPECT_EQ(Count(&h->slockList), 0);
  EXPECT_EQ(Count(&h->slockReuse), 0);

  ASSERT_EQ(mine->head.mt.setshare(mine, DA_SHRREAD), 0);
  // The writer lock is not taken again by this thread.
  EXPECT_EQ(mine->head.mt.delobs(mine, 1), 0);
  std::atomic<bool> done{false};
  std::thread other([&] {
    EXPECT_EQ(theirs->head.mt.delobs(theirs, 2), 0);
    done = true;
  });
  // The other client's delete cannot have run while the read lock is held.
  EXPECT_EQ(mine->head.mt.delobs(mine, 3), 0);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(h->fcb->dafid->xoehdr->numdelete, 2);
  ASSERT_EQ(mine->head.mt.setshare(mine, DA_SHRCLEAR), 0);
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(h->fcb->dafid->xoehdr->numdelete, 3);
  EXPECT_EQ(Count(&h->slockReuse), 1);

  // Two threads of one client hold their own records.
  Worker x, y;
  x.Run([&] { EXPECT_EQ(mine->head.mt.setshare(mine, DA_SHRREAD), 0); });
  y.Run([&] { EXPECT_EQ(mine->head.mt.setshare(mine, DA_SHRREAD), 0); });
  ASSERT_EQ(Count(&h->slockList), 2);
  EXPECT_EQ(Count(&h->slockReuse), 0);
  x.Run([&] { EXPECT_EQ(mine->head.mt.setshare(mine, DA_SHRCLEAR), 0); });
  ASSERT_EQ(Count(&h->slockList), 1);
  EXPECT_EQ(reinterpret_cast<RL_SLOCK*>(h->slockList.next)->tid, y.tid());
  // A close while another thread holds a lock through the handle is
  // refused; the handle stays usable.
  EXPECT_EQ(mine->head.mt.closefid(mine), DA_RC_INVALID);
  y.Run([&] { EXPECT_EQ(mine->head.mt.setshare(mine, DA_SHRCLEAR), 0); });
  // A close by the holder itself gives its locks back first.
  x.Run([&] {
    EXPECT_EQ(mine->head.mt.setshare(mine, DA_SHRUPDATE), 0);
    EXPECT_EQ(mine->head.mt.closefid(mine), 0);
  });
  EXPECT_EQ(theirs->head.mt.delobs(theirs, 4), 0);  // the update lock is free again
  EXPECT_EQ(theirs->head.mt.closefid(theirs), 0);
}

TEST_F(Rl, EachClientKeepsItsOwnViewSortAndTranscoding) {
  DA_LIB* lp = Assign(dir());
  Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}, {"C", DA_NSNUM, 8}, {"D", DA_NSNUM, 8}});
  Make(lp, "T", d, 2, {{"C", {3}}, {"B", {2}}});
  DA_FID* a = Open(lp, "T", kIn);
  DA_FID* b = Open(lp, "T", kIn);
  DA_FID* u = Open(lp, "T", kUpd);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(u, nullptr);
  DA_FID* real = Handle(a)->dafid;

  // Sort information of an input client is its own copy.
  DA_SORTINFO s;
  memset(&s, 0, sizeof s);
  memcpy(s.collate, "ASCII   ", 8);
  s.nvars = 1;
  s.nvar0[0] = 2;
  DA_SORTINFO stored = *real->sortinfo;
  ASSERT_EQ(a->head.mt.setsortinfo(a, &s), 0);
  EXPECT_NE(a->sortinfo, real->sortinfo);
  EXPECT_EQ(a->sortinfo->nvar0[0], 2);
  EXPECT_EQ(memcmp(real->sortinfo, &stored, sizeof stored), 0);
  EXPECT_EQ(b->sortinfo, real->sortinfo);
  s.nvar0[0] = 3;
  ASSERT_EQ(a->head.mt.setsortinfo(a, &s), 0);  // the copy is reused
  EXPECT_EQ(a->sortinfo->nvar0[0], 3);

  // Hiding columns 1 and 2: the view renumbers C, so it carries its own
  // key descriptions; index B is hidden from this client only.
  int32_t hide[2] = {1, 2};
  ASSERT_EQ(a->head.mt.dropvars(a, 2, hide), 0);
  EXPECT_EQ(a->head.mt.dropvars(a, 1, hide), DA_RC_INVALID);
  EXPECT_EQ(b->head.mt.dropvars(b, 0, hide), 0);
  ASSERT_NE(Handle(a)->cvb, nullptr);
  ASSERT_NE(Handle(a)->cvb->keystrs, nullptr);
  EXPECT_EQ(*a->numvar, 2);
  EXPECT_EQ(*b->numvar, 4);
  U_SNAME ib = Name("B"), ic = Name("c");
  DA_KEYSTR* k = nullptr;
  EXPECT_EQ(a->head.mt.queryicb(a, &ib, &k), DA_RC_NOTFOUND);
  ASSERT_EQ(a->head.mt.queryicb(a, &ic, &k), 0);
  EXPECT_EQ(k->nvar0[0], 1);
  ASSERT_EQ(b->head.mt.queryicb(b, &ib, &k), 0);
  EXPECT_EQ(k->nvar0[0], 2);
  // Key tables by column: the view's for the client with one.
  int32_t n = -1;
  DA_KEYSTR** keys = nullptr;
  EXPECT_EQ(a->head.mt.queryidx(a, 1, &n, &keys), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(a->head.mt.queryidx(a, 3, &n, &keys), DA_RC_INVALID);
  EXPECT_EQ(b->head.mt.queryidx(b, 3, &n, &keys), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(b->head.mt.queryidx(b, 0, &n, &keys), DA_RC_INVALID);
  // A view that needs no key descriptions of its own (hiding C moves no
  // indexed column) still hides index C.
  int32_t hide3[1] = {3};
  ASSERT_EQ(u->head.mt.dropvars(u, 1, hide3), 0);
  EXPECT_EQ(Handle(u)->cvb->keystrs, nullptr);
  EXPECT_EQ(u->head.mt.queryicb(u, &ic, &k), DA_RC_NOTFOUND);
  ASSERT_EQ(u->head.mt.queryicb(u, &ib, &k), 0);
  EXPECT_EQ(k->nvar0[0], 2);

  // Transcoding marks belong to the client.
  EXPECT_EQ(b->head.mt.settranscodenvar0(b, 4, 0x3), 0);
  EXPECT_EQ(b->head.mt.settranscodenvar0(b, 5, 0x3), DA_RC_INVALID);
  ASSERT_NE(b->transcodevec, nullptr);
  EXPECT_EQ(b->transcodevec[4], 0x3);
  EXPECT_EQ(b->tpsummary, 0x3u);
  EXPECT_EQ(a->transcodevec, nullptr);
  EXPECT_EQ(real->transcodevec, nullptr);

  // Member information: member 0 is the handle itself, any other refused.
  DA_MEMINFO mi;
  memset(&mi, 0, sizeof mi);
  ASSERT_EQ(b->head.mt.getinfo(b, DA_INFOMEM, &mi), 0);
  EXPECT_EQ(mi.mfid, b);
  mi.gennum = 1;
  EXPECT_EQ(b->head.mt.getinfo(b, DA_INFOMEM, &mi), DA_RC_INVALID);
  EXPECT_EQ(mi.mfid, nullptr);
  EXPECT_EQ(mi.minobs, -1);
  EXPECT_EQ(mi.maxobs, -1);

  // What a client's mode does not allow.
  U_SNAME nx = Name("NX");
  int32_t one = 1;
  EXPECT_EQ(u->head.mt.addidx(u, &nx, DA_KF_IDX, 1, &one), DA_RC_NOTSUPP);
  EXPECT_EQ(u->head.mt.dropidx(u, &ib, 0), DA_RC_NOTSUPP);
  EXPECT_EQ(b->head.mt.defvars(b, d.n(), d.data()), DA_RC_INVALID);
  EXPECT_EQ(b->head.mt.fix(b), DA_RC_NOTSUPP);

  EXPECT_EQ(a->head.mt.closefid(a), 0);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
  EXPECT_EQ(Count(&Handle(u)->fcb->cvblist), 1);
  EXPECT_EQ(u->head.mt.closefid(u), 0);
  // The stored sort information was never changed by the input client.
  DA_FID* again = Open(lp, "T", kIn);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(memcmp(again->sortinfo, &stored, sizeof stored), 0);
  EXPECT_EQ(again->head.mt.closefid(again), 0);
}

TEST_F(Rl, AReopenIntoTheSameSharedModeOnlyRefreshesTheLockLevel) {
  DA_LIB* lp = Assign(dir());
  Defs d = TwoNumbers();
  Make(lp, "T", d, 1);
  DA_FID* a = Open(lp, "T", kIn);
  DA_FID* b = Open(lp, "T", kIn);
  RL_FCB* f = Handle(a)->fcb;
  DA_OPNSTR r = metatest::Request("T", kUpd);
  r.lklev = DA_LKMEMBER;
  memcpy(r.who_modified, "REOPEN  ", 8);
  EXPECT_EQ(a->head.mt.reopenfid(a, &r), 0);
  EXPECT_EQ(f->ostr.lklev, DA_LKMEMBER);
  EXPECT_EQ(Handle(a)->mode, DA_OMUPDATE);
  EXPECT_EQ(std::string(f->dafid->xoehdr->who_modified, 8), "REOPEN  ");
  // Utility is refused while another client shares the table.
  r.mode = kUtl;
  EXPECT_EQ(a->head.mt.reopenfid(a, &r), RL_RC_WROTHER);
  EXPECT_EQ(Handle(a)->mode, DA_OMUPDATE);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
  EXPECT_EQ(a->head.mt.reopenfid(a, &r), 0);
  EXPECT_EQ(f->ostr.mode, DA_OMUTIL);
  EXPECT_EQ(a->head.mt.closefid(a), 0);
}

// ------------------------------------------------------------ stress

// Column `col` of row `row` (from 0) of a buffer of two-number rows.
double Num(const std::string& buf, int row, int col) {
  double v;
  memcpy(&v, &buf[(size_t)row * 16 + (size_t)col * 8], 8);
  return v;
}

// Clients read and update the rows of one table, each through its own
// handle: writers lock a row, then update it under an update sharing lock;
// readers check every row under a read sharing lock.  Each row keeps
// A + B == 0, and the A column sums to the number of updates.
TEST_F(Rl, ClientsReadAndUpdateOneTableUnderRowLocks) {
  constexpr int kRows = 8, kClients = 4, kOps = 30;
  DA_LIB* lp = Assign(dir());
  Defs d = TwoNumbers();
  Make(lp, "T", d, kRows);
  std::atomic<int> updates{0};
  auto client = [&](int id) {
    DA_FID* f = Open(lp, "T", id % 2 ? kUpd : kIn);
    ASSERT_NE(f, nullptr);
    U_SNAME t = Name("T");
    PLM_OSTR o;
    memset(&o, 0, sizeof o);
    o.lib = lp;
    o.resname = &t;
    o.restype = DA_MEMDATA;
    o.flags = PLM_WAIT;
    o.ownid = f;
    o.conid = id;
    memcpy(o.conuser, "tester  ", 8);
    PLM_LMT* rows = nullptr;
    ASSERT_EQ(plmopen(&o, &rows), 0);
    std::string buf((size_t)(kRows * 16), '\0');
    DA_IOB iob{&buf[0], nullptr, -1, -1};
    for (int k = 0; k < kOps; k++) {
      bool write = id % 2 == 1 && k % 2 == 0;
      hs_obsno_t row = (hs_obsno_t)((id * 5 + k) % kRows + 1);
      if (write) {
        ASSERT_EQ(plmlock(rows, row, 1, nullptr), 0);
      }
      ASSERT_EQ(f->head.mt.setshare(f, write ? DA_SHRUPDATE : DA_SHRREAD), 0);
      DA_IOCB* c = nullptr;
      ASSERT_EQ(f->head.mt.getiocb(f, DA_IOBUF | DA_IORAN | DA_IOBYOBS, &c), 0);
      ASSERT_EQ(c->mt.setbuf(c, &iob, (int32_t)buf.size()), 0);
      iob.locator = write ? row : 1;
      iob.numobs = -1;
      ASSERT_EQ(c->mt.dareadv(c, 1), 0);
      if (write) {
        ASSERT_EQ(iob.numobs, kRows - row + 1);
        double a = Num(buf, 0, 0) + 1, b = Num(buf, 0, 1) - 1;
        memcpy(&buf[0], &a, 8);
        memcpy(&buf[8], &b, 8);
        iob.numobs = 1;
        iob.locator = row;
        ASSERT_EQ(c->mt.dawritev(c, 1), 0);
        updates++;
      } else {
        ASSERT_EQ(iob.numobs, kRows);
        for (int r = 0; r < kRows; r++) {
          EXPECT_EQ(Num(buf, r, 0) + Num(buf, r, 1), 0.0) << "row " << r + 1;
        }
      }
      c->mt.freeiocb(c);
      ASSERT_EQ(f->head.mt.setshare(f, DA_SHRCLEAR), 0);
      if (write) {
        ASSERT_EQ(plmunlock(rows, row, 1), 0);
      }
    }
    EXPECT_EQ(plmclose(rows), 0);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
  };
  std::vector<std::thread> ts;
  for (int i = 0; i < kClients; i++) ts.emplace_back(client, i);
  for (std::thread& t : ts) t.join();
  // Read back through a fresh open.
  DA_FID* f = Open(lp, "T", kIn);
  ASSERT_NE(f, nullptr);
  DA_IOCB* c = nullptr;
  ASSERT_EQ(f->head.mt.getiocb(f, DA_IOBUF | DA_IORAN | DA_IOBYOBS, &c), 0);
  std::string buf((size_t)(kRows * 16), '\0');
  DA_IOB iob{&buf[0], nullptr, -1, 1};
  ASSERT_EQ(c->mt.setbuf(c, &iob, (int32_t)buf.size()), 0);
  iob.locator = 1;
  ASSERT_EQ(c->mt.dareadv(c, 1), 0);
  ASSERT_EQ(iob.numobs, kRows);
  double sum = 0;
  for (int r = 0; r < kRows; r++) {
    EXPECT_EQ(Num(buf, r, 0) + Num(buf, r, 1), 0.0);
    sum += Num(buf, r, 0);
  }
  EXPECT_EQ(sum, (double)updates.load());
  EXPECT_GT(updates.load(), 0);
  c->mt.freeiocb(c);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}


// ------------------------------------------------------------ index files

constexpr uint32_t kHybrid = 0x240;  // main and hybrid components

// Key statistics with their value buffers.
struct Stats {
  char mm[16] = {};
  DA_KEYSTAT ks = {};
  Stats() {
    ks.minval = mm;
    ks.maxval = mm + 8;
  }
};

// Builds the hybrid index `ix` on column 1 of table T through a client's
// utility open, finishes it and stores its statistics, as a build does.
void BuildIndex(DA_LIB* lp, const char* ix, int rows, int32_t rowlen) {
  DA_OPNSTR r = metatest::Request("T", DA_OMUTIL);
  DA_FID* f = nullptr;
  ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
  U_SNAME n = Name(ix);
  int32_t col = 1;
  IX_FILE_T* h = nullptr;
  ASSERT_EQ(ixcreat(f, &n, kHybrid, 1, &col, nullptr, nullptr, 1, &h), 0);
  std::string buf((size_t)(rows * rowlen), '\0');
  int32_t cnt = rows;
  ASSERT_EQ(h->fp.add(h, buf.data(), 1, &cnt), 0);
  Stats st;
  ASSERT_EQ(h->fp.finish(h, rows, &st.ks), 0);
  ASSERT_EQ(f->head.mt.setkeystat(f, &n, &st.ks), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
}

RL_ICB* FirstIcb(DA_FID* f) {
  HS_LIST* l = &Handle(f)->fcb->icblist;
  return l->next == l ? nullptr : reinterpret_cast<RL_ICB*>(l->next);
}

// Table T of 8 rows with the finished index IX, and two update clients.
class RlIx : public Rl {
 protected:
  void SetUp() override {
    Rl::SetUp();
    lp = Assign(dir());
    Make(lp, "T", d, 8);
    BuildIndex(lp, "IX", 8, d.rowlen);
    a = Open(lp, "T", kUpd);
    b = Open(lp, "T", kUpd);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
  }
  DA_LIB* lp = nullptr;
  Defs d = TwoNumbers();
  DA_FID* a = nullptr;
  DA_FID* b = nullptr;
  U_SNAME n = Name("IX");
};

TEST_F(RlIx, AppendsToOneIndexNameShareOneRealIndexFile) {
  U_SNAME n = Name("ix");  // names compare case-blind
  IX_FILE_T* wa = nullptr;
  IX_FILE_T* wb = nullptr;
  ASSERT_EQ(ixappnd(a, &n, 0, nullptr, 1, &wa), 0);
  U_SNAME n2 = Name("IX");
  ASSERT_EQ(ixappnd(b, &n2, 0, nullptr, 1, &wb), 0);
  ASSERT_NE(wa, wb);
  EXPECT_EQ(Count(&Handle(a)->fcb->icblist), 1);
  RL_ICB* icb = FirstIcb(a);
  ASSERT_NE(icb, nullptr);
  EXPECT_EQ(icb->refcount, 2);
  EXPECT_EQ(reinterpret_cast<RL_IXFILE*>(wa)->ixfp, reinterpret_cast<RL_IXFILE*>(wb)->ixfp);
  EXPECT_EQ(wa->ix_private, nullptr);
  EXPECT_EQ(wa->fp.getfile(wa, 0), wa);
  EXPECT_EQ(wa->fp.getfile(wa, 1), nullptr);
  EXPECT_EQ(wa->fp.keybuf(wa), icb->ixfp->fp.keybuf(icb->ixfp));

  // The first finish flushes and answers statistics with the table's row
  // count; the block stays for the other client.
  Stats st;
  memset(st.mm, 0x55, sizeof st.mm);
  DA_KEYSTAT& ks = st.ks;
  char* mm = st.mm;
  ks.finstat = 99;
  EXPECT_EQ(wa->fp.finish(wa, 8, &ks), 0);
  EXPECT_EQ(ks.highobs, 8);
  EXPECT_EQ(ks.finstat, 0);
  EXPECT_EQ(ks.numvals, icb->kstr->keystat.numvals);
  EXPECT_EQ(memcmp(mm, icb->kstr->keystat.minval, 8), 0);
  EXPECT_EQ(Count(&Handle(a)->fcb->icblist), 1);
  EXPECT_EQ(icb->refcount, 1);
  // The last one runs the real finish.
  Stats st2;
  EXPECT_EQ(wb->fp.finish(wb, 8, &st2.ks), 0);
  EXPECT_EQ(st2.ks.highobs, 8);
  EXPECT_EQ(Count(&Handle(a)->fcb->icblist), 0);
  EXPECT_EQ(a->head.mt.closefid(a), 0);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
}

TEST_F(RlIx, AnAbortLeavesTheIndexFileToTheOtherClient) {
  IX_FILE_T* wa = nullptr;
  IX_FILE_T* wb = nullptr;
  ASSERT_EQ(ixappnd(a, &n, 0, nullptr, 1, &wa), 0);
  ASSERT_EQ(ixappnd(b, &n, 0, nullptr, 1, &wb), 0);
  EXPECT_EQ(wa->fp.abort(wa), 0);
  ASSERT_EQ(Count(&Handle(b)->fcb->icblist), 1);
  EXPECT_EQ(FirstIcb(b)->refcount, 1);
  Stats st;
  EXPECT_EQ(wb->fp.finish(wb, 8, &st.ks), 0);
  EXPECT_EQ(Count(&Handle(b)->fcb->icblist), 0);

  // An append of an unknown index leaves no block.
  U_SNAME x = Name("NOPE");
  IX_FILE_T* wx = nullptr;
  EXPECT_LT(ixappnd(a, &x, 0, nullptr, 1, &wx), 0);
  EXPECT_EQ(Count(&Handle(a)->fcb->icblist), 0);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
  EXPECT_EQ(a->head.mt.closefid(a), 0);
  // The index is usable afterwards.
  DA_FID* c = Open(lp, "T", kIn);
  IX_INDEX_T* ix = nullptr;
  ASSERT_GE(ixopen(c, &n, 0, 1, nullptr, &ix), 0);
  EXPECT_EQ(ix_common_close(ix), 0);
  EXPECT_EQ(c->head.mt.closefid(c), 0);
}

// Stand-ins for the real index file's add, flush, update and delete: they
// fail once, as a full disk would, and put the real slot back.
struct FailOnce {
  static inline IX_FILE_T* real = nullptr;
  static inline IX_FILEFP_T saved = {};
  static constexpr hs_int32_t kRc = (hs_int32_t)0x80000598;
  static hs_int32_t Add(IX_FILE_T*, const void*, hs_obsno_t, int32_t*) {
    real->fp = saved;
    return kRc;
  }
  static hs_int32_t Flush(IX_FILE_T*, int32_t) {
    real->fp = saved;
    return kRc;
  }
  static hs_int32_t Update(IX_FILE_T*, const void*, const void*, hs_obsno_t) {
    real->fp = saved;
    return kRc;
  }
  static hs_int32_t Del(IX_FILE_T*, const void*, hs_obsno_t) {
    real->fp = saved;
    return kRc;
  }
};

// One client's failed add, flush, update or delete on the shared index
// file, or an add its stop word refused, leaves the index damaged at its
// close, whichever client closes it last and however the others end
// theirs; the other client's finish answers the failure.  Without one the
// index stays trusted.
TEST_F(RlIx, OneClientsFailureLeavesTheSharedIndexDamaged) {
  struct Case {
    const char* name;
    char fail;         // 'a'dd, 'f'lush, 's'top word, 'u'pdate, 'd'elete, '-' none
    bool failerFirst;  // the failing client ends before the other
    bool trusted;
  };
  const Case cases[] = {
      {"add, the other closes last", 'a', true, false},
      {"flush, the other closes last", 'f', true, false},
      {"add, the failing client closes last", 'a', false, false},
      {"stop word, the other closes last", 's', true, false},
      {"update, the other closes last", 'u', true, false},
      {"delete, the other closes last", 'd', true, false},
      {"update, the failing client closes last", 'u', false, false},
      {"nothing fails", '-', true, true},
  };
  EXPECT_EQ(a->head.mt.closefid(a), 0);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on an index of its own, built clean.
    std::string name = "I" + std::to_string(i++);
    ASSERT_NO_FATAL_FAILURE(BuildIndex(lp, name.c_str(), 8, d.rowlen));
    U_SNAME in = Name(name);
    a = Open(lp, "T", kUpd);
    b = Open(lp, "T", kUpd);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    IX_FILE_T* wa = nullptr;
    IX_FILE_T* wb = nullptr;
    ix_intr_t stopa{0};
    ASSERT_EQ(ixappnd(a, &in, 0, &stopa, 1, &wa), 0);
    ASSERT_EQ(ixappnd(b, &in, 0, nullptr, 1, &wb), 0);
    IX_FILE_T* real = FirstIcb(a)->ixfp;
    FailOnce::real = real;
    FailOnce::saved = real->fp;
    std::string row((size_t)d.rowlen, '\0');
    int32_t cnt = 1;
    if (c.fail == 'a') {
      real->fp.add = FailOnce::Add;
      EXPECT_EQ(wa->fp.add(wa, row.data(), 9, &cnt), FailOnce::kRc);
    } else if (c.fail == 'f') {
      real->fp.flush = FailOnce::Flush;
      EXPECT_EQ(wa->fp.flush(wa, 0x200), FailOnce::kRc);
    } else if (c.fail == 's') {
      stopa = 1;
      EXPECT_EQ(wa->fp.add(wa, row.data(), 9, &cnt), IX_RC_INTR);
    } else if (c.fail == 'u') {
      real->fp.update = FailOnce::Update;
      std::string newrow((size_t)d.rowlen, '\x01');
      EXPECT_EQ(wa->fp.update(wa, row.data(), newrow.data(), 1), FailOnce::kRc);
    } else if (c.fail == 'd') {
      real->fp.del = FailOnce::Del;
      EXPECT_EQ(wa->fp.del(wa, row.data(), 1), FailOnce::kRc);
    }
    real->fp = FailOnce::saved;
    // As the table's close does: a client whose add, flush or delete
    // failed gives its handle up with an abort; one whose update failed
    // (its worker moved the other indexes back) finishes it like the
    // other, and each stores the statistics answered.
    Stats sa, sb;
    auto finish = [&](DA_FID* f, IX_FILE_T* w, Stats& s) {
      EXPECT_EQ(w->fp.finish(w, 8, &s.ks), 0);
      EXPECT_EQ(f->head.mt.setkeystat(f, &in, &s.ks), 0);
    };
    auto endA = [&] {
      if (c.fail == '-' || c.fail == 'u')
        finish(a, wa, sa);
      else
        EXPECT_EQ(wa->fp.abort(wa), 0);
    };
    auto endB = [&] { finish(b, wb, sb); };
    testing::internal::CaptureStdout();
    if (c.failerFirst) {
      endA();
      endB();
    } else {
      endB();
      endA();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sb.ks.finstat == 0, c.trusted);
    EXPECT_EQ(Count(&Handle(a)->fcb->icblist), 0);
    EXPECT_EQ(a->head.mt.closefid(a), 0);
    EXPECT_EQ(b->head.mt.closefid(b), 0);
    a = b = nullptr;

    DA_LIB* dalib = Shared(lp)->dalib;
    DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
    DA_FID* f = nullptr;
    ASSERT_EQ(dalib->mt.openfid(dalib, &r, &f), 0);
    DA_KEYSTR* k = nullptr;
    ASSERT_EQ(f->head.mt.queryicb(f, &in, &k), 0);
    EXPECT_EQ((k->keystat.flags & DA_KS_UNTRUSTED) == 0, c.trusted);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
  }
}

TEST_F(RlIx, AClientsStopWordStopsItsOwnAddsOnly) {
  ix_intr_t stopa{0}, stopb{0};
  IX_FILE_T* wa = nullptr;
  IX_FILE_T* wb = nullptr;
  ASSERT_EQ(ixappnd(a, &n, 0, &stopa, 1, &wa), 0);
  ASSERT_EQ(ixappnd(b, &n, 0, &stopb, 1, &wb), 0);
  std::string row((size_t)d.rowlen, '\0');
  stopa = 1;
  int32_t cnt = 1;
  EXPECT_EQ(wa->fp.add(wa, row.data(), 9, &cnt), IX_RC_INTR);
  hs_obsno_t obs = 9;
  cnt = 1;
  EXPECT_EQ(wa->fp.addran(wa, row.data(), &obs, &cnt), IX_RC_INTR);
  EXPECT_EQ(Handle(a)->fcb->interrupt.load(), 0);
  EXPECT_EQ(wa->fp.abort(wa), 0);
  EXPECT_EQ(wb->fp.abort(wb), 0);
  EXPECT_EQ(a->head.mt.closefid(a), 0);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
}

TEST_F(Rl, ACreateIsSeenThroughTheClientsColumnView) {
  DA_LIB* lp = Assign(dir());
  Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}, {"C", DA_NSNUM, 8}});
  Make(lp, "T", d, 2);
  DA_FID* u = Open(lp, "T", kUtl);
  ASSERT_NE(u, nullptr);
  int32_t hide = 3;  // the last column: no renumbering, the view shares the key tables
  ASSERT_EQ(u->head.mt.dropvars(u, 1, &hide), 0);
  EXPECT_EQ(*u->numindex, 0);
  U_SNAME n = Name("IA");
  int32_t col = 1;
  IX_FILE_T* w = nullptr;
  ASSERT_EQ(ixcreat(u, &n, kHybrid, 1, &col, nullptr, nullptr, 1, &w), 0);
  EXPECT_EQ(*u->numindex, 1);
  EXPECT_EQ(u->indexes[0].len, 2);
  DA_KEYSTR* k = nullptr;
  EXPECT_EQ(u->head.mt.queryicb(u, &n, &k), 0);
  std::string rows((size_t)(2 * d.rowlen), '\0');
  int32_t cnt = 2;
  ASSERT_EQ(w->fp.add(w, rows.data(), 1, &cnt), 0);
  Stats st;
  EXPECT_EQ(w->fp.finish(w, 2, &st.ks), 0);
  EXPECT_EQ(st.ks.highobs, 2);
  EXPECT_EQ(u->head.mt.closefid(u), 0);
}

// A create grows the real table's list of index names, which may move it:
// a client without a column view must read the names through the list's
// new place (the old one is freed), whether the build goes on or fails.
TEST_F(Rl, ACreateMovesTheClientsIndexNamesWithTheRealTables) {
  DA_LIB* lp = Assign(dir());
  Defs d = TwoNumbers();
  Make(lp, "T", d, 4);
  ASSERT_NO_FATAL_FAILURE(BuildIndex(lp, "IX", 4, d.rowlen));
  DA_FID* u = Open(lp, "T", kUtl);
  ASSERT_NE(u, nullptr);
  auto names = [u]() {
    std::vector<std::string> out;
    for (int k = 0; k < *u->numindex; ++k) out.emplace_back(u->allindexes[k].name, (size_t)u->allindexes[k].len);
    return out;
  };
  U_SNAME n = Name("IB");
  int32_t col = 2;
  IX_FILE_T* w = nullptr;
  ASSERT_EQ(ixcreat(u, &n, kHybrid, 1, &col, nullptr, nullptr, 1, &w), 0);
  EXPECT_EQ(u->allindexes, Handle(u)->dafid->allindexes);
  EXPECT_EQ(u->indexes, Handle(u)->dafid->indexes);
  EXPECT_EQ(names(), (std::vector<std::string>{"IX", "IB"}));
  std::string rows((size_t)(4 * d.rowlen), '\0');
  int32_t cnt = 4;
  ASSERT_EQ(w->fp.add(w, rows.data(), 1, &cnt), 0);
  Stats st;
  ASSERT_EQ(w->fp.finish(w, 4, &st.ks), 0);
  // A refused create leaves the names where the client reads them.
  IX_FILE_T* again = nullptr;
  EXPECT_NE(ixcreat(u, &n, kHybrid, 1, &col, nullptr, nullptr, 1, &again), 0);
  EXPECT_EQ(u->allindexes, Handle(u)->dafid->allindexes);
  EXPECT_EQ(names(), (std::vector<std::string>{"IX", "IB"}));
  EXPECT_EQ(u->head.mt.closefid(u), 0);
}

// Another client may join a table that a utility open holds (only a
// second utility open is refused): a create through the utility open
// moves that client's index names with the real table's as well.
TEST_F(Rl, ACreateMovesEveryClientsIndexNames) {
  DA_LIB* lp = Assign(dir());
  Defs d = TwoNumbers();
  Make(lp, "T", d, 4);
  ASSERT_NO_FATAL_FAILURE(BuildIndex(lp, "IX", 4, d.rowlen));
  DA_FID* u = Open(lp, "T", kUtl);
  ASSERT_NE(u, nullptr);
  DA_FID* b = Open(lp, "T", kIn);
  ASSERT_NE(b, nullptr);
  U_SNAME n = Name("IB");
  int32_t col = 2;
  IX_FILE_T* w = nullptr;
  ASSERT_EQ(ixcreat(u, &n, kHybrid, 1, &col, nullptr, nullptr, 1, &w), 0);
  for (DA_FID* c : {u, b}) {
    EXPECT_EQ(c->allindexes, Handle(c)->dafid->allindexes);
    EXPECT_EQ(c->indexes, Handle(c)->dafid->indexes);
    ASSERT_EQ(*c->numindex, 2);
    EXPECT_EQ(std::string(c->allindexes[1].name, (size_t)c->allindexes[1].len), "IB");
  }
  std::string rows((size_t)(4 * d.rowlen), '\0');
  int32_t cnt = 4;
  ASSERT_EQ(w->fp.add(w, rows.data(), 1, &cnt), 0);
  Stats st;
  ASSERT_EQ(w->fp.finish(w, 4, &st.ks), 0);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
  EXPECT_EQ(u->head.mt.closefid(u), 0);
}

// A drop moves the real table's index names as a create does: every
// client's handle follows, not only the dropping one's.
TEST_F(Rl, ADropMovesEveryClientsIndexNames) {
  DA_LIB* lp = Assign(dir());
  Defs d = TwoNumbers();
  Make(lp, "T", d, 4);
  ASSERT_NO_FATAL_FAILURE(BuildIndex(lp, "IX", 4, d.rowlen));
  ASSERT_NO_FATAL_FAILURE(BuildIndex(lp, "IY", 4, d.rowlen));
  DA_FID* u = Open(lp, "T", kUtl);
  ASSERT_NE(u, nullptr);
  DA_FID* b = Open(lp, "T", kIn);
  ASSERT_NE(b, nullptr);
  U_SNAME n = Name("IX");
  ASSERT_EQ(u->head.mt.dropidx(u, &n, kHybrid), 0);
  for (DA_FID* c : {u, b}) {
    EXPECT_EQ(c->allindexes, Handle(c)->dafid->allindexes);
    EXPECT_EQ(c->indexes, Handle(c)->dafid->indexes);
    EXPECT_EQ(c->keytab, Handle(c)->dafid->keytab);
    ASSERT_EQ(*c->numindex, 1);
    EXPECT_EQ(std::string(c->indexes[0].name, (size_t)c->indexes[0].len), "IY");
  }
  EXPECT_EQ(b->head.mt.closefid(b), 0);
  EXPECT_EQ(u->head.mt.closefid(u), 0);
}

// A client reading its index names (their key descriptions and the
// indexes of a column) on another thread waits while a create moves them.
TEST_F(Rl, IndexNamesReadBesideACreate) {
  DA_LIB* lp = Assign(dir());
  Defs d = TwoNumbers();
  Make(lp, "T", d, 4);
  ASSERT_NO_FATAL_FAILURE(BuildIndex(lp, "IX", 4, d.rowlen));
  DA_FID* u = Open(lp, "T", kUtl);
  ASSERT_NE(u, nullptr);
  DA_FID* b = Open(lp, "T", kIn);
  ASSERT_NE(b, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    U_SNAME x = Name("IX");
    while (!done) {
      DA_KEYSTR* k = nullptr;
      if (b->head.mt.queryicb(b, &x, &k) != 0 || !k) bad++;
      int32_t count = 0;
      DA_KEYSTR** keys = nullptr;
      if (b->head.mt.queryidx(b, 1, &count, &keys) != 0 || count != 1 || !keys) bad++;
    }
  });
  constexpr int kCreates = 12;
  for (int i = 0; i < kCreates; i++) {
    U_SNAME n = Name(("I" + std::to_string(i)).c_str());
    int32_t col = 2;
    IX_FILE_T* w = nullptr;
    EXPECT_EQ(ixcreat(u, &n, kHybrid, 1, &col, nullptr, nullptr, 1, &w), 0);
    if (w) {
      EXPECT_EQ(w->fp.abort(w), 0);
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
  EXPECT_EQ(u->head.mt.closefid(u), 0);
}

TEST_F(RlIx, IndexReadsWaitForAWriterUnlessTheThreadHoldsASharingLock) {
  DA_FID* mine = a;
  DA_FID* theirs = b;

  // With a read sharing lock held and a writer waiting, the open and the
  // reads do not take update_lock again (which would wait behind the
  // writer for ever).
  ASSERT_EQ(mine->head.mt.setshare(mine, DA_SHRREAD), 0);
  std::atomic<bool> writer{false};
  std::thread w([&] {
    EXPECT_EQ(theirs->head.mt.setshare(theirs, DA_SHRUPDATE), 0);
    writer = true;
    EXPECT_EQ(theirs->head.mt.setshare(theirs, DA_SHRCLEAR), 0);
  });
  IX_INDEX_T* ix = nullptr;
  ASSERT_EQ(ixopen(mine, &n, 0, 1, nullptr, &ix), 0);
  EXPECT_EQ(ix->fid, mine);
  EXPECT_EQ(ix->ix_private, nullptr);
  EXPECT_NE(ix->fp.ggetlist, nullptr);
  int32_t count = -1;
  IX_SEGOP_T lo = {}, hi = {};
  (void)ix->fp.gcount(ix, &lo, &hi, &count);
  EXPECT_FALSE(writer.load());
  ASSERT_EQ(mine->head.mt.setshare(mine, DA_SHRCLEAR), 0);
  w.join();
  EXPECT_TRUE(writer.load());

  // Without one, the open waits while a writer holds update_lock.
  ASSERT_EQ(theirs->head.mt.setshare(theirs, DA_SHRUPDATE), 0);
  std::atomic<bool> opened{false};
  IX_INDEX_T* ix2 = nullptr;
  std::thread r([&] {
    EXPECT_EQ(ixopen(mine, &n, 0, 1, nullptr, &ix2), 0);
    opened = true;
  });
  EXPECT_EQ(theirs->head.mt.delobs(theirs, 1), 0);
  EXPECT_FALSE(opened.load());
  ASSERT_EQ(theirs->head.mt.setshare(theirs, DA_SHRCLEAR), 0);
  r.join();
  EXPECT_TRUE(opened.load());
  EXPECT_EQ(ix_common_close(ix), 0);
  EXPECT_EQ(ix_common_close(ix2), 0);
  U_SNAME x = Name("NOPE");
  IX_INDEX_T* ix3 = nullptr;
  EXPECT_LT(ixopen(mine, &x, 0, 1, nullptr, &ix3), 0);
  EXPECT_EQ(mine->head.mt.closefid(mine), 0);
  EXPECT_EQ(theirs->head.mt.closefid(theirs), 0);
}


// ------------------------------------------------------------ utility files

struct Utl {
  DA_UF* uf = nullptr;
  U_SNAME name;
  char owner[28];
  int32_t rc = 0;
};

Utl OpenUtl(DA_LIB* lp, const std::string& name, da_flags_t flags, const char* type = "SOURCE  ",
            char fill = 'o') {
  Utl u;
  u.name = Name(name);
  memset(u.owner, fill, sizeof u.owner);
  u.rc = lp->mt.openutl(lp, &u.name, type, u.owner, flags, &u.uf);
  return u;
}

RL_UCB* Ucb(DA_UF* uf) { return reinterpret_cast<RL_UFP*>(uf)->ucb; }

TEST_F(Rl, UtilityFileClientsShareOneStorageOpen) {
  DA_LIB* lp = Assign(dir());
  Utl a = OpenUtl(lp, "U1", DA_UTLO_RDWR | DA_UTLO_CREATE);
  ASSERT_EQ(a.rc, 0);
  Utl b = OpenUtl(lp, "u1", DA_UTLO_RDWR, "SOURCE  ", 'x');
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(Count(&Shared(lp)->ucblist), 1);
  EXPECT_EQ(Ucb(a.uf), Ucb(b.uf));
  EXPECT_EQ(Ucb(a.uf)->refcount, 2);
  EXPECT_EQ(Ucb(a.uf)->lflags, 2u);  // write-locked in storage
  EXPECT_EQ(a.uf->filesize, b.uf->filesize);
  EXPECT_EQ(memcmp(b.owner, a.owner, 28), 0);  // the file's owner, not the caller's
  ASSERT_EQ(a.uf->mt.utlwrite(a.uf, "hello", 5, 0), 0);
  EXPECT_EQ(*b.uf->filesize, 5);
  char buf[8] = {};
  int32_t nread = 0;
  EXPECT_GE(b.uf->mt.utlread(b.uf, buf, 5, 0, &nread), 0);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // Another type is another file.
  Utl c = OpenUtl(lp, "U1", DA_UTLO_RDWR | DA_UTLO_CREATE, "OTHER   ");
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(Count(&Shared(lp)->ucblist), 2);

  // Rename and delete with another client present: the warning, nothing
  // changed.
  U_SNAME nn = Name("U2");
  EXPECT_EQ(a.uf->mt.utlrename(a.uf, &nn, "SOURCE  "), 0x202);
  EXPECT_EQ(a.uf->mt.utldelete(a.uf), 0x202);
  EXPECT_EQ(Ucb(a.uf)->memname.len, 2);
  EXPECT_EQ(memcmp(Ucb(a.uf)->memname.name, "U1", 2), 0);
  EXPECT_EQ(b.uf->mt.utlclose(b.uf, 0), 0);
  // Alone now: the rename goes through and the block takes the name.
  EXPECT_EQ(a.uf->mt.utlrename(a.uf, &nn, "SOURCE  "), 0);
  EXPECT_EQ(memcmp(Ucb(a.uf)->memname.name, "U2", 2), 0);
  Utl d = OpenUtl(lp, "U2", DA_UTLO_RDWR);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(Ucb(d.uf), Ucb(a.uf));
  EXPECT_EQ(d.uf->mt.utlclose(d.uf, 0), 0);

  // A delete by the only client takes the block off the list: a new open
  // of the name makes a new file, the deleted handle answers not found.
  EXPECT_EQ(a.uf->mt.utldelete(a.uf), 0);
  EXPECT_EQ(*a.uf->filesize, 0);
  EXPECT_EQ(a.uf->mt.utlwrite(a.uf, "x", 1, 0), DA_RC_NOTFOUND);
  EXPECT_EQ(a.uf->mt.utlread(a.uf, buf, 1, 0, &nread), DA_RC_NOTFOUND);
  EXPECT_EQ(a.uf->mt.utldelete(a.uf), DA_RC_NOTFOUND);
  EXPECT_EQ(OpenUtl(lp, "U2", DA_UTLO_RDWR).rc, DA_RC_NOTFOUND);
  Utl e = OpenUtl(lp, "U2", DA_UTLO_RDWR | DA_UTLO_CREATE);
  ASSERT_EQ(e.rc, 0);
  EXPECT_NE(Ucb(e.uf), Ucb(a.uf));
  EXPECT_EQ(*e.uf->filesize, 0);
  EXPECT_EQ(a.uf->mt.utlclose(a.uf, 0), 0);
  EXPECT_EQ(e.uf->mt.utlclose(e.uf, 0), 0);
  EXPECT_EQ(c.uf->mt.utlclose(c.uf, 0), 0);
  EXPECT_EQ(Count(&Shared(lp)->ucblist), 0);
}

TEST_F(Rl, UtilityFileNamesOwnersAndReadOnlyClients) {
  DA_LIB* lp = Assign(dir());
  // A blank name: the shared open generates one and the client gets it.
  Utl g = OpenUtl(lp, "", DA_UTLO_RDWR | DA_UTLO_CREATE);
  ASSERT_EQ(g.rc, 0);
  EXPECT_GT(g.name.len, 0);
  EXPECT_EQ(g.name.name[0], '$');
  EXPECT_EQ(Ucb(g.uf)->memname.len, g.name.len);
  EXPECT_EQ(g.uf->mt.utlclose(g.uf, 0), 0);

  Utl w = OpenUtl(lp, "RO", DA_UTLO_RDWR | DA_UTLO_CREATE, "SOURCE  ", 'w');
  ASSERT_EQ(w.rc, 0);
  ASSERT_EQ(w.uf->mt.utlwrite(w.uf, "abc", 3, 0), 0);
  ASSERT_EQ(w.uf->mt.utlclose(w.uf, 0), 0);
  // A read-only first open is read-write in storage, without an owner
  // passed in; the caller receives the file's owner.
  Utl r = OpenUtl(lp, "RO", DA_UTLO_RDONLY, "SOURCE  ", 'r');
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(Ucb(r.uf)->opnflags & (DA_UTLO_RDWR | DA_UTLO_RDONLY), (da_flags_t)DA_UTLO_RDWR);
  EXPECT_EQ(std::string(r.owner, 28), std::string(28, 'w'));
  // Its writes and truncates are refused, reads go through.
  EXPECT_EQ(r.uf->mt.utlwrite(r.uf, "zz", 2, 0), (int32_t)0x80000224);
  EXPECT_EQ(r.uf->mt.utltrunc(r.uf, 0), (int32_t)0x80000224);
  EXPECT_EQ(*r.uf->filesize, 3);
  char buf[4] = {};
  int32_t nread = 0;
  EXPECT_GE(r.uf->mt.utlread(r.uf, buf, 3, 0, &nread), 0);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // A read-write client of the same shared open may write.
  Utl rw = OpenUtl(lp, "RO", DA_UTLO_RDWR);
  ASSERT_EQ(rw.rc, 0);
  EXPECT_EQ(rw.uf->mt.utltrunc(rw.uf, 1), 0);
  EXPECT_EQ(*r.uf->filesize, 1);
  // A reopen read-write lifts the refusal of that client.
  EXPECT_EQ(r.uf->mt.utlreopen(r.uf, DA_UTLO_RDWR), 0);
  EXPECT_EQ(r.uf->mt.utlwrite(r.uf, "q", 1, 1), 0);
  EXPECT_EQ(rw.uf->mt.utlclose(rw.uf, 0), 0);
  EXPECT_EQ(r.uf->mt.utlclose(r.uf, 0), 0);
}

TEST_F(Rl, ACatalogWithoutAMemberHoldGetsAStorageMemberLock) {
  DA_LIB* lp = Assign(dir());
  Utl c = OpenUtl(lp, "CAT", DA_UTLO_RDWR | DA_UTLO_CREATE, "CATALOG ");
  ASSERT_EQ(c.rc, 0);
  EXPECT_NE(Ucb(c.uf)->dalid, nullptr);
  EXPECT_EQ(Ucb(c.uf)->lkmode, DA_OMUPDATE);
  EXPECT_EQ(c.uf->mt.utlclose(c.uf, 0), 0);
  // With a member hold of this process the catalog takes no lock of its own.
  U_SNAME n = Name("CAT2");
  DA_LOCK* lid = nullptr;
  int32_t owner = 0;
  ASSERT_EQ(lp->mt.lockmem(lp, &n, "CATALOG ", kSh, kUpd, 1, 0, &lid, &owner), 0);
  Utl h = OpenUtl(lp, "CAT2", DA_UTLO_RDWR | DA_UTLO_CREATE, "CATALOG ");
  ASSERT_EQ(h.rc, 0);
  EXPECT_EQ(Ucb(h.uf)->dalid, nullptr);
  EXPECT_EQ(h.uf->mt.utlclose(h.uf, 0), 0);
  EXPECT_EQ(lp->mt.unlockmem(lp, lid, kSh, kUpd, 1), 0);
}

TEST_F(Rl, UtilityFileLocksAmongTheClients) {
  DA_LIB* lp = Assign(dir());
  Utl a = OpenUtl(lp, "L", DA_UTLO_RDWR | DA_UTLO_CREATE);
  Utl b = OpenUtl(lp, "L", DA_UTLO_RDWR);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  RL_UFP* ua = reinterpret_cast<RL_UFP*>(a.uf);
  pthread_rwlock_t* lk = &Ucb(a.uf)->rwlock;
  EXPECT_EQ(a.uf->mt.utllock(a.uf, 8), DA_RC_INVALID);
  EXPECT_EQ(ua->lflags, 0u);
  EXPECT_EQ(a.uf->mt.utllock(a.uf, DA_UTLK_READ), 0);
  EXPECT_EQ(ua->lflags, 1u);
  EXPECT_EQ(b.uf->mt.utllock(b.uf, DA_UTLK_READ), 0);  // readers together
  EXPECT_EQ(b.uf->mt.utllock(b.uf, DA_UTLK_UNLOCK), 0);
  EXPECT_EQ(a.uf->mt.utllock(a.uf, DA_UTLK_UNLOCK), 0);
  EXPECT_EQ(ua->lflags, 0u);
  // A writer hold keeps the other client's writer waiting until released.
  ASSERT_EQ(a.uf->mt.utllock(a.uf, DA_UTLK_WRITE), 0);
  EXPECT_EQ(ua->lflags, 2u);
  // A second hold is refused rather than waiting on the client's own; a
  // release without a hold changes nothing.
  EXPECT_EQ(a.uf->mt.utllock(a.uf, DA_UTLK_WRITE), DA_RC_INVALID);
  EXPECT_EQ(a.uf->mt.utllock(a.uf, DA_UTLK_READ), DA_RC_INVALID);
  EXPECT_EQ(ua->lflags, 2u);
  EXPECT_EQ(b.uf->mt.utllock(b.uf, DA_UTLK_UNLOCK), 0);
  EXPECT_EQ(reinterpret_cast<RL_UFP*>(b.uf)->lflags, 0u);
  EXPECT_EQ(pthread_rwlock_tryrdlock(lk), EBUSY);
  // A close releases the hold it still has.
  EXPECT_EQ(a.uf->mt.utlclose(a.uf, 0), 0);
  ASSERT_EQ(pthread_rwlock_trywrlock(lk), 0);
  pthread_rwlock_unlock(lk);
  EXPECT_EQ(b.uf->mt.utllock(b.uf, DA_UTLK_WRITE), 0);
  EXPECT_EQ(b.uf->mt.utlclose(b.uf, 0), 0);
  EXPECT_EQ(Count(&Shared(lp)->ucblist), 0);
}

}  // namespace rl_test
