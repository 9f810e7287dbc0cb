// The SQL request handlers over a fake driver table: the monitor of an
// executing statement (interrupt once, the keep attribute of a
// non-interruptible statement whose client went, the watchdog in both
// server modes, the start/stop order), the bounded body decoding, and the
// describe, prepare and destroy replies byte for byte.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "qvmeth.h"
#include "qvsql.h"
#include "qvtest.h"
#include "tkwire.h"

namespace qvsqreq_test {

// What the fake driver does and saw.
struct Fake {
  std::atomic<int> interrupts{0};
  std::atomic<int> destroys{0};
  int client = -1;          // the client's end of the request socket
  int execmode = 0;         // 0 return at once; 1 client goes, wait for interrupt; 2 client goes, wait for disconnected
  int32_t execrc = 0;
  QV_SQPCON* con = nullptr;
  int32_t nvar = 2;
  bool nohandle = false;
  std::string lastexec;
};
Fake* fake = nullptr;

bool WaitFor(const std::function<bool()>& f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int32_t FakeExecute(SQPCONNECT*, char* text, int32_t len) {
  fake->lastexec.assign(text, (size_t)len);
  if (fake->execmode == 1) {
    shutdown(fake->client, SHUT_WR);
    EXPECT_TRUE(WaitFor([] { return fake->interrupts.load() == 1; }));
  } else if (fake->execmode == 2) {
    shutdown(fake->client, SHUT_WR);
    EXPECT_TRUE(WaitFor([] { return fake->con->disconnected.load() == 1; }));
  }
  return fake->execrc;
}
int32_t FakeInterrupt(SQPCONNECT*) {
  fake->interrupts++;
  return 0;
}
int32_t FakePrepare(SQPCONNECT*, char*, int32_t, void** stmt, int32_t* nvar) {
  *stmt = fake->nohandle ? nullptr : reinterpret_cast<void*>(0x1234);
  *nvar = fake->nohandle ? 0 : fake->nvar;
  return 0;
}
void SetName(U_SNAME* n, const char* s) {
  n->len = (int16_t)strlen(s);
  memcpy(n->name, s, strlen(s));
}
void SetFormat(SQPFORMAT* f, const char* name, int16_t wid, int16_t ndec) {
  memset(f->name, ' ', sizeof f->name);
  memcpy(f->name, name, strlen(name));
  f->wid = wid;
  f->ndec = ndec;
}
int32_t FakeDescribe(void*, SQPNAME* names) {
  names[0].type = 1;
  names[0].len = 8;
  SetName(&names[0].sname, "ID");
  SetName(&names[0].dname, "ID");
  SetFormat(&names[0].format, "BEST", 12, 0);
  names[1].type = 2;
  names[1].len = 1000;
  SetName(&names[1].sname, "NAMES");
  SetName(&names[1].dname, "NAMES");
  names[1].label.len = 8;
  memcpy(names[1].label.text, "The name", 8);
  SetFormat(&names[1].format, "$", 1000, 0);
  SetFormat(&names[1].informat, "$", 1000, 0);
  for (int32_t i = 2; i < fake->nvar; ++i) {
    names[i].type = 2;
    names[i].len = 5000;
    SetName(&names[i].sname, "BIG");
  }
  return 0;
}
int32_t FakeDestroy(void*) {
  fake->destroys++;
  return 0;
}

std::string BE(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}
std::string Text(const std::string& t) { return BE((int32_t)t.size()) + t; }

class SqlReq : public qvtest::GcbTest {
 protected:
  void SetUp() override {
    GcbTest::SetUp();
    ASSERT_TRUE(qvtest::ThreadServiceStarted());
    fake = &fake_;
    g_ = Master();
    mod_ = static_cast<QV_SQPMOD*>(calloc(1, sizeof(QV_SQPMOD)));
    hslinit(&mod_->cons);
    memcpy(mod_->sqlmod.name, "SQLPASSI", 8);
    mod_->sqlmod.fnc.execute = FakeExecute;
    mod_->sqlmod.fnc.interrupt = FakeInterrupt;
    mod_->sqlmod.fnc.prepare = FakePrepare;
    mod_->sqlmod.fnc.describe = FakeDescribe;
    mod_->sqlmod.fnc.destroy = FakeDestroy;
    hslinstail(&g_->sqlmod, &mod_->list);
    con_ = static_cast<QV_SQPCON*>(calloc(1, sizeof(QV_SQPCON)));
    con_->monstop[0] = con_->monstop[1] = -1;
    ASSERT_EQ(osmadd(g_->osm, con_, QV_OSM_SQPCON, &con_->objid), 0);
    hslinit(&con_->stmts);
    hslinshead(&mod_->cons, &con_->list);
    con_->gcb = g_;
    con_->mod = mod_;
    ASSERT_EQ(sqpmakelog(SQP_LOG_MEMORY, &con_->sqlcon.log), 0);
    fake_.con = con_;
    saved_wait_ = qvmonwait_ms.load();
  }
  void TearDown() override {
    qvmonwait_ms = saved_wait_;
    GcbTest::TearDown();  // the block's end releases the module and connection
    fake = nullptr;
  }

  // Runs `handler` with `body` on a socket pair whose client end the fake
  // driver may shut: the status left in the block and every reply.
  qvtest::Result Run(qv_method_t handler, int32_t id, const std::string& body) {
    testkit::Socket a, b;
    EXPECT_TRUE(testkit::SocketPair(&a, &b));
    EXPECT_TRUE(b.Write(body));
    fake_.client = b.fd();
    int saved = g_->cs_zul;
    g_->cs_zul = a.fd();
    DS_HDR_METHOD hdr = {id, (int32_t)(12 + body.size()), {' ', ' ', ' ', ' '}};
    QV_METPB pb = {g_, &hdr, 0, 0, nullptr};
    handler(&pb);
    g_->cs_zul = saved;
    a.Close();
    qvtest::Result res;
    res.rc = pb.rc;
    free(pb.errbuf);
    testkit::Reply r;
    while (testkit::ReadReply(b, &r, 2000)) res.replies.push_back(r);
    return res;
  }
  int32_t Keep() {
    int32_t v = -1;
    con_->sqlcon.log->mt.getattr(con_->sqlcon.log, SQP_LOGATTR_KEEP, &v);
    return v;
  }
  std::string Execute(const std::string& text, int32_t interp) {
    return BE(con_->objid) + Text(text) + Text("") + BE(interp);
  }

  Fake fake_;
  QVDGCB* g_ = nullptr;
  QV_SQPMOD* mod_ = nullptr;
  QV_SQPCON* con_ = nullptr;
  int saved_wait_ = 0;
};

// A client that goes during an interruptible statement gets the driver's
// interrupt exactly once, and the log is not kept.
TEST_F(SqlReq, ClientGoingDuringAnInterruptibleExecuteInterruptsOnce) {
  fake_.execmode = 1;
  qvtest::Result r = Run(qvsqexe, 76, Execute("drop table t", 1));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(fake_.interrupts.load(), 1);
  EXPECT_EQ(fake_.lastexec, "drop table t;");
  EXPECT_EQ(Keep(), 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.replies[0].hdr.id, 85);
  EXPECT_EQ(con_->montid, (pthread_t)0);
}

// A client that goes during a non-interruptible statement is noted: no
// interrupt, the statement runs to its end, and its log file is kept.
TEST_F(SqlReq, ClientGoingDuringANonInterruptibleExecuteKeepsTheLog) {
  fake_.execmode = 2;
  qvtest::Result r = Run(qvsqexe, 76, Execute("drop table t;", 0));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(fake_.interrupts.load(), 0);
  EXPECT_EQ(fake_.lastexec, "drop table t;");
  EXPECT_EQ(Keep(), 1);
  ASSERT_EQ(r.replies.size(), 2u);
  EXPECT_EQ(r.replies[0].hdr.id, 89);
  EXPECT_EQ(r.replies[1].hdr.id, 85);
}

// A statement with a client that stays: no interrupt, no keep, and the
// monitor is stopped whichever of the two comes first, many times over.
TEST_F(SqlReq, AMonitorStopsWhetherItStartedWatchingOrNot) {
  testkit::Socket a, b;
  ASSERT_TRUE(testkit::SocketPair(&a, &b));
  g_->cs_zul = a.fd();
  for (int i = 0; i < 200; ++i) {
    con_->int_enable = i % 2;
    ASSERT_EQ(qvmonsc(con_), 0);
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_EQ(qvklmon(con_), 0);
    EXPECT_EQ(con_->montid, (pthread_t)0);
    EXPECT_EQ(con_->disconnected.load(), 0);
    EXPECT_TRUE(con_->runflags & QV_RUN_LOCKINIT);
  }
  EXPECT_EQ(fake_.interrupts.load(), 0);
  g_->cs_zul = -1;
}

// The watchdog of a per-client worker ends the process with status 255
// when an interrupted statement does not end.
TEST_F(SqlReq, TheWatchdogEndsAPerClientWorkerWith255) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        QVDRECORD = 0;
        qvmonwait_ms = 50;
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) _exit(1);
        g_->cs_zul = sv[0];
        con_->int_enable = 1;
        if (qvmonsc(con_) != 0) _exit(2);
        close(sv[1]);
        sleep(30);
        _exit(3);
      },
      ::testing::ExitedWithCode(255), "");
}

// In the record-level server the watchdog ends neither the process nor
// the other clients: it shuts this client's socket down and waits on.
TEST_F(SqlReq, TheWatchdogOfTheRecordLevelServerShutsOnlyItsClient) {
  QVDRECORD = 1;
  qvmonwait_ms = 50;
  testkit::Socket a, b;
  ASSERT_TRUE(testkit::SocketPair(&a, &b));
  g_->cs_zul = a.fd();
  con_->int_enable = 1;
  testkit::CaptureStdout cap;
  ASSERT_EQ(qvmonsc(con_), 0);
  ASSERT_TRUE(b.Write("x"));  // the client sends something: readable
  ASSERT_TRUE(WaitFor([] { return fake->interrupts.load() == 1; }));
  // The request socket is shut down once the limit has passed.
  struct pollfd p = {a.fd(), POLLRDHUP, 0};
  EXPECT_TRUE(WaitFor([&] { return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)); }));
  EXPECT_EQ(qvklmon(con_), 0);
  std::string log = cap.Finish();
  EXPECT_NE(log.find("SQL statement failed to halt after 0 seconds. The client's connection is shut down"),
            std::string::npos)
      << log;
  EXPECT_EQ(fake_.interrupts.load(), 1);
  g_->cs_zul = -1;
}

// Prepare, describe and destroy, byte for byte: reply 81 of 32 bytes plus
// the log, reply 82 of 24 plus the log, one reply 86 per column of 140
// plus its name and label, the name blank padded to 32, and the destroy
// reply with id 0.  The row layout follows from the column lengths.
TEST_F(SqlReq, PrepareDescribeAndDestroyReplies) {
  qvtest::Result r = Run(qvsqpre, 72, BE(con_->objid) + Text("select id, names from t") + BE(0) + Text(""));
  ASSERT_EQ(r.replies.size(), 1u);
  const testkit::Reply& pre = r.replies[0];
  EXPECT_EQ(pre.hdr.id, 81);
  EXPECT_EQ(pre.hdr.rcode, 0);
  int32_t stmtid = testkit::GetBE32(pre.body, 0);
  EXPECT_EQ(testkit::GetBE32(pre.body, 4), 2);
  int32_t logl = testkit::GetBE32(pre.body, 8);
  EXPECT_EQ(pre.hdr.len, 32 + logl);
  auto* st = static_cast<QV_SQPSTMT*>(osmobj(g_->osm, stmtid, QV_OSM_SQPSTMT));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(std::string(st->stmtbuf, (size_t)st->stmtlen), "select id, names from t;");

  r = Run(qvsqdes, 73, BE(stmtid));
  ASSERT_EQ(r.replies.size(), 3u);
  EXPECT_EQ(r.replies[0].hdr.id, 82);
  EXPECT_EQ(r.replies[0].hdr.len, 24 + testkit::GetBE32(r.replies[0].body, 0));
  const testkit::Reply& c1 = r.replies[2];
  EXPECT_EQ(c1.hdr.id, 86);
  EXPECT_EQ(c1.hdr.len, 140 + 5 + 8);
  std::string want = BE(2) + BE(1000) + "NAMES" + std::string(27, ' ') + Text("NAMES") + Text("The name") + "$" +
                     std::string(31, ' ') + std::string("\x03\xe8\x00\x00", 4) + "$" + std::string(31, ' ') +
                     std::string("\x03\xe8\x00\x00", 4);
  EXPECT_EQ(c1.body, want);
  EXPECT_EQ(r.replies[1].hdr.len, 140 + 2 + 0);
  EXPECT_EQ(st->rowlen, 1008);
  EXPECT_EQ(st->rowsperbuf, 4);
  EXPECT_EQ(st->comsize, 4032);
  EXPECT_EQ(st->sqlvars[1].data, st->sqlbuf + 8);
  EXPECT_EQ(st->combuf, st->sqlbuf + 1008);
  EXPECT_EQ(st->compressbuf, st->combuf + 4032);

  r = Run(qvsqdst, 75, BE(stmtid));
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.replies[0].hdr.id, 0);
  EXPECT_EQ(r.replies[0].hdr.rcode, 0);
  EXPECT_EQ(r.replies[0].hdr.len, 24 + testkit::GetBE32(r.replies[0].body, 0));
  EXPECT_EQ(fake_.destroys.load(), 1);
  EXPECT_EQ(osmobj(g_->osm, stmtid, QV_OSM_SQPSTMT), nullptr);
}

// A row longer than a buffer gets one row per buffer of one row's size.
TEST_F(SqlReq, ARowLongerThanABufferGoesOneToABuffer) {
  fake_.nvar = 3;
  qvtest::Result r = Run(qvsqpre, 72, BE(con_->objid) + Text("select * from t") + BE(0) + Text(""));
  ASSERT_EQ(r.replies.size(), 1u);
  int32_t stmtid = testkit::GetBE32(r.replies[0].body, 0);
  r = Run(qvsqdes, 73, BE(stmtid));
  ASSERT_EQ(r.replies.size(), 4u);
  auto* st = static_cast<QV_SQPSTMT*>(osmobj(g_->osm, stmtid, QV_OSM_SQPSTMT));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->rowlen, 6008);
  EXPECT_EQ(st->rowsperbuf, 1);
  EXPECT_EQ(st->comsize, 6008);
}

// Describe of a statement that has no driver handle (run at once by its
// prepare) is refused with a status that says so, and so is one whose
// rows are being sent.
TEST_F(SqlReq, DescribeWithoutHandleOrWhileFetchingIsRefused) {
  fake_.nohandle = true;
  qvtest::Result r = Run(qvsqpre, 72, BE(con_->objid) + Text("reset") + BE(1) + Text(""));
  ASSERT_EQ(r.replies.size(), 1u);
  int32_t stmtid = testkit::GetBE32(r.replies[0].body, 0);
  r = Run(qvsqdes, 73, BE(stmtid));
  EXPECT_EQ(r.rc, QV_RC_SQLNOCOLS);
  EXPECT_TRUE(r.replies.empty());

  fake_.nohandle = false;
  r = Run(qvsqpre, 72, BE(con_->objid) + Text("select id from t") + BE(0) + Text(""));
  stmtid = testkit::GetBE32(r.replies[0].body, 0);
  auto* st = static_cast<QV_SQPSTMT*>(osmobj(g_->osm, stmtid, QV_OSM_SQPSTMT));
  ASSERT_NE(st, nullptr);
  st->dpcon = 99;  // a data connection is open
  r = Run(qvsqdes, 73, BE(stmtid));
  EXPECT_EQ(r.rc, QV_RC_SQLBUSY);
  EXPECT_TRUE(r.replies.empty());
  st->dpcon = -1;
}

// Bodies that do not hold what their length fields say are refused before
// anything is made, and never read past.
TEST_F(SqlReq, BodiesShorterThanTheirLengthsAreRefused) {
  struct Case {
    const char* what;
    qv_method_t handler;
    int32_t id;
    std::string body;
  };
  const int32_t c = con_->objid;
  const Case cases[] = {
      {"prepare text past the end", qvsqpre, 72, BE(c) + BE(100) + "select"},
      {"prepare negative text", qvsqpre, 72, BE(c) + BE(-1) + BE(0) + BE(0)},
      {"prepare macros past the end", qvsqpre, 72, BE(c) + Text("select 1") + BE(0) + BE(1 << 30)},
      {"prepare negative macros", qvsqpre, 72, BE(c) + Text("select 1") + BE(0) + BE(-5)},
      {"prepare no grammar", qvsqpre, 72, BE(c) + Text("select 1")},
      {"execute text past the end", qvsqexe, 76, BE(c) + BE(0x7fffffff) + "x"},
      {"execute negative macros", qvsqexe, 76, BE(c) + Text("reset") + BE(-1) + BE(0)},
      {"execute no interp", qvsqexe, 76, BE(c) + Text("reset") + Text("")},
      {"disconnect short", qvsqdis, 71, "ab"},
      {"destroy short", qvsqdst, 75, "abc"},
  };
  for (const Case& k : cases) {
    qvtest::Result r = Run(k.handler, k.id, k.body);
    EXPECT_EQ(r.rc, (int32_t)0x80000220) << k.what;
    EXPECT_TRUE(r.replies.empty()) << k.what;
  }
  EXPECT_TRUE(hslempty(&con_->stmts));
  EXPECT_EQ(fake_.lastexec, "");
  // No body at all: the body was not read.
  EXPECT_EQ(Run(qvsqdes, 73, "").rc, QV_RC_NOBODY);
}

// A body longer than any request may be is read past, not allocated, and
// refused; the request after it is read where it starts.
TEST_F(SqlReq, AnOversizedBodyIsReadPastAndRefused) {
  testkit::Socket a, b;
  ASSERT_TRUE(testkit::SocketPair(&a, &b));
  const size_t big = 16 * 1024 * 1024 + 8;
  std::thread writer([&] {
    std::string body(big, 'x');
    EXPECT_TRUE(b.Write(body + "NEXT"));
  });
  g_->cs_zul = a.fd();
  DS_HDR_METHOD hdr = {72, (int32_t)(12 + big), {' ', ' ', ' ', ' '}};
  QV_METPB pb = {g_, &hdr, 0, 0, nullptr};
  testkit::CaptureStdout cap;
  qvsqpre(&pb);
  cap.Finish();
  writer.join();
  EXPECT_EQ(pb.rc, (int32_t)0x80000220);
  EXPECT_LT(g_->insize, 1024 * 1024);
  char next[4];
  ASSERT_EQ(read(a.fd(), next, 4), 4);
  EXPECT_EQ(std::string(next, 4), "NEXT");
  g_->cs_zul = -1;
  EXPECT_TRUE(hslempty(&con_->stmts));
}

// Ids that name nothing of the expected kind: the BUGCHECK line with the
// handler's stem and line, and 0x8000032c.
TEST_F(SqlReq, InvalidIdsNameTheHandlerAndLine) {
  qvtest::Result pre = Run(qvsqpre, 72, BE(con_->objid) + Text("select id from t") + BE(0) + Text(""));
  int32_t stmtid = testkit::GetBE32(pre.replies[0].body, 0);
  struct Case {
    qv_method_t handler;
    int32_t id;
    std::string body;
    std::string line;
  };
  const Case cases[] = {
      {qvsqdis, 71, BE(stmtid), "BUGCHECK:(qvsqdis/77) INVALID ID: "},
      {qvsqpre, 72, BE(stmtid) + Text("x") + BE(0) + Text(""), "BUGCHECK:(qvsqpre/82) INVALID ID: "},
      {qvsqdes, 73, BE(con_->objid), "BUGCHECK:(qvsqdes/80) INVALID ID: "},
      {qvsqdst, 75, BE(con_->objid), "BUGCHECK:(qvsqdst/77) INVALID ID: "},
      {qvsqexe, 76, BE(999) + Text("x") + Text("") + BE(1), "BUGCHECK:(qvsqexe/80) INVALID ID: "},
  };
  for (const Case& k : cases) {
    testkit::CaptureStdout cap;
    qvtest::Result r = Run(k.handler, k.id, k.body);
    std::string log = cap.Finish();
    EXPECT_EQ(r.rc, (int32_t)0x8000032c) << k.line;
    EXPECT_TRUE(r.replies.empty());
    char gcb[64];
    snprintf(gcb, sizeof gcb, "GCB=0x%lx ID=", (unsigned long)(uintptr_t)g_);
    EXPECT_NE(log.find(k.line + gcb), std::string::npos) << log;
  }
}

// The decoder's bounds, field by field.
TEST(SqlDecode, EveryReadStaysInsideTheBody) {
  std::string body = BE(7) + BE(3) + "abc" + BE(4) + "xy";
  QV_SQDEC d;
  qvsqdecinit(&d, body.data(), (int32_t)body.size());
  EXPECT_EQ(qvsqint(&d), 7);
  int32_t n = -1;
  const char* t = qvsqtext(&d, &n);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(std::string(t, (size_t)n), "abc");
  t = qvsqtext(&d, &n);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(qvsqint(&d), 0);  // nothing more once a read failed

  std::string empty = BE(0);
  qvsqdecinit(&d, empty.data(), (int32_t)empty.size());
  EXPECT_EQ(qvsqtext(&d, &n), nullptr);
  EXPECT_TRUE(d.ok);
  char eight[8];
  qvsqbytes(&d, eight, 8);
  EXPECT_FALSE(d.ok);
}

}  // namespace qvsqreq_test
