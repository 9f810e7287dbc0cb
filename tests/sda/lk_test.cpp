// Member locks between processes and threads: the lock file's ranges as
// the kernel lists them, refusals naming the holder, invisible readers,
// dynamic sharing and its conflict with plain readers, holds of several
// threads, conversions, bounded waits, and the component lock kept while
// other opens of the component come and go.
#include <sys/stat.h>

#include "memtest.h"

namespace lk_test {

using namespace memtest;
using metatest::Meta;
using metatest::Request;
using sdatest::Exists;

class Lk : public Meta {
 protected:
  void TearDown() override {
    dalktune(1000, 60);
    Meta::TearDown();
  }
  static void Table(Lib& lib, const char* name) { Make(lib, Request(name)); }
};

constexpr int32_t kA = 101;  // thread identities
constexpr int32_t kB = 102;

struct Held {
  DA_LOCK* lcb = nullptr;
  int32_t pid = -1;
  hs_int32_t rc = -1;
};

Held Lock(Lib& lib, const char* name, int32_t omode, int32_t tid = kA, da_flags_t dyn = 0,
          int32_t level = DA_LKSHARED, const char* type = kData) {
  Held h;
  U_SNAME n = Name(name);
  h.rc = dalkmem(Pub(lib), &n, type, level, omode, tid, dyn, &h.lcb, &h.pid);
  return h;
}

void Unlock(Lib& lib, DA_LOCK* lcb, int32_t omode, int32_t tid = kA, int32_t level = DA_LKSHARED) {
  EXPECT_EQ(daulmem(Pub(lib), lcb, level, omode, tid), 0);
}

int Records() {
  int n = 0;
  for (DA_LIST* e = dagcb->lcbs.next; e != &dagcb->lcbs; e = e->next) n++;
  return n;
}

std::string LockFile(Lib& lib, const std::string& lname) {
  return lib.dir.path() + "/" + lname + ".data.ryxo_lock9";
}

// A holder in another process: locks the member, keeps it until it is
// told to go on, then releases it.
struct Other {
  Held held;
  Holder holder;
  Other(Lib& lib, const char* name, int32_t omode, da_flags_t dyn = 0)
      : holder([this, &lib, name, omode, dyn] { return (held = Lock(lib, name, omode, kA, dyn)).rc; },
               [this, &lib, omode] { daulmem(Pub(lib), held.lcb, DA_LKSHARED, omode, kA); }) {}
  pid_t pid() const { return holder.pid(); }
  hs_int32_t status() const { return holder.status(); }
  bool Finish() { return holder.Finish(); }
};

TEST_F(Lk, RangesAsTheKernelListsThem) {
  Lib lib;
  Table(lib, "A");
  std::string lf = LockFile(lib, "a");
  std::string mdf = lib.Mdf("a");

  Held u = Lock(lib, "A", DA_OMUPDATE);
  ASSERT_EQ(u.rc, 0);
  EXPECT_EQ(Ranges(lf), V({"READ 0-7", "WRITE 8-15"}));
  EXPECT_EQ(Ranges(mdf), V({"WRITE 268-271"}));
  Unlock(lib, u.lcb, DA_OMUPDATE);
  EXPECT_FALSE(Exists(lf));  // an updater deletes the file it held alone
  EXPECT_TRUE(Ranges(mdf).empty());

  // A reader finding a lock file: presence and open mode, both shared.
  lib.dir.Write("a.data.ryxo_lock9", "");
  Held r = Lock(lib, "A", DA_OMINPUT);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(Ranges(lf), V({"READ 0-15"}));
  EXPECT_EQ(Ranges(mdf), V({"READ 268-271"}));
  Unlock(lib, r.lcb, DA_OMINPUT);
  EXPECT_TRUE(Exists(lf));  // opened read-only: never deleted by a reader

  // Dynamic update: locked as input with membership, and the update range.
  Held d = Lock(lib, "A", DA_OMUPDATE, kA, DA_LKDYNAMIC);
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(Ranges(lf), V({"READ 0-23", "WRITE 32-39"}));
  EXPECT_TRUE(Ranges(mdf).empty());  // dynamic sharing keeps no component lock
  ASSERT_EQ(dalkdyn(d.lcb, DA_SHRREAD), 0);
  EXPECT_EQ(Ranges(lf), V({"READ 0-31", "WRITE 32-39"}));
  ASSERT_EQ(dalkdyn(d.lcb, DA_SHRUPDATE), 0);
  EXPECT_EQ(Ranges(lf), V({"READ 0-23", "WRITE 24-39"}));
  ASSERT_EQ(dalkdyn(d.lcb, DA_SHRCLEAR), 0);
  ASSERT_EQ(dalkdyn(d.lcb, DA_SHRCLEAR), 0);
  EXPECT_EQ(Ranges(lf), V({"READ 0-23", "WRITE 32-39"}));
  Unlock(lib, d.lcb, DA_OMUPDATE);
  EXPECT_FALSE(Exists(lf));
  EXPECT_EQ(Records(), 0);
}

TEST_F(Lk, UpdateElsewhereRefusesInputAndNamesTheHolder) {
  Lib lib;
  Table(lib, "A");
  Other other(lib, "A", DA_OMUPDATE);
  ASSERT_EQ(other.status(), 0);
  Held r = Lock(lib, "A", DA_OMINPUT);
  EXPECT_EQ(r.rc, DA_RC_RDLOCKED);
  EXPECT_EQ(r.pid, other.pid());
  EXPECT_EQ(r.lcb, nullptr);
  EXPECT_EQ(Records(), 0);
  Held w = Lock(lib, "A", DA_OMUPDATE);
  EXPECT_EQ(w.rc, DA_RC_WRLOCKED);
  EXPECT_EQ(w.pid, other.pid());
  EXPECT_TRUE(Exists(LockFile(lib, "a")));  // the holder's file stays
  ASSERT_TRUE(other.Finish());
  EXPECT_FALSE(Exists(LockFile(lib, "a")));
  r = Lock(lib, "A", DA_OMINPUT);
  EXPECT_EQ(r.rc, 0);
  Unlock(lib, r.lcb, DA_OMINPUT);
}

TEST_F(Lk, AReaderWithoutLockFileIsInvisible) {
  Lib lib;
  Table(lib, "A");
  Held r = Lock(lib, "A", DA_OMINPUT);
  ASSERT_EQ(r.rc, 0);
  EXPECT_FALSE(Exists(LockFile(lib, "a")));
  EXPECT_TRUE(Ranges(lib.Mdf("a")).empty());
  Other other(lib, "A", DA_OMUPDATE);
  EXPECT_EQ(other.status(), 0);
  ASSERT_TRUE(other.Finish());
  Unlock(lib, r.lcb, DA_OMINPUT);
  EXPECT_EQ(Records(), 0);
}

TEST_F(Lk, TwoDynamicInputsTheLastReleaseDeletesTheFile) {
  Lib lib;
  Table(lib, "A");
  Other other(lib, "A", DA_OMINPUT, DA_LKDYNAMIC);
  ASSERT_EQ(other.status(), 0);
  Held d = Lock(lib, "A", DA_OMINPUT, kA, DA_LKDYNAMIC);
  ASSERT_EQ(d.rc, 0);
  Unlock(lib, d.lcb, DA_OMINPUT);
  EXPECT_TRUE(Exists(LockFile(lib, "a")));
  ASSERT_TRUE(other.Finish());
  EXPECT_FALSE(Exists(LockFile(lib, "a")));

  // And the other way round: this process releases last.
  d = Lock(lib, "A", DA_OMINPUT, kA, DA_LKDYNAMIC);
  ASSERT_EQ(d.rc, 0);
  Other again(lib, "A", DA_OMINPUT, DA_LKDYNAMIC);
  ASSERT_EQ(again.status(), 0);
  ASSERT_TRUE(again.Finish());
  EXPECT_TRUE(Exists(LockFile(lib, "a")));
  Unlock(lib, d.lcb, DA_OMINPUT);
  EXPECT_FALSE(Exists(LockFile(lib, "a")));
}

TEST_F(Lk, DynamicOpenerMeetingAPlainReaderGivesUp) {
  Lib lib;
  Table(lib, "A");
  lib.dir.Write("a.data.ryxo_lock9", "");  // so that the reader is seen
  Other reader(lib, "A", DA_OMINPUT);
  ASSERT_EQ(reader.status(), 0);
  dalktune(1, -1);
  Held d;
  std::string log;
  {
    testkit::CaptureStdout out;
    d = Lock(lib, "A", DA_OMINPUT, kA, DA_LKDYNAMIC);
    log = out.Finish();
  }
  EXPECT_EQ(d.rc, DA_RC_DYNCONF);
  // Eleven attempts slept; the twelfth gave up.
  EXPECT_NE(log.find("SafeLock: +--ntries=11 file=" + LockFile(lib, "a") + " fd="), std::string::npos)
      << log;
  EXPECT_NE(log.find("reason=dynlock conflict"), std::string::npos);
  EXPECT_EQ(log.find("ntries=12"), std::string::npos);
  EXPECT_EQ(Records(), 0);
  EXPECT_TRUE(Exists(LockFile(lib, "a")));  // the reader still holds it
  ASSERT_TRUE(reader.Finish());
  d = Lock(lib, "A", DA_OMINPUT, kA, DA_LKDYNAMIC);
  EXPECT_EQ(d.rc, 0);
  Unlock(lib, d.lcb, DA_OMINPUT);
}

TEST_F(Lk, ThreadsOfOneProcess) {
  Lib lib;
  Table(lib, "A");
  std::string lf = LockFile(lib, "a");
  Held a = Lock(lib, "A", DA_OMINPUT, kA);
  Held b = Lock(lib, "A", DA_OMINPUT, kB);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(a.lcb, b.lcb);
  EXPECT_EQ(a.lcb->refCount, 2);
  Held bu = Lock(lib, "A", DA_OMUPDATE, kB);
  EXPECT_EQ(bu.rc, DA_RC_MEMWRUSE);
  Unlock(lib, a.lcb, DA_OMINPUT, kA);
  bu = Lock(lib, "A", DA_OMUPDATE, kB);
  ASSERT_EQ(bu.rc, 0);
  EXPECT_EQ(bu.lcb, b.lcb);
  // Other processes now see the member held for update.
  Seen s = SeenFrom(lf, F_RDLCK, DA_LKOMODEOFF, DA_LKRANGELEN);
  EXPECT_EQ(s.type, F_WRLCK);
  EXPECT_EQ(s.pid, getpid());
  EXPECT_EQ(SeenFrom(lib.Mdf("a"), F_RDLCK, 268, 4).type, F_WRLCK);
  // While B writes: A may not read, B may; nobody writes twice.
  EXPECT_EQ(Lock(lib, "A", DA_OMINPUT, kA).rc, DA_RC_MEMRDUSE);
  EXPECT_EQ(Lock(lib, "A", DA_OMINPUT, kB, 0, DA_LKMEMBER).rc, DA_RC_MEMRDUSE);
  Held br = Lock(lib, "A", DA_OMINPUT, kB);
  EXPECT_EQ(br.rc, 0);
  EXPECT_EQ(Lock(lib, "A", DA_OMUPDATE, kB).rc, DA_RC_MEMWRUSE);
  // The write released while B still reads: the member reads again.
  Unlock(lib, bu.lcb, DA_OMUPDATE, kB);
  EXPECT_EQ(SeenFrom(lf, F_WRLCK, DA_LKOMODEOFF, DA_LKRANGELEN).type, F_RDLCK);
  EXPECT_EQ(SeenFrom(lib.Mdf("a"), F_WRLCK, 268, 4).type, F_RDLCK);
  Held a2 = Lock(lib, "A", DA_OMINPUT, kA);
  EXPECT_EQ(a2.rc, 0);
  Unlock(lib, a2.lcb, DA_OMINPUT, kA);
  Unlock(lib, br.lcb, DA_OMINPUT, kB);
  Unlock(lib, b.lcb, DA_OMINPUT, kB);
  EXPECT_EQ(Records(), 0);
  EXPECT_FALSE(Exists(lf));
}

TEST_F(Lk, HoldsForOutputAppendAndUtility) {
  Lib lib;
  Table(lib, "A");
  Held o = Lock(lib, "A", DA_OMOUTPUT, kA);
  ASSERT_EQ(o.rc, 0);
  EXPECT_TRUE(Ranges(lib.Mdf("a")).empty());  // output keeps no component lock
  EXPECT_EQ(Lock(lib, "A", DA_OMINPUT, kB).rc, DA_RC_MEMRDUSE);
  Held oa = Lock(lib, "A", DA_OMINPUT, kA);
  EXPECT_EQ(oa.rc, 0);
  EXPECT_EQ(Lock(lib, "A", DA_OMUPDATE, kA).rc, DA_RC_MEMWRUSE);
  Unlock(lib, oa.lcb, DA_OMINPUT, kA);
  Unlock(lib, o.lcb, DA_OMOUTPUT, kA);
  for (int32_t mode : {DA_OMAPPEND, DA_OMUTIL}) {
    Held h = Lock(lib, "A", mode, kA);
    ASSERT_EQ(h.rc, 0);
    EXPECT_EQ(Ranges(lib.Mdf("a")), V({"WRITE 268-271"}));
    EXPECT_EQ(Lock(lib, "A", DA_OMINPUT, kA).rc, DA_RC_MEMRDUSE);
    EXPECT_EQ(Lock(lib, "A", DA_OMUPDATE, kA).rc, DA_RC_MEMWRUSE);
    Unlock(lib, h.lcb, mode, kA);
  }
  EXPECT_EQ(Records(), 0);
}

TEST_F(Lk, Conversions) {
  Lib lib;
  Table(lib, "A");
  std::string lf = LockFile(lib, "a");
  Held h = Lock(lib, "A", DA_OMUPDATE);
  ASSERT_EQ(h.rc, 0);
  int32_t pid = 0;
  EXPECT_EQ(daconlk(Pub(lib), h.lcb, DA_LKSHARED, DA_OMUPDATE, DA_OMOUTPUT, kA, &pid), DA_RC_INVALID);
  EXPECT_EQ(daconlk(Pub(lib), h.lcb, DA_LKSHARED, DA_OMUPDATE, DA_OMUPDATE, kA, &pid), 0);
  // The only hold: the file follows the new mode.
  ASSERT_EQ(daconlk(Pub(lib), h.lcb, DA_LKSHARED, DA_OMUPDATE, DA_OMINPUT, kA, &pid), 0);
  EXPECT_EQ(Ranges(lf), V({"READ 0-15"}));
  EXPECT_EQ(Ranges(lib.Mdf("a")), V({"READ 268-271"}));
  // A refused conversion keeps the old hold.
  {
    Other reader(lib, "A", DA_OMINPUT);
    ASSERT_EQ(reader.status(), 0);
    EXPECT_EQ(daconlk(Pub(lib), h.lcb, DA_LKSHARED, DA_OMINPUT, DA_OMUPDATE, kA, &pid),
              DA_RC_WRLOCKED);
    EXPECT_EQ(pid, reader.pid());
    EXPECT_EQ(Ranges(lf), V({"READ 0-15"}));
    EXPECT_EQ(Ranges(lib.Mdf("a")), V({"READ 268-271"}));
    EXPECT_EQ(h.lcb->omode, DA_OMINPUT);
    EXPECT_EQ(h.lcb->refCount, 1);
  }
  ASSERT_EQ(daconlk(Pub(lib), h.lcb, DA_LKSHARED, DA_OMINPUT, DA_OMUPDATE, kA, &pid), 0);
  EXPECT_EQ(Ranges(lf), V({"READ 0-7", "WRITE 8-15"}));
  EXPECT_EQ(Ranges(lib.Mdf("a")), V({"WRITE 268-271"}));
  // With a second hold the record answers in the process.
  Held r = Lock(lib, "A", DA_OMINPUT);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(daconlk(Pub(lib), h.lcb, DA_LKSHARED, DA_OMUPDATE, DA_OMINPUT, kA, &pid), 0);
  EXPECT_EQ(Ranges(lf), V({"READ 0-15"}));
  EXPECT_EQ(h.lcb->omode, DA_OMINPUT);
  Unlock(lib, r.lcb, DA_OMINPUT);
  Unlock(lib, h.lcb, DA_OMINPUT);
  EXPECT_EQ(Records(), 0);
}

TEST_F(Lk, WaitsUnderTheProcessLockAreBounded) {
  Lib lib;
  Table(lib, "A");
  Other updater(lib, "A", DA_OMUPDATE, DA_LKDYNAMIC);
  ASSERT_EQ(updater.status(), 0);
  dalktune(-1, 1);
  Held d = Lock(lib, "A", DA_OMUPDATE, kA, DA_LKDYNAMIC);
  EXPECT_EQ(d.rc, DA_RC_WRLOCKED);
  EXPECT_EQ(d.pid, updater.pid());
  EXPECT_EQ(Records(), 0);
  // The process's other lock requests go on.
  Held r = Lock(lib, "A", DA_OMINPUT, kB, DA_LKDYNAMIC);
  EXPECT_EQ(r.rc, 0);
  // Deferred, the dynamic update takes the range later.
  Held later = Lock(lib, "A", DA_OMUPDATE, kA, DA_LKDYNAMIC | DA_LKDEFERUPD);
  EXPECT_EQ(later.rc, 0);
  Unlock(lib, later.lcb, DA_OMUPDATE, kA);
  Unlock(lib, r.lcb, DA_OMINPUT, kB);
  ASSERT_TRUE(updater.Finish());
}

TEST_F(Lk, ComponentLockOutlivesOtherOpensOfTheComponent) {
  Lib lib;
  Table(lib, "A");
  Held u = Lock(lib, "A", DA_OMUPDATE);
  ASSERT_EQ(u.rc, 0);
  // Information reads and a table open and close of the same component.
  U_SNAME a = Name("A");
  char owner[DA_UTLTOKLEN];
  int32_t ownlen = 0, version = 0;
  da_flags_t mf = 0;
  EXPECT_EQ(daexist(Pub(lib), &a, kData, 0, owner, &ownlen, &version, &mf, nullptr, nullptr), 0);
  DA_DIR* d = nullptr;
  ASSERT_EQ(daopdir(Pub(lib), 0, &d), 0);
  U_SNAME n;
  char type[8];
  da_flags_t f = 0;
  EXPECT_EQ(darddir(Pub(lib), d, &n, type, owner, &ownlen, &f, &version), 0);
  EXPECT_EQ(dacldir(Pub(lib), d), 0);
  DA_OPNSTR req = Request("A", DA_OMUPDATE);
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(daopfcb(lib.lib, &req, &fcb), 0);
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  Seen s = SeenFrom(lib.Mdf("a"), F_RDLCK, 268, 4);
  EXPECT_EQ(s.type, F_WRLCK);
  EXPECT_EQ(s.pid, getpid());
  EXPECT_EQ(Ranges(lib.Mdf("a")), V({"WRITE 268-271"}));
  Unlock(lib, u.lcb, DA_OMUPDATE);
  EXPECT_TRUE(Ranges(lib.Mdf("a")).empty());
}

TEST_F(Lk, LastReleaseWithReadersLeftLogsAndFrees) {
  Lib lib;
  Table(lib, "A");
  Held r = Lock(lib, "A", DA_OMINPUT);
  ASSERT_EQ(r.rc, 0);
  std::string log;
  {
    testkit::CaptureStdout out;
    Unlock(lib, r.lcb, DA_OMUPDATE);  // released as a write: the reader stays listed
    log = out.Finish();
  }
  EXPECT_NE(log.find("Assertion failed: dalkmem/"), std::string::npos) << log;
  EXPECT_EQ(Records(), 0);
}

TEST_F(Lk, BadInput) {
  Lib lib;
  Table(lib, "A");
  std::vector<std::string> files = sdatest::List(lib.dir.path());
  struct Case {
    const char* name;
    const char* type;
    int32_t omode;
    int32_t level;
  };
  const Case cases[] = {{"../a", kData, DA_OMINPUT, DA_LKSHARED},  {"a/b", kData, DA_OMUPDATE, DA_LKSHARED},
                        {"..", kData, DA_OMUPDATE, DA_LKSHARED},    {"a.b", kData, DA_OMUPDATE, DA_LKSHARED},
                        {"A", "../x    ", DA_OMUPDATE, DA_LKSHARED}, {"A", "        ", DA_OMUPDATE, DA_LKSHARED},
                        {"A", kData, 5, DA_LKSHARED},               {"A", kData, -1, DA_LKSHARED},
                        {"A", kData, DA_OMINPUT, 3}};
  for (const Case& c : cases) {
    Held h = Lock(lib, c.name, c.omode, kA, 0, c.level, c.type);
    EXPECT_EQ(h.rc, DA_RC_INVALID) << c.name << "/" << c.type << "/" << c.omode;
    EXPECT_EQ(h.lcb, nullptr);
  }
  EXPECT_EQ(sdatest::List(lib.dir.path()), files);
  EXPECT_EQ(Records(), 0);
  EXPECT_EQ(dalkdyn(nullptr, DA_SHRREAD), DA_RC_INVALID);
}

TEST_F(Lk, BackupLevelAndUtilityMembers) {
  Lib lib;
  Table(lib, "A");
  MakeUtl(lib, "A", "CATALOG ");
  // Backup: shared open mode, the file made when missing, no component lock.
  Held b = Lock(lib, "A", DA_OMINPUT, kA, 0, DA_LKBACKUP);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(Ranges(LockFile(lib, "a")), V({"READ 0-15"}));
  EXPECT_TRUE(Ranges(lib.Mdf("a")).empty());
  Unlock(lib, b.lcb, DA_OMINPUT, kA, DA_LKBACKUP);
  // A utility file's lock file is its own, and locks no table.
  Held u = Lock(lib, "A", DA_OMUPDATE, kA, 0, DA_LKSHARED, "CATALOG ");
  ASSERT_EQ(u.rc, 0);
  std::string uf = lib.dir.path() + "/a.catalog.ryxo_lock9";
  EXPECT_EQ(Ranges(uf), V({"READ 0-7", "WRITE 8-15"}));
  EXPECT_TRUE(Ranges(lib.Mdf("a")).empty());
  Held t = Lock(lib, "A", DA_OMUPDATE);
  EXPECT_EQ(t.rc, 0);
  Unlock(lib, t.lcb, DA_OMUPDATE);
  Unlock(lib, u.lcb, DA_OMUPDATE);
  EXPECT_FALSE(Exists(uf));
}

}  // namespace lk_test
