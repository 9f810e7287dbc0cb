// Statement logs: file names and work directories, the memory log's size
// and overflow, getlog's text, keep, merge, attributes and the print hook.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "darc.h"
#include "dauio.h"
#include "sqplog.h"
#include "testkit.h"
#include "tkstorage.h"
#include "yp.h"

namespace sqplog_test {

// Opens fail with "no space" for names below this directory.
std::string g_fullDir;
int FullOpen(const char* path, int oflag, int mode) {
  if (!g_fullDir.empty() && strncmp(path, g_fullDir.data(), g_fullDir.size()) == 0) {
    errno = ENOSPC;
    return -1;
  }
  return open(path, oflag, mode);
}

// Every positioned write fails with "no space".
ssize_t FullWrite(int, const void*, size_t, off_t) {
  errno = ENOSPC;
  return -1;
}

class LogTest : public testkit::StorageEnv {
 protected:
  void TearDown() override {
    for (sqp_log_t* lp : logs_) lp->mt.closelog(lp);
    _UIODT.xxopen = saveOpen_;
    _UIODT.xxpwrite = saveWrite_;
    g_fullDir.clear();
    testkit::StorageEnv::TearDown();
  }

  // A new log, closed at the end of the test unless the test closes it.
  sqp_log_t* Make(hs_int32_t flags) {
    sqp_log_t* lp = nullptr;
    EXPECT_EQ(sqpmakelog(flags, &lp), 0);
    if (lp) logs_.push_back(lp);
    return lp;
  }
  void Close(sqp_log_t* lp) {
    std::erase(logs_, lp);
    EXPECT_EQ(lp->mt.closelog(lp), 0);
  }
  static void Write(sqp_log_t* lp, std::string line) { lp->mt.writelog(lp, 0, line.data(), (long)line.size()); }
  // getlog's text and result.
  static std::string Get(sqp_log_t* lp, hs_int32_t* n, const std::string& extra = "") {
    char* buf = nullptr;
    *n = lp->mt.getlog(lp, extra.empty() ? nullptr : extra.data(), (hs_int32_t)extra.size(), &buf);
    return *n > 0 ? std::string(buf) : std::string();
  }
  static hs_int32_t Size(sqp_log_t* lp) {
    hs_int32_t v = -1;
    EXPECT_EQ(lp->mt.getattr(lp, SQP_LOGATTR_SIZE, &v), 0);
    return v;
  }
  static std::string Note708(const char* name, int failed) {
    char t[512];
    int n = xpmstr(t, (int)sizeof t, 0, 708, name, failed);
    return std::string(t, (size_t)(n < 0 ? 0 : n));
  }

  std::vector<sqp_log_t*> logs_;
  da_open_fp saveOpen_ = _UIODT.xxopen.load();
  da_pwrite_fp saveWrite_ = _UIODT.xxpwrite.load();
};

bool Exists(const char* path) {
  struct stat sb;
  return stat(path, &sb) == 0;
}

// Two logs made at once get different names in the work directory; the
// files are the owner's only and go away at close.
TEST_F(LogTest, FileNamesDifferAndFilesArePrivate) {
  sqp_log_t* a = Make(SQP_LOG_FILE);
  sqp_log_t* b = Make(SQP_LOG_FILE);
  ASSERT_TRUE(a && b);
  std::string an = a->logname, bn = b->logname;
  EXPECT_NE(an, bn);
  for (const std::string& n : {an, bn}) {
    std::string base = n.substr(n.rfind('/') + 1);
    EXPECT_EQ(n.substr(0, n.rfind('/') + 1), dir() + "/") << n;
    ASSERT_EQ(base.size(), 16u) << n;
    EXPECT_EQ(base.substr(0, 8), "ryxolog_");
    EXPECT_EQ(base.find_first_not_of("0123456789ABCDEF", 8), std::string::npos) << n;
    struct stat sb;
    ASSERT_EQ(stat(n.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << n;
  }
  Close(a);
  Close(b);
  EXPECT_FALSE(Exists(an.c_str()));
  EXPECT_FALSE(Exists(bn.c_str()));
}

// The last directory of WORKPATH is taken; when its device is full the one
// before it; when every one is full the log is refused.
TEST_F(LogTest, WorkPathLastDirectoryThenTheOneBefore) {
  testkit::TempDir d1, d2;
  SetWorkPath({d1.path(), d2.path()});
  _UIODT.xxopen = FullOpen;
  struct Case {
    std::string full;
    hs_int32_t rc;
    std::string dir;
  } cases[] = {
      {"", 0, d2.path()},
      {d2.path(), 0, d1.path()},
      {"/", DA_RC_NOSPACE, ""},
  };
  for (const Case& c : cases) {
    g_fullDir = c.full;
    sqp_log_t* lp = nullptr;
    EXPECT_EQ(sqpmakelog(SQP_LOG_FILE, &lp), c.rc) << c.full;
    if (c.rc != 0) {
      EXPECT_EQ(lp, nullptr);
      continue;
    }
    ASSERT_NE(lp, nullptr);
    EXPECT_EQ(std::string(lp->logname).rfind(c.dir + "/ryxolog_", 0), 0u) << lp->logname;
    lp->mt.closelog(lp);
  }
}

// Without WORKPATH the log goes to TMPDIR.
TEST_F(LogTest, TmpdirWithoutWorkPath) {
  testkit::TempDir t;
  ASSERT_EQ(opsetop(opts_.data(), "WORKPATH", "", 0), 0);
  const char* old = getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", t.path().c_str(), 1);
  sqp_log_t* lp = nullptr;
  hs_int32_t rc = sqpmakelog(SQP_LOG_FILE, &lp);
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string(lp->logname).rfind(t.path() + "/ryxolog_", 0), 0u) << lp->logname;
  lp->mt.closelog(lp);
}

TEST_F(LogTest, FlagsWithoutBackEndRefused) {
  sqp_log_t* lp = reinterpret_cast<sqp_log_t*>(&lp);
  EXPECT_EQ(sqpmakelog(4, &lp), SQP_LOG_RC_NOBACKEND);
  EXPECT_EQ(lp, nullptr);
}

// SQLLOGSIZE below 1024 gives 1024; a larger value is taken.
TEST_F(LogTest, MemorySizeFromOption) {
  struct Case {
    uint32_t opt;
    hs_int32_t size;
  } cases[] = {{100, 1024}, {1024, 1024}, {4096, 4096}};
  for (const Case& c : cases) {
    SetInt("SQLLOGSIZE", c.opt);
    sqp_log_t* lp = Make(SQP_LOG_MEMORY);
    ASSERT_NE(lp, nullptr);
    EXPECT_STREQ(lp->logname, "MEMORY");
    testkit::CaptureStdout out;
    Write(lp, std::string(5000, 'x'));
    EXPECT_EQ(Size(lp), c.size) << c.opt;
  }
}

// Twelve lines of 100 bytes in 1024 bytes: ten whole lines, 24 bytes of the
// eleventh without a failure; the twelfth goes to the server's log and the
// next getlog says text was lost.
TEST_F(LogTest, MemoryLogOverflow) {
  sqp_log_t* lp = Make(SQP_LOG_MEMORY);
  ASSERT_NE(lp, nullptr);
  std::string all;
  for (int i = 0; i < 11; i++) {
    std::string line = std::string(99, (char)('a' + i)) + "\n";
    Write(lp, line);
    all += line;
  }
  EXPECT_EQ(Size(lp), 1024);
  hs_int32_t n = 0;
  testkit::CaptureStdout out;
  char twelfth[100];
  memset(twelfth, 'l', sizeof twelfth);  // no NUL: the echo must stop at 100
  lp->mt.writelog(lp, 0, twelfth, 100);
  std::string printed = out.Finish();
  EXPECT_NE(printed.find("Statement log full\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find(std::string(100, 'l') + "\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(std::string(101, 'l')), std::string::npos);
  std::string text = Get(lp, &n);
  std::string note = Note708("MEMORY", 1);
  ASSERT_FALSE(note.empty());
  EXPECT_EQ(text, all.substr(0, 1024) + note);
  EXPECT_EQ(n, 1024 + (hs_int32_t)note.size() + 1);
  EXPECT_EQ(text.substr(1000, 24), std::string(24, 'k'));
  // Emptied: the next text is new, and the failure is not reported again.
  Write(lp, "again");
  EXPECT_EQ(Get(lp, &n), "again\n");
  EXPECT_EQ(n, 7);
}

// A memory log without text after overflow announces "full" once only.
TEST_F(LogTest, MemoryLogFullAnnouncedOnce) {
  sqp_log_t* lp = Make(SQP_LOG_MEMORY);
  Write(lp, std::string(1024, 'a'));
  testkit::CaptureStdout out;
  Write(lp, "one");
  Write(lp, "two");
  std::string printed = out.Finish();
  size_t first = printed.find("Statement log full");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(printed.find("Statement log full", first + 1), std::string::npos);
  EXPECT_NE(printed.find("one\n"), std::string::npos);
  EXPECT_NE(printed.find("two\n"), std::string::npos);
}

// getlog: the text, a newline and the extra text, a NUL; the log is empty
// afterwards.  The same for both back ends, except that an empty file log
// hands out nothing.
TEST_F(LogTest, GetlogWithExtraText) {
  for (hs_int32_t kind : {SQP_LOG_FILE, SQP_LOG_MEMORY}) {
    sqp_log_t* lp = Make(kind);
    ASSERT_NE(lp, nullptr);
    hs_int32_t n = -1;
    Get(lp, &n);
    EXPECT_EQ(n, kind == SQP_LOG_FILE ? 0 : 1) << "empty " << kind;
    std::string line = std::string(49, 'q') + "\n";
    Write(lp, line);
    EXPECT_EQ(Size(lp), 50);
    std::string text = Get(lp, &n, "0123456789");
    EXPECT_EQ(n, 62) << kind;
    EXPECT_EQ(text, line + "\n0123456789") << kind;
    EXPECT_EQ(Size(lp), 0);
    // A line without its newline gets one.
    Write(lp, "abc");
    text = Get(lp, &n);
    EXPECT_EQ(text, "abc\n") << kind;
    EXPECT_EQ(n, 5);
  }
}

// A join's driver thread writes to the statement's log while the
// statement's thread collects the text for a reply: every line comes out
// once, whole, and the reader never reads past what it sized (before, the
// file log's getlog sized its buffer from the length, then read the file
// to a length that had grown meanwhile).
TEST_F(LogTest, AWriterAndAReaderAtOnceLoseAndOverrunNothing) {
  for (hs_int32_t kind : {SQP_LOG_FILE, SQP_LOG_MEMORY}) {
    SCOPED_TRACE(kind);
    sqp_log_t* lp = Make(kind);
    ASSERT_NE(lp, nullptr);
    // A memory log holds what the reader has not taken yet: 20 lines fit
    // in the smallest one, so none is lost however far the reader lags.
    const int kLines = kind == SQP_LOG_FILE ? 4000 : 20;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; i < kLines; ++i) Write(lp, "line " + std::to_string(i) + std::string(40, 'x'));
      done = true;
    });
    std::string all;
    for (;;) {
      const bool last = done.load();
      hs_int32_t n = 0;
      all += Get(lp, &n);
      if (last) break;
    }
    writer.join();
    int next = 0;
    size_t at = 0;
    for (size_t nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1, ++next) {
      ASSERT_EQ(all.substr(at, nl - at), "line " + std::to_string(next) + std::string(40, 'x')) << next;
    }
    EXPECT_EQ(next, kLines);
  }
}

// getlog of a file log empties the file unless the log is kept; a kept
// file outlives closelog.
TEST_F(LogTest, KeepFile) {
  sqp_log_t* lp = Make(SQP_LOG_FILE);
  ASSERT_NE(lp, nullptr);
  std::string name = lp->logname;
  Write(lp, "first\n");
  hs_int32_t n = 0;
  EXPECT_EQ(Get(lp, &n), "first\n");
  struct stat sb;
  ASSERT_EQ(stat(name.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 0);

  EXPECT_EQ(lp->mt.setattr(lp, SQP_LOGATTR_KEEP, 1), 0);
  hs_int32_t keep = 0;
  EXPECT_EQ(lp->mt.getattr(lp, SQP_LOGATTR_KEEP, &keep), 0);
  EXPECT_EQ(keep, 1);
  Write(lp, "second\n");
  EXPECT_EQ(Get(lp, &n), "second\n");
  ASSERT_EQ(stat(name.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 7);
  Close(lp);
  EXPECT_TRUE(Exists(name.c_str()));
  unlink(name.c_str());
}

// A failed write goes to the server's log with one announcement, and the
// next getlog appends the failure note.
TEST_F(LogTest, FileWriteFailure) {
  sqp_log_t* lp = Make(SQP_LOG_FILE);
  ASSERT_NE(lp, nullptr);
  _UIODT.xxpwrite = FullWrite;
  testkit::CaptureStdout out;
  char line[5] = {'h', 'e', 'l', 'l', 'o'};  // no NUL
  lp->mt.writelog(lp, 0, line, 5);
  lp->mt.writelog(lp, 0, line, 5);
  std::string printed = out.Finish();
  _UIODT.xxpwrite = saveWrite_;
  std::string ann = std::string("Unable to write to SQL log: ") + lp->logname + " errno=" + std::to_string(ENOSPC);
  size_t at = printed.find(ann);
  ASSERT_NE(at, std::string::npos) << printed;
  EXPECT_EQ(printed.find(ann, at + 1), std::string::npos);
  // Both lines are echoed, each exactly, though neither ends in a NUL.
  size_t first = printed.find("hello\n");
  ASSERT_NE(first, std::string::npos) << printed;
  EXPECT_NE(printed.find("hello\n", first + 1), std::string::npos) << printed;
  EXPECT_EQ(Size(lp), 0);
  hs_int32_t n = 0;
  std::string note = Note708(lp->logname, ENOSPC);
  ASSERT_FALSE(note.empty());
  EXPECT_EQ(Get(lp, &n), note);
  EXPECT_EQ(n, (hs_int32_t)note.size() + 1);
  // Reported once per getlog.
  EXPECT_EQ(Get(lp, &n), "");
  EXPECT_EQ(n, 0);
}

// A merge moves the text into the target and empties the source; an empty
// log writes nothing; a log that overflowed adds message 709; a file log
// cannot be merged.
TEST_F(LogTest, Merge) {
  sqp_log_t* from = Make(SQP_LOG_MEMORY);
  sqp_log_t* to = Make(SQP_LOG_MEMORY);
  sqp_log_t* file = Make(SQP_LOG_FILE);
  ASSERT_TRUE(from && to && file);
  EXPECT_EQ(from->mt.mergelog(from, to), 0);
  EXPECT_EQ(Size(to), 0);

  Write(from, "one\n");
  Write(from, "two\n");
  EXPECT_EQ(from->mt.mergelog(from, to), 0);
  EXPECT_EQ(Size(from), 0);
  hs_int32_t n = 0;
  EXPECT_EQ(Get(to, &n), "one\ntwo\n");

  {
    testkit::CaptureStdout out;
    Write(from, std::string(1024, 'z'));
    Write(from, "lost");
  }
  {
    testkit::CaptureStdout out;  // the target overflows in turn
    EXPECT_EQ(from->mt.mergelog(from, to), 0);
  }
  char t[512];
  int nl = xpmstr(t, (int)sizeof t, 0, 709, 1024);
  ASSERT_GT(nl, 0);
  // The target is 1024 bytes too: its text is the source's, the note lost.
  EXPECT_EQ(Size(to), 1024);
  Get(from, &n);
  EXPECT_EQ(n, 1) << "the failure went with the merge";

  sqp_log_t* big = nullptr;
  SetInt("SQLLOGSIZE", 4096);
  ASSERT_EQ(sqpmakelog(SQP_LOG_MEMORY, &big), 0);
  logs_.push_back(big);
  {
    testkit::CaptureStdout out;
    Write(from, std::string(1024, 'z'));
    Write(from, "lost");
  }
  EXPECT_EQ(from->mt.mergelog(from, big), 0);
  std::string text = Get(big, &n);
  // The cut text arrives as one line without its newline and gets one.
  EXPECT_EQ(text, std::string(1024, 'z') + "\n" + std::string(t, (size_t)nl) + "\n");

  Write(file, "kept\n");
  EXPECT_EQ(file->mt.mergelog(file, to), SQP_LOG_RC_UNSUPP);
  EXPECT_EQ(Size(file), 5);
}

// setattr of a size below the text held shortens it; at or above it
// changes nothing; other attribute numbers and negative sizes are refused.
TEST_F(LogTest, Attributes) {
  for (hs_int32_t kind : {SQP_LOG_FILE, SQP_LOG_MEMORY}) {
    sqp_log_t* lp = Make(kind);
    ASSERT_NE(lp, nullptr);
    Write(lp, "abcdefghi\n");
    EXPECT_EQ(lp->mt.setattr(lp, SQP_LOGATTR_SIZE, 20), 0);
    EXPECT_EQ(Size(lp), 10);
    EXPECT_EQ(lp->mt.setattr(lp, SQP_LOGATTR_SIZE, 4), 0);
    EXPECT_EQ(Size(lp), 4);
    EXPECT_EQ(lp->mt.setattr(lp, SQP_LOGATTR_SIZE, -1), SQP_LOG_RC_UNSUPP);
    EXPECT_EQ(Size(lp), 4);
    hs_int32_t v = 0;
    EXPECT_EQ(lp->mt.setattr(lp, 3, 1), SQP_LOG_RC_UNSUPP);
    EXPECT_EQ(lp->mt.getattr(lp, 3, &v), SQP_LOG_RC_UNSUPP);
    Write(lp, "xy\n");
    hs_int32_t n = 0;
    EXPECT_EQ(Get(lp, &n), "abcdxy\n") << kind;
  }
}

int g_hookCalls;
int OtherHook(void*, long, char*, long) {
  g_hookCalls++;
  return 0;
}

// A pushed log is the thread's print hook; pushes do not nest, so one pop
// after two pushes restores the hook that was there before; closelog pops.
TEST_F(LogTest, PushPop) {
  xppmfp_t fp0 = nullptr;
  void* arg0 = nullptr;
  xpgetpm(&fp0, &arg0);
  int mine = 0;
  xpsetpm(OtherHook, &mine);
  sqp_log_t* lp = Make(SQP_LOG_MEMORY);
  ASSERT_NE(lp, nullptr);
  EXPECT_EQ(lp->mt.pushlog(lp), 0);
  EXPECT_EQ(lp->mt.pushlog(lp), 0);
  xppmfp_t fp = nullptr;
  void* arg = nullptr;
  xpgetpm(&fp, &arg);
  EXPECT_EQ(arg, (void*)lp);
  xpslog("caught %d", 7);
  EXPECT_GT(Size(lp), 0);
  EXPECT_EQ(lp->mt.poplog(lp), 0);
  xpgetpm(&fp, &arg);
  EXPECT_EQ(fp, &OtherHook);
  EXPECT_EQ(arg, (void*)&mine);
  // A pop of a log that is not installed changes nothing.
  EXPECT_EQ(lp->mt.poplog(lp), 0);
  xpgetpm(&fp, &arg);
  EXPECT_EQ(arg, (void*)&mine);

  lp->mt.pushlog(lp);
  Close(lp);
  xpgetpm(&fp, &arg);
  EXPECT_EQ(fp, &OtherHook);
  xpsetpm(fp0, arg0);
}

}  // namespace sqplog_test
