// FIB record locks and syncs between processes: timed waits, per-process
// locks counted per descriptor, conversion, the change stamp, reloads of a
// FIB another process changed, reopen and revision refresh.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "dafdint.h"
#include "sdatest.h"

namespace fdsync_test {

using namespace sdatest;

// Record locks belong to a process and never conflict within it, so every foreign lock in these
// tests is taken or looked for by a forked child.
class FdSync : public FileLayer {};

using Clock = std::chrono::steady_clock;

// The clock is a steady one, so a change of the system time during a wait cannot falsify the
// measured seconds.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A child process that takes a record lock on the FIB bytes of a file and
// keeps it until the object goes.
class LockHolder {
 public:
  // The child reports over one pipe once it has tried the lock, and the constructor waits for that
  // byte, so the lock is in place when it returns. The child then sleeps on the second pipe until
  // the destructor writes to it.
  LockHolder(const std::string& file, short type) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(go_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child opens the file itself and locks after the fork, since record locks are not
      // inherited. A read lock needs a descriptor open for reading, a write lock one open for
      // writing.
      int fd = open(file.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
      struct flock fl = {};
      fl.l_type = type;
      fl.l_whence = SEEK_SET;
      fl.l_start = DA_FIBLOCKOFF;
      fl.l_len = DA_FIBLOCKLEN;
      // F_SETLK fails at once on a conflict instead of waiting, so a test that cannot get its lock
      // sees ok() false and does not hang.
      char c = (fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0) ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      if (read(go_[0], &c, 1) < 0) _exit(3);
      // _exit skips the destructors and exit handlers copied from the parent, so the child cannot
      // run the test program's cleanup a second time. Its end also drops the lock.
      _exit(0);
    }
    char c = 0;
    ok_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
    close(ready[1]);
  }
  ~LockHolder() {
    if (pid_ > 0) {
      if (write(go_[1], "g", 1) != 1) kill(pid_, SIGKILL);
      // Waiting for the child means that its lock is gone when the destructor returns; tests rely
      // on this right after the holder's scope ends.
      waitpid(pid_, nullptr, 0);
    }
    close(go_[0]);
    close(go_[1]);
  }
  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }

 private:
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ok_ = false;
};

// The process another process sees holding a lock that conflicts with a
// write lock on the FIB bytes (0 when none).
pid_t Holder(const std::string& file) {
  // The question is asked from a child because F_GETLK never reports the caller's own locks.
  // Opening and closing the file in this process would also release the very locks being looked
  // for.
  int res[2];
  if (pipe(res) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    int fd = open(file.c_str(), O_RDWR);
    struct flock fl = {};
    // Asking for a write lock makes both read and write locks count as conflicts. When nothing
    // conflicts, the kernel sets l_type to F_UNLCK, which becomes 0.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = DA_FIBLOCKOFF;
    fl.l_len = DA_FIBLOCKLEN;
    int32_t who = -1;
    if (fd >= 0 && fcntl(fd, F_GETLK, &fl) == 0) who = fl.l_type == F_UNLCK ? 0 : fl.l_pid;
    if (write(res[1], &who, sizeof who) != sizeof who) _exit(2);
    _exit(0);
  }
  int32_t who = -1;
  // A failed probe gives -1, so it cannot pass for an unlocked file.
  if (read(res[0], &who, sizeof who) != sizeof who) who = -1;
  waitpid(child, nullptr, 0);
  close(res[0]);
  close(res[1]);
  return who;
}

struct File {
  // The order of the members matters: paths and part0 are built from dir, and the constructor body
  // uses paths.
  testkit::TempDir dir;
  Paths paths{std::vector<std::string>{dir.path()}};
  std::string part0 = dir.path() + "/t.mdf.0.0.0.ryxo9";
  File() {
    DA_FD* fd = OpenFd(paths, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
    int64_t off = -1;
    // Ten known bytes, written and closed before the test starts, so each test opens the file
    // afresh with no lock held.
    EXPECT_EQ(fd->mt.fdwrite(fd, "0123456789", 10, &off), 0);
    fd->mt.fdclose(fd);
  }
  DA_FD* Open(uint32_t flags) { return OpenFd(paths, "t.mdf", flags); }
};

// Gives the tests the block behind a descriptor, where the lock counts, lock mode and state are
// kept for all descriptors that share it.
DA_FDB* Block(DA_FD* fd) { return dafdp(fd)->fdb; }

TEST_F(FdSync, TimedWaitsEndOnTheirOwn) {
  File f;
  LockHolder holder(f.part0, F_WRLCK);
  ASSERT_TRUE(holder.ok());
  DA_FD* fd = f.Open(DA_FD_RDWR);
  DA_FDSCB scb = {2, 0};
  auto t0 = Clock::now();
  // The status names the lock that was wanted, not the one in the way: the holder has a write lock
  // both times, yet the read-sync below gets DA_RC_RDLOCKED.
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDSYNCWR, &scb), DA_RC_WRLOCKED);
  EXPECT_GE(Seconds(t0), 1.9);
  scb.timeout = 1;
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDSYNCRD, &scb), DA_RC_RDLOCKED);
  // A sync that timed out must leave no sync mode behind, or the descriptor would count as synced
  // without holding a lock.
  EXPECT_EQ(dafdp(fd)->syncmode, 0);
  fd->mt.fdclose(fd);

  // Several threads waiting at once, each with its own time-out.
  const int32_t timeouts[] = {1, 2, 1};
  hs_int32_t rcs[3] = {};
  double took[3] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; i++) {
    // The index is captured by value because the loop goes on changing it. Each thread opens its
    // own descriptor and writes only its own slot of the results, which are read after the joins.
    threads.emplace_back([&, i] {
      DA_FD* t = f.Open(DA_FD_RDWR);
      DA_FDSCB s = {timeouts[i], 0};
      auto start = Clock::now();
      rcs[i] = t->mt.fdcntl(t, i == 1 ? DA_FDSYNCRD : DA_FDSYNCWR, &s);
      took[i] = Seconds(start);
      t->mt.fdclose(t);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(rcs[0], DA_RC_WRLOCKED);
  EXPECT_EQ(rcs[1], DA_RC_RDLOCKED);
  EXPECT_EQ(rcs[2], DA_RC_WRLOCKED);
  // Only a lower bound is checked, since a busy machine may be late. Thread 1 must last its 2
  // seconds although its neighbours give up after 1.
  for (int i = 0; i < 3; i++) EXPECT_GE(took[i], timeouts[i] - 0.1) << i;
}

TEST_F(FdSync, OneProcessLockForTwoDescriptors) {
  File f;
  DA_FD* a = f.Open(DA_FD_RDWR | DA_FD_SHARE);
  DA_FD* b = f.Open(DA_FD_RDWR | DA_FD_SHARE);
  // The kernel keeps a single lock per process and byte range, so the shared block has to count
  // how many descriptors want it.
  ASSERT_EQ(Block(a), Block(b));
  int32_t owner = -1;
  ASSERT_EQ(a->mt.fdcntl(a, DA_FDLOCKRD, &owner), 0);
  ASSERT_EQ(b->mt.fdcntl(b, DA_FDLOCKRD, &owner), 0);
  EXPECT_EQ(Block(a)->nrdlocks, 2);
  EXPECT_EQ(a->mt.fdcntl(a, DA_FDLOCKRD, &owner), 0);  // already held: no count
  EXPECT_EQ(Block(a)->nrdlocks, 2);
  EXPECT_EQ(Holder(f.part0), getpid());
  ASSERT_EQ(a->mt.fdcntl(a, DA_FDUNLOCK, &owner), 0);
  // The first unlock only lowers the count from 2 to 1. Passing it on to the kernel would take the
  // lock from b as well.
  EXPECT_EQ(Holder(f.part0), getpid());
  ASSERT_EQ(b->mt.fdcntl(b, DA_FDUNLOCK, &owner), 0);
  EXPECT_EQ(Holder(f.part0), 0);
  EXPECT_EQ(Block(a)->lckmode, 0u);
  a->mt.fdclose(a);
  b->mt.fdclose(b);
}

TEST_F(FdSync, FailedConversionKeepsTheReadLock) {
  File f;
  DA_FD* fd = f.Open(DA_FD_RDWR | DA_FD_SHARE);
  {
    // The inner scope ends the reader's life, and with it the foreign read lock, before the
    // conversion is tried again below.
    LockHolder reader(f.part0, F_RDLCK);
    ASSERT_TRUE(reader.ok());
    int32_t owner = -1;
    ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDLOCKRD, &owner), 0);
    // Two read locks coexist, but a write lock conflicts with the child's. The call returns the
    // child's process id in owner.
    EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDLOCKWR, &owner), DA_RC_WRLOCKED);
    EXPECT_EQ(owner, reader.pid());
    DA_FDB* b = Block(fd);
    EXPECT_EQ(b->nrdlocks, 1);
    EXPECT_EQ(b->nwrlocks, 0);
    EXPECT_EQ(b->lckmode, (uint32_t)DA_FD_RDLOCK);
    // The lock mode is kept twice, in the block and in the descriptor's own flags; after a failed
    // conversion both must still say read lock.
    EXPECT_EQ(dafdp(fd)->flags & 0x30, (uint32_t)DA_FD_RDLOCK);
  }
  EXPECT_EQ(Holder(f.part0), getpid());  // the read lock is still held
  int32_t owner = -1;
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDLOCKWR, &owner), 0);
  EXPECT_EQ(Block(fd)->lckmode, (uint32_t)DA_FD_WRLOCK);
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDUNLOCK, &owner), 0);
  EXPECT_EQ(Holder(f.part0), 0);
  fd->mt.fdclose(fd);
}

TEST_F(FdSync, SyncAgainstAnIncompatibleHeldLock) {
  File f;
  DA_FD* fd = f.Open(DA_FD_RDWR | DA_FD_SHARE);
  int32_t owner;
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDLOCKRD, &owner), 0);
  DA_FDSCB scb = {1, 0};
  testkit::CaptureStdout out;
  // A write-sync needs a write lock, and taking one would silently change the read lock this
  // descriptor holds on the whole file, so the request is refused at once and not after the
  // time-out.
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDSYNCWR, &scb), DA_RC_ASSERT);
  EXPECT_NE(out.Finish().find("Assertion failed: dafdlck/"), std::string::npos);
  // A read-sync under the whole-file read lock takes no lock of its own.
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDSYNCRD, &scb), 0);
  EXPECT_EQ(dafdp(fd)->syncmode, 0);
  // The unsync has nothing to release. It must succeed all the same and leave the whole-file lock
  // alone, which the Holder check confirms.
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDUNSYNC, nullptr), 0);
  EXPECT_EQ(Holder(f.part0), getpid());
  fd->mt.fdcntl(fd, DA_FDUNLOCK, &owner);
  fd->mt.fdclose(fd);
}

// The table's fcntl refuses new locks while armed.
struct RefuseLocks {
  // Static because the table takes a plain function, which has no object to ask.
  static inline bool armed = false;
  static int Fcntl(int fd, int cmd, void* arg) {
    struct flock* fl = (struct flock*)arg;
    // Unlocks still go through, so a lock given up while armed cannot be taken back. EAGAIN is
    // what a real conflict would give.
    if (armed && cmd == F_SETLK && fl->l_type != F_UNLCK) {
      errno = EAGAIN;
      return -1;
    }
    return fcntl(fd, cmd, arg);
  }
  RefuseLocks() { _UIODT.xxfcntl = Fcntl; }
  ~RefuseLocks() {
    armed = false;
    datrace(0);
  }
};

TEST_F(FdSync, LostLockMakesTheFileUnusable) {
  File f;
  DA_FD* fd = f.Open(DA_FD_RDWR | DA_FD_SHARE);
  RefuseLocks refuse;
  int32_t owner;
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDLOCKRD, &owner), 0);
  RefuseLocks::armed = true;
  // In the previous conversion test the read lock survived and the status was DA_RC_WRLOCKED. Here
  // no lock can be had at all, so the block is marked unusable: going on would mean using the file
  // without the lock its user believes in.
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDLOCKWR, &owner), DA_RC_UNUSABLE);
  RefuseLocks::armed = false;
  EXPECT_NE(Block(fd)->state & DA_FDB_UNUSABLE, 0u);
  char buf[4];
  int32_t got;
  EXPECT_EQ(fd->mt.fdread(fd, buf, 4, fd->baseoff, &got), DA_RC_UNUSABLE);
  int64_t off = -1;
  EXPECT_EQ(fd->mt.fdwrite(fd, "x", 1, &off), DA_RC_UNUSABLE);
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDLOCKWR, &owner), DA_RC_UNUSABLE);
  // Unlock and close still have to work on an unusable file, so that a caller can clean up.
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDUNLOCK, &owner), 0);
  fd->mt.fdclose(fd);
  // A new open does not find the unusable block.
  fd = f.Open(DA_FD_RDWR | DA_FD_SHARE);
  // Although both opens ask for sharing, the second gets a block without the mark and reads
  // normally.
  EXPECT_EQ(fd->mt.fdread(fd, buf, 4, fd->baseoff, &got), 0);
  fd->mt.fdclose(fd);
}

// A child that read-syncs on command and reports the change flag.
class SyncReader {
 public:
  // The child opens the file after the fork without sharing, so its view of the FIB is its own.
  // The constructor does not wait for that open; the first Sync() reply is the proof that it is
  // done.
  explicit SyncReader(File& f) {
    if (pipe(cmd_) != 0 || pipe(res_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      DA_FDSTR r = Req("t.mdf", f.paths, DA_FD_RDONLY);
      DA_FD* fd = nullptr;
      if (dafdopn(&r, &fd) != 0) _exit(2);
      char c;
      while (read(cmd_[0], &c, 1) == 1 && c == 's') {
        // flags starts as 0xff so that a reply of '0' or '1' shows the call really set it. A
        // failed sync is reported as 'e'.
        DA_FDSCB scb = {5, 0xff};
        char flag = fd->mt.fdcntl(fd, DA_FDSYNCRD, &scb) == 0 ? (char)('0' + scb.flags) : 'e';
        // The read lock is released before the reply is sent, so the parent's next write-sync does
        // not run into it.
        fd->mt.fdcntl(fd, DA_FDUNSYNC, nullptr);
        if (write(res_[1], &flag, 1) != 1) _exit(3);
      }
      _exit(0);
    }
  }
  ~SyncReader() {
    if (write(cmd_[1], "q", 1) != 1) kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    for (int p : {cmd_[0], cmd_[1], res_[0], res_[1]}) close(p);
  }
  // One command byte gives one reply byte, so the call returns only when the child has finished
  // its sync; '?' means that a pipe failed.
  char Sync() {
    char c = '?';
    if (write(cmd_[1], "s", 1) != 1 || read(res_[0], &c, 1) != 1) return '?';
    return c;
  }

 private:
  int cmd_[2] = {-1, -1};
  int res_[2] = {-1, -1};
  pid_t pid_ = -1;
};

void WriteSync(DA_FD* fd) {
  // Nothing is changed between the two calls, yet the unsync stores a new change stamp. The
  // asserts leave only this helper, so a failure here does not stop the calling test.
  DA_FDSCB scb = {5, 0};
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDSYNCWR, &scb), 0);
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDUNSYNC, nullptr), 0);
}

TEST_F(FdSync, ChangeStampSeenByAnotherProcess) {
  File f;
  DA_FD* fd = f.Open(DA_FD_RDWR);
  // Two write-syncs within one second differ only in numstripes.
  bool same = false;
  // The stamp is the time in seconds at 152 and a counter at 180. A pair that straddles a second
  // proves nothing about the counter, so up to five pairs are tried.
  for (int tries = 0; tries < 5 && !same; tries++) {
    WriteSync(fd);
    std::string h1 = FileText(f.part0);
    WriteSync(fd);
    std::string h2 = FileText(f.part0);
    if (Field<int32_t>(h1, 152) != Field<int32_t>(h2, 152)) continue;
    same = true;
    EXPECT_EQ(Field<int32_t>(h2, 180), Field<int32_t>(h1, 180) + 1);
    EXPECT_EQ(Field<int64_t>(h2, 144), *fd->filesize);
  }
  EXPECT_TRUE(same);

  SyncReader reader(f);
  EXPECT_EQ(reader.Sync(), '0');
  WriteSync(fd);
  // The flag means changed since this reader's last sync, so one write-sync is reported once and
  // the following sync gives '0' again.
  EXPECT_EQ(reader.Sync(), '1');
  EXPECT_EQ(reader.Sync(), '0');
  WriteSync(fd);
  EXPECT_EQ(reader.Sync(), '1');
  // An abandoned write-sync stores nothing.
  DA_FDSCB scb = {5, 0};
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDSYNCWR, &scb), 0);
  // A non-zero int passed to DA_FDUNSYNC abandons the sync: the lock goes, but no new stamp is
  // written, so the reader sees no change.
  int one = 1;
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDUNSYNC, &one), 0);
  EXPECT_EQ(reader.Sync(), '0');
  fd->mt.fdclose(fd);
}

TEST_F(FdSync, PartitionAddedByAnotherProcess) {
  testkit::TempDir d2;
  File f;
  Paths both({f.dir.path(), d2.path()});
  DA_FDSTR r = Req("t.mdf", both, DA_FD_RDONLY);
  DA_FD* fd = nullptr;
  ASSERT_EQ(dafdopn(&r, &fd), 0);
  // A file with one partition reads through daread1. This is the state that the reload further
  // down has to replace.
  EXPECT_EQ(fd->mt.fdread, &daread1);
  pid_t child = fork();
  if (child == 0) {
    DA_FDSTR w = Req("t.mdf", both, DA_FD_RDWR);
    DA_FD* wfd = nullptr;
    if (dafdopn(&w, &wfd) != 0) _exit(2);
    // The partition is added under a write-sync, and the unsync publishes the new FIB. Each step
    // has its own exit code, so the status checked by the parent tells which one failed.
    DA_FDSCB scb = {5, 0};
    if (wfd->mt.fdcntl(wfd, DA_FDSYNCWR, &scb) != 0) _exit(3);
    if (wfd->mt.fdcntl(wfd, DA_FDNEWPART, nullptr) != 0) _exit(4);
    int64_t off = -1;
    if (wfd->mt.fdwrite(wfd, "more data", 9, &off) != 0) _exit(5);
    if (wfd->mt.fdcntl(wfd, DA_FDUNSYNC, nullptr) != 0) _exit(6);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  DA_FDSCB scb = {5, 0};
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDSYNCRD, &scb), 0);
  EXPECT_EQ(scb.flags, 1u);
  // The reload must exchange the read slot too: daread1 knows one partition only and could not
  // reach the second file.
  EXPECT_EQ(fd->mt.fdread, &dareadp);
  DA_FDSTAT st;
  fd->mt.fdstat(fd, &st);
  EXPECT_EQ(st.npar, 2);
  char buf[32] = {};
  int32_t got = 0;
  // The 19 bytes are the 10 from File and the 9 from the child, so one read has to cross from
  // partition 0 into the new one.
  ASSERT_EQ(fd->mt.fdread(fd, buf, 19, fd->baseoff, &got), 0);
  EXPECT_EQ(std::string(buf, (size_t)got), "0123456789more data");
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDUNSYNC, nullptr), 0);
  // The forced reload reports a change every time.
  scb.flags = 0;
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDSYNCFIB, &scb), 0);
  EXPECT_EQ(scb.flags, 1u);
  EXPECT_EQ(dafdp(fd)->syncmode, 0);
  fd->mt.fdclose(fd);
}

TEST_F(FdSync, RevisionTakenOverOnRequest) {
  File f;
  DA_FD* fd = f.Open(DA_FD_RDONLY);
  EXPECT_EQ(fd->revision, 1);
  pid_t child = fork();
  if (child == 0) {
    DA_FDSTR w = Req("t.mdf", f.paths, DA_FD_RDWR);
    DA_FD* wfd = nullptr;
    if (dafdopn(&w, &wfd) != 0) _exit(2);
    DA_FDSCB scb = {5, 0};
    if (wfd->mt.fdcntl(wfd, DA_FDSYNCWR, &scb) != 0) _exit(3);
    // Passing -1 moves the file on to the next revision, from 1 to 2.
    if (wfd->mt.fdrevise(wfd, -1) != 0) _exit(4);
    if (wfd->mt.fdcntl(wfd, DA_FDUNSYNC, nullptr) != 0) _exit(5);
    _exit(wfd->revision == 2 ? 0 : 6);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  DA_FDSCB scb = {5, 0};
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDSYNCRD, &scb), 0);
  EXPECT_EQ(scb.flags, 1u);
  // The sync only notes that the revision has changed. The descriptor keeps 1 until its user asks
  // with DA_FDSYNCREV, which takes over the new value and clears the note.
  EXPECT_NE(Block(fd)->state & DA_FDB_REVCHG, 0u);
  EXPECT_EQ(fd->revision, 1);
  fd->mt.fdcntl(fd, DA_FDUNSYNC, nullptr);
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDSYNCREV, nullptr), 0);
  EXPECT_EQ(fd->revision, 2);
  EXPECT_EQ(Block(fd)->state & DA_FDB_REVCHG, 0u);
  fd->mt.fdclose(fd);
}

TEST_F(FdSync, ReopenForWritingWithALock) {
  File f;
  DA_FD* fd = f.Open(DA_FD_RDONLY | DA_FD_SHARE);
  int64_t off = -1;
  EXPECT_EQ(fd->mt.fdwrite(fd, "x", 1, &off), DA_RC_NOTSUPP);
  // The second member starts as -1 so that the 0 checked afterwards must have been set by the
  // call: no other process was in the way.
  DA_FDROB rob = {DA_FD_RDWR | DA_FD_RDLOCK, -1};
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDREOPEN, &rob), 0);
  EXPECT_EQ(rob.ownpid, 0);
  ASSERT_NE(fd->p_req_vec, nullptr);
  // After a reopen for writing the request vector must point into the block's FIB itself; with a
  // copy, changes made through it would never be stored.
  EXPECT_EQ((void*)fd->p_req_vec, (void*)Block(fd)->fib->dsreqv);
  EXPECT_EQ(Block(fd)->opmode, 1u);
  EXPECT_EQ(Holder(f.part0), getpid());
  ASSERT_EQ(fd->mt.fdwrite(fd, "abc", 3, &off), 0);
  // Down to no lock and read-only slots again.
  rob = {DA_FD_RDONLY, -1};
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDREOPEN, &rob), 0);
  EXPECT_EQ(Holder(f.part0), 0);
  EXPECT_EQ(fd->mt.fdwrite(fd, "x", 1, &off), DA_RC_NOTSUPP);
  fd->mt.fdclose(fd);
}

// A hosted descriptor opened read-only before its FIB was relocated (it
// outgrew its place in the host) finds the FIB through the relocation
// links when reopened for writing: every partition, the data, and the
// request vector of the FIB as it is now.
TEST_F(FdSync, ReopenOfAHostedFileFollowsTheRelocatedFib) {
  testkit::TempDir d;
  Paths p({d.path()});
  std::string mdf = d.path() + "/t.mdf.0.0.0.ryxo9";
  DA_FD* host = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
  int64_t fiboff = -1;
  DA_FD* w = OpenFd(p, "t.dpf", DA_FD_RDWR | DA_FD_CREATE, host, &fiboff, 600);
  // Opened before the move, this descriptor holds the FIB as it was with one partition, and
  // nothing tells it about the changes w makes.
  DA_FD* r = OpenFd(p, nullptr, DA_FD_RDONLY, host, &fiboff);
  std::string model;
  // The link in the first copy is read from disk each round, and the loop ends as soon as it is
  // set; 200 rounds are only the limit.
  for (int i = 0; i < 200 && Field<int64_t>(FileText(mdf), (size_t)fiboff + 136) == 0; i++) {
    std::string chunk(7, (char)('a' + i % 26));
    int64_t off = -1;
    ASSERT_EQ(w->mt.fdwrite(w, chunk.data(), (int32_t)chunk.size(), &off), 0);
    model += chunk;
    ASSERT_EQ(w->mt.fdcntl(w, DA_FDNEWPART, nullptr), 0) << i;
  }
  int64_t link = Field<int64_t>(FileText(mdf), (size_t)fiboff + 136);
  ASSERT_GT(link, fiboff);
  // The text goes only into the relocated FIB, at the offset the block of w now uses. A reopen
  // that read the old copy would miss it, so the check below tells the two apart.
  memcpy(Block(w)->fib->dsreqv, "moved-fib-request-vector", 24);
  ASSERT_EQ(dawrfib(host, Block(w)->fib, Block(w)->fiboff), 0);
  DA_FDSTAT st;
  w->mt.fdstat(w, &st);
  int32_t parts = st.npar;
  w->mt.fdclose(w);

  DA_FDROB rob = {DA_FD_RDWR, -1};
  ASSERT_EQ(r->mt.fdcntl(r, DA_FDREOPEN, &rob), 0);
  EXPECT_EQ(rob.ownpid, 0);
  r->mt.fdstat(r, &st);
  EXPECT_EQ(st.npar, parts);
  // A hosted file has no FIB in front of its data, so its size is exactly the number of bytes
  // written.
  EXPECT_EQ(*r->filesize, (int64_t)model.size());
  ASSERT_NE(r->p_req_vec, nullptr);
  EXPECT_EQ((void*)r->p_req_vec, (void*)Block(r)->fib->dsreqv);
  EXPECT_EQ(std::string(r->p_req_vec->dsreqv, 24), "moved-fib-request-vector");
  std::string back(model.size(), '\0');
  int32_t n = 0;
  ASSERT_EQ(r->mt.fdread(r, back.data(), (int32_t)back.size(), 0, &n), 0);
  EXPECT_EQ(back, model);
  // The append must land behind everything w wrote, which needs the size and the last partition
  // from the relocated FIB and not from the old one.
  int64_t off = -1;
  ASSERT_EQ(r->mt.fdwrite(r, "tail", 4, &off), 0);
  EXPECT_EQ(off, (int64_t)model.size());
  r->mt.fdclose(r);

  // A third descriptor, opened from the first offset, confirms that the tail reached the disk and
  // was not visible only through the block of r.
  DA_FD* again = OpenFd(p, nullptr, DA_FD_RDONLY, host, &fiboff);
  back.assign(model.size() + 4, '\0');
  ASSERT_EQ(again->mt.fdread(again, back.data(), (int32_t)back.size(), 0, &n), 0);
  EXPECT_EQ(back, model + "tail");
  again->mt.fdclose(again);
  host->mt.fdclose(host);
}

}  // namespace fdsync_test
