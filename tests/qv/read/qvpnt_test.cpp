// The row requests of an open table over real storage, through their
// handlers with the request body on a socket: point (36) with the moves
// table on tables with and without deleted rows and the buffer it sends on
// the data connection, update (33), delete (34), get-by-number (37) and
// record unlock (82); the rights they need, the 0x66 fill of columns the
// user may not read, and the row locks of record-level mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "dacur.h"
#include "dahelp.h"
#include "hscmp.h"
#include "ixbld.h"
#include "plmlib.h"
#include "qvixh.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvyoekit.h"

namespace qvpnt_test {

using opentest::Defs;
using qvtest::CallHandler;
using qvtest::Result;

constexpr int32_t kObslen = 24;  // A, B numbers and C 8 characters
constexpr int32_t kRcNoRead = (int32_t)0x8000031e;
constexpr int32_t kRcNoWrite = (int32_t)0x80000321;
constexpr int32_t kRcDelFail = (int32_t)0x80000331;

std::string Row(int i) {
  std::string r(kObslen, ' ');
  double a = i, b = 10.0 * i;
  memcpy(&r[0], &a, 8);
  memcpy(&r[8], &b, 8);
  std::string c = "row" + std::to_string(i);
  memcpy(&r[16], c.data(), std::min<size_t>(c.size(), 8));
  return r;
}
double Num(const std::string& r, int col) {
  double v = 0;
  if (r.size() >= (size_t)col * 8) memcpy(&v, r.data() + (col - 1) * 8, 8);
  return v;
}

std::string BE32(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}
std::string BE64(int64_t v) { return BE32((int32_t)((uint64_t)v >> 32)) + BE32((int32_t)(uint32_t)v); }
int64_t GetBE64(const std::string& s, size_t at) {
  return (int64_t)((uint64_t)(uint32_t)testkit::GetBE32(s, at) << 32 | (uint32_t)testkit::GetBE32(s, at + 4));
}

// A frame of the data connection: its length word and bytes.
struct Frame {
  int32_t word = 0;
  std::string bytes;
};
bool ReadFrame(testkit::Socket& s, Frame* f) {
  std::string w;
  if (!s.ReadExact(4, &w, 2000)) return false;
  memcpy(&f->word, w.data(), 4);
  f->bytes.clear();
  int32_t n = f->word < 0 ? -f->word : f->word;
  return n == 0 || s.ReadExact((size_t)n, &f->bytes, 2000);
}
// The row numbers of an uncompressed frame of rows of `len` bytes.
std::vector<int64_t> Obsnos(const Frame& f, int32_t len) {
  std::vector<int64_t> v;
  for (size_t at = 0; at + 8 + (size_t)len <= f.bytes.size(); at += 8 + (size_t)len) {
    int64_t n;
    memcpy(&n, f.bytes.data() + at, 8);
    v.push_back(n);
  }
  return v;
}

// Reply 36 of get-by-number, field by field.
struct GetrReply {
  int32_t code = 0, rclass = 0, len = 0, reclen = -1, threadid = 0;
  std::string row, user, ryxouser;
  int64_t obsno = -1;
};
GetrReply ParseGetr(const Result& r) {
  GetrReply g;
  EXPECT_EQ(r.replies.size(), 1u) << r.rc;
  if (r.replies.size() != 1) return g;
  const testkit::Reply& p = r.replies[0];
  EXPECT_EQ(p.hdr.id, 36);
  g.code = p.hdr.rcode;
  g.rclass = p.hdr.rclass;
  g.len = p.hdr.len;
  g.reclen = testkit::GetBE32(p.body, 0);
  if (g.reclen < 0 || (size_t)g.reclen + 32 != p.body.size()) {
    ADD_FAILURE() << "reply 36 of " << p.body.size() << " bytes with reclen " << g.reclen;
    return g;
  }
  g.row = p.body.substr(4, (size_t)g.reclen);
  size_t at = 4 + (size_t)g.reclen;
  g.user = p.body.substr(at, 8);
  g.ryxouser = p.body.substr(at + 8, 8);
  g.threadid = testkit::GetBE32(p.body, at + 16);
  g.obsno = GetBE64(p.body, at + 20);
  return g;
}

class RowRequests : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
  }
  void TearDown() override {
    for (QV_YOEHDL* y : others_) {
      qvcllmt(y);
      free(y);
    }
    for (QVDGCB* g : gcbs_) free(g);
    LibraryTest::TearDown();
  }

  // Table `name` of `n` rows (Row(1) .. Row(n)), rows `deleted` deleted;
  // with backup columns behind C, and a unique index "UA" on A.
  // A segment size of 0 leaves the table without one.
  void Make(const char* name, int n, const std::set<int>& deleted = {}, bool backup = false, bool index = false,
            int64_t segsize = 64) {
    DA_LIB* lp = yhe_->lib;
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.idxsegsize = segsize;
    if (backup) r.flags |= DA_OF_F10000;
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    std::vector<opentest::Col> cols = {{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}};
    if (backup) {
      cols.push_back({"_BK0001_", DA_NSNUM, 8});
      cols.push_back({"_BK0003_", DA_NSNUM, 8});
      cols.push_back({"_BK0002_", DA_NSCHAR, 1, "", "", "", DA_NSF_NOTRANSCODE});
    }
    Defs d(cols);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    rowlen_ = d.rowlen;
    std::string all;
    for (int i = 1; i <= n; ++i) all += Row(i) + std::string((size_t)(d.rowlen - kObslen), '\0');
    if (n > 0) {
      ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, all.data(), (int32_t)all.size(), n));
    }
    if (index) {
      ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "UA", 0x241, 1, all, n));
    }
    ASSERT_EQ(f->head.mt.force(f, 4), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    if (deleted.empty()) return;
    r = metatest::Request(name, DA_OMUPDATE);
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    for (int i : deleted) ASSERT_EQ(f->head.mt.delobs(f, i), 0) << i;
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }

  // The table as an open table of the connection (update open with every
  // right, or as given), rows per wire block set by a 4096-byte packet.
  QV_YOEHDL* Open(const char* name, int opnmode = 0x4, uint32_t perms = 15, int32_t mode = DA_OMUPDATE) {
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, name, name, opnmode, mode, perms);
    y->rd.firstobs = 1;
    y->dp.netpsize = 4096;
    hslinit(&y->wr.ixs);
    qvwirbf(y);
    return y;
  }
  // A data connection for the table; the test reads the client's end.
  void Connect(QV_YOEHDL* y) {
    testkit::Socket a;
    ASSERT_TRUE(testkit::SocketPair(&a, &data_));
    y->dp.dpcon = a.release();
  }

  // Row locking for the table, and another connection's open table of the
  // same member that may hold rows.
  void RowLocks(QV_YOEHDL* y) {
    ASSERT_EQ(plminit(), 0);
    y->opnmode |= QV_OPN_RLREPORT1;
    ASSERT_EQ(qvoplmt(y), 0);
  }
  QV_YOEHDL* Other(QV_YOEHDL* like) {
    QVDGCB* g = static_cast<QVDGCB*>(calloc(1, sizeof(QVDGCB)));
    g->zultid = 4242;
    snprintf(g->osuser, sizeof g->osuser, "%s", "osother ");
    snprintf(g->user, sizeof g->user, "%s", "spother ");
    gcbs_.push_back(g);
    QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
    hslinit(&y->list);
    y->gcb = g;
    y->lib = like->lib;
    y->memname = like->memname;
    memcpy(y->memtype, like->memtype, 8);
    y->opnmode = 0x4 | QV_OPN_RLREPORT1;
    y->dp.wirblkfac = 9;
    y->dp.dplisten = y->dp.dpcon = -1;
    EXPECT_EQ(qvoplmt(y), 0);
    others_.push_back(y);
    return y;
  }

  Result Point(QV_YOEHDL* y, int64_t obsnum, int32_t ridtype) {
    return CallHandler(g_, qvoepnt, 36, BE32(y->objid) + BE64(obsnum) + BE32(ridtype));
  }
  Result Getr(QV_YOEHDL* y, int64_t obsnum, int32_t flag) {
    return CallHandler(g_, qvoeger, 37, BE32(y->objid) + BE64(obsnum) + BE32(flag));
  }
  Result Delete(QV_YOEHDL* y, int64_t obsnum) {
    return CallHandler(g_, qvoedel, 34, BE32(y->objid) + BE64(obsnum));
  }
  Result Update(QV_YOEHDL* y, int64_t obsnum, const std::string& rec, int32_t split = 0) {
    return CallHandler(g_, qvoeupd, 33, BE32(y->objid) + BE64(obsnum) + BE32((int32_t)rec.size()) + rec + BE32(split));
  }
  Result Unlock(QV_YOEHDL* y, int64_t obsnum) {
    return CallHandler(g_, qvoeulk, 82, BE32(y->objid) + BE64(obsnum));
  }

  // Every row as stored, deleted ones included, and which are deleted.
  std::vector<std::string> Stored(QV_YOEHDL* y, std::set<int64_t>* deleted = nullptr) {
    std::vector<std::string> out;
    DA_FID* f = y->fid;
    int64_t n = f->xoehdr->numobs;
    for (int64_t r = 1; r <= n; ++r) {
      int isdel = 0;
      EXPECT_EQ(qvisdel(y, r, &isdel), 0);
      if (isdel && deleted) deleted->insert(r);
    }
    DA_IOCB* c = nullptr;
    EXPECT_EQ(f->head.mt.getiocb(f, DA_IOBYOBS | DA_IOSEQ | DA_IOSHOWDEL | DA_IOBUF, &c), 0);
    if (!c) return out;
    std::string buf((size_t)rowlen_, '\0');
    DA_IOB iob = {buf.data(), nullptr, 1, -1};
    if (c->mt.setbuf(c, &iob, rowlen_) != 0) {
      ADD_FAILURE() << "rows of " << rowlen_ << " bytes";
      c->mt.freeiocb(c);
      return out;
    }
    for (int64_t r = 1; r <= n; ++r) {
      EXPECT_EQ(c->mt.setloc(c, r), 0);
      if (c->mt.dareadv(c, 1) != 0) break;
      out.push_back(buf);
    }
    c->mt.freeiocb(c);
    return out;
  }

  testkit::TempDir dir_;
  testkit::Socket data_;
  int32_t rowlen_ = kObslen;
  std::vector<QV_YOEHDL*> others_;
  std::vector<QVDGCB*> gcbs_;
};

// ------------------------------------------------------------ point

TEST_F(RowRequests, PointMovesWithAndWithoutDeletedRows) {
  ASSERT_NO_FATAL_FAILURE(Make("PLAIN", 10));
  ASSERT_NO_FATAL_FAILURE(Make("HOLES", 10, {1, 5, 6, 10}));
  struct Case {
    const char* table;
    int64_t obsnum;
    int32_t ridtype;
    int32_t code;     // reply code
    int64_t first;    // first row sent, when code is 0
  } cases[] = {
      {"PLAIN", 3, -2, 0, 5},     {"PLAIN", 4, 0, 0, 4},       {"PLAIN", 0, 0, 771, 0},
      {"PLAIN", 11, 0, 1502, 0},  {"PLAIN", 0, 1, 0, 10},      {"PLAIN", 0, 2, 0, 1},
      {"PLAIN", 20, 3, 0, 10},    {"PLAIN", 1, 3, 1512, 0},    {"PLAIN", 10, 4, 1502, 0},
      {"PLAIN", 3, 4, 0, 4},      {"PLAIN", 7, 5, 0, 7},       {"PLAIN", 3, -20, 1502, 0},
      {"PLAIN", -5, 4, 0, 1},     {"HOLES", 5, 0, 1511, 0},    {"HOLES", 0, 2, 0, 2},
      {"HOLES", 0, 1, 0, 9},      {"HOLES", 7, 3, 0, 4},       {"HOLES", 20, 3, 0, 9},
      {"HOLES", 4, 4, 0, 7},      {"HOLES", 3, -2, 0, 7},      {"HOLES", 9, -1, 1502, 0},
      {"HOLES", 2, 3, 1512, 0},   {"HOLES", 8, -1, 0, 9},
  };
  QV_YOEHDL* plain = Open("PLAIN");
  QV_YOEHDL* holes = Open("HOLES");
  ASSERT_NO_FATAL_FAILURE(Connect(plain));
  testkit::Socket plaindata = std::move(data_);
  ASSERT_NO_FATAL_FAILURE(Connect(holes));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " obsnum " + std::to_string(c.obsnum) + " ridtype " +
                 std::to_string(c.ridtype));
    bool isplain = std::string(c.table) == "PLAIN";
    Result r = Point(isplain ? plain : holes, c.obsnum, c.ridtype);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_EQ(r.one().hdr.id, 54);
    EXPECT_EQ(r.one().hdr.rcode, c.code);
    EXPECT_EQ(r.one().hdr.rclass, c.code == 0 ? 0 : 1);
    if (c.code != 0) continue;  // no rows sent
    Frame f;
    ASSERT_TRUE(ReadFrame(isplain ? plaindata : data_, &f));
    std::vector<int64_t> rows = Obsnos(f, kObslen);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], c.first);
    EXPECT_EQ(Num(f.bytes.substr(8, kObslen), 1), (double)c.first);
  }
  // Nothing else went on the data connections: the refused moves sent no
  // rows.
  std::string extra;
  EXPECT_FALSE(plaindata.ReadExact(1, &extra, 100));
  EXPECT_FALSE(data_.ReadExact(1, &extra, 100));
}

TEST_F(RowRequests, PointBufferLayoutSkipsDeletedRowsAndEndsAtTheRange) {
  ASSERT_NO_FATAL_FAILURE(Make("HOLES", 10, {1, 5, 6, 10}));
  QV_YOEHDL* y = Open("HOLES");
  y->rd.lastobs = 8;
  ASSERT_NO_FATAL_FAILURE(Connect(y));
  Result r = Point(y, 0, 2);
  ASSERT_EQ(r.rc, 0);
  const testkit::Reply& p = r.one();
  EXPECT_EQ(p.hdr.len, 40);
  EXPECT_EQ(p.body, std::string(20, '\0'));  // no holder
  Frame f;
  ASSERT_TRUE(ReadFrame(data_, &f));
  EXPECT_EQ(Obsnos(f, kObslen), std::vector<int64_t>({2, 3, 4, 7, 8}));
  EXPECT_EQ(f.word, -5 * (8 + kObslen));  // uncompressed: the byte count negated
  EXPECT_EQ(f.bytes.substr(8, kObslen), Row(2));
  // A move to a row beyond the open's last row: no row.
  r = Point(y, 9, 0);
  EXPECT_EQ(r.one().hdr.rcode, 1502);
  // A point that starts beyond the range sends only the end-of-data mark.
  r = Point(y, 9, 7);
  EXPECT_EQ(r.one().hdr.rcode, 0);
  ASSERT_TRUE(ReadFrame(data_, &f));
  EXPECT_EQ(f.word, 0);
}

TEST_F(RowRequests, PointBufferCompressedByTheWireCodec) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 10));
  QV_YOEHDL* y = Open("T");
  y->dp.wircompfp = hsrcmp1;
  ASSERT_NO_FATAL_FAILURE(Connect(y));
  ASSERT_EQ(Point(y, 3, 0).one().hdr.rcode, 0);
  Frame f;
  ASSERT_TRUE(ReadFrame(data_, &f));
  ASSERT_GT(f.word, 0);  // a compressed frame: its length
  std::string rows((size_t)8 * (8 + kObslen), '\0');
  int n = hsrcmp1(1, reinterpret_cast<unsigned char*>(rows.data()),
                  reinterpret_cast<const unsigned char*>(f.bytes.data()), (int)rows.size(), f.word);
  ASSERT_EQ(n, (int)rows.size());
  Frame plain;
  plain.bytes = rows;
  EXPECT_EQ(Obsnos(plain, kObslen), std::vector<int64_t>({3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(rows.substr(8, kObslen), Row(3));
}

TEST_F(RowRequests, PointRefusals) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 3));
  QV_YOEHDL* y = Open("T");
  // No data connection yet.
  EXPECT_EQ(Point(y, 1, 0).rc, (int32_t)0x80000348);
  ASSERT_NO_FATAL_FAILURE(Connect(y));
  // An opener without the READ right reads no row.
  y->perms = 0x2;
  Result r = Point(y, 1, 0);
  EXPECT_EQ(r.rc, kRcNoRead);
  EXPECT_TRUE(r.replies.empty());
  y->perms = 15;
  EXPECT_EQ(CallHandler(g_, qvoepnt, 36, BE32(y->objid)).rc, QV_RC_NOBODY);
}

TEST_F(RowRequests, UnknownIdsAndIdsOfAnotherKindAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 2));
  Open("T");
  const struct {
    qv_method_t handler;
    int32_t id;
    std::string rest;
  } requests[] = {{qvoepnt, 36, BE64(1) + BE32(0)},
                  {qvoeupd, 33, BE64(1) + BE32(kObslen) + Row(1) + BE32(0)},
                  {qvoedel, 34, BE64(1)},
                  {qvoeger, 37, BE64(1) + BE32(0)},
                  {qvoeulk, 82, BE64(1)}};
  for (const auto& q : requests) {
    SCOPED_TRACE(q.id);
    for (int32_t openid : {yhe_->objid, 77, -1}) {  // a library, nothing, out of range
      testkit::CaptureStdout out;
      Result r = CallHandler(g_, q.handler, q.id, BE32(openid) + q.rest);
      std::string log = out.Finish();
      EXPECT_EQ(r.rc, QV_RC_ASSERT);
      EXPECT_TRUE(r.replies.empty());
      EXPECT_NE(log.find("BUGCHECK:("), std::string::npos) << log;
    }
  }
}

TEST_F(RowRequests, ColumnsTheUserMayNotReadAreFilledInEveryReader) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 3));
  QV_YOEHDL* y = Open("T");
  ASSERT_NO_FATAL_FAILURE(Connect(y));
  // Column B may not be read.
  y->wire.drctx.dfills = static_cast<QV_DFILL*>(malloc(sizeof(QV_DFILL)));
  y->wire.drctx.dfills[0] = QV_DFILL{8, 8};
  y->wire.drctx.fillcnt = y->wire.drctx.fillmax = 1;
  std::string hidden = Row(2);
  memset(&hidden[8], 0x66, 8);
  GetrReply g = ParseGetr(Getr(y, 2, 0));
  EXPECT_EQ(g.row, hidden);
  Point(y, 2, 0);
  Frame f;
  ASSERT_TRUE(ReadFrame(data_, &f));
  EXPECT_EQ(f.bytes.substr(8, kObslen), hidden);
  // With a keep list of B and C (B first), the kept B is filled as well.
  int32_t keep[4] = {0, 2, 8, 3};  // npos, nvar0 pairs in host order
  ASSERT_EQ(qvyoekeep(y, 2, reinterpret_cast<const unsigned char*>(keep)), 0);
  ASSERT_EQ(y->dp.dpobslen, 16);
  std::string kept = std::string(8, '\x66') + Row(2).substr(16, 8);
  g = ParseGetr(Getr(y, 2, 0));
  EXPECT_EQ(g.reclen, 16);
  EXPECT_EQ(g.row, kept);
  // The point context was made for the full row; a new one serves the
  // kept row.
  qvfrpnt(y->pntctx);
  y->pntctx = nullptr;
  Point(y, 2, 0);
  ASSERT_TRUE(ReadFrame(data_, &f));
  EXPECT_EQ(f.bytes.substr(8, 16), kept);
}

// ------------------------------------------------------------ get-by-number

TEST_F(RowRequests, GetByNumberTable) {
  ASSERT_NO_FATAL_FAILURE(Make("HOLES", 10, {5, 10}));
  QV_YOEHDL* y = Open("HOLES");
  y->rd.firstobs = 2;
  struct Case {
    int64_t obsnum;
    int32_t flag;
    int32_t code;
    int64_t obsno;  // row sent, 0 for none
  } cases[] = {
      {1, 0, 1510, 0}, {11, 0, 1502, 0}, {5, 0, 1511, 0}, {3, 0, 0, 3},   {0, 2, 0, 2},  {0, 1, 0, 9},
      {50, 3, 0, 9},   {6, 3, 0, 4},     {2, 3, 772, 0},  {4, 4, 0, 6},   {9, 4, 1502, 0}, {3, -3, 0, 7},
      {4, 7, 0, 4},    {5, 7, 1511, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("obsnum " + std::to_string(c.obsnum) + " flag " + std::to_string(c.flag));
    Result r = Getr(y, c.obsnum, c.flag);
    ASSERT_EQ(r.rc, 0);
    GetrReply g = ParseGetr(r);
    EXPECT_EQ(g.code, c.code);
    EXPECT_EQ(g.rclass, c.code == 0 ? 0 : 1);
    EXPECT_EQ(g.obsno, c.obsno);
    EXPECT_EQ(g.reclen, c.obsno ? kObslen : 0);
    EXPECT_EQ(g.len, 52 + g.reclen);
    if (c.obsno) {
      EXPECT_EQ(g.row, Row((int)c.obsno));
    }
    EXPECT_EQ(g.user, std::string(8, '\0'));
    EXPECT_EQ(g.ryxouser, std::string(8, '\0'));
    EXPECT_EQ(g.threadid, 0);
  }
  // A position outside the table with the range checks off is refused.
  EXPECT_EQ(Getr(y, -4, 9).rc, (int32_t)0x8000025b);
  y->perms = 0x2;
  EXPECT_EQ(Getr(y, 3, 0).rc, kRcNoRead);
}

// ------------------------------------------------------------ update

TEST_F(RowRequests, UpdateReplacesAppendsAndChecks) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 3, {}, false, true));
  QV_YOEHDL* y = Open("T");
  // Row 2 replaced, then a row appended.
  Result r = Update(y, 2, Row(20));
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.one().hdr.id, 33);
  EXPECT_EQ(r.one().hdr.len, 24);
  EXPECT_EQ(r.one().body, BE32(0));
  r = Update(y, -1, Row(30), 1);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.one().body, BE32(0));  // no index split
  std::vector<std::string> rows = Stored(y);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], Row(20));
  EXPECT_EQ(rows[3], Row(30));
  // A key that repeats in the unique index: the index name as error text.
  r = Update(y, 1, Row(30));
  EXPECT_EQ(r.rc, QV_RC_DUPKEY);
  EXPECT_EQ(r.err, "UA");
  EXPECT_EQ(Stored(y)[0], Row(1));
  // A record of another length.
  EXPECT_EQ(Update(y, 1, Row(7) + "x").rc, (int32_t)0x8000032a);
  // A record length beyond the body.
  EXPECT_EQ(CallHandler(g_, qvoeupd, 33, BE32(y->objid) + BE64(1) + BE32(kObslen) + Row(7).substr(0, 10)).rc,
            (int32_t)0x80000220);
  // Writers only: an input open, and an update open without WRITE.
  y->opnmode = 0x1;
  EXPECT_EQ(Update(y, 1, Row(7)).rc, kRcNoWrite);
  y->opnmode = 0x4;
  y->perms = 0x1;
  EXPECT_EQ(Update(y, 1, Row(7)).rc, kRcNoWrite);
  EXPECT_EQ(Stored(y)[0], Row(1));
}

TEST_F(RowRequests, UpdateOfADeletedRowIsRefusedAndLeavesTheIndexAlone) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 8, {}, false, true));
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(Delete(y, 5).rc, 0);
  int32_t splits = 0;
  ASSERT_EQ(qvflixs(y, 0x260, &splits), 0);
  testkit::CaptureStdout out;
  int32_t urc = Update(y, 5, Row(50)).rc;
  std::string log = out.Finish();
  EXPECT_EQ(urc, (int32_t)0x8000023b) << log;
  int isdel = 0;
  ASSERT_EQ(qvisdel(y, 5, &isdel), 0);
  EXPECT_TRUE(isdel);
  // Row 6's key is still row 6's alone; the new key was never taken.
  QV_IXHDL* ix = reinterpret_cast<QV_IXHDL*>(y->wr.ixs.next);
  hs_obsno_t found = 0;
  EXPECT_EQ(ix->fp->fp.find(ix->fp, Row(6).data(), 0, &found), QV_RC_DUPKEY);
  EXPECT_EQ(found, 6);
  EXPECT_EQ(ix->fp->fp.find(ix->fp, Row(50).data(), 0, &found), 0);
  EXPECT_EQ(Stored(y)[5], Row(6));
}

// The flush of an index reports a split segment.
struct SplitPlant {
  static inline IX_FILEFP_T saved = {};
  static hs_int32_t Flush(IX_FILE_T* f, int32_t sel) {
    hs_int32_t rc = saved.flush(f, sel);
    return rc == 0 ? QV_RC_SPLIT : rc;
  }
};

TEST_F(RowRequests, UpdateNamesSplitIndexesOnlyWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 3, {}, false, true));
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(qvopixs(y), 0);
  QV_IXHDL* ix = reinterpret_cast<QV_IXHDL*>(y->wr.ixs.next);
  ASSERT_NE(ix->fp, nullptr);
  SplitPlant::saved = ix->fp->fp;
  ix->fp->fp.flush = SplitPlant::Flush;
  Result r = Update(y, 2, Row(21), 1);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.one().hdr.len, 24 + 32);
  EXPECT_EQ(r.one().body, BE32(32) + "UA" + std::string(30, ' '));
  r = Update(y, 2, Row(22), 0);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.one().body, BE32(0));
  ix->fp->fp.flush = SplitPlant::saved.flush;
}

// ------------------------------------------------------------ delete

struct DelPlant {
  static inline DA_FIDMT saved = {};
  static hs_int32_t Delobs(DA_FID*, hs_obsno_t) { return (hs_int32_t)0x80000599; }
};

TEST_F(RowRequests, DeleteRemovesTheRowAndItsIndexEntries) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 4, {}, false, true));
  QV_YOEHDL* y = Open("T");
  Result r = Delete(y, 2);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.one().hdr.id, 34);
  EXPECT_EQ(r.one().hdr.len, 20);
  EXPECT_TRUE(r.one().body.empty());
  int isdel = 0;
  ASSERT_EQ(qvisdel(y, 2, &isdel), 0);
  EXPECT_TRUE(isdel);
  // The key of row 2 is free again: row 3 may take it.
  int32_t splits = 0;
  ASSERT_EQ(qvflixs(y, 0x260, &splits), 0);
  r = Update(y, 3, Row(2));
  EXPECT_EQ(r.rc, 0) << r.err;
  // A row beyond the last: the end of the data as auxiliary status.
  r = Delete(y, 9);
  EXPECT_EQ(r.rc, kRcDelFail);
  EXPECT_TRUE(r.replies.empty());
  EXPECT_EQ(Stored(y).size(), 4u);
  // The same for a row deleted already, also through an open whose cursors
  // show deleted rows: nothing is logged, no index is touched.
  EXPECT_EQ(Delete(y, 2).rc, kRcDelFail);
  QV_YOEHDL* all = Open("T", 0x4 | QV_OPNM_READDEL);
  testkit::CaptureStdout out;
  EXPECT_EQ(Delete(all, 2).rc, kRcDelFail);
  EXPECT_EQ(out.Finish(), "");
  // Writers only.
  y->opnmode = 0x1;
  EXPECT_EQ(Delete(y, 1).rc, kRcNoWrite);
}

// A table made without an index segment size (storage's creators may
// leave it 0; the open request never does) gets the open request's
// default at its first delete, when it has neither an index nor a deleted
// row: the delete map is laid out by segments.  Its rows are deleted as
// any table's, and so are the index entries of an index defined later.
TEST_F(RowRequests, DeleteFromATableMadeWithoutASegmentSize) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 4, {}, false, false, 0));
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(y->fid->xoehdr->idxsegsize, 0);
  Result r = Delete(y, 2);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.one().hdr.id, 34);
  EXPECT_EQ(y->fid->xoehdr->idxsegsize, 4096);
  EXPECT_EQ(y->fid->xoehdr->numdelete, 1);
  std::set<int64_t> deleted;
  EXPECT_EQ(Stored(y, &deleted).size(), 4u);
  EXPECT_EQ(deleted, (std::set<int64_t>{2}));
  EXPECT_EQ(qvfryoe(y, 0), 0);
  // An index over the live rows, defined through a utility open; then a
  // delete takes the row's entry out of it.
  QV_YOEHDL* util = Open("T", 0x4, 15, DA_OMUTIL);
  U_SNAME ua = qvyoekit::Name("UA");
  int32_t col = 1;
  ASSERT_EQ(qvyoeixdef(util, &ua, 1, &col, QV_IXD_UNIQUE | QV_IXD_HYBRID | QV_IXD_SCAN), 0);
  EXPECT_EQ(qvfryoe(util, 0), 0);
  y = Open("T");
  ASSERT_EQ(y->fid->xoehdr->nindexes, 1);
  EXPECT_EQ(Update(y, 4, Row(3)).rc, QV_RC_DUPKEY);
  ASSERT_EQ(Delete(y, 3).rc, 0);
  int32_t splits = 0;
  ASSERT_EQ(qvflixs(y, 0x260, &splits), 0);
  EXPECT_EQ(Update(y, 4, Row(3)).rc, 0);
  EXPECT_EQ(y->fid->xoehdr->numdelete, 2);
  deleted.clear();
  Stored(y, &deleted);
  EXPECT_EQ(deleted, (std::set<int64_t>{2, 3}));
  EXPECT_EQ(qvfryoe(y, 0), 0);
  // Reopened, the table keeps its segment size and its deleted rows.
  y = Open("T", 0x1, 15, DA_OMINPUT);
  EXPECT_EQ(y->fid->xoehdr->idxsegsize, 4096);
  EXPECT_EQ(y->fid->xoehdr->numdelete, 2);
  int isdel = 0;
  ASSERT_EQ(qvisdel(y, 3, &isdel), 0);
  EXPECT_TRUE(isdel);
}

TEST_F(RowRequests, DeleteStatusesInTheErrorReply) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 4));
  QV_YOEHDL* y = Open("T");
  int32_t aux = 0;
  EXPECT_EQ(qvdeleterow(y, 9, &aux), kRcDelFail);
  EXPECT_EQ(aux, (int32_t)DA_RC_EOF);
  EXPECT_EQ(qvdeleterow(y, -3, &aux), kRcDelFail);
  EXPECT_EQ(aux, (int32_t)0x8000025b);
}

TEST_F(RowRequests, AFailedRowDeleteKeepsTheIndexEntries) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 4, {}, false, true));
  QV_YOEHDL* y = Open("T");
  DelPlant::saved = y->fid->head.mt;
  y->fid->head.mt.delobs = DelPlant::Delobs;
  testkit::CaptureStdout out;
  int32_t aux = 0;
  EXPECT_EQ(qvdeleterow(y, 2, &aux), kRcDelFail);
  EXPECT_EQ(aux, (int32_t)0x80000599);
  std::string log = out.Finish();
  EXPECT_NE(log.find("Unable to delete obs: Member=T Obs=2 Reason="), std::string::npos) << log;
  EXPECT_EQ(log.find("Index="), std::string::npos) << log;
  y->fid->head.mt.delobs = DelPlant::saved.delobs;
  // The live row still owns its key: another row cannot take it.
  int32_t splits = 0;
  ASSERT_EQ(qvflixs(y, 0x260, &splits), 0);
  EXPECT_EQ(Update(y, 3, Row(2)).rc, QV_RC_DUPKEY);
}

struct IxDelPlant {
  static hs_int32_t Del(IX_FILE_T*, const void*, hs_obsno_t) { return (hs_int32_t)0x80000598; }
};

// The row is gone but its index entry stayed: the index no longer agrees
// with the table, and the close leaves it damaged instead of finishing it.
TEST_F(RowRequests, AFailedIndexDeleteLeavesTheIndexDamaged) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 4, {}, false, true));
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(qvopixs(y), 0);
  QV_IXHDL* ua = reinterpret_cast<QV_IXHDL*>(y->wr.ixs.next);
  IX_FILEFP_T saved = ua->fp->fp;
  ua->fp->fp.del = IxDelPlant::Del;
  testkit::CaptureStdout out;
  int32_t aux = 0;
  EXPECT_EQ(qvdeleterow(y, 2, &aux), kRcDelFail);
  EXPECT_EQ(aux, (int32_t)0x80000598);
  ua->fp->fp = saved;
  EXPECT_EQ(y->fid->xoehdr->numdelete, 1);
  EXPECT_EQ(qvfryoe(y, 0), 0);
  std::string log = out.Finish();
  EXPECT_NE(log.find("Unable to delete obs: Member=T Index=UA Obs=2 Reason="), std::string::npos) << log;
  DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0);
  U_SNAME n = qvyoekit::Name("UA");
  DA_KEYSTR* k = nullptr;
  ASSERT_EQ(f->head.mt.queryicb(f, &n, &k), 0);
  EXPECT_NE(k->keystat.flags & DA_KS_UNTRUSTED, 0u);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(RowRequests, DeleteOfATableWithBackupColumnsKeepsTheStampedRow) {
  ASSERT_NO_FATAL_FAILURE(Make("BK", 3, {}, true));
  QV_YOEHDL* y = Open("BK");
  ASSERT_EQ(rowlen_, kObslen + 17);
  double before = hsdttme();
  ASSERT_EQ(Delete(y, 2).rc, 0);
  std::set<int64_t> deleted;
  std::vector<std::string> rows = Stored(y, &deleted);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(deleted, std::set<int64_t>({2}));
  const std::string& r = rows[1];
  EXPECT_EQ(r.substr(0, kObslen), Row(2));
  double when = 0, obsno = 0;
  memcpy(&when, r.data() + kObslen, 8);
  memcpy(&obsno, r.data() + kObslen + 8, 8);
  EXPECT_GE(when, std::floor(before));
  EXPECT_LE(when, hsdttme() + 1);
  EXPECT_EQ(obsno, 2.0);
  EXPECT_EQ(r[kObslen + 16], 1);  // the delete flag
  EXPECT_EQ(rows[0][kObslen + 16], 0);
}

// ------------------------------------------------------------ record-level mode

TEST_F(RowRequests, PointAtARowHeldByAnotherUserNamesTheHolder) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 6));
  QV_YOEHDL* y = Open("T");
  ASSERT_NO_FATAL_FAILURE(RowLocks(y));
  ASSERT_NO_FATAL_FAILURE(Connect(y));
  QV_YOEHDL* other = Other(y);
  ASSERT_EQ(other->rlctx.addlockfp(other, 3), 0);
  Result r = Point(y, 3, 0);
  ASSERT_EQ(r.rc, 0);
  const testkit::Reply& p = r.one();
  EXPECT_EQ(p.hdr.rcode, 0);
  EXPECT_EQ(p.body.substr(0, 8), "spother ");
  EXPECT_EQ(p.body.substr(8, 8), "osother ");
  EXPECT_EQ(testkit::GetBE32(p.body, 16), 4242);
  Frame f;
  ASSERT_TRUE(ReadFrame(data_, &f));
  EXPECT_EQ(Obsnos(f, kObslen), std::vector<int64_t>({-3}));  // one row, negated
  // A free row is locked for this table, one row per point.
  r = Point(y, 4, 0);
  EXPECT_EQ(r.one().body, std::string(20, '\0'));
  ASSERT_TRUE(ReadFrame(data_, &f));
  EXPECT_EQ(Obsnos(f, kObslen), std::vector<int64_t>({4}));
  EXPECT_EQ(y->rlctx.islockfp(y, 4), 1);
  // A forward move reads a buffer and locks only its first row; the next
  // record unlock releases all.
  r = Point(y, 4, -1);
  ASSERT_TRUE(ReadFrame(data_, &f));
  EXPECT_EQ(Obsnos(f, kObslen), std::vector<int64_t>({5, 6}));
  EXPECT_EQ(y->rlctx.islockfp(y, 4), 0);  // released by the point
  EXPECT_EQ(y->rlctx.islockfp(y, 5), 1);
  EXPECT_TRUE(y->flags & QV_YOE_UNLALL);
  r = Unlock(y, 1);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.one().hdr.id, 93);
  EXPECT_EQ(r.one().hdr.len, 20);
  EXPECT_EQ(r.one().hdr.rcode, 0);
  EXPECT_EQ(y->rlctx.numlocked, 0);
  EXPECT_FALSE(y->flags & QV_YOE_UNLALL);
}

// A locking point locks its first row before reading it; when that row
// turns out deleted with no live row after it in the range, or lies past
// the end, the point sends nothing and keeps no lock.
TEST_F(RowRequests, ALockingPointThatFindsNoRowKeepsNoLock) {
  ASSERT_NO_FATAL_FAILURE(Make("HOLES", 10, {1, 5, 6, 10}));
  QV_YOEHDL* y = Open("HOLES");
  ASSERT_NO_FATAL_FAILURE(RowLocks(y));
  QV_PCB* pc = nullptr;
  ASSERT_EQ(qvnewpnt(y, 4, 0, &pc), 0);
  struct Case {
    hs_obsno_t first, last;
  } cases[] = {{10, 10}, {5, 6}, {11, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.first) + " to " + std::to_string(c.last));
    qvrdpnt(pc, 0, c.first, c.last);
    EXPECT_EQ(pc->numobs, 0);
    EXPECT_EQ(y->rlctx.islockfp(y, c.first), 0);
    EXPECT_EQ(y->rlctx.numlocked, 0);
  }
  // A row sent keeps its lock.
  EXPECT_EQ(qvrdpnt(pc, 0, 4, 10), 0);
  EXPECT_EQ(pc->numobs, 1);
  EXPECT_EQ(y->rlctx.islockfp(y, 4), 1);
  qvfrpnt(pc);
}

TEST_F(RowRequests, GetByNumberLocksOneRowAndReportsAHolder) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 6));
  QV_YOEHDL* y = Open("T");
  ASSERT_NO_FATAL_FAILURE(RowLocks(y));
  QV_YOEHDL* other = Other(y);
  ASSERT_EQ(other->rlctx.addlockfp(other, 5), 0);
  GetrReply g = ParseGetr(Getr(y, 2, 0));
  EXPECT_EQ(g.code, 0);
  EXPECT_EQ(y->lastrand, 2);
  EXPECT_EQ(y->rlctx.islockfp(y, 2), 1);
  g = ParseGetr(Getr(y, 3, 0));
  EXPECT_EQ(y->rlctx.islockfp(y, 2), 0);  // at most one row kept
  EXPECT_EQ(y->rlctx.islockfp(y, 3), 1);
  // Another's row: 1000 with the holder, and the row still sent.
  g = ParseGetr(Getr(y, 5, 0));
  EXPECT_EQ(g.code, 1000);
  EXPECT_EQ(g.rclass, 1);
  EXPECT_EQ(g.row, Row(5));
  EXPECT_EQ(g.obsno, 5);
  EXPECT_EQ(g.user, "osother ");
  EXPECT_EQ(g.ryxouser, "spother ");
  EXPECT_EQ(g.threadid, 4242);
  EXPECT_EQ(y->rlctx.numlocked, 0);
  // Unlock of one row; lastrand follows.
  ASSERT_EQ(ParseGetr(Getr(y, 4, 0)).code, 0);
  EXPECT_EQ(Unlock(y, 4).one().hdr.rcode, 0);
  EXPECT_EQ(y->lastrand, 0);
  EXPECT_EQ(Unlock(y, 4).rc, QV_RC_NOTLOCKED);
}

TEST_F(RowRequests, RecordLevelDeleteNeedsTheRowLock) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 4));
  QV_YOEHDL* y = Open("T");
  ASSERT_NO_FATAL_FAILURE(RowLocks(y));
  EXPECT_EQ(Delete(y, 2).rc, QV_RC_NOTLOCKED);
  int isdel = 0;
  ASSERT_EQ(qvisdel(y, 2, &isdel), 0);
  EXPECT_FALSE(isdel);
  ASSERT_EQ(ParseGetr(Getr(y, 2, 0)).code, 0);
  EXPECT_EQ(Delete(y, 2).rc, 0);
  ASSERT_EQ(qvisdel(y, 2, &isdel), 0);
  EXPECT_TRUE(isdel);
  EXPECT_EQ(y->rlctx.islockfp(y, 2), 0);
}

// A Latin-1 table read and written by a UTF-8 client: rows go out and
// come in converted, and the answers of get-by-number do not change.
TEST_F(RowRequests, TranscodedTable) {
  // Tables keep their own encoding while the test runs.
  struct TranscodeOn {
    int32_t saved = dagcb->nlstranscode;
    TranscodeOn() { dagcb->nlstranscode = 1; }
    ~TranscodeOn() { dagcb->nlstranscode = saved; }
  } on;
  DA_LIB* lp = yhe_->lib;
  DA_OPNSTR r = testkit::DataRequest("L", DA_OMOUTPUT, U_LATIN1_CE);
  r.idxsegsize = 64;
  DA_FID* f = nullptr;
  ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
  Defs d({{"N", DA_NSNUM, 8}, {"S", DA_NSCHAR, 6}});
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  auto LRow = [](double n, const std::string& s) {
    std::string row(8, '\0');
    memcpy(&row[0], &n, 8);
    return row + (s + std::string(6, ' ')).substr(0, 6);
  };
  std::string rows = LRow(1, "\xe9t\xe9") + LRow(2, "\xfc") + LRow(3, "abc");
  ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, rows.data(), (int32_t)rows.size(), 3));
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  rowlen_ = d.rowlen;
  QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
  y->gcb = g_;
  y->yhe = yhe_;
  y->lib = lp;
  y->memname = y->opnname = qvyoekit::Name("L");
  memcpy(y->memtype, "DATA    ", 8);
  y->opnmode = 0x4;
  y->perms = 15;
  y->dp.dplisten = y->dp.dpcon = -1;
  y->rd.firstobs = 1;
  y->dp.netpsize = 4096;
  hslinit(&y->wr.ixs);
  r = testkit::DataRequest("L", DA_OMUPDATE, U_LATIN1_CE);
  ASSERT_EQ(lp->mt.openfid(lp, &r, &y->fid), 0);
  ASSERT_EQ(osmadd(g_->osm, y, QV_OSM_YOE, &y->objid), 0);
  hslinstail(&yhe_->yoelist, &y->list);
  ++yhe_->numyoe;
  qvwirbf(y);
  ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, "", 0, 0, &y->wire.wireenv), 0);
  qvtpneeded(y);
  ASSERT_EQ(y->wire.tpflags, QV_TP_READ | QV_TP_WRITE);
  ASSERT_EQ(qvotpcinit(y, &y->wire.outtpc), 0);
  ASSERT_NO_FATAL_FAILURE(RowLocks(y));
  ASSERT_NO_FATAL_FAILURE(Connect(y));
  // Beyond the last row, before any row was read: still 1502.
  EXPECT_EQ(y->wire.intpc, nullptr);
  EXPECT_EQ(ParseGetr(Getr(y, 9, 0)).code, 1502);
  GetrReply g = ParseGetr(Getr(y, 1, 0));
  EXPECT_EQ(g.code, 0);
  EXPECT_EQ(g.row, LRow(1, "\xc3\xa9t\xc3\xa9"));
  // A row held by another connection: 1000, the holder, the row converted.
  QV_YOEHDL* other = Other(y);
  ASSERT_EQ(other->rlctx.addlockfp(other, 2), 0);
  g = ParseGetr(Getr(y, 2, 0));
  EXPECT_EQ(g.code, 1000);
  EXPECT_EQ(g.user, "osother ");
  EXPECT_EQ(g.row, LRow(2, "\xc3\xbc"));
  // A client row stored in the table's encoding.
  ASSERT_EQ(ParseGetr(Getr(y, 3, 0)).code, 0);
  Result u = Update(y, 3, LRow(3, "\xc3\xa0"));
  ASSERT_EQ(u.rc, 0) << u.err;
  EXPECT_EQ(Stored(y)[2].substr(8, 6), std::string("\xe0     "));
  // The point buffer is converted too.
  ASSERT_EQ(Point(y, 1, 0).one().hdr.rcode, 0);
  Frame fr;
  ASSERT_TRUE(ReadFrame(data_, &fr));
  EXPECT_EQ(fr.bytes.substr(8, 14), LRow(1, "\xc3\xa9t\xc3\xa9"));
}

TEST_F(RowRequests, UnlockWithoutRowLockingAnswersZero) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 2));
  QV_YOEHDL* y = Open("T");
  Result r = Unlock(y, 1);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.one().hdr.id, 93);
  EXPECT_EQ(r.one().hdr.rcode, 0);
  EXPECT_EQ(r.one().hdr.rclass, 0);
}

}  // namespace qvpnt_test
