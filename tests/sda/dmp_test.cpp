// Delete maps: the stored layout read back by an independent reader, the
// chain of directory blocks, the live-row reader against a model, the
// in-place write that refuses deleted rows, the run finders, the reuse of
// deleted rows and its bits, the delete-map handle, and damaged maps.
#include <random>
#include <set>

#include "curtest.h"

namespace dmp_test {

using namespace curtest;
using metatest::Meta;
using sdatest::Field;
using sdatest::PatchValue;
using testkit::FileText;

class Dmp : public Meta {};

// ------------------------------------------------------------ raw reader
struct RawEnt {
  int64_t bitmapOff;
  int64_t baseObs;
};
struct RawDir {
  int64_t off;
  int32_t version, length, nument, numalloc;
  int64_t nextOff;
  std::vector<RawEnt> ents;  // all 64
};
struct RawMap {
  int64_t link4 = -1;
  int32_t version = 0, length = 0, numdmpdir = 0, numbmap = 0, bmapsize = 0, pad = -1;
  int64_t dmpdirOff = 0;
  bool spareZero = false;
  std::vector<RawDir> dirs;
};

// Reads the map as the bytes of the metadata file say, from the file
// header at hdrOff.
RawMap Parse(const std::string& m, int64_t hdrOff) {
  RawMap r;
  r.link4 = Field<int64_t>(m, (size_t)(hdrOff + 24 + 4 * 8));
  if (r.link4 < 0) return r;
  size_t h = (size_t)r.link4;
  r.version = Field<int32_t>(m, h);
  r.length = Field<int32_t>(m, h + 4);
  r.numdmpdir = Field<int32_t>(m, h + 8);
  r.numbmap = Field<int32_t>(m, h + 12);
  r.bmapsize = Field<int32_t>(m, h + 16);
  r.pad = Field<int32_t>(m, h + 20);
  r.dmpdirOff = Field<int64_t>(m, h + 24);
  r.spareZero = m.size() >= h + 160 && m.substr(h + 32, 128) == std::string(128, '\0');
  int64_t off = r.dmpdirOff;
  for (int32_t i = 0; i < r.numdmpdir && off >= 0 && i < 1000; i++) {
    RawDir d;
    size_t o = (size_t)off;
    d.off = off;
    d.version = Field<int32_t>(m, o);
    d.length = Field<int32_t>(m, o + 4);
    d.nextOff = Field<int64_t>(m, o + 8);
    d.nument = Field<int32_t>(m, o + 16);
    d.numalloc = Field<int32_t>(m, o + 20);
    for (size_t k = 0; k < 64; k++)
      d.ents.push_back({Field<int64_t>(m, o + 24 + 16 * k), Field<int64_t>(m, o + 32 + 16 * k)});
    r.dirs.push_back(d);
    off = d.nextOff;
  }
  return r;
}

std::string Bitmap(const std::string& m, const RawMap& r, int64_t off) {
  return m.substr((size_t)off, (size_t)r.bmapsize);
}

int64_t StoredDeleted(const std::string& m, int64_t hdrOff) {
  int64_t link0 = Field<int64_t>(m, (size_t)(hdrOff + 24));
  return Field<int64_t>(m, (size_t)(link0 + 16));
}

// Reads every row left from curobs through darddmp: row numbers from the
// vector, checked against the rows' own contents.
std::vector<hs_obsno_t> ReadLive(Table& t, int32_t perbuf, hs_obsno_t from = 1) {
  Bare b(t, perbuf, from);
  std::vector<hs_obsno_t> got;
  std::string buf((size_t)perbuf * (size_t)t.x()->odsreclen, '\0');
  std::vector<hs_obsno_t> vec((size_t)perbuf, 0);
  for (int guard = 0; guard < 100000; guard++) {
    DA_IOB iob = {&buf[0], vec.data(), -1, -1};
    hs_int32_t rc = darddmp(b.p(), &iob);
    if (rc == DA_RC_EOF) {
      EXPECT_EQ(iob.numobs, 0);
      break;
    }
    EXPECT_EQ(rc, 0);
    if (rc != 0) break;
    EXPECT_GT(iob.numobs, 0);
    for (int32_t i = 0; i < iob.numobs; i++) {
      EXPECT_EQ(RowNumber(&buf[(size_t)i * (size_t)t.x()->odsreclen]), vec[(size_t)i]);
      got.push_back(vec[(size_t)i]);
    }
  }
  return got;
}

// ------------------------------------------------------------ layout
TEST_F(Dmp, StoredLayoutByAnIndependentReader) {
  Lib lib;
  Table t;
  Geometry g;  // segment size 100
  Create(lib, "T", g, &t);
  AppendPlain(t, 1, 250);
  int64_t hdr = t.fcb->hdrOff;
  EXPECT_EQ(Parse(FileText(lib.Mdf("t")), hdr).link4, -1);

  ASSERT_EQ(dadodmp(t.fp(), 1), 0);
  ASSERT_EQ(dadodmp(t.fp(), 33), 0);
  ASSERT_EQ(daflfcb(t.fcb), 0);  // the changed bitmap and the count go out
  std::string m = FileText(lib.Mdf("t"));
  RawMap r = Parse(m, hdr);
  EXPECT_EQ(r.link4, t.fcb->dshdr.links[DA_LINK_DMP]);
  EXPECT_EQ(r.version, 0x4000001);
  EXPECT_EQ(r.length, 160);
  EXPECT_EQ(r.numdmpdir, 1);
  EXPECT_EQ(r.numbmap, 1);
  EXPECT_EQ(r.bmapsize, 16);
  EXPECT_EQ(r.pad, 0);
  EXPECT_TRUE(r.spareZero);
  ASSERT_EQ(r.dirs.size(), 1u);
  const RawDir& d = r.dirs[0];
  EXPECT_EQ(d.off, r.dmpdirOff);
  EXPECT_EQ(d.version, 0x4000001);
  EXPECT_EQ(d.length, 1048);
  EXPECT_EQ(d.nextOff, -1);
  EXPECT_EQ(d.nument, 64);
  EXPECT_EQ(d.numalloc, 1);
  EXPECT_EQ(d.ents[0].baseObs, 1);
  for (size_t k = 1; k < 64; k++) {
    EXPECT_EQ(d.ents[k].bitmapOff, -1) << k;
    EXPECT_EQ(d.ents[k].baseObs, 0) << k;
  }
  // Row 1 is the top bit of word 0, row 33 the top bit of word 1; words
  // are little-endian.
  std::string expect(16, '\0');
  expect[3] = '\x80';
  expect[7] = '\x80';
  EXPECT_EQ(Bitmap(m, r, d.ents[0].bitmapOff), expect);
  EXPECT_EQ(StoredDeleted(m, hdr), 2);

  // Row 150 is relative row 49 of the segment at 101: word 1, mask 1 << 14.
  ASSERT_EQ(dadodmp(t.fp(), 150), 0);
  ASSERT_EQ(daflfcb(t.fcb), 0);
  m = FileText(lib.Mdf("t"));
  r = Parse(m, hdr);
  EXPECT_EQ(r.numbmap, 2);
  EXPECT_EQ(r.dirs[0].numalloc, 2);
  EXPECT_EQ(r.dirs[0].ents[1].baseObs, 101);
  std::string second(16, '\0');
  second[5] = '\x40';
  EXPECT_EQ(Bitmap(m, r, r.dirs[0].ents[1].bitmapOff), second);
  EXPECT_EQ(StoredDeleted(m, hdr), 3);
  EXPECT_EQ(t.x()->numdelete, 3);
}

// Every delete is on the file when the call returns, without a flush or a
// close (a process that dies after it keeps the row deleted): the word of
// the bitmap it set and the count in the row header, read with a
// descriptor of our own; readers of the process see the deletes at once
// (a cursor that cached the bitmap, a handle, a bitmap of a new segment),
// and a reopen after the close reads them back.
TEST_F(Dmp, DeletesAreOnTheFileWhenTheCallReturns) {
  Lib lib;
  Geometry g;  // segment size 100
  {
    Table t;
    Create(lib, "T", g, &t);
    AppendPlain(t, 1, 250);
    int64_t hdr = t.fcb->hdrOff;
    ASSERT_EQ(dadodmp(t.fp(), 1), 0);
    std::string m = FileText(lib.Mdf("t"));
    RawMap r = Parse(m, hdr);
    ASSERT_EQ(r.dirs.size(), 1u);
    int64_t first = r.dirs[0].ents[0].bitmapOff;
    std::string want(16, '\0');
    want[3] = '\x80';
    EXPECT_EQ(Bitmap(m, r, first), want);
    EXPECT_EQ(StoredDeleted(m, hdr), 1);
    // Two more in the first segment and one in a new segment, each on the
    // file as it returns.
    Bare reader(t, 300);
    std::string buf(300 * 16, '\0');
    std::vector<hs_obsno_t> vec(300, 0);
    DA_IOB iob = {&buf[0], vec.data(), -1, -1};
    ASSERT_EQ(darddmp(reader.p(), &iob), 0);  // the reader caches segment 1
    EXPECT_EQ(iob.numobs, 249);
    std::string second(16, '\0');
    const struct {
      hs_obsno_t row;
      size_t byte;  // of the segment's bitmap
      char bits;    // that byte afterwards
      bool inSecond;
    } steps[] = {
        {2, 3, '\xC0', false},        // relative 1: word 0, mask 1 << 30
        {40, 7, (char)0x01, false},   // relative 39: word 1, mask 1 << 24
        {150, 5, '\x40', true},        // relative 49 of the segment at 101: word 1, mask 1 << 14
    };
    int64_t count = 1;
    for (const auto& st : steps) {
      ASSERT_EQ(dadodmp(t.fp(), st.row), 0) << st.row;
      (st.inSecond ? second : want)[st.byte] = st.bits;
      m = FileText(lib.Mdf("t"));
      r = Parse(m, hdr);
      ASSERT_EQ(r.dirs.size(), 1u);
      ASSERT_EQ(r.dirs[0].numalloc, st.inSecond ? 2 : 1) << st.row;
      EXPECT_EQ(Bitmap(m, r, first), want) << st.row;
      if (st.inSecond) {
        EXPECT_EQ(Bitmap(m, r, r.dirs[0].ents[1].bitmapOff), second);
      }
      EXPECT_EQ(StoredDeleted(m, hdr), ++count) << st.row;
    }
    EXPECT_EQ(t.x()->numdelete, 4);
    reader.p()->curobs = 1;
    ASSERT_EQ(darddmp(reader.p(), &iob), 0);
    EXPECT_EQ(iob.numobs, 246);
    EXPECT_EQ(std::vector<hs_obsno_t>(vec.begin(), vec.begin() + 3),
              (std::vector<hs_obsno_t>{3, 4, 5}));
    DA_DMP* dmp = nullptr;
    ASSERT_EQ(dagetdelmap(t.fp(), &dmp), 0);
    uint32_t* bm = nullptr;
    int32_t size = 0;
    ASSERT_EQ(dmp->mt.readdelmap(dmp, 101, &bm, &size), 0);
    EXPECT_EQ(bm[1], 0x80000000u >> (49 - 32));
    ASSERT_EQ(dmp->mt.freedelmap(dmp), 0);
    // A flush has nothing left to change.
    ASSERT_EQ(daflfcb(t.fcb), 0);
    EXPECT_EQ(FileText(lib.Mdf("t")), m);
    ASSERT_EQ(dadodmp(t.fp(), 250), 0);
    ASSERT_EQ(t.Close(), 0);
  }
  Table t;
  Open(lib, "T", DA_OMINPUT, g, &t);
  ASSERT_NE(t.fcb, nullptr);
  EXPECT_EQ(t.x()->numdelete, 5);
  std::vector<hs_obsno_t> live = ReadLive(t, 7);
  EXPECT_EQ(live.size(), 245u);
  for (hs_obsno_t r : {1, 2, 40, 150, 250})
    EXPECT_EQ(std::count(live.begin(), live.end(), r), 0) << r;
}

TEST_F(Dmp, BitmapSizeFollowsTheSegmentSize) {
  const struct {
    int64_t seg;
    int32_t size;
  } cases[] = {{1, 4}, {31, 4}, {32, 4}, {33, 8}, {64, 8}, {100, 16}, {128, 16}, {129, 20},
               {0, 0}, {-1, 0}, {(int64_t)DA_DMPMAXBMAP * 8, DA_DMPMAXBMAP},
               {(int64_t)DA_DMPMAXBMAP * 8 + 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(dadmbmsize(c.seg), c.size) << c.seg;
}

TEST_F(Dmp, DeletingARowTwiceChangesNothingTheSecondTime) {
  Lib lib;
  Table t;
  Create(lib, "T", Geometry(), &t);
  AppendPlain(t, 1, 20);
  ASSERT_EQ(dadodmp(t.fp(), 5), 0);
  std::string before = FileText(lib.Mdf("t"));
  ASSERT_EQ(dadodmp(t.fp(), 5), 0);
  EXPECT_EQ(FileText(lib.Mdf("t")), before);
  EXPECT_EQ(t.x()->numdelete, 1);
}

TEST_F(Dmp, RowsOutsideTheTableAreRefused) {
  Lib lib;
  Table t;
  Create(lib, "T", Geometry(), &t);
  EXPECT_EQ(dadodmp(t.fp(), 1), DA_RC_INVALID);  // empty table
  AppendPlain(t, 1, 10);
  std::string before = FileText(lib.Mdf("t"));
  for (hs_obsno_t r : {(hs_obsno_t)0, (hs_obsno_t)-3, (hs_obsno_t)11, INT64_MAX})
    EXPECT_EQ(dadodmp(t.fp(), r), DA_RC_INVALID) << r;
  EXPECT_EQ(FileText(lib.Mdf("t")), before);
  EXPECT_EQ(t.fcb->dmpcb, nullptr);
}

TEST_F(Dmp, TheSixtyFifthSegmentStartsASecondDirectoryBlock) {
  Lib lib;
  Geometry g;
  g.segsize = 10;
  std::set<hs_obsno_t> deleted;
  {
    Table t;
    Create(lib, "T", g, &t);
    AppendPlain(t, 1, 700);
    for (int k = 0; k < 65; k++) {
      hs_obsno_t row = 10 * k + 1 + k % 10;
      ASSERT_EQ(dadodmp(t.fp(), row), 0);
      deleted.insert(row);
    }
    std::string m = FileText(lib.Mdf("t"));
    RawMap r = Parse(m, t.fcb->hdrOff);
    EXPECT_EQ(r.numdmpdir, 2);
    EXPECT_EQ(r.numbmap, 65);
    EXPECT_EQ(r.bmapsize, 4);
    ASSERT_EQ(r.dirs.size(), 2u);
    EXPECT_EQ(r.dirs[0].numalloc, 64);
    EXPECT_GT(r.dirs[0].nextOff, 0);
    EXPECT_EQ(r.dirs[0].nextOff, r.dirs[1].off);
    EXPECT_EQ(r.dirs[1].numalloc, 1);
    EXPECT_EQ(r.dirs[1].nextOff, -1);
    EXPECT_EQ(r.dirs[1].ents[0].baseObs, 641);
    // Entries in the order of first deletion.
    for (int k = 0; k < 64; k++) EXPECT_EQ(r.dirs[0].ents[(size_t)k].baseObs, 10 * k + 1);
    ASSERT_EQ(t.Close(), 0);
  }
  Table t;
  Open(lib, "T", DA_OMINPUT, g, &t);
  ASSERT_NE(t.fcb, nullptr);
  ASSERT_NE(t.fcb->dmpcb, nullptr);
  DA_DMP* dmp = nullptr;
  ASSERT_EQ(dagetdelmap(t.fp(), &dmp), 0);
  for (int k = 0; k < 66; k++) {
    uint32_t* bm = nullptr;
    int32_t size = -1;
    hs_int32_t rc = dmp->mt.readdelmap(dmp, 10 * k + 1, &bm, &size);
    if (k == 65) {
      EXPECT_EQ(rc, DA_RC_NODELMAP);
      continue;
    }
    ASSERT_EQ(rc, 0) << k;
    ASSERT_EQ(size, 4);
    EXPECT_EQ(bm[0], 0x80000000u >> (k % 10)) << k;
  }
  EXPECT_EQ(dmp->mt.freedelmap(dmp), 0);
  std::vector<hs_obsno_t> live = ReadLive(t, 7);
  EXPECT_EQ(live.size(), 700u - 65u);
  for (hs_obsno_t r : live) EXPECT_EQ(deleted.count(r), 0u) << r;
}

// ------------------------------------------------------------ live rows
TEST_F(Dmp, LiveRowsAgainstAModel) {
  struct Case {
    const char* what;
    int64_t seg;
    hs_obsno_t rows;
    std::vector<hs_obsno_t> del;
    int32_t perbuf;
  };
  std::vector<Case> cases = {
      {"3 to 5 deleted", 100, 20, {3, 4, 5}, 10},
      {"runs across segments", 4, 30, {4, 5, 8, 9, 10, 11, 12, 13, 17}, 6},
      {"word boundaries", 100, 100, {31, 32, 33, 64, 65, 96}, 40},
      {"a whole segment", 8, 40, {9, 10, 11, 12, 13, 14, 15, 16}, 5},
      {"first and last", 33, 70, {1, 70}, 3},
      {"one row per buffer", 10, 25, {2, 3, 11}, 1},
      {"everything", 5, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4},
  };
  std::mt19937 gen(22);
  Case random{"1 percent at random", 64, 5000, {}, 97};
  for (int i = 0; i < 50; i++) random.del.push_back((hs_obsno_t)(gen() % 5000) + 1);
  cases.push_back(random);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lib lib;
    Table t;
    Geometry g;
    g.segsize = c.seg;
    Create(lib, "T", g, &t);
    AppendPlain(t, 1, c.rows);
    std::set<hs_obsno_t> del(c.del.begin(), c.del.end());
    for (hs_obsno_t r : del) ASSERT_EQ(dadodmp(t.fp(), r), 0);
    EXPECT_EQ(t.x()->numdelete, (int64_t)del.size());
    for (hs_obsno_t from : {(hs_obsno_t)1, (hs_obsno_t)3, c.rows}) {
      std::vector<hs_obsno_t> want;
      for (hs_obsno_t r = from; r <= c.rows; r++)
        if (!del.count(r)) want.push_back(r);
      EXPECT_EQ(ReadLive(t, c.perbuf, from), want) << "from " << from;
    }
  }
}

TEST_F(Dmp, ALiveRunFillsTheBufferWithItsRowNumbers) {
  Lib lib;
  Table t;
  Create(lib, "T", Geometry(), &t);
  AppendPlain(t, 1, 20);
  for (hs_obsno_t r : {3, 4, 5}) ASSERT_EQ(dadodmp(t.fp(), r), 0);
  Bare b(t, 10);
  std::string buf(160, '\0');
  std::vector<hs_obsno_t> vec(10, 0);
  DA_IOB iob = {&buf[0], vec.data(), -1, -1};
  ASSERT_EQ(darddmp(b.p(), &iob), 0);
  EXPECT_EQ(iob.numobs, 10);
  EXPECT_EQ(vec, (std::vector<hs_obsno_t>{1, 2, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(buf.substr(32, 16), Row(6, 16));
  EXPECT_EQ(b.p()->curobs, 14);
  EXPECT_EQ(b.p()->curblock, 3);  // 4 rows per block
  // No rows per buffer.
  b.p()->obsperbuf = 0;
  EXPECT_EQ(darddmp(b.p(), &iob), DA_RC_INVALID);
}

// ------------------------------------------------------------ writes
TEST_F(Dmp, AnUpdateOverADeletedRowWritesNothing) {
  Lib lib;
  Table t;
  Create(lib, "T", Geometry(), &t);
  AppendPlain(t, 1, 10);
  ASSERT_EQ(dadodmp(t.fp(), 5), 0);
  std::string data = DataBytes(lib, "t");
  std::string rows = Row(104, 16) + Row(105, 16) + Row(106, 16);
  Bare b(t, 3, 4);
  DA_IOB iob = {&rows[0], nullptr, 3, -1};
  EXPECT_EQ(dawrdmp(b.p(), &iob), DA_RC_DELETED);
  EXPECT_EQ(DataBytes(lib, "t"), data);
  EXPECT_EQ(b.p()->curobs, 4);
  // Live rows are rewritten; a range that runs past the end appends.
  b.p()->curobs = 6;
  ASSERT_EQ(dawrdmp(b.p(), &iob), 0);
  b.p()->curobs = 9;
  ASSERT_EQ(dawrdmp(b.p(), &iob), 0);
  EXPECT_EQ(t.x()->numobs, 11);
  EXPECT_EQ(DataBytes(lib, "t").substr(5 * 16, 16), Row(104, 16));
  EXPECT_EQ(DataBytes(lib, "t").substr(10 * 16, 16), Row(106, 16));
}

TEST_F(Dmp, ReuseChecksEveryRowBeforeWritingAny) {
  Lib lib;
  Table t;
  Create(lib, "T", Geometry(), &t);
  AppendPlain(t, 1, 10);
  ASSERT_EQ(dadodmp(t.fp(), 4), 0);
  ASSERT_EQ(dadodmp(t.fp(), 5), 0);
  std::string data = DataBytes(lib, "t");
  std::string mdf = FileText(lib.Mdf("t"));
  std::string rows = Row(204, 16) + Row(205, 16) + Row(206, 16);
  Bare b(t, 3, 4);
  DA_IOB iob = {&rows[0], nullptr, 3, -1};
  testkit::CaptureStdout out;
  EXPECT_EQ(dawrdel(b.p(), &iob), DA_RC_ASSERT);  // row 6 is live
  std::string said = out.Finish();
  EXPECT_NE(said.find("dadmreset: Delete bit not set for obs = 6 on t"), std::string::npos) << said;
  EXPECT_EQ(DataBytes(lib, "t"), data);
  EXPECT_EQ(FileText(lib.Mdf("t")), mdf);
  EXPECT_EQ(t.x()->numdelete, 2);
  // Past the end of the table.
  b.p()->curobs = 9;
  EXPECT_EQ(dawrdel(b.p(), &iob), DA_RC_ASSERT);

  // The two deleted rows are reused: bits cleared, counts moved.
  b.p()->curobs = 4;
  iob.numobs = 2;
  t.fcb->flags = 0;
  ASSERT_EQ(dawrdel(b.p(), &iob), 0);
  EXPECT_EQ(t.x()->numdelete, 0);
  int32_t reused = 0;
  memcpy(&reused, t.x()->spare4, 4);
  EXPECT_EQ(reused, 2);
  EXPECT_TRUE(t.fcb->flags & DA_FCB_XOE);
  EXPECT_EQ(DataBytes(lib, "t").substr(3 * 16, 32), Row(204, 16) + Row(205, 16));
  // The cleared bits go out with the flush that ends every cursor write.
  ASSERT_EQ(daflfcb(t.fcb), 0);
  RawMap r = Parse(FileText(lib.Mdf("t")), t.fcb->hdrOff);
  EXPECT_EQ(Bitmap(FileText(lib.Mdf("t")), r, r.dirs[0].ents[0].bitmapOff), std::string(16, '\0'));
  EXPECT_EQ(StoredDeleted(FileText(lib.Mdf("t")), t.fcb->hdrOff), 0);
}

TEST_F(Dmp, ClearingBitsReachesCursorsAndHandlesThatCachedTheBitmap) {
  Lib lib;
  Table t;
  Create(lib, "T", Geometry(), &t);
  AppendPlain(t, 1, 10);
  ASSERT_EQ(dadodmp(t.fp(), 5), 0);
  // A reader and a handle each cache the segment's bitmap.
  Bare reader(t, 10);
  std::string buf(160, '\0');
  std::vector<hs_obsno_t> vec(10, 0);
  DA_IOB iob = {&buf[0], vec.data(), -1, -1};
  ASSERT_EQ(darddmp(reader.p(), &iob), 0);
  EXPECT_EQ(iob.numobs, 9);
  DA_DMP* dmp = nullptr;
  ASSERT_EQ(dagetdelmap(t.fp(), &dmp), 0);
  uint32_t* bm = nullptr;
  int32_t size = 0;
  ASSERT_EQ(dmp->mt.readdelmap(dmp, 1, &bm, &size), 0);
  EXPECT_EQ(bm[0], 0x08000000u);
  // Row 5 is reused.
  std::string row = Row(5, 16);
  Bare writer(t, 1, 5);
  DA_IOB w = {&row[0], nullptr, 1, -1};
  ASSERT_EQ(dawrdel(writer.p(), &w), 0);
  // Both see it again.
  reader.p()->curobs = 1;
  ASSERT_EQ(darddmp(reader.p(), &iob), 0);
  EXPECT_EQ(iob.numobs, 10);
  ASSERT_EQ(dmp->mt.readdelmap(dmp, 1, &bm, &size), 0);
  EXPECT_EQ(bm[0], 0u);
  // And a new deletion hides it again.
  ASSERT_EQ(dadodmp(t.fp(), 5), 0);
  reader.p()->curobs = 1;
  ASSERT_EQ(darddmp(reader.p(), &iob), 0);
  EXPECT_EQ(iob.numobs, 9);
  ASSERT_EQ(dmp->mt.freedelmap(dmp), 0);
}

TEST_F(Dmp, ResetOfRowsThatAreNotDeleted) {
  Lib lib;
  Table t;
  Geometry g;
  Create(lib, "T", g, &t);
  AppendPlain(t, 1, 300);
  EXPECT_EQ(dadmreset(t.fcb, 1, 1), DA_RC_ASSERT);  // no map
  ASSERT_EQ(dadodmp(t.fp(), 7), 0);
  struct Case {
    hs_obsno_t row;
    const char* said;
  } cases[] = {{8, "dadmreset: Delete bit not set for obs = 8 on t\n"},
               {250, "dadmreset: No delete bit map for obs = 250 on t\n"}};
  for (const Case& c : cases) {
    testkit::CaptureStdout out;
    EXPECT_EQ(dadmreset(t.fcb, c.row, 1), DA_RC_ASSERT);
    std::string said = out.Finish();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  EXPECT_EQ(t.x()->numdelete, 1);
  EXPECT_EQ(dadmreset(t.fcb, 7, 1), 0);
  EXPECT_EQ(dadmreset(t.fcb, 7, 1), DA_RC_ASSERT);  // nothing deleted any more
  EXPECT_EQ(t.x()->numdelete, 0);
}

// ------------------------------------------------------------ run finders
TEST_F(Dmp, RunFinders) {
  Lib lib;
  Table t;
  Create(lib, "T", Geometry(), &t);
  AppendPlain(t, 1, 300);
  Bare b(t, 10);
  hs_obsno_t at = -1;
  int32_t run = -1;
  ASSERT_EQ(dadmfind(b.p(), &at, &run), 0);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(run, 0);
  // The last row of one segment and the first two of the next.
  for (hs_obsno_t r : {100, 101, 102, 250}) ASSERT_EQ(dadodmp(t.fp(), r), 0);
  ASSERT_EQ(dadmfind(b.p(), &at, &run), 0);
  EXPECT_EQ(at, 100);
  EXPECT_EQ(run, 3);
  const struct {
    hs_obsno_t from;
    int32_t run;
  } runs[] = {{99, 0}, {100, 3}, {101, 2}, {102, 1}, {103, 0}, {250, 1}, {1, 0}, {301, 0}};
  for (const auto& c : runs) {
    ASSERT_EQ(dadmdelrun(t.fcb, c.from, &run), 0);
    EXPECT_EQ(run, c.run) << c.from;
  }
  // dadmrun: from 98 at most 10 rows.
  b.p()->curobs = 98;
  ASSERT_EQ(dadmrun(b.p(), 10, &at, &run), 0);
  EXPECT_EQ(at, 98);
  EXPECT_EQ(run, 2);
  b.p()->curobs = 100;
  ASSERT_EQ(dadmrun(b.p(), 10, &at, &run), 0);
  EXPECT_EQ(at, 103);
  EXPECT_EQ(run, 10);
  b.p()->curobs = 295;
  ASSERT_EQ(dadmrun(b.p(), 10, &at, &run), 0);
  EXPECT_EQ(at, 295);
  EXPECT_EQ(run, 6);
  b.p()->curobs = 301;
  ASSERT_EQ(dadmrun(b.p(), 10, &at, &run), 0);
  EXPECT_EQ(run, 0);
  // The deleted rows that end the table: the first run only.
  for (hs_obsno_t r : {299, 300}) ASSERT_EQ(dadodmp(t.fp(), r), 0);
  ASSERT_EQ(dadmreset(t.fcb, 100, 3), 0);
  ASSERT_EQ(dadmfind(b.p(), &at, &run), 0);
  EXPECT_EQ(at, 250);
  EXPECT_EQ(run, 1);
}

// ------------------------------------------------------------ handles
TEST_F(Dmp, DeleteMapHandles) {
  Lib lib;
  Table t;
  Create(lib, "T", Geometry(), &t);
  AppendPlain(t, 1, 300);
  DA_DMP* dmp = nullptr;
  ASSERT_EQ(dagetdelmap(t.fp(), &dmp), 0);
  EXPECT_EQ(t.fid.dmpCount, 1);
  uint32_t* bm = (uint32_t*)&dmp;
  int32_t size = -1;
  // No map yet.
  EXPECT_EQ(dmp->mt.readdelmap(dmp, 1, &bm, &size), DA_RC_NODELMAP);
  EXPECT_EQ(bm, nullptr);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(dadodmp(t.fp(), 150), 0);
  // A segment without deletions.
  bm = (uint32_t*)&dmp;
  size = -1;
  EXPECT_EQ(dmp->mt.readdelmap(dmp, 1, &bm, &size), DA_RC_NODELMAP);
  EXPECT_EQ(bm, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(dmp->mt.readdelmap(dmp, 150, &bm, &size), DA_RC_INVALID);  // not a segment's first row
  ASSERT_EQ(dmp->mt.readdelmap(dmp, 101, &bm, &size), 0);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(bm[1], 0x80000000u >> 17);
  // Update opens read under the update lock; a writer holding it is waited for.
  t.fid.mode = DA_OMUPDATE;
  ASSERT_EQ(dmp->mt.readdelmap(dmp, 101, &bm, &size), 0);
  t.fid.mode = DA_OMOUTPUT;
  EXPECT_EQ(dmp->mt.freedelmap(dmp), 0);
  EXPECT_EQ(t.fid.dmpCount, 0);

  // A count already at 0.
  ASSERT_EQ(dagetdelmap(t.fp(), &dmp), 0);
  t.fid.dmpCount = 0;
  testkit::CaptureStdout out;
  EXPECT_EQ(dmp->mt.freedelmap(dmp), 0);
  EXPECT_NE(out.Finish().find("Assertion failed: dadelbm/"), std::string::npos);
  EXPECT_EQ(t.fid.dmpCount, 0);
}

TEST_F(Dmp, AHandleOfAnotherBitmapSize) {
  Lib lib;
  Table t;
  Create(lib, "T", Geometry(), &t);
  AppendPlain(t, 1, 300);
  DA_DMP* dmp = nullptr;
  ASSERT_EQ(dagetdelmap(t.fp(), &dmp), 0);  // for segments of 100 rows
  t.x()->idxsegsize = 200;
  ASSERT_EQ(dadodmp(t.fp(), 3), 0);  // the map is made for 200
  uint32_t* bm = nullptr;
  int32_t size = -1;
  testkit::CaptureStdout out;
  EXPECT_EQ(dmp->mt.readdelmap(dmp, 1, &bm, &size), DA_RC_ASSERT);
  EXPECT_NE(out.Finish().find("Assertion failed: dadelbm/"), std::string::npos);
  EXPECT_EQ(bm, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(dmp->mt.freedelmap(dmp), 0);
}

// ------------------------------------------------------------ damaged maps
TEST_F(Dmp, DamagedMapsAreRefusedAtOpen) {
  Lib lib;
  Geometry g;
  int64_t link4 = 0, dir = 0;
  {
    Table t;
    Create(lib, "T", g, &t);
    AppendPlain(t, 1, 300);
    ASSERT_EQ(dadodmp(t.fp(), 3), 0);
    link4 = t.fcb->dshdr.links[DA_LINK_DMP];
    RawMap r = Parse(FileText(lib.Mdf("t")), t.fcb->hdrOff);
    dir = r.dmpdirOff;
    ASSERT_EQ(t.Close(), 0);
  }
  const std::string good = FileText(lib.Mdf("t"));
  struct Case {
    const char* what;
    int64_t off;
    int32_t value;
  } cases[] = {
      {"chain shorter than the count", link4 + 8, 2},
      {"no directory block", link4 + 8, 0},
      {"bitmap size of another segment size", link4 + 16, 20},
      {"header version", link4, 0x5000001},
      {"entries beyond the block", dir + 20, 65},
      {"negative entry count", dir + 20, -1},
      {"block capacity", dir + 16, 63},
      {"more blocks than the file holds", link4 + 8, 100000},
      {"an entry without its bitmap", dir + 24 + 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sdatest::PatchFile(lib.Mdf("t"), 0, good.data(), good.size());
    PatchValue<int32_t>(lib.Mdf("t"), (off_t)c.off, c.value);
    Table t;
    Open(lib, "T", DA_OMINPUT, g, &t, DA_RC_ASSERT);
    EXPECT_EQ(t.fcb, nullptr);
    EXPECT_EQ(lib.Blocks(), 0);
  }
  sdatest::PatchFile(lib.Mdf("t"), 0, good.data(), good.size());
  Table t;
  Open(lib, "T", DA_OMINPUT, g, &t);
  EXPECT_NE(t.fcb, nullptr);
}

}  // namespace dmp_test
