// Sort spill files: names, exclusive owner-only creation in the work path,
// placement by seed, runs written directly, through a pointer array and
// through the transfer buffer and read back, long records, read failures.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dafio.h"
#include "dagcb.h"
#include "dahelp.h"
#include "op.h"
#include "srfile.h"
#include "srtest.h"
#include "testkit.h"
#include "tkfile.h"

namespace srfile_test {

using srtest::List;

using testkit::FileText;

// Storage started and a private option block whose WORKPATH names the
// test's directories.  Some cases leave files there on purpose.
class SrFile : public srtest::SortOptionsEnv {
 protected:
  // The file name that partition 0 of a spill file of that name has.
  static std::string Part0(const std::string& name) {
    // EXPECT is used here because a fatal ASSERT can stand only in a function returning void, and
    // this one returns a string.
    char out[DA_MAXPATH];
    EXPECT_GT(damkpfn(out, DA_FD_SELFHOSTED, name.c_str(), 0, "0", 0), 0);
    return out;
  }
  // The spill-file name of a sequence number.
  static std::string Name(uint32_t seq) {
    // Builds the name from the process id and the number, each as eight upper-case hex digits, so
    // a test can work out in advance which name a given sequence number leads to.
    char name[80];
    snprintf(name, sizeof name, "ryxosr_%8.8X.%8.8X", (unsigned)getpid(), seq);
    return name;
  }
};

TEST_F(SrFile, IsCreatedOwnerOnlyInTheWorkPathAndDeletedOnClose) {
  SR_PARMS p = Parms(4, 8);
  SR_FILE* f = sr_file_init(&p);
  ASSERT_NE(f, nullptr);
  char prefix[32];
  snprintf(prefix, sizeof prefix, "ryxosr_%8.8X.", (unsigned)getpid());
  EXPECT_EQ(std::string(f->filename).rfind(prefix, 0), 0u) << f->filename;
  // Seven characters of "ryxosr_", eight hex digits, a dot and eight more digits: 7 + 8 + 1 + 8 =
  // 24.
  EXPECT_EQ(strlen(f->filename), 24u);
  std::vector<std::string> files = List(dir_.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], Part0(f->filename));
  struct stat sb;
  // lstat does not follow links, so a symbolic link at this name would fail the regular-file check
  // below instead of passing as its target.
  ASSERT_EQ(lstat((dir_.path() + "/" + files[0]).c_str(), &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  // The mask drops the file type and keeps the permission bits together with setuid, setgid and
  // sticky, so none of those may be set either.
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
  // The record is key plus data, 4 + 8 = 12 bytes. The buffer holds whole records only: 32768 / 12
  // gives 2730 records, which is 32760 bytes, and the last 8 bytes of the 32768 stay unused.
  EXPECT_EQ(f->binreclen, 12);
  EXPECT_EQ(f->binblkfac, 32768 / 12);
  EXPECT_EQ(f->binbufsize, 32768 / 12 * 12);
  EXPECT_EQ(f->xferbuf, nullptr);
  // The write position starts at the base offset, not at 0; sizes and truncations in the later
  // tests count from there too.
  EXPECT_EQ(f->offset, f->fd->baseoff);
  sr_file_term(f);
  EXPECT_TRUE(List(dir_.path()).empty());
  sr_file_term(nullptr);
}

TEST_F(SrFile, TwoFilesNeverShareAName) {
  // All twenty files stay open until the names are compared, so no name becomes free again in
  // between. The set drops duplicates, so a size of 20 means twenty different names.
  std::vector<SR_FILE*> files;
  std::set<std::string> names;
  SR_PARMS p = Parms(8, 0);
  for (int i = 0; i < 20; i++) {
    SR_FILE* f = sr_file_init(&p);
    ASSERT_NE(f, nullptr);
    names.insert(f->filename);
    files.push_back(f);
  }
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(List(dir_.path()).size(), 20u);
  for (SR_FILE* f : files) sr_file_term(f);
  EXPECT_TRUE(List(dir_.path()).empty());
}

// Names already taken, by a file with data or by a link to someone's file,
// are skipped; neither is opened, written or deleted.
TEST_F(SrFile, ExistingNamesAreSkippedAndLeftIntact) {
  std::string victim = dir_.Write("victim", "not for the sort");
  // The next three names the process draws.
  uint32_t seq = dagenseq();
  std::string taken1 = Name(seq + 1), taken2 = Name(seq + 2);
  std::string p1 = dir_.path() + "/" + Part0(taken1);
  std::string p2 = dir_.path() + "/" + Part0(taken2);
  {
    std::ofstream o(p1, std::ios::binary);
    o << "someone else's data";
  }
  // Creating the file through this link would land in the victim file, which the content check at
  // the end would show.
  ASSERT_EQ(symlink(victim.c_str(), p2.c_str()), 0);
  SR_PARMS p = Parms(4, 4);
  SR_FILE* f = sr_file_init(&p);
  ASSERT_NE(f, nullptr);
  // The third number proves that each taken name cost exactly one draw.
  EXPECT_EQ(std::string(f->filename), Name(seq + 3));
  // A record is really written, so that a file opened by mistake would have changed contents and
  // not just a changed name.
  SR_BIN* b = sor_bin_save(f, "abcdefgh", 1, 8);
  ASSERT_NE(b, nullptr);
  sr_file_delete(b);
  sr_file_term(f);
  EXPECT_EQ(FileText(p1), "someone else's data");
  struct stat sb;
  ASSERT_EQ(lstat(p2.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISLNK(sb.st_mode));
  EXPECT_EQ(FileText(victim), "not for the sort");
  // The victim, the taken file and the link remain; the sort's own file is gone.
  EXPECT_EQ(List(dir_.path()).size(), 3u);
}

TEST_F(SrFile, TheSeedChoosesTheFirstPath) {
  testkit::TempDir other;
  SetWorkPath({dir_.path(), other.path()});
  struct Case {
    int flags;
    int ranplace;
    int dir;
  };
  // With two paths the expected directory agrees with the seed modulo 2: 1 gives 1, 2 gives 0,
  // 65533 gives 1. Without SR_RANPLACE the seed 1 has no effect and the first path is taken.
  const Case cases[] = {{SR_RANPLACE, 1, 1}, {SR_RANPLACE, 2, 0}, {SR_RANPLACE, 65533, 1},
                        {0, 1, 0},           {SR_RANPLACE, 0, 0}};
  for (const Case& c : cases) {
    SR_PARMS p = Parms(4, 4);
    p.flags = c.flags;
    p.ranplace = c.ranplace;
    SR_FILE* f = sr_file_init(&p);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(List(dir_.path()).size(), c.dir == 0 ? 1u : 0u) << c.ranplace;
    EXPECT_EQ(List(other.path()).size(), c.dir == 1 ? 1u : 0u) << c.ranplace;
    // Closing deletes the file, so the counts of the next case start from two empty directories.
    sr_file_term(f);
  }
}

TEST_F(SrFile, AMissingWorkPathGivesNoFile) {
  SetWorkPath({dir_.path() + "/missing"});
  SR_PARMS p = Parms(4, 4);
  testkit::CaptureStdout out;
  EXPECT_EQ(sr_file_init(&p), nullptr);
  out.Finish();
  // Nor do record lengths that describe no record.
  SetWorkPath({dir_.path()});
  // The pairs -1, 5 and 5, -1 both add up to a plausible 4, so each length has to be checked and
  // not only the sum. The last pair adds up to more than a 32-bit int can hold.
  for (auto [k, a] : {std::pair{0, 0}, {-1, 5}, {5, -1}, {0x7FFFFFFF, 1}}) {
    SR_PARMS q = Parms(k, a);
    EXPECT_EQ(sr_file_init(&q), nullptr) << k << " " << a;
  }
  EXPECT_TRUE(List(dir_.path()).empty());
}

// Runs of several sizes, saved directly and through a pointer array, read
// back interleaved: each gives back its records in order.
struct RunCase {
  const char* what;
  uint32_t binbufsize;
  uint32_t xfersize;  // 0: no transfer buffer
  // Bit 1 turns the transfer buffer off even when a size is set.
  uint32_t xferflags;
  int reclen;
};

class SrRuns : public SrFile, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SrRuns, ReadBackEqualWhatWasWritten) {
  const RunCase& c = GetParam();
  SetInt("BINBUFSIZE", c.binbufsize);
  if (c.xfersize) {
    SetInt("TRANSFERSIZE", c.xfersize);
    SetInt("TRANSFERQUANTUM", 512);
    SetInt("TRANSFERFLAGS", c.xferflags);
  }
  SR_PARMS p = Parms(4, c.reclen - 4);
  SR_FILE* f = sr_file_init(&p);
  ASSERT_NE(f, nullptr);
  bool xfer = c.xfersize && !(c.xferflags & 1);
  EXPECT_EQ(f->xferbuf != nullptr, xfer);
  std::mt19937 rng(c.reclen);
  // Even positions (0, 7 and 3 records) are saved directly, odd ones (1, 1000 and 250) through
  // pointers. The empty run comes first, so the run after it starts at the same file position.
  const int sizes[] = {0, 1, 7, 1000, 3, 250};
  std::vector<std::string> runs;
  std::vector<SR_BIN*> bins;
  std::string whole;
  int i = 0;
  for (int n : sizes) {
    std::string data((size_t)n * (size_t)c.reclen, '\0');
    for (char& ch : data) ch = (char)rng();
    SR_BIN* b;
    if (i++ % 2 == 0) {
      b = sor_bin_save(f, data.data(), n, c.reclen);
      runs.push_back(data);
    } else {
      // Through pointers, in reverse order.
      std::vector<char*> ptrs;
      // The pointers run backwards through the data, so a writer that copied the block as it lies
      // would fail. For 250 records of 12 bytes the first pointer is at byte 2988 and the last at
      // 0.
      for (int r = n - 1; r >= 0; r--) ptrs.push_back(data.data() + (size_t)r * (size_t)c.reclen);
      b = sor_bin_save_ptr(f, data.data(), n, c.reclen, ptrs.data());
      std::string rev;
      for (char* q : ptrs) rev.append(q, (size_t)c.reclen);
      runs.push_back(rev);
    }
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, (int64_t)n * c.reclen);
    bins.push_back(b);
    // Flushed after each run so that the file size can be compared with the bytes saved so far;
    // otherwise part of them could still be in the transfer buffer.
    ASSERT_EQ(sr_file_flush(f), 0);
    whole += runs.back();
    if (xfer) {
      EXPECT_EQ(f->xferwroffset, *f->fd->filesize);
    }
    EXPECT_EQ(*f->fd->filesize, f->fd->baseoff + (int64_t)whole.size());
  }
  // Round robin over the runs, one record each.
  std::vector<std::string> got(runs.size());
  bool any = true;
  while (any) {
    any = false;
    // Taking one record from each run in turn makes every bin keep its own position. A finished
    // run is asked again in each later round, until the one with 1000 records ends, and must go on
    // answering 0.
    for (size_t r = 0; r < bins.size(); r++) {
      char* rec = nullptr;
      int len = sor_bin_read(bins[r], &rec);
      ASSERT_GE(len, 0);
      if (len == 0) continue;
      ASSERT_EQ(len, c.reclen);
      got[r].append(rec, (size_t)len);
      any = true;
    }
  }
  for (size_t r = 0; r < runs.size(); r++) EXPECT_EQ(got[r], runs[r]) << "run " << r;
  char* rec = nullptr;
  EXPECT_EQ(sor_bin_read(bins[3], &rec), 0);
  // The whole file in sequence.
  std::string seq;
  // For most record lengths a read of this size ends inside a record: with 12 bytes it covers 64
  // records and 9 bytes. The sequential read must therefore not depend on record borders.
  std::vector<char> buf(777);
  for (;;) {
    int n = 0;
    int rc = sr_file_read(f, buf.data(), (int)buf.size(), &n);
    // The byte count ends the loop, not the return code. A read that failed without giving bytes
    // would show as a short result in the comparison below.
    if (n <= 0) break;
    ASSERT_EQ(rc, 0);
    seq.append(buf.data(), (size_t)n);
  }
  EXPECT_EQ(seq, whole);
  sr_file_rewind(f);
  int n = 0;
  EXPECT_EQ(sr_file_read(f, buf.data(), 10, &n), 0);
  EXPECT_EQ(std::string(buf.data(), (size_t)n), whole.substr(0, 10));
  for (SR_BIN* b : bins) sr_file_delete(b);
  sr_file_term(f);
  EXPECT_TRUE(List(dir_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SrRuns,
    ::testing::Values(RunCase{"direct", 32768, 0, 0, 12}, RunCase{"small buffer", 100, 0, 0, 12},
                      RunCase{"one record per buffer", 16, 0, 0, 100},
                      RunCase{"transfer", 100, 4096, 0, 12},
                      RunCase{"transfer, long records", 64, 1024, 0, 300},
                      RunCase{"transfer switched off", 100, 4096, 1, 12},
                      RunCase{"odd length", 50, 2048, 0, 7}),
    [](const ::testing::TestParamInfo<RunCase>& i) {
      // Test names may hold only letters, digits and underscores, so blanks and commas are
      // replaced. The cast matters because isalnum is undefined for negative char values.
      std::string n = i.param.what;
      for (char& ch : n)
        if (!isalnum((unsigned char)ch)) ch = '_';
      return n;
    });

// Without a flush between runs, the reader still sees every byte: what the
// transfer buffer holds is written first.
TEST_F(SrFile, ReadingWritesWhatTheTransferBufferHolds) {
  // The two runs take 120 + 12 = 132 bytes and fit into the transfer buffer together, so nothing
  // forces them out to the file before the first read.
  SetInt("TRANSFERSIZE", 1000);
  SetInt("TRANSFERQUANTUM", 8);
  SetInt("BINBUFSIZE", 40);
  SR_PARMS p = Parms(2, 2);
  SR_FILE* f = sr_file_init(&p);
  ASSERT_NE(f, nullptr);
  std::string a(4 * 30, 'a'), b(4 * 3, 'b');
  SR_BIN* ba = sor_bin_save(f, a.data(), 30, 4);
  SR_BIN* bb = sor_bin_save(f, b.data(), 3, 4);
  ASSERT_NE(ba, nullptr);
  ASSERT_NE(bb, nullptr);
  // The later run is read first, so the reader has to find it behind bytes that were themselves
  // still waiting.
  std::string got;
  char* rec;
  int len;
  while ((len = sor_bin_read(bb, &rec)) > 0) got.append(rec, (size_t)len);
  EXPECT_EQ(got, b);
  got.clear();
  while ((len = sor_bin_read(ba, &rec)) > 0) got.append(rec, (size_t)len);
  EXPECT_EQ(got, a);
  // Writing goes on after reading.
  SR_BIN* bc = sor_bin_save(f, "cccc", 1, 4);
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(sor_bin_read(bc, &rec), 4);
  EXPECT_EQ(std::string(rec, 4), "cccc");
  EXPECT_EQ(f->xferwroffset, *f->fd->filesize);
  for (SR_BIN* x : {ba, bb, bc}) sr_file_delete(x);
  sr_file_term(f);
}

TEST_F(SrFile, ARecordSizeOtherThanTheFilesIsRefused) {
  SR_PARMS p = Parms(4, 4);
  SR_FILE* f = sr_file_init(&p);
  ASSERT_NE(f, nullptr);
  testkit::CaptureStdout out;
  EXPECT_EQ(sor_bin_save(f, "abcdefghijkl", 1, 12), nullptr);
  // The null entry would be followed only if the size check came too late; the length 4 must be
  // refused before any record is touched.
  char* ptr[1] = {nullptr};
  EXPECT_EQ(sor_bin_save_ptr(f, "abcdefgh", 1, 4, ptr), nullptr);
  EXPECT_EQ(sor_bin_save(f, "abcdefgh", -1, 8), nullptr);
  std::string log = out.Finish();
  EXPECT_NE(log.find("sor_bin_save: Bin write failed " + std::string(f->filename) + ": Reason="),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("sor_bin_save_ptr: Bin write failed"), std::string::npos) << log;
  // None of the refused calls may leave a partial record behind.
  EXPECT_EQ(*f->fd->filesize, f->fd->baseoff);
  sr_file_term(f);
}

// A run whose bytes went missing from the file is a read error (-1),
// logged with the kind of read, never a record of stale bytes.
TEST_F(SrFile, ALostRunIsAReadError) {
  for (uint32_t xfer : {0u, 512u}) {
    SetInt("TRANSFERSIZE", xfer);
    SetInt("TRANSFERQUANTUM", xfer ? 512 : 0);
    SetInt("BINBUFSIZE", 64);
    SR_PARMS p = Parms(8, 8);
    SR_FILE* f = sr_file_init(&p);
    ASSERT_NE(f, nullptr);
    std::string data(16 * 100, 'z');
    SR_BIN* b = sor_bin_save(f, data.data(), 100, 16);
    ASSERT_NE(b, nullptr);
    // The bytes must be in the file before it is cut, or a later write could put them back.
    ASSERT_EQ(sr_file_flush(f), 0);
    char* rec;
    ASSERT_EQ(sor_bin_read(b, &rec), 16);
    std::string part = dir_.path() + "/" + Part0(f->filename);
    // Of 1600 data bytes 100 remain, which is six records and four bytes of the seventh.
    ASSERT_EQ(truncate(part.c_str(), f->fd->baseoff + 100), 0);
    testkit::CaptureStdout out;
    int len = 0;
    // One record is already read and 99 are left, so a reader that missed the loss would end with
    // 0 at the hundredth call and fail the check for -1.
    for (int i = 0; i < 100 && len >= 0; i++) len = sor_bin_read(b, &rec);
    std::string log = out.Finish();
    EXPECT_EQ(len, -1) << xfer;
    const char* line = xfer ? "sor_bin_read(668): Bin read failed " : "sor_bin_read(627): Bin read failed ";
    EXPECT_NE(log.find(line + std::string(f->filename) + ": Reason="), std::string::npos) << log;
    sr_file_delete(b);
    sr_file_term(f);
  }
}

TEST_F(SrFile, TheInMemoryRunIsHandedOutOnce) {
  // The 23 letters and the closing null byte make 24 bytes, three records of 8.
  char data[24] = "abcdefghijklmnopqrstuvw";
  SR_RUNDATA rd = {8, 3, data, nullptr};
  char* loc = nullptr;
  // Starts at -1 so that a count the call did not set cannot pass for a result.
  int n = -1;
  EXPECT_EQ(sor_read_run_buf(&loc, &n, &rd), 0);
  EXPECT_EQ(loc, data);
  EXPECT_EQ(n, 3);
  // The end of the data is a count of 0 with return code 0, not an error.
  EXPECT_EQ(sor_read_run_buf(&loc, &n, &rd), 0);
  EXPECT_EQ(n, 0);
  SR_RUNDATA empty = {8, 0, nullptr, nullptr};
  EXPECT_EQ(sor_read_run_buf(&loc, &n, &empty), 0);
  EXPECT_EQ(n, 0);
}

// Without WORKPATH the temporary directory takes the file: TMPDIR, or
// /var/tmp without it.
TEST_F(SrFile, WithoutAWorkPathTheTemporaryDirectoryIsUsed) {
  ASSERT_EQ(opsetop(opts_.data(), "WORKPATH", "", 0), 0);
  testkit::TempDir t;
  for (const std::string& dir : {t.path(), std::string("/var/tmp")}) {
    SCOPED_TRACE(dir);
    if (dir != t.path() && access(dir.c_str(), W_OK) != 0) continue;  // a host without a writable /var/tmp
    testkit::ScopedEnv tmpdir("TMPDIR", dir == t.path() ? dir.c_str() : nullptr);
    SR_PARMS p = Parms(4, 4);
    SR_FILE* f = sr_file_init(&p);
    ASSERT_NE(f, nullptr);
    // The file is looked up by its own name, since others may have files in /var/tmp and a count
    // of the directory would prove nothing.
    std::string part = dir + "/" + Part0(f->filename);
    struct stat sb;
    ASSERT_EQ(lstat(part.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    sr_file_term(f);
    EXPECT_NE(lstat(part.c_str(), &sb), 0);
  }
}

}  // namespace srfile_test
