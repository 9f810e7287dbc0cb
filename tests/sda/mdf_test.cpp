// The metadata file: where a new table's records lie (read back by a
// parser of the raw bytes that shares nothing with the code), the version
// and length checks of the records, and the single-record reader.
#include <sys/stat.h>
#include <unistd.h>

#include "metatest.h"

namespace mdf_test {

using namespace metatest;
using sdatest::Field;
using sdatest::PatchValue;
using testkit::FileText;

class Mdf : public Meta {};

// The raw metadata file: its FIB, then the records from baseoff.
struct Raw {
  std::string b;
  int64_t base = 0;
  explicit Raw(const std::string& path) : b(FileText(path)) {
    base = 272 + Field<int32_t>(b, 164);  // FIB head + its entry area
  }
  template <typename T>
  T At(int64_t off) const {
    return Field<T>(b, (size_t)off);
  }
  int64_t Link(int n) const { return At<int64_t>(base + 24 + 8 * n); }
};

TEST_F(Mdf, RecordsOfANewTableLieInTheirOrder) {
  Lib lib;
  Make(lib, Request("Sales"));
  Raw raw(lib.Mdf("sales"));
  const int64_t b = raw.base;
  // File header.
  EXPECT_EQ(raw.At<int32_t>(b), 0x4000003);
  EXPECT_EQ(raw.At<int32_t>(b + 4), 344);
  EXPECT_EQ(raw.At<int32_t>(b + 12), 7);
  EXPECT_EQ(raw.At<int32_t>(b + 16), 0);  // cleared by the normal close of the creating open
  EXPECT_EQ(raw.At<int32_t>(b + 20), 0);
  EXPECT_GT(raw.At<int32_t>(b + 8), 0);
  // Links.
  EXPECT_EQ(raw.Link(0), b + 344);
  EXPECT_EQ(raw.Link(5), b + 1016);
  EXPECT_EQ(raw.Link(6), b + 1552);
  EXPECT_EQ(raw.Link(10), b + 1592);
  EXPECT_EQ(raw.Link(3), b + 1704);
  for (int n : {1, 2, 4, 7, 8, 9, 11, 12, 20, 39}) EXPECT_EQ(raw.Link(n), -1) << n;
  // Row header.
  int64_t x = raw.Link(0);
  EXPECT_EQ(raw.At<int32_t>(x), 0x4000003);
  EXPECT_EQ(raw.At<int32_t>(x + 4), 672);
  EXPECT_EQ(raw.At<int64_t>(x + 8), 0);
  EXPECT_EQ(raw.b.substr(x + 100, 8), "DATA    ");
  EXPECT_EQ(raw.b.substr(x + 108, 8), "tester  ");
  EXPECT_EQ(raw.b.substr(x + 116, 8), "tester  ");
  EXPECT_EQ(raw.At<double>(x + 128), 1.9e9);
  EXPECT_EQ(raw.At<int32_t>(x + 176), 28);
  EXPECT_EQ(raw.At<uint32_t>(x + 196), 0x60u);
  EXPECT_EQ(raw.At<int64_t>(x + 512), 1);
  // Sort information, owner, backup.
  int64_t s = raw.Link(5);
  EXPECT_EQ(raw.At<int32_t>(s), 0x4000001);
  EXPECT_EQ(raw.At<int32_t>(s + 4), 536);
  EXPECT_EQ(raw.b.substr(s + 8, 8), "        ");
  int64_t o = raw.Link(6);
  EXPECT_EQ(raw.At<int32_t>(o), 0x4000001);
  EXPECT_EQ(raw.At<int32_t>(o + 4), 40);
  EXPECT_EQ(raw.At<int32_t>(o + 8), 28);
  EXPECT_EQ(raw.b.substr(o + 12, 28), "owner-token-of-twenty-eight!");
  int64_t k = raw.Link(10);
  EXPECT_EQ(raw.At<int32_t>(k), 0x4000001);
  EXPECT_EQ(raw.At<int32_t>(k + 4), 112);
  EXPECT_EQ(raw.b.substr(k + 8, 104), std::string(104, '\0'));
  // The data file's FIB: version 512 and its head length, and the request
  // vector behind a header of version 1 and length 128, big-endian.
  int64_t f = raw.Link(3);
  EXPECT_EQ(raw.At<int32_t>(f + 128), 512);
  EXPECT_EQ(raw.At<int32_t>(f + 132), 272);
  EXPECT_EQ(raw.At<uint16_t>(f + 4), 0x0100);
  EXPECT_EQ(raw.At<uint16_t>(f + 6), 0x8000);
  EXPECT_EQ(raw.b.substr(f + 8, 24), "request-vector-24-bytes!");
}

TEST_F(Mdf, ACodecTableKeepsItsCodecHeaderBeforeTheDataFib) {
  Lib lib;
  DA_OPNSTR r = Request("Secret");
  r.flags = DA_OF_ENCRYPT;
  SetKey(&r, "key");
  Make(lib, r);
  Raw raw(lib.Mdf("secret"));
  EXPECT_EQ(raw.Link(8), raw.base + 1704);
  EXPECT_EQ(raw.At<int32_t>(raw.Link(8)), 0x4000001);
  EXPECT_EQ(raw.At<int32_t>(raw.Link(8) + 4), 1036);
  EXPECT_EQ(raw.Link(3), raw.base + 1704 + 1036);
  int64_t x = raw.Link(0);
  EXPECT_EQ(raw.b.substr(x + 88, 8), "RYXOCRYP");
  EXPECT_EQ(raw.At<int32_t>(x + 96), DA_SEMXCFBS);
  EXPECT_EQ(raw.At<uint32_t>(x + 196), 0x62u);
}

// The file header's version: opens while the major part is at most 0x400.
TEST_F(Mdf, HeaderVersionDecidesTheOpen) {
  struct Case {
    int32_t version;
    hs_int32_t rc;
  };
  const Case cases[] = {{0x4000003, 0}, {0x4000000, 0}, {0x400FFFF, 0}, {0x3000001, 0},
                        {0x4010000, DA_RC_BADVER}, {0x4011234, DA_RC_BADVER},
                        {(int32_t)0xFFFF0003, DA_RC_BADVER}};
  Lib lib;
  Make(lib, Request("T"));
  Raw raw(lib.Mdf("t"));
  for (const Case& c : cases) {
    PatchValue<int32_t>(lib.Mdf("t"), raw.base, c.version);
    DA_OPNSTR r = Request("T", DA_OMINPUT);
    DA_FCB* fcb = nullptr;
    EXPECT_EQ(daopfcb(lib.lib, &r, &fcb), c.rc) << std::hex << c.version;
    if (fcb) {
      EXPECT_EQ(fcb->dshdr.version, c.version);
      EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    }
    EXPECT_EQ(lib.Blocks(), 0);
  }
}

TEST_F(Mdf, RowHeaderLengthAndShortFile) {
  Lib lib;
  Make(lib, Request("T"));
  Raw raw(lib.Mdf("t"));
  int64_t x = raw.Link(0);
  DA_OPNSTR r = Request("T", DA_OMINPUT);
  DA_FCB* fcb = nullptr;
  PatchValue<int32_t>(lib.Mdf("t"), x + 4, 676);
  EXPECT_EQ(daopfcb(lib.lib, &r, &fcb), (hs_int32_t)0x8000022f);
  PatchValue<int32_t>(lib.Mdf("t"), x + 4, 672);
  ASSERT_EQ(truncate(lib.Mdf("t").c_str(), x + 600), 0);
  EXPECT_EQ(daopfcb(lib.lib, &r, &fcb), DA_RC_SHORTREAD);
  EXPECT_EQ(fcb, nullptr);
  EXPECT_EQ(lib.Blocks(), 0);
}

// The reader itself over a bare partitioned file.
TEST_F(Mdf, RecordReader) {
  testkit::TempDir dir;
  sdatest::Paths p{std::vector<std::string>{dir.path()}};
  DA_FD* fd = sdatest::OpenFd(p, "r.mdf", DA_FD_RDWR | DA_FD_CREATE | DA_FD_STRICTEOF | DA_FD_STRICTLEN);
  ASSERT_NE(fd, nullptr);
  // A 40-byte record, a record claiming 676 bytes, a record cut at 600.
  char rec[700];
  memset(rec, 'x', sizeof rec);
  int64_t at[3];
  int32_t lens[3] = {40, 676, 672};
  int32_t sizes[3] = {40, 676, 600};
  for (int i = 0; i < 3; i++) {
    DA_ODSHEAD h = {0x4000001, lens[i]};
    memcpy(rec, &h, sizeof h);
    at[i] = -1;
    ASSERT_EQ(fd->mt.fdwrite(fd, rec, sizes[i], &at[i]), 0);
  }
  char buf[700];
  EXPECT_EQ(dardods(fd, buf, 40, at[0]), 0);
  EXPECT_EQ(dardods(fd, buf, 39, at[0]), (hs_int32_t)0x8000022f);
  DA_XOEODS xoe;
  EXPECT_EQ(dardxoe(fd, &xoe, at[1]), (hs_int32_t)0x8000022f);
  EXPECT_EQ(dardxoe(fd, &xoe, at[2]), DA_RC_SHORTREAD);
  // Past the end, and a header claiming less than itself.
  EXPECT_EQ(dardods(fd, buf, 40, *fd->filesize), DA_RC_SHORTREAD);
  DA_ODSHEAD tiny = {0x4000001, 4};
  int64_t t = -1;
  ASSERT_EQ(fd->mt.fdwrite(fd, &tiny, sizeof tiny, &t), 0);
  EXPECT_EQ(dardods(fd, buf, 40, t), (hs_int32_t)0x8000022f);
  // A row header written with a wrong length is refused.
  xoe.head.length = 600;
  EXPECT_EQ(dawrxoe(fd, &xoe, at[2]), DA_RC_INVALID);
  fd->mt.fdclose(fd);
}

}  // namespace mdf_test
