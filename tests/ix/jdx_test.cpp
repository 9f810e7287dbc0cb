// Join-index files: the file name and the order of its tables, the byte
// layout, write and read in either table order, stale and damaged files,
// create and drop, and the name parser.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "damdf.h"
#include "daopn.h"
#include "darc.h"
#include "ixjdx.h"
#include "ixlist.h"
#include "tkfile.h"
#include "xcitest.h"

namespace jdx_test {

using namespace xcitest;

// Runs the join-index functions against real files in the test's own directory. Def builds a
// definition from two table and column pairs, Ranges supplies the numbers and keys, and the
// fixture's Write and Read take the definition through create, write and close, or open, read and
// close. For damage tests, FindBase works out where the data starts in a file just written, and
// Patch then overwrites bytes relative to that point. The expected values follow from the formulas
// in Ranges, so a changed formula there changes the numbers checked in the tests.
void SetName(U_SNAME* n, const std::string& s) {
  memset(n->name, ' ', U_SNAMELEN);
  memcpy(n->name, s.data(), std::min<size_t>(s.size(), U_SNAMELEN));
  // The length leaves out the blank padding, and NameOf relies on it to cut the name off.
  n->len = (int16_t)s.size();
}

std::string NameOf(const U_SNAME& n) { return std::string(n.name, (size_t)n.len); }

IX_JRNGDEF_T Def(const std::string& t0, const std::string& c0, const std::string& t1,
                 const std::string& c1) {
  IX_JRNGDEF_T d;
  // Zeroing leaves fidp null for both tables, so a definition straight from here is read without
  // comparing modification dates.
  memset(&d, 0, sizeof d);
  SetName(&d.tbl[0].ds, t0);
  SetName(&d.tbl[0].col, c0);
  SetName(&d.tbl[1].ds, t1);
  SetName(&d.tbl[1].col, c1);
  return d;
}

// Returns an empty string on failure; a caller that needs the reason passes rc. The text is cut by
// the returned length, not by a terminator.
std::string FileName(const IX_JRNGDEF_T& d, hs_int32_t* rc = nullptr) {
  char out[DA_NAMEMAX + 1];
  int32_t len = 0;
  hs_int32_t r = ix_jidx_name(&d, out, &len);
  if (rc) *rc = r;
  return r == 0 ? std::string(out, (size_t)len) : "";
}

// Ranges with 4-byte keys; keys of table t in range i are t*1000+i*10 (+1 max).
struct Ranges {
  std::vector<IX_JRNGINF> r;
  // Holds the key values that min and max in r point to. It is sized once in the constructor,
  // since growing it later could move the keys and leave those pointers dangling.
  std::vector<std::array<uint32_t, 4>> keys;
  explicit Ranges(int n) : r((size_t)n), keys((size_t)n) {
    for (int i = 0; i < n; i++) {
      IX_JRNGINF& x = r[(size_t)i];
      memset(&x, 0, sizeof x);
      x.nlng = 4;
      x.ntype = 7;
      auto& k = keys[(size_t)i];
      for (int t = 0; t < 2; t++) {
        // The numbers differ by table and range, so a swapped table or range shows up. Table 1 in
        // range 1 gets nrows 101, startobs 1001 and endobs 2001, with keys 1010 and 1011.
        x.tinf[t].d = IX_JTBLINF_D{100 * t + i, 10 * t + i, t, 1 - t, 1000 * t + i, 2000 * t + i};
        k[2 * t] = (uint32_t)(t * 1000 + i * 10);
        k[2 * t + 1] = k[2 * t] + 1;
        x.tinf[t].min = &k[2 * t];
        x.tinf[t].max = &k[2 * t + 1];
      }
    }
  }
};

// Owns the pool that reads use and the quoted library path that the join-index calls expect. base_
// stays 0 until a test calls FindBase.
class Jdx : public Env {
 protected:
  void SetUp() override {
    Env::SetUp();
    pool_ = xmpoolc(4096, 4096, 0);
    ASSERT_NE(pool_, nullptr);
    lib_ = "('" + dir() + "')";
  }
  void TearDown() override {
    xmpoold(pool_);
    Env::TearDown();
  }
  // Writes ORDERS(CUSTNO) x CUST(ID) with n ranges, in the given order.
  void Write(IX_JRNGDEF_T& d, int n, Ranges& rg) {
    // The definition borrows the ranges, so rg must hold at least n of them and outlive later uses
    // of d. A failed ASSERT here leaves only this helper, not the calling test.
    d.nranges = n;
    d.rngtbl = rg.r.data();
    IX_JIDXHDL* h = nullptr;
    ASSERT_EQ(ix_creat_jidx(&d, lib_.data(), (int32_t)lib_.size(), &h), 0);
    ASSERT_EQ(ix_write_jidx(h, &d), 0);
    ASSERT_EQ(ix_close_jidx(h), 0);
  }
  hs_int32_t Read(IX_JRNGDEF_T& d) {
    IX_JIDXHDL* h = nullptr;
    hs_int32_t rc = ix_open_jidx(&d, lib_.data(), (int32_t)lib_.size(), &h);
    // A failed open returns at once, with no handle to close. After a successful open the handle
    // is closed whatever the read returned, and the read's code is the one passed on.
    if (rc != 0) return rc;
    rc = ix_read_jidx(h, pool_, &d);
    ix_close_jidx(h);
    return rc;
  }
  // The partition file of the join index.
  std::string Part0() {
    auto v = Starting(dir(), "cust.jdxid.orders.jdxcustno.");
    // Anything but exactly one match gives an empty path, so leftover or missing partitions make
    // the callers fail.
    return v.size() == 1 ? dir() + "/" + v[0] : "";
  }
  std::string Bytes() { return testkit::FileText(Part0()); }
  // Overwrites bytes at a data offset of the file.
  void Patch(int64_t dataoff, const void* p, size_t n) {
    int fd = open(Part0().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Overwrites in place and keeps the file's length. base_ must already be set, or the offset
    // would count from the start of the file.
    ASSERT_EQ(pwrite(fd, p, n, base_ + dataoff), (ssize_t)n);
    close(fd);
  }
  // Counts back from the end of the file: a 376-byte header, then two ranges of 192 record bytes
  // and 16 key bytes each, 792 in all. A file of 8984 bytes gives 8192. This holds just for files
  // written with two ranges and 4-byte keys.
  void FindBase() {
    std::string b = Bytes();
    base_ = (int64_t)b.size() - 376 - 2 * (192 + 16);
  }

  XMPOOL* pool_ = nullptr;
  std::string lib_;
  int64_t base_ = 0;
};

TEST_F(Jdx, FileNameOrdersTablesWithoutRegardToCase) {
  EXPECT_EQ(FileName(Def("ORDERS", "CUSTNO", "CUST", "ID")), "cust.jdxid.orders.jdxcustno");
  EXPECT_EQ(FileName(Def("CUST", "ID", "ORDERS", "CUSTNO")), "cust.jdxid.orders.jdxcustno");
  // Case does not decide the order: the same pair, the same file.
  EXPECT_EQ(FileName(Def("Sales", "K", "orders", "K")), "orders.jdxk.sales.jdxk");
  EXPECT_EQ(FileName(Def("orders", "K", "SALES", "K")), "orders.jdxk.sales.jdxk");
  // A name that is the beginning of the other sorts first, and each column moves along with its
  // table.
  EXPECT_EQ(FileName(Def("ab", "x", "a", "y")), "a.jdxy.ab.jdxx");
  // Equal table names leave the order to the columns, so this call and the next give the same
  // file.
  EXPECT_EQ(FileName(Def("T", "b", "t", "a")), "t.jdxa.t.jdxb");
  EXPECT_EQ(FileName(Def("T", "a", "t", "b")), "t.jdxa.t.jdxb");
}

TEST_F(Jdx, NamesThatCannotBecomeFileNamesAreRefused) {
  struct Case {
    const char *t0, *c0;
  } cases[] = {{"../x", "c"}, {"a/b", "c"}, {"..", "c"}, {".", "c"}, {"a.b", "c"}, {".t", "c"},
               {"t", "c/d"},  {"t", ".."},  {"t", "c.d"}, {"t", "c\x01"}, {"", "c"},
               {"t", ""}};
  for (const Case& c : cases) {
    hs_int32_t rc = 0;
    FileName(Def(c.t0, c.c0, "other", "id"), &rc);
    EXPECT_EQ(rc, DA_RC_INVALID) << c.t0 << " " << c.c0;
    IX_JRNGDEF_T d = Def(c.t0, c.c0, "other", "id");
    IX_JIDXHDL* h = nullptr;
    // Create must refuse the same names as the name function and leave the handle null; the end of
    // the test checks that no file appeared.
    EXPECT_EQ(ix_creat_jidx(&d, lib_.data(), (int32_t)lib_.size(), &h), DA_RC_INVALID);
    EXPECT_EQ(h, nullptr);
  }
  // A NUL inside a name.
  IX_JRNGDEF_T d = Def("ab", "c", "other", "id");
  // The length is still 2, so the NUL lies within the counted part of the name.
  d.tbl[0].ds.name[1] = '\0';
  hs_int32_t rc = 0;
  FileName(d, &rc);
  EXPECT_EQ(rc, DA_RC_INVALID);
  // Longer than a component name may be.
  std::string l(32, 'x');
  // Four names of 32 characters, two ".jdx" marks and the dot between the pairs come to 137
  // characters.
  FileName(Def(l, l, l + "", l), &rc);
  EXPECT_EQ(rc, DA_RC_INVALID);
  EXPECT_TRUE(List(dir()).empty());
}

TEST_F(Jdx, WriteLayoutAndReadInTheCallersOrder) {
  IX_JRNGDEF_T w = Def("ORDERS", "CUSTNO", "CUST", "ID");
  Ranges rg(2);
  Write(w, 2, rg);
  std::string b = Bytes();
  FindBase();
  // A negative base means the file is shorter than the expected layout, and the pointer below
  // would lie outside the buffer.
  ASSERT_GE(base_, 0);
  const char* p = b.data() + base_;
  IX_JIDXHDR_D h;
  memcpy(&h, p, sizeof h);
  EXPECT_EQ(h.version, 0x1000002);
  EXPECT_EQ(h.status, 1);
  EXPECT_EQ(h.keylen, 4);
  EXPECT_EQ(h.ktype, 7);
  EXPECT_EQ(h.nranges, 2);
  EXPECT_EQ(NameOf(h.ds[0].name), "orders");  // the writer keeps the caller's order
  EXPECT_EQ(NameOf(h.ds[1].name), "cust");
  for (int i = 0; i < 256; i++) ASSERT_EQ(h.pad[i], 0);
  // Range 1: its record, then the four keys.
  const char* r1 = p + 376 + 192 + 16;
  IX_JTBLINF_D d1;
  // Offset 32 in the record holds the second table: 100 * 1 + 1 rows and a first row of 1000 * 1 +
  // 1.
  memcpy(&d1, r1 + 32, 32);
  EXPECT_EQ(d1.nrows, 101);
  EXPECT_EQ(d1.startobs, 1001);
  uint32_t k[4];
  // Keys follow the 192-byte record as minimum and maximum of the first table, then of the second.
  memcpy(k, r1 + 192, 16);
  EXPECT_EQ(k[0], 10u);
  EXPECT_EQ(k[1], 11u);
  EXPECT_EQ(k[2], 1010u);
  EXPECT_EQ(k[3], 1011u);

  // Read back in the same order, then in the reversed order.
  for (int reversed = 0; reversed < 2; reversed++) {
    // The names also differ in case from those written, so the lookup must ignore case as well as
    // order.
    IX_JRNGDEF_T r = reversed ? Def("Cust", "id", "Orders", "custno")
                              : Def("orders", "custno", "cust", "id");
    ASSERT_EQ(Read(r), 0) << reversed;
    // fullrng tells the caller that its table order is the reverse of the file's.
    EXPECT_EQ(r.fullrng, reversed);
    ASSERT_EQ(r.nranges, 2);
    for (int i = 0; i < 2; i++) {
      const IX_JRNGINF& x = r.rngtbl[i];
      EXPECT_EQ(x.nlng, 4);
      EXPECT_EQ(x.ntype, 7);
      // Caller's table t is written table t ^ reversed.
      for (int t = 0; t < 2; t++) {
        // In the reversed pass the caller's table 0 is CUST, written as table 1, so its minimum in
        // range 1 is 1010.
        int wt = t ^ reversed;
        EXPECT_EQ(x.tinf[t].d.nrows, 100 * wt + i);
        EXPECT_EQ(x.tinf[t].d.endobs, 2000 * wt + i);
        uint32_t mn, mx;
        memcpy(&mn, x.tinf[t].min, 4);
        memcpy(&mx, x.tinf[t].max, 4);
        EXPECT_EQ(mn, (uint32_t)(wt * 1000 + i * 10));
        EXPECT_EQ(mx, mn + 1);
      }
    }
  }
  // Tables the file does not name.
  IX_JRNGDEF_T other = Def("orders", "custno", "cust", "id");
  SetName(&other.tbl[1].ds, "custs");
  IX_JIDXHDL* hd = nullptr;
  // (another name, another file)
  EXPECT_EQ(ix_open_jidx(&other, lib_.data(), (int32_t)lib_.size(), &hd), DA_RC_NOTFOUND);
}

TEST_F(Jdx, StaleIncompleteAndDamagedFilesAreRefused) {
  DA_XOEHEAD x0, x1;
  memset(&x0, 0, sizeof x0);
  memset(&x1, 0, sizeof x1);
  x0.moddate = 1.5e9;
  x1.moddate = 1.6e9;
  DA_FID f0, f1;
  memset(&f0, 0, sizeof f0);
  memset(&f1, 0, sizeof f1);
  f0.xoehdr = &x0;
  f1.xoehdr = &x1;
  IX_JRNGDEF_T w = Def("ORDERS", "CUSTNO", "CUST", "ID");
  // With both tables attached at write time, the file can later be compared with their
  // modification dates.
  w.tbl[0].fidp = &f0;
  w.tbl[1].fidp = &f1;
  Ranges rg(2);
  Write(w, 2, rg);
  FindBase();
  // Unchanged tables, both orders.
  IX_JRNGDEF_T r = Def("cust", "id", "orders", "custno");
  r.tbl[0].fidp = &f1;
  r.tbl[1].fidp = &f0;
  EXPECT_EQ(Read(r), 0);
  // One table changed since.
  x1.moddate = 1.7e9;
  // Starts from a fresh definition, because the successful read above filled in the ranges.
  r = Def("cust", "id", "orders", "custno");
  r.tbl[0].fidp = &f1;
  r.tbl[1].fidp = &f0;
  EXPECT_EQ(Read(r), IX_RC_FAIL);
  // Without both tables open the dates are not compared.
  r.tbl[0].fidp = nullptr;
  EXPECT_EQ(Read(r), 0);

  // Offsets count from the start of the header, and each case overwrites four bytes there.
  struct Case {
    const char* what;
    int64_t off;
    int32_t value;
    hs_int32_t want;
  } cases[] = {
      {"status 2 (writing)", 4, 2, IX_RC_FAIL},
      {"other version", 0, 0x1000001, IX_RC_FAIL},
      {"absurd nranges", 16, 0x7fffffff, IX_RC_FAIL},
      {"negative nranges", 16, -1, IX_RC_FAIL},
      {"absurd keylen", 8, 0x40000000, IX_RC_FAIL},
      {"keylen past the bytes", 8, 5000, IX_RC_FAIL},
      {"name length", 24, 40, IX_RC_FAIL},
      {"first table named otherwise", 26, 0x78787878, IX_RC_FAIL},
      {"second table named otherwise", 74, 0x78787878, IX_RC_FAIL},
  };
  for (const Case& c : cases) {
    // Writes a whole file again for each case, so that damage from the previous one cannot cause
    // the refusal.
    Write(w, 2, rg);
    Patch(c.off, &c.value, 4);
    IX_JRNGDEF_T rr = Def("orders", "custno", "cust", "id");
    EXPECT_EQ(Read(rr), c.want) << c.what;
    // A refused read must not leave the caller with a range table.
    EXPECT_EQ(rr.rngtbl, nullptr) << c.what;
  }
  // A file cut short inside its header or its ranges.
  for (int64_t keep : {base_ + 100, base_ + 376 + 192 + 20}) {
    // The first length ends inside the 376-byte header. The second is 588 bytes of data: the first
    // range ends at 376 + 208 = 584, so four bytes of the second remain.
    Write(w, 2, rg);
    ASSERT_EQ(truncate(Part0().c_str(), keep), 0);
    IX_JIDXHDL* h = nullptr;
    IX_JRNGDEF_T rr = Def("orders", "custno", "cust", "id");
    // Opening succeeds on a truncated file; the damage is reported by the read.
    ASSERT_EQ(ix_open_jidx(&rr, lib_.data(), (int32_t)lib_.size(), &h), 0);
    hs_int32_t rc = ix_read_jidx(h, pool_, &rr);
    EXPECT_TRUE(rc == IX_RC_SHORT || rc == IX_RC_FAIL) << keep << " " << std::hex << rc;
    // A cut header must give exactly the short-file code, while a cut in the ranges may give
    // either code.
    if (keep < base_ + 376) {
      EXPECT_EQ(rc, IX_RC_SHORT);
    }
    ix_close_jidx(h);
  }
}

TEST_F(Jdx, CreateReplacesAndDropDeletes) {
  IX_JRNGDEF_T w = Def("ORDERS", "CUSTNO", "CUST", "ID");
  Ranges rg(3);
  Write(w, 3, rg);
  // Replaces three ranges with one, so reading back 1 shows that nothing of the first file was
  // kept.
  Write(w, 1, rg);
  IX_JRNGDEF_T r = Def("orders", "custno", "cust", "id");
  ASSERT_EQ(Read(r), 0);
  EXPECT_EQ(r.nranges, 1);
  EXPECT_EQ(Starting(dir(), "cust.jdxid.orders.jdxcustno.").size(), 1u);
  EXPECT_EQ(ix_drop_jidx(&w, lib_.data(), (int32_t)lib_.size()), 0);
  EXPECT_TRUE(List(dir()).empty());
  EXPECT_EQ(ix_drop_jidx(&w, lib_.data(), (int32_t)lib_.size()), DA_RC_NOTFOUND);
  // No ranges at all.
  Write(w, 0, rg);
  r = Def("orders", "custno", "cust", "id");
  // A file without ranges is valid and reads back as zero ranges, not as an error.
  ASSERT_EQ(Read(r), 0);
  EXPECT_EQ(r.nranges, 0);
}

// The refused names mostly differ from the first good one in a single part, such as an empty
// column, another number or suffix, or a missing or extra piece.
TEST_F(Jdx, ParsesPartitionFileNames) {
  struct Case {
    const char* name;
    int32_t rc;
    const char *t0, *c0, *t1, *c1;
  } cases[] = {
      {"a.jdxb.c.jdxd.0.0.0.ryxo9", 0, "a", "b", "c", "d"},
      {"cust.jdxid.orders.jdxcustno.0.0.0.ryxo9", 0, "cust", "id", "orders", "custno"},
      {"a.jdx.c.jdxd.0.0.0.ryxo9", -1, "", "", "", ""},
      {"a.jdxb.c.jdxd.0.0.1.ryxo9", -1, "", "", "", ""},
      {"a.jdxb.c.jdxd.0.0.0.ryxo8", -1, "", "", "", ""},
      {"a.jdxb.c.jdxd.0.0.ryxo9", -1, "", "", "", ""},
      {"a.jdxb.c.jdxd.0.0.0.ryxo9.x", -1, "", "", "", ""},
      {"a.xjdb.c.jdxd.0.0.0.ryxo9", -1, "", "", "", ""},
      {".jdxb.c.jdxd.0.0.0.ryxo9", -1, "", "", "", ""},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.jdxb.c.jdxd.0.0.0.ryxo9", -1, "", "", "", ""},
      {"", -1, "", "", "", ""},
  };
  for (const Case& c : cases) {
    // The parser takes a writable pointer, so it gets a copy and not the literal.
    std::string buf = c.name;
    IX_JRNGDEF_T d;
    memset(&d, 0, sizeof d);
    EXPECT_EQ(ix_parse_jidx(buf.data(), &d), c.rc) << c.name;
    // After a refusal nothing is assumed about the contents of d.
    if (c.rc != 0) continue;
    EXPECT_EQ(NameOf(d.tbl[0].ds), c.t0);
    EXPECT_EQ(NameOf(d.tbl[0].col), c.c0);
    EXPECT_EQ(NameOf(d.tbl[1].ds), c.t1);
    EXPECT_EQ(NameOf(d.tbl[1].col), c.c1);
    EXPECT_EQ(d.tbl[0].ds.name[U_SNAMELEN - 1], ' ');  // blank padded
  }
}

// Fails the way the system call does, with -1 and errno set.
ssize_t FailingPwrite(int, const void*, size_t, off_t) {
  errno = EIO;
  return -1;
}

TEST_F(Jdx, AWriteFailureIsReported) {
  IX_JRNGDEF_T w = Def("ORDERS", "CUSTNO", "CUST", "ID");
  Ranges rg(2);
  w.nranges = 2;
  w.rngtbl = rg.r.data();
  IX_JIDXHDL* h = nullptr;
  ASSERT_EQ(ix_creat_jidx(&w, lib_.data(), (int32_t)lib_.size(), &h), 0);
  // Swapped in after the create, so that only the writing of the ranges meets the failure.
  auto saved = _UIODT.xxpwrite.load();
  _UIODT.xxpwrite = FailingPwrite;
  hs_int32_t rc;
  {
    // Keeps whatever the failing write prints out of the test's own output.
    testkit::CaptureStdout quiet;
    rc = ix_write_jidx(h, &w);
    quiet.Finish();
  }
  // Put back before the close and before the ASSERT below, which could leave the test early with
  // the failing function still installed.
  _UIODT.xxpwrite = saved;
  EXPECT_EQ(rc, IX_RC_JWRITE);
  // Ranges whose key lengths differ are not written.
  rg.r[1].nlng = 8;
  EXPECT_EQ(ix_write_jidx(h, &w), IX_RC_FAIL);
  ASSERT_EQ(ix_close_jidx(h), 0);
  // What was left is never read as complete.
  IX_JRNGDEF_T r = Def("orders", "custno", "cust", "id");
  // Any error code will do; what matters is that the unfinished file does not read as a good one.
  EXPECT_NE(Read(r), 0);
}

}  // namespace jdx_test
