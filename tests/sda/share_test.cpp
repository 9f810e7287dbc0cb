// Dynamic update mode: the dynamic member lock's share-state range as
// other processes see it, and the share method's refresh of a table that
// another process changed.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "dalk.h"
#include "metatest.h"

namespace share_test {

using namespace metatest;

class Share : public Meta {};

constexpr int32_t kTid = 7;

U_SNAME Member(const char* name) {
  U_SNAME n;
  memset(n.name, ' ', sizeof n.name);
  n.len = (int16_t)strlen(name);
  memcpy(n.name, name, strlen(name));
  return n;
}

// A member lock of table T with dynamic sharing, and its release.
DA_LOCK* DynLock(Lib& lib, int32_t mode) {
  U_SNAME n = Member("T");
  DA_LOCK* lcb = nullptr;
  int32_t pid = 0;
  hs_int32_t rc =
      dalkmem(&lib.lib->pub, &n, "DATA    ", DA_LKSHARED, mode, kTid, DA_LKDYNAMIC, &lcb, &pid);
  return rc == 0 ? lcb : nullptr;
}
void DynUnlock(Lib& lib, DA_LOCK* lcb, int32_t mode) {
  daulmem(&lib.lib->pub, lcb, DA_LKSHARED, mode, kTid);
}

// The lock another process finds on the share-state range when it asks
// for `type`: F_UNLCK when none.
short SeenFrom(const std::string& path, short type) {
  int res[2];
  if (pipe(res) != 0) return -2;
  pid_t child = fork();
  if (child == 0) {
    int fd = open(path.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = DA_LKDYNOFF;
    fl.l_len = DA_LKDYNLEN;
    short seen = (fd >= 0 && fcntl(fd, F_GETLK, &fl) == 0) ? fl.l_type : (short)-3;
    if (write(res[1], &seen, sizeof seen) != (ssize_t)sizeof seen) _exit(2);
    _exit(0);
  }
  short seen = -4;
  if (read(res[0], &seen, sizeof seen) != (ssize_t)sizeof seen) seen = -5;
  waitpid(child, nullptr, 0);
  close(res[0]);
  close(res[1]);
  return seen;
}

TEST_F(Share, DynamicLockStates) {
  Lib lib;
  std::string path = lib.dir.path() + "/t.data.ryxo_lock9";
  DA_LOCK* lcb = DynLock(lib, DA_OMINPUT);
  ASSERT_NE(lcb, nullptr);
  EXPECT_EQ(dalkdyn(nullptr, DA_SHRREAD), DA_RC_INVALID);
  EXPECT_EQ(dalkdyn(lcb, 7), DA_RC_INVALID);
  EXPECT_EQ(dalkdyn(lcb, DA_SHRCLEAR), 0);  // clear while clear

  EXPECT_EQ(dalkdyn(lcb, DA_SHRREAD), 0);
  EXPECT_EQ(dalkdyn(lcb, DA_SHRREAD), 0);
  EXPECT_EQ(lcb->dynrefCount, 2);
  EXPECT_EQ(SeenFrom(path, F_WRLCK), F_RDLCK);
  EXPECT_EQ(SeenFrom(path, F_RDLCK), F_UNLCK);
  EXPECT_EQ(dalkdyn(lcb, DA_SHRUPDATE), 0);
  EXPECT_EQ(lcb->dynmode, DA_SHRUPDATE);
  EXPECT_EQ(lcb->dynrefCount, 3);
  EXPECT_EQ(SeenFrom(path, F_RDLCK), F_WRLCK);
  EXPECT_EQ(dalkdyn(lcb, DA_SHRUPDATE), DA_RC_DYNCONF);
  EXPECT_EQ(dalkdyn(lcb, DA_SHRREAD), DA_RC_INVALID);
  EXPECT_EQ(dalkdyn(lcb, DA_SHRCLEAR), 0);
  EXPECT_EQ(dalkdyn(lcb, DA_SHRCLEAR), 0);
  EXPECT_EQ(SeenFrom(path, F_RDLCK), F_WRLCK);
  EXPECT_EQ(dalkdyn(lcb, DA_SHRCLEAR), 0);
  EXPECT_EQ(lcb->dynmode, DA_SHRCLEAR);
  EXPECT_EQ(SeenFrom(path, F_WRLCK), F_UNLCK);

  // A record locked without dynamic sharing.
  DynUnlock(lib, lcb, DA_OMINPUT);
  U_SNAME n = Member("T");
  int32_t pid = 0;
  ASSERT_EQ(dalkmem(&lib.lib->pub, &n, "DATA    ", DA_LKSHARED, DA_OMUPDATE, kTid, 0, &lcb, &pid), 0);
  EXPECT_EQ(dalkdyn(lcb, DA_SHRREAD), DA_RC_DYNCONF);
  daulmem(&lib.lib->pub, lcb, DA_LKSHARED, DA_OMUPDATE, kTid);
}

// An open of the tests' own over a control block.
struct Opened {
  DA_FIDP fp = {};
  explicit Opened(DA_FCB* fcb, DA_LOCK* lcb, int32_t mode) {
    fp.pub.lcb = lcb;
    fp.mode = mode;
    fp.fcb = fcb;
    fp.timeout = 30;
  }
  DA_FID* fid() { return &fp.pub; }
};

DA_FCB* OpenDynamic(Lib& lib, DA_LOCK* lcb, int32_t mode) {
  DA_OPNSTR r = Request("T", mode);
  r.flags = DA_OF_DYNAMIC;
  r.lcb = lcb;
  DA_FCB* fcb = nullptr;
  hs_int32_t rc = daopfcb(lib.lib, &r, &fcb);
  return rc == 0 ? fcb : nullptr;
}

// The updating process: takes the update share, changes the row count,
// flushes, clears the share and closes.  Exit status 0 when all went well.
[[noreturn]] void Updater(Lib& lib, int go) {
  char c;
  if (read(go, &c, 1) != 1) _exit(10);
  DA_LOCK* lcb = DynLock(lib, DA_OMUPDATE);
  if (!lcb) _exit(11);
  DA_FCB* fcb = OpenDynamic(lib, lcb, DA_OMUPDATE);
  if (!fcb) _exit(12);
  Opened o(fcb, lcb, DA_OMUPDATE);
  if (dasetshare(o.fid(), DA_SHRUPDATE) != 0) _exit(13);
  fcb->xoe.xoe.numobs = 42;
  fcb->flags |= DA_FCB_XOE;
  if (daflfcb(fcb) != 0) _exit(14);
  if (dasetshare(o.fid(), DA_SHRCLEAR) != 0) _exit(15);
  if (dafrfcb(fcb, DA_FR_NORMAL) != 0) _exit(16);
  DynUnlock(lib, lcb, DA_OMUPDATE);
  _exit(0);
}

TEST_F(Share, ReadShareRereadsWhatAnotherProcessChanged) {
  Lib lib;
  Make(lib, Request("T"));
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  if (child == 0) Updater(lib, go[0]);
  close(go[0]);

  DA_LOCK* lcb = DynLock(lib, DA_OMINPUT);
  ASSERT_NE(lcb, nullptr);
  DA_FCB* fcb = OpenDynamic(lib, lcb, DA_OMINPUT);
  ASSERT_NE(fcb, nullptr);
  Opened o(fcb, lcb, DA_OMINPUT);
  ASSERT_EQ(dasetshare(o.fid(), DA_SHRREAD), 0);
  EXPECT_EQ(o.fp.smode, DA_SHRREAD);
  EXPECT_EQ(fcb->xoe.xoe.numobs, 0);
  ASSERT_EQ(dasetshare(o.fid(), DA_SHRCLEAR), 0);
  EXPECT_EQ(o.fp.smode, DA_SHRCLEAR);
  EXPECT_EQ(lcb->dynmode, DA_SHRCLEAR);

  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  close(go[1]);

  EXPECT_EQ(fcb->xoe.xoe.numobs, 0);  // nothing read between shares
  ASSERT_EQ(dasetshare(o.fid(), DA_SHRREAD), 0);
  EXPECT_EQ(fcb->xoe.xoe.numobs, 42);
  ASSERT_EQ(dasetshare(o.fid(), DA_SHRCLEAR), 0);
  EXPECT_EQ(dasetshare(o.fid(), 9), DA_RC_INVALID);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  DynUnlock(lib, lcb, DA_OMINPUT);
}

TEST_F(Share, CloseInTheUpdateShareReleasesIt) {
  Lib lib;
  Make(lib, Request("T"));
  DA_LOCK* lcb = DynLock(lib, DA_OMUPDATE);
  ASSERT_NE(lcb, nullptr);
  DA_FCB* fcb = OpenDynamic(lib, lcb, DA_OMUPDATE);
  ASSERT_NE(fcb, nullptr);
  fcb->refCount++;  // a second open shares the block
  Opened a(fcb, lcb, DA_OMUPDATE);
  ASSERT_EQ(dasetshare(a.fid(), DA_SHRUPDATE), 0);
  // The first open closes holding the share: the block stays, the share goes.
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL | DA_FR_SHARED), 0);
  EXPECT_EQ(dalkdyn(lcb, DA_SHRCLEAR), 0);
  EXPECT_EQ(pthread_rwlock_trywrlock(&fcb->shareLock), 0);
  EXPECT_EQ(pthread_rwlock_unlock(&fcb->shareLock), 0);
  Opened b(fcb, lcb, DA_OMUPDATE);
  ASSERT_EQ(dasetshare(b.fid(), DA_SHRUPDATE), 0);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL | DA_FR_SHARED), 0);
  EXPECT_EQ(lib.Blocks(), 0);
  EXPECT_EQ(dalkdyn(lcb, DA_SHRCLEAR), 0);
  DynUnlock(lib, lcb, DA_OMUPDATE);
}

// A share that fails gives back the shareLock and the lock record's hold
// it took; a read share, once cleared, leaves the share range free.
TEST_F(Share, AFailedShareHoldsNothing) {
  Lib lib;
  Make(lib, Request("T"));
  std::string path = lib.dir.path() + "/t.data.ryxo_lock9";
  DA_LOCK* lcb = DynLock(lib, DA_OMINPUT);
  ASSERT_NE(lcb, nullptr);
  DA_FCB* fcb = OpenDynamic(lib, lcb, DA_OMINPUT);
  ASSERT_NE(fcb, nullptr);
  Opened bad(fcb, nullptr, DA_OMINPUT);  // no lock record: the share state cannot be taken
  for (int32_t smode : {DA_SHRREAD, DA_SHRUPDATE}) {
    SCOPED_TRACE(smode);
    EXPECT_EQ(dasetshare(bad.fid(), smode), DA_RC_INVALID);
    EXPECT_EQ(bad.fp.shrheld, 0);
    EXPECT_EQ(bad.fp.smode, DA_SHRCLEAR);
    EXPECT_EQ(pthread_rwlock_trywrlock(&fcb->shareLock), 0);
    EXPECT_EQ(pthread_rwlock_unlock(&fcb->shareLock), 0);
  }
  Opened o(fcb, lcb, DA_OMINPUT);
  ASSERT_EQ(dasetshare(o.fid(), DA_SHRREAD), 0);
  EXPECT_EQ(SeenFrom(path, F_WRLCK), F_RDLCK);
  EXPECT_EQ(pthread_rwlock_trywrlock(&fcb->shareLock), EBUSY);
  ASSERT_EQ(dasetshare(o.fid(), DA_SHRCLEAR), 0);
  EXPECT_EQ(SeenFrom(path, F_WRLCK), F_UNLCK);
  EXPECT_EQ(o.fp.shrheld, 0);
  EXPECT_EQ(pthread_rwlock_trywrlock(&fcb->shareLock), 0);
  EXPECT_EQ(pthread_rwlock_unlock(&fcb->shareLock), 0);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  DynUnlock(lib, lcb, DA_OMINPUT);
}

// The record-level server's clients read one shared open at once: each
// takes and clears read shares on it, and the open's count of holds comes
// out even, with the block's share lock free.
TEST_F(Share, ReadSharesFromManyThreadsOnOneOpenKeepTheirCount) {
  Lib lib;
  Make(lib, Request("T"));
  DA_LOCK* lcb = DynLock(lib, DA_OMINPUT);
  ASSERT_NE(lcb, nullptr);
  DA_FCB* fcb = OpenDynamic(lib, lcb, DA_OMINPUT);
  ASSERT_NE(fcb, nullptr);
  Opened o(fcb, lcb, DA_OMINPUT);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<int> failed(kThreads, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; t++)
    readers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; i++) {
        if (dasetshare(o.fid(), DA_SHRREAD) != 0) failed[(size_t)t]++;
        if (dasetshare(o.fid(), DA_SHRCLEAR) != 0) failed[(size_t)t]++;
      }
    });
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(failed, std::vector<int>(kThreads, 0));
  EXPECT_EQ(o.fp.shrheld, 0);
  EXPECT_EQ(o.fp.smode, DA_SHRCLEAR);
  EXPECT_EQ(lcb->dynmode, DA_SHRCLEAR);
  EXPECT_EQ(pthread_rwlock_trywrlock(&fcb->shareLock), 0);
  EXPECT_EQ(pthread_rwlock_unlock(&fcb->shareLock), 0);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  DynUnlock(lib, lcb, DA_OMINPUT);
}

}  // namespace share_test
