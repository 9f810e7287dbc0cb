/*
 * Runs the lowest file layer against real files in temporary directories: opens, locks, path
 * search, rename and delete, directories, and tracing of system calls. Results are checked twice
 * where possible, by the return code and by the file's contents or state afterwards. A found file
 * is often reported as DA_RC_EXISTS rather than 0, so a nonzero code is not always a failure. The
 * trace tests switch a process-wide call table, _UIODT, and must turn it off again before other
 * tests run.
 */
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "sdatest.h"

namespace uio_test {

using namespace sdatest;

class Uio : public FileLayer {};

TEST_F(Uio, OpenFlagsExistingFileAndTruncate) {
  testkit::TempDir d;
  std::string f = d.Write("x", "hello");
  int fd = -1;
  // Creating over an existing file is refused unless truncation is asked for too. Truncation with
  // plain read-write, further down, also makes a missing file.
  EXPECT_EQ(daopenf(f.c_str(), DA_UIO_CREATE, 0600, &fd), DA_RC_EXISTS);
  ASSERT_EQ(daopenf(f.c_str(), DA_UIO_CREATE | DA_UIO_TRUNC, 0600, &fd), 0);
  close(fd);
  EXPECT_EQ(FileText(f), "");
  EXPECT_EQ(daopenf((d.path() + "/missing").c_str(), DA_UIO_RDWR, 0, &fd), DA_RC_NOTFOUND);
  ASSERT_EQ(daopenf((d.path() + "/made").c_str(), DA_UIO_RDWR | DA_UIO_TRUNC, 0600, &fd), 0);
  close(fd);
  EXPECT_TRUE(Exists(d.path() + "/made"));
}

// Append mode writes at the end of what the file holds, also after a
// write placed elsewhere.
TEST_F(Uio, AppendModeWritesAtTheEnd) {
  testkit::TempDir d;
  std::string f = d.Write("log", "abc");
  int fd = -1;
  ASSERT_EQ(daopenf(f.c_str(), DA_UIO_APPEND, 0, &fd), 0);
  EXPECT_EQ(write(fd, "de", 2), 2);
  EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(write(fd, "f", 1), 1);
  close(fd);
  EXPECT_EQ(FileText(f), "abcdef");
}

TEST_F(Uio, OpenWithLockHeldByAnotherProcess) {
  testkit::TempDir d;
  std::string f = d.Write("locked", "data");
  // Record locks belong to a process and never conflict with its own, so a second process has to
  // hold this one. The child reports on "ready" once it has tried to lock, then keeps the lock
  // until a byte arrives on "go".
  int go[2], ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(f.c_str(), O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;
    char c = ok ? 'y' : 'n';
    // _exit skips the destructors and exit handlers copied from the parent, which would otherwise
    // remove the shared temporary directory. The codes 2 and 3 tell which pipe step failed.
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(go[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  int before = CountFds();
  int fd = -1;
  EXPECT_EQ(daopenf(f.c_str(), DA_UIO_RDWR | DA_UIO_WRLOCK, 0, &fd), DA_RC_WRLOCKED);
  EXPECT_EQ(daopenf(f.c_str(), DA_UIO_RDONLY | DA_UIO_RDLOCK, 0, &fd), DA_RC_RDLOCKED);
  // A refused open must close the descriptor it locked through, or each retry would leak one.
  EXPECT_EQ(CountFds(), before);
  // The holder is named by the query.
  int qfd = open(f.c_str(), O_RDONLY);
  int32_t owner = -1;
  EXPECT_EQ(daqylko(qfd, DA_UIO_RDLOCK, &owner), 0);
  EXPECT_EQ(owner, child);
  close(qfd);
  // With the wait flag the open waits until the holder is gone.
  ASSERT_EQ(write(go[1], "g", 1), 1);
  ASSERT_EQ(daopenf(f.c_str(), DA_UIO_RDWR | DA_UIO_WRLOCK | DA_UIO_WAIT, 0, &fd), 0);
  close(fd);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int p : {go[0], go[1], ready[0], ready[1]}) close(p);
}

TEST_F(Uio, LockRoutinesOnOwnFile) {
  testkit::TempDir d;
  std::string f = d.Write("f", "0123456789");
  int fd = open(f.c_str(), O_RDWR);
  int32_t owner = -1;
  EXPECT_EQ(daqylko(fd, DA_UIO_WRLOCK, &owner), 0);
  EXPECT_EQ(owner, 0);
  // Flags naming neither a read nor a write lock are refused.
  EXPECT_EQ(dalockf(fd, 0), DA_RC_INVALID);
  // Byte 268 lies past the 10 bytes of the file; POSIX record locks may cover ranges beyond the
  // end.
  EXPECT_EQ(dalockr(fd, DA_UIO_RDLOCK, 268, 4), 0);
  EXPECT_EQ(daclockr(fd, DA_UIO_RDLOCK, DA_UIO_WRLOCK, 268, 4), 0);
  EXPECT_EQ(daunlockr(fd, 268, 4), 0);
  EXPECT_EQ(daunlkf(fd), 0);
  close(fd);
}

TEST_F(Uio, FindAlongPaths) {
  testkit::TempDir a, b, c;
  c.Write("target", "x");
  Paths p({a.path(), b.path(), c.path()});
  char full[DA_MAXPATH];
  int32_t len = 0, pno = -1, mode = 0;
  EXPECT_EQ(dafindf(p.n, p.v, "target", full, &len, &pno, &mode), DA_RC_EXISTS);
  // Path numbers count from 0, so the third directory gives 2.
  EXPECT_EQ(pno, 2);
  EXPECT_EQ(std::string(full, (size_t)len), c.path() + "/target");
  EXPECT_TRUE(S_ISREG(mode));
  EXPECT_EQ(dafindf(p.n, p.v, "absent", full, &len, &pno, &mode), DA_RC_NOTFOUND);
  EXPECT_EQ(dafindf(0, p.v, "target", full, &len, &pno, &mode), DA_RC_NOTFOUND);
}

TEST_F(Uio, DeleteRenameStatus) {
  testkit::TempDir d;
  std::string f = d.Write("a", "1");
  std::string g = d.path() + "/b";
  EXPECT_EQ(darenmf(f.c_str(), g.c_str()), 0);
  EXPECT_EQ(darenmf(f.c_str(), g.c_str()), DA_RC_NOTFOUND);
  struct stat sb;
  EXPECT_EQ(dastatf(g.c_str(), &sb), DA_RC_EXISTS);
  EXPECT_EQ(dadelef(g.c_str()), 0);
  EXPECT_EQ(dadelef(g.c_str()), DA_RC_NOTFOUND);
  EXPECT_EQ(dastatf(g.c_str(), &sb), DA_RC_NOTFOUND);
  struct statvfs vfs;
  EXPECT_EQ(dastvfs(d.path().c_str(), &vfs), 0);
  // A missing path gives a different code here than dastatf gives above.
  EXPECT_EQ(dastvfs((d.path() + "/none").c_str(), &vfs), DA_RC_PATHSYN);
}

TEST_F(Uio, DirectoryRoutines) {
  testkit::TempDir d;
  std::string abc = d.path() + "/b/c";
  int32_t perms = 0;
  EXPECT_EQ(dackdir(abc.c_str(), (int32_t)abc.size(), 0, &perms), DA_RC_NOTFOUND);
  ASSERT_EQ(dackdir(abc.c_str(), (int32_t)abc.size(), 1, &perms), DA_RC_CREATED);
  struct stat top, made;
  stat(d.path().c_str(), &top);
  // Both b and c were missing, so the permissions reported are those of the nearest directory that
  // already existed.
  EXPECT_EQ(perms, (int32_t)(top.st_mode & 0777));
  ASSERT_EQ(stat((d.path() + "/b").c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(dackdir((abc + "/").c_str(), (int32_t)abc.size() + 1, 1, &perms), 0);

  // Only c is removed; b stays and is counted in the listing below.
  EXPECT_EQ(darmdir((d.path() + "/b").c_str()), DA_RC_DIRNOTEMPTY);
  EXPECT_EQ(darmdir(abc.c_str()), 0);

  char made1[DA_MAXPATH], made2[DA_MAXPATH];
  int32_t l1 = 0, l2 = 0;
  ASSERT_EQ(damktmpdir(d.path().c_str(), (int32_t)d.path().size(), 7, made1, &l1), 0);
  ASSERT_EQ(damktmpdir(d.path().c_str(), (int32_t)d.path().size(), 7, made2, &l2), 0);
  std::string n1(made1, (size_t)l1), n2(made2, (size_t)l2);
  // The 23 characters are the 6 of "/TEMP_" and 17 more, of which the last 8 are the hexadecimal
  // field parsed below.
  ASSERT_EQ(n1.size(), d.path().size() + 23);
  EXPECT_EQ(n1.substr(d.path().size(), 6), "/TEMP_");
  // A taken name moves the second field on by one (same second of time).
  unsigned long s1 = strtoul(n1.c_str() + n1.size() - 8, nullptr, 16);
  unsigned long s2 = strtoul(n2.c_str() + n2.size() - 8, nullptr, 16);
  // Names made in different seconds are not compared. The subtraction is unsigned, so a smaller s2
  // wraps to a huge value and is skipped, while equal fields give 0 and fail the check.
  if (n1.substr(0, n1.size() - 8) == n2.substr(0, n2.size() - 8) && s2 - s1 < 2) {
    EXPECT_EQ(s2, s1 + 1);
  }
  EXPECT_TRUE(Exists(n1));

  void* h = nullptr;
  ASSERT_EQ(dauopdir(d.path().c_str(), &h), 0);
  int seen = 0;
  char* e;
  int32_t el;
  while (daurddir(h, &e, &el) == 0) {
    EXPECT_EQ((int32_t)strlen(e), el);
    seen++;
  }
  EXPECT_EQ(daurddir(h, &e, &el), DA_RC_EOF);
  EXPECT_EQ(seen, 5);  // . .. b and two TEMP_ directories
  // The handle is closed on the next line, so a failed open must leave h as it was.
  EXPECT_EQ(dauopdir((d.path() + "/none").c_str(), &h), DA_RC_NOTFOUND);
  EXPECT_EQ(daucldir(h), 0);
}

TEST_F(Uio, TraceLinesAndFailureText) {
  testkit::TempDir d;
  std::string missing = d.path() + "/none";
  datrace(1);
  testkit::CaptureStdout out;
  CaptureStderr err;
  int fd = -1;
  EXPECT_EQ(daopenf(missing.c_str(), DA_UIO_RDONLY, 0644, &fd), DA_RC_NOTFOUND);
  std::string o = out.Finish();
  std::string e = err.Finish();
  datrace(0);
  char line[1200];
  // The expected line shows O_CLOEXEC added to the caller's flags, and the mode passed on although
  // nothing is created.
  snprintf(line, sizeof line, "open: path=%s oflag=0x%X mode=0x%X\n", missing.c_str(),
           (unsigned)(O_RDONLY | O_CLOEXEC), 0644u);
  EXPECT_EQ(o, std::string(line) + "open returns: -1\n");
  EXPECT_EQ(e, "open failed: No such file or directory\n");
}

TEST_F(Uio, TraceSwitchFromEnvironment) {
  struct Case {
    const char* value;
    bool on;
  };
  // Values starting with y in either case switch tracing on. The off cases follow the on cases, so
  // they also prove that daioini puts the plain calls back.
  const Case cases[] = {{"Yes", true}, {"YES", true}, {"y", true}, {"no", false}, {"", false},
                        {nullptr, false}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("DA_TRACEIO", c.value, 1);
    else
      unsetenv("DA_TRACEIO");
    daioini();
    EXPECT_EQ(_UIODT.xxopen.load() == &TRopen, c.on) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(_UIODT.xxrealpath.load() == &TRrealpath, c.on);
    EXPECT_EQ(_UIODT.xxfsync.load() == &TRfsync, c.on);
  }
  unsetenv("DA_TRACEIO");
  datrace(0);
}

TEST_F(Uio, StatTraceDumpsTheBuffer) {
  testkit::TempDir d;
  std::string f = d.Write("s", "abc");
  datrace(1);
  testkit::CaptureStdout out;
  struct stat sb;
  // The wrapper turns success into DA_RC_EXISTS, while the trace shows the 0 of the system call
  // itself.
  EXPECT_EQ(dastatf(f.c_str(), &sb), DA_RC_EXISTS);
  std::string o = out.Finish();
  datrace(0);
  EXPECT_NE(o.find("stat returns: 0\n+st_mode="), std::string::npos) << o;
  EXPECT_NE(o.find(" st_size=3 "), std::string::npos) << o;
}

}  // namespace uio_test
