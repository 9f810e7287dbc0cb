// Partitioned files: create and open, the FIB on disk, hosted files, shared
// blocks and damaged FIBs.
#include <sys/stat.h>
#include <unistd.h>

#include "sdatest.h"

namespace fdopen_test {

using namespace sdatest;

// The tests drive the file layer through its calls and then check the raw file with FileText and
// Field, so a FIB that is written and read back with the same mistake still fails.
class FdOpen : public FileLayer {};

TEST_F(FdOpen, NewSelfHostedFileLayout) {
  testkit::TempDir d;
  Paths p({d.path()});
  DA_FDSTR r = Req("t.mdf", p, DA_FD_RDWR | DA_FD_CREATE);
  // The text is exactly 24 bytes long with no terminator copied, and both readers below take 24
  // bytes, so a shorter text here would make them compare leftover bytes.
  memcpy(r.ds_rv_wr.reqvec.dsreqv, "REQUEST-VECTOR-24-BYTES!", 24);
  memcpy(r.ds_rv_wr.reqvec.sgrowth, "growth", 6);
  r.ds_rv_wr.rvhead.dsrvver = 0x100;
  DA_FD* fd = nullptr;
  ASSERT_EQ(dafdopn(&r, &fd), 0);
  EXPECT_EQ(r.fiboff, 0);
  long page = sysconf(_SC_PAGESIZE);
  EXPECT_GT(fd->baseoff, 272);
  // Data starts right behind the FIB, and without a requested size the FIB is sized so that this
  // boundary falls on a page. The file size counts the FIB too, so an empty self-hosted file
  // already has filesize equal to baseoff.
  EXPECT_EQ(fd->baseoff % page, 0);
  EXPECT_EQ(*fd->filesize, fd->baseoff);
  EXPECT_EQ(fd->revision, 1);
  ASSERT_EQ(fd->mt.fdclose(fd), 0);

  // An independent reader of the bytes on disk.
  std::string file = d.path() + "/t.mdf.0.0.0.ryxo9";
  std::string b = FileText(file);
  // Offsets count from the start of the FIB, which is byte 0 of a self-hosted file: 128 version,
  // 132 header length, 136 link to a relocated copy, 156 revision, 164 pdesize, 168 numpde, 172
  // topused, 176 botused, 196 creflags, 200 namelen. Entry 0 follows the 272-byte header, first
  // its name length and then its name offset.
  int32_t pdesize = Field<int32_t>(b, 164);
  EXPECT_EQ(Field<int32_t>(b, 0), 0);
  EXPECT_EQ(Field<int16_t>(b, 4), 0x100);
  EXPECT_EQ(b.substr(8, 24), "REQUEST-VECTOR-24-BYTES!");
  EXPECT_EQ(b.substr(64, 6), "growth");
  EXPECT_EQ(Field<int32_t>(b, 128), 512);
  EXPECT_EQ(Field<int32_t>(b, 132), 272);
  EXPECT_EQ(Field<int64_t>(b, 136), 0);
  EXPECT_EQ(Field<int32_t>(b, 156), 1);
  EXPECT_EQ(Field<int32_t>(b, 160), 0);
  // The whole FIB is on disk after the close, header and entry area, although only one entry is in
  // use; a later open relies on being able to read all of it.
  EXPECT_EQ((int64_t)b.size(), 272 + pdesize);
  EXPECT_EQ((272 + pdesize) % page, 0);
  EXPECT_EQ(Field<int32_t>(b, 168), 1);
  // One entry takes 8 bytes at the top of the area, and its name takes 17 characters plus a
  // terminating zero at the bottom, hence 8 and 18.
  EXPECT_EQ(Field<int32_t>(b, 172), 8);
  EXPECT_EQ(Field<int32_t>(b, 176), 18);
  EXPECT_EQ(Field<int32_t>(b, 184), 0);
  EXPECT_EQ(Field<int32_t>(b, 188), 0);
  EXPECT_EQ(Field<int32_t>(b, 192), -1);
  uint32_t creflags = Field<uint32_t>(b, 196);
  // Bit 0x400 marks a self-hosted FIB. It is clear in the hosted FIB of the next test, and an open
  // of a self-hosted file without it ends in DA_RC_ASSERT.
  EXPECT_EQ(creflags & 0x400, 0x400u);
  EXPECT_EQ(creflags & 0x80, 0x80u);
  EXPECT_EQ(Field<int32_t>(b, 200), 5);
  EXPECT_EQ(b.substr(204, 68), std::string(68, '\0'));
  EXPECT_NEAR(Field<int32_t>(b, 152), (int32_t)time(nullptr), 5);
  // Entry 0: the base name, stored downward from pdesize.
  EXPECT_EQ(Field<int32_t>(b, 272), 17);
  int32_t noff = Field<int32_t>(b, 276);
  // The name offset counts from the start of the FIB, not from the entry area. With a FIB of one
  // 4096-byte page, pdesize is 4096 - 272 = 3824 and the 18 name bytes start at 3806.
  EXPECT_EQ(noff, pdesize - 18);
  EXPECT_EQ(b.substr((size_t)noff, 18), std::string("t.mdf.0.0.0.ryxo9", 18));

  // Open again: data and request vector come back.
  DA_FDSTR o = Req("t.mdf", p, DA_FD_RDWR);
  ASSERT_EQ(dafdopn(&o, &fd), 0);
  EXPECT_EQ(std::string(o.ds_rv_wr.reqvec.dsreqv, 24), "REQUEST-VECTOR-24-BYTES!");
  EXPECT_EQ(fd->baseoff, 272 + pdesize);
  // An offset of -1 appends, and the call returns where the data went. In a self-hosted file that
  // offset includes the FIB, so the first data byte is at baseoff and not at 0.
  int64_t off = -1;
  ASSERT_EQ(fd->mt.fdwrite(fd, "payload", 7, &off), 0);
  EXPECT_EQ(off, fd->baseoff);
  DA_FDSTAT st;
  ASSERT_EQ(fd->mt.fdstat(fd, &st), 0);
  EXPECT_EQ(st.filesize, fd->baseoff + 7);
  EXPECT_EQ(st.npar, 1);
  EXPECT_EQ(st.revision, 1);
  EXPECT_EQ(st.blocksize, 8192);
  EXPECT_EQ(st.mode, 0640);
  EXPECT_EQ(fd->mt.fdclose(fd), 0);
}

TEST_F(FdOpen, HostedFileTakesTheHostRevision) {
  testkit::TempDir d;
  Paths p({d.path()});
  DA_FD* host = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
  host->mt.fdclose(host);
  // The revision is changed on disk while the host is closed, so the next open has to read 5 from
  // the FIB and cannot answer from a block kept in memory.
  PatchValue<int32_t>(d.path() + "/t.mdf.0.0.0.ryxo9", 156, 5);
  host = OpenFd(p, "t.mdf", DA_FD_RDWR);
  EXPECT_EQ(host->revision, 5);

  DA_FDSTR r = Req("t.dpf", p, DA_FD_RDWR | DA_FD_CREATE, host);
  DA_FD* fd = nullptr;
  ASSERT_EQ(dafdopn(&r, &fd), 0);
  // No FIB lies in front of a hosted file's data, so its offsets start at 0; the first write below
  // confirms it.
  EXPECT_EQ(fd->baseoff, 0);
  EXPECT_EQ(fd->revision, 5);
  // fiboff is an output of the create: a hosted file has no other handle than the place of its FIB
  // in the host, and later opens pass it back in.
  EXPECT_EQ(r.fiboff, host->baseoff);  // appended at the host's end
  // The two numbers before the suffix are the partition number and the revision, so partition 0
  // under host revision 5 ends in ".0.5.ryxo9".
  std::string part = "t.dpf." + Uid(d.path()) + ".0.5.ryxo9";
  EXPECT_TRUE(Exists(d.path() + "/" + part)) << part;
  int64_t off = -1;
  ASSERT_EQ(fd->mt.fdwrite(fd, "hosted data", 11, &off), 0);
  EXPECT_EQ(off, 0);
  fd->mt.fdclose(fd);

  // The hosted FIB: not self-hosted, the name kept short.
  std::string hb = FileText(d.path() + "/t.mdf.0.0.0.ryxo9");
  size_t fo = (size_t)r.fiboff;
  EXPECT_EQ(Field<int32_t>(hb, fo + 128), 512);
  EXPECT_EQ(Field<int32_t>(hb, fo + 156), 5);
  EXPECT_EQ(Field<uint32_t>(hb, fo + 196) & 0x400, 0u);
  EXPECT_EQ(Field<int32_t>(hb, fo + 200), 5);
  // The stored length is that of the bare file name, because the partition lies in the host's own
  // directory. A partition in another directory is stored with its full path, as
  // StoredPathOutsideThePathsIsRefused shows.
  EXPECT_EQ(Field<int32_t>(hb, fo + 272), (int32_t)part.size());

  // A hosted file is opened without a name: the host and the FIB offset identify it, and the FIB
  // supplies the partition names.
  fd = OpenFd(p, nullptr, DA_FD_RDONLY, host, &r.fiboff);
  EXPECT_EQ(fd->mt.fdread, &daread1);
  // The write slot of a read-only descriptor is still callable and answers with a status, so
  // callers need no null check before using it.
  EXPECT_EQ(fd->mt.fdwrite(fd, "x", 1, &off), DA_RC_NOTSUPP);
  char buf[16] = {};
  int32_t n = 0;
  ASSERT_EQ(fd->mt.fdread(fd, buf, 11, 0, &n), 0);
  EXPECT_EQ(std::string(buf, (size_t)n), "hosted data");
  fd->mt.fdclose(fd);
  host->mt.fdclose(host);
}

TEST_F(FdOpen, OnlyTheFirstPathIsSearched) {
  testkit::TempDir a, b;
  Paths second({b.path()});
  DA_FD* fd = OpenFd(second, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
  fd->mt.fdclose(fd);
  // The file exists in the second directory only. Finding it there would let the order of the
  // paths decide which of two equally named files is opened.
  Paths both({a.path(), b.path()});
  DA_FDSTR o = Req("t.mdf", both, DA_FD_RDWR);
  EXPECT_EQ(dafdopn(&o, &fd), DA_RC_NOTFOUND);
  char full[DA_MAXPATH];
  int32_t len = 0;
  // dafdexi answers with a status in both cases: DA_RC_EXISTS is its positive result, not an
  // error, and it then fills in the full path and its length.
  EXPECT_EQ(dafdexi(&o, full, &len), DA_RC_NOTFOUND);
  DA_FDSTR s = Req("t.mdf", second, DA_FD_RDWR);
  EXPECT_EQ(dafdexi(&s, full, &len), DA_RC_EXISTS);
  EXPECT_EQ(std::string(full, (size_t)len), b.path() + "/t.mdf.0.0.0.ryxo9");
}

TEST_F(FdOpen, CreatingAnExistingFileFailsCleanly) {
  testkit::TempDir d;
  Paths p({d.path()});
  DA_FD* fd = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
  fd->mt.fdclose(fd);
  // The baseline is taken after the first descriptor is closed, so a difference after the refused
  // create can come from that create alone.
  int fds = CountFds();
  DA_FDSTR r = Req("t.mdf", p, DA_FD_RDWR | DA_FD_CREATE);
  DA_FD* again = nullptr;
  EXPECT_EQ(dafdopn(&r, &again), DA_RC_EXISTS);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(CountFds(), fds);
  // The refused create must neither remove nor replace the existing file, nor leave a second one
  // next to it.
  EXPECT_EQ(List(d.path()).size(), 1u);
}

TEST_F(FdOpen, RequestChecks) {
  testkit::TempDir d;
  Paths p({d.path()});
  std::string eighty(80, 'n');
  struct Case {
    const char* name;
    uint32_t flags;
  };
  // Each row breaks one rule: a name of 80 characters, a slash, a parent directory, a control
  // character, no name for a create, a mode bit without a suitable host, and no name for an open
  // without a host.
  const Case cases[] = {
      {eighty.c_str(), DA_FD_RDWR | DA_FD_CREATE},
      {"a/b", DA_FD_RDWR | DA_FD_CREATE},
      {"..", DA_FD_RDWR | DA_FD_CREATE},
      {"t\x01", DA_FD_RDWR | DA_FD_CREATE},
      {nullptr, DA_FD_RDWR | DA_FD_CREATE},
      {"t.mdf", DA_FD_RDWR | DA_FD_CREATE | DA_FD_MODE40},  // 0x40 needs a 0x80 host
      {nullptr, DA_FD_RDWR},
  };
  for (const Case& c : cases) {
    DA_FDSTR r = Req(c.name, p, c.flags);
    DA_FD* fd = nullptr;
    // The null name needs its own text in the message, because streaming a null char pointer is
    // undefined.
    EXPECT_EQ(dafdopn(&r, &fd), DA_RC_INVALID) << (c.name ? c.name : "(null)");
    EXPECT_EQ(fd, nullptr);
  }
  Paths none;
  DA_FDSTR r = Req("t.mdf", none, DA_FD_RDWR | DA_FD_CREATE);
  DA_FD* fd = nullptr;
  EXPECT_EQ(dafdopn(&r, &fd), DA_RC_INVALID);
  // One look at the end covers the whole table and the empty path list: a request must be checked
  // before a file is created for it.
  EXPECT_TRUE(List(d.path()).empty());
}

TEST_F(FdOpen, SharedBlockPerProcess) {
  testkit::TempDir d;
  Paths p({d.path()});
  DA_FD* w = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE | DA_FD_SHARE);
  w->mt.fdclose(w);

  DA_FD* a = OpenFd(p, "t.mdf", DA_FD_RDONLY | DA_FD_SHARE);
  int fds = CountFds();
  DA_FD* b = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_SHARE);
  // Both descriptors point at the filesize of one block, so an append through b is visible through
  // a at once, without a sync.
  EXPECT_EQ(a->filesize, b->filesize);
  EXPECT_EQ(CountFds(), fds);  // no second descriptor of the file
  int64_t off = -1;
  ASSERT_EQ(b->mt.fdwrite(b, "shared", 6, &off), 0);
  char buf[8] = {};
  int32_t n = 0;
  ASSERT_EQ(a->mt.fdread(a, buf, 6, off, &n), 0);
  EXPECT_EQ(std::string(buf, 6), "shared");
  // Access rights belong to the descriptor, not to the block: a stays read-only although b has
  // just written through the same block.
  EXPECT_EQ(a->mt.fdwrite(a, "x", 1, &off), DA_RC_NOTSUPP);
  a->mt.fdclose(a);
  // Closing a must not take the block or its open file away from b, which still uses them.
  ASSERT_EQ(b->mt.fdread(b, buf, 6, off, &n), 0);

  // Without the flag an open gets a block of its own.
  DA_FD* c = OpenFd(p, "t.mdf", DA_FD_RDONLY);
  EXPECT_NE(c->filesize, b->filesize);
  c->mt.fdclose(c);
  b->mt.fdclose(b);
}

// The entry area of a hosted FIB as the file layer fills it: an entry for
// a name of n bytes fits when 272 + topused + 8 + botused + n + 1 is at
// most pdesize; a FIB without room becomes 2 x pdesize + 272 bytes rounded
// up to the page, until the entry fits.
struct EntryArea {
  int64_t page;
  int32_t pdesize;
  // Space in use by the 8-byte entries, which grow upward behind the header, and by the names with
  // their terminating zeros, which grow downward from pdesize.
  int64_t top = 0, bot = 0;
  void Add(size_t n) {
    // With pdesize 328 the first name may have up to 328 - 272 - 8 - 1 = 47 bytes. On a 4096-byte
    // page a longer one makes the FIB 2 x 328 + 272 = 928 bytes, rounded up to 4096, so pdesize
    // becomes 3824; the next growth gives 7920. Growth leaves top and bot as they are, since the
    // entries are carried over.
    while (272 + top + 8 + bot + (int64_t)n + 1 > pdesize)
      pdesize = (int32_t)((2 * (int64_t)pdesize + 272 + page - 1) / page * page - 272);
    top += 8;
    bot += (int64_t)n + 1;
  }
};

// A partition's name carries the directory (the host's unique id), so how
// soon the FIB outgrows its place depends on where the files lie: under a
// long directory partition 0's entry does not fit the 328 bytes asked for
// and the FIB grows before it is first stored.
TEST_F(FdOpen, HostedFibGrowsAndIsFoundThroughItsFirstOffset) {
  const struct {
    const char* what;
    std::string sub;  // below the temporary directory
  } cases[] = {{"the temporary directory", ""}, {"a long directory", "/" + std::string(60, 'd')}};
  long page = sysconf(_SC_PAGESIZE);
  const int32_t grown = (int32_t)((2 * 328 + 272 + page - 1) / page * page - 272);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir t;
    std::string dir = t.path() + c.sub;
    if (!c.sub.empty()) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    }
    Paths p({dir});
    DA_FD* host = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
    int64_t fiboff = -1;
    // The last argument asks for a FIB of 600 bytes: the 272-byte header plus a pdesize of 328,
    // small enough to be outgrown after few partitions.
    DA_FD* fd = OpenFd(p, "t.dpf", DA_FD_RDWR | DA_FD_CREATE, host, &fiboff, 600);
    ASSERT_NE(fd, nullptr);
    std::string mdf = dir + "/t.mdf.0.0.0.ryxo9";
    size_t fo = (size_t)fiboff;
    auto PartName = [&](int pno) { return "t.dpf." + Uid(dir) + "." + std::to_string(pno) + ".1.ryxo9"; };
    // The model runs beside the real FIB, and partition 0 is added first because the create has
    // already stored its entry.
    EntryArea area{page, 328};
    area.Add(PartName(0).size());
    const int32_t stored = area.pdesize;
    std::string hb = FileText(mdf);
    EXPECT_EQ(Field<int32_t>(hb, fo + 164), stored);
    EXPECT_EQ(Field<int32_t>(hb, fo + 272), (int32_t)PartName(0).size());
    if (!c.sub.empty()) {
      EXPECT_EQ(stored, grown);  // grown before it was first stored
    }

    int64_t first = 0, second = 0;
    std::string model;
    // Each round fills the current partition and opens the next, so a partition is one chunk long.
    // The loop ends at the second relocation; 400 is only a limit in case none happens.
    for (int i = 0; i < 400 && !second; i++) {
      // Length and letter change from round to round, so partitions that are swapped, lost or cut
      // short show up when the data is compared.
      std::string chunk(10 + i % 200, (char)('a' + i % 26));
      int64_t off = -1;
      ASSERT_EQ(fd->mt.fdwrite(fd, chunk.data(), (int32_t)chunk.size(), &off), 0);
      model += chunk;
      ASSERT_EQ(fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr), 0) << i;
      const int32_t before = area.pdesize;
      area.Add(PartName(i + 1).size());
      hb = FileText(mdf);
      // The link is read from the first copy every time, because its offset is the one callers
      // keep; it stays 0 until the FIB moves.
      int64_t link = Field<int64_t>(hb, fo + 136);
      // The copy in use: the first one, or the one its link names.
      EXPECT_EQ(Field<int32_t>(hb, (size_t)(link ? link : fiboff) + 164), area.pdesize) << i;
      if (area.pdesize == before) {
        // An entry that still fits is stored in place, so the link must not change.
        EXPECT_EQ(link, second ? second : first) << i;
      } else if (!first) {
        first = link;
        EXPECT_EQ(area.pdesize, (int32_t)((2 * (int64_t)stored + 272 + page - 1) / page * page - 272));
        // The larger copy may not overlap the old FIB, which has to stay readable because its link
        // is the way to the new one.
        EXPECT_GE(first, fiboff + 272 + stored);
        // The new copy carries no link itself, so following links ends there.
        EXPECT_EQ(Field<int64_t>(hb, (size_t)first + 136), 0);
      } else {
        // At the second move the link in the first copy is rewritten to name the newest copy,
        // instead of a longer chain being built through the copy in between.
        second = link;
        EXPECT_GT(second, first);
      }
    }
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    DA_FDSTAT st;
    fd->mt.fdstat(fd, &st);
    int32_t parts = st.npar;
    fd->mt.fdclose(fd);

    // The caller still passes the offset from the create, although the FIB has moved twice since.
    fd = OpenFd(p, nullptr, DA_FD_RDWR, host, &fiboff);
    fd->mt.fdstat(fd, &st);
    EXPECT_EQ(st.npar, parts);
    std::string back(model.size(), '\0');
    int32_t n = 0;
    // A single read from offset 0 has to cross all partitions, so it checks their order and sizes
    // as well as their names.
    ASSERT_EQ(fd->mt.fdread(fd, back.data(), (int32_t)back.size(), 0, &n), 0);
    EXPECT_EQ(back, model);
    fd->mt.fdclose(fd);
    host->mt.fdclose(host);
  }
}

TEST_F(FdOpen, SelfHostedFibNeverGrows) {
  testkit::TempDir d;
  Paths p({d.path()});
  DA_FD* fd = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE, nullptr, nullptr, 600);
  // A requested size is taken as it is, without rounding to a page. Data begins at byte 600,
  // directly behind the FIB, so a larger FIB would run into it; the request for a partition gets
  // DA_RC_FIBFULL instead of a relocation.
  EXPECT_EQ(fd->baseoff, 600);
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr), DA_RC_FIBFULL);
  DA_FDSTAT st;
  fd->mt.fdstat(fd, &st);
  // After the failure the descriptor must be as it was, without a half-added partition in its
  // count.
  EXPECT_EQ(st.npar, 1);
  EXPECT_EQ(List(d.path()).size(), 1u);  // the new partition's file is gone
  fd->mt.fdclose(fd);
}

TEST_F(FdOpen, ControlRequestsNotSupported) {
  testkit::TempDir d;
  Paths p({d.path()});
  DA_FD* fd = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
  for (int32_t code : {0, (int)DA_FDSETSTRIPE, (int)DA_FDGETSTRIPE, 14, -1})
    EXPECT_EQ(fd->mt.fdcntl(fd, code, nullptr), DA_RC_NOTSUPP) << code;
  // DA_FDGROW is a known code, so the missing argument is what is refused here: DA_RC_INVALID, not
  // DA_RC_NOTSUPP.
  EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDGROW, nullptr), DA_RC_INVALID);
  fd->mt.fdclose(fd);
}

// ------------------------------------------------------------ damaged FIBs
struct Damage {
  const char* what;
  size_t at;     // offset inside the FIB (hosted) or partition 0
  // Wide enough for the 8-byte relocation link; the 4-byte cases are cast down when they are
  // patched in.
  int64_t value;
  int width;     // 4 or 8 bytes
  hs_int32_t rc;
};

TEST_F(FdOpen, DamagedHostedFibGivesAStatus) {
  // The expected status tells which check must catch the damage: a wrong version gives
  // DA_RC_BADVER, sizes and counts that cannot be right give DA_RC_FIBLEN, and bad names, entries
  // or links give DA_RC_ASSERT.
  const Damage cases[] = {
      {"version", 128, 0x300, 4, DA_RC_BADVER},
      {"length", 132, 300, 4, DA_RC_FIBLEN},
      {"pdesize huge", 164, 0x7fffffff, 4, DA_RC_FIBLEN},
      {"pdesize negative", 164, -5, 4, DA_RC_FIBLEN},
      {"numpde", 168, 1000, 4, DA_RC_FIBLEN},
      {"botused", 176, 0x40000000, 4, DA_RC_FIBLEN},
      {"namelen", 200, 500, 4, DA_RC_ASSERT},
      {"entry offset low", 276, 5, 4, DA_RC_ASSERT},
      {"entry offset high", 276, 0x7ffffff0, 4, DA_RC_ASSERT},
      {"entry length", 272, 5000, 4, DA_RC_ASSERT},
      {"entry length short", 272, 3, 4, DA_RC_ASSERT},
      {"overflow to itself", 136, 0, 8, DA_RC_ASSERT},
      {"overflow backwards", 136, 16, 8, DA_RC_ASSERT},
      {"overflow beyond end", 136, 1 << 30, 8, DA_RC_ASSERT},
  };
  for (const Damage& c : cases) {
    testkit::TempDir d;
    Paths p({d.path()});
    DA_FD* host = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
    int64_t fiboff = -1;
    DA_FD* fd = OpenFd(p, "t.dpf", DA_FD_RDWR | DA_FD_CREATE, host, &fiboff);
    fd->mt.fdclose(fd);
    std::string mdf = d.path() + "/t.mdf.0.0.0.ryxo9";
    int64_t v = c.value;
    // The FIB's own offset is known only after the create, so this case gets its value here, found
    // by its text in the table. A link of 0 would mean that there is no other copy.
    if (!strcmp(c.what, "overflow to itself")) v = fiboff;
    if (c.width == 4)
      PatchValue<int32_t>(mdf, (off_t)(fiboff + (int64_t)c.at), (int32_t)v);
    else
      PatchValue<int64_t>(mdf, (off_t)(fiboff + (int64_t)c.at), v);
    // The host stays open during the check and is part of the baseline, so a descriptor left
    // behind by the failed open is the only thing that can raise the count.
    int fds = CountFds();
    DA_FDSTR o = Req(nullptr, p, DA_FD_RDWR, host, fiboff);
    testkit::CaptureStdout quiet;
    EXPECT_EQ(dafdopn(&o, &fd), c.rc) << c.what;
    quiet.Finish();
    EXPECT_EQ(CountFds(), fds) << c.what;
    host->mt.fdclose(host);
  }
}

TEST_F(FdOpen, StoredPathOutsideThePathsIsRefused) {
  testkit::TempDir h, data, other;
  // Equal lengths let the directory be overwritten in place, so the stored name length and offset
  // still fit and only the path itself is wrong.
  ASSERT_EQ(data.path().size(), other.path().size());
  Paths hp({h.path()});
  DA_FD* host = OpenFd(hp, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
  Paths dp({data.path()});
  int64_t fiboff = -1;
  DA_FD* fd = OpenFd(dp, "t.dpf", DA_FD_RDWR | DA_FD_CREATE, host, &fiboff);
  fd->mt.fdclose(fd);
  // The stored name is a full path in the data directory: point it at
  // another directory of the same length, holding a file of that name.
  std::string mdf = h.path() + "/t.mdf.0.0.0.ryxo9";
  std::string hb = FileText(mdf);
  size_t at = hb.find(data.path() + "/t.dpf.");
  ASSERT_NE(at, std::string::npos);
  std::string base = List(data.path())[0];
  PatchFile(mdf, (off_t)at, other.path().data(), other.path().size());
  // A file of the right name exists at the forged place, so the refusal must come from comparing
  // the path with the caller's list and not from a missing file.
  other.Write(base, "");
  DA_FDSTR o = Req(nullptr, dp, DA_FD_RDWR, host, fiboff);
  testkit::CaptureStdout out;
  EXPECT_EQ(dafdopn(&o, &fd), DA_RC_ASSERT);
  EXPECT_NE(out.Finish().find("Assertion failed: dafdopn/"), std::string::npos);
  Paths op({other.path()});
  // The same FIB opens once the caller's paths include that directory, which shows that nothing
  // else in it was damaged.
  fd = OpenFd(op, nullptr, DA_FD_RDWR, host, &fiboff);
  fd->mt.fdclose(fd);
  host->mt.fdclose(host);
}

// A self-hosted file may be named without a dot (a caller's own file
// name): it opens again like any other.
TEST_F(FdOpen, SelfHostedNamesWithAndWithoutDotsOpenAgain) {
  for (const char* name : {"t", "t.mdf", "a.b.c"}) {
    testkit::TempDir d;
    Paths p({d.path()});
    DA_FD* fd = OpenFd(p, name, DA_FD_RDWR | DA_FD_CREATE);
    ASSERT_NE(fd, nullptr) << name;
    int64_t off = -1;
    ASSERT_EQ(fd->mt.fdwrite(fd, "payload", 7, &off), 0) << name;
    ASSERT_EQ(fd->mt.fdclose(fd), 0);
    DA_FDSTR o = Req(name, p, DA_FD_RDONLY);
    fd = nullptr;
    ASSERT_EQ(dafdopn(&o, &fd), 0) << name;
    char buf[8] = {};
    int32_t n = 0;
    // The read starts at baseoff because offsets in a self-hosted file count the FIB.
    EXPECT_EQ(fd->mt.fdread(fd, buf, 7, fd->baseoff, &n), 0) << name;
    EXPECT_EQ(std::string(buf, (size_t)n), "payload") << name;
    fd->mt.fdclose(fd);
  }
}

TEST_F(FdOpen, DamagedSelfHostedFibGivesAStatus) {
  // A pdesize of 100000 passes as a size, but the file ends first, so it gives DA_RC_READFAIL
  // where the huge one gives DA_RC_FIBLEN. All rows are 4 bytes wide, and the patch below relies
  // on that.
  const Damage cases[] = {
      {"version", 128, 0x100, 4, DA_RC_BADVER},
      {"request tag", 0, 7, 4, DA_RC_BADVER},
      {"pdesize huge", 164, 0x7fffffff, 4, DA_RC_FIBLEN},
      {"pdesize beyond file", 164, 100000, 4, DA_RC_READFAIL},
      {"numpde negative", 168, -1, 4, DA_RC_FIBLEN},
      {"numpde zero", 168, 0, 4, DA_RC_FIBLEN},
      {"topused", 172, 4000, 4, DA_RC_FIBLEN},
      {"creflags", 196, 0x80, 4, DA_RC_ASSERT},
      {"entry name", 276, 300, 4, DA_RC_ASSERT},
  };
  for (const Damage& c : cases) {
    testkit::TempDir d;
    Paths p({d.path()});
    DA_FD* fd = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
    fd->mt.fdclose(fd);
    PatchValue<int32_t>(d.path() + "/t.mdf.0.0.0.ryxo9", (off_t)c.at, (int32_t)c.value);
    int fds = CountFds();
    DA_FDSTR o = Req("t.mdf", p, DA_FD_RDWR);
    testkit::CaptureStdout quiet;
    EXPECT_EQ(dafdopn(&o, &fd), c.rc) << c.what;
    quiet.Finish();
    EXPECT_EQ(CountFds(), fds) << c.what;
  }
}

// Partition files take the read and write bits of their directory, never
// an execute bit, and the process's umask still applies.
TEST_F(FdOpen, PartitionFilesTakeTheDirectoryModeWithoutExecuteAndHonourTheUmask) {
  struct Case {
    mode_t dir;
    mode_t mask;
    mode_t want;
  };
  // The wanted mode is the directory mode and 0666, less the umask: 0777 gives 0666, and umask 027
  // takes that to 0640. The sticky bit of 01777 is dropped along with the execute bits.
  const Case cases[] = {
      {0777, 027, 0640}, {01777, 0, 0666}, {01777, 077, 0600}, {0755, 0, 0644}, {0700, 0, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.dir << " umask " << c.mask);
    testkit::TempDir d;
    ASSERT_EQ(chmod(d.path().c_str(), c.dir), 0);
    Paths p({d.path()});
    // The umask belongs to the whole process, so it is put back as soon as both partition files
    // exist; the second file checks that DA_FDNEWPART follows the same rule as the create.
    mode_t saved = umask(c.mask);
    DA_FD* fd = OpenFd(p, "t.mdf", DA_FD_RDWR | DA_FD_CREATE);
    EXPECT_EQ(fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr), 0);
    umask(saved);
    fd->mt.fdclose(fd);
    std::vector<std::string> files = List(d.path());
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& f : files) {
      struct stat sb;
      ASSERT_EQ(stat((d.path() + "/" + f).c_str(), &sb), 0);
      EXPECT_EQ(sb.st_mode & 07777, c.want) << f;
    }
  }
}

}  // namespace fdopen_test
