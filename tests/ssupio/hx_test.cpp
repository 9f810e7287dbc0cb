// The host file layer: handle numbering and its wrap, the dummy handle,
// reads and their short and end-of-file results, modes, questions and
// changes by name, temporary names made exclusively, environment
// references and physical-name lists, directories, devices, plain
// descriptors, and the descriptor reclaim: in a child process with a low
// descriptor limit, more files than descriptors read in turns, each read
// continuing at its old position, and a locked file never reclaimed.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "hxkit.h"

namespace hx_test {

using hxkit::HxEnv;
using hxkit::InChild;
using testkit::FileText;

class Hx : public HxEnv {
 protected:
  int32_t Open(const std::string& name, int32_t mode, const std::string& contents = "") {
    // Empty contents mean that no file is written beforehand, so the open mode has to create it,
    // as modes 2 and 3 do.
    if (!contents.empty()) dir_.Write(name, contents);
    int32_t fh = -1;
    // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. After a failed open the handle may still be -1.
    EXPECT_EQ(hxopen(&fh, Path(name).c_str(), hxmode(mode), HX_DEV_DISK, nullptr), 0) << name;
    return fh;
  }
};

TEST_F(Hx, HandlesStartAtFourAndWrap) {
  int32_t a = Open("a", 2), b = Open("b", 2);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(hxclose(a), 0);
  // The search goes on after the last handle given, not back to the free 4.
  int32_t c = Open("c", 2);
  EXPECT_EQ(c, 6);
  pthread_mutex_lock(&gcb()->lock);
  // Moves the search position close to the end of the table, so that two opens reach the wrap
  // without a thousand files. The table's lock is held because the field is shared.
  gcb()->hx_lastfh = 1022;
  pthread_mutex_unlock(&gcb()->lock);
  int32_t d = Open("d", 2), e = Open("e", 2);
  EXPECT_EQ(d, 1023);
  EXPECT_EQ(e, 4);  // after 1023 the search wraps to 4
  for (int32_t h : {b, c, d, e}) EXPECT_EQ(hxclose(h), 0);
  // b was closed in the loop above; closing a free handle is reported and not ignored.
  EXPECT_EQ(hxclose(b), EBADF);
  EXPECT_EQ(hxclose(2), 0);  // reserved handles are never closed
  EXPECT_EQ(fcntl(2, F_GETFD), 0);
}

TEST_F(Hx, NoFreeHandleGivesTwentyThree) {
  HX_FCB* fake = (HX_FCB*)this;  // any non-null record marks a slot taken
  pthread_mutex_lock(&gcb()->lock);
  for (int i = HX_FIRSTFH; i < HX_MAXFILES; i++) gcb()->hx_files[i] = fake;
  pthread_mutex_unlock(&gcb()->lock);
  int32_t fh = -1;
  // An open gets the lowest free descriptor, so this number shows where the next one will land. If
  // the failed hxopen kept its descriptor, the open afterwards would get a different number.
  int probe = open("/dev/null", O_RDONLY);
  ASSERT_GE(probe, 0);
  close(probe);
  EXPECT_EQ(hxopen(&fh, Path("x").c_str(), hxmode(2), HX_DEV_DISK, nullptr), 23);
  // The descriptor opened for it was closed again.
  int again = open("/dev/null", O_RDONLY);
  EXPECT_EQ(again, probe);
  close(again);
  pthread_mutex_lock(&gcb()->lock);
  // The slots hold no real records, so they are emptied again before the fixture is taken down.
  for (int i = HX_FIRSTFH; i < HX_MAXFILES; i++) gcb()->hx_files[i] = nullptr;
  pthread_mutex_unlock(&gcb()->lock);
}

// The dummy device ignores the name. A read gives no bytes and code 19, while a write reports the
// full count as written although nothing is stored.
TEST_F(Hx, DummyHandle) {
  int32_t fh = -1;
  ASSERT_EQ(hxopen(&fh, "ignored", 0, HX_DEV_DUMMY, nullptr), 0);
  EXPECT_EQ(fh, HX_DUMMYFH);
  char b[4];
  int32_t n = -1;
  EXPECT_EQ(hxread(fh, b, 4, &n), 19);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(hxwrite(fh, "hello", 5, &n), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(hxclose(fh), 0);
  // Device 7 is unknown, and the open fails with -1 before a handle is given.
  EXPECT_EQ(hxopen(&fh, "x", 0, 7, nullptr), -1);
  // Positioning the dummy handle touches no descriptor, not even 3.
  std::string p = dir_.Write("three", "0123456789");
  // Done in a child process, because dup2 replaces whatever descriptor 3 was. The number returned
  // tells which step failed.
  int rc = InChild([&] {
    int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 3) != 3) return 1;
    if (lseek(3, 5, SEEK_SET) != 5) return 2;
    int64_t pos = -1;
    if (hxlseek(HX_DUMMYFH, 0, SEEK_SET, &pos) != 0 || pos != 0) return 3;
    // The real descriptor 3 must still be at offset 5: the seek on the dummy handle answered
    // position 0 without moving it.
    if (lseek(3, 0, SEEK_CUR) != 5) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// Six bytes read four at a time: first a full read, then two bytes with the short code, then none
// with the end-of-file code. The count is set in all three cases.
TEST_F(Hx, ReadShortAndEndOfFile) {
  int32_t fh = Open("r", 1, "abcdef");
  char b[8];
  int32_t n = -1;
  EXPECT_EQ(hxread(fh, b, 4, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(hxread(fh, b, 4, &n), HX_RC_SHORT);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::string(b, 2), "ef");
  EXPECT_EQ(hxread(fh, b, 4, &n), HX_RC_EOF);
  EXPECT_EQ(n, 0);
  int64_t pos = -1;
  // The handle stays usable after the end of file was reported; a seek moves it back.
  EXPECT_EQ(hxlseek(fh, 1, SEEK_SET, &pos), 0);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(hxfsize(fh), 6);
  EXPECT_EQ(hxfsize(2), -1);
  struct stat st;
  EXPECT_EQ(hxfstat(fh, &st), 0);
  EXPECT_EQ(st.st_size, 6);
  EXPECT_GT(hxdmtime(fh), 0);
  EXPECT_EQ(hxread(999, b, 1, &n), EBADF);
  EXPECT_EQ(hxclose(fh), 0);
}

TEST_F(Hx, ReclaimedHandleReopensAtItsPosition) {
  int32_t fh = Open("w", 3);
  int32_t n;
  ASSERT_EQ(hxwrite(fh, "0123456789", 10, &n), 0);
  int64_t pos;
  ASSERT_EQ(hxlseek(fh, 4, SEEK_SET, &pos), 0);
  // Reclaiming closes the descriptor but keeps the handle. The record then holds -1 as its
  // descriptor, and the next read has to open the file again and go back to offset 4.
  ASSERT_EQ(hx_reclaim_fd(), 0);
  EXPECT_EQ(gcb()->hx_files[fh]->fdin, -1);
  EXPECT_EQ(hx_reclaim_fd(), -1);  // nothing else to reclaim
  char b[3];
  // The reopen does not truncate (mode 3 created with truncation).
  ASSERT_EQ(hxread(fh, b, 3, &n), 0);
  EXPECT_EQ(std::string(b, 3), "456");
  EXPECT_GE(hxfh2fd(fh), 0);
  EXPECT_EQ(hxclose(fh), 0);
  // The full text must still be there, since a second open with the truncating flags of mode 3
  // would have emptied the file.
  EXPECT_EQ(FileText(Path("w")), "0123456789");
}

TEST_F(Hx, Modes) {
  struct Case {
    int32_t mode;
    int32_t acc;
    int32_t bits;
  } cases[] = {
      {1, O_RDONLY, 0},
      {2, O_WRONLY, O_CREAT | O_TRUNC},
      {3, O_RDWR, O_CREAT | O_TRUNC},
      {4, O_RDWR, O_APPEND | O_CREAT},
      {8, O_RDWR, O_CREAT},
  };
  for (const Case& c : cases) {
    int32_t f = hxmode(c.mode);
    // The access mode is a value within a mask and not a set of single bits, because O_RDONLY is
    // 0. It is therefore compared apart from the creation flags.
    EXPECT_EQ(f & O_ACCMODE, c.acc) << c.mode;
    EXPECT_EQ(f & (O_CREAT | O_TRUNC | O_APPEND), c.bits) << c.mode;
  }
  // A number without a mode gives -1, which must not be used as open flags.
  EXPECT_EQ(hxmode(5), -1);
  // What the layer creates is private.
  int32_t fh = Open("new", 2);
  struct stat st;
  ASSERT_EQ(stat(Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(hxclose(fh), 0);
  ASSERT_EQ(hxmkdir(Path("sub").c_str()), 0);
  ASSERT_EQ(stat(Path("sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(hxmkdir(Path("sub").c_str()), EEXIST);
}

TEST_F(Hx, QuestionsByName) {
  std::string f = dir_.Write("file", "xyz");
  // Sets the permissions explicitly, so that the answer of hxexistf below does not depend on the
  // umask.
  chmod(f.c_str(), 0600);
  EXPECT_EQ(hxexist(f.c_str(), 0), 0);
  // Mode 8 also asks that the name be a directory, while mode 0 is content with its existence.
  EXPECT_EQ(hxexist(f.c_str(), 8), ENOTDIR);
  EXPECT_EQ(hxexist(dir_.path().c_str(), 8), 0);
  EXPECT_EQ(hxexist(Path("none").c_str(), 0), ENOENT);
  // The answer adds up what is allowed: 4 for read and 2 for write make 6. The directory made with
  // 0700 gets 1 for execute and 8 for being a directory as well, so 15.
  EXPECT_EQ(hxexistf(f.c_str()), 6);
  EXPECT_EQ(hxexistf(Path("none").c_str()), -1);
  mkdir(Path("d").c_str(), 0700);
  EXPECT_EQ(hxexistf(Path("d").c_str()), 15);
  std::string fc = f, dc = dir_.path(), nc = Path("none");
  char* good[] = {fc.data(), dc.data()};
  char* bad[] = {fc.data(), nc.data(), dc.data()};
  EXPECT_EQ(hxlexist(2, good, 0), 0);
  // One missing name fails the list, wherever it stands. A count of 0 succeeds without regard to
  // the names in the array.
  EXPECT_EQ(hxlexist(3, bad, 0), ENOENT);
  EXPECT_EQ(hxlexist(0, bad, 0), 0);
  HX_INFO info;
  ASSERT_EQ(hxstat(f.c_str(), &info), 0);
  EXPECT_EQ(info.fsize, 3);
  EXPECT_EQ(std::string(info.adate).size(), 25u);
  // The date has the form of ctime: 24 characters and a newline, which a caller has to remove
  // before printing it within a line.
  EXPECT_EQ(info.adate[24], '\n');
  EXPECT_EQ(hxstat(Path("none").c_str(), &info), -1);
  EXPECT_EQ(hxdel(f.c_str()), 0);
  EXPECT_EQ(hxdel(f.c_str()), ENOENT);
}

TEST_F(Hx, RenameReplacesTarget) {
  std::string a = dir_.Write("a", "new"), b = dir_.Write("b", "old");
  // A file that happens to carry the second name is not removed.
  dir_.Write("c.temporary", "keep");
  // The target exists already; it must end up with the new contents, and no helper name may remain
  // beside it.
  EXPECT_EQ(hxren(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(FileText(b), "new");
  EXPECT_EQ(access(a.c_str(), F_OK), -1);
  EXPECT_EQ(access((b + ".temporary").c_str(), F_OK), -1);
  std::string c = Path("c");
  EXPECT_EQ(hxren(b.c_str(), c.c_str()), 0);
  EXPECT_EQ(FileText(Path("c.temporary")), "keep");
  EXPECT_EQ(hxren(Path("none").c_str(), c.c_str()), -1);
  // A rename that fails because its source is missing must leave the target as it was.
  EXPECT_EQ(FileText(c), "new");
}

TEST_F(Hx, BuildPaths) {
  char p[HX_PATHMAX + 1];
  // The length bounds the name and trailing blanks are dropped: "mem" padded to 8 gives mem, and
  // memXYZ with length 3 is cut to the same. An empty type adds no dot.
  EXPECT_EQ(hxbuild(p, "/d", "mem     ", "dat", 8), 0);
  EXPECT_STREQ(p, "/d/mem.dat");
  EXPECT_EQ(hxbuild(p, "/d", "memXYZ", "", 3), 0);
  EXPECT_STREQ(p, "/d/mem");
  // A directory name that fills the whole path length leaves no room for the member. The call
  // fails and leaves an empty string, not a cut path.
  std::string longdir(HX_PATHMAX, 'd');
  EXPECT_EQ(hxbuild(p, longdir.c_str(), "m", nullptr, 1), -1);
  EXPECT_STREQ(p, "");
  mkdir(Path("one").c_str(), 0700);
  mkdir(Path("two").c_str(), 0700);
  dir_.Write("two/x.lst", "");
  dir_.Write("one/y", "");
  std::string one = Path("one"), two = Path("two") + "/";
  char* dirs[] = {one.data(), two.data()};
  // The result is the index of the directory that has the file, here the second. Its path already
  // ends in a slash, and no second one is added.
  EXPECT_EQ(hxlbuild(0, 2, dirs, "x   ", -1, "lst", p), 1);
  EXPECT_EQ(std::string(p), two + "x.lst");
  EXPECT_EQ(hxlbuild(0, 2, dirs, "yzz", 1, "   ", p), 0);
  EXPECT_EQ(std::string(p), one + "/y");
  // The first argument is the index where the search starts. Starting at 1 passes over the
  // directory that holds y, so nothing is found.
  EXPECT_EQ(hxlbuild(1, 2, dirs, "y", -1, nullptr, p), -1);
}

TEST_F(Hx, TemporaryNamesAreMadeExclusively) {
  char mbr[8];
  ASSERT_EQ(hxcreate(dir_.path().c_str(), mbr, "tmp"), 0);
  // The name fills eight bytes without a NUL: "#tf", four hexadecimal digits and a blank. It is
  // therefore built with its length.
  std::string name(mbr, 8);
  EXPECT_EQ(name.substr(0, 3), "#tf");
  EXPECT_EQ(name[7], ' ');
  std::string made = Path(name.substr(0, 7) + ".tmp");
  struct stat st;
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A link planted at the next name is neither followed nor replaced.
  unsigned next = (unsigned)strtoul(name.substr(3, 4).c_str(), nullptr, 16) + 1;
  char planted[8];
  snprintf(planted, sizeof planted, "#tf%04x", next & 0xffff);
  std::string target = Path("target");
  // The target does not exist, so opening through the link would create it. Its absence afterwards
  // shows that the link was not followed.
  ASSERT_EQ(symlink(target.c_str(), Path(std::string(planted) + ".tmp").c_str()), 0);
  char mbr2[8];
  ASSERT_EQ(hxcreate(dir_.path().c_str(), mbr2, "tmp"), 0);
  EXPECT_NE(std::string(mbr2, 7), std::string(planted));
  EXPECT_EQ(access(target.c_str(), F_OK), -1);
  ASSERT_EQ(lstat(Path(std::string(planted) + ".tmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  char mbr3[8];
  // hxmktmp only hands out a name; unlike hxcreate it leaves no file behind.
  ASSERT_EQ(hxmktmp(dir_.path().c_str(), mbr3, nullptr), 0);
  EXPECT_EQ(std::string(mbr3, 3), "#tf");
  EXPECT_EQ(access(Path(std::string(mbr3, 7)).c_str(), F_OK), -1);
  EXPECT_EQ(hxcreate(nullptr, mbr3, nullptr), EINVAL);
  char ln1[8], ln2[8];
  hxlname(ln1);
  hxlname(ln2);
  EXPECT_EQ(std::string(ln1, 3), "#LN");
  EXPECT_NE(std::string(ln1, 8), std::string(ln2, 8));
  // Five lower-case hexadecimal digits follow "#LN" and fill the eight bytes, so these names have
  // no NUL either.
  for (int i = 3; i < 8; i++) EXPECT_TRUE(isxdigit((unsigned char)ln1[i]) && !isupper((unsigned char)ln1[i]));
}

class HxEnvVars : public Hx {
 protected:
  void SetUp() override {
    Hx::SetUp();
    const char* h = getenv("HOME");
    // Kept apart from the value, because an unset HOME and an empty one have to be restored
    // differently.
    had_home_ = h != nullptr;
    // Copied, since the pointer from getenv may become invalid once the test calls setenv.
    if (h) home_ = h;
  }
  void TearDown() override {
    if (had_home_) setenv("HOME", home_.c_str(), 1);
    else unsetenv("HOME");
    unsetenv("HXTEST_WORD");
    Hx::TearDown();
  }
  bool had_home_ = false;
  std::string home_;
};

TEST_F(HxEnvVars, EnvironmentReferences) {
  setenv("HOME", "/home/someone", 1);
  char out[HX_PATHMAX + 1];
  EXPECT_EQ(hxfpath("!HOME/x", out), 0);
  EXPECT_STREQ(out, "/home/someone/x");
  EXPECT_EQ(hxfpath("a/!home", out), 0);  // the name is taken in upper case
  EXPECT_STREQ(out, "a//home/someone");
  int32_t len = -1;
  // The length 7 ends the input after "!HOME/x", so "yz" is left out. The length answered is that
  // of the result: 13 for the value and 2 for "/x".
  EXPECT_EQ(hxfpath_new("!HOME/xyz", 7, out, &len), 0);
  EXPECT_STREQ(out, "/home/someone/x");
  EXPECT_EQ(len, 15);
  // A variable name or a value that is too long, like a variable that is not set, makes the call
  // fail rather than give a shortened path.
  std::string longref = "!" + std::string(1100, 'A');
  EXPECT_EQ(hxfpath(longref.c_str(), out), -1);
  std::string longval(1100, 'v');
  setenv("HOME", longval.c_str(), 1);
  EXPECT_EQ(hxfpath("!HOME", out), -1);
  unsetenv("HOME");
  EXPECT_EQ(hxfpath("!HOME/x", out), -1);
}

TEST_F(HxEnvVars, PhysicalNameLists) {
  // Blanks and commas separate names, quotes keep a blank inside one, and a newline or an inner
  // parenthesis is an ordinary character. A list left open with one name gives that name without
  // parentheses. A plain word is replaced when a variable of that name exists.
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    // The joined form is rebuilt from the parsed names, so quotes and commas do not come back:
    // three names become "(x y z w)".
    const char* string;
  } cases[] = {
      {"(a b)", {"a", "b"}, "(a b)"},
      {"one", {"one"}, "one"},
      {"('x y', \"z\",w)", {"x y", "z", "w"}, "(x y z w)"},
      {"(a(b c\nd)", {"a(b", "c\nd"}, "(a(b c\nd)"},
      {"   ", {"   "}, "   "},
      {"('open", {"open"}, "open"},
      {"(!HOME/p q)", {"/h/p", "q"}, "(/h/p q)"},
      {"HXTEST_WORD", {"/from/env"}, "/from/env"},
  };
  setenv("HOME", "/h", 1);
  setenv("HXTEST_WORD", "/from/env", 1);
  for (const Case& c : cases) {
    int32_t argc = -1;
    char** argv = nullptr;
    char* str = nullptr;
    ASSERT_EQ(hxparse(c.name, -1, &argc, &argv, &str), 0) << c.name;
    ASSERT_EQ(argc, (int32_t)c.paths.size()) << c.name;
    for (int32_t i = 0; i < argc; i++) EXPECT_EQ(argv[i], c.paths[i]) << c.name;
    EXPECT_STREQ(str, c.string) << c.name;
  }
  unsetenv("HOME");
  int32_t argc;
  char** argv;
  char* str;
  // A single reference that cannot be resolved fails the whole list.
  EXPECT_EQ(hxparse("(a !HOME/x)", -1, &argc, &argv, &str), -1);
  // The length 5 covers just "(a b)", so the text behind it is not looked at.
  EXPECT_EQ(hxparse("(a b) trailing", 5, &argc, &argv, &str), 0);
  EXPECT_EQ(argc, 2);
}

TEST_F(Hx, DirectoriesDevicesAndPlainDescriptors) {
  dir_.Write("f1", "");
  dir_.Write("f2", "");
  int64_t d = 0;
  ASSERT_EQ(hxdopen(&d, dir_.path().c_str(), nullptr), 0);
  std::vector<std::string> names;
  char name[256];
  int32_t len;
  while (hxdread(d, name, &len) == 0) {
    EXPECT_EQ((size_t)len, strlen(name));
    names.push_back(name);
  }
  EXPECT_EQ(hxdclos(d), 0);
  // A directory is read in no fixed order, so the names are sorted before comparing. The dot
  // entries are not filtered out.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "f1", "f2"}));
  EXPECT_EQ(hxdopen(&d, Path("none").c_str(), nullptr), ENOENT);

  // Device names are blank-padded and taken in either case. A blank or empty one means disk, while
  // an unknown one gives -1.
  EXPECT_EQ(hxdevid("dummy   "), HX_DEV_DUMMY);
  EXPECT_EQ(hxdevid("DISK    "), HX_DEV_DISK);
  EXPECT_EQ(hxdevid("        "), HX_DEV_DISK);
  EXPECT_EQ(hxdevid(""), HX_DEV_DISK);
  EXPECT_EQ(hxdevid("TERMINAL"), -1);
  EXPECT_STREQ(hxdtype(2), "DUMMY   ");
  EXPECT_STREQ(hxdtype(1), "DISK    ");
  EXPECT_STREQ(hxdtype(0), "");

  int32_t fd = -1, n;
  EXPECT_EQ(hxosopen(&fd, "", O_RDONLY), ENOENT);
  ASSERT_EQ(hxosopen(&fd, Path("plain").c_str(), O_RDWR | O_CREAT), 0);
  EXPECT_EQ(hxoswrit(fd, "abcd", 4, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(hxossize(fd), 4);
  int64_t pos;
  EXPECT_EQ(hxosseek(fd, 1, SEEK_SET, &pos), 0);
  char b[4];
  // Only three bytes are left for a request of four, yet the result is 0. Unlike hxread, the plain
  // form reports a short read through the count alone.
  EXPECT_EQ(hxosread(fd, b, 4, &n), 0);
  EXPECT_EQ(std::string(b, (size_t)n), "bcd");
  EXPECT_EQ(hxosclos(fd), 0);
  EXPECT_EQ(hxosclos(fd), EBADF);
  // Closing standard output answers 0 but leaves the descriptor open, as for the reserved handles.
  EXPECT_EQ(hxosclos(1), 0);
  EXPECT_GE(fcntl(1, F_GETFD), 0);
}

TEST_F(Hx, TermReportsWhatIsLeftOpen) {
  // Left open on purpose, so that hxterm has a file to name.
  Open("left", 2);
  testkit::CaptureStdout cap;
  EXPECT_EQ(hxterm(gcb()), 0);
  // hxterm has ended the layer's block, so a new one is made for the fixture's teardown to end.
  vx_.hxgcb = hxinit(&vx_);
  EXPECT_EQ(cap.Finish(), Path("left") + " left open!\n");
}

TEST_F(Hx, PrintOpens) {
  testkit::CaptureStdout cap;
  hx_prtopens("/p", 0);
  hx_prtopens("/q", ENOENT);
  hx_prtopens("/r", EMFILE);
  // A code without an explanation gets the failure line and no second one.
  hx_prtopens("/s", 99);
  EXPECT_EQ(cap.Finish(),
            "*** Successfully opened /p.\n"
            "*** Failed to open /q.\n*** errno=2, File doesn't exist?\n"
            "*** Failed to open /r.\n*** errno=24, There are too many open files.\n"
            "*** Failed to open /s.\n");
}

// More files than descriptors in a child with a low limit: every read
// continues at its own position, and a locked file keeps its descriptor
// (closing it would drop the process's lock).
TEST_F(Hx, ReclaimUnderDescriptorLimit) {
  constexpr int kFiles = 40, kRounds = 5;
  for (int i = 0; i < kFiles; i++) {
    std::string s;
    // Byte r of file i is the letter at (i + r) % 26, so file 3 holds DEFGH. A read at a wrong
    // position or from a neighbouring file gives a different letter.
    for (int r = 0; r < kRounds; r++) s += (char)('A' + (i + r) % 26);
    dir_.Write("f" + std::to_string(i), s);
  }
  dir_.Write("locked", "L");
  // In a child process, so that the lowered limit does not hold for the tests that follow.
  // Different return codes name the step that failed.
  int rc = InChild([&]() -> int {
    // The limit: the lowest free descriptor now plus a few.
    int low = open("/dev/null", O_RDONLY);
    if (low < 0) return 1;
    close(low);
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    // The limit is one above the highest number allowed, so the descriptors from low to low + 7
    // remain. 41 files have to share at most these eight.
    rl.rlim_cur = (rlim_t)low + 8;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return 2;
    int32_t lk = -1, err;
    if (hxopen(&lk, Path("locked").c_str(), hxmode(8), HX_DEV_DISK, nullptr) != 0) return 3;
    if (hx_setlck(lk, HX_WRLCK, &err) != 0) return 4;
    int32_t fh[kFiles];
    for (int i = 0; i < kFiles; i++) {
      int32_t r;
      while ((r = hxopen(&fh[i], Path("f" + std::to_string(i)).c_str(), hxmode(1), HX_DEV_DISK,
                         nullptr)) == EMFILE) {
        // The limit is reached: give up one descriptor and try the open again. A reclaim that
        // finds nothing means that the loop could not go on.
        if (hx_reclaim_fd() != 0) return 5;
      }
      if (r != 0) return 6;
    }
    int lockfd = gcb()->hx_files[lk]->fdin;
    // One byte from each file per round, so a file is idle for 39 other reads before its next one
    // and can lose its descriptor in between.
    for (int r = 0; r < kRounds; r++) {
      for (int i = 0; i < kFiles; i++) {
        char c = 0;
        int32_t n;
        if (hxread(fh[i], &c, 1, &n) != 0) return 7;
        if (c != (char)('A' + (i + r) % 26)) return 8;
        // Checked after every read, because a read that reopens its own file may have to reclaim a
        // descriptor, and the locked one must not be chosen.
        if (gcb()->hx_files[lk]->fdin != lockfd) return 9;
      }
    }
    for (int i = 0; i < kFiles; i++)
      if (hxclose(fh[i]) != 0) return 10;
    if (hxclose(lk) != 0) return 11;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// Threads open, read, reclaim and close their own handles at the same time,
// each reclaim possibly closing another thread's descriptor between its
// reads.
TEST_F(Hx, ThreadsShareTheTable) {
  constexpr int kThreads = 4, kLoops = 60;
  for (int t = 0; t < kThreads; t++) dir_.Write("t" + std::to_string(t), "0123456789");
  // Atomic, because the threads count their failures here at the same time; the check itself is
  // made once, after they have ended.
  std::atomic<int> bad{0};
  std::vector<std::thread> th;
  for (int t = 0; t < kThreads; t++) {
    // t is captured by value, because the loop changes it while the thread runs.
    th.emplace_back([&, t] {
      std::string p = Path("t" + std::to_string(t));
      for (int l = 0; l < kLoops; l++) {
        int32_t fh;
        if (hxopen(&fh, p.c_str(), hxmode(1), HX_DEV_DISK, nullptr) != 0) {
          bad++;
          continue;
        }
        for (int k = 0; k < 10; k++) {
          char c;
          int32_t n;
          if (hxread(fh, &c, 1, &n) != 0 || c != '0' + k) bad++;
          // The condition staggers the reclaims: thread 0 makes them at k = 0, 3, 6 and 9, thread
          // 1 at 1, 4 and 7. The result is not checked, since other threads may have left nothing
          // to reclaim.
          if (k % 3 == t % 3) hx_reclaim_fd();
        }
        char m[8];
        // Every tenth loop also makes a temporary file in the shared directory, so the threads
        // compete for names there as well.
        if (l % 10 == 0 && hxcreate(dir_.path().c_str(), m, "t") != 0) bad++;
        if (hxclose(fh) != 0) bad++;
      }
    });
  }
  // Joined before bad is read and before it goes out of scope, since the threads refer to it.
  for (auto& x : th) x.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace hx_test
