// Spill files and work paths: names, private creation, the byte stream
// with its positions, removal at close, the work directory list and the
// TMPDOMAIN option.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tkfile.h"
#include "xqtest.h"

namespace xqtmp_test {

// Drives the spill file calls through opaque handles and checks them twice: by what they return
// and by what then lies in the directories. Parts finds a file on disk by its name, and TimePart
// takes the number that ends the name, from which tests work out which names come next. The handle
// is cast to XQ_TMPFILE to reach that name, so a test that needs it after xqtmpclose copies it
// first.
class XqTmp : public xqtest::Env {
 protected:
  // The files of the work directory whose names begin with the spill
  // file's name.
  std::vector<std::string> Parts(const std::string& name, const std::string& dir) {
    std::vector<std::string> out;
    // rfind from position 0 can match only at the start, so this is a prefix test and accepts
    // whatever suffix follows the name on disk.
    for (const std::string& n : testkit::ListDir(dir))
      if (n.rfind(name, 0) == 0) out.push_back(dir + "/" + n);
    return out;
  }
  std::vector<std::string> Parts(const XQ_TMPFILE* t, const std::string& dir) {
    return Parts(std::string(t->fileName), dir);
  }
};

// The second hexadecimal field as a number: "ryxo_00001A2B.00000010" gives 16. A name without that
// field records a failure and gives 0.
unsigned TimePart(const char* name) {
  unsigned id = 0, t = 0;
  EXPECT_EQ(sscanf(name, "ryxo_%8X.%8X", &id, &t), 2) << name;
  return t;
}

TEST_F(XqTmp, NamesAndPrivateFiles) {
  // With the directory open to every user, the files' own 0600 mode is what keeps others from
  // reading them.
  chmod(dir().c_str(), 0777);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(xqtmpfil(&a), 0);
  ASSERT_EQ(xqtmpfil(&b), 0);
  XQ_TMPFILE* ta = (XQ_TMPFILE*)a;
  XQ_TMPFILE* tb = (XQ_TMPFILE*)b;
  char want[32];
  // For process 6699 on its main thread, where Linux gives both ids the same value, this is
  // "ryxo_00001A2B.": 5 + 8 + 1 = 14 characters. Eight more digits make the 22 checked below.
  snprintf(want, sizeof want, "ryxo_%8.8X.", (unsigned)getpid() | (unsigned)gettid());
  EXPECT_EQ(std::string(ta->fileName).substr(0, 14), want);
  EXPECT_EQ(TimePart(tb->fileName), TimePart(ta->fileName) + 1) << ta->fileName << " " << tb->fileName;
  EXPECT_EQ(strlen(ta->fileName), 22u);
  std::vector<std::string> pa = Parts(ta, dir());
  ASSERT_FALSE(pa.empty());
  for (const std::string& p : pa) {
    struct stat sb;
    // lstat does not follow links, so a symbolic link at this name would fail the regular file
    // check.
    ASSERT_EQ(lstat(p.c_str(), &sb), 0) << p;
    EXPECT_TRUE(S_ISREG(sb.st_mode)) << p;
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << p;
  }
  std::string aname = ta->fileName;
  EXPECT_EQ(xqtmpclose(a), 0);
  EXPECT_TRUE(Parts(aname, dir()).empty()) << "closing removes the file";
  EXPECT_EQ(xqtmpclose(b), 0);
  chmod(dir().c_str(), 0700);
}

TEST_F(XqTmp, PlantedLinksAreNeitherFollowedNorReplaced) {
  void* a = nullptr;
  ASSERT_EQ(xqtmpfil(&a), 0);
  XQ_TMPFILE* ta = (XQ_TMPFILE*)a;
  std::string base = ta->fileName;
  std::vector<std::string> pa = Parts(ta, dir());
  ASSERT_EQ(pa.size(), 1u);
  // What storage puts after the name, past the directory and its slash; the links need it to sit
  // at the exact paths.
  std::string suffix = pa[0].substr(dir().size() + 1 + base.size());
  unsigned t = TimePart(base.c_str());
  ASSERT_EQ(xqtmpclose(a), 0);
  // Links at the names the next files would take, to a file of the user's.
  std::string victim = libdir_.Write("victim", "precious");
  std::vector<std::string> links;
  // Starts at t itself, whose file is closed and gone. With t = 0x10 the links take 0x10 to 0x12,
  // so the next file must be numbered 0x13 or later.
  for (unsigned k = 0; k < 3; k++) {
    char name[32];
    snprintf(name, sizeof name, "%s%8.8X", base.substr(0, 14).c_str(), t + k);
    links.push_back(dir() + "/" + name + suffix);
    ASSERT_EQ(symlink(victim.c_str(), links.back().c_str()), 0) << links.back();
  }
  void* b = nullptr;
  ASSERT_EQ(xqtmpfil(&b), 0);
  XQ_TMPFILE* tb = (XQ_TMPFILE*)b;
  EXPECT_GE(TimePart(tb->fileName), t + 3) << tb->fileName;
  // Had a link been followed, these bytes would land in the victim, whose text is compared at the
  // end.
  EXPECT_EQ(xqtmpwr(b, "overwrite", 9), 9);
  EXPECT_EQ(xqtmpclose(b), 0);
  for (const std::string& l : links) {
    struct stat sb;
    ASSERT_EQ(lstat(l.c_str(), &sb), 0) << l;
    EXPECT_TRUE(S_ISLNK(sb.st_mode)) << l;
    unlink(l.c_str());
  }
  EXPECT_EQ(testkit::FileText(victim), "precious");
}

TEST_F(XqTmp, ByteStream) {
  void* t = nullptr;
  ASSERT_EQ(xqtmpfil(&t), 0);
  EXPECT_EQ(xqtmpwr(t, "hello world", 11), 11);
  EXPECT_EQ(xqtmpwr(t, "x", 0), 0);
  EXPECT_EQ(xqtmpwr(t, "x", -3), -3);
  EXPECT_EQ(xqtmpwr(t, nullptr, 4), -1);
  // Still 11: the empty, negative and null writes above moved nothing.
  EXPECT_EQ(xqtmpseek(t, 0, 1), 11);
  EXPECT_EQ(xqtmpseek(t, 0, 0), 0);
  char buf[32];
  EXPECT_EQ(xqtmprd(t, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(xqtmpseek(t, 0, 1), 5);
  // Only 11 - 5 = 6 bytes remain, so a larger request is cut short, not refused.
  EXPECT_EQ(xqtmprd(t, buf, 32), 6);
  EXPECT_EQ(std::string(buf, 6), " world");
  EXPECT_EQ(xqtmprd(t, buf, 32), 0) << "at the end";
  // Counted from the end: 11 - 5 = 6, where "world" begins.
  EXPECT_EQ(xqtmpseek(t, -5, 2), 6);
  EXPECT_EQ(xqtmprd(t, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "wo");
  // Unknown whence, or a place before the first data byte: -1, no move.
  EXPECT_EQ(xqtmpseek(t, 0, 3), -1);
  EXPECT_EQ(xqtmpseek(t, -1, 0), -1);
  EXPECT_EQ(xqtmpseek(t, -100, 1), -1);
  EXPECT_EQ(xqtmpseek(t, 0, 1), 8);
  // Writing past the end grows the file.
  EXPECT_EQ(xqtmpseek(t, 20, 0), 20);
  EXPECT_EQ(xqtmpwr(t, "end", 3), 3);
  // 20 + 3 = 23: the gap after byte 11 counts in the size.
  EXPECT_EQ(xqtmpseek(t, 0, 2), 23);
  EXPECT_EQ(xqtmpclose(t), 0);
}

TEST_F(XqTmp, LargeWritesReadBack) {
  void* t = nullptr;
  ASSERT_EQ(xqtmpfil(&t), 0);
  std::string data;
  // The letters repeat every 23 bytes and 7000 is not a multiple of 23, so a block repeated or
  // swapped with its neighbour spoils the comparison.
  for (int i = 0; i < 300000; i++) data += (char)('a' + i % 23);
  EXPECT_EQ(xqtmpwr(t, data.data(), (int32_t)data.size()), (int32_t)data.size());
  EXPECT_EQ(xqtmpseek(t, 0, 0), 0);
  std::string back(data.size(), '\0');
  int32_t got = 0;
  while (got < (int32_t)back.size()) {
    int32_t n = xqtmprd(t, &back[(size_t)got], 7000);
    // Short reads are accepted, but an early end or an error must stop the test, or the loop would
    // never finish.
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ(xqtmpclose(t), 0);
}

TEST_F(XqTmp, WorkPaths) {
  testkit::TempDir d1, d2, d3;
  SetWorkPath({d1.path(), d2.path(), d3.path()});
  struct Case {
    int32_t flags;
    int32_t count;
  };
  // Flag 1 asks for the first directory alone; 2 and 0 both give the whole list.
  for (const Case& c : {Case{1, 1}, Case{2, 3}, Case{0, 3}}) {
    int32_t n = -1;
    char** v = nullptr;
    ASSERT_EQ(xqworkpath(c.flags, &n, &v), 0) << c.flags;
    // Must stop the test on a mismatch, since v is indexed by this count below.
    ASSERT_EQ(n, c.count) << c.flags;
    EXPECT_EQ(std::string(v[0]), d1.path() + "/");
    if (n == 3) {
      EXPECT_EQ(std::string(v[2]), d3.path() + "/");
    }
    xqworkfree(n, v);
  }
  // Spill files spread their first partition over the directories.
  void* t = nullptr;
  ASSERT_EQ(xqtmpfil(&t), 0);
  XQ_TMPFILE* tf = (XQ_TMPFILE*)t;
  EXPECT_EQ(tf->fstr.numpath, 3);
  // The sum leaves open which directory was picked and still shows that the partition exists
  // exactly once.
  size_t found = Parts(tf, d1.path()).size() + Parts(tf, d2.path()).size() + Parts(tf, d3.path()).size();
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(xqtmpclose(t), 0);
}

// Without WORKPATH: TMPDIR, or /var/tmp without it.
TEST_F(XqTmp, DefaultDirectoryWithoutWorkPath) {
  SetText("WORKPATH", "");
  testkit::TempDir own;
  for (const std::string& dir : {own.path(), std::string("/var/tmp")}) {
    SCOPED_TRACE(dir);
    // The second pass hands over null to run without TMPDIR; the guard lives for one pass only.
    testkit::ScopedEnv tmpdir("TMPDIR", dir == own.path() ? dir.c_str() : nullptr);
    int32_t n = -1;
    char** v = nullptr;
    ASSERT_EQ(xqworkpath(2, &n, &v), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::string(v[0]), dir + "/");
    xqworkfree(n, v);
    void* t = nullptr;
    ASSERT_EQ(xqtmpfil(&t), 0);
    XQ_TMPFILE* tf = (XQ_TMPFILE*)t;
    // /var/tmp is shared with other programs, so only files under this spill file's name are
    // counted.
    EXPECT_EQ(Parts(tf, dir).size(), 1u);
    EXPECT_EQ(xqtmpwr(t, "abc", 3), 3);
    EXPECT_EQ(xqtmpclose(t), 0);
  }
}

TEST_F(XqTmp, TmpDomain) {
  char dom[XQ_TMPDOMLEN];
  int32_t len = -1;
  SetText("TMPDOMAIN", "WORKDOM");
  EXPECT_EQ(xqtmpdomain(dom, &len), 0);
  EXPECT_EQ(len, 7);
  EXPECT_EQ(std::string(dom, (size_t)len), "WORKDOM");
  // With the globals pointer null, the domain comes back empty although TMPDOMAIN was just set,
  // and the call still succeeds. The pointer is put back before the fixture's teardown runs.
  char* saved = opgtgbl();
  opstgbl(nullptr);
  len = -1;
  EXPECT_EQ(xqtmpdomain(dom, &len), 0);
  EXPECT_EQ(len, 0);
  opstgbl(saved);
}

}  // namespace xqtmp_test
