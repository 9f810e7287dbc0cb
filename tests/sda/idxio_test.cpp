// Index component handles: the methods each open mode gets, buffered and
// direct reads and writes against a model of the logical file, truncation,
// the close that stores a state, refreshes, mapped input handles and the
// lock of access-control components.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <atomic>
#include <random>
#include <thread>

#include "idxtest.h"

namespace idxio_test {

using namespace idxtest;
using metatest::Meta;

class IdxIo : public Meta {};

// The cast relies on the public handle being the start of DA_IDXP. It gives the tests the buffer,
// the file descriptor and the lock mode, which the public type does not show.
DA_IDXP* P(DA_IDX* h) { return reinterpret_cast<DA_IDXP*>(h); }

// A mismatch is recorded without stopping, since a function that returns a value cannot use a
// fatal assertion. Callers therefore check the handle for null before using it.
DA_IDX* OpenH(Open& o, const char* name, uint32_t flags, hs_int32_t want = 0) {
  U_SNAME n = Name(name);
  DA_IDX* h = nullptr;
  EXPECT_EQ(daopidx(o.fid(), &n, flags, &h), want);
  return h;
}

// A table with one column and index K (IDX and AUX components) and an open
// in the given mode.
struct Fixture {
  // The order of the members matters: each needs the ones before it, and destruction runs
  // backwards, so the open ends before the table and the table before the library.
  Lib lib;
  Cols cols{{{1, 8}}};
  Table t{lib, "T", cols};
  Open out{t.fcb, DA_OMOUTPUT};
  Fixture() {
    U_SNAME n = Name("K");
    int32_t c = 1;
    EXPECT_EQ(daadidx(out.fid(), &n, DA_KF_IDX | DA_KF_AUX, 1, &c), 0);
  }
  DA_ICB* icb() { return daluicb(t.fcb, "K", 1); }
  // The bytes of the component's partition file.
  std::string Part(const char* kind = "idx") {
    // The revision follows this prefix in the file's name, so the file is found whatever its
    // revision is. If there is none, the marker returned cannot be taken for an empty file.
    std::string prefix = std::string("t.") + kind + "k.";
    for (const std::string& f : sdatest::List(lib.dir.path()))
      if (f.compare(0, prefix.size(), prefix) == 0) return FileText(lib.dir.path() + "/" + f);
    return "<none>";
  }
  // Parsed from the metadata file and not from the control block, so it shows what has really been
  // written so far. It throws if the chain is empty.
  RawIdx Record() { return Chain(t.Bytes(), t.fcb->hdrOff).at(0); }
};

// Byte i is the letter (i * 7 + seed) % 26, so seed 1 begins "BIPWD". The pattern repeats every 26
// bytes, which does not divide 8192, so a block put in another block's place shows up. Seeds that
// differ by 26 give the same text.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = (char)('A' + (i * 7 + seed) % 26);
  return s;
}

hs_int32_t Write(DA_IDX* h, int64_t off, const std::string& s, int32_t* n = nullptr) {
  // The count starts at -1, so a method that returns without setting it can be told from one that
  // wrote 0 bytes.
  int32_t w = -1;
  hs_int32_t rc = h->mt.writeidx(h, s.data(), (int32_t)s.size(), off, &w);
  if (n) *n = w;
  return rc;
}

std::string Read(DA_IDX* h, int64_t off, int32_t size, hs_int32_t* rc) {
  // The filler is not a letter of Pattern, so a byte counted as read but not filled in shows up in
  // the comparison. The result is cut to the count reported, which makes a read at the end an
  // empty string.
  std::string s((size_t)size, '?');
  int32_t got = -1;
  *rc = h->mt.readidx(h, s.data(), size, off, &got);
  s.resize(got < 0 ? 0 : (size_t)got);
  return s;
}

// ------------------------------------------------------------ methods
TEST_F(IdxIo, EachOpenModeGetsItsMethods) {
  using R = da_readidx_t;
  using W = da_writeidx_t;
  using T = da_truncidx_t;
  using F = da_refidx_t;
  // A null entry stands for a method the mode does not have. The test then calls the slot and
  // expects DA_RC_NOTSUPP.
  struct Case {
    int32_t mode;
    uint32_t flags;
    R read;
    W write;
    T trunc;
    F ref;
  };
  // Input handles read directly whether or not the flag asks for it. An update handle with
  // DA_IO_NODIRTY cannot write but can still truncate, and refreshing belongs to update opens
  // alone.
  const Case cases[] = {
      {DA_OMINPUT, 0, daridxd, nullptr, nullptr, nullptr},
      {DA_OMINPUT, DA_IO_DIRECT, daridxd, nullptr, nullptr, nullptr},
      {DA_OMUPDATE, DA_IO_NODIRTY, daridxd, nullptr, datridx, darfidx},
      {DA_OMUPDATE, DA_IO_DIRECT, daridxd, dawidxd, datridx, darfidx},
      {DA_OMUPDATE, 0, daridxb, dawidxb, datridx, darfidx},
      {DA_OMOUTPUT, DA_IO_DIRECT, daridxd, dawidxd, datridx, nullptr},
      {DA_OMAPPEND, 0, daridxb, dawidxb, datridx, nullptr},
      {DA_OMUTIL, 0, daridxb, dawidxb, datridx, nullptr},
  };
  Fixture f;
  for (const Case& c : cases) {
    Open o(f.t.fcb, c.mode);
    DA_IDX* h = OpenH(o, "K", c.flags);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->mt.readidx, c.read) << c.mode << "/" << c.flags;
    EXPECT_EQ(h->mt.closeidx, daclidx);
    EXPECT_EQ(h->mt.lockidx, nullptr);
    // The unsupported slots are really called: they hold a function that refuses, so callers need
    // no null test. The lock slot is different; it is null on a table like this one and must be
    // tested before use.
    char b[8] = {};
    int32_t n = 0;
    if (c.write)
      EXPECT_EQ(h->mt.writeidx, c.write) << c.mode << "/" << c.flags;
    else
      EXPECT_EQ(h->mt.writeidx(h, b, 8, 0, &n), DA_RC_NOTSUPP) << c.mode << "/" << c.flags;
    if (c.trunc)
      EXPECT_EQ(h->mt.truncidx, c.trunc) << c.mode << "/" << c.flags;
    else
      EXPECT_EQ(h->mt.truncidx(h, 0), DA_RC_NOTSUPP) << c.mode << "/" << c.flags;
    if (c.ref)
      EXPECT_EQ(h->mt.refidx, c.ref) << c.mode << "/" << c.flags;
    else
      EXPECT_EQ(h->mt.refidx(h, nullptr), DA_RC_NOTSUPP) << c.mode << "/" << c.flags;
    // Each handle that is not for input has a buffer, even one that reads and writes directly.
    EXPECT_EQ(P(h)->bufpool != nullptr, c.mode != DA_OMINPUT);
    EXPECT_EQ(h->thrno, -1);
    EXPECT_EQ(h->blocksize, 8192);
    EXPECT_EQ(h->keystr, &f.icb()->kstr);
    EXPECT_EQ(o.Handles(), 1);
    EXPECT_EQ(h->mt.closeidx(h, DA_IDXIGNORE), 0);
    EXPECT_EQ(o.Handles(), 0);
  }
  // When the last handle is gone, the component's shared descriptor is released and its count is
  // back at 0.
  EXPECT_EQ(f.icb()->files[DA_ICB_IDX].refcount, 0);
  EXPECT_EQ(f.icb()->files[DA_ICB_IDX].fd, nullptr);
}

// ------------------------------------------------------------ buffered I/O
TEST_F(IdxIo, AFirstBufferedWriteWritesAZeroFilledBlock) {
  Fixture f;
  DA_IDX* h = OpenH(f.out, "K", 0);
  ASSERT_NE(h, nullptr);
  // The handle's file size is the logical one, 100 here, while the physical file grows in whole
  // blocks of 8192. The remaining 8192 - 100 = 8092 bytes must be zeros.
  std::string data = Pattern(100, 1);
  int32_t n = -1;
  ASSERT_EQ(Write(h, 0, data, &n), 0);
  EXPECT_EQ(n, 100);
  EXPECT_EQ(*h->filesize, 100);
  EXPECT_EQ(*P(h)->ixfd->filesize, 8192);
  // The file is read before the close, so the first write must have put the block on disk itself.
  std::string disk = f.Part();
  ASSERT_EQ(disk.size(), 8192u);
  EXPECT_EQ(disk.substr(0, 100), data);
  EXPECT_EQ(disk.substr(100), std::string(8092, '\0'));
  // The size waits for the record.
  EXPECT_TRUE(f.icb()->flags & DA_ICB_SIZE);
  hs_int32_t rc;
  EXPECT_EQ(Read(h, 0, 100, &rc), data);
  EXPECT_EQ(rc, 0);
  // The close brings the waiting size and the requested state into the record.
  EXPECT_EQ(h->mt.closeidx(h, DA_IDXCLEAN), 0);
  RawIdx r = f.Record();
  EXPECT_EQ(r.idxFilesize, 100);
  EXPECT_EQ(r.idxState, DA_IDXCLEAN);
}

TEST_F(IdxIo, OffsetsOutsideTheLogicalFile) {
  Fixture f;
  DA_IDX* h = OpenH(f.out, "K", 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Write(h, 0, Pattern(100, 2)), 0);
  // The open's error field is cleared first, so the value found after the write can only come from
  // that write.
  f.out.fp.pub.errrc = 0;
  // The file ends at 100, so a write at 101 would leave a gap of one byte. A write may start at
  // the end at the latest, and a refused one leaves the size as it was.
  EXPECT_EQ(Write(h, 101, "x"), DA_RC_BADOFF);
  EXPECT_EQ(f.out.fp.pub.errrc, DA_RC_BADOFF);
  EXPECT_EQ(*h->filesize, 100);
  hs_int32_t rc;
  EXPECT_EQ(Read(h, 100, 10, &rc), "");
  EXPECT_EQ(rc, DA_RC_EOF);
  // A write at the end appends; a read past the end is cut at it.
  ASSERT_EQ(Write(h, 100, "xyz"), 0);
  EXPECT_EQ(*h->filesize, 103);
  // From 98 to the end at 103 there are 5 bytes. A short read succeeds; one that starts at the end
  // gives DA_RC_EOF.
  EXPECT_EQ(Read(h, 98, 50, &rc).size(), 5u);
  EXPECT_EQ(rc, 0);
  char b[4];
  int32_t got;
  EXPECT_EQ(h->mt.readidx(h, b, -1, 0, &got), DA_RC_INVALID);
  EXPECT_EQ(h->mt.readidx(h, b, 1, -5, &got), DA_RC_INVALID);
  // Truncation can only shorten: 104 lies past the current size of 103.
  EXPECT_EQ(h->mt.truncidx(h, 104), DA_RC_BADOFF);
  EXPECT_EQ(h->mt.closeidx(h, DA_IDXCLEAN), 0);
}

TEST_F(IdxIo, TruncationCutsThePhysicalFileToWholeBlocks) {
  Fixture f;
  DA_IDX* h = OpenH(f.out, "K", 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Write(h, 0, Pattern(5 * 8192, 3)), 0);
  EXPECT_EQ(*P(h)->ixfd->filesize, 5 * 8192);
  // 100 bytes still need one block, so four of the five go. The rest of the kept block is outside
  // the logical file.
  ASSERT_EQ(h->mt.truncidx(h, 100), 0);
  EXPECT_EQ(*P(h)->ixfd->filesize, 8192);
  EXPECT_EQ(*h->filesize, 100);
  // Written at once, not with the record.
  EXPECT_EQ(f.Record().idxFilesize, 100);
  hs_int32_t rc;
  // The read asks for 200 bytes and gets 100; the old bytes behind the cut, which may still be in
  // the block or the buffer, must not appear.
  EXPECT_EQ(Read(h, 0, 200, &rc), Pattern(100, 3));
  EXPECT_EQ(h->mt.closeidx(h, DA_IDXCLEAN), 0);
  EXPECT_EQ(f.Record().idxState, DA_IDXCLEAN);
}

TEST_F(IdxIo, CloseWithASizeMismatchStoresDirty) {
  Fixture f;
  DA_IDX* h = OpenH(f.out, "K", 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(f.Record().idxState, DA_IDXDIRTY);  // written at the open
  // 10000 bytes take two blocks, 16384 bytes.
  ASSERT_EQ(Write(h, 0, Pattern(10000, 4)), 0);
  EXPECT_EQ(*P(h)->ixfd->filesize, 2 * 8192);
  // The file layer adds a third block without the handle's logical size changing, so at the close
  // the physical size no longer fits the 10000 bytes.
  int64_t grown = 3 * 8192;
  DA_FD* fd = P(h)->ixfd;
  ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDGROW, &grown), 0);
  testkit::CaptureStdout log;
  // The close still returns 0. The mismatch can be seen in the log and in the stored state, which
  // is dirty although clean was asked for; the logical size is stored all the same.
  EXPECT_EQ(h->mt.closeidx(h, DA_IDXCLEAN), 0);
  std::string text = log.Finish();
  EXPECT_NE(text.find("daclidx(2423): Index size mismatch: Member=t Index=K Kind=IDX ICB=2 DAIO=3"),
            std::string::npos)
      << text;
  RawIdx r = f.Record();
  EXPECT_EQ(r.idxState, DA_IDXDIRTY);
  EXPECT_EQ(r.idxFilesize, 10000);
}

TEST_F(IdxIo, InterleavedWritesAndMultiBlockReadsSeeTheLatestBytes) {
  Fixture f;
  DA_IDX* h = OpenH(f.out, "K", 0);
  ASSERT_NE(h, nullptr);
  // 20000 bytes fill two blocks and part of a third.
  std::string model = Pattern(20000, 5);
  ASSERT_EQ(Write(h, 0, model), 0);
  // Bytes left in the buffer inside block 1, then a read of whole blocks.
  ASSERT_EQ(Write(h, 8202, std::string(100, '#')), 0);
  model.replace(8202, 100, std::string(100, '#'));
  // This proves that the new bytes are still in the buffer. If they had been written already, the
  // read below would not test how buffer and file are combined.
  EXPECT_TRUE(P(h)->flags & DA_IDXP_UNWRITTEN);
  hs_int32_t rc;
  EXPECT_EQ(Read(h, 0, 20000, &rc), model);
  EXPECT_EQ(rc, 0);

  // The fixed seed repeats the same steps on each run with a given library, so a failing step
  // number can be found again.
  std::mt19937 gen(19);
  for (int step = 0; step < 400; step++) {
    int64_t size = (int64_t)model.size();
    // The range includes the size itself, so some writes append. No offset lies past the end,
    // where a write would be refused.
    std::uniform_int_distribution<int64_t> at(0, size);
    // The longest length is 24593 bytes. From an offset that is not on a block boundary it can
    // touch five blocks: one byte, three whole blocks and 16 bytes.
    std::uniform_int_distribution<int> len(1, 3 * 8192 + 17);
    int64_t off = at(gen);
    int n = len(gen);
    if (gen() % 2) {
      std::string s = Pattern((size_t)n, (unsigned)step);
      ASSERT_EQ(Write(h, off, s), 0) << step;
      if (off + n > size) model.resize((size_t)(off + n));
      model.replace((size_t)off, (size_t)n, s);
      ASSERT_EQ(*h->filesize, (int64_t)model.size()) << step;
    } else if (off < size) {
      std::string got = Read(h, off, n, &rc);
      ASSERT_EQ(rc, 0) << step;
      // The model's substring is cut at its end just as the read is, so a request that runs past
      // the end needs no case of its own.
      ASSERT_EQ(got, model.substr((size_t)off, (size_t)n)) << step << " at " << off << " n " << n;
    }
  }
  EXPECT_EQ(h->mt.closeidx(h, DA_IDXCLEAN), 0);
  // Everything reached the file; the physical size is in whole blocks.
  std::string disk = f.Part();
  EXPECT_EQ(disk.size() % 8192, 0u);
  EXPECT_EQ(disk.substr(0, model.size()), model);
  EXPECT_EQ(f.Record().idxState, DA_IDXCLEAN);
  // An input handle reads the same bytes directly.
  Open in(f.t.fcb, DA_OMINPUT);
  DA_IDX* r = OpenH(in, "K", 0);
  ASSERT_NE(r, nullptr);
  // The writer has closed before this open, so the input handle, which bypasses any buffer, must
  // find all of the bytes in the file.
  EXPECT_EQ(Read(r, 0, (int32_t)model.size(), &rc), model);
  EXPECT_EQ(r->mt.closeidx(r, DA_IDXIGNORE), 0);
}

// ------------------------------------------------------------ direct I/O
TEST_F(IdxIo, DirectWritesExtendTheFileWithZeroBlocks) {
  Fixture f;
  DA_IDX* h = OpenH(f.out, "K", DA_IO_DIRECT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->mt.writeidx, dawidxd);
  // Whatever the handle's buffer holds never reaches the file.
  memset(P(h)->bufpool, 0xAB, 8192);
  ASSERT_EQ(Write(h, 0, Pattern(100, 6)), 0);
  // The 8092 bytes behind the data come from the growth of the file and must be zeros. Had they
  // come from the buffer, the comparison below would find 0xAB.
  EXPECT_EQ(*P(h)->ixfd->filesize, 8192);
  std::string disk = f.Part();
  EXPECT_EQ(disk.substr(0, 100), Pattern(100, 6));
  EXPECT_EQ(disk.substr(100), std::string(8092, '\0'));
  // The write starts in the middle of a block and ends at 20100, which needs three blocks. The
  // last 24576 - 20100 = 4476 bytes must be zeros.
  ASSERT_EQ(Write(h, 100, Pattern(20000, 7)), 0);
  EXPECT_EQ(*h->filesize, 20100);
  EXPECT_EQ(*P(h)->ixfd->filesize, 3 * 8192);
  disk = f.Part();
  EXPECT_EQ(disk.substr(100, 20000), Pattern(20000, 7));
  EXPECT_EQ(disk.substr(20100), std::string(3 * 8192 - 20100, '\0'));
  hs_int32_t rc;
  // The range from 50 to 150 crosses the seam between the two writes at 100, so it takes 50 bytes
  // from each pattern.
  EXPECT_EQ(Read(h, 50, 100, &rc), Pattern(100, 6).substr(50) + Pattern(20000, 7).substr(0, 50));
  EXPECT_EQ(Write(h, 20101, "x"), DA_RC_BADOFF);
  EXPECT_EQ(h->mt.closeidx(h, DA_IDXCLEAN), 0);
  // A direct handle leaves the state as the open left it.
  EXPECT_EQ(f.Record().idxState, DA_IDXDIRTY);
}

// The sizes of the file system's writes while a test counts them.
std::vector<size_t>& WriteSizes() {
  // The replacement is a plain function pointer and cannot capture anything, so the list it fills
  // and the function it replaces are reached through function-local statics.
  static std::vector<size_t> v;
  return v;
}
da_pwrite_fp& RealPwrite() {
  static da_pwrite_fp f = nullptr;
  return f;
}
// Records the size and passes the call on, so the file really gets the bytes and its contents can
// be checked as well.
ssize_t CountingPwrite(int fd, const void* buf, size_t n, off_t off) {
  WriteSizes().push_back(n);
  return RealPwrite()(fd, buf, n, off);
}

// Whole pages appended at the end make the file's blocks themselves: one
// write each, no growth write before it.  A write that leaves part of a
// block, or one past the written end, still grows the file first.
TEST_F(IdxIo, DirectPageAppendsAreOneWriteEach) {
  Fixture f;
  DA_IDX* h = OpenH(f.out, "K", DA_IO_DIRECT);
  ASSERT_NE(h, nullptr);
  // The real function must be saved before the slot is overwritten, because the replacement calls
  // it.
  RealPwrite() = _UIODT.xxpwrite.load();
  WriteSizes().clear();
  _UIODT.xxpwrite = CountingPwrite;
  std::string model;
  // Failures are collected in rc while the replacement is in place. A fatal assertion would leave
  // the test at once and the slot would keep counting for the tests that follow.
  int rc = 0;
  for (unsigned i = 0; i < 4 && rc == 0; i++) {
    rc = Write(h, (int64_t)model.size(), Pattern(8192, 20 + i));
    model += Pattern(8192, 20 + i);
  }
  // Two pages at once, the second beyond the end: the file layer writes
  // the part within the file and the part after it.
  if (rc == 0) rc = Write(h, 8192 * 3, Pattern(16384, 30));
  // The double write starts at block 3, the last of the four that exist, and ends one block past
  // them. It counts as two writes of 8192, which with the four appends makes six.
  std::vector<size_t> pages = WriteSizes();
  WriteSizes().clear();
  // A part of a block: the block is made first.
  if (rc == 0) rc = Write(h, 8192 * 5, Pattern(100, 31));
  std::vector<size_t> part = WriteSizes();
  // The real function goes back in before the first assertion that can end the test.
  _UIODT.xxpwrite = RealPwrite();
  ASSERT_EQ(rc, 0);
  // The double write replaced the fourth page, so the first three remain, followed by two new
  // pages and the 100 bytes: 5 * 8192 + 100 in all.
  model = model.substr(0, 8192 * 3) + Pattern(16384, 30) + Pattern(100, 31);
  EXPECT_EQ(pages, (std::vector<size_t>{8192, 8192, 8192, 8192, 8192, 8192}));
  // The block is made by a write of a single byte, and the data follows it. No 8192-byte write of
  // zeros is needed.
  EXPECT_EQ(part, (std::vector<size_t>{1, 100}));
  EXPECT_EQ(*h->filesize, 8192 * 5 + 100);
  EXPECT_EQ(*P(h)->ixfd->filesize, 6 * 8192);
  hs_int32_t rrc;
  EXPECT_EQ(Read(h, 0, (int32_t)model.size(), &rrc), model);
  EXPECT_EQ(h->mt.closeidx(h, DA_IDXCLEAN), 0);
  std::string disk = f.Part();
  ASSERT_EQ(disk.size(), 6u * 8192);
  EXPECT_EQ(disk.substr(0, model.size()), model);
  EXPECT_EQ(disk.substr(model.size()), std::string(8192 - 100, '\0'));
}

// ------------------------------------------------------------ states
TEST_F(IdxIo, AnInputOpenLeavesTheStateAlone) {
  Fixture f;
  DA_IDX* w = OpenH(f.out, "K", 0);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(Write(w, 0, Pattern(300, 8)), 0);
  ASSERT_EQ(w->mt.closeidx(w, DA_IDXCLEAN), 0);
  ASSERT_EQ(f.Record().idxState, DA_IDXCLEAN);
  // The whole metadata file is kept, so a change anywhere in it would be noticed, not just one of
  // the state.
  std::string before = f.t.Bytes();
  {
    Open in(f.t.fcb, DA_OMINPUT);
    DA_IDX* r = OpenH(in, "K", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*f.icb()->files[DA_ICB_IDX].state, DA_IDXCLEAN);
    EXPECT_FALSE(f.icb()->flags & DA_ICB_WRITE);
    // The close asks for clean, but on an input handle this writes nothing.
    EXPECT_EQ(r->mt.closeidx(r, DA_IDXCLEAN), 0);
  }
  EXPECT_EQ(f.t.Bytes(), before);
  // A writing open without 0x4 marks it at once; with 0x4 it does not.
  DA_IDX* q = OpenH(f.out, "K", DA_IO_NODIRTY);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(f.Record().idxState, DA_IDXCLEAN);
  EXPECT_EQ(q->mt.closeidx(q, DA_IDXIGNORE), 0);
  DA_IDX* d = OpenH(f.out, "K", 0);
  // Opening the same component without the flag writes the dirty state straight away, so an end
  // without a proper close leaves it in the record.
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(f.Record().idxState, DA_IDXDIRTY);
  // A close with DA_IDXIGNORE leaves the stored state.
  EXPECT_EQ(d->mt.closeidx(d, DA_IDXIGNORE), 0);
  EXPECT_EQ(f.Record().idxState, DA_IDXDIRTY);
}

TEST_F(IdxIo, SetStateWritesTheRecord) {
  Fixture f;
  // The open marks the opened component alone: AUX turns dirty while IDX keeps its state, which
  // the checks below read from the file.
  DA_IDX* h = OpenH(f.out, "K", DA_IO_AUX);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(f.Record().auxState, DA_IDXDIRTY);
  ASSERT_EQ(dasetstate(h, DA_IDXCLEAN), 0);
  EXPECT_EQ(f.Record().auxState, DA_IDXCLEAN);
  EXPECT_EQ(f.Record().idxState, DA_IDXCLEAN);
  // 3 is not a state. The refused call must leave the clean state in place, as the last check
  // confirms.
  EXPECT_EQ(dasetstate(h, 3), DA_RC_INVALID);
  EXPECT_EQ(h->mt.closeidx(h, DA_IDXIGNORE), 0);
  EXPECT_EQ(f.Record().auxState, DA_IDXCLEAN);
}

// ------------------------------------------------------------ refresh
struct Counter {
  // The anchor holds a small number used as an index here, so it has to be from 0 to 3. The
  // counters are static and shared, so each test sets them to zero before it starts.
  static int calls[4];
  static hs_int32_t Cb(DA_IDX* h, void*) {
    calls[(intptr_t)h->anchor]++;
    return 0;
  }
};
int Counter::calls[4];

TEST_F(IdxIo, RefreshReachesTheOtherHandlesOfTheComponent) {
  Fixture f;
  Open up(f.t.fcb, DA_OMUPDATE);
  // Handles 0 and 1 share the IDX component and handle 2 is on AUX, all on one open. A refresh by
  // handle 0 must therefore reach handle 1, but neither itself nor the other component.
  DA_IDX* hs[3] = {OpenH(up, "K", 0), OpenH(up, "K", DA_IO_NODIRTY), OpenH(up, "K", DA_IO_AUX)};
  for (intptr_t i = 0; i < 3; i++) {
    ASSERT_NE(hs[i], nullptr);
    hs[i]->anchor = (void*)i;
    hs[i]->refreshcb = Counter::Cb;
  }
  memset(Counter::calls, 0, sizeof Counter::calls);
  ASSERT_EQ(Write(hs[0], 0, Pattern(50, 9)), 0);
  // Before the refresh the record still has the old size, so the 50 found later was stored by the
  // refresh and not by the write.
  EXPECT_EQ(f.Record().idxFilesize, 0);
  ASSERT_EQ(hs[0]->mt.refidx(hs[0], nullptr), 0);
  EXPECT_EQ(Counter::calls[0], 0);
  EXPECT_EQ(Counter::calls[1], 1);
  EXPECT_EQ(Counter::calls[2], 0);
  // The size went to the record, the buffer to the file.
  EXPECT_EQ(f.Record().idxFilesize, 50);
  EXPECT_FALSE(f.icb()->flags & DA_ICB_SIZE);
  EXPECT_EQ(f.Part().substr(0, 50), Pattern(50, 9));
  for (DA_IDX* h : hs) EXPECT_EQ(h->mt.closeidx(h, DA_IDXIGNORE), 0);
}

TEST_F(IdxIo, TheMetadataRefreshRereadsRecordsInPlace) {
  Fixture f;
  Open up(f.t.fcb, DA_OMUPDATE);
  // Both handles are opened without marking the components dirty, so the record changes only
  // through the patches below.
  DA_IDX* a = OpenH(up, "K", DA_IO_NODIRTY);
  DA_IDX* b = OpenH(up, "K", DA_IO_AUX | DA_IO_NODIRTY);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->anchor = (void*)0;
  b->anchor = (void*)1;
  // The two handles register different callbacks, one for a refresh and one for an update. A
  // refresh of the metadata must call both kinds.
  a->refreshcb = Counter::Cb;
  b->updatecb = Counter::Cb;
  memset(Counter::calls, 0, sizeof Counter::calls);
  DA_ICB* icb = f.icb();
  DA_IDXODS* head = icb->head;
  // Handles keep pointers into the record in memory, such as this one to the size. The refresh
  // must overwrite the record where it lies; a newly allocated one would leave them pointing at
  // old memory.
  int64_t* size = a->filesize;
  // Another process stores new statistics and a new size.
  PatchValue<int64_t>(f.t.Mdf(), icb->headOff + 64, 777);
  // Offset 24 holds the IDX size and 64 the highest row. 312 lies in the statistics, which start
  // at 304.
  PatchValue<int64_t>(f.t.Mdf(), icb->headOff + 24, 4096);
  PatchValue<int64_t>(f.t.Mdf(), icb->headOff + 312, 55);
  ASSERT_EQ(darfmdf(&up.fp), 0);
  EXPECT_EQ(Counter::calls[0], 1);
  EXPECT_EQ(Counter::calls[1], 1);
  EXPECT_EQ(icb->head, head);
  EXPECT_EQ(a->filesize, size);
  EXPECT_EQ(*a->filesize, 4096);
  EXPECT_EQ(icb->kstr.keystat.highobs, 777);
  EXPECT_EQ(icb->kstr.keystat.numvals, 55);
  // A record whose key changed shape is refused, not taken over.
  PatchValue<int32_t>(f.t.Mdf(), icb->headOff + 92, 2);
  testkit::CaptureStdout log;
  // The patched count of 2 key columns contradicts the one column in memory. The refusal must come
  // before anything is taken over, so the count in memory stays 1.
  EXPECT_EQ(darfmdf(&up.fp), DA_RC_ASSERT);
  EXPECT_EQ(icb->kstr.nvar, 1);
  PatchValue<int32_t>(f.t.Mdf(), icb->headOff + 92, 1);
  // The component has no bytes, so the size goes back to 0 before the handles close.
  PatchValue<int64_t>(f.t.Mdf(), icb->headOff + 24, 0);
  EXPECT_EQ(a->mt.closeidx(a, DA_IDXIGNORE), 0);
  EXPECT_EQ(b->mt.closeidx(b, DA_IDXIGNORE), 0);
}

// The threads of a parallel read open and close their own handles on one
// open while another thread's refreshes walk the open's handles.
TEST_F(IdxIo, RefreshesWalkTheHandlesWhileOtherThreadsOpenAndClose) {
  Fixture f;
  Open up(f.t.fcb, DA_OMUPDATE);
  DA_IDX* a = OpenH(up, "K", 0);
  // This handle stays open throughout and carries the callback, so the number of its calls shows
  // whether any walk skipped or repeated it.
  DA_IDX* b = OpenH(up, "K", DA_IO_NODIRTY);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  b->anchor = (void*)1;
  b->refreshcb = Counter::Cb;
  memset(Counter::calls, 0, sizeof Counter::calls);
  // Both threads add to these, so they are atomic; the result is asserted once, after the join.
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread opener([&] {
    for (int i = 0; i < 300; i++) {
      U_SNAME n = Name("K");
      DA_IDX* h = nullptr;
      // The handles are private to this thread and have no callback, so they change the list being
      // walked but not the counter.
      if (daopidx(up.fid(), &n, DA_IO_NODIRTY, &h) != 0 || !h ||
          h->mt.closeidx(h, DA_IDXIGNORE) != 0)
        bad++;
    }
    done = true;
  });
  int refreshes = 0;
  while (!done) {
    // Each round calls the callback twice, once from the component's refresh and once from the
    // metadata's. If the other thread finishes before the first round, both sides of the final
    // comparison are 0.
    if (a->mt.refidx(a, nullptr) != 0 || darfmdf(&up.fp) != 0) bad++;
    refreshes++;
  }
  opener.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(Counter::calls[1], 2 * refreshes);
  // Every handle the other thread opened has left the list again.
  EXPECT_EQ(up.Handles(), 2);
  EXPECT_EQ(a->mt.closeidx(a, DA_IDXIGNORE), 0);
  EXPECT_EQ(b->mt.closeidx(b, DA_IDXIGNORE), 0);
}

// ------------------------------------------------------------ mapping
TEST_F(IdxIo, InputHandlesShareOneMappingOfTheComponent) {
  Fixture f;
  DA_IDX* w = OpenH(f.out, "K", 0);
  ASSERT_NE(w, nullptr);
  std::string data = Pattern(9000, 10);
  ASSERT_EQ(Write(w, 0, data), 0);
  // The writer closes first, so the file is complete and its state clean before it is mapped.
  ASSERT_EQ(w->mt.closeidx(w, DA_IDXCLEAN), 0);
  // The flag is set by hand on the open table, so the handles opened from here on can be mapped.
  f.t.fcb->oflags |= DA_OF_MMAP;
  Open in(f.t.fcb, DA_OMINPUT);
  DA_IDX* a = OpenH(in, "K", 0);
  DA_IDX* b = OpenH(in, "K", 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a->mapaddr, nullptr);
  EXPECT_EQ(a->mapaddr, b->mapaddr);
  EXPECT_EQ(memcmp(a->mapaddr, data.data(), data.size()), 0);
  // The AUX component is never mapped.
  DA_IDX* x = OpenH(in, "K", DA_IO_AUX);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->mapaddr, nullptr);
  EXPECT_EQ(x->mt.closeidx(x, DA_IDXIGNORE), 0);
  EXPECT_EQ(a->mt.closeidx(a, DA_IDXIGNORE), 0);
  // The mapping belongs to the component, not to the handle that made it. It must outlive the
  // first close, because b still reads through it, and it goes with the last handle, together with
  // the descriptor.
  EXPECT_NE(f.icb()->files[DA_ICB_IDX].mapaddr, nullptr);
  EXPECT_EQ(b->mt.closeidx(b, DA_IDXIGNORE), 0);
  EXPECT_EQ(f.icb()->files[DA_ICB_IDX].mapaddr, nullptr);
  EXPECT_EQ(f.icb()->files[DA_ICB_IDX].fd, nullptr);
  f.t.fcb->oflags &= ~(uint32_t)DA_OF_MMAP;
}

// ------------------------------------------------------------ access control
TEST_F(IdxIo, AccessControlComponentsLockBetweenThreadsAndProcesses) {
  Lib lib;
  Cols cols({{2, 8}});
  // The last argument makes this an access-control table, which is what gives its handles a lock
  // method.
  Table t(lib, "Acl", cols, DA_OMOUTPUT, 0, DA_SEMRYXOACL);
  ASSERT_NE(t.fcb, nullptr);
  Open out(t.fcb, DA_OMOUTPUT);
  U_SNAME n = Name("K");
  int32_t c = 1;
  ASSERT_EQ(daadidx(out.fid(), &n, DA_KF_IDX, 1, &c), 0);
  DA_ICB* icb = daluicb(t.fcb, "K", 1);
  // No flag asks for direct access, and on an ordinary table an output handle like this would be
  // buffered. These get the direct methods, so that neither handle keeps written bytes in a buffer
  // where the other cannot see them.
  DA_IDX* a = OpenH(out, "K", 0);
  DA_IDX* b = OpenH(out, "K", 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->mt.lockidx, dalkidx);
  EXPECT_EQ(a->mt.readidx, daridxd);
  EXPECT_EQ(a->mt.writeidx, dawidxd);
  EXPECT_EQ(a->mt.lockidx(a, DA_IDXLKRD), 0);
  // Asking again for a lock already held succeeds without being counted twice: with b there are
  // two readers, not three, and a single unlock releases a.
  EXPECT_EQ(a->mt.lockidx(a, DA_IDXLKRD), 0);
  EXPECT_EQ(b->mt.lockidx(b, DA_IDXLKRD), 0);
  EXPECT_EQ(icb->nreaders, 2);
  EXPECT_EQ(a->mt.lockidx(a, DA_IDXUNLK), 0);
  EXPECT_EQ(icb->nreaders, 1);
  EXPECT_EQ(b->mt.lockidx(b, DA_IDXUNLK), 0);
  EXPECT_EQ(icb->nreaders, 0);
  // Both readers have unlocked by now, so the write lock is free to be taken.
  ASSERT_EQ(a->mt.lockidx(a, DA_IDXLKWR), 0);
  ASSERT_EQ(Write(a, 0, Pattern(64, 11)), 0);
  // A change of mode without an unlock does not wait on itself.
  testkit::CaptureStdout log;
  // The change is reported in the log as a failed assertion, yet the call returns 0 and the handle
  // then holds the read lock.
  EXPECT_EQ(a->mt.lockidx(a, DA_IDXLKRD), 0);
  EXPECT_NE(log.Finish().find("Assertion failed"), std::string::npos);
  EXPECT_EQ(P(a)->lmode, DA_IDXLKRD);
  EXPECT_EQ(a->mt.lockidx(a, DA_IDXUNLK), 0);
  EXPECT_EQ(a->mt.lockidx(a, 7), DA_RC_INVALID);
  hs_int32_t rc;
  // b has been open since before the write. It sees the bytes because a wrote them directly to the
  // file.
  EXPECT_EQ(Read(b, 0, 64, &rc), Pattern(64, 11));
  EXPECT_EQ(a->mt.closeidx(a, DA_IDXCLEAN), 0);
  EXPECT_EQ(b->mt.closeidx(b, DA_IDXCLEAN), 0);
  // The component lives in the library's own directory.
  EXPECT_EQ(CountFiles(lib.dir.path(), "acl.idxk."), 1);
}

}  // namespace idxio_test
