// The get engine over real tables, its data connection one end of a socket
// pair that the test reads as the client: the choice of the read method
// and the thread rule, the plain sequential and row-by-row reads (raw,
// compressed, acknowledged, row ranges, deleted rows), the in-process
// consumer, the stop of a running read, the keyed read with its range
// requests on the data connection (batches, end-of-data marks, refused
// requests, a length that would grow the buffer without bound), the
// in-process keyed read started again on new ranges, the span finder of
// row lists, and the get-start and get-term requests.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "hscmp.h"
#include "hsnum.h"
#include "ixfw.h"
#include "qvget.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvyoekit.h"
#include "testkit.h"
#include "tkwire.h"
#include "wh.h"

namespace qvget_test {

using opentest::Defs;
using qvtest::CallHandler;
using qvtest::Result;
using qvtest::WireRow;

constexpr int32_t kRowLen = 16;  // A numeric 8, C character 8
constexpr int32_t kBadArg = (int32_t)0x80000220;

// The stored bytes of row i of a fixture table: A = 1000 - i (falling as
// the row number rises), C "r<i>".
std::string Stored(int i) {
  std::string r(kRowLen, ' ');
  double a = 1000 - i;
  memcpy(&r[0], &a, 8);
  std::string c = "r" + std::to_string(i);
  memcpy(&r[8], c.data(), c.size());
  return r;
}
WireRow Wire(int i, bool numbered = true) { return WireRow{numbered ? i : 0, Stored(i)}; }
std::vector<WireRow> Wires(const std::vector<int>& rows, bool numbered = true) {
  std::vector<WireRow> v;
  for (int i : rows) v.push_back(Wire(i, numbered));
  return v;
}
std::vector<int> Range(int first, int last, const std::vector<int>& skip = {}) {
  std::vector<int> v;
  for (int i = first; i <= last; ++i)
    if (std::find(skip.begin(), skip.end(), i) == skip.end()) v.push_back(i);
  return v;
}
// A key value of the index on A.
std::string Key(double v) {
  char b[8];
  memcpy(b, &v, 8);
  hscsdbl(b, 8);
  return std::string(b, 8);
}
std::string BE32(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}
std::string BE64(int64_t v) { return BE32((int32_t)((uint64_t)v >> 32)) + BE32((int32_t)(uint32_t)v); }
// A request on the data connection: host-order header, then the body.
std::string DataRequest(int32_t id, const std::string& body, int32_t len = -1) {
  std::string h(12, ' ');
  int32_t l = len >= 0 ? len : (int32_t)(12 + body.size());
  memcpy(&h[0], &id, 4);
  memcpy(&h[4], &l, 4);
  return h + body;
}
// The body of a range request (29).
std::string RangeBody(const std::string& lo, int32_t loc, const std::string& hi, int32_t hic) {
  std::string b = BE32(2) + std::string(32, ' ');
  b += BE32((int32_t)lo.size()) + lo + BE32(loc);
  b += BE32((int32_t)hi.size()) + hi + BE32(hic) + BE32(0);
  return b;
}
// The body of a get-start request (17).
std::string GetStart(int32_t openid, int64_t firstobs, int32_t flags = 0, int64_t epos = 0) {
  return BE32(openid) + BE32(3) + "abc" + BE64(firstobs) + BE32(flags) + BE64(epos);
}

class Get : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    qvsyncclose_ms = 2000;
    QVDRECORD = 0;  // a per-client process: the plain sequential read is open to it
  }
  void TearDown() override {
    client_.Close();
    QVDRECORD = 1;  // the fixture's blocks are freed the record-level way
    LibraryTest::TearDown();
    qvsyncclose_ms = QV_SYNCCLOSE_MS;
  }

  // Table `name` of `rows` fixture rows, the rows of `del` deleted; an
  // index on A, the sort order by A and compressed storage when asked.
  void Make(const char* name, int rows, const std::vector<int64_t>& del = {}, bool index = false,
            bool sorted = false, bool compressed = false) {
    Defs d({{"A", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.idxsegsize = 1024;
    if (compressed) {
      r.blocksize = 1024;
      r.flags = DA_OF_COMPRESS;
      memcpy(r.diskcomp, "RYXORLLC", 8);
    }
    DA_FID* f = nullptr;
    DA_LIB* lp = yhe_->lib;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    std::string buf;
    for (int i = 1; i <= rows; ++i) buf += Stored(i);
    if (rows > 0) {
      ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), rows));
    }
    if (index) {
      ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "A", 0x20, 1, buf, rows));
    }
    if (sorted) {
      DA_SORTINFO si;
      memset(&si, 0, sizeof si);
      memset(si.collate, ' ', sizeof si.collate);
      si.nvars = 1;
      si.nvar0[0] = 1;
      ASSERT_EQ(f->head.mt.setsortinfo(f, &si), 0);
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    if (!del.empty()) {
      DA_OPNSTR u = metatest::Request(name, DA_OMUPDATE);
      ASSERT_EQ(lp->mt.openfid(lp, &u, &f), 0);
      for (int64_t row : del) ASSERT_EQ(f->head.mt.delobs(f, row), 0);
      ASSERT_EQ(f->head.mt.closefid(f), 0);
    }
  }
  // An input open of the table with four rows per wire block and a fresh
  // data connection, whose client end is client_.
  QV_YOEHDL* Open(const char* name) {
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, name, name, false);
    y->dp.netpsize = 4 * kRowLen;
    qvwirbf(y);
    Connect(y);
    return y;
  }
  void Connect(QV_YOEHDL* y) {
    client_.Close();
    testkit::Socket server;
    EXPECT_TRUE(testkit::SocketPair(&server, &client_));
    y->dp.dpcon = server.release();
  }
  // The rows of the whole read, up to and with the end-of-data mark.
  std::vector<WireRow> Stream(bool numbered, bool ack = false, int* ncompressed = nullptr) {
    std::vector<WireRow> rows;
    EXPECT_TRUE(qvtest::ReadStream(client_, kRowLen, numbered, &rows, ack, ncompressed));
    return rows;
  }
  // One frame of the keyed read: its rows, or the end-of-data mark.
  std::vector<WireRow> Frame(bool* eod) {
    std::vector<WireRow> rows;
    EXPECT_TRUE(qvtest::ReadFrame(client_, kRowLen, true, &rows, eod));
    return rows;
  }
  // The range reply: {rcode, rclass, mode, norec}.
  std::vector<int32_t> RangeReply() {
    std::string r;
    EXPECT_TRUE(client_.ReadExact(28, &r, 5000));
    if (r.size() != 28) return {};
    int32_t id, len, rcode, rclass;
    memcpy(&id, &r[0], 4);
    memcpy(&len, &r[4], 4);
    memcpy(&rcode, &r[12], 4);
    memcpy(&rclass, &r[16], 4);
    EXPECT_EQ(id, 29);
    EXPECT_EQ(len, 28);
    EXPECT_EQ(r.substr(8, 4), "RPLY");
    return {rcode, rclass, testkit::GetBE32(r, 20), testkit::GetBE32(r, 24)};
  }
  // The client closes its sending side: a keyed read ends by itself and
  // closes the connection.  The read's status.
  int32_t Hangup(QV_YOEHDL* y) {
    shutdown(client_.fd(), SHUT_WR);
    EXPECT_TRUE(client_.WaitClosed(5000));
    return End(y);
  }
  // Ends the client's side and the read: the read's status.
  int32_t End(QV_YOEHDL* y) {
    client_.Close();
    qvcleardp(y, 0);
    return y->dp.dprc;
  }

  testkit::TempDir dir_;
  testkit::Socket client_;
};

// ------------------------------------------------------------ method choice

TEST_F(Get, MethodFollowsTheSelectionAndTheRowRange) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 10));
  ASSERT_NO_FATAL_FAILURE(Make("D", 10, {4}));
  struct Case {
    const char* what;
    const char* table;
    int64_t firstobs;
    int32_t gcp;
    void (*meth)(QV_YOEHDL*);
    int flags;  // of QV_YOE_NOOBSNO and QV_YOE_PSCAN
    std::vector<WireRow> rows;
    int32_t end;
  };
  const std::vector<Case> cases = {
      {"plain table", "T", 1, 0, qvscget, QV_YOE_NOOBSNO, Wires(Range(1, 10), false), 0},
      {"one deleted row", "D", 1, 0, qvrcget, 0, Wires(Range(1, 10, {4})), 0},
      {"first row above 1", "T", 3, 0, qvrcget, 0, Wires(Range(3, 10)), 0},
      {"first row -1", "T", 1, QV_GCP_PSCAN, qvswpev, QV_YOE_PSCAN, Wires(Range(1, 10)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QV_YOEHDL* y = Open(c.table);
    y->rd.firstobs = c.firstobs;
    ASSERT_EQ(qvgetstart(y, c.gcp, 0), 0);
    EXPECT_EQ(y->dp.dpmeth, c.meth);
    EXPECT_EQ(y->flags & (QV_YOE_NOOBSNO | QV_YOE_PSCAN), c.flags);
    EXPECT_TRUE(y->flags & QV_YOE_READING);
    EXPECT_NE(y->dp.dptid, 0);
    EXPECT_EQ(Stream(!(c.flags & QV_YOE_NOOBSNO)), c.rows);
    EXPECT_EQ(End(y), c.end);
    EXPECT_EQ(y->getctx, nullptr);
    EXPECT_EQ(y->dp.dptid, 0);
    EXPECT_EQ(y->flags & (QV_YOE_NOOBSNO | QV_YOE_PSCAN), 0);
  }
}

TEST_F(Get, SelectionsChooseTheirReads) {
  ASSERT_NO_FATAL_FAILURE(Make("K", 6, {}, true));
  const int32_t by1[] = {1};
  const int32_t by2[] = {2};
  struct Case {
    const char* what;
    int32_t msg;
    void (*set)(QV_YOEHDL* y, const int32_t* by);
    const int32_t* by;
    int32_t rc;
    void (*meth)(QV_YOEHDL*);
    int flags;
    std::vector<int> rows;  // in the order they arrive; the read fails when `fails`
    bool fails = false;
  };
  auto order = [](QV_YOEHDL* y, const int32_t* by) { ASSERT_EQ(qvyoeordby(y, 1, by), 0); };
  auto group = [](QV_YOEHDL* y, const int32_t*) { y->grpctx = static_cast<QV_GRPCTX*>(calloc(1, sizeof(QV_GRPCTX))); };
  auto pending = [](QV_YOEHDL* y, const int32_t*) {
    y->grpctx = static_cast<QV_GRPCTX*>(calloc(1, sizeof(QV_GRPCTX)));
    y->grpctx->flags = QV_GRP_WHEREPENDING;
  };
  auto orderwhere = [](QV_YOEHDL* y, const int32_t* by) {
    ASSERT_EQ(qvyoeordby(y, 1, by), 0);
    y->wh.whflags = WH_EVAL2;
  };
  for (const Case& c : std::vector<Case>{
           // A falls as the row number rises; C rises with it.
           {"BY on the indexed column", 0, order, by1, 0, qvsbygt, QV_YOE_READING, {6, 5, 4, 3, 2, 1}},
           {"BY on the indexed column, no index wanted", QV_GMSG_NOBYIX, order, by1, 0, qvswpev, QV_YOE_READING,
            {6, 5, 4, 3, 2, 1}},
           {"BY on a column without index", 0, order, by2, 0, qvswpev, QV_YOE_READING, Range(1, 6)},
           {"BY and WHERE", 0, orderwhere, by1, 0, qvswpev, QV_YOE_READING, {6, 5, 4, 3, 2, 1}},
           // No grouping handle: the read ends with the aggregation's
           // refusal and without the end-of-data mark.
           {"grouping", 0, group, nullptr, 0, qvswpev, QV_YOE_READING | QV_YOE_NOOBSNO, {}, true},
           {"grouping whose WHERE failed", 0, pending, nullptr, QV_RC_ASSERT, nullptr, 0, {}, false},
       }) {
    SCOPED_TRACE(c.what);
    QV_YOEHDL* y = Open("K");
    c.set(y, c.by);
    ASSERT_EQ(qvgetstart(y, 0, c.msg), c.rc);
    EXPECT_EQ(y->dp.dpmeth, c.meth);
    EXPECT_EQ(y->flags & (QV_YOE_READING | QV_YOE_NOOBSNO), c.flags);
    if (c.rc != 0) {
      // Nothing runs and nothing is left behind.
      EXPECT_EQ(y->getctx, nullptr);
      EXPECT_EQ(y->dp.dptid, 0);
    } else if (c.fails) {
      EXPECT_TRUE(client_.WaitClosed(5000));
      EXPECT_NE(End(y), 0);
    } else {
      EXPECT_EQ(Stream(true), Wires(c.rows));
      EXPECT_EQ(End(y), 0);
    }
    y->wh.whflags = 0;
  }
}

TEST_F(Get, ThreadRuleOfParallelEvaluation) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 4));
  ASSERT_NO_FATAL_FAILURE(Make("S", 4, {}, false, true));
  struct Case {
    const char* table;
    int32_t method;
    int32_t msg;
    int32_t threads;
    bool sortedpar;
  };
  for (const Case& c : std::vector<Case>{{"S", QV_EV1PAR, 0, 1, true},
                                         {"T", QV_EV1PAR, 0, 4, false},
                                         {"T", QV_EV1INORDER, 0, 1, false},
                                         {"S", QV_EV1PARFORCE, QV_GMSG_KEEPSORT, 1, false},
                                         {"S", QV_EV1PARFORCE, 0, 4, false}}) {
    SCOPED_TRACE(std::string(c.table) + " method " + std::to_string(c.method) + " msg " + std::to_string(c.msg));
    QV_YOEHDL* y = Open(c.table);
    y->wh.whflags = WH_EVAL1;
    y->wh.ev1method = c.method;
    y->wh.ev2method = QV_EV2INORDER;  // never consulted for an EVAL1 plan
    y->wh.whthreads = 4;
    ASSERT_EQ(qvgetstart(y, 0, c.msg), 0);
    EXPECT_EQ(y->dp.dpmeth, qvswpev);
    EXPECT_EQ(y->wh.whthreads, c.threads);
    EXPECT_EQ((y->flags & QV_YOE_SORTEDPAR) != 0, c.sortedpar);
    // Without a planned WHERE the read takes every row.
    EXPECT_EQ(Stream(true), Wires(Range(1, 4)));
    EXPECT_EQ(End(y), 0);
    y->wh.whflags = 0;
  }
}

// ------------------------------------------------------------ sequential reads

TEST_F(Get, SequentialReadsSendTheStoredRows) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 23));
  ASSERT_NO_FATAL_FAILURE(Make("D", 23, {1, 9, 23}));
  ASSERT_NO_FATAL_FAILURE(Make("Z", 500, {}, false, false, true));
  struct Case {
    const char* what;
    const char* table;
    bool compress;
    bool ack;
    int64_t first, last;
    void (*meth)(QV_YOEHDL*);
    std::vector<WireRow> rows;
  };
  const std::vector<Case> cases = {
      {"plain, raw", "T", false, false, 1, 0, qvscget, Wires(Range(1, 23), false)},
      {"plain, compressed", "T", true, false, 1, 0, qvscget, Wires(Range(1, 23), false)},
      {"plain, acknowledged", "T", false, true, 1, 0, qvscget, Wires(Range(1, 23), false)},
      {"plain, last row 7", "T", false, false, 1, 7, qvscget, Wires(Range(1, 7), false)},
      {"row by row, raw", "D", false, false, 1, 0, qvrcget, Wires(Range(1, 23, {1, 9, 23}))},
      {"row by row, compressed and acknowledged", "D", true, true, 1, 0, qvrcget,
       Wires(Range(1, 23, {1, 9, 23}))},
      {"row by row, rows 5 to 12", "T", false, false, 5, 12, qvrcget, Wires(Range(5, 12))},
      {"plain, stored compressed", "Z", false, false, 1, 0, qvscget, Wires(Range(1, 500), false)},
      {"row by row, stored compressed, acknowledged", "Z", true, true, 300, 0, qvrcget,
       Wires(Range(300, 500))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QV_YOEHDL* y = Open(c.table);
    y->dp.wircompfp = c.compress ? hsrcmp1 : nullptr;
    y->rd.firstobs = c.first;
    y->rd.lastobs = c.last;
    ASSERT_EQ(qvgetstart(y, 0, c.ack ? QV_GMSG_ACK : 0), 0);
    EXPECT_EQ(y->dp.dpmeth, c.meth);
    EXPECT_EQ((y->flags & QV_YOE_EODACK) != 0, c.ack);
    int ncompressed = 0;
    EXPECT_EQ(Stream(c.meth == qvrcget, c.ack, &ncompressed), c.rows);
    EXPECT_EQ(ncompressed > 0, c.compress);
    EXPECT_EQ(End(y), 0);
    // An acknowledged read keeps its connection for the next read.
    EXPECT_EQ(y->dp.dpcon >= 0, c.ack);
  }
}

// The frames of a sequential read keep their boundaries however many wire
// blocks the scan reads at a time: every frame holds one wire block of rows
// (five here) but the last, also when the scan's buffer limit (MAXOBSBUF,
// rounded down to whole table blocks by the scan) is not a whole number of
// wire blocks and the read spans many scan buffers; the bytes are the
// stored rows in order (with the filled column, with row numbers, raw,
// compressed or acknowledged).
TEST_F(Get, SequentialFramesHoldWholeWireBlocks) {
  constexpr int kRows = 5003;
  constexpr int kPerFrame = 5;
  ASSERT_NO_FATAL_FAILURE(Make("T", kRows));
  struct Case {
    const char* what;
    bool compress, ack, mask;
    int64_t first, last;
    void (*meth)(QV_YOEHDL*);
  };
  const std::vector<Case> cases = {
      {"plain, raw", false, false, false, 1, 0, qvscget},
      {"plain, compressed", true, false, false, 1, 0, qvscget},
      {"plain, acknowledged", false, true, false, 1, 0, qvscget},
      {"plain, a column filled", false, false, true, 1, 0, qvscget},
      {"plain, last row inside a scan buffer", false, false, false, 1, 2999, qvscget},
      {"row numbers", false, false, false, 2, 0, qvrcget},
      {"row numbers, compressed and acknowledged", true, true, false, 2, 0, qvrcget},
  };
  const int savedmax = g_->maxobsbuf, savedseq = g_->seqiobufmin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QV_YOEHDL* y = Open("T");
    y->dp.netpsize = kPerFrame * kRowLen;
    qvwirbf(y);
    ASSERT_EQ(y->dp.wirblkfac, kPerFrame);
    // Four table blocks and three rows: the scan reads four blocks at a
    // time, which is not a whole number of wire blocks.
    const int32_t bf = y->fid->blockfactor;
    ASSERT_GT(bf, kPerFrame);
    g_->maxobsbuf = (4 * bf + 3) * kRowLen;
    g_->seqiobufmin = 1;
    y->dp.wircompfp = c.compress ? hsrcmp1 : nullptr;
    y->rd.firstobs = c.first;
    y->rd.lastobs = c.last;
    const int32_t hidden[] = {2};
    if (c.mask) {
      ASSERT_EQ(qvdropv(y, false, 1, hidden), 0);
    }
    ASSERT_EQ(qvgetstart(y, 0, c.ack ? QV_GMSG_ACK : 0), 0);
    EXPECT_EQ(y->dp.dpmeth, c.meth);
    const bool numbered = c.meth == qvrcget;
    std::vector<WireRow> got;
    std::vector<size_t> sizes;
    int ncompressed = 0;
    for (;;) {
      bool eod = false, comp = false;
      const size_t before = got.size();
      ASSERT_TRUE(qvtest::ReadFrame(client_, kRowLen, numbered, &got, &eod, &comp));
      if (c.ack) {
        ASSERT_TRUE(client_.Write(std::string(1, eod ? '\1' : '\0')));
      }
      if (eod) break;
      sizes.push_back(got.size() - before);
      ncompressed += comp;
    }
    const int last = c.last > 0 ? (int)c.last : kRows;
    std::vector<WireRow> want = Wires(Range((int)c.first, last), numbered);
    if (c.mask)
      for (WireRow& w : want) w.data.replace(8, 8, std::string(8, '\x66'));
    EXPECT_EQ(got, want);
    std::vector<size_t> wantsizes((want.size() + kPerFrame - 1) / kPerFrame, kPerFrame);
    if (want.size() % kPerFrame) wantsizes.back() = want.size() % kPerFrame;
    EXPECT_EQ(sizes, wantsizes);
    EXPECT_EQ(ncompressed > 0, c.compress);
    EXPECT_EQ(End(y), 0);
    if (c.mask) qvdrfre(y);
    g_->maxobsbuf = savedmax;
    g_->seqiobufmin = savedseq;
  }
}

// A column the user may not read goes out as 0x66 bytes, whether the read
// sends whole rows or only the kept columns (a keep list may name it).
TEST_F(Get, ColumnsTheUserMayNotReadGoOutFilled) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 5));
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep list A, C" : "whole rows");
    QV_YOEHDL* y = Open("T");
    const int32_t hidden[] = {2};
    ASSERT_EQ(qvdropv(y, false, 1, hidden), 0);
    if (keep) {
      int32_t kv[4] = {0, 1, 8, 2};  // {npos, column} pairs
      ASSERT_EQ(qvyoekeep(y, 2, reinterpret_cast<const unsigned char*>(kv)), 0);
    }
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    std::vector<WireRow> want;
    for (int i = 1; i <= 5; ++i) {
      WireRow w = Wire(i, keep);
      w.data.replace(8, 8, std::string(8, '\x66'));
      want.push_back(w);
    }
    EXPECT_EQ(Stream(keep), want);
    EXPECT_EQ(End(y), 0);
    qvdrfre(y);
  }
}

TEST_F(Get, AClientThatGoesAwayEndsTheReadQuietly) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 400));
  QV_YOEHDL* y = Open("T");
  y->rd.firstobs = 2;  // row by row
  ASSERT_EQ(qvgetstart(y, 0, 0), 0);
  client_.Close();
  qvcleardp(y, 0);
  EXPECT_EQ(y->dp.dprc, QV_RC_CLIENTGONE);
  EXPECT_EQ(y->dp.dpcon, -1);
}

// ------------------------------------------------------------ in-process consumer

TEST_F(Get, TunnelHandsTheRowsToTheConsumer) {
  ASSERT_NO_FATAL_FAILURE(Make("D", 10, {2, 7}));
  QV_YOEHDL* y = Open("D");
  ASSERT_EQ(qvgetstart(y, QV_GCP_TUNNEL, 0), 0);
  EXPECT_EQ(y->dp.dpmeth, qvrcget);
  EXPECT_TRUE(y->flags & QV_YOE_TUNNEL);
  std::vector<WireRow> got;
  int32_t rc = 0;
  for (;;) {
    unsigned char* rows = nullptr;
    int32_t n = 0, len = 0, off = 0;
    rc = qvgetnext(y, &rows, &n, &len, &off);
    if (!rows) break;
    EXPECT_EQ(len, 8 + kRowLen);
    EXPECT_EQ(off, 8);
    EXPECT_LE(n, y->dp.wirblkfac);
    for (int32_t i = 0; i < n; ++i) {
      WireRow r;
      memcpy(&r.obsno, rows + i * len, 8);
      r.data.assign(reinterpret_cast<char*>(rows) + i * len + off, kRowLen);
      got.push_back(r);
    }
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, Wires(Range(1, 10, {2, 7})));
  EXPECT_EQ(y->dp.dptid, 0);
  EXPECT_EQ(qvgetterm(y), 0);
  EXPECT_EQ(y->getctx, nullptr);
  EXPECT_FALSE(y->flags & QV_YOE_TUNNEL);
  // The consumer's copy of the rows was never the socket's.
  EXPECT_FALSE(client_.WaitClosed(0));
}

TEST_F(Get, TunnelRefusesBuffersTheConsumerCannotHold) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 10));
  for (const char* what : {"fewer rows", "shorter rows"}) {
    SCOPED_TRACE(what);
    QV_YOEHDL* y = Open("T");
    ASSERT_EQ(qvgetstart(y, QV_GCP_TUNNEL, 0), 0);
    if (what[0] == 'f')
      y->getctx->obsperbuf = 1;
    else
      y->getctx->rowlen = 8 + kRowLen - 4;
    unsigned char* rows = reinterpret_cast<unsigned char*>(1);
    int32_t n = -1, len = -1, off = -1;
    EXPECT_EQ(qvgetnext(y, &rows, &n, &len, &off), QV_RC_TUNNELSMALL);
    EXPECT_EQ(rows, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(y->dp.dptid, 0);
    EXPECT_EQ(qvgetterm(y), QV_RC_TUNNELSMALL);
  }
}

TEST_F(Get, GetTermDuringAReadIsNoFailure) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 40));
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(qvgetstart(y, QV_GCP_TUNNEL, 0), 0);
  unsigned char* rows = nullptr;
  int32_t n = 0, len = 0, off = 0;
  ASSERT_EQ(qvgetnext(y, &rows, &n, &len, &off), 0);
  ASSERT_NE(rows, nullptr);
  // The reader now waits for the consumer to take its next buffer.
  Result r = CallHandler(g_, qvoegtr, 16, BE32(y->objid));
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.replies.empty());
  EXPECT_EQ(y->dp.dprc, 0);
  EXPECT_EQ(y->dp.dptid, 0);
  EXPECT_EQ(y->getctx, nullptr);
  EXPECT_EQ(y->dp.interrupt, 0);
  // Without a read, get term does nothing and succeeds.
  r = CallHandler(g_, qvoegtr, 16, BE32(y->objid));
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.replies.empty());
  EXPECT_EQ(CallHandler(g_, qvoegtr, 16, BE32(999)).rc, QV_RC_ASSERT);
}

// ------------------------------------------------------------ keyed read

hs_int32_t FailingSetPnt(IX_INDEX_T*, void*, int32_t, int32_t, void*, int32_t, int32_t, hs_obsno_t) {
  return (hs_int32_t)0x80000505;
}

class KeyedRead : public Get {
 protected:
  // Table K of 6 rows, A = 999 .. 994, index A: key order is rows 6 .. 1.
  void SetUp() override {
    Get::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(Make("K", 6, {}, true));
    y_ = Open("K");
    U_SNAME name = qvyoekit::Name("A");
    ASSERT_EQ(qvixsetpnt(y_, &name, 0, nullptr, 0, 0, nullptr, 0), 0);
    ASSERT_NE(y_->ixctx, nullptr);
    ASSERT_EQ(y_->ixctx->rc, 0);
  }
  void Ask(const std::string& bytes) { ASSERT_TRUE(client_.Write(bytes)); }
  QV_YOEHDL* y_ = nullptr;
};

TEST_F(KeyedRead, BatchesInKeyOrderThenTheEndOfDataMark) {
  // Asked for acknowledgements: a keyed read never takes them.
  ASSERT_EQ(qvgetstart(y_, 0, QV_GMSG_ACK), 0);
  EXPECT_EQ(y_->dp.dpmeth, qvsixgt);
  EXPECT_FALSE(y_->flags & QV_YOE_EODACK);
  EXPECT_FALSE(y_->flags & QV_YOE_READING);
  bool eod = true;
  // The positioned range's first batch comes at once.
  EXPECT_EQ(Frame(&eod), Wires({6, 5, 4, 3}));
  EXPECT_FALSE(eod);
  Ask(DataRequest(30, ""));
  EXPECT_EQ(Frame(&eod), Wires({2, 1}));
  Ask(DataRequest(30, ""));
  EXPECT_TRUE(Frame(&eod).empty());
  EXPECT_TRUE(eod);
  // Exactly one buffer's worth: the full buffer, then the mark on the next
  // batch request.  A body on a batch request is read and ignored.
  Ask(DataRequest(29, RangeBody(Key(996), 'x', Key(999), 0)));
  EXPECT_EQ(RangeReply(), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(Frame(&eod), Wires({4, 3, 2, 1}));
  Ask(DataRequest(30, "ignored"));
  EXPECT_TRUE(Frame(&eod).empty());
  EXPECT_TRUE(eod);
  // Exclusive bounds.
  Ask(DataRequest(29, RangeBody(Key(994), 'g', Key(997), 'L')));
  EXPECT_EQ(RangeReply(), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(Frame(&eod), Wires({5, 4}));
  // An empty range: only the mark.
  Ask(DataRequest(29, RangeBody(Key(999), 'G', "", 0)));
  EXPECT_EQ(RangeReply()[3], 0);
  EXPECT_TRUE(Frame(&eod).empty());
  EXPECT_TRUE(eod);
  // Other ids are ignored; the read lasts until the client goes.
  Ask(DataRequest(31, ""));
  EXPECT_EQ(Hangup(y_), QV_RC_CLIENTGONE);
  EXPECT_EQ(y_->iostate & QV_IOS_KEYED, 0);
}

TEST_F(KeyedRead, RowRangeBoundsTheKeyedRows) {
  y_->rd.firstobs = 2;
  y_->rd.lastobs = 4;
  ASSERT_EQ(qvgetstart(y_, 0, 0), 0);
  bool eod = true;
  EXPECT_EQ(Frame(&eod), Wires({4, 3, 2}));
  Ask(DataRequest(30, ""));
  EXPECT_TRUE(Frame(&eod).empty());
  EXPECT_TRUE(eod);
}

TEST_F(KeyedRead, RefusedRangeRequestsLeaveTheReadGoing) {
  ASSERT_EQ(qvgetstart(y_, 0, 0), 0);
  bool eod = true;
  EXPECT_EQ(Frame(&eod).size(), 4u);
  // A low value whose length runs past the body, then one longer than the
  // key: each refused before anything changed.
  std::string past = RangeBody("", 0, "", 0);
  memcpy(&past[36], BE32(500).data(), 4);
  Ask(DataRequest(29, past));
  EXPECT_EQ(RangeReply(), (std::vector<int32_t>{kBadArg, 2, 0, 1}));
  Ask(DataRequest(29, RangeBody(Key(995) + "x", 0, "", 0)));
  EXPECT_EQ(RangeReply(), (std::vector<int32_t>{kBadArg, 2, 0, 1}));
  // The range under way goes on.
  Ask(DataRequest(30, ""));
  EXPECT_EQ(Frame(&eod), Wires({2, 1}));
  // A positioning that fails answers norec 1 and sends nothing; the read
  // waits for the next request.
  auto saved = y_->ixctx->ixh->fp.gsetpnt;
  y_->ixctx->ixh->fp.gsetpnt = FailingSetPnt;
  Ask(DataRequest(29, RangeBody(Key(995), 0, "", 0)));
  EXPECT_EQ(RangeReply(), (std::vector<int32_t>{0, 0, 0, 1}));
  y_->ixctx->ixh->fp.gsetpnt = saved;
  Ask(DataRequest(29, RangeBody(Key(998), 0, "", 0)));
  EXPECT_EQ(RangeReply(), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(Frame(&eod), Wires({2, 1}));
  EXPECT_EQ(Hangup(y_), QV_RC_CLIENTGONE);
}

TEST_F(KeyedRead, AHugeRequestLengthEndsTheRead) {
  ASSERT_EQ(qvgetstart(y_, 0, 0), 0);
  bool eod = true;
  EXPECT_EQ(Frame(&eod).size(), 4u);
  Ask(DataRequest(29, "", 0x7fffffff));
  EXPECT_TRUE(client_.WaitClosed(5000));
  qvcleardp(y_, 0);
  EXPECT_EQ(y_->dp.dprc, kBadArg);
}

TEST_F(KeyedRead, GetTermStopsAWaitingKeyedRead) {
  ASSERT_EQ(qvgetstart(y_, 0, 0), 0);
  bool eod = true;
  EXPECT_EQ(Frame(&eod).size(), 4u);
  Result r = CallHandler(g_, qvoegtr, 16, BE32(y_->objid));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(y_->dp.dprc, 0);
  EXPECT_EQ(y_->dp.dptid, 0);
}

// The in-process keyed read started again on each new range: the call
// block (its cursor and buffers) of the first start serves every later
// range, whether the read before ended, found nothing or was given up
// after its first buffer; a read that failed leaves nothing to start again.
TEST_F(KeyedRead, AnInlineReadStartsAgainWithTheBlockOfTheFirst) {
  const int32_t flags = QV_GCP_TUNNEL | QV_GCP_INLINE;
  EXPECT_EQ(qvgetrekey(y_), 1) << "no read ran";
  // Up to `buffers` buffers of the read (-1: all): their row numbers, and
  // the status of the call that ended it.
  auto Take = [&](int buffers, int32_t* end) {
    std::vector<int> got;
    *end = 0;
    for (int b = 0; buffers < 0 || b < buffers; ++b) {
      unsigned char* rows = nullptr;
      int32_t n = 0, len = 0, off = 0;
      *end = qvgetnext(y_, &rows, &n, &len, &off);
      if (!rows) break;
      EXPECT_EQ(off, 8);
      for (int32_t i = 0; i < n; ++i) {
        int64_t obs = 0;
        memcpy(&obs, rows + (size_t)i * len, 8);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(rows) + (size_t)i * len + off, kRowLen), Stored((int)obs));
        got.push_back((int)obs);
      }
    }
    return got;
  };
  const int64_t starts = qvinlinestarts();
  ASSERT_EQ(qvgetstart(y_, flags, 0), 0);
  ASSERT_NE(y_->getctx, nullptr);
  QV_CP* const block = y_->getctx->inlinecp;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(qvinlinestarts(), starts + 1);
  int32_t end = -1;
  EXPECT_EQ(Take(-1, &end), std::vector<int>({6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(end, 0);
  EXPECT_EQ(y_->iostate & QV_IOS_KEYED, 0);
  EXPECT_TRUE(Take(-1, &end).empty()) << "an ended read stays ended";
  EXPECT_EQ(end, 0);
  struct Case {
    const char* what;
    double lo;     // NaN: open
    int32_t loc;
    double hi;     // NaN: open
    int32_t hic;
    int buffers;   // taken before the next range (-1: all)
    std::vector<int> rows;
  };
  const double open = std::nan("");
  const Case cases[] = {
      {"one key", 996, 'E', 996, 'E', -1, {4}},
      {"a key not in the index", 1000.5, 'E', 1000.5, 'E', -1, {}},
      {"after a range that found nothing", 995, 'E', 997, 'E', -1, {5, 4, 3}},
      {"after the last key", 999, 'G', open, 'E', -1, {}},
      {"before the first key", open, 'E', 994, 'L', -1, {}},
      {"given up after its first buffer", open, 'E', open, 'E', 1, {6, 5, 4, 3}},
      {"after a read given up", 998, 'E', 999, 'E', -1, {2, 1}},
      {"the whole range again", open, 'E', open, 'E', -1, {6, 5, 4, 3, 2, 1}},
  };
  const int64_t rekeys = qvinlinerekeys();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lo = std::isnan(c.lo) ? "" : Key(c.lo), hi = std::isnan(c.hi) ? "" : Key(c.hi);
    ASSERT_EQ(qvixrefpnt(y_, c.loc, reinterpret_cast<const unsigned char*>(lo.data()), (int32_t)lo.size(), c.hic,
                         reinterpret_cast<const unsigned char*>(hi.data()), (int32_t)hi.size()),
              0);
    ASSERT_EQ(qvgetrekey(y_), 0);
    ++n;
    EXPECT_EQ(y_->getctx->inlinecp, block);
    EXPECT_NE(y_->iostate & QV_IOS_KEYED, 0);
    EXPECT_EQ(Take(c.buffers, &end), c.rows);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(y_->dp.dprc, 0);
  }
  EXPECT_EQ(qvinlinerekeys(), rekeys + n);
  EXPECT_EQ(qvinlinestarts(), starts + 1);

  // A positioning that fails ends the read with its status: nothing is
  // left to start again, and a new start reads the next range.
  auto saved = y_->ixctx->ixh->fp.gsetpnt;
  y_->ixctx->ixh->fp.gsetpnt = FailingSetPnt;
  ASSERT_EQ(qvixrefpnt(y_, 0, nullptr, 0, 0, nullptr, 0), 0);
  y_->ixctx->ixh->fp.gsetpnt = saved;
  ASSERT_EQ(qvgetrekey(y_), 0);
  EXPECT_TRUE(Take(-1, &end).empty());
  EXPECT_EQ(end, (int32_t)0x80000505);
  EXPECT_EQ(qvgetrekey(y_), 1);
  EXPECT_EQ(qvgetterm(y_), (int32_t)0x80000505);
  const std::string k = Key(997);
  ASSERT_EQ(qvixrefpnt(y_, 'E', reinterpret_cast<const unsigned char*>(k.data()), 8, 'E',
                       reinterpret_cast<const unsigned char*>(k.data()), 8),
            0);
  ASSERT_EQ(qvgetstart(y_, flags, 0), 0);
  EXPECT_EQ(qvinlinestarts(), starts + 2);
  EXPECT_EQ(Take(-1, &end), std::vector<int>({3}));
  EXPECT_EQ(end, 0);
  // Without the control or the keyed context: a new start.
  ASSERT_EQ(qvgetrekey(y_), 0);
  EXPECT_EQ(qvgetterm(y_), 0);
  EXPECT_EQ(y_->getctx, nullptr);
  EXPECT_EQ(qvgetrekey(y_), 1) << "the control is gone";
  ASSERT_EQ(qvgetstart(y_, flags, 0), 0);
  QV_IXCTX* ic = y_->ixctx;
  y_->ixctx = nullptr;
  EXPECT_EQ(qvgetrekey(y_), 1) << "no keyed context";
  y_->ixctx = ic;
  EXPECT_EQ(qvgetterm(y_), 0);
  // Another kind of read leaves nothing to start again.
  ASSERT_EQ(qvgetstart(y_, QV_GCP_TUNNEL, 0), 0);
  EXPECT_EQ(qvgetrekey(y_), 1);
  EXPECT_EQ(qvgetterm(y_), 0);
}

// ------------------------------------------------------------ row lists

TEST(Span, RunsOfARowList) {
  struct Case {
    int32_t blkfac;
    int32_t flags;
    std::vector<hs_obsno_t> list;
    int32_t start;
    hs_obsno_t lowest;
    int64_t span;
    int32_t end;
  };
  for (const Case& c : std::vector<Case>{
           {8, 0, {10, 3, 9, 4}, 0, 3, 8, 4},
           {7, 0, {10, 3, 9, 4}, 0, 10, 1, 1},
           {7, 0, {10, 3, 9, 4}, 1, 3, 7, 4},
           {4, 0x1, {5, 6, 7, 8, 9}, 0, 5, 4, 4},
           {4, 0x1, {5, 6, 7, 8, 9}, 3, 8, 2, 5},
           {8, 0x1, {1, 3, 8, 9, 20}, 0, 1, 8, 3},
           {8, 0x1, {1, 3, 9, 20}, 0, 1, 3, 2},
           {4, 0x1, {100}, 0, 100, 1, 1},
       }) {
    QV_CP cp{};
    cp.blkfac = c.blkfac;
    hs_obsno_t lowest = 0;
    int64_t span = 0;
    int32_t end = 0;
    AnalyzeSpan(&cp, c.flags, c.list.data(), (int32_t)c.list.size(), c.start, &lowest, &span, &end);
    EXPECT_EQ(lowest, c.lowest) << c.blkfac << "/" << c.start;
    EXPECT_EQ(span, c.span) << c.blkfac << "/" << c.start;
    EXPECT_EQ(end, c.end) << c.blkfac << "/" << c.start;
  }
}

TEST_F(Get, RowListsArriveInListOrderReadInRuns) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 1000, {}, false));
  QV_YOEHDL* y = Open("T");
  y->dp.wirblkfac = 8;  // room for the whole list in one buffer
  QV_CP* cp = nullptr;
  ASSERT_EQ(InitCallBlk(y, QV_CP_CURSOR | QV_CP_RANDOM | QV_CP_RAW | QV_CP_KEEP, &cp), 0);
  ASSERT_LT(cp->blkfac, 800);  // the list needs several cursor reads
  // Runs: 900; 3, 5, 4; 1000 with 902 below it; 2.
  std::vector<hs_obsno_t> list = {900, 3, 5, 4, 1000, 902, 2};
  EXPECT_EQ(ByObsCluster(list.data(), (int32_t)list.size(), cp), 0);
  bool eod = true;
  EXPECT_EQ(Frame(&eod), Wires({900, 3, 5, 4, 1000, 902, 2}));
  cp->flags &= ~QV_CP_ACTIVE;
  cp->flags |= QV_CP_SHARED;  // the connection stays the test's
  FreeCallBlk(cp);
}

// ------------------------------------------------------------ requests 17 and 16

TEST_F(Get, GetStartChecksInOrder) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 5));
  QV_YOEHDL* y = Open("T");
  const int dpcon = y->dp.dpcon;
  DA_XOEHEAD* h = y->fid->xoehdr;
  const int32_t reclen = h->odsreclen;
  y->flags |= QV_YOE_IXDAMAGE;
  y->auxrc = 0x1234;
  y->perms = 0;
  y->dp.dpcon = -1;
  y->opnmode |= 0x8000;
  h->odsreclen = 0;
  auto status = [&](int32_t flags) {
    Result r = CallHandler(g_, qvoegst, 17, GetStart(y->objid, 1, flags));
    EXPECT_TRUE(r.replies.empty());
    return r.rc;
  };
  EXPECT_EQ(status(0), (int32_t)0x80000345);
  // The damage's text names the table.
  EXPECT_EQ(CallHandler(g_, qvoegst, 17, GetStart(y->objid, 1, 0)).err.rfind("Table " +
                std::string(y->memname.name, (size_t)y->memname.len) + ": The table has damaged indexes", 0),
            0u);
  y->flags &= ~QV_YOE_IXDAMAGE;
  EXPECT_EQ(status(0), (int32_t)0x8000031e);
  y->perms = 15;
  EXPECT_EQ(status(0), (int32_t)0x80000348);
  y->dp.dpcon = dpcon;
  EXPECT_EQ(status(0), (int32_t)0x80000376);
  // Request flag 0x1 waives the keyed-read requirement.
  EXPECT_EQ(status(0x1), 0x305);
  y->opnmode &= ~0x8000;
  EXPECT_EQ(status(0), 0x305);
  EXPECT_EQ(y->getctx, nullptr);
  h->odsreclen = reclen;
  EXPECT_EQ(CallHandler(g_, qvoegst, 17, GetStart(999, 1)).rc, QV_RC_ASSERT);
  EXPECT_EQ(CallHandler(g_, qvoegst, 17, BE32(y->objid) + BE32(40) + std::string(20, '\0')).rc, QV_RC_NOBODY);
}

TEST_F(Get, GetStartRepliesAndKeepsTheRowRange) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 20));
  QV_YOEHDL* y = Open("T");
  struct Case {
    int64_t firstobs;
    int64_t epos;
    int32_t check;
    hs_obsno_t first, last;
    std::vector<WireRow> rows;
  };
  for (const Case& c : std::vector<Case>{
           {1, 0, 1, 1, 0, Wires(Range(1, 20), false)},
           {10, 0, 0, 10, 0, Wires(Range(10, 20))},
           {5, 12, 0, 10, 12, Wires(Range(10, 12))},  // the start only grows
           {0, 0, 0, 10, 12, Wires(Range(10, 12))},   // 0 leaves both
           {-1, 0, -1, 10, 12, Wires(Range(10, 12))}, // the parallel read
       }) {
    SCOPED_TRACE(c.firstobs);
    if (y->dp.dpcon < 0) Connect(y);
    Result r = CallHandler(g_, qvoegst, 17, GetStart(y->objid, c.firstobs, 0, c.epos));
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.replies.size(), 1u);
    const testkit::Reply& a = r.one();
    EXPECT_EQ(a.hdr.id, 18);
    EXPECT_EQ(a.hdr.len, 28);
    EXPECT_EQ(a.hdr.type, "RPLY");
    EXPECT_EQ(a.hdr.rcode, 0);
    EXPECT_EQ(a.hdr.rclass, 0);
    EXPECT_EQ(a.body, BE32(0) + BE32(c.check));
    EXPECT_EQ(y->rd.firstobs, c.first);
    EXPECT_EQ(y->rd.lastobs, c.last);
    EXPECT_EQ(Stream(c.check != 1), c.rows);
    EXPECT_EQ(End(y), 0);
  }
}

}  // namespace qvget_test
