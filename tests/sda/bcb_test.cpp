// Tables stored in codec blocks: the variable-block directory and its
// stored layout, block growth and overflow pieces, the fixed-block
// placement, the cursors of both kinds against a model, reuse of deleted
// blocks, damaged files and failing codecs.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "curtest.h"
#include "dacur.h"
#include "dafcb.h"
#include "davb.h"
#include "opentest.h"
#include "sdatest.h"

namespace bcb_test {

using metatest::Lib;
using opentest::Defs;

enum Kind { kVb, kFb };

struct Layout {
  Kind kind = kVb;
  int32_t rowlen = 16;
  int32_t blocksize = 64;
  int32_t blockgrow = -1;
  int32_t reuse = DA_NOREUSE;
  int64_t partsize = 0;
  const char* codec = "RYXORLC2";
};

DA_OPNSTR Req(const char* name, int32_t mode, const Layout& s) {
  DA_OPNSTR r = metatest::Request(name, mode);
  if (s.kind == kVb) {
    r.flags = DA_OF_COMPRESS;
    memcpy(r.diskcomp, s.codec, 8);
  } else {
    r.flags = DA_OF_ENCRYPT;
    memcpy(r.diskcomp, "RYXOCRYP", 8);
  }
  metatest::SetKey(&r, "k3y");
  r.blockgrow = s.blockgrow;
  r.reuse = s.reuse;
  r.partsize = s.partsize;
  r.idxsegsize = 64;
  return r;
}

DA_FIDP* Priv(DA_FID* f) { return reinterpret_cast<DA_FIDP*>(f); }

// An open of the table; closed by its destructor.
struct Open {
  DA_FID* f = nullptr;
  hs_int32_t rc = -1;
  Open(Lib& lib, int32_t mode, const Layout& s, const char* name = "T", int32_t blocksize = 0) {
    DA_OPNSTR r = Req(name, mode, s);
    r.blocksize = mode == DA_OMOUTPUT ? s.blocksize : blocksize;
    rc = opentest::Open(lib, &r, &f);
  }
  ~Open() { Close(); }
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  hs_int32_t Close() {
    if (!f) return 0;
    hs_int32_t r = f->head.mt.closefid(f);
    f = nullptr;
    return r;
  }
  DA_FCB* fcb() { return Priv(f)->fcb; }
  DA_XOEHEAD* x() { return &fcb()->xoe.xoe; }
};

void MakeTable(Lib& lib, const Layout& s, const char* name = "T") {
  Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, s.rowlen - 8}});
  Open o(lib, DA_OMOUTPUT, s, name);
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(o.f->head.mt.defvars(o.f, d.n(), d.data()), 0);
  ASSERT_EQ(o.Close(), 0);
}

// Row n: its number in the first 8 bytes, then `noise` bytes that do not
// repeat and a run of one letter.
std::string Row(hs_obsno_t n, int32_t len, int32_t noise = 0) {
  std::string s((size_t)len, (char)('a' + n % 5));
  for (int32_t i = 8; i < len && i < 8 + noise; i++) s[(size_t)i] = (char)('A' + (n * 7 + i * 3) % 26);
  memcpy(&s[0], &n, 8);
  return s;
}

hs_obsno_t Label(const char* p) {
  hs_obsno_t n = 0;
  memcpy(&n, p, 8);
  return n;
}

// A cursor with one buffer of `rows` rows and its row vector.
struct Cur {
  DA_IOCB* c = nullptr;
  hs_int32_t made = -1;
  int32_t rowlen;
  std::string buf;
  std::vector<hs_obsno_t> vec;
  DA_IOB iob{};
  Cur(DA_FID* f, da_flags_t iom) : rowlen(f->xoehdr->ioreclen) { made = f->head.mt.getiocb(f, iom, &c); }
  ~Cur() {
    if (c) c->mt.freeiocb(c);
  }
  Cur(const Cur&) = delete;
  Cur& operator=(const Cur&) = delete;
  hs_int32_t Buffer(int32_t rows) {
    buf.assign((size_t)rows * (size_t)rowlen, '\0');
    vec.assign((size_t)rows, 0);
    iob = DA_IOB{&buf[0], vec.data(), -1, -1};
    return c->mt.setbuf(c, &iob, rows * rowlen);
  }
  void Put(const std::vector<std::string>& rows, hs_obsno_t locator = -1) {
    for (size_t k = 0; k < rows.size(); k++) memcpy(&buf[k * (size_t)rowlen], rows[k].data(), (size_t)rowlen);
    iob.numobs = (int32_t)rows.size();
    iob.locator = locator;
  }
  std::string RowAt(int32_t k) const { return buf.substr((size_t)k * (size_t)rowlen, (size_t)rowlen); }
  hs_int32_t Read(hs_obsno_t locator = -1) {
    iob.locator = locator;
    return c->mt.dareadv(c, 1);
  }
  hs_int32_t Write() { return c->mt.dawritev(c, 1); }
};

// Reads every row through a new sequential cursor of the open: the rows,
// and their row numbers when the read skipped deleted rows.
std::vector<std::string> ReadAll(DA_FID* f, std::vector<hs_obsno_t>* nums = nullptr,
                                 int32_t rows = 7, hs_int32_t* failed = nullptr) {
  std::vector<std::string> out;
  Cur c(f, DA_IOSEQ | DA_IOBYOBS);
  EXPECT_EQ(c.made, 0);
  if (c.made != 0) return out;
  EXPECT_EQ(c.Buffer(rows), 0);
  for (;;) {
    hs_int32_t rc = c.Read();
    if (rc != 0) {
      if (rc != DA_RC_EOF) {
        if (failed)
          *failed = rc;
        else
          ADD_FAILURE() << std::hex << rc;
      }
      break;
    }
    for (int32_t k = 0; k < c.iob.numobs; k++) {
      out.push_back(c.RowAt(k));
      if (nums) nums->push_back(c.vec[(size_t)k]);
    }
  }
  return out;
}

// Appends rows through an append open's cursor, in buffers of `per` rows.
void Append(Lib& lib, const Layout& s, const std::vector<std::string>& rows, int32_t per = 10,
            const char* name = "T") {
  Open o(lib, DA_OMAPPEND, s, name);
  ASSERT_EQ(o.rc, 0);
  {
    Cur c(o.f, DA_IOSEQ | DA_IOBYOBS);
    ASSERT_EQ(c.made, 0);
    ASSERT_EQ(c.Buffer(per), 0);
    for (size_t i = 0; i < rows.size(); i += (size_t)per) {
      size_t e = std::min(rows.size(), i + (size_t)per);
      c.Put(std::vector<std::string>(rows.begin() + (long)i, rows.begin() + (long)e));
      ASSERT_EQ(c.Write(), 0);
    }
  }
  ASSERT_EQ(o.Close(), 0);
}

std::vector<std::string> Rows(hs_obsno_t from, hs_obsno_t to, int32_t len, int32_t noise = 0) {
  std::vector<std::string> v;
  for (hs_obsno_t n = from; n <= to; n++) v.push_back(Row(n, len, noise));
  return v;
}

// The raw metadata file: its records from baseoff.
struct Raw {
  std::string b;
  int64_t base = 0;
  explicit Raw(const std::string& path) : b(sdatest::FileText(path)) {
    base = 272 + sdatest::Field<int32_t>(b, 164);
  }
  template <typename T>
  T At(int64_t off) const {
    return sdatest::Field<T>(b, (size_t)off);
  }
  int64_t Link(int n) const { return At<int64_t>(base + 24 + 8 * n); }
  DA_VBHEAD Head() const {
    DA_VBHEAD h;
    memcpy(&h, b.data() + Link(7), sizeof h);
    return h;
  }
  DA_VBDIR Node(int64_t off) const {
    DA_VBDIR d;
    memcpy(&d, b.data() + off, sizeof d);
    return d;
  }
};

// Rewrites bytes of a file in place.
void Patch(const std::string& path, int64_t off, const void* p, size_t n) {
  FILE* fp = fopen(path.c_str(), "r+b");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(fseek(fp, off, SEEK_SET), 0);
  ASSERT_EQ(fwrite(p, 1, n, fp), n);
  fclose(fp);
}

std::string Dpf(const Lib& lib, const std::string& lower = "t") {
  std::vector<std::string> parts = curtest::Files(lib.dir.path(), lower + ".dpf.");
  return parts.empty() ? "" : parts[0];
}

int64_t Size(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

class Bcb : public metatest::Meta {};

// A vector entry of the raw metadata file.
struct Vec {
  const Raw& raw;
  int64_t off;
  int32_t span, type;
  int64_t Offset(int i) const { return raw.At<int64_t>(off + 8 * i); }
  uint32_t ChainWord(int i) const { return raw.At<uint32_t>(off + 8 * span + 4 * (i / 32)); }
  int32_t Alloc(int i) const {
    int64_t a = off + 8 * (int64_t)span + ((int64_t)span + 31) / 32 * 4;
    return type ? raw.At<int32_t>(a + 4 * i) : raw.At<int16_t>(a + 2 * i);
  }
  int64_t Next(int32_t vecsize) const { return raw.At<int64_t>(off + vecsize - 8); }
};

// ------------------------------------------------------------ the directory
// Block factor 1: a vector spans 2048 blocks.  The first block makes vector
// 0 under the node made at creation; block 2048 makes vector 1, linked
// from vector 0.
TEST_F(Bcb, FirstBlocksMakeLinkedVectorsInTheStoredLayout) {
  Lib lib;
  Layout s;
  s.blocksize = 16;  // one row per block
  MakeTable(lib, s);
  {
    Raw raw(lib.Mdf("t"));
    DA_VBHEAD h = raw.Head();
    EXPECT_EQ(h.version, 0x4000002);
    EXPECT_EQ(h.length, 176);
    EXPECT_EQ(h.numlevels, 1);
    EXPECT_EQ(h.vbvspan, 2048);
    EXPECT_EQ(h.vbvtype, DA_VBVSHORT);
    EXPECT_EQ(h.vbvecsize, 2048 * 8 + 64 * 4 + 2048 * 2 + 8);
    EXPECT_EQ(h.lastOffset, -1);
    EXPECT_EQ(h.stat.minovflsize, 0x7fffffff);
    EXPECT_EQ(h.stat.numoverflow, 0);
    DA_VBDIR root = raw.Node(h.rootOffset);
    EXPECT_EQ(root.level, 0);
    EXPECT_EQ(root.nused, 0);
    EXPECT_EQ(root.offsets[0], -1);
  }
  Append(lib, s, Rows(1, 1, 16));
  int64_t root0 = 0, vec0 = 0;
  {
    Raw raw(lib.Mdf("t"));
    DA_VBHEAD h = raw.Head();
    DA_VBDIR root = raw.Node(h.rootOffset);
    root0 = h.rootOffset;
    ASSERT_EQ(root.nused, 1);
    vec0 = root.offsets[0];
    EXPECT_EQ(h.lastOffset, vec0);
    Vec v{raw, vec0, 2048, 0};
    EXPECT_EQ(v.Offset(0), 0);
    EXPECT_EQ(v.Offset(1), -1);
    EXPECT_EQ(v.Next(h.vbvecsize), -1);
    EXPECT_NE(v.Alloc(0), 0);
    EXPECT_EQ(v.ChainWord(0), 0u);  // no block growth asked: unchained
  }
  Append(lib, s, Rows(2, 2049, 16), 300);
  {
    Raw raw(lib.Mdf("t"));
    DA_VBHEAD h = raw.Head();
    EXPECT_EQ(h.rootOffset, root0);
    DA_VBDIR root = raw.Node(h.rootOffset);
    ASSERT_EQ(root.nused, 2);
    EXPECT_EQ(root.offsets[0], vec0);
    EXPECT_EQ(h.lastOffset, root.offsets[1]);
    Vec v0{raw, vec0, 2048, 0};
    EXPECT_EQ(v0.Next(h.vbvecsize), root.offsets[1]);
    Vec v1{raw, root.offsets[1], 2048, 0};
    EXPECT_NE(v1.Offset(0), -1);
    EXPECT_EQ(v1.Offset(1), -1);
    EXPECT_EQ(v1.Next(h.vbvecsize), -1);
    // Block offsets rise with the blocks appended, each after the last.
    int64_t end = 0;
    for (int i = 0; i < 2048; i++) {
      EXPECT_EQ(v0.Offset(i), end) << i;
      int32_t a = v0.Alloc(i);
      end += a < 0 ? -a : a;
    }
    EXPECT_EQ(v1.Offset(0), end);
  }
  Open in(lib, DA_OMINPUT, s);
  ASSERT_EQ(in.rc, 0);
  EXPECT_EQ(ReadAll(in.f), Rows(1, 2049, 16));
}

TEST_F(Bcb, LargeBlocksTakeFourByteAllocations) {
  Lib lib;
  Layout s;
  s.rowlen = 400;
  s.blocksize = 40000;  // 100 rows, 40000 bytes
  MakeTable(lib, s);
  Append(lib, s, Rows(1, 150, 400, 3), 150);
  Raw raw(lib.Mdf("t"));
  DA_VBHEAD h = raw.Head();
  EXPECT_EQ(h.vbvspan, 32);
  EXPECT_EQ(h.vbvtype, DA_VBVINT32);
  EXPECT_EQ(h.vbvecsize, 400);
  Vec v{raw, raw.Node(h.rootOffset).offsets[0], 32, 1};
  EXPECT_GT(v.Alloc(0), 0);      // converted
  EXPECT_LT(v.Alloc(0), 40000);  // and smaller
  EXPECT_EQ(v.Offset(1), v.Alloc(0));
  Open in(lib, DA_OMINPUT, s);
  EXPECT_EQ(ReadAll(in.f, nullptr, 150), Rows(1, 150, 400, 3));
}

// Block 1024 x vbvspan cannot be addressed by one level: a second level is
// added whose first entry is the old root.
TEST_F(Bcb, BlockBeyondOneLevelAddsALevelOverTheOldRoot) {
  Lib lib;
  Layout s;
  s.rowlen = 8;
  s.blocksize = 512;  // 64 rows per block: 32 blocks per vector
  Defs d({{"A", DA_NSNUM, 8}});
  {
    Open o(lib, DA_OMOUTPUT, s);
    ASSERT_EQ(o.rc, 0);
    ASSERT_EQ(o.f->head.mt.defvars(o.f, d.n(), d.data()), 0);
  }
  const hs_obsno_t blocks = 1024 * 32 + 1;
  const hs_obsno_t rows = blocks * 64;
  int64_t oldRoot = Raw(lib.Mdf("t")).Head().rootOffset;
  {
    Open o(lib, DA_OMAPPEND, s);
    ASSERT_EQ(o.rc, 0);
    Cur c(o.f, DA_IOSEQ | DA_IOBYOBS);
    ASSERT_EQ(c.made, 0);
    const int32_t per = 64 * 512;
    ASSERT_EQ(c.Buffer(per), 0);
    for (hs_obsno_t first = 1; first <= rows; first += per) {
      int32_t n = (int32_t)std::min<hs_obsno_t>(per, rows - first + 1);
      for (int32_t k = 0; k < n; k++) {
        hs_obsno_t v = first + k;
        memcpy(&c.buf[(size_t)k * 8], &v, 8);
      }
      c.iob.numobs = n;
      ASSERT_EQ(c.Write(), 0);
    }
  }
  Raw raw(lib.Mdf("t"));
  DA_VBHEAD h = raw.Head();
  EXPECT_EQ(h.numlevels, 2);
  DA_VBDIR top = raw.Node(h.rootOffset);
  EXPECT_EQ(top.level, 1);
  ASSERT_EQ(top.nused, 2);
  EXPECT_EQ(top.offsets[0], oldRoot);
  DA_VBDIR first = raw.Node(top.offsets[0]);
  EXPECT_EQ(first.level, 0);
  EXPECT_EQ(first.nused, 1024);
  DA_VBDIR second = raw.Node(top.offsets[1]);
  EXPECT_EQ(second.level, 0);
  EXPECT_EQ(second.nused, 1);
  // The rows of both sides of the new level read back, by block locator.
  Open in(lib, DA_OMINPUT, s, "T", 512);
  ASSERT_EQ(in.rc, 0);
  Cur c(in.f, DA_IORAN | DA_IOBYBLK);
  ASSERT_EQ(c.made, 0);
  ASSERT_EQ(c.Buffer(64), 0);
  for (hs_obsno_t b : {(hs_obsno_t)0, (hs_obsno_t)31, (hs_obsno_t)32767, (hs_obsno_t)32768, (hs_obsno_t)5000}) {
    ASSERT_EQ(c.Read(b), 0) << b;
    ASSERT_EQ(c.iob.numobs, 64);
    EXPECT_EQ(Label(&c.buf[0]), b * 64 + 1);
    EXPECT_EQ(Label(&c.buf[63 * 8]), b * 64 + 64);
  }
  EXPECT_EQ(c.Read(32769), DA_RC_EOF);  // the append point: no row
  EXPECT_EQ(c.Read(32770), DA_RC_OUTSIDE);
}

// A head of version 1 has no span (2048 is taken) and its vectors no
// links: every vector is found through the directory.
TEST_F(Bcb, VersionOneHeadReadsWithSpan2048ThroughTheDirectory) {
  Lib lib;
  Layout s;
  s.blocksize = 16;
  MakeTable(lib, s);
  Append(lib, s, Rows(1, 2100, 16, 2), 700);
  Raw raw(lib.Mdf("t"));
  DA_VBHEAD h = raw.Head();
  int64_t vec0 = raw.Node(h.rootOffset).offsets[0];
  int32_t one = 0x4000001, zero = 0;
  int64_t bogus = 8;  // a next link that a version-1 reader must not follow
  Patch(lib.Mdf("t"), raw.Link(7), &one, 4);
  Patch(lib.Mdf("t"), raw.Link(7) + 56, &zero, 4);
  Patch(lib.Mdf("t"), vec0 + h.vbvecsize - 8, &bogus, 8);
  Open in(lib, DA_OMINPUT, s);
  ASSERT_EQ(in.rc, 0);
  EXPECT_EQ(in.fcb()->vbcb ? 0 : 1, 0);
  EXPECT_EQ(ReadAll(in.f), Rows(1, 2100, 16, 2));
}

// ------------------------------------------------------------ growth

std::string Join(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows) s += r;
  return s;
}

// The run-length codec's output length for these rows, -1 when it keeps
// them unconverted.
int ConvLen(const std::vector<std::string>& rows) {
  std::string raw = Join(rows);
  std::string out(raw.size(), '\0');
  int n = (int)out.size();
  return darl2cv(nullptr, 0, raw.data(), (int)raw.size(), &out[0], &n) == 0 ? n : -1;
}

// Rows that defeat the run-length codec: no two neighbouring bytes alike.
std::vector<std::string> Noisy(hs_obsno_t from, hs_obsno_t to, int32_t len) {
  std::vector<std::string> v;
  for (hs_obsno_t n = from; n <= to; n++) {
    std::string s((size_t)len, '\0');
    for (int32_t i = 0; i < len; i++) s[(size_t)i] = (char)(1 + (n * 13 + i * 7) % 250);
    hs_obsno_t label = 0x3a2b1c0d05060708LL + n;
    memcpy(&s[0], &label, 8);
    v.push_back(s);
  }
  return v;
}

struct Written {
  int64_t offset;
  int32_t alloc;
  bool chained;
};

Written Block0(const Lib& lib) {
  Raw raw(lib.Mdf("t"));
  DA_VBHEAD h = raw.Head();
  Vec v{raw, raw.Node(h.rootOffset).offsets[0], h.vbvspan, h.vbvtype};
  return {v.Offset(0), v.Alloc(0), (v.ChainWord(0) & 0x80000000u) != 0};
}

void Rewrite(Lib& lib, const Layout& s, const std::vector<std::string>& rows, hs_obsno_t at) {
  Open u(lib, DA_OMUPDATE, s);
  ASSERT_EQ(u.rc, 0);
  Cur c(u.f, DA_IORAN | DA_IOBYOBS);
  ASSERT_EQ(c.made, 0);
  ASSERT_EQ(c.Buffer((int32_t)rows.size()), 0);
  c.Put(rows, at);
  ASSERT_EQ(c.Write(), 0);
}

TEST_F(Bcb, GrowingBlockKeepsItsPlaceThenTakesOneOverflowPiece) {
  Lib lib;
  Layout s;
  s.blockgrow = 8;
  MakeTable(lib, s);
  std::vector<std::string> a = Rows(1, 4, 16);
  int l0 = ConvLen(a);
  ASSERT_GT(l0, 0);
  // A longer block within the room grown, and one beyond it.
  std::vector<std::string> within, beyond;
  for (int k = 1; k <= 8 && (within.empty() || beyond.empty()); k++) {
    std::vector<std::string> b = a;
    b[0] = Row(1, 16, k);
    b[1] = Row(2, 16, k);
    int l = ConvLen(b);
    if (l > l0 && l <= l0 + 8 && within.empty()) within = b;
    if (l > l0 + 8 && l < 64 && beyond.empty()) beyond = b;
  }
  ASSERT_FALSE(within.empty());
  ASSERT_FALSE(beyond.empty());
  Append(lib, s, a, 4);
  Written w0 = Block0(lib);
  EXPECT_TRUE(w0.chained);
  EXPECT_EQ(w0.alloc, std::min(l0 + 8, 64) + 16);
  EXPECT_EQ(Size(Dpf(lib)), w0.alloc);
  // The piece header: last piece, -length used.
  std::string dpf = sdatest::FileText(Dpf(lib));
  EXPECT_EQ(sdatest::Field<int64_t>(dpf, 0), -1);
  EXPECT_EQ(sdatest::Field<int32_t>(dpf, 12), -l0);

  Rewrite(lib, s, {within[0], within[1]}, 1);
  Written w1 = Block0(lib);
  EXPECT_EQ(w1.offset, w0.offset);
  EXPECT_EQ(w1.alloc, w0.alloc);
  {
    Open in(lib, DA_OMINPUT, s);
    EXPECT_EQ(in.f->vbvstat->numoverflow, 0);
    EXPECT_EQ(ReadAll(in.f), within);
  }

  Rewrite(lib, s, {beyond[0], beyond[1]}, 1);
  Written w2 = Block0(lib);
  EXPECT_EQ(w2.offset, w0.offset);
  Open in(lib, DA_OMINPUT, s);
  ASSERT_EQ(in.rc, 0);
  EXPECT_EQ(in.f->vbvstat->numoverflow, 1);
  EXPECT_EQ(in.f->vbvstat->maxchain, 2);
  EXPECT_EQ(in.f->vbvstat->maxchainvbn, 0);
  EXPECT_EQ(in.f->vbvstat->minovflsize, in.f->vbvstat->maxovflsize);
  EXPECT_GT(in.f->vbvstat->minovflsize, 16);
  EXPECT_EQ(ReadAll(in.f), beyond);
}

// A block the codec cannot shrink is stored as it is, with a negative
// allocation, and read back without the codec.
int gUnconverts = 0;
int CountingUnconvert(void* h, int b, void* in, int inlen, void* out, int* outlen) {
  gUnconverts++;
  return darl2uc(h, b, in, inlen, out, outlen);
}

TEST_F(Bcb, IncompressibleBlockIsStoredUnconverted) {
  Lib lib;
  Layout s;
  MakeTable(lib, s);
  std::vector<std::string> rows = Noisy(1, 6, 16);
  ASSERT_EQ(ConvLen({rows[0], rows[1], rows[2], rows[3]}), -1);
  Append(lib, s, rows, 6);
  Written w = Block0(lib);
  EXPECT_EQ(w.alloc, -64);
  EXPECT_FALSE(w.chained);
  std::string dpf = sdatest::FileText(Dpf(lib));
  EXPECT_EQ(dpf.substr(0, 64), Join({rows[0], rows[1], rows[2], rows[3]}));
  Open in(lib, DA_OMINPUT, s);
  ASSERT_EQ(in.rc, 0);
  DA_XCBMT saved = in.fcb()->xcext->xcb->mt;
  in.fcb()->xcext->xcb->mt.unconvert = CountingUnconvert;
  gUnconverts = 0;
  EXPECT_EQ(ReadAll(in.f), rows);
  EXPECT_EQ(gUnconverts, 0);
  in.fcb()->xcext->xcb->mt = saved;
}

// ------------------------------------------------------------ fixed blocks
// Block b lies at b x iomaxbuf; the last, half block is stored short and
// completed in place by later appends.
TEST_F(Bcb, FixedBlocksLieAtTheirPlaceAndAHalfBlockIsCompleted) {
  Lib lib;
  Layout s;
  s.kind = kFb;
  MakeTable(lib, s);
  Append(lib, s, Rows(1, 10, 16, 3), 10);  // 2.5 blocks
  std::string dpf = Dpf(lib);
  EXPECT_EQ(Size(dpf), 2 * 64 + 32);
  std::string before = sdatest::FileText(dpf);
  EXPECT_EQ(before.find(Rows(1, 1, 16, 3)[0].substr(8)), std::string::npos);  // enciphered
  {
    Open in(lib, DA_OMINPUT, s);
    ASSERT_EQ(in.rc, 0);
    EXPECT_EQ(ReadAll(in.f), Rows(1, 10, 16, 3));
    // Block 2 by its locator: the two rows that remain after 2 x iomaxbuf.
    Cur c(in.f, DA_IORAN | DA_IOBYBLK);
    ASSERT_EQ(c.Buffer(4), 0);
    ASSERT_EQ(c.Read(2), 0);
    ASSERT_EQ(c.iob.numobs, 2);
    EXPECT_EQ(Label(&c.buf[16]), 10);
  }
  Append(lib, s, Rows(11, 16, 16, 3), 6);
  std::string after = sdatest::FileText(dpf);
  EXPECT_EQ(after.size(), 4u * 64u);
  EXPECT_EQ(after.substr(0, 128), before.substr(0, 128));  // blocks 0 and 1 untouched
  Open in(lib, DA_OMINPUT, s);
  EXPECT_EQ(ReadAll(in.f), Rows(1, 16, 16, 3));
}

// A whole block goes from the caller's buffer to the file; updating a row
// of it in the same open rewrites the stored block.
TEST_F(Bcb, WholeBlockFromTheCallersBufferThenARowUpdate) {
  for (Kind k : {kFb, kVb}) {
    SCOPED_TRACE(k == kFb ? "fixed" : "variable");
    Lib lib;
    Layout s;
    s.kind = k;
    MakeTable(lib, s);
    {
      Open u(lib, DA_OMUPDATE, s);
      ASSERT_EQ(u.rc, 0);
      Cur c(u.f, DA_IORAN | DA_IOBYOBS);
      ASSERT_EQ(c.made, 0);
      ASSERT_EQ(c.Buffer(4), 0);
      c.Put(Rows(1, 4, 16), 1);  // the append point of the empty table
      ASSERT_EQ(c.Write(), 0);
      EXPECT_EQ(u.x()->numobs, 4);
      EXPECT_GT(Size(Dpf(lib)), 0);  // stored at once
      c.Put({Row(99, 16)}, 3);
      ASSERT_EQ(c.Write(), 0);
      std::vector<std::string> want = Rows(1, 4, 16);
      want[2] = Row(99, 16);
      EXPECT_EQ(ReadAll(u.f), want);  // through the cache
    }
    Open in(lib, DA_OMINPUT, s);
    std::vector<std::string> want = Rows(1, 4, 16);
    want[2] = Row(99, 16);
    EXPECT_EQ(ReadAll(in.f), want);
  }
}

// ------------------------------------------------------------ the cache
// 2.5 blocks appended: two blocks stored at once, the half block in the
// write cache, read by another cursor before the flush, on disk after the
// close; the next writer on the reopened table completes it.
TEST_F(Bcb, HalfBlockIsReadFromTheCacheAndCompletedAfterReopen) {
  for (Kind k : {kVb, kFb}) {
    SCOPED_TRACE(k == kFb ? "fixed" : "variable");
    Lib lib;
    Layout s;
    s.kind = k;
    MakeTable(lib, s);
    {
      Open a(lib, DA_OMAPPEND, s);
      ASSERT_EQ(a.rc, 0);
      Cur w(a.f, DA_IOSEQ | DA_IOBYOBS);
      ASSERT_EQ(w.Buffer(10), 0);
      w.Put(Rows(1, 10, 16, 1));
      ASSERT_EQ(w.Write(), 0);
      int64_t stored = Size(Dpf(lib));
      EXPECT_GT(stored, 0);
      Open in(lib, DA_OMINPUT, s);
      ASSERT_EQ(in.rc, 0);
      EXPECT_EQ(ReadAll(in.f, nullptr, 3), Rows(1, 10, 16, 1));
      EXPECT_EQ(Size(Dpf(lib)), stored);  // the half block is still cached
    }
    {
      Open a(lib, DA_OMAPPEND, s);
      Cur w(a.f, DA_IOSEQ | DA_IOBYOBS);
      ASSERT_EQ(w.made, 0);
      ASSERT_EQ(w.Buffer(5), 0);
      w.Put(Rows(11, 15, 16, 1));
      ASSERT_EQ(w.Write(), 0);
    }
    Open in(lib, DA_OMINPUT, s);
    EXPECT_EQ(ReadAll(in.f, nullptr, 4), Rows(1, 15, 16, 1));
  }
}

// ------------------------------------------------------------ model
// Random appends, rewrites, deletes and reads over both kinds, checked
// against a model; reads go through a second open while the update open's
// cache holds blocks; opens are closed and made again now and then.
void RunModelOnce(const Layout& s, uint32_t seed) {
  Lib lib;
  MakeTable(lib, s);
  std::mt19937 rng(seed);
  auto pick = [&rng](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  const int32_t bf = s.blocksize / s.rowlen;
  std::vector<std::string> model;
  std::set<hs_obsno_t> del;
  std::unique_ptr<Open> u(new Open(lib, DA_OMUPDATE, s));
  std::unique_ptr<Open> in(new Open(lib, DA_OMINPUT, s));
  ASSERT_EQ(u->rc, 0);
  ASSERT_EQ(in->rc, 0);
  int next = 1;
  auto row = [&](int32_t noise) { return Row(next++, s.rowlen, noise); };
  for (int step = 0; step < 160; step++) {
    SCOPED_TRACE(step);
    int op = (int)pick(0, 9);
    hs_obsno_t n = (hs_obsno_t)model.size();
    if (op <= 2 || n == 0) {
      int32_t k = (int32_t)pick(1, bf * 5 / 2);
      std::vector<std::string> rows;
      for (int32_t i = 0; i < k; i++) rows.push_back(row((int32_t)pick(0, s.rowlen - 8)));
      Cur c(u->f, DA_IORAN | DA_IOBYOBS);
      ASSERT_EQ(c.made, 0);
      ASSERT_EQ(c.Buffer(k), 0);
      c.Put(rows, n + 1);
      ASSERT_EQ(c.Write(), 0);
      model.insert(model.end(), rows.begin(), rows.end());
    } else if (op <= 4) {
      hs_obsno_t at = pick(1, n);
      int32_t k = (int32_t)std::min<int64_t>(pick(1, bf * 2), n - at + 1);
      std::vector<std::string> rows;
      for (int32_t i = 0; i < k; i++) rows.push_back(row((int32_t)pick(0, s.rowlen - 8)));
      // A partitioned table writes part by part: the parts before the
      // first one holding a deleted row are written.
      int64_t pf = u->x()->partfactor;
      int32_t done = 0;
      bool hitsDeleted = false;
      while (done < k && !hitsDeleted) {
        hs_obsno_t r0 = at + done;
        int32_t part = k - done;
        if (pf > 0) part = (int32_t)std::min<int64_t>(part, pf - (r0 - 1) % pf);
        for (hs_obsno_t r = r0; r < r0 + part; r++) hitsDeleted |= del.count(r) > 0;
        if (!hitsDeleted) done += part;
      }
      Cur c(u->f, DA_IORAN | DA_IOBYOBS);
      ASSERT_EQ(c.Buffer(k), 0);
      c.Put(rows, at);
      EXPECT_EQ(c.Write(), hitsDeleted ? DA_RC_DELETED : 0);
      for (int32_t i = 0; i < done; i++) model[(size_t)(at - 1 + i)] = rows[(size_t)i];
    } else if (op == 5) {
      hs_obsno_t r = pick(1, n);
      ASSERT_EQ(u->f->head.mt.delobs(u->f, r), 0);
      del.insert(r);
    } else if (op <= 7) {
      std::vector<hs_obsno_t> nums;
      std::vector<std::string> got = ReadAll(in->f, &nums, (int32_t)pick(1, bf * 3));
      std::vector<std::string> want;
      std::vector<hs_obsno_t> wantNums;
      for (hs_obsno_t r = 1; r <= n; r++)
        if (!del.count(r)) {
          want.push_back(model[(size_t)r - 1]);
          wantNums.push_back(r);
        }
      ASSERT_EQ(got, want);
      // Row numbers come with reads that skip deleted rows.
      if (!del.empty()) {
        EXPECT_EQ(nums, wantNums);
      }
    } else if (op == 8) {
      // A random read: the first live rows from a row.
      hs_obsno_t at = pick(1, n);
      Cur c(in->f, DA_IORAN | DA_IOBYOBS);
      ASSERT_EQ(c.Buffer(3), 0);
      hs_int32_t rc = c.Read(at);
      std::vector<hs_obsno_t> want;
      for (hs_obsno_t r = at; r <= n && want.size() < 3; r++)
        if (!del.count(r)) want.push_back(r);
      if (want.empty()) {
        EXPECT_EQ(rc, DA_RC_EOF);
      } else {
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(c.iob.numobs, (int32_t)want.size());
        for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(c.RowAt((int32_t)i), model[(size_t)want[i] - 1]);
      }
    } else {
      if (pick(0, 1)) {
        ASSERT_EQ(u->f->head.mt.force(u->f, 1), 0);
      } else {
        in.reset();
        ASSERT_EQ(u->Close(), 0);
        u.reset(new Open(lib, DA_OMUPDATE, s));
        in.reset(new Open(lib, DA_OMINPUT, s));
        ASSERT_EQ(u->rc, 0);
        ASSERT_EQ(in->rc, 0);
      }
    }
  }
  in.reset();
  ASSERT_EQ(u->Close(), 0);
  Open last(lib, DA_OMINPUT, s);
  ASSERT_EQ(last.rc, 0);
  std::vector<std::string> want;
  for (hs_obsno_t r = 1; r <= (hs_obsno_t)model.size(); r++)
    if (!del.count(r)) want.push_back(model[(size_t)r - 1]);
  EXPECT_EQ(ReadAll(last.f), want);
  EXPECT_EQ(last.x()->numobs, (hs_obsno_t)model.size());
  EXPECT_EQ(last.x()->numdelete, (int64_t)del.size());
}

void RunModel(const Layout& s, uint32_t seed) {
  for (uint32_t k = 0; k < 4; k++) {
    SCOPED_TRACE(seed * 100 + k);
    RunModelOnce(s, seed * 100 + k);
  }
}

// The model over each layout of blocks, four seeded runs each.
struct ModelCase {
  const char* name;
  uint32_t seed;
  void (*shape)(Layout& s);  // the layout's changes from the default
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name << ", seed " << c.seed; }

class BcbModel : public Bcb, public testing::WithParamInterface<ModelCase> {};

TEST_P(BcbModel, ReadsBackWhatItWrote) {
  Layout s;
  GetParam().shape(s);
  RunModel(s, GetParam().seed);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BcbModel,
    testing::Values(ModelCase{"VariableBlocks", 1, [](Layout&) {}},
                    ModelCase{"VariableBlocksWithGrowth", 2, [](Layout& s) { s.blockgrow = 6; }},
                    ModelCase{"VariableBlocksPartitioned", 3,
                              [](Layout& s) {
                                s.blockgrow = 20;
                                s.rowlen = 24;
                                s.blocksize = 24 * 5;
                                s.partsize = 24 * 20;
                              }},
                    ModelCase{"VariableBlocksLzw", 4,
                              [](Layout& s) {
                                s.codec = "RYXOLZWC";
                                s.rowlen = 40;
                                s.blocksize = 400;
                                s.blockgrow = 30;
                              }},
                    ModelCase{"FixedBlocks", 5, [](Layout& s) { s.kind = kFb; }},
                    ModelCase{"FixedBlocksPartitioned", 6,
                              [](Layout& s) {
                                s.kind = kFb;
                                s.rowlen = 24;
                                s.blocksize = 24 * 3;
                                s.partsize = 24 * 9;
                              }}),
    [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ reuse
// With reuse armed, the append point of an update cursor moves to the
// first block whose rows are all deleted; one block of rows refills it and
// clears its delete bits; then the next such block, then the append point.
TEST_F(Bcb, WhollyDeletedBlocksAreRefilledABlockAtATime) {
  Lib lib;
  Layout s;
  s.reuse = DA_ADDAVAIL;
  MakeTable(lib, s);
  Append(lib, s, Rows(1, 22, 16), 22);  // blocks 0..5, the last with 2 rows
  {
    Open u(lib, DA_OMUPDATE, s);
    ASSERT_EQ(u.rc, 0);
    for (hs_obsno_t r : {5, 13, 14, 15, 16, 21, 22, 9, 10, 11, 12}) ASSERT_EQ(u.f->head.mt.delobs(u.f, r), 0);
  }
  Open u(lib, DA_OMUPDATE, s);
  ASSERT_EQ(u.rc, 0);
  Cur c(u.f, DA_IOSEQ | DA_IOBYOBS);
  ASSERT_EQ(c.made, 0);
  EXPECT_TRUE(c.c->iom & DA_IOREUSE);
  ASSERT_EQ(c.Buffer(4), 0);
  ASSERT_EQ(c.c->mt.setloc(c.c, 23), 0);  // the append point
  EXPECT_EQ(c.c->curobs, 9);               // block 2: rows 9..12
  EXPECT_TRUE(c.c->iom & DA_IOINHOLE);
  EXPECT_TRUE(c.c->iom & DA_IOBLKREUSE);
  c.Put(Rows(101, 104, 16));
  ASSERT_EQ(c.Write(), 0);
  EXPECT_EQ(u.x()->numdelete, 7);
  EXPECT_EQ(c.c->curobs, 13);  // block 3 next
  c.Put(Rows(105, 108, 16));
  ASSERT_EQ(c.Write(), 0);
  EXPECT_EQ(c.c->curobs, 21);  // the last block: its 2 rows are deleted
  c.Put(Rows(109, 112, 16));
  ASSERT_EQ(c.Write(), 0);
  EXPECT_EQ(u.x()->numobs, 24);
  EXPECT_EQ(u.x()->numdelete, 1);  // row 5 alone
  EXPECT_EQ(c.c->curobs, 25);
  EXPECT_FALSE(c.c->iom & DA_IOINHOLE);
  c.Put(Rows(113, 113, 16));
  ASSERT_EQ(c.Write(), 0);
  std::vector<std::string> want = Rows(1, 4, 16);
  for (const auto& r : Rows(6, 8, 16)) want.push_back(r);
  for (const auto& r : Rows(101, 108, 16)) want.push_back(r);
  for (const auto& r : Rows(17, 20, 16)) want.push_back(r);
  for (const auto& r : Rows(109, 113, 16)) want.push_back(r);
  EXPECT_EQ(ReadAll(u.f), want);
}

// ------------------------------------------------------------ damage

// A table of one chained block (growth asked), closed.
void OneChainedBlock(Lib& lib, Layout& s) {
  s.blockgrow = 8;
  MakeTable(lib, s);
  Append(lib, s, Rows(1, 4, 16), 4);
}

hs_int32_t ReadFails(Lib& lib, const Layout& s, std::string* log) {
  testkit::CaptureStdout out;
  hs_int32_t rc = 0;
  {
    Open in(lib, DA_OMINPUT, s);
    rc = in.rc;
    if (rc == 0) ReadAll(in.f, nullptr, 7, &rc);
  }
  *log = out.Finish();
  return rc;
}

TEST_F(Bcb, PiecesBeyondTheCodecBufferAreRefused) {
  Lib lib;
  Layout s;
  OneChainedBlock(lib, s);
  int32_t huge = -100000;
  Patch(Dpf(lib), 12, &huge, 4);
  std::string log;
  EXPECT_EQ(ReadFails(lib, s, &log), DA_RC_ASSERT);
  EXPECT_NE(log.find("Assertion failed: davbcb/"), std::string::npos) << log;
}

TEST_F(Bcb, CyclicChainIsRefusedNotFollowedForever) {
  Lib lib;
  Layout s;
  OneChainedBlock(lib, s);
  DA_VBFIX loop = {0, 40, 1};  // points at itself, one byte used, not the last
  Patch(Dpf(lib), 0, &loop, sizeof loop);
  std::string log;
  EXPECT_EQ(ReadFails(lib, s, &log), DA_RC_ASSERT);
  EXPECT_NE(log.find("Assertion failed: davbcb/"), std::string::npos) << log;
}

TEST_F(Bcb, NodeOfTheWrongLevelIsRefused) {
  Lib lib;
  Layout s;
  MakeTable(lib, s);
  Append(lib, s, Rows(1, 8, 16), 8);
  Raw raw(lib.Mdf("t"));
  int32_t three = 3;
  Patch(lib.Mdf("t"), raw.Head().rootOffset, &three, 4);
  std::string log;
  EXPECT_EQ(ReadFails(lib, s, &log), DA_RC_ASSERT);
  EXPECT_NE(log.find("GetBlockOffset: Bad level: 3 vs. 0"), std::string::npos) << log;
}

TEST_F(Bcb, BlockLengthNotAWholeNumberOfRowsIsRefused) {
  Lib lib;
  Layout s;
  MakeTable(lib, s);
  Append(lib, s, Noisy(1, 4, 16), 4);  // one unconverted block of 64 bytes
  Raw raw(lib.Mdf("t"));
  DA_VBHEAD h = raw.Head();
  int64_t vec = raw.Node(h.rootOffset).offsets[0];
  int16_t sixty = -60;
  int64_t span = h.vbvspan;
  Patch(lib.Mdf("t"), vec + 8 * span + (span + 31) / 32 * 4, &sixty, 2);
  std::string log;
  EXPECT_EQ(ReadFails(lib, s, &log), DA_RC_ASSERT);
  EXPECT_NE(log.find("GetBlock: Bad length: DS=t VBN=0 Obslen=16 Blocklen=60"), std::string::npos)
      << log;
}

TEST_F(Bcb, FixedBlockOfAPartialRowIsRefused) {
  Lib lib;
  Layout s;
  s.kind = kFb;
  MakeTable(lib, s);
  Append(lib, s, Rows(1, 6, 16), 6);
  ASSERT_EQ(truncate(Dpf(lib).c_str(), 64 + 20), 0);
  std::string log;
  EXPECT_EQ(ReadFails(lib, s, &log), DA_RC_ASSERT);
  EXPECT_NE(log.find("Bad unconvert on file t: VBN=1 Obslen=16 Blocklen=20"), std::string::npos) << log;
}

// ------------------------------------------------------------ codecs that fail
int FailConvert(void*, int, void*, int, void*, int*) { return -1; }
int GrowConvert(void*, int, void*, int, void*, int* iolen) {
  *iolen += 100;
  return -1;
}
int FailUnconvert(void*, int, void*, int, void*, int*) { return -1; }

TEST_F(Bcb, CodecFailuresGiveTheirStatuses) {
  struct Case {
    Kind kind;
    xc_convert convert;
    xc_unconvert unconvert;
    hs_int32_t write, read;
  };
  const Case cases[] = {
      {kVb, FailConvert, nullptr, DA_RC_XCCONV, 0},
      {kVb, GrowConvert, nullptr, DA_RC_XCGREW, 0},
      {kVb, nullptr, FailUnconvert, 0, DA_RC_XCUNCONV},
      {kFb, FailConvert, nullptr, DA_RC_XCCONV, 0},
      {kFb, GrowConvert, nullptr, DA_RC_XCGREW, 0},
      {kFb, nullptr, FailUnconvert, 0, DA_RC_XCUNCONV},
  };
  for (const Case& k : cases) {
    Lib lib;
    Layout s;
    s.kind = k.kind;
    MakeTable(lib, s);
    Open a(lib, DA_OMAPPEND, s);
    ASSERT_EQ(a.rc, 0);
    DA_XCB* xcb = a.fcb()->xcext->xcb;
    DA_XCBMT saved = xcb->mt;
    if (k.convert) xcb->mt.convert = k.convert;
    if (k.unconvert) xcb->mt.unconvert = k.unconvert;
    {
      Cur w(a.f, DA_IOSEQ | DA_IOBYOBS);
      ASSERT_EQ(w.Buffer(4), 0);
      w.Put(Rows(1, 4, 16));  // a whole block: converted at once
      EXPECT_EQ(w.Write(), k.write);
      if (k.read != 0) {
        Cur r(a.f, DA_IOSEQ | DA_IOBYOBS);
        ASSERT_EQ(r.Buffer(4), 0);
        ASSERT_EQ(r.c->mt.setloc(r.c, 1), 0);  // an append open's cursor starts at the end
        EXPECT_EQ(r.Read(), k.read);
      }
    }
    xcb->mt = saved;
  }
}

// ------------------------------------------------------------ requests refused
TEST_F(Bcb, MappedCursorsAndPositionsBeyond32BitBlocksAreRefused) {
  for (Kind k : {kVb, kFb}) {
    Lib lib;
    Layout s;
    s.kind = k;
    MakeTable(lib, s);
    Append(lib, s, Rows(1, 5, 16), 5);
    Open u(lib, DA_OMUPDATE, s);
    ASSERT_EQ(u.rc, 0);
    DA_IOCB* c = nullptr;
    EXPECT_EQ(u.f->head.mt.getiocb(u.f, DA_IOMMAP, &c), DA_RC_INVALID);
    EXPECT_EQ(c, nullptr);
    Cur b(u.f, DA_IORAN | DA_IOBYBLK);
    ASSERT_EQ(b.made, 0);
    ASSERT_EQ(b.Buffer(4), 0);
    EXPECT_EQ(b.c->mt.setloc(b.c, (hs_obsno_t)1 << 31), DA_RC_OUTSIDE);
    EXPECT_EQ(b.Read((hs_obsno_t)1 << 31), DA_RC_OUTSIDE);
    EXPECT_EQ(b.Read(1), 0);
    EXPECT_EQ(b.iob.numobs, 1);
    EXPECT_EQ(b.Read(2), DA_RC_OUTSIDE);
    Cur r(u.f, DA_IORAN | DA_IOBYOBS);
    ASSERT_EQ(r.Buffer(4), 0);
    EXPECT_EQ(r.Read(6), DA_RC_EOF);  // the append point
    EXPECT_EQ(r.Read(7), DA_RC_OUTSIDE);
    EXPECT_EQ(r.c->mt.setloc(r.c, ((hs_obsno_t)1 << 31) * 4 + 1), DA_RC_OUTSIDE);
  }
  // A table without columns has no cursor.
  Lib lib;
  Layout s;
  Open o(lib, DA_OMOUTPUT, s);
  ASSERT_EQ(o.rc, 0);
  DA_IOCB* c = nullptr;
  EXPECT_EQ(o.f->head.mt.getiocb(o.f, DA_IOSEQ, &c), DA_RC_INVALID);
}

// ------------------------------------------------------------ threads
// An appender fills the table while readers scan it: every row a reader
// sees is whole and in its place.
TEST_F(Bcb, ReadersBesideAnAppenderSeeWholeRows) {
  for (Kind k : {kVb, kFb}) {
    Lib lib;
    Layout s;
    s.kind = k;
    s.blockgrow = 4;
    MakeTable(lib, s);
    Open a(lib, DA_OMAPPEND, s);
    ASSERT_EQ(a.rc, 0);
    Open in(lib, DA_OMINPUT, s);
    ASSERT_EQ(in.rc, 0);
    std::atomic<bool> done{false};
    std::thread writer([&]() {
      Cur w(a.f, DA_IOSEQ | DA_IOBYOBS);
      EXPECT_EQ(w.Buffer(3), 0);
      for (hs_obsno_t n = 1; n <= 600; n += 3) {
        w.Put(Rows(n, n + 2, 16, (int32_t)(n % 7)));
        EXPECT_EQ(w.Write(), 0);
      }
      done = true;
    });
    int scans = 0;
    while (!done || scans < 2) {
      std::vector<std::string> got = ReadAll(in.f, nullptr, 5);
      for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], Row((hs_obsno_t)i + 1, 16, (int32_t)((i / 3 * 3 + 1) % 7))) << i;
      scans++;
    }
    writer.join();
  }
}

// A row header read again (another process's change, or a damaged file)
// that gives the blocks another geometry, its lengths agreeing with each
// other, is damage: the block caches and the cursors' block buffers were
// made for the geometry the stored blocks keep.  The header in use stays
// and the rows read as before; the good header is taken again.
TEST_F(Bcb, ARowHeaderReadAgainKeepsTheBlocksGeometry) {
  for (Kind k : {kFb, kVb}) {
    SCOPED_TRACE(k == kFb ? "fixed, enciphered" : "variable");
    Lib lib;
    Layout s;
    s.kind = k;
    MakeTable(lib, s);
    Append(lib, s, Rows(1, 10, 16, 3), 10);
    Open in(lib, DA_OMINPUT, s);
    ASSERT_EQ(in.rc, 0);
    DA_FIDP* fp = Priv(in.f);
    const int64_t xoe = fp->fcb->dshdr.links[DA_LINK_XOE];
    ASSERT_GT(xoe, 0);
    const std::string mdf = lib.Mdf("t");
    const std::string good = sdatest::FileText(mdf);
    const DA_XOEHEAD was = *in.x();
    ASSERT_EQ(was.obslen, 16);
    ASSERT_EQ(was.blocksize, 64);
    ASSERT_EQ(ReadAll(in.f), Rows(1, 10, 16, 3));
    // Rows of 24 bytes, four to a block.
    const int32_t len = 24, block = 4 * len;
    for (size_t off : {offsetof(DA_XOEODS, xoe.obslen), offsetof(DA_XOEODS, xoe.ioreclen),
                       offsetof(DA_XOEODS, xoe.odsreclen)})
      sdatest::PatchValue<int32_t>(mdf, (off_t)(xoe + (int64_t)off), len);
    sdatest::PatchValue<int32_t>(mdf, (off_t)(xoe + (int64_t)offsetof(DA_XOEODS, xoe.blocksize)), block);
    testkit::CaptureStdout out;
    EXPECT_EQ(darfmdf(fp), DA_RC_DAMAGED);
    const std::string said = out.Finish();
    EXPECT_NE(said.find("Table t is damaged: its blocks' geometry changed under an open"), std::string::npos)
        << said;
    EXPECT_EQ(memcmp(in.x(), &was, sizeof was), 0);
    EXPECT_EQ(ReadAll(in.f), Rows(1, 10, 16, 3));
    sdatest::PatchFile(mdf, 0, good.data(), good.size());
    EXPECT_EQ(darfmdf(fp), 0);
    EXPECT_EQ(ReadAll(in.f), Rows(1, 10, 16, 3));
  }
}

}  // namespace bcb_test
