// The fetch thread of a statement and its two sending routines, over a
// socket pair and a stand-in driver: buffer framing, compression, the end
// word, the wait for the client's close and the stop from the request
// thread.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fenv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hs.h"
#include "hscmp.h"
#include "hsutil.h"
#include "qverr.h"
#include "qvmeth.h"
#include "qvzul.h"
#include "qvsock.h"
#include "qvsqfet.h"
#include "qvtest.h"
#include "tksql.h"
#include "tkwire.h"

namespace {

// The rows the stand-in driver hands out, and how it ends.
struct FakeRows {
  std::vector<std::string> rows;
  size_t next = 0;
  int32_t endrc = 0x00010001;  // the status after the last row
  int32_t abortrc = 0;         // abandon through the abort jump instead
  QV_SQPSTMT* st = nullptr;
  int traps = -1;              // the floating-point traps the last fetch ran with
};
FakeRows* g_rows = nullptr;

int32_t FakeFetch(void*, int32_t) {
  FakeRows& f = *g_rows;
  f.traps = fegetexcept();
  if (f.next >= f.rows.size()) {
    if (f.abortrc != 0) hsabort(f.abortrc);
    return f.endrc;
  }
  memcpy(f.st->sqlbuf, f.rows[f.next].data(), f.rows[f.next].size());
  f.next++;
  return 0;
}

// A described statement with rows of `rowlen` bytes, laid out as describe
// lays it out, its data connection one end of a socket pair.
class Stmt {
 public:
  explicit Stmt(int32_t rowlen) {
    EXPECT_TRUE(qvtest::ThreadServiceStarted());
    mod_ = static_cast<QV_SQPMOD*>(calloc(1, sizeof(QV_SQPMOD)));
    con_ = static_cast<QV_SQPCON*>(calloc(1, sizeof(QV_SQPCON)));
    st_ = static_cast<QV_SQPSTMT*>(calloc(1, sizeof(QV_SQPSTMT)));
    mod_->sqlmod.fnc.fetch = FakeFetch;
    con_->mod = mod_;
    st_->con = con_;
    st_->sqlstmt = this;
    st_->nvar = 1;
    st_->sqlvars = static_cast<SQPNAME*>(calloc(1, sizeof(SQPNAME)));
    st_->rowlen = rowlen;
    st_->rowsperbuf = 4096 / rowlen > 0 ? 4096 / rowlen : 1;
    st_->comsize = rowlen * st_->rowsperbuf;
    size_t row = ((size_t)rowlen + 7) / 8 * 8;
    st_->sqlbuf = static_cast<char*>(calloc(1, row + 2 * (size_t)st_->comsize));
    st_->combuf = st_->sqlbuf + row;
    st_->compressbuf = st_->combuf + st_->comsize;
    int sp[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    st_->dpcon = sp[0];
    st_->listenfd = -1;
    client_ = testkit::Socket(sp[1]);
    rows_.st = st_;
  }
  ~Stmt() {
    if (thread_.joinable()) thread_.join();
    if (st_->dpcon >= 0) close(st_->dpcon);
    if (st_->log) st_->log->mt.closelog(st_->log);
    free(st_->sqlbuf);
    free(st_->sqlvars);
    free(st_);
    free(con_);
    free(mod_);
    g_rows = nullptr;
  }
  QV_SQPSTMT* st() { return st_; }
  testkit::Socket& client() { return client_; }
  FakeRows& rows() { return rows_; }

  // The fetch request's part before the thread: the first row in sqlbuf,
  // the acknowledgement byte on the connection.
  void Begin() {
    g_rows = &rows_;
    ASSERT_EQ(FakeFetch(nullptr, 0), 0);
    send(st_->dpcon, "\x07", 1, MSG_NOSIGNAL);  // the acknowledgement byte (lost when the client has gone)
  }
  // FetchSQL on a thread of its own, as the fetch request starts it; its
  // end is signalled on `done`.
  void Run() {
    Begin();
    thread_ = std::thread([this] {
      FetchSQL(st_);
      fedisableexcept(FE_ALL_EXCEPT);
      done_.set_value();
    });
  }
  bool Ended(int ms) {
    return done_future_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread& thread() { return thread_; }

 private:
  QV_SQPMOD* mod_;
  QV_SQPCON* con_;
  QV_SQPSTMT* st_;
  testkit::Socket client_;
  FakeRows rows_;
  std::thread thread_;
  std::promise<void> done_;
  std::future<void> done_future_ = done_.get_future();
};

std::string RandomRow(size_t len, unsigned seed) {
  std::string r(len, '\0');
  for (size_t i = 0; i < len; ++i) {
    seed = seed * 1103515245u + 12345u;
    r[i] = (char)(seed >> 16);
  }
  return r;
}

// The client wait limit for the life of the object.
class ClientWait {
 public:
  explicit ClientWait(int ms) : old_(qvclientwait_ms.load()) { qvclientwait_ms.store(ms); }
  ~ClientWait() { qvclientwait_ms.store(old_); }

 private:
  int old_;
};

struct BufferCase {
  const char* name;
  int32_t rowlen;
  int nrows;
  bool blank;                // blank rows, else random bytes
  std::vector<int32_t> bufrows;  // rows of each buffer
  int sign;                  // +1 every buffer compressed, -1 every buffer raw
};

TEST(FetchStream, BuffersOfWholeRows) {
  const BufferCase cases[] = {
      {"exactly rowsperbuf rows: one buffer", 100, 40, false, {40}, -1},
      {"one row more: a second buffer of one row", 100, 41, false, {40, 1}, -1},
      {"1000-byte rows: four to a 4000-byte buffer", 1000, 9, false, {4, 4, 1}, -1},
      {"rows over 4096 bytes: one to a buffer", 5000, 3, false, {1, 1, 1}, -1},
      {"blank rows go compressed", 100, 81, true, {40, 40, 1}, 1},
      {"one row of one byte goes raw", 1, 1, false, {1}, -1},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.name);
    Stmt s(c.rowlen);
    for (int i = 0; i < c.nrows; ++i)
      s.rows().rows.push_back(c.blank ? std::string((size_t)c.rowlen, ' ') : RandomRow((size_t)c.rowlen, (unsigned)i + 1));
    s.Run();
    testkit::SqlRows got;
    ASSERT_TRUE(testkit::SqlReadStream(s.client(), s.st()->rowlen, s.st()->rowsperbuf, &got)) << got.why;
    s.client().Close();
    s.Join();
    EXPECT_EQ(got.ack, 7);
    EXPECT_EQ(got.bufrows, c.bufrows);
    EXPECT_EQ(got.endword, 0);
    ASSERT_EQ(got.words.size(), c.bufrows.size() + 1);
    for (size_t b = 0; b < c.bufrows.size(); ++b) {
      int32_t w = got.words[b];
      int32_t bytes = c.bufrows[b] * c.rowlen;
      if (c.sign < 0) {
        EXPECT_EQ(w, -bytes) << "buffer " << b;
      } else {
        EXPECT_GT(w, 0) << "buffer " << b;
        EXPECT_LT(w, bytes / 20) << "buffer " << b;  // far below the row bytes
      }
    }
    EXPECT_EQ(got.rows, s.rows().rows);
    EXPECT_EQ(s.st()->dprc, 0);
    EXPECT_EQ(s.st()->rowcount, c.nrows);
  }
}

// The bytes on the wire: the acknowledgement, host-order length words, the
// run-length codec's escapes, the end word.
TEST(FetchStream, FrameBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    int32_t endrc;
    std::string wire;
  } cases[] = {
      {"two rows of 8 blanks: 16 blanks in one escape",
       {"        ", "        "},
       0x00010001,
       std::string("\x07\x02\x00\x00\x00\x19\x10\x00\x00\x00\x00", 11)},
      {"rows that do not shrink go raw",
       {"ab", "cd"},
       0x00010001,
       std::string("\x07\xFC\xFF\xFF\xFF"
                   "abcd\x00\x00\x00\x00",
                   13)},
      {"an error after the rows: the end word 0x80000000",
       {"ab"},
       (int32_t)0x80001234,
       std::string("\x07\xFE\xFF\xFF\xFF"
                   "ab\x00\x00\x00\x80",
                   11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stmt s((int32_t)c.rows[0].size());
    s.rows().rows = c.rows;
    s.rows().endrc = c.endrc;
    s.Run();
    std::string wire;
    ASSERT_TRUE(s.client().ReadExact(c.wire.size(), &wire));
    EXPECT_EQ(wire, c.wire);
    s.client().Close();
    s.Join();
    EXPECT_EQ(s.st()->dprc, c.endrc == 0x00010001 ? 0 : c.endrc);
  }
}

// The fetch thread runs the driver with the invalid, divide-by-zero,
// overflow and underflow traps on.
TEST(FetchStream, TheThreadFetchesWithTheFloatingPointTrapsOn) {
  Stmt s(10);
  s.rows().rows = {std::string(10, 'a'), std::string(10, 'b')};
  s.Run();
  testkit::SqlRows got;
  ASSERT_TRUE(testkit::SqlReadStream(s.client(), 10, s.st()->rowsperbuf, &got)) << got.why;
  s.client().Close();
  s.Join();
  EXPECT_EQ(s.rows().traps, FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
}

TEST(FetchStream, AWarningEndsTheRowsWithEndWordZero) {
  Stmt s(10);
  s.rows().rows = {std::string(10, 'a'), std::string(10, 'b')};
  s.rows().endrc = 0x00010007;  // any status other than the end of the rows
  s.Run();
  testkit::SqlRows got;
  ASSERT_TRUE(testkit::SqlReadStream(s.client(), 10, s.st()->rowsperbuf, &got)) << got.why;
  s.client().Close();
  s.Join();
  EXPECT_EQ(got.endword, 0);
  EXPECT_EQ(got.rows.size(), 2u);
  EXPECT_EQ(s.st()->dprc, 0x00010007);
}

TEST(FetchStream, AnAbortEndsTheStreamWithoutAnEndWord) {
  Stmt s(10);
  s.rows().rows = {std::string(10, 'a')};
  s.rows().abortrc = (int32_t)0x80010003;
  s.Run();
  testkit::SqlRows got;
  EXPECT_FALSE(testkit::SqlReadStream(s.client(), 10, s.st()->rowsperbuf, &got));
  EXPECT_EQ(got.why, "stream ended without an end word");
  EXPECT_TRUE(got.words.empty());  // the gathered row went nowhere
  s.Join();
  EXPECT_EQ(s.st()->dprc, (int32_t)0x80010003);
}

TEST(FetchStream, AClientGoneBeforeTheRowsEndsTheThreadWithoutAnEndWord) {
  Stmt s(1000);
  for (int i = 0; i < 400; ++i) s.rows().rows.push_back(RandomRow(1000, (unsigned)i));
  s.client().Close();
  s.Run();
  ASSERT_TRUE(s.Ended(10000));
  s.Join();
  EXPECT_EQ(s.st()->dprc, QV_RC_DATACON);
  EXPECT_LT(s.rows().next, s.rows().rows.size());  // it stopped at the first failed send
}

TEST(FetchStream, AClientThatClosesAtOnceAfterTheEndWordEndsTheThread) {
  ClientWait wait(60000);
  Stmt s(10);
  s.rows().rows = {std::string(10, 'x')};
  s.Run();
  testkit::SqlRows got;
  ASSERT_TRUE(testkit::SqlReadStream(s.client(), 10, s.st()->rowsperbuf, &got)) << got.why;
  EXPECT_FALSE(s.Ended(200));  // waiting for the client's close
  s.client().Close();
  EXPECT_TRUE(s.Ended(10000));
  s.Join();
  EXPECT_EQ(s.st()->dprc, 0);
}

TEST(FetchStream, WhatTheClientSendsAfterTheEndWordIsDropped) {
  ClientWait wait(60000);
  Stmt s(10);
  s.rows().rows = {std::string(10, 'x')};
  s.Run();
  testkit::SqlRows got;
  ASSERT_TRUE(testkit::SqlReadStream(s.client(), 10, s.st()->rowsperbuf, &got)) << got.why;
  ASSERT_TRUE(s.client().Write(std::string(1000, 'z')));
  EXPECT_FALSE(s.Ended(200));
  s.client().Close();
  EXPECT_TRUE(s.Ended(10000));
  s.Join();
  EXPECT_EQ(s.st()->dprc, 0);
}

TEST(FetchStream, AClientThatKeepsTheConnectionOpenIsLeftAfterTheWaitLimit) {
  ClientWait wait(300);
  Stmt s(10);
  s.rows().rows = {std::string(10, 'x')};
  s.Run();
  testkit::SqlRows got;
  ASSERT_TRUE(testkit::SqlReadStream(s.client(), 10, s.st()->rowsperbuf, &got)) << got.why;
  EXPECT_TRUE(s.Ended(10000));
  s.Join();
  EXPECT_EQ(s.st()->dprc, 0);
  EXPECT_TRUE(s.client().WaitClosed(1000));  // the server's end is shut down
}

// The stop that destroy, disconnect and the client's end use.
TEST(FetchStop, EndsTheWaitForTheClientsCloseAtOnce) {
  ClientWait wait(60000);
  Stmt s(10);
  s.rows().rows = {std::string(10, 'x')};
  s.Begin();
  ASSERT_EQ(vvcthrl(nullptr, 0, FetchSQL, s.st(), 0, &s.st()->dptid, 0), 0);
  testkit::SqlRows got;
  ASSERT_TRUE(testkit::SqlReadStream(s.client(), 10, s.st()->rowsperbuf, &got)) << got.why;
  auto t0 = std::chrono::steady_clock::now();
  qvsqfstop(s.st());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(s.st()->dptid, (pthread_t)0);
  EXPECT_EQ(s.st()->dpcon, -1);
  EXPECT_EQ(s.st()->dprc, 0);
}

TEST(FetchStop, ShutsDownAConnectionWhoseClientReadsNothing) {
  ClientWait wait(60000);
  int old = qvsqfet_grace_ms.exchange(100);
  Stmt s(1000);
  for (int i = 0; i < 4000; ++i) s.rows().rows.push_back(RandomRow(1000, (unsigned)i));  // more than the socket holds
  s.Begin();
  ASSERT_EQ(vvcthrl(nullptr, 0, FetchSQL, s.st(), 0, &s.st()->dptid, 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = std::chrono::steady_clock::now();
  qvsqfstop(s.st());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  qvsqfet_grace_ms.store(old);
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(s.st()->dprc, QV_RC_DATACON);
  EXPECT_EQ(s.st()->dpcon, -1);
}

// SendBuffer alone: nothing gathered sends nothing; a full buffer of one
// byte value goes as one escape.
TEST(SendBuffer, NothingGatheredSendsNothing) {
  Stmt s(100);
  EXPECT_EQ(SendBuffer(s.st()), 0);
  ASSERT_EQ(write(s.st()->dpcon, "!", 1), 1);
  std::string one;
  ASSERT_TRUE(s.client().ReadExact(1, &one));
  EXPECT_EQ(one, "!");
}

TEST(SendBuffer, NeverSendsMoreThanTheRowsAndTheWord) {
  // The escape byte between other bytes doubles when escaped: such rows
  // go raw.
  Stmt s(40);
  for (int i = 0; i < 40; ++i) s.st()->combuf[i] = i % 2 ? 'a' : '\x19';
  s.st()->comoffset = 40;
  s.st()->numrows = 1;
  EXPECT_EQ(SendBuffer(s.st()), 0);
  EXPECT_EQ(s.st()->comoffset, 0);
  EXPECT_EQ(s.st()->numrows, 0);
  std::string wire;
  ASSERT_TRUE(s.client().ReadExact(44, &wire));
  EXPECT_EQ(testkit::GetLE32(wire, 0), -40);
  EXPECT_EQ(wire.substr(4), std::string(s.st()->combuf, 40));
}

}  // namespace

// ------------------------------------------------------------ the request
namespace {

// The fetch request (74) on a client connection, with a statement of the
// stand-in driver registered under its id.
class FetchRequest : public qvtest::GcbTest {
 protected:
  void SetUp() override {
    GcbTest::SetUp();
    ASSERT_TRUE(qvtest::ThreadServiceStarted());
    g_ = Master();
    g_->minportno = -1;  // a port of the system's choice
    g_->ca_zul.sin_family = AF_INET;
    g_->ca_zul.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // the client is 127.0.0.1
    s_ = std::make_unique<Stmt>(100);
    close(s_->st()->dpcon);  // the request makes the data connection
    s_->st()->dpcon = -1;
    ASSERT_EQ(osmadd(g_->osm, s_->st(), QV_OSM_SQPSTMT, &s_->st()->objid), 0);
  }
  void TearDown() override {
    qvsqfstop(s_->st());
    osmdel(g_->osm, s_->st()->objid);
    s_.reset();
    GcbTest::TearDown();
  }
  std::string Body(int32_t id) {
    std::string b;
    testkit::PutBE32(&b, id);
    return b;
  }
  // Runs the handler on a thread of the thread service, as the client's
  // request thread runs it, with `client` run beside it on the other end of
  // the request socket.  The fetch thread shares that thread's pool, so the
  // thread stays until the test has seen the stream, then stops the fetch
  // (as the statement's release does) and ends.
  int32_t Run(int32_t stmtid, const std::function<void(testkit::Socket&)>& client) {
    testkit::Socket a, b;
    EXPECT_TRUE(testkit::SocketPair(&a, &b));
    EXPECT_TRUE(b.Write(Body(stmtid)));
    g_->cs_zul = a.fd();
    g_rows = &s_->rows();
    struct Call {
      DS_HDR_METHOD hdr;
      QV_METPB pb;
      QV_SQPSTMT* st;
      std::promise<void> stop;
    } call{{74, 16, {' ', ' ', ' ', ' '}}, {}, s_->st(), {}};
    call.pb = {g_, &call.hdr, 0, 0, nullptr};
    pthread_t t;
    EXPECT_EQ(vvcthrl(
                  nullptr, 0,
                  [](void* p) -> void* {
                    auto* c = static_cast<Call*>(p);
                    qvsqfet(&c->pb);
                    c->stop.get_future().wait();
                    qvsqfstop(c->st);
                    return nullptr;
                  },
                  &call, 0, &t, 0),
              0);
    client(b);
    call.stop.set_value();
    pthread_join(t, nullptr);
    g_->cs_zul = -1;
    return call.pb.rc;
  }
  QVDGCB* g_ = nullptr;
  std::unique_ptr<Stmt> s_;
};

// The reply's bytes: header, port, row length, rows per buffer, the log.
void ExpectReply83(const testkit::Reply& r, int32_t rc, int32_t rclass) {
  EXPECT_EQ(r.hdr.id, 83);
  EXPECT_EQ(r.hdr.type, "RPLY");
  EXPECT_EQ(r.hdr.rcode, rc);
  EXPECT_EQ(r.hdr.rclass, rclass);
  ASSERT_GE(r.body.size(), 16u);
  EXPECT_EQ((size_t)r.hdr.len, 36 + (size_t)testkit::GetBE32(r.body, 12));
  if (rc != 0) {
    EXPECT_EQ(r.body.substr(0, 12), std::string(12, '\0'));  // no port, no layout
  }
}

TEST_F(FetchRequest, StreamsTheRowsToTheClientsOwnAddressOnly) {
  for (int i = 0; i < 45; ++i) s_->rows().rows.push_back(RandomRow(100, (unsigned)i + 7));
  testkit::SqlRows got;
  bool stranger_refused = false;
  int32_t rc = Run(s_->st()->objid, [&](testkit::Socket& b) {
    testkit::Reply r;
    ASSERT_TRUE(testkit::ReadReply(b, &r));
    ExpectReply83(r, 0, 0);
    EXPECT_EQ(r.body.substr(4, 8), std::string("\0\0\0\x64\0\0\0\x28", 8));  // 100 and 40, big-endian
    testkit::SqlFetchReply f;
    testkit::SqlDecodeFetch(r, &f);
    ASSERT_TRUE(f.ok) << f.why;
    EXPECT_EQ(f.lrecl, 100);
    EXPECT_EQ(f.numobs, 40);
    // A connection from another address is closed, and the wait goes on.
    testkit::Socket stranger;
    ASSERT_TRUE(stranger.ConnectLoopback(f.portno, "127.0.0.2"));
    stranger_refused = stranger.WaitClosed(5000);
    testkit::Socket d;
    ASSERT_TRUE(d.ConnectLoopback(f.portno, "127.0.0.1"));
    EXPECT_TRUE(testkit::SqlReadStream(d, f.lrecl, f.numobs, &got)) << got.why;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(stranger_refused);
  EXPECT_EQ(got.bufrows, (std::vector<int32_t>{40, 5}));
  EXPECT_EQ(got.rows, s_->rows().rows);
  EXPECT_EQ(s_->st()->listenfd, -1);  // closed once the client came
  EXPECT_EQ(s_->st()->dprc, 0);
  EXPECT_EQ(s_->st()->rowcount, 45);
}

TEST_F(FetchRequest, FailuresAnswerWithTheirStatusAndNoPort) {
  struct Case {
    const char* name;
    std::function<void(Stmt&)> set;
    int32_t rc, rclass;
    bool replied;  // reply 83, else the status ends the request (the error reply)
  } cases[] = {
      {"a query with no rows", [](Stmt&) {}, 0x00010001, -1, true},
      {"a first fetch that fails", [](Stmt& s) { s.rows().endrc = (int32_t)0x80040070; }, (int32_t)0x80040070, 2,
       true},
      {"a statement never described", [](Stmt& s) { s.st()->rowsperbuf = 0; }, QV_RC_SQNODESC, 2, false},
      {"a statement with no driver handle", [](Stmt& s) { s.st()->sqlstmt = nullptr; }, QV_RC_SQLNOCOLS, 2, false},
      {"a statement with no columns", [](Stmt& s) { s.st()->nvar = 0; }, QV_RC_SQLNOCOLS, 2, false},
      {"a statement whose rows are being sent",
       [](Stmt& s) {
         // A thread that stands for the running fetch thread; the stop
         // after the request joins it.
         pthread_create(
             &s.st()->dptid, nullptr,
             [](void*) -> void* {
               usleep(100000);
               return nullptr;
             },
             nullptr);
       },
       QV_RC_SQLBUSY, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stmt& s = *s_;
    int32_t saved_rowsperbuf = s.st()->rowsperbuf, saved_nvar = s.st()->nvar;
    void* saved_stmt = s.st()->sqlstmt;
    s.rows().endrc = 0x00010001;
    c.set(s);
    int32_t rc = Run(s.st()->objid, [&](testkit::Socket& b) {
      testkit::Reply r;
      if (!c.replied) {
        EXPECT_FALSE(testkit::ReadReply(b, &r, 200));
        return;
      }
      ASSERT_TRUE(testkit::ReadReply(b, &r));
      ExpectReply83(r, c.rc, c.rclass);
    });
    EXPECT_EQ(rc, c.replied ? 0 : c.rc);
    EXPECT_EQ(s.st()->listenfd, -1);  // no listening socket left
    EXPECT_EQ(s.st()->dpcon, -1);
    EXPECT_EQ(s.st()->dptid, (pthread_t)0);
    EXPECT_EQ(s.rows().next, 0u);  // no row was fetched beyond the first
    s.st()->rowsperbuf = saved_rowsperbuf;
    s.st()->nvar = saved_nvar;
    s.st()->sqlstmt = saved_stmt;
  }
}

TEST_F(FetchRequest, AnIdThatNamesNothingIsABugcheck) {
  testkit::CaptureStdout out;
  int32_t rc = Run(s_->st()->objid + 1000, [](testkit::Socket& b) {
    testkit::Reply r;
    EXPECT_FALSE(testkit::ReadReply(b, &r, 200));  // no reply: the server core answers
  });
  std::string log = out.Finish();
  EXPECT_EQ(rc, QV_RC_ASSERT);
  EXPECT_NE(log.find("BUGCHECK:(qvsqfet/330) INVALID ID: GCB=0x"), std::string::npos) << log;
}

TEST_F(FetchRequest, ARequestSocketThatSpeaksFirstGivesUpTheAccept) {
  s_->rows().rows = {RandomRow(100, 1)};
  int32_t rc = Run(s_->st()->objid, [](testkit::Socket& b) {
    testkit::Reply r;
    ASSERT_TRUE(testkit::ReadReply(b, &r));
    ExpectReply83(r, 0, 0);
    ASSERT_TRUE(b.Write("next"));  // another request instead of the data connection
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(s_->st()->dprc, QV_RC_SOCKET);
  EXPECT_EQ(s_->st()->dptid, (pthread_t)0);
  EXPECT_EQ(s_->st()->listenfd, -1);
}

}  // namespace

namespace {

// The idle limit spares a client whose statement is still making its rows
// (a long join sends nothing on its data connection for a long time): a
// statement with its fetch thread running counts as activity.
class SqlBusy : public qvtest::GcbTest {};

TEST_F(SqlBusy, AStatementWhoseFetchThreadRunsIsActivity) {
  QVDGCB* g = Master();
  if (!g->sqlmod.next) hslinit(&g->sqlmod);
  EXPECT_EQ(qvsqbusy(g), 0) << "no module";
  EXPECT_EQ(CheckDataActive(g), 0);
  QV_SQPMOD mod{};
  hslinit(&mod.cons);
  hslinstail(&g->sqlmod, &mod.list);
  auto con = std::make_unique<QV_SQPCON>();
  hslinit(&con->stmts);
  hslinshead(&mod.cons, &con->list);
  QV_SQPSTMT idle{}, busy{};
  hslinstail(&con->stmts, &idle.list);
  hslinstail(&con->stmts, &busy.list);
  EXPECT_EQ(qvsqbusy(g), 0) << "statements without a fetch thread";
  EXPECT_EQ(CheckDataActive(g), 0);
  busy.dptid = pthread_self();
  EXPECT_EQ(qvsqbusy(g), 1);
  EXPECT_EQ(CheckDataActive(g), 1);
  busy.dptid = 0;
  EXPECT_EQ(CheckDataActive(g), 0);
  hslunlink(&busy.list);
  hslunlink(&idle.list);
  hslunlink(&con->list);
  hslunlink(&mod.list);
}

}  // namespace
