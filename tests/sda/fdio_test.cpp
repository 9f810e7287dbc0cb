// Partition I/O: reads and writes across partitions, growth, roll-over to a
// new partition when a path is full, truncation and mapped windows.
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <random>

#include "sdatest.h"

namespace fdio_test {

using namespace sdatest;

class FdIo : public FileLayer {};

// Takes the low byte of each draw. The callers seed the generator with constants, so each run sees
// the same data and a failure can be repeated.
std::string Random(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = (char)(rng() & 0xff);
  return s;
}

// Reads the whole logical file behind the base offset.
std::string ReadAll(DA_FD* fd) {
  // The file size counts from the start of the file, so the base offset is taken off to get the
  // data length. One read call has to cover all partitions, and its length is an int32_t, which
  // limits this helper to files below 2 GiB.
  int64_t n = *fd->filesize - fd->baseoff;
  std::string s((size_t)n, '\0');
  int32_t got = 0;
  if (n > 0) {
    EXPECT_EQ(fd->mt.fdread(fd, s.data(), (int32_t)n, fd->baseoff, &got), 0);
    EXPECT_EQ(got, n);
  }
  return s;
}

DA_FD* Create(Paths& p) { return OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE); }
DA_FD* Open(Paths& p, uint32_t flags) { return OpenFd(p, "t.mdf", flags); }

int32_t Parts(DA_FD* fd) {
  DA_FDSTAT st;
  fd->mt.fdstat(fd, &st);
  return st.npar;
}

// Keeps the expected contents in model next to the file. An offset of -1 asks for an append, and
// the call puts the offset it used in its place, which must be the end of the data so far. A
// failed ASSERT returns from this helper only, not from the test.
void Append(DA_FD* fd, const std::string& data, std::string& model) {
  int64_t off = -1;
  ASSERT_EQ(fd->mt.fdwrite(fd, data.data(), (int32_t)data.size(), &off), 0);
  EXPECT_EQ(off - fd->baseoff, (int64_t)model.size());
  model += data;
}

TEST_F(FdIo, RoundTripOverThreePartitions) {
  testkit::TempDir d1, d2, d3;
  Paths p({d1.path(), d2.path(), d3.path()});
  DA_FD* fd = Create(p);
  std::mt19937 rng(42);
  std::string model;
  Append(fd, Random(rng, 5000), model);
  // Later appends go to a new partition. The data is thus split at 5000 and 8000, with 15000 bytes
  // in all.
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr), 0);
  Append(fd, Random(rng, 3000), model);
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr), 0);
  Append(fd, Random(rng, 7000), model);
  ASSERT_EQ(Parts(fd), 3);
  // The new partitions went round-robin to the next paths.
  EXPECT_EQ(List(d2.path()).size(), 1u);
  EXPECT_EQ(List(d3.path()).size(), 1u);
  DA_FDPSTAT ps;
  // Partitions count from 0, so 1 is the second one, and 3 is out of range for three partitions.
  ASSERT_EQ(fd->mt.fdpstat(fd, 1, &ps), 0);
  EXPECT_EQ(ps.parsize, 3000);
  EXPECT_EQ(std::string(ps.fullname, (size_t)ps.fulllen), d2.path() + "/" + List(d2.path())[0]);
  EXPECT_EQ(fd->mt.fdpstat(fd, 3, &ps), DA_RC_INVALID);

  for (int op = 0; op < 400; op++) {
    int64_t size = (int64_t)model.size();
    // The position may equal the size. There a write appends and a read reports the end of the
    // file. Lengths run up to 6000, so one call can touch all three partitions: 3200 bytes from
    // 4900 take 100, 3000 and 100.
    int64_t at = (int64_t)(rng() % (uint64_t)(size + 1));
    int32_t len = (int32_t)(1 + rng() % 6000);
    if (op % 2 == 0) {
      std::string data = Random(rng, (size_t)len);
      int64_t off = fd->baseoff + at;
      ASSERT_EQ(fd->mt.fdwrite(fd, data.data(), len, &off), 0) << op;
      // A write never starts beyond the end, so growing the model leaves no gap: the bytes added
      // are replaced by the next line.
      if (at + len > size) model.resize((size_t)(at + len));
      model.replace((size_t)at, (size_t)len, data);
    } else {
      std::string buf((size_t)len, '\0');
      int32_t got = -1;
      hs_int32_t rc = fd->mt.fdread(fd, buf.data(), len, fd->baseoff + at, &got);
      if (at == size) {
        EXPECT_EQ(rc, DA_RC_EOF);
        continue;
      }
      ASSERT_EQ(rc, 0) << op;
      // A read that runs over the end succeeds with the bytes there are, so the count is cut to
      // what lies between the position and the end.
      int32_t want = (int32_t)std::min<int64_t>(len, size - at);
      ASSERT_EQ(got, want);
      ASSERT_EQ(buf.substr(0, (size_t)got), model.substr((size_t)at, (size_t)got)) << op;
    }
  }
  EXPECT_EQ(ReadAll(fd), model);
  fd->mt.fdclose(fd);
  fd = Open(p, DA_FD_RDONLY);
  // A read-only open has its own read method, so the same contents are read once more through that
  // path.
  EXPECT_EQ(fd->mt.fdread, &dareadp);
  EXPECT_EQ(ReadAll(fd), model);
  fd->mt.fdclose(fd);
}

TEST_F(FdIo, ReadsAtAndPastTheEnd) {
  testkit::TempDir d;
  Paths p({d.path()});
  DA_FD* fd = Create(p);
  std::string model;
  Append(fd, std::string(100, 'x'), model);
  fd->mt.fdclose(fd);
  struct Case {
    // The strict flags change the answer at the end of the file. Reading 50 bytes at 90 of 100
    // gives 10 bytes and success, or the same 10 bytes with DA_RC_SHORTREAD under DA_FD_STRICTLEN.
    // Reading at the end or beyond leaves the count alone and gives DA_RC_EOF, or DA_RC_EOFERR
    // under DA_FD_STRICTEOF.
    uint32_t flags;
    int64_t at;  // from the base offset
    int32_t size;
    hs_int32_t rc;
    int32_t got;  // -1: not set
  };
  const Case cases[] = {
      {DA_FD_RDWR, 100, 10, DA_RC_EOF, -1},
      {DA_FD_RDWR | DA_FD_STRICTEOF, 100, 10, DA_RC_EOFERR, -1},
      {DA_FD_RDWR, 90, 50, 0, 10},
      {DA_FD_RDWR | DA_FD_STRICTLEN, 90, 50, DA_RC_SHORTREAD, 10},
      {DA_FD_RDONLY, 100, 10, DA_RC_EOF, -1},
      {DA_FD_RDONLY | DA_FD_STRICTEOF, 150, 10, DA_RC_EOFERR, -1},
      {DA_FD_RDONLY, 90, 50, 0, 10},
      {DA_FD_RDONLY | DA_FD_STRICTLEN, 90, 50, DA_RC_SHORTREAD, 10},
  };
  for (const Case& c : cases) {
    fd = Open(p, c.flags);
    char buf[64];
    int32_t got = -1;
    EXPECT_EQ(fd->mt.fdread(fd, buf, c.size, fd->baseoff + c.at, &got), c.rc) << c.flags;
    EXPECT_EQ(got, c.got) << c.flags;
    EXPECT_EQ(fd->mt.fdread(fd, buf, 1, -1, &got), DA_RC_BADOFF);
    fd->mt.fdclose(fd);
  }
}

TEST_F(FdIo, WritePastTheEnd) {
  testkit::TempDir d;
  Paths p({d.path()});
  DA_FD* fd = Create(p);
  int64_t end = *fd->filesize;
  int64_t off = end + 100;
  // Without DA_FD_GROW a write may not leave a hole, and the refused call must not change the
  // size. With the flag, below, the hole of 100 bytes reads back as zeros.
  EXPECT_EQ(fd->mt.fdwrite(fd, "x", 1, &off), DA_RC_BADOFF);
  EXPECT_EQ(*fd->filesize, end);
  fd->mt.fdclose(fd);

  fd = Open(p, DA_FD_RDWR | DA_FD_GROW);
  off = end + 100;
  ASSERT_EQ(fd->mt.fdwrite(fd, "tail", 4, &off), 0);
  EXPECT_EQ(off, end + 100);  // a positioned write keeps its offset
  EXPECT_EQ(*fd->filesize, end + 104);
  EXPECT_EQ(ReadAll(fd), std::string(100, '\0') + "tail");
  // The new size is an offset from the start of the file, passed by address, not an amount to add.
  // It leaves 20000 bytes of data, of which the first 104 were there before.
  int64_t grow = end + 20000;
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDGROW, &grow), 0);
  EXPECT_EQ(*fd->filesize, grow);
  std::string all = ReadAll(fd);
  EXPECT_EQ(all.substr(104), std::string(20000 - 104, '\0'));
  fd->mt.fdclose(fd);
}

TEST_F(FdIo, TruncateInsideTheSecondPartition) {
  testkit::TempDir d1, d2, d3;
  Paths p({d1.path(), d2.path(), d3.path()});
  DA_FD* fd = Create(p);
  std::string model;
  Append(fd, std::string(1000, 'a'), model);
  fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr);
  Append(fd, std::string(1000, 'b'), model);
  fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr);
  Append(fd, std::string(1000, 'c'), model);
  ASSERT_EQ(List(d3.path()).size(), 1u);
  int64_t oldend = *fd->filesize;
  // The cut falls 500 bytes into the second partition, so the first stays whole, the second is
  // shortened and the third is deleted. Opening again shows that the new partition count also
  // holds on disk.
  int64_t cut = fd->baseoff + 1500;
  ASSERT_EQ(fd->mt.fdtrunc(fd, cut), 0);
  EXPECT_TRUE(List(d3.path()).empty());
  EXPECT_EQ(Parts(fd), 2);
  EXPECT_EQ(*fd->filesize, cut);
  char buf[8];
  int32_t got;
  EXPECT_EQ(fd->mt.fdread(fd, buf, 8, oldend, &got), DA_RC_EOF);
  EXPECT_EQ(fd->mt.fdtrunc(fd, fd->baseoff - 1), DA_RC_INVALID);  // never into the FIB
  fd->mt.fdclose(fd);
  fd = Open(p, DA_FD_RDWR);
  EXPECT_EQ(Parts(fd), 2);
  EXPECT_EQ(ReadAll(fd), model.substr(0, 1500));
  fd->mt.fdclose(fd);
}

TEST_F(FdIo, MappedWindows) {
  testkit::TempDir d;
  // Both paths lead to the same directory, one with a trailing slash, so the partitions all land
  // there.
  Paths p({d.path(), d.path() + "/"});
  DA_FD* fd = Create(p);
  long page = sysconf(_SC_PAGESIZE);
  // Mappings start on page boundaries. With an aligned base offset, data that is whole pages long
  // also ends on such a boundary in the first partition.
  ASSERT_EQ(fd->baseoff % page, 0);
  std::mt19937 rng(7);
  std::string model;
  Append(fd, Random(rng, 2 * (size_t)page), model);
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr), 0);
  Append(fd, Random(rng, 2 * (size_t)page), model);
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr), 0);
  Append(fd, Random(rng, 100), model);
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr), 0);
  Append(fd, Random(rng, 50), model);

  // Inside one partition: the address of the offset asked for.
  void* addr = nullptr;
  int64_t len = 0;
  // 5000 is not a multiple of a page size that is a power of two, so the address returned has to
  // point into the mapping and not at its start.
  ASSERT_EQ(fd->mt.fdmmap(fd, fd->baseoff + 5000, 10, &addr, &len), 0);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(std::string((char*)addr, 10), model.substr(5000, 10));
  memcpy(addr, "MAPPED", 6);  // a writable descriptor maps shared
  char buf[6];
  int32_t got;
  ASSERT_EQ(fd->mt.fdread(fd, buf, 6, fd->baseoff + 5000, &got), 0);
  EXPECT_EQ(std::string(buf, 6), "MAPPED");
  model.replace(5000, 6, "MAPPED");
  ASSERT_EQ(fd->mt.fdunmap(fd, fd->baseoff + 5000, 10, addr), 0);
  // The window is already gone, so giving it back a second time is refused.
  EXPECT_EQ(fd->mt.fdunmap(fd, fd->baseoff + 5000, 10, addr), DA_RC_INVALID);

  // Across partitions whose earlier pieces end on page boundaries.
  int64_t at = 2 * page - 100;
  ASSERT_EQ(fd->mt.fdmmap(fd, fd->baseoff + at, 300, &addr, &len), 0);
  EXPECT_EQ(std::string((char*)addr, 300), model.substr((size_t)at, 300));
  ASSERT_EQ(fd->mt.fdunmap(fd, fd->baseoff + at, 300, addr), 0);
  // The last piece may end anywhere.
  at = 2 * page + 10;
  ASSERT_EQ(fd->mt.fdmmap(fd, fd->baseoff + at, 2 * page + 40, &addr, &len), 0);
  EXPECT_EQ(len, 2 * page + 40);
  EXPECT_EQ(std::string((char*)addr, (size_t)len), model.substr((size_t)at, (size_t)len));
  ASSERT_EQ(fd->mt.fdunmap(fd, fd->baseoff + at, len, addr), 0);
  // Size 0 runs to the end of the file.
  at = 4 * page + 110;
  ASSERT_EQ(fd->mt.fdmmap(fd, fd->baseoff + at, 0, &addr, &len), 0);
  EXPECT_EQ(len, (int64_t)model.size() - at);
  EXPECT_EQ(std::string((char*)addr, (size_t)len), model.substr((size_t)at));
  ASSERT_EQ(fd->mt.fdunmap(fd, fd->baseoff + at, 0, addr), 0);
  // A piece that does not end on a page boundary cannot be followed.
  at = 4 * page + 50;
  EXPECT_EQ(fd->mt.fdmmap(fd, fd->baseoff + at, 100, &addr, &len), DA_RC_MMAP);
  EXPECT_EQ(fd->mt.fdmmap(fd, *fd->filesize, 1, &addr, &len), DA_RC_INVALID);
  fd->mt.fdclose(fd);

  // A read-only descriptor maps a private copy.
  fd = Open(p, DA_FD_RDONLY);
  ASSERT_EQ(fd->mt.fdmmap(fd, fd->baseoff + 100, 20, &addr, &len), 0);
  EXPECT_EQ(std::string((char*)addr, 20), model.substr(100, 20));
  ASSERT_EQ(fd->mt.fdunmap(fd, fd->baseoff + 100, 20, addr), 0);
  fd->mt.fdclose(fd);
}

// ---------------------------------------------------------------- full paths
// Replaces the table's pwrite and statvfs: directories named full refuse
// writes beyond a file's end (or every write with `rewrites`) with ENOSPC,
// and report no free space when `reportfull` is set.
struct FullDirs {
  // The I/O table takes plain function pointers with no object behind them, so the settings are
  // static. Two of these objects at the same time would share them.
  static inline std::vector<std::string> dirs;
  static inline bool rewrites = false;
  static inline bool reportfull = false;

  // Matches the directory itself or something below it. The slash is part of the comparison, so
  // "/tmp/a" does not match "/tmp/ab/x".
  static bool InFull(const std::string& path) {
    for (const std::string& d : dirs)
      if (path.compare(0, d.size() + 1, d + "/") == 0 || path == d) return true;
    return false;
  }
  // Finds a descriptor's file name through Linux's /proc. readlink adds no terminator, so the
  // string is built from the length it returns, and a failure gives an empty string.
  static std::string PathOf(int fd) {
    char link[64], buf[DA_MAXPATH];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
  }
  static ssize_t Pwrite(int fd, const void* b, size_t n, off_t o) {
    struct stat sb;
    // A write counts as growth when it ends beyond the current size. In a file of 1000 bytes, 4
    // bytes at 996 pass and 4 bytes at 997 fail. The whole write is refused, never part of it.
    if (InFull(PathOf(fd)) && fstat(fd, &sb) == 0 && (rewrites || o + (off_t)n > sb.st_size)) {
      errno = ENOSPC;
      return -1;
    }
    return pwrite(fd, b, n, o);
  }
  static int Statvfs(const char* path, struct statvfs* s) {
    int r = statvfs(path, s);
    std::string p(path);
    // The library's paths may end in a slash while the listed directories do not, so it is removed
    // before comparing.
    if (!p.empty() && p.back() == '/') p.pop_back();
    if (r == 0 && reportfull && InFull(p)) s->f_bavail = 0;
    return r;
  }

  explicit FullDirs(std::vector<std::string> d, bool rw = false, bool report = true) {
    dirs = std::move(d);
    rewrites = rw;
    reportfull = report;
    _UIODT.xxpwrite = Pwrite;
    _UIODT.xxstatvfs = Statvfs;
  }
  ~FullDirs() {
    datrace(0);
    // With no directories listed nothing counts as full, so both functions then act just like the
    // calls they replace.
    dirs.clear();
  }
};

TEST_F(FdIo, FullPathMovesTheWriteToTheNextPath) {
  testkit::TempDir d1, d2;
  Paths p({d1.path(), d2.path()});
  DA_FD* fd = Create(p);
  std::string model;
  Append(fd, std::string(100, 'a'), model);
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr), 0);  // partition 1 on d2
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr), 0);  // partition 2 on d1, empty
  ASSERT_EQ(List(d1.path()).size(), 2u);
  // The first directory now holds partition 0, which has the data, and partition 2, which is still
  // empty. The second name listed is that empty one, and it is the one the next append has to
  // write to.
  std::string p2 = List(d1.path())[1];
  {
    FullDirs full({d1.path()});
    testkit::CaptureStdout out;
    Append(fd, std::string(500, 'b'), model);
    EXPECT_NE(out.Finish().find("dawritp: HSENOSPC rewrite=0"), std::string::npos);
  }
  EXPECT_EQ(Parts(fd), 3);
  EXPECT_FALSE(Exists(d1.path() + "/" + p2));  // the empty partition was deleted
  EXPECT_TRUE(Exists(d2.path() + "/" + p2));   // and made again on the next path
  // The file holds the 500 bytes and nothing else, so the write moved as a whole and nothing of it
  // stayed on the full path.
  EXPECT_EQ(FileText(d2.path() + "/" + p2), std::string(500, 'b'));
  EXPECT_EQ(ReadAll(fd), model);
  fd->mt.fdclose(fd);
  fd = Open(p, DA_FD_RDWR);
  EXPECT_EQ(ReadAll(fd), model);
  fd->mt.fdclose(fd);
}

TEST_F(FdIo, EveryPathFull) {
  testkit::TempDir d1, d2;
  Paths p({d1.path(), d2.path()});
  DA_FD* fd = Create(p);
  int64_t end = *fd->filesize;
  {
    // The file systems claim room, but every new byte is refused.
    FullDirs full({d1.path(), d2.path()}, false, false);
    testkit::CaptureStdout out;
    int64_t off = -1;
    EXPECT_EQ(fd->mt.fdwrite(fd, "data", 4, &off), DA_RC_NOSPACE);
    std::string o = out.Finish();
    EXPECT_NE(o.find("dawritp: PATH LOOP: ntry=2 numpath=2 "), std::string::npos) << o;
    EXPECT_NE(o.find("dawritp: Write failed: File="), std::string::npos) << o;
  }
  EXPECT_EQ(Parts(fd), 1);
  EXPECT_EQ(*fd->filesize, end);
  EXPECT_EQ(List(d1.path()).size(), 1u);
  EXPECT_TRUE(List(d2.path()).empty());
  {
    // File systems that say they are full: no partition is even made.
    FullDirs full({d1.path(), d2.path()}, false, true);
    testkit::CaptureStdout out;
    int64_t off = -1;
    EXPECT_EQ(fd->mt.fdwrite(fd, "data", 4, &off), DA_RC_NOSPACE);
  }
  EXPECT_EQ(Parts(fd), 1);
  fd->mt.fdclose(fd);
}

TEST_F(FdIo, RewriteThatMeetsAFullFileSystemKeepsTheRest) {
  testkit::TempDir d1, d2;
  Paths p({d1.path(), d2.path()});
  DA_FD* fd = Create(p);
  std::string model;
  Append(fd, std::string(1000, 'a'), model);
  {
    // Here even writes inside the existing file are refused. The second path has room, but the
    // four bytes belong to the partition on the first, so the call must report the lack of space
    // and leave the count and contents as they were.
    FullDirs full({d1.path()}, true);
    testkit::CaptureStdout out;
    int64_t off = fd->baseoff + 10;
    EXPECT_EQ(fd->mt.fdwrite(fd, "zzzz", 4, &off), DA_RC_NOSPACE);
  }
  EXPECT_EQ(Parts(fd), 1);
  EXPECT_EQ(ReadAll(fd), model);
  fd->mt.fdclose(fd);
}

TEST_F(FdIo, FileSizeLimitRollsOverInAChild) {
  testkit::TempDir d;
  std::string dir = d.path();
  // The file size limit and the ignored signal apply to a whole process, and a lowered hard limit
  // cannot be raised again without privileges. A child process keeps both away from the other
  // tests.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit rl = {65536, 65536};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(2);
    // By default this signal ends the process when a write meets the limit. Ignored, it lets the
    // write fail with an error that the library can act on. The I/O layer is then stopped and
    // started again with the limit in place.
    signal(SIGXFSZ, SIG_IGN);
    daiotrm();
    daioini();
    // Holds the first failure. Each step has its own number, which the parent sees as the exit
    // status, and the !code tests skip the steps after a failure.
    int code = 0;
    {
      Paths p({dir});
      DA_FDSTR r = Req("t.mdf", p, DA_FD_RDWR | DA_FD_CREATE);
      DA_FD* fd = nullptr;
      if (dafdopn(&r, &fd) != 0) _exit(3);
      std::mt19937 rng(3);
      std::string model;
      // 25 chunks of 9000 are 225000 bytes, which cannot fit in fewer than four files of 65536.
      // The eighth chunk is the first to cross the limit, since seven take 63000, so writes that
      // span two partitions are covered too.
      for (int i = 0; i < 25 && !code; i++) {
        std::string chunk = Random(rng, 9000);
        int64_t off = -1;
        if (fd->mt.fdwrite(fd, chunk.data(), 9000, &off) != 0) code = 4;
        model += chunk;
      }
      if (!code && Parts(fd) < 3) code = 5;
      for (int op = 0; op < 200 && !code; op++) {
        int64_t at = (int64_t)(rng() % model.size());
        // Cut off at the end of the data, so these writes replace bytes and never lengthen the
        // file. The position is below the size, which keeps the length at 1 or more.
        int32_t len = (int32_t)std::min<int64_t>(1 + rng() % 20000, (int64_t)model.size() - at);
        std::string data = Random(rng, (size_t)len);
        int64_t off = fd->baseoff + at;
        if (fd->mt.fdwrite(fd, data.data(), len, &off) != 0) code = 6;
        model.replace((size_t)at, (size_t)len, data);
      }
      if (!code && ReadAll(fd) != model) code = 7;
      fd->mt.fdclose(fd);
      DA_FDSTR o = Req("t.mdf", p, DA_FD_RDONLY);
      if (!code && dafdopn(&o, &fd) != 0) code = 8;
      if (!code && ReadAll(fd) != model) code = 9;
      if (!code) fd->mt.fdclose(fd);
    }
    // Leaves without running destructors, so the child's copy of the temporary directory object
    // does not remove the files that the parent lists below.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(List(dir).size(), 3u);
}

}  // namespace fdio_test
