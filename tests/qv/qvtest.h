// Helpers of the server-core tests: control blocks that go away, an option
// block in memory, an allocator that fails on a chosen call.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dacur.h"
#include "daidx.h"
#include "hs.h"
#include "hscmp.h"
#include "ix.h"
#include "op.h"
#include "vv.h"
#include "qvgcb.h"
#include "qvlib.h"
#include "qvsub.h"
#include "testkit.h"
#include "tkwire.h"
#include "../sda/libtest.h"
#include "zvparent.h"

namespace qvtest {

// The global block and the thread service, started once per process (a
// test program runs many tests in one process; starting them again would
// leak the first start's blocks).
inline bool ThreadServiceStarted() {
  static const bool started = hsgblinit() == 0 && vvinit() == 0;
  return started;
}

// An option block in memory with the template, optionally the start-up
// defaults, and settings ("NAME=VALUE").
class OptBlock {
 public:
  explicit OptBlock(bool defaults = true, const std::vector<std::string>& settings = {})
      : mem_(static_cast<size_t>(optini1())) {
    optini2(mem_.data());
    if (defaults) optini3(mem_.data());
    for (const std::string& s : settings) {
      std::string err;
      EXPECT_TRUE(zorv::ApplySetting(mem_.data(), s, &err)) << err;
    }
  }
  char* get() { return mem_.data(); }

 private:
  std::vector<char> mem_;
};

// Replaces the server core's allocator for the life of the object: call
// number `failat` (counted from 1) and every later one fail.
class FailingAlloc {
 public:
  explicit FailingAlloc(int failat) {
    failat_ = failat;
    calls_ = 0;
    saved_ = qvalloc_hook;
    qvalloc_hook = Alloc;
  }
  ~FailingAlloc() { qvalloc_hook = saved_; }

 private:
  static void* Alloc(size_t size) { return ++calls_ >= failat_ ? nullptr : malloc(size); }
  static inline int failat_ = 0;
  static inline int calls_ = 0;
  qv_alloc_t saved_;
};

// Blocks linked into QVDGCBLIST by a test are unlinked and freed at the end
// of the test in record-level mode, so that freeing the last one does not
// end the test program.
class GcbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_record_ = QVDRECORD;
    QVDRECORD = 1;
    count_ = QVDGCBCNT;
  }
  void TearDown() override {
    for (QVDGCB* g : owned_) qvfrgcb(g);
    EXPECT_EQ(Blocks(), count_);
    QVDRECORD = saved_record_;
  }
  // A master block as start-up makes it: linked, its own master, with the
  // protocol state of qvinit.
  QVDGCB* Master() {
    QVDGCB* g = qvalgcb();
    memcpy(g->eye, "QVGC", 4);
    g->master = g;
    EXPECT_EQ(qvinit(g), 0);
    pthread_mutex_lock(&QVDGCBLOCK);
    hslinstail(&QVDGCBLIST, &g->list);
    ++QVDGCBCNT;
    pthread_mutex_unlock(&QVDGCBLOCK);
    owned_.push_back(g);
    return g;
  }
  void Own(QVDGCB* g) { owned_.push_back(g); }
  // The count of listed blocks, read under the list lock: client threads
  // free their blocks while the test waits.
  static int Blocks() {
    pthread_mutex_lock(&QVDGCBLOCK);
    int n = QVDGCBCNT;
    pthread_mutex_unlock(&QVDGCBLOCK);
    return n;
  }
  void Disown(QVDGCB* g) { std::erase(owned_, g); }

 private:
  int saved_record_ = 0;
  int count_ = 0;
  std::vector<QVDGCB*> owned_;
};

// A connection with one assigned library over real table storage in a
// temporary directory (host support, NLS and storage started); the
// library is released with the test.
class LibraryTest : public GcbTest {
 protected:
  void SetUp() override {
    GcbTest::SetUp();
    ASSERT_TRUE(ThreadServiceStarted());
    if (!HSGCB->nlsgcb) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    ASSERT_EQ(dainit(), 0);
    datrace(0);
    g_ = Master();
    yhe_ = static_cast<QV_YHEHDL*>(calloc(1, sizeof(QV_YHEHDL)));
    hslinit(&yhe_->list);
    hslinit(&yhe_->yoelist);
    hslinit(&yhe_->ycelist);
    hslinit(&yhe_->ydelist);
    pthread_mutex_init(&yhe_->yoelock, nullptr);
    pthread_mutex_init(&yhe_->ycelock, nullptr);
    yhe_->gcb = g_;
    memcpy(yhe_->libname, "TESTLIB ", 8);
    libtest::LibReq r(dir_.path());
    r.create = 1;
    ASSERT_GE(dagtlib(r.get(), &yhe_->lib), 0);
    ASSERT_EQ(osmadd(g_->osm, yhe_, QV_OSM_YHE, &yhe_->objid), 0);
    hslinstail(&g_->yhelist, &yhe_->list);
    ++g_->numyhe;
  }
  void TearDown() override {
    if (yhe_) qvfryhe(yhe_);
    GcbTest::TearDown();
    daterm();
  }
  testkit::TempDir dir_;
  QVDGCB* g_ = nullptr;
  QV_YHEHDL* yhe_ = nullptr;
};

// What a request handler left: its status, its error text and its replies.
struct Result {
  int32_t rc = 0;
  std::string err;
  std::vector<testkit::Reply> replies;
  // The reply when there is exactly one, else an empty one.
  const testkit::Reply& one() const {
    static const testkit::Reply none;
    return replies.size() == 1 ? replies[0] : none;
  }
};

// Runs a request handler on connection `g` with the request body on a
// socket pair: its status, its error text (freed) and every reply it sent.
// `after` follows the body on the socket (what the client sends later in
// the conversation).
// With `inbuf`, the body is put into the connection's input buffer
// instead, as the monitor thread of an asynchronous request leaves it.
inline Result CallHandler(QVDGCB* g, qv_method_t handler, int32_t id, const std::string& body,
                          const std::string& after = "", bool inbuf = false) {
  testkit::Socket a, b;
  EXPECT_TRUE(testkit::SocketPair(&a, &b));
  if (inbuf) {
    if (g->insize < (int32_t)body.size()) {
      EXPECT_EQ(qvrealc((int32_t)body.size(), &g->inbuf, &g->insize), 0);
    }
    memcpy(g->inbuf, body.data(), body.size());
    EXPECT_TRUE(b.Write(after));
  } else {
    EXPECT_TRUE(b.Write(body + after));
  }
  int saved = g->cs_zul;
  g->cs_zul = a.fd();
  DS_HDR_METHOD hdr = {id, (int32_t)(12 + body.size()), {' ', ' ', ' ', ' '}};
  QV_METPB pb = {g, &hdr, 0, 0, nullptr};
  handler(&pb);
  g->cs_zul = saved;
  a.Close();
  Result res;
  res.rc = pb.rc;
  if (pb.errbuf) {
    res.err = pb.errbuf;
    free(pb.errbuf);
  }
  testkit::Reply r;
  while (testkit::ReadReply(b, &r, 2000)) res.replies.push_back(r);
  return res;
}
// An asynchronous request's handler, called as its monitor thread calls it.
inline Result CallAsync(QVDGCB* g, qv_method_t handler, int32_t id, const std::string& body) {
  return CallHandler(g, handler, id, body, "", true);
}

// Builds index `name` with `keyflags` on column `nvar0` of the new open
// table `f` over the `rows` rows of `buf` (its rows as written), with its
// key statistics.
// `counted`, when not negative, is the row count the finish is given
// instead of `rows` (an index counted up to rows whose keys it never got).
inline void BuildIndex(DA_FID* f, const std::string& name, uint32_t keyflags, int32_t nvar0, const std::string& buf,
                       int32_t rows, int32_t counted = -1) {
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = (int16_t)name.size();
  memcpy(n.name, name.data(), name.size());
  IX_FILE_T* ix = nullptr;
  ASSERT_EQ(ixcreat(f, &n, keyflags, 1, &nvar0, nullptr, nullptr, 1, &ix), 0) << name;
  int32_t cnt = rows;
  if (rows > 0) {
    ASSERT_EQ(ix->fp.add(ix, buf.data(), 1, &cnt), 0);
  }
  char mn[8], mx[8];
  DA_KEYSTAT ks;
  memset(&ks, 0, sizeof ks);
  ks.minval = mn;
  ks.maxval = mx;
  ASSERT_EQ(ix->fp.finish(ix, counted < 0 ? rows : counted, &ks), 0);
  ASSERT_EQ(f->head.mt.setkeystat(f, &n, &ks), 0);
}


// Writes `rows` rows, laid out one after another in the `len` bytes at
// `bytes`, at the end of table `f` (open for output) through one cursor.
inline void WriteRows(DA_FID* f, char* bytes, int32_t len, int32_t rows) {
  DA_IOCB* c = nullptr;
  ASSERT_EQ(f->head.mt.getiocb(f, 0x15, &c), 0);
  DA_IOB iob = {bytes, nullptr, rows, -1};
  ASSERT_EQ(c->mt.setbuf(c, &iob, len), 0);
  iob.numobs = rows;
  iob.locator = -1;
  ASSERT_EQ(c->mt.dawritev(c, 1), 0);
  c->mt.freeiocb(c);
}

// Every stored row of table `f` (the row's bytes), read in order through a
// sequential cursor of 64 rows a read.
inline std::vector<std::string> StoredRows(DA_FID* f) {
  std::vector<std::string> out;
  DA_IOCB* c = nullptr;
  EXPECT_EQ(f->head.mt.getiocb(f, DA_IOBYOBS | DA_IOSEQ, &c), 0);
  if (!c) return out;
  const size_t rl = (size_t)f->xoehdr->ioreclen;
  const size_t len = (size_t)f->xoehdr->obslen;
  std::vector<char> buf(rl * 64);
  DA_IOB iob{buf.data(), nullptr, 0, -1};
  EXPECT_EQ(c->mt.setbuf(c, &iob, (int32_t)buf.size()), 0);
  for (int guard = 0; guard < 1000000; ++guard) {
    if (c->mt.dareadv(c, 1) != 0) break;
    for (int32_t i = 0; i < iob.numobs; ++i) out.emplace_back(buf.data() + (size_t)i * rl, len);
  }
  EXPECT_EQ(c->mt.freeiocb(c), 0);
  return out;
}

// The rows whose key in index `name` of open table `f` equals `key` (the
// key's bytes): from the global B-tree when the index has one, else segment
// by segment from its main component.
inline std::set<hs_obsno_t> IndexLookup(DA_FID* fid, const std::string& name, const std::string& key) {
  std::set<hs_obsno_t> out;
  U_SNAME n{};
  n.len = (int16_t)name.size();
  memcpy(n.name, name.data(), name.size());
  DA_KEYSTR* ks = nullptr;
  EXPECT_EQ(fid->head.mt.queryicb(fid, &n, &ks), 0) << name;
  if (!ks) return out;
  IX_INDEX_T* ix = nullptr;
  bool global = (ks->keyflags & 0x20) != 0;
  hs_int32_t rc = ixopen(fid, &n, global ? IX_OO_GLOBAL : 0, 1, nullptr, &ix);
  EXPECT_EQ(rc, 0) << name;
  if (rc != 0) {
    if (ix) ix_common_close(ix);
    return out;
  }
  void* k = const_cast<char*>(key.data());
  int32_t kl = (int32_t)key.size();
  if (global) {
    EXPECT_EQ(ix->fp.gsetpnt(ix, k, IX_GE, kl, k, IX_LE, kl, 0), 0);
    hs_obsno_t rows[64];
    for (;;) {
      int32_t cnt = 64;
      hs_int32_t g = ix->fp.ggetpnt(ix, nullptr, nullptr, rows, &cnt);
      out.insert(rows, rows + cnt);
      if (g != 0 || cnt < 64) break;
    }
  } else {
    int64_t seg = fid->xoehdr->idxsegsize;
    for (hs_obsno_t s = 1; s <= fid->xoehdr->numobs; s += seg) {
      IX_SEGOP_T t = {};
      t.value = k;
      t.v_length = kl;
      t.op = IX_EQ;
      t.segment = s;
      EXPECT_EQ(ixgetl(&t.list), 0);
      EXPECT_EQ(ix->fp.initseg(ix, &t, 0, 0), 0);
      ixrwndl(t.list);
      hs_obsno_t rows[64];
      for (;;) {
        int32_t cnt = 64;
        if (ixrtrve(t.list, rows, &cnt) != 0 || cnt == 0) break;
        out.insert(rows, rows + cnt);
      }
      ixfreel(t.list);
    }
  }
  ix_common_close(ix);
  return out;
}

// One row as a data connection delivers it: its row number (0 when rows
// travel without one) and its bytes.
struct WireRow {
  int64_t obsno = 0;
  std::string data;
  bool operator==(const WireRow& o) const { return obsno == o.obsno && data == o.data; }
};
inline std::ostream& operator<<(std::ostream& os, const WireRow& r) { return os << r.obsno << ":" << r.data.size(); }

// Reads one frame of a data connection (a host-order length word, then the
// bytes: compressed by the record compressor when positive, plain when
// negative; 0 is the end-of-data mark): its rows of `rowlen` bytes, each
// behind an 8-byte row number when `numbered`.  False when the connection
// ends or the frame does not hold whole rows.
inline bool ReadFrame(testkit::Socket& s, int32_t rowlen, bool numbered, std::vector<WireRow>* rows, bool* eod,
                      bool* compressed = nullptr, int timeout_ms = 5000) {
  *eod = false;
  std::string w;
  if (!s.ReadExact(4, &w, timeout_ms)) return false;
  int32_t len;
  memcpy(&len, w.data(), 4);
  if (len == 0) {
    *eod = true;
    return true;
  }
  std::string body;
  if (!s.ReadExact((size_t)(len < 0 ? -(int64_t)len : len), &body, timeout_ms)) return false;
  if (compressed) *compressed = len > 0;
  if (len > 0) {
    // One room for the expanded rows per thread, made once: the expander
    // writes every byte it returns, and a megabyte made and cleared for
    // each compressed frame of a long stream took most of a read test's time.
    static thread_local std::vector<unsigned char> out(1 << 20);
    int n = hsrcmp1(1, out.data(), reinterpret_cast<const unsigned char*>(body.data()), (int)out.size(),
                    (int)body.size());
    if (n < 0) return false;
    body.assign(reinterpret_cast<const char*>(out.data()), (size_t)n);
  }
  const size_t per = (size_t)rowlen + (numbered ? 8 : 0);
  if (per == 0 || body.size() % per != 0) return false;
  for (size_t at = 0; at < body.size(); at += per) {
    WireRow r;
    if (numbered) memcpy(&r.obsno, body.data() + at, 8);
    r.data = body.substr(at + (numbered ? 8 : 0), (size_t)rowlen);
    rows->push_back(r);
  }
  return true;
}

// Reads frames up to the end-of-data mark (true when it came), answering
// when `ack` each frame with the byte 0 (go on) and the mark with 1 (the
// server skips zero bytes up to the first other one); the count of
// compressed frames in *ncompressed.
inline bool ReadStream(testkit::Socket& s, int32_t rowlen, bool numbered, std::vector<WireRow>* rows, bool ack = false,
                       int* ncompressed = nullptr) {
  for (;;) {
    bool eod = false, comp = false;
    if (!ReadFrame(s, rowlen, numbered, rows, &eod, &comp)) return false;
    if (ack && !s.Write(std::string(1, eod ? '\1' : '\0'))) return false;
    if (eod) return true;
    if (ncompressed && comp) ++*ncompressed;
  }
}

}  // namespace qvtest
