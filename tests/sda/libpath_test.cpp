/*
 * Writes path records to a scratch file and reads them back, both well-formed ones and ones
 * damaged on purpose. StorePath appends a record at an offset and moves the offset past it,
 * LoadPath turns a record into a list of paths with a status for each, and CheckPath turns those
 * statuses and the access rights into a result and a log line. The fixture keeps one descriptor
 * open on the scratch file, and tests compare its bytes or place their own there. Lists that
 * LoadPath returns are released with dafrepv.
 */
#include <fcntl.h>

#include <atomic>

#include "libtest.h"

namespace libpath_test {

using namespace libtest;

class PathRecord : public Storage {
 protected:
  void SetUp() override {
    Storage::SetUp();
    file_ = tmp_.path() + "/records";
    fd_ = open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    close(fd_);
    Storage::TearDown();
  }
  std::string Bytes() { return sdatest::FileText(file_); }
  // Writes at a given offset without moving the file position. The file is not shortened, so a
  // test that needs a shorter record truncates first.
  void Put(off_t off, const std::string& bytes) {
    ASSERT_EQ(pwrite(fd_, bytes.data(), bytes.size(), off), (ssize_t)bytes.size());
  }

  testkit::TempDir tmp_;
  testkit::TempDir a_, b_;
  std::string file_;
  int fd_ = -1;
};

TEST_F(PathRecord, StoreAndLoad) {
  sdatest::Paths p({a_.path(), b_.path()});
  int64_t off = 272;
  uint32_t flags = 0;
  ASSERT_EQ(StorePath(fd_, DA_PMODLINEAR, DA_LFO_RDWR, p.n, p.v, &off, &flags), 0);
  std::string a = a_.path() + "/", b = b_.path() + "/";
  // Two paths take 16 bytes of head and a 4-byte length before each. With two 20-character paths
  // the offset moves from 272 to 336, where a next record would start.
  EXPECT_EQ(off, 272 + 16 + 4 + (int64_t)a.size() + 4 + (int64_t)b.size());
  EXPECT_EQ(flags, (uint32_t)DA_LIBF_NOTUFS);
  EXPECT_EQ(Bytes().substr(272), Record(1, 0, 272, {a, b}));

  int32_t n = -1;
  DA_PATHINFO* v = nullptr;
  flags = 0;
  ASSERT_EQ(LoadPath(fd_, DA_PMODANY, 272, &n, &v, &flags), 0);
  EXPECT_EQ(Texts(n, v), (std::vector<std::string>{a, b}));
  EXPECT_EQ(v[0].status, 0);
  EXPECT_EQ(flags, (uint32_t)DA_LIBF_NOTUFS);
  dafrepv(n, v);
  // A record stored as linear is accepted for its own mode as well as for DA_PMODANY;
  // ModeMismatchAndEmptyRecords shows it refused for another.
  ASSERT_EQ(LoadPath(fd_, DA_PMODLINEAR, 272, &n, &v, &flags), 0);
  dafrepv(n, v);
}

TEST_F(PathRecord, StripesOnlyInAFileMadeForThem) {
  sdatest::Paths p({a_.path(), b_.path()});
  // Set back to 0 before each store, so the same record is overwritten. Its second word is the
  // stripe count: 2 for two paths in a new file, and 0 when the file existed before or the list is
  // linear.
  int64_t off = 0;
  uint32_t flags = 0;
  ASSERT_EQ(StorePath(fd_, DA_PMODSTRIPED, DA_LFO_CREATED, p.n, p.v, &off, &flags), 0);
  EXPECT_EQ(sdatest::Field<int32_t>(Bytes(), 4), 2);
  off = 0;
  ASSERT_EQ(StorePath(fd_, DA_PMODSTRIPED, DA_LFO_RDWR, p.n, p.v, &off, &flags), 0);
  EXPECT_EQ(sdatest::Field<int32_t>(Bytes(), 0), 2);
  EXPECT_EQ(sdatest::Field<int32_t>(Bytes(), 4), 0);
  off = 0;
  ASSERT_EQ(StorePath(fd_, DA_PMODLINEAR, DA_LFO_CREATED, p.n, p.v, &off, &flags), 0);
  EXPECT_EQ(sdatest::Field<int32_t>(Bytes(), 4), 0);
}

TEST_F(PathRecord, ModeMismatchAndEmptyRecords) {
  Put(0, Record(1, 0, 0, {}));
  int32_t n = -1;
  // Starts as a non-null value to show that an empty record clears the pointer and does not leave
  // it untouched.
  DA_PATHINFO* v = (DA_PATHINFO*)1;
  uint32_t flags = 0;
  EXPECT_EQ(LoadPath(fd_, DA_PMODANY, 0, &n, &v, &flags), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(v, nullptr);
  Put(0, Record(1, 0, 0, {a_.path() + "/"}));
  EXPECT_EQ(LoadPath(fd_, DA_PMODSTRIPED, 0, &n, &v, &flags), DA_RC_INVALID);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(flags, 0u);
}

// Records a file could hold: each refused before anything is allocated
// for what it claims.
TEST_F(PathRecord, UntrustedCountsAndLengths) {
  std::string a = a_.path() + "/";
  auto word = [](int32_t v) { return std::string((const char*)&v, 4); };
  std::string good = Record(1, 0, 0, {a});
  struct Case {
    const char* what;
    std::string bytes;
    hs_int32_t rc;
  };
  // The four head words are mode, stripes, path count and the distance to the first path, 16 when
  // it follows directly. Both limits of 1024 are tested with 1025 and enough bytes behind them, so
  // that the limit itself refuses and not the file's size. A negative count is read as an empty
  // list.
  const Case cases[] = {
      {"huge count", word(1) + word(0) + word(0x7FFFFFFF) + word(16) + good.substr(16),
       DA_RC_BADLIBF},
      {"count above the bytes", word(1) + word(0) + word(100) + word(16) + good.substr(16),
       DA_RC_BADLIBF},
      {"second path missing", word(1) + word(0) + word(2) + word(16) + good.substr(16),
       DA_RC_PATHREAD},
      {"count above 1024", word(1) + word(0) + word(1025) + word(16) + std::string(1025 * 5, 'x'),
       DA_RC_BADLIBF},
      {"first path beyond the file", word(1) + word(0) + word(1) + word(0x7FFFFFF0) +
       good.substr(16), DA_RC_BADLIBF},
      {"zero length", word(1) + word(0) + word(1) + word(16) + word(0) + "x", DA_RC_BADLIBF},
      {"negative length", word(1) + word(0) + word(1) + word(16) + word(-4) + "abcd",
       DA_RC_BADLIBF},
      {"length beyond the file", word(1) + word(0) + word(1) + word(16) + word(100) + a,
       DA_RC_BADLIBF},
      {"length above 1024", word(1) + word(0) + word(1) + word(16) + word(1025) +
       std::string(1025, 'x'), DA_RC_BADLIBF},
      {"second path cut off", word(1) + word(0) + word(2) + word(16) + good.substr(16) +
       word(3) + "ab", DA_RC_BADLIBF},
      {"negative count", word(1) + word(0) + word(-3) + word(16), 0},
  };
  for (const Case& c : cases) {
    // Emptied first, or the tail of a longer earlier case could supply the bytes this one is meant
    // to lack.
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    Put(0, c.bytes);
    int32_t n = -1;
    DA_PATHINFO* v = nullptr;
    uint32_t flags = 0;
    EXPECT_EQ(LoadPath(fd_, DA_PMODANY, 0, &n, &v, &flags), c.rc) << c.what;
    EXPECT_EQ(n, 0) << c.what;
    EXPECT_EQ(v, nullptr) << c.what;
  }
  // A head cut short, or no record at the offset.
  ASSERT_EQ(ftruncate(fd_, 0), 0);
  Put(0, good.substr(0, 10));
  int32_t n = -1;
  DA_PATHINFO* v = nullptr;
  uint32_t flags = 0;
  EXPECT_EQ(LoadPath(fd_, DA_PMODANY, 0, &n, &v, &flags), DA_RC_PATHREAD);
  EXPECT_EQ(LoadPath(fd_, DA_PMODANY, 4096, &n, &v, &flags), DA_RC_PATHREAD);
  EXPECT_EQ(LoadPath(fd_, DA_PMODANY, -1, &n, &v, &flags), DA_RC_PATHREAD);
}

TEST_F(PathRecord, MissingDirectoryLoadsWithItsStatus) {
  std::string gone = tmp_.path() + "/gone/";
  Put(0, Record(1, 0, 0, {gone}));
  int32_t n = 0;
  DA_PATHINFO* v = nullptr;
  uint32_t flags = 0;
  ASSERT_EQ(LoadPath(fd_, DA_PMODANY, 0, &n, &v, &flags), 0);
  ASSERT_EQ(n, 1);
  // Loading succeeds although the directory is missing; the problem is noted on the path. It
  // becomes a failure and a log line when CheckPath looks at the list.
  EXPECT_EQ(v[0].status, DA_RC_NOTFOUND);
  testkit::CaptureStdout out;
  EXPECT_EQ(CheckPath("DATAPATH", DA_CKP_READ, n, v), DA_RC_NOTFOUND);
  std::string log = out.Finish();
  EXPECT_NE(log.find("DATAPATH: Path " + gone + " is invalid: Reason="), std::string::npos) << log;
  dafrepv(n, v);
}

TEST_F(PathRecord, CheckPathAccess) {
  sdatest::Paths p({a_.path(), b_.path()});
  testkit::CaptureStdout out;
  EXPECT_EQ(CheckPath("METAPATH", DA_CKP_STATUS, p.n, p.v), 0);
  EXPECT_EQ(CheckPath("METAPATH", DA_CKP_READ, p.n, p.v), 0);
  EXPECT_EQ(CheckPath("WORKPATH", DA_CKP_RDWR, p.n, p.v), 0);
  EXPECT_EQ(out.Finish(), "");
  std::string dir = a_.path() + "/";
  chmod(a_.path().c_str(), 0555);
  chmod(b_.path().c_str(), 0777);
  // The statuses are examined inside the child, because what it writes into the list does not
  // reach the parent's copy.
  std::string r = InChild(
      [&]() -> std::string {
        testkit::CaptureStdout cap;
        hs_int32_t rc = CheckPath("WORKPATH", DA_CKP_RDWR, p.n, p.v);
        std::string log = cap.Finish();
        if (rc != DA_RC_ACCESS) return "rc " + std::to_string(rc);
        if (p.v[0].status != DA_RC_ACCESS || p.v[1].status != 0) return "statuses";
        if (log.find("WORKPATH: " + dir + " does not grant read+write access to proxy.\n") ==
            std::string::npos)
          return "log: " + log;
        return "";
      },
      true);
  chmod(a_.path().c_str(), 0700);
  EXPECT_EQ(r, "");
}

// A write that fails part-way cuts the record off again.
std::atomic<int> gWrites{0};
// The number of the write that fails, counted from 1, as the counter is raised before the
// comparison.
int gFailAt = 0;
int gErrno = 0;
ssize_t FailingWrite(int fd, const void* buf, size_t n, off_t off) {
  if (++gWrites == gFailAt) {
    errno = gErrno;
    return -1;
  }
  return pwrite(fd, buf, n, off);
}

TEST_F(PathRecord, FailedWriteCutsTheRecord) {
  sdatest::Paths p({a_.path(), b_.path()});
  Put(0, std::string(100, 'h'));
  for (int err : {ENOSPC, EIO}) {
    gWrites = 0;
    // The first three writes go through, so part of the record may be in the file when the fourth
    // fails. The file must end up with its 100 original bytes, and the offset must stay at 100.
    gFailAt = 4;
    gErrno = err;
    _UIODT.xxpwrite = FailingWrite;
    int64_t off = 100;
    uint32_t flags = 0;
    hs_int32_t rc = StorePath(fd_, DA_PMODLINEAR, DA_LFO_RDWR, p.n, p.v, &off, &flags);
    datrace(0);
    EXPECT_EQ(rc, err == ENOSPC ? DA_RC_NOSPACE : DA_RC_WRITEFAIL);
    EXPECT_EQ(off, 100);
    EXPECT_EQ(Bytes(), std::string(100, 'h'));
  }
}

}  // namespace libpath_test
