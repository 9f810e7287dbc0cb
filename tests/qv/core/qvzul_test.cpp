// The client thread over a real loopback connection, with test handlers in
// its request table: framing and dispatch, the monitor thread and the
// keep-alive, the idle limit, halt and resume through the operator pipe, a
// record-level client's init packet, and data connections with a stand-in
// data path.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hs.h"
#include "ac.h"
#include "qvlib.h"
#include "qvoper.h"
#include "qvtbl.h"
#include "qvsock.h"
#include "qvtest.h"
#include "qvzul.h"
#include "testkit.h"
#include "tkwire.h"
#include "tkworker.h"
#include "vv.h"

namespace qvzul_test {

using testkit::Reply;
using testkit::Socket;

constexpr int kWaitMs = 10000;

std::string LE(int32_t v) {
  std::string s;
  testkit::PutLE32(&s, v);
  return s;
}

// Waits (bounded) until `cond` holds.
template <class F>
bool WaitFor(F cond, int timeout_ms = kWaitMs) {
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    if (cond()) return true;
    usleep(5000);
  }
  return cond();
}

// ------------------------------------------------------------ test handlers

// Request ids of the test handlers (entries the fixture overwrites).
enum : int {
  kEcho = 5,        // synchronous: replies its body under its own id
  kEcho2 = 6,
  kFail = 7,        // synchronous: answers 0x8000035d with a text of its own
  kEcho3 = 8,
  kEcho17 = 17,
  kSlow = 18,       // asynchronous: replies once released, fails when interrupted
  kAsyncEcho = 19,  // asynchronous: replies the body it found in inbuf
  kBigReply = 20,   // asynchronous: a large reply written in many small pieces
  kClientFmt = 21,  // synchronous: notes the client thread's formatter slot
  kMonitorFmt = 22, // asynchronous: notes the monitor thread's formatter slot
  kOpen = 24,       // opens a stand-in table with a data listening socket
  kState = 27,      // the table's data connection, listening socket, poll entries, data path
  kStopDp = 28,     // stops the table's data path
  kStartDp = 29,    // starts a stand-in data path
  kBreak = 30,      // breaks the table's data listening socket
  kPeek = 31,       // the block as its client thread sees it (see Peek)
};

constexpr int32_t kInterrupted = (int32_t)0x80000333;

std::mutex gMu;
std::vector<int> gRan;  // ids of the requests that ran, in order
std::atomic<int> gRelease{0};
std::atomic<int32_t> gEofRc{1};

void Ran(int id) {
  std::lock_guard<std::mutex> l(gMu);
  gRan.push_back(id);
}

std::vector<int> RanSoFar() {
  std::lock_guard<std::mutex> l(gMu);
  return gRan;
}

void Answer(QVDGCB* g, int id, const std::string& body) {
  DS_HDR_REPLY h = {id, (int32_t)(20 + body.size()), {'R', 'P', 'L', 'Y'}, 0, 0};
  qvsend(g, &h, (int)sizeof h);  // header and body in two writes
  if (!body.empty()) qvsend(g, body.data(), (int)body.size());
}

std::string Body(QV_METPB* pb) {
  QVDGCB* g = pb->gcb;
  int n = pb->metHdr->len - 12;
  if (n > 0 && qvrecv(g, g->inbuf, n) != n) qvdscon(g);
  return std::string(g->inbuf, n > 0 ? n : 0);
}

QV_METPB* Echo(QV_METPB* pb) {
  std::string body = Body(pb);
  Ran(pb->metHdr->id);
  Answer(pb->gcb, pb->metHdr->id, body);
  return pb;
}

QV_METPB* Fail(QV_METPB* pb) {
  Body(pb);
  pb->rc = QV_RC_SOCKET;
  pb->errbuf = strdup("handler said no");
  return pb;
}

QV_METPB* Slow(QV_METPB* pb) {
  QVDGCB* g = pb->gcb;
  while (!gRelease.load() && !__atomic_load_n(&g->interrupt, __ATOMIC_SEQ_CST)) usleep(1000);
  if (gRelease.load())
    Answer(g, kSlow, "done");
  else
    pb->rc = kInterrupted;
  return pb;
}

QV_METPB* AsyncEcho(QV_METPB* pb) {
  QVDGCB* g = pb->gcb;
  Answer(g, kAsyncEcho, std::string(g->inbuf, pb->metHdr->len - 12));
  return pb;
}

// The body of kBigReply: no byte equals its neighbours, so a shifted or
// foreign piece shows.
std::string BigBody() {
  std::string b(256 * 1024, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = (char)(i * 7 + i / 251);
  return b;
}

QV_METPB* BigReply(QV_METPB* pb) {
  QVDGCB* g = pb->gcb;
  usleep(5000);  // let the client thread's keep-alives start
  static const std::string body = BigBody();
  DS_HDR_REPLY h = {kBigReply, (int32_t)(20 + body.size()), {'R', 'P', 'L', 'Y'}, 0, 0};
  qvsend(g, &h, (int)sizeof h);
  for (size_t off = 0; off < body.size(); off += 1000) {
    qvsend(g, body.data() + off, (int)std::min<size_t>(1000, body.size() - off));
    sched_yield();  // give the client thread's poll every chance to cut in
  }
  return pb;
}

std::atomic<void*> gClientFmt{nullptr};
std::atomic<void*> gMonitorFmt{nullptr};

QV_METPB* ClientFmt(QV_METPB* pb) {
  Body(pb);
  gClientFmt = vvgvlcb(1);
  Answer(pb->gcb, kClientFmt, "");
  return pb;
}

QV_METPB* MonitorFmt(QV_METPB* pb) {
  gMonitorFmt = vvgvlcb(1);
  Answer(pb->gcb, kMonitorFmt, "");
  return pb;
}

// A stand-in table: the open table first, so that qvfryoe frees the whole.
enum DpMode { kDpWait = 0, kDpFrames = 1, kDpEndless = 2 };
struct TestTable {
  QV_YOEHDL yoe;
  int mode;
  int nframes;
};
static_assert(offsetof(TestTable, yoe) == 0);
TestTable* gTable = nullptr;

const std::string kFrame = LE(-3) + "abc";

void* DataPath(void* arg) {
  TestTable* t = static_cast<TestTable*>(arg);
  QV_YOEHDL* y = &t->yoe;
  auto stopped = [y] { return __atomic_load_n(&y->dp.interrupt, __ATOMIC_SEQ_CST) != 0; };
  if (t->mode == kDpWait) {
    while (!stopped()) usleep(1000);
    return nullptr;
  }
  for (int i = 0; i < (t->mode == kDpEndless ? 10000000 : t->nframes) && !stopped(); ++i)
    if (qvsendd(y->dp.dpcon, 0, kFrame.data(), (int)kFrame.size()) != (int)kFrame.size()) return nullptr;
  if (t->mode == kDpFrames) gEofRc = qvsneof(y);
  return nullptr;
}

// The get's terminate routine: ask the path to stop and unblock its write.
void StopDataPath(QV_YOEHDL* y) {
  __atomic_store_n(&y->dp.interrupt, 1, __ATOMIC_SEQ_CST);
  if (y->dp.dpcon >= 0) shutdown(y->dp.dpcon, SHUT_RDWR);
}

QV_METPB* Open(QV_METPB* pb) {
  QVDGCB* g = pb->gcb;
  std::string body = Body(pb);
  TestTable* t = static_cast<TestTable*>(calloc(1, sizeof(TestTable)));
  QV_YOEHDL* y = &t->yoe;
  y->gcb = g;
  y->dp.dplisten = y->dp.dpcon = -1;
  y->memname.len = 4;
  memcpy(y->memname.name, "CARS", 4);
  if (body.size() > 1 && body[1]) y->flags |= QV_YOE_EODACK;
  pthread_mutex_lock(&g->yhelock);
  if (hslempty(&g->yhelist)) {
    QV_YHEHDL* yhe = static_cast<QV_YHEHDL*>(calloc(1, sizeof(QV_YHEHDL)));
    yhe->gcb = g;
    hslinit(&yhe->yoelist);
    hslinit(&yhe->ycelist);
    hslinstail(&g->yhelist, &yhe->list);
  }
  y->yhe = reinterpret_cast<QV_YHEHDL*>(g->yhelist.next);
  hslinstail(&y->yhe->yoelist, &y->list);
  pthread_mutex_unlock(&g->yhelock);
  int32_t rc = !body.empty() && body[0] == 'u' ? qvunsoc(g, &y->dp.dplisten, y->dp.dppath)
                                                : qvinsoc(g, &y->dp.dplisten, &y->dp.dpport);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }
  qvsetfd(g, y->dp.dplisten, y);
  gTable = t;
  std::string reply;
  testkit::PutBE32(&reply, y->dp.dpport);
  reply += y->dp.dppath;
  Answer(g, kOpen, reply);
  return pb;
}

QV_METPB* State(QV_METPB* pb) {
  QVDGCB* g = pb->gcb;
  Body(pb);
  QV_YOEHDL* y = &gTable->yoe;
  Answer(g, kState, LE(y->dp.dpcon) + LE(y->dp.dplisten) + LE(g->yoetblcnt) + LE(y->dp.dptid != 0));
  return pb;
}

QV_METPB* StartDp(QV_METPB* pb) {
  std::string body = Body(pb);
  QV_YOEHDL* y = &gTable->yoe;
  gTable->mode = body.empty() ? (int)kDpWait : (int)body[0];
  gTable->nframes = body.size() > 1 ? (unsigned char)body[1] : 0;
  gEofRc = 1;
  y->dp.dptid = 1;
  y->dp.dpstop = StopDataPath;
  pthread_create(&y->dp.dpthr, nullptr, DataPath, gTable);
  Answer(pb->gcb, kStartDp, "");
  return pb;
}

QV_METPB* StopDp(QV_METPB* pb) {
  Body(pb);
  qvcleardp(&gTable->yoe, 0);
  Answer(pb->gcb, kStopDp, "");
  return pb;
}

QV_METPB* Break(QV_METPB* pb) {
  Body(pb);
  shutdown(gTable->yoe.dp.dplisten, SHUT_RDWR);
  Answer(pb->gcb, kBreak, "");
  return pb;
}

// Members of the block that its client thread writes, read on that thread:
// insize and montid, then user, group and osuser (9 bytes each) and the user
// token.
QV_METPB* Peek(QV_METPB* pb) {
  QVDGCB* g = pb->gcb;
  Body(pb);
  std::string seen = LE(g->insize) + LE(__atomic_load_n(&g->montid, __ATOMIC_SEQ_CST));
  seen.append(g->user, sizeof g->user);
  seen.append(g->group, sizeof g->group);
  seen.append(g->osuser, sizeof g->osuser);
  seen.append(reinterpret_cast<const char*>(g->user_token.tok), sizeof g->user_token.tok);
  Answer(g, kPeek, seen);
  return pb;
}

void InstallTestHandlers(QVDGCB* g) {
  for (int id : {kEcho, kEcho2, kEcho3, kEcho17}) g->mte[id] = {Echo, 0};
  g->mte[kFail] = {Fail, 0};
  g->mte[kSlow] = {Slow, QV_MTE_ASYNC};
  g->mte[kAsyncEcho] = {AsyncEcho, QV_MTE_ASYNC};
  g->mte[kBigReply] = {BigReply, QV_MTE_ASYNC};
  g->mte[kClientFmt] = {ClientFmt, 0};
  g->mte[kMonitorFmt] = {MonitorFmt, QV_MTE_ASYNC};
  g->mte[kOpen] = {Open, 0};
  g->mte[kState] = {State, 0};
  g->mte[kStopDp] = {StopDp, 0};
  g->mte[kStartDp] = {StartDp, 0};
  g->mte[kBreak] = {Break, 0};
  g->mte[kPeek] = {Peek, 0};
}

// The operator side of a halt or resume request, as operator threads record
// it: under oplock, with a pipe byte when nothing was pending.
void Operator(QVDGCB* g, int flag, int step = -1, int mid = -1) {
  pthread_mutex_lock(&g->oplock);
  int was = g->stflags;
  g->stflags = flag;
  g->haltstep = step;
  g->haltmid = mid;
  if (was == 0) {
    ASSERT_EQ(write(g->oppipe[1], "e", 1), 1);
  }
  pthread_mutex_unlock(&g->oplock);
}

// The RESUME condition {haltstep, haltmid}, read under oplock.
std::pair<int, int> HaltCondition(QVDGCB* g) {
  pthread_mutex_lock(&g->oplock);
  std::pair<int, int> c = {g->haltstep, g->haltmid};
  pthread_mutex_unlock(&g->oplock);
  return c;
}

// The read end of the block's operator pipe, made under oplock.
int PipeOf(QVDGCB* g) {
  pthread_mutex_lock(&g->oplock);
  int fd = g->oppipe[0];
  pthread_mutex_unlock(&g->oplock);
  return fd;
}

qv_sstate_t RunState(QVDGCB* g) {
  pthread_mutex_lock(&g->oplock);
  qv_sstate_t s = g->sstate;
  pthread_mutex_unlock(&g->oplock);
  return s;
}

// ------------------------------------------------------------ the fixture

class Zul : public qvtest::GcbTest {
 protected:
  static void SetUpTestSuite() {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(qvtest::ThreadServiceStarted());
  }
  void SetUp() override {
    GcbTest::SetUp();
    saved_idle_ = QVDIDLETIMEOUT;
    saved_cap_ = QVDMAXREQLEN;
    {
      std::lock_guard<std::mutex> l(gMu);
      gRan.clear();
    }
    gRelease = 0;
    gTable = nullptr;
    tmpl_ = Master();
    snprintf(tmpl_->title, sizeof tmpl_->title, "%s", "RYXOBASE");
    memcpy(tmpl_->user, "ALICE   ", 9);
    memcpy(tmpl_->group, "STAFF   ", 9);
    tmpl_->minportno = tmpl_->maxportno = -1;
    tmpl_->haltstep = tmpl_->haltmid = -1;  // as start-up leaves the master
    base_ = Blocks();
  }
  void TearDown() override {
    gRelease = 1;
    for (Socket* s : {&client_, &extra_}) s->Close();
    // Each client thread ends its connection and frees its block.
    EXPECT_TRUE(WaitFor([this] { return Blocks() == base_; })) << Blocks() << " blocks left";
    for (const std::string& p : unlink_) unlink(p.c_str());
    // The program leaves the test periods at 0.
    qvzultest.keepalive_ms = 0;
    qvzultest.idle_ms = 0;
    qvzultest.initpkt_ms = 0;
    QVDIDLETIMEOUT = saved_idle_;
    QVDMAXREQLEN = saved_cap_;
    GcbTest::TearDown();
  }

  // A loopback connection: our end in `client`, the server's end returned.
  static int Loopback(Socket* client) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (lfd < 0 || bind(lfd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(lfd, 1) != 0 ||
        getsockname(lfd, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0 ||
        !client->ConnectLoopback(ntohs(sa.sin_port))) {
      if (lfd >= 0) close(lfd);
      return -1;
    }
    int fd = accept(lfd, nullptr, nullptr);
    close(lfd);
    return fd;
  }

  // A connection with its client thread: its own master (it receives the
  // acknowledgement), or an additional connection of `master`.
  QVDGCB* Start(Socket* client, QVDGCB* master = nullptr, bool initpkt = false) {
    QVDGCB* g = nullptr;
    EXPECT_EQ(qvnewgcb(tmpl_, master, &g), 0);
    if (!g) return nullptr;
    InstallTestHandlers(g);
    g->cs_zul = Loopback(client);
    EXPECT_GE(g->cs_zul, 0);
    g->initpkt = initpkt ? 1 : 0;
    EXPECT_EQ(qvnewst(g), 0);
    if (!master && !initpkt) {
      std::string ack;
      EXPECT_TRUE(client->ReadExact(testkit::kProxyAckLen, &ack));
    }
    return g;
  }
  QVDGCB* Start() { return Start(&client_); }

  // What the client thread of the connection on `s` sees of its block.
  struct Seen {
    int insize = 0;
    int montid = 0;
    std::string user, group, osuser, token;
  };
  Seen PeekAt(Socket* s = nullptr) {
    Reply r = Call(kPeek, "", s);
    Seen v;
    EXPECT_EQ(r.body.size(), 8u + 27u + 28u);
    if (r.body.size() != 8u + 27u + 28u) return v;
    v.insize = testkit::GetLE32(r.body, 0);
    v.montid = testkit::GetLE32(r.body, 4);
    auto text = [&r](size_t at) { return std::string(r.body.c_str() + at); };
    v.user = text(8);
    v.group = text(17);
    v.osuser = text(26);
    v.token = r.body.substr(35, 28);
    return v;
  }

  Reply Call(int id, const std::string& body = "", Socket* s = nullptr) {
    Socket& c = s ? *s : client_;
    EXPECT_TRUE(c.Write(testkit::Request(id, body)));
    return Next(&c);
  }
  Reply Next(Socket* s = nullptr) {
    Reply r;
    EXPECT_TRUE(testkit::ReadReply(s ? *s : client_, &r));
    return r;
  }
  void ExpectEcho(int id, const std::string& body = "") {
    Reply r = Next();
    EXPECT_EQ(r.hdr.id, id);
    EXPECT_EQ(r.body, body);
  }
  void ExpectError(int32_t rc, const std::string& text = "", Socket* s = nullptr) {
    testkit::ReplyHeader h;
    testkit::ErrorReply e;
    ASSERT_TRUE(testkit::ReadErrorReply(s ? *s : client_, &h, &e));
    EXPECT_EQ(h.rcode, rc);
    if (!text.empty()) {
      EXPECT_EQ(e.text, text);
    }
  }

  QVDGCB* tmpl_ = nullptr;
  int base_ = 0;
  Socket client_, extra_;
  std::vector<std::string> unlink_;

 private:
  int saved_idle_ = 0;
  int saved_cap_ = 0;
};

// ------------------------------------------------------------ dispatch

TEST_F(Zul, OnlyAFirstConnectionIsAcknowledged) {
  Start();  // read the 60 bytes
  Call(kEcho, "x");
  Socket lib;
  Start(&lib, tmpl_);  // an additional library connection
  Reply r = Call(kEcho, "y", &lib);
  EXPECT_EQ(r.hdr.id, kEcho);  // the first bytes are the reply
  EXPECT_EQ(r.body, "y");
  lib.Close();
}

// Replies leave as they are written: without TCP_NODELAY on the request
// connection, the frames of a reply after its first waited for the client's
// delayed acknowledgement (some 40 ms a describe on loopback).
TEST_F(Zul, RequestConnectionsSendWithoutDelay) {
  QVDGCB* first = Start();
  Call(kEcho, "x");  // the client thread is past its start
  Socket lib;
  QVDGCB* more = Start(&lib, tmpl_);
  EXPECT_EQ(Call(kEcho, "y", &lib).body, "y");
  for (QVDGCB* g : {first, more}) {
    int on = 0;
    socklen_t len = sizeof on;
    // The block's descriptor is read under the lock its client thread takes
    // it out under when the connection ends (lib.Close below).
    pthread_mutex_lock(&QVDGCBLOCK);
    const int got = getsockopt(g->cs_zul, IPPROTO_TCP, TCP_NODELAY, &on, &len);
    pthread_mutex_unlock(&QVDGCBLOCK);
    ASSERT_EQ(got, 0);
    EXPECT_NE(on, 0) << (g == first ? "the first connection" : "a library connection");
  }
  lib.Close();
}

TEST_F(Zul, IdentifiersOutsideTheTableEndTheConnection) {
  for (int32_t id : {103, -1, 1 << 30}) {
    SCOPED_TRACE(id);
    Start();
    ASSERT_TRUE(client_.Write(testkit::Request(id)));
    ExpectError((int32_t)QV_RC_NOTSERVED, "The request identifier is not served.");
    EXPECT_TRUE(client_.WaitClosed());
    client_.Close();
  }
}

TEST_F(Zul, EmptyEntryDropsTheBodyAndTheConnectionGoesOn) {
  Start();
  ASSERT_TRUE(client_.Write(testkit::Request(11, std::string(9000, '\x05')) + testkit::Request(kEcho, "after")));
  ExpectError((int32_t)QV_RC_NOTSERVED);
  ExpectEcho(kEcho, "after");
}

TEST_F(Zul, LengthsOutsideTheBoundsEndTheConnection) {
  QVDMAXREQLEN = 4096 * 4;
  for (int32_t len : {11, 0, -12, 4096 * 4 + 1}) {
    SCOPED_TRACE(len);
    Start();
    ASSERT_TRUE(client_.Write(testkit::RequestHeader(kEcho, len)));
    ExpectError((int32_t)QV_RC_NOBODY);
    EXPECT_TRUE(client_.WaitClosed());
    client_.Close();
  }
  // The bound itself is served, growing the receive buffer.
  Start();
  std::string big(4096 * 4 - 12, 'b');
  Reply r = Call(kEcho, big);
  EXPECT_EQ(r.body, big);
  EXPECT_GE(PeekAt().insize, 4096 * 4);
}

TEST_F(Zul, HandlerStatusBecomesTheErrorReply) {
  Start();
  ASSERT_TRUE(client_.Write(testkit::Request(kFail, "body")));
  ExpectError((int32_t)QV_RC_SOCKET, "handler said no");
  Call(kEcho, "still here");
}

TEST_F(Zul, AsynchronousRequestRepliesFromTheMonitor) {
  Start();
  Reply r = Call(kAsyncEcho, "index me");
  EXPECT_EQ(r.hdr.id, kAsyncEcho);
  EXPECT_EQ(r.body, "index me");
  // Without a body the monitor answers for it.
  ASSERT_TRUE(client_.Write(testkit::Request(kAsyncEcho)));
  ExpectError((int32_t)QV_RC_NOBODY, "The request body was not read.");
  Call(kEcho);
  EXPECT_EQ(PeekAt().montid, 0);  // joined by the next request
}

TEST_F(Zul, KeepAlivesWhileTheAsynchronousRequestRuns) {
  qvzultest.keepalive_ms = 20;
  Start();
  ASSERT_TRUE(client_.Write(testkit::Request(kSlow, "s")));
  for (int i = 0; i < 2; ++i) {
    Reply r = Next();
    EXPECT_TRUE(testkit::IsKeepAlive(r.hdr)) << r.hdr.id;
  }
  gRelease = 1;
  Reply r;
  do {
    r = Next();
  } while (testkit::IsKeepAlive(r.hdr));
  EXPECT_EQ(r.hdr.id, kSlow);
  EXPECT_EQ(r.body, "done");
  // Answered: no more keep-alives, the next reply is the next request's.
  usleep(100 * 1000);
  Reply e = Call(kEcho, "next");
  EXPECT_EQ(e.hdr.id, kEcho);
}

// Keep-alives every millisecond race a reply written in 264 pieces: each
// frame the client reads is whole, keep-alives come only before the reply.
TEST_F(Zul, KeepAlivesNeverCutIntoAMultiPartReply) {
  qvzultest.keepalive_ms = 1;
  Start();
  const std::string want = BigBody();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(client_.Write(testkit::Request(kBigReply, "b")));
    Reply r;
    do {
      ASSERT_TRUE(testkit::ReadReply(client_, &r));
      if (testkit::IsKeepAlive(r.hdr)) {
        EXPECT_EQ(r.hdr.len, 20);
        EXPECT_TRUE(r.body.empty());
      }
    } while (testkit::IsKeepAlive(r.hdr));
    EXPECT_EQ(r.hdr.id, kBigReply);
    EXPECT_EQ(r.hdr.len, (int32_t)(20 + want.size()));
    EXPECT_TRUE(r.body == want) << "the reply's body was cut or shifted";
  }
  Reply e = Call(kEcho, "next");  // the frames end where the replies end
  EXPECT_EQ(e.hdr.id, kEcho);
  EXPECT_EQ(e.body, "next");
}

// The monitor thread formats on a block of its own: neither the client
// thread's formatter nor the process's.
TEST_F(Zul, MonitorThreadHasAFormatterOfItsOwn) {
  gClientFmt = gMonitorFmt = nullptr;
  Start();
  EXPECT_EQ(Call(kClientFmt).hdr.id, kClientFmt);
  EXPECT_EQ(Call(kMonitorFmt, "m").hdr.id, kMonitorFmt);
  void* mon = gMonitorFmt.load();
  EXPECT_NE(mon, nullptr);
  EXPECT_NE(gClientFmt.load(), nullptr);
  EXPECT_NE(mon, gClientFmt.load());
  EXPECT_NE(mon, vvgvgcb(1));
}

TEST_F(Zul, NextRequestStopsTheRunningMonitorFirst) {
  Start();
  ASSERT_TRUE(client_.Write(testkit::Request(kSlow, "s") + testkit::Request(kEcho, "second")));
  ExpectError(kInterrupted);
  ExpectEcho(kEcho, "second");
}

// ------------------------------------------------------------ idle limit

TEST_F(Zul, SilentClientIsDisconnected) {
  qvzultest.idle_ms = 50;
  QVDIDLETIMEOUT = 9;
  testkit::CaptureStdout out;
  Start();
  EXPECT_TRUE(client_.WaitClosed());
  EXPECT_TRUE(WaitFor([this] { return Blocks() == base_; }));
  std::string log = out.Finish();
  EXPECT_NE(log.find("User ALICE    disconnected after idle for 9 seconds.\n"), std::string::npos) << log;
}

TEST_F(Zul, NotIdleWhileADataPathRuns) {
  Start();
  Call(kOpen, "i");
  Call(kStartDp, std::string(1, (char)kDpWait));
  // The short limit only once the path runs (a loaded machine may take
  // longer than it between two requests); the next request makes the loop
  // wait with it.
  qvzultest.idle_ms = 50;
  Call(kState);
  usleep(300 * 1000);  // several idle periods
  Reply r = Call(kState);
  EXPECT_EQ(testkit::GetLE32(r.body, 12), 1);  // still connected, the path still runs
  Call(kStopDp);
  EXPECT_TRUE(client_.WaitClosed());
}

TEST_F(Zul, NoIdleLimitWithoutTheOption) {
  QVDIDLETIMEOUT = 0;
  Start();
  usleep(200 * 1000);
  Call(kEcho, "awake");
}

// ------------------------------------------------------------ halt and resume

class Halt : public Zul {
 protected:
  QVDGCB* StartHalted(Socket* c = nullptr, QVDGCB* master = nullptr) {
    QVDGCB* g = Start(c ? c : &client_, master);
    Call(kEcho, "", c);  // the thread is in its loop with its pipe
    Operator(g, QV_ST_HALT);
    EXPECT_TRUE(WaitFor([g] { return RunState(g) == QV_SHALTED; }));
    return g;
  }
  void Send(std::initializer_list<int> ids, Socket* c = nullptr) {
    std::string bytes;
    for (int id : ids) bytes += testkit::Request(id, std::to_string(id));
    ASSERT_TRUE((c ? *c : client_).Write(bytes));
  }
};

TEST_F(Halt, QueuedRequestsRunInOrderAfterResume) {
  testkit::CaptureStdout out;
  QVDGCB* g = StartHalted();
  Send({kEcho, kEcho2, kEcho3});
  usleep(100 * 1000);
  EXPECT_EQ(RanSoFar(), std::vector<int>{kEcho});  // only the call before the halt
  Operator(g, QV_ST_RESUME);
  for (int id : {kEcho, kEcho2, kEcho3}) ExpectEcho(id, std::to_string(id));
  std::string log = out.Finish();
  EXPECT_NE(log.find("Server thread halted by operator command\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Server thread resumed by operator command\n"), std::string::npos) << log;
}

TEST_F(Halt, ResumeConditionCountsEveryRequest) {
  testkit::CaptureStdout out;
  QVDGCB* g = StartHalted();
  Operator(g, QV_ST_RESUME, 3, -1);
  Send({kEcho, kEcho2, kEcho3});
  ExpectEcho(kEcho, "5");
  ExpectEcho(kEcho2, "6");
  EXPECT_TRUE(WaitFor([g] { return RunState(g) == QV_SHALTED; }));
  EXPECT_EQ(RanSoFar(), (std::vector<int>{kEcho, kEcho, kEcho2}));
  EXPECT_EQ(HaltCondition(g), std::make_pair(-1, -1));
  Operator(g, QV_ST_RESUME);
  ExpectEcho(kEcho3, "8");
  std::string log = out.Finish();
  EXPECT_NE(log.find("Proxy halted by RESUME condition match\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Proxy resumed by operator command\n"), std::string::npos) << log;
}

TEST_F(Halt, ResumeConditionCountsOnlyItsIdentifier) {
  QVDGCB* g = StartHalted();
  Operator(g, QV_ST_RESUME, 2, kEcho17);
  Send({kEcho, kEcho17, kEcho2, kEcho3, kEcho17, kEcho});
  for (int id : {kEcho, kEcho17, kEcho2, kEcho3}) ExpectEcho(id, std::to_string(id));
  EXPECT_TRUE(WaitFor([g] { return RunState(g) == QV_SHALTED; }));
  // A halt arriving while waiting keeps it halted.
  Operator(g, QV_ST_HALT);
  usleep(50 * 1000);
  EXPECT_EQ(RunState(g), QV_SHALTED);
  Operator(g, QV_ST_RESUME);
  ExpectEcho(kEcho17, "17");
  ExpectEcho(kEcho, "5");
}

// An additional connection waits on a pipe of its own, never on
// descriptor 0.
TEST_F(Halt, AdditionalConnectionWaitsOnItsOwnPipe) {
  Socket lib;
  QVDGCB* m = Start();
  QVDGCB* c = StartHalted(&lib, tmpl_);
  EXPECT_GE(PipeOf(c), 0);
  EXPECT_NE(PipeOf(c), PipeOf(m));
  Operator(c, QV_ST_RESUME, 1, -1);
  Send({kEcho}, &lib);
  EXPECT_TRUE(WaitFor([c] { return RunState(c) == QV_SHALTED; }));
  Call(kEcho, "master runs");  // the other connection is not affected
  Operator(c, QV_ST_RESUME);
  Reply r = Next(&lib);
  EXPECT_EQ(r.body, "5");
  lib.Close();
}

// The operator's commands on a live client thread: halt, a debug command
// while halted, a resume with a condition, and the end of the operator,
// which resumes the connection that the condition halted again.
TEST_F(Halt, OperatorCommandsDriveTheClientThread) {
  // The proxy commands act in a per-client process; the fixture's blocks
  // are freed in record-level mode, so the mode is back before they go.
  // The client threads read it under the list lock.
  struct PerClient {
    PerClient() { Set(0); }
    ~PerClient() { Set(1); }
    static void Set(int v) {
      pthread_mutex_lock(&QVDGCBLOCK);
      QVDRECORD = v;
      pthread_mutex_unlock(&QVDGCBLOCK);
    }
  } mode;
  testkit::CaptureStdout out;
  QVDGCB* g = Start();
  Call(kEcho);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Socket peer(sv[1]);
  QV_OTCB* op = static_cast<QV_OTCB*>(calloc(1, sizeof(QV_OTCB)));
  op->ocs = sv[0];
  op->combuf = static_cast<char*>(malloc(QV_OPCOMSIZE));
  op->comsize = QV_OPCOMSIZE;
  op->gcb = g;
  op->user_token = testkit::TestToken("root", "staff", QV_OPSPECIAL);
  ASSERT_EQ(acupdcr(&op->user_token, op->user), 0);
  op->special = QV_OPSPECIAL;
  auto be32 = [](int32_t v) {
    std::string s;
    testkit::PutBE32(&s, v);
    return s;
  };
  auto proxy = [&](int32_t cmd, int32_t step = -1, int32_t id = -1, const std::string& text = "") {
    return be32(cmd) + be32(step) + be32(id) + be32(0) + be32((int32_t)text.size()) + text;
  };
  auto run = [&](int32_t (*fn)(QV_OTCB*), int32_t id, const std::string& body) {
    std::string frame = testkit::Request(id, body);
    memcpy(op->combuf, frame.data(), frame.size());
    int32_t rc = fn(op);
    if (rc != 0) qvopser(op, rc);
    Reply r;
    EXPECT_TRUE(testkit::ReadReply(peer, &r));
    return r.hdr.id == 16 ? r.hdr.rcode : r.hdr.id;
  };
  EXPECT_EQ(run(qvsmode, 64, be32(1)), 73);
  EXPECT_EQ(run(qvpxycm, 65, proxy(QV_PXY_DEBUG, -1, -1, "xstr")), (int32_t)0x8000032f);
  EXPECT_EQ(run(qvpxycm, 65, proxy(QV_PXY_HALT)), 74);
  EXPECT_TRUE(WaitFor([g] { return RunState(g) == QV_SHALTED; }));
  Send({kEcho, kEcho2, kEcho3});
  EXPECT_EQ(run(qvpxycm, 65, proxy(QV_PXY_DEBUG, -1, -1, "xstr")), 74);
  EXPECT_EQ(run(qvsmode, 64, be32(0)), (int32_t)0x8000035c);
  EXPECT_EQ(run(qvpxycm, 65, proxy(QV_PXY_RESUME, 3, -1)), 74);
  ExpectEcho(kEcho, std::to_string(kEcho));
  ExpectEcho(kEcho2, std::to_string(kEcho2));
  EXPECT_TRUE(WaitFor([g] { return RunState(g) == QV_SHALTED; }));
  EXPECT_EQ(run(qvpxycm, 65, proxy(QV_PXY_HALT)), (int32_t)0x80000337);
  // The operator goes: the connection runs the request it held back.
  qvopexit(op);
  ExpectEcho(kEcho3, std::to_string(kEcho3));
  EXPECT_EQ(RunState(g), QV_SRUNNING);
  pthread_mutex_lock(&QVDGCBLOCK);
  EXPECT_EQ(g->opcontrol, nullptr);
  pthread_mutex_unlock(&QVDGCBLOCK);
  std::string log = out.Finish();
  EXPECT_NE(log.find("OPID=ROOT    : Operator from IP address 0.0.0.0 halted proxy\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Proxy halted by RESUME condition match\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Proxy resumed by operator command\n"), std::string::npos) << log;
}

// Without threads: the pipe event and the condition on a block of their own.
class HaltUnit : public qvtest::GcbTest {
 protected:
  void SetUp() override {
    GcbTest::SetUp();
    g_ = Master();
    ASSERT_EQ(pipe(g_->oppipe), 0);
    g_->haltstep = g_->haltmid = -1;
  }
  QVDGCB* g_ = nullptr;
};

TEST_F(HaltUnit, PipeEventAppliesHaltThenResume) {
  Operator(g_, QV_ST_HALT);
  EXPECT_EQ(DoOperator(g_), 0);
  EXPECT_EQ(g_->sstate, QV_SHALTED);
  EXPECT_EQ(g_->stflags, 0);
  Operator(g_, QV_ST_HALT | QV_ST_RESUME);
  EXPECT_EQ(DoOperator(g_), 0);
  EXPECT_EQ(g_->sstate, QV_SRUNNING);
  EXPECT_EQ(g_->oplocktid, 0);
  close(g_->oppipe[1]);
  g_->oppipe[1] = -1;
  testkit::CaptureStdout out;
  EXPECT_EQ(DoOperator(g_), -1);  // nothing left to read
  EXPECT_NE(out.Finish().find("read on oper pipe failed"), std::string::npos);
}

TEST_F(HaltUnit, ConditionCountsDownAndWaitsForTheResume) {
  g_->haltstep = 2;
  g_->haltmid = kEcho17;
  CheckResume(g_, kEcho);
  EXPECT_EQ(g_->haltstep, 2);
  CheckResume(g_, kEcho17);
  EXPECT_EQ(g_->haltstep, 1);
  // The resume is already in the pipe when the condition is met.
  g_->stflags = QV_ST_RESUME;
  ASSERT_EQ(write(g_->oppipe[1], "e", 1), 1);
  CheckResume(g_, kEcho17);
  EXPECT_EQ(g_->sstate, QV_SRUNNING);
  EXPECT_EQ(g_->haltstep, -1);
  EXPECT_EQ(g_->haltmid, -1);
  EXPECT_EQ(g_->stflags, 0);
  CheckResume(g_, kEcho17);  // no condition: nothing happens
  EXPECT_EQ(g_->sstate, QV_SRUNNING);
}

// ------------------------------------------------------------ record-level client

TEST_F(Zul, RecordLevelClientSendsItsInitPacket) {
  testkit::CaptureStdout out;
  Start(&client_, nullptr, true);
  PSTOKEN tok = testkit::TestToken("bob", "users");
  testkit::ProxyAck ack;
  ASSERT_TRUE(client_.Write(testkit::InitPacketBytes(tok.tok, "bobby")));
  std::string bytes;
  ASSERT_TRUE(client_.ReadExact(testkit::kProxyAckLen, &bytes));
  ASSERT_TRUE(testkit::ParseProxyAck(bytes, &ack));
  EXPECT_EQ(ack.prot, "4.50");
  Call(kEcho);
  Seen seen = PeekAt();
  EXPECT_EQ(seen.user, "BOB     ");
  EXPECT_EQ(seen.group, "USERS   ");
  EXPECT_EQ(seen.osuser, "bobby");
  EXPECT_EQ(seen.token, std::string(reinterpret_cast<const char*>(tok.tok), 28));
  std::string log = out.Finish();
  EXPECT_NE(log.find("RYXO User BOB, OS User bobby, at node 127.0.0.1\n"), std::string::npos) << log;
}

TEST_F(Zul, RecordLevelInitPacketFailures) {
  PSTOKEN good = testkit::TestToken("bob", "users");
  unsigned char junk[28];
  for (int i = 0; i < 28; ++i) junk[i] = (unsigned char)(0xA0 + i);
  qvzultest.initpkt_ms = 100;
  struct Case {
    std::string bytes;
    std::string line;
  } cases[] = {
      {"", "Read server init packet failed: errno=110\n"},  // nothing within the time limit
      {testkit::InitPacketBytes(good.tok, "bob").substr(0, 30), "Read server init packet failed: errno=110\n"},
      {testkit::InitPacketBytes(good.tok, "bob", 48), "Read server init packet failed: length 48 is not 44\n"},
      {testkit::InitPacketBytes(junk, "bob"), "Invalid user token received from ZUL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testkit::CaptureStdout out;
    Start(&client_, nullptr, true);
    if (!c.bytes.empty()) {
      ASSERT_TRUE(client_.Write(c.bytes));
    }
    EXPECT_TRUE(client_.WaitClosed());
    EXPECT_TRUE(WaitFor([this] { return Blocks() == base_; }));
    std::string log = out.Finish();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    client_.Close();
  }
}

// ------------------------------------------------------------ data connections

class DataCon : public Zul {
 protected:
  // Opens the stand-in table: its port, or its path for a unix-domain
  // socket.
  void OpenTable(char kind = 'i', bool eodack = false) {
    Reply r = Call(kOpen, std::string(1, kind) + std::string(1, eodack ? 1 : 0));
    ASSERT_EQ(r.hdr.id, kOpen);
    port_ = testkit::GetBE32(r.body, 0);
    path_ = r.body.substr(4);
    if (!path_.empty()) unlink_.push_back(path_);
  }
  bool ConnectData(Socket* d, const char* from = nullptr) {
    return path_.empty() ? d->ConnectLoopback(port_, from) : d->ConnectUnix(path_);
  }
  struct TableState {
    int dpcon, dplisten, entries, running;
  };
  TableState Table() {
    Reply r = Call(kState);
    return {testkit::GetLE32(r.body, 0), testkit::GetLE32(r.body, 4), testkit::GetLE32(r.body, 8),
            testkit::GetLE32(r.body, 12)};
  }
  void StartPath(DpMode mode, int frames = 0) { Call(kStartDp, std::string{(char)mode, (char)frames}); }
  // A connection with the table open, `first` its acknowledged data
  // connection and an endless send under way on it: the data connection's
  // descriptor in the server.
  int RunningSend(char kind, Socket* first) {
    Start();
    OpenTable(kind);
    unsigned char b;
    EXPECT_TRUE(ConnectData(first));
    EXPECT_TRUE(testkit::ReadAckByte(*first, &b));
    int dpcon = Table().dpcon;
    StartPath(kDpEndless);
    testkit::DataFrame f;
    EXPECT_TRUE(testkit::ReadDataFrame(*first, &f));  // rows are flowing
    return dpcon;
  }

  int port_ = 0;
  std::string path_;
};

TEST_F(DataCon, AcknowledgedWithTheLowByteOfItsDescriptor) {
  Start();
  OpenTable();
  Socket d;
  ASSERT_TRUE(ConnectData(&d));
  unsigned char b = 0;
  ASSERT_TRUE(testkit::ReadAckByte(d, &b));
  TableState t = Table();
  EXPECT_GE(t.dpcon, 0);
  EXPECT_EQ(b, (unsigned char)(t.dpcon & 0xFF));
  EXPECT_EQ(t.entries, 3);  // request socket, pipe, data listening socket
}

TEST_F(DataCon, FramesThenTheZeroEndMark) {
  Start();
  OpenTable('i', true);
  Socket d;
  ASSERT_TRUE(ConnectData(&d));
  unsigned char b;
  ASSERT_TRUE(testkit::ReadAckByte(d, &b));
  StartPath(kDpFrames, 3);
  for (int i = 0; i < 3; ++i) {
    testkit::DataFrame f;
    ASSERT_TRUE(testkit::ReadDataFrame(d, &f));
    EXPECT_FALSE(f.compressed());
    EXPECT_EQ(f.data, "abc");
  }
  testkit::DataFrame end;
  ASSERT_TRUE(testkit::ReadDataFrame(d, &end));
  EXPECT_TRUE(end.end());
  // The table wants the end acknowledged: zero bytes until a non-zero one.
  EXPECT_EQ(gEofRc.load(), 1);
  ASSERT_TRUE(d.Write(std::string("\0\0\x07", 3)));
  EXPECT_TRUE(WaitFor([] { return gEofRc.load() == 0; }));
}

TEST_F(DataCon, SecondConnectionFromTheClientReplacesTheFirst) {
  for (char kind : {'i', 'u'}) {
    SCOPED_TRACE(kind);
    Socket first, second;
    unsigned char b;
    int before = RunningSend(kind, &first);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(ConnectData(&second, kind == 'i' ? "127.0.0.1" : nullptr));
    ASSERT_TRUE(testkit::ReadAckByte(second, &b));
    EXPECT_TRUE(first.DrainToClose());  // the running send ended, its connection closed
    TableState t = Table();
    EXPECT_EQ(b, (unsigned char)(t.dpcon & 0xFF));
    EXPECT_EQ(t.running, 0);
    EXPECT_GE(before, 0);
    client_.Close();
    EXPECT_TRUE(WaitFor([this] { return Blocks() == base_; }));
  }
}

TEST_F(DataCon, SecondConnectionFromAnotherPeerIsRefused) {
  Socket first, intruder;
  RunningSend('i', &first);
  ASSERT_FALSE(HasFailure());
  testkit::DataFrame f;
  testkit::CaptureStdout out;
  ASSERT_TRUE(ConnectData(&intruder, "127.0.0.2"));
  EXPECT_TRUE(intruder.WaitClosed());  // closed without an acknowledgement byte
  for (int i = 0; i < 100; ++i) {  // the send goes on
    ASSERT_TRUE(testkit::ReadDataFrame(first, &f));
    EXPECT_EQ(f.data, "abc");
  }
  TableState t = Table();
  EXPECT_EQ(t.running, 1);
  EXPECT_NE(out.Finish().find("Data connection for CARS refused: not from the client's peer\n"), std::string::npos);
}

// Connects to the unix-domain socket `path` from a child process running as
// `pw`'s uid: 0 when the server closed the connection without a byte, 1
// when it acknowledged it, other values when the child could not try.
int ConnectAsOtherUser(const std::string& path, const struct passwd* pw) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) _exit(2);
    struct timeval tv = {kWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b;
    ssize_t n = read(fd, &b, 1);
    _exit(n == 0 ? 0 : n == 1 ? 1 : 4);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(DataCon, UnixConnectionFromAnotherUidIsRefused) {
  const struct passwd* pw = getpwnam("nobody");
  if (geteuid() != 0 || !pw || pw->pw_uid == 0) GTEST_SKIP() << "needs root and a user nobody";
  struct passwd other = *pw;
  Socket first;
  int before = RunningSend('u', &first);
  ASSERT_FALSE(HasFailure());
  testkit::DataFrame f;
  // The socket is its owner's alone: another user cannot even connect.
  EXPECT_EQ(ConnectAsOtherUser(path_, &other), 2);
  // Opened up, the peer's uid still turns the connection away.
  ASSERT_EQ(chmod(path_.c_str(), 0777), 0);
  testkit::CaptureStdout out;
  int child = ConnectAsOtherUser(path_, &other);
  std::string log = out.Finish();  // before any check, so that failures show
  EXPECT_EQ(child, 0);             // closed without an acknowledgement byte
  EXPECT_NE(log.find("Data connection for CARS refused: not from the client's peer\n"), std::string::npos);
  for (int i = 0; i < 100; ++i) {  // the send goes on
    ASSERT_TRUE(testkit::ReadDataFrame(first, &f));
    EXPECT_EQ(f.data, "abc");
  }
  TableState t = Table();
  EXPECT_EQ(t.running, 1);
  EXPECT_EQ(t.dpcon, before);
}

TEST_F(DataCon, FirstConnectionFromAnotherPeerIsRefused) {
  Start();
  OpenTable('i');
  Socket intruder, own;
  testkit::CaptureStdout out;
  ASSERT_TRUE(ConnectData(&intruder, "127.0.0.2"));
  EXPECT_TRUE(intruder.WaitClosed());  // closed without an acknowledgement byte
  EXPECT_EQ(Table().dpcon, -1);
  EXPECT_NE(out.Finish().find("Data connection for CARS refused: not from the client's peer\n"), std::string::npos);
  // The client itself still connects.
  unsigned char b;
  ASSERT_TRUE(ConnectData(&own, "127.0.0.1"));
  ASSERT_TRUE(testkit::ReadAckByte(own, &b));
  EXPECT_EQ(b, (unsigned char)(Table().dpcon & 0xFF));
}

TEST_F(DataCon, FirstUnixConnectionFromAnotherUidIsRefused) {
  const struct passwd* pw = getpwnam("nobody");
  if (geteuid() != 0 || !pw || pw->pw_uid == 0) GTEST_SKIP() << "needs root and a user nobody";
  struct passwd other = *pw;
  Start();
  OpenTable('u');
  ASSERT_EQ(chmod(path_.c_str(), 0777), 0);
  testkit::CaptureStdout out;
  EXPECT_EQ(ConnectAsOtherUser(path_, &other), 0);
  std::string log = out.Finish();
  EXPECT_NE(log.find("Data connection for CARS refused: not from the client's peer\n"), std::string::npos) << log;
  EXPECT_EQ(Table().dpcon, -1);
}

TEST_F(DataCon, FailedAcceptDropsTheListeningSocket) {
  testkit::CaptureStdout out;
  Start();
  OpenTable();
  EXPECT_EQ(Table().entries, 3);
  Call(kBreak);
  TableState t = Table();  // the poll saw the broken socket before this request
  EXPECT_EQ(t.dplisten, -1);
  EXPECT_EQ(t.entries, 2);
  EXPECT_EQ(t.dpcon, -1);
  EXPECT_NE(out.Finish().find("accept() failed for YOE connection: errno="), std::string::npos);
  Call(kEcho, "still served");
}

}  // namespace qvzul_test
