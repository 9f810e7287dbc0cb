// The get engine's call blocks and senders: the frames on the data
// connection (compressed, raw, end of data, hidden fill spans), the
// acknowledgement byte, a client that goes away, the in-process tunnel, the
// release of a call block at thread exit, the close at the end of a read,
// and the evaluation plan of a WHERE context.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hs.h"
#include "hscmp.h"
#include "qverr.h"
#include "qvget.h"
#include "qvsock.h"
#include "testkit.h"
#include "wh.h"

namespace qvsend_test {

// A function of any type as an address, to compare plans by.
template <typename F>
const void* Fn(F f) {
  return reinterpret_cast<const void*>(f);
}

using Bytes = std::vector<unsigned char>;

Bytes Word(int32_t v) {
  Bytes b(4);
  memcpy(b.data(), &v, 4);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A row of the send buffer: its row number, then the data.
Bytes Row(hs_obsno_t obsno, const std::string& data) {
  Bytes b(8);
  memcpy(b.data(), &obsno, 8);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// An open table with no storage behind it, its data connection one end of
// a socket pair whose other end plays the client; rows of 6 bytes.
class Sender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);  // the thread-exit hooks
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    yoe_.dp.dpcon = sv[0];
    client_ = sv[1];
    yoe_.dp.dplisten = -1;
    yoe_.dp.dpobslen = 6;
    yoe_.dp.wirblkfac = 4;
    yoe_.memname.len = 4;
    memcpy(yoe_.memname.name, "MEMB", 4);
    hdr_.obslen = 6;
    hdr_.blocksize = 512;
    fid_.xoehdr = &hdr_;
    yoe_.fid = &fid_;
    pthread_mutex_init(&yoe_.dp.dplock, nullptr);
    pthread_mutex_init(&getcp_.lock, nullptr);
    pthread_cond_init(&getcp_.dataReady, nullptr);
    hslinit(&getcp_.readyList);
    getcp_.sendeof = qvsneof;
    getcp_.closedp = SyncClose;
    yoe_.getctx = &getcp_;
  }
  void TearDown() override {
    if (yoe_.dp.dpcon >= 0) close(yoe_.dp.dpcon);
    if (client_ >= 0) close(client_);
    pthread_cond_destroy(&getcp_.dataReady);
    pthread_mutex_destroy(&getcp_.lock);
    pthread_mutex_destroy(&yoe_.dp.dplock);
    qvsyncclose_ms = QV_SYNCCLOSE_MS;
  }
  // A block made as the reading thread makes it, kept by the test.
  QV_CP* Block(int32_t options = 0) {
    QV_CP* cp = nullptr;
    EXPECT_EQ(InitCallBlk(&yoe_, options | QV_CP_KEEP, &cp), 0);
    return cp;
  }
  void Done(QV_CP* cp) {
    cp->flags &= ~QV_CP_ACTIVE;
    cp->flags |= QV_CP_SHARED;  // the test closes the connection itself
    FreeCallBlk(cp);
  }
  static void Fill(QV_CP* cp, const std::vector<Bytes>& rows) {
    for (const Bytes& r : rows) {
      memcpy(cp->combuf + cp->comoffset, r.data(), r.size());
      cp->comoffset += (int32_t)r.size();
      ++cp->numobs;
    }
  }
  // Everything the client has received so far.
  Bytes Received() {
    Bytes out;
    unsigned char buf[4096];
    for (;;) {
      ssize_t n = recv(client_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  void Ack(std::initializer_list<unsigned char> bytes) {
    Bytes b(bytes);
    ASSERT_EQ(write(client_, b.data(), b.size()), (ssize_t)b.size());
  }

  DA_XOEHEAD hdr_{};
  DA_FID fid_{};
  QV_YOEHDL yoe_{};
  QV_GETCP getcp_{};
  int client_ = -1;
};

// ------------------------------------------------------------ frames

TEST_F(Sender, FramesOnTheWire) {
  const Bytes r1 = Row(1, "AAAAAA"), r2 = Row(2, "AAAAAA");
  // Rows without runs and with escape bytes: their compressed form does
  // not fit in a full buffer's room.
  std::vector<Bytes> odd;
  for (hs_obsno_t r = 0x0807060504030201; odd.size() < 4; r += 0x1111111111111111) odd.push_back(Row(r, "x\x19y\x19z\x19"));
  const Bytes r3 = odd[0];
  struct Case {
    const char* what;
    bool compress;
    std::vector<Bytes> rows;
  };
  for (const Case& c : std::vector<Case>{{"raw table", false, {r1, r3}},
                                         {"compressible rows", true, {r1, r2}},
                                         {"rows that do not compress", true, odd}}) {
    SCOPED_TRACE(c.what);
    yoe_.dp.wircompfp = c.compress ? hsrcmp1 : nullptr;
    QV_CP* cp = Block();
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->sendblock, c.compress ? SendCompressed : SendUncompressed);
    EXPECT_EQ(cp->comobslen, 14);
    EXPECT_EQ(cp->comsize, 4 * 14);
    Fill(cp, c.rows);
    Bytes raw;
    for (const Bytes& r : c.rows) raw.insert(raw.end(), r.begin(), r.end());
    ASSERT_EQ(SendLast(cp), 0);
    EXPECT_EQ(cp->comoffset, 0);
    EXPECT_EQ(cp->numobs, 0);
    Bytes got = Received();
    ASSERT_GE(got.size(), 8u);
    int32_t len;
    memcpy(&len, got.data(), 4);
    EXPECT_EQ(Bytes(got.end() - 4, got.end()), Word(0)) << "end-of-data word";
    Bytes body(got.begin() + 4, got.end() - 4);
    if (c.compress && c.rows.size() == 2) {
      ASSERT_GT(len, 0);
      ASSERT_EQ(body.size(), (size_t)len);
      EXPECT_LT(len, (int32_t)raw.size());
      Bytes back(raw.size());
      EXPECT_EQ(hsrcmp1(1, back.data(), body.data(), (int)back.size(), len), (int)raw.size());
      EXPECT_EQ(back, raw);
    } else {
      EXPECT_EQ(got, Cat({Word(-(int32_t)raw.size()), raw, Word(0)}));
    }
    Done(cp);
  }
}

TEST_F(Sender, FillSpansAreOverwrittenBeforeSending) {
  QV_DFILL spans[2] = {{1, 2}, {5, 1}};
  yoe_.wire.drctx.dfills = spans;
  yoe_.wire.drctx.fillcnt = yoe_.wire.drctx.fillmax = 2;
  QV_CP* cp = Block();
  Fill(cp, {Row(7, "abcdef"), Row(8, "ghijkl")});
  ASSERT_EQ(cp->sendblock(cp), 0);
  EXPECT_EQ(Received(), Cat({Word(-28), Row(7, "a\x66\x66" "de\x66"), Row(8, "g\x66\x66" "jk\x66")}));
  Done(cp);
  yoe_.wire.drctx.dfills = nullptr;
  yoe_.wire.drctx.fillcnt = yoe_.wire.drctx.fillmax = 0;
}

TEST_F(Sender, AnEmptyBufferIsRefused) {
  for (auto* comp : {static_cast<qv_cprsfp_t>(nullptr), static_cast<qv_cprsfp_t>(hsrcmp1)}) {
    yoe_.dp.wircompfp = comp;
    QV_CP* cp = Block();
    testkit::CaptureStdout out;
    EXPECT_EQ(cp->sendblock(cp), QV_RC_EMPTYSEND);
    EXPECT_NE(out.Finish().find(comp ? "0 length SendCompressed" : "0 length SendUncompressed"), std::string::npos);
    EXPECT_TRUE(Received().empty());
    Done(cp);
  }
}

// ------------------------------------------------------------ acknowledged mode

TEST_F(Sender, AcknowledgementBytes) {
  yoe_.flags |= QV_YOE_EODACK;
  struct Case {
    const char* what;
    Bytes ack;
    bool closeclient;
    int32_t rc;
  };
  for (const Case& c : std::vector<Case>{{"go on", {0}, false, 0},
                                         {"stop", {1}, false, QV_RC_SYNCSTOP},
                                         {"garbage", {0x7f}, false, QV_RC_SYNCSTOP},
                                         {"client closed", {}, true, QV_RC_SYNCSTOP}}) {
    SCOPED_TRACE(c.what);
    QV_CP* cp = Block();
    EXPECT_EQ(yoe_.rd.syncerr, 0);
    Fill(cp, {Row(1, "qwerty")});
    if (!c.ack.empty()) {
      ASSERT_EQ(write(client_, c.ack.data(), c.ack.size()), (ssize_t)c.ack.size());
    }
    if (c.closeclient) shutdown(client_, SHUT_WR);
    EXPECT_EQ(cp->sendblock(cp), c.rc);
    EXPECT_EQ(yoe_.rd.syncerr, c.rc);
    EXPECT_EQ(Received(), Cat({Word(-14), Row(1, "qwerty")}));
    Done(cp);
  }
}

TEST_F(Sender, AFailedAcknowledgementReadIsAFailure) {
  yoe_.flags |= QV_YOE_EODACK;
  int saved = yoe_.dp.dpcon;
  yoe_.dp.dpcon = -1;
  EXPECT_EQ(SyncGet(&yoe_), QV_RC_DATACON);
  EXPECT_EQ(yoe_.rd.syncerr, QV_RC_DATACON);
  yoe_.dp.dpcon = saved;
}

// After the client's stop byte the senders of a shared connection send no
// more, the raw sender as the compressing one.
TEST_F(Sender, NoMoreBuffersAfterTheClientStopped) {
  yoe_.flags |= QV_YOE_EODACK;
  for (auto* comp : {static_cast<qv_cprsfp_t>(nullptr), static_cast<qv_cprsfp_t>(hsrcmp1)}) {
    SCOPED_TRACE(comp ? "compressed" : "raw");
    yoe_.dp.wircompfp = comp;
    QV_CP* a = Block(QV_CP_SHARED);
    QV_CP* b = Block(QV_CP_SHARED);
    Fill(a, {Row(1, "zzzzzz")});
    Fill(b, {Row(2, "yyyyyy")});
    Ack({5});
    EXPECT_EQ(a->sendblock(a), QV_RC_SYNCSTOP);
    Received();
    EXPECT_EQ(b->sendblock(b), QV_RC_SYNCSTOP);
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(yoe_.dp.dplocktid, 0);
    Done(a);
    Done(b);
  }
}

TEST_F(Sender, EndOfDataSkipsQueuedZeroBytes) {
  yoe_.flags |= QV_YOE_EODACK;
  Ack({0, 0, 0, 9});
  EXPECT_EQ(qvsneof(&yoe_), 0);
  EXPECT_EQ(Received(), Word(0));
  Ack({0});
  shutdown(client_, SHUT_WR);
  EXPECT_EQ(qvsneof(&yoe_), QV_RC_DATACON);
}

// ------------------------------------------------------------ a client that goes away

TEST_F(Sender, ClientGoneAndWriteFailure) {
  QV_CP* cp = Block();
  Fill(cp, {Row(1, "abcdef")});
  close(client_);
  client_ = -1;
  EXPECT_EQ(cp->sendblock(cp), QV_RC_CLIENTGONE);
  EXPECT_EQ(cp->comoffset, 14) << "a buffer that failed stays in the block";

  // A descriptor that cannot be written: the failure is logged with the
  // system error.
  close(yoe_.dp.dpcon);
  yoe_.dp.dpcon = open("/dev/null", O_RDONLY | O_CLOEXEC);
  testkit::CaptureStderr err;
  EXPECT_EQ(cp->sendblock(cp), QV_RC_DATACON);
  EXPECT_NE(err.Finish().find("Socket write failed"), std::string::npos);
  Done(cp);
}

// ------------------------------------------------------------ a client that stays silent

// Past the client wait limit every wait on a silent client fails with the
// limit's status: the acknowledgement of a buffer, the acknowledgement of
// the end of the data, and a write the client does not take (a buffer
// bigger than the socket holds).  The connection is shut down: the client
// sees its end after what was sent.
TEST_F(Sender, ASilentClientIsGivenUpAtTheLimit) {
  qvclientwait_ms = 200;
  for (const char* what : {"acknowledgement", "end of data", "write"}) {
    SCOPED_TRACE(what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    close(yoe_.dp.dpcon);
    close(client_);
    yoe_.dp.dpcon = sv[0];
    client_ = sv[1];
    qvdplimit(yoe_.dp.dpcon);
    const bool write = std::string(what) == "write";
    yoe_.flags = write ? 0 : QV_YOE_EODACK;
    yoe_.rd.syncerr = 0;
    testkit::CaptureStdout out;
    int32_t rc = 0;
    if (write) {
      QV_CP* cp = Block();
      for (int i = 0; i < 100000 && rc == 0; ++i) {  // at most 1.4 MB, well above a socket's room
        Fill(cp, {Row(1, "qwerty")});
        rc = cp->sendblock(cp);
      }
      Done(cp);
    } else {
      rc = std::string(what) == "acknowledgement" ? SyncGet(&yoe_) : qvsneof(&yoe_);
    }
    EXPECT_EQ(rc, QV_RC_CLIENTWAIT);
    EXPECT_NE(out.Finish().find("Client wait limit of 200 ms passed on the data connection: Member=MEMB\n"),
              std::string::npos);
    Received();
    char b;
    EXPECT_EQ(recv(client_, &b, 1, MSG_DONTWAIT), 0) << "the connection is shut down";
  }
  qvclientwait_ms = QV_CLIENTWAIT_S * 1000;
}

// ------------------------------------------------------------ row locks

struct LockLog {
  std::vector<hs_obsno_t> locked;
  int unlall = 0;
  int32_t unlallrc = 0;
};
LockLog* gLocks = nullptr;

int32_t AddLock(QV_YOEHDL*, hs_obsno_t r) {
  gLocks->locked.push_back(r);
  return r == 2 ? 883 : r == 9 ? (int32_t)0x80000370 : 0;
}
int32_t UnlockAll(QV_YOEHDL*) {
  ++gLocks->unlall;
  return gLocks->unlallrc;
}

TEST_F(Sender, RowsLockedByOthersArriveNegative) {
  LockLog log;
  gLocks = &log;
  PLM_LMT* fake = reinterpret_cast<PLM_LMT*>(&log);
  yoe_.rlctx.lmt = fake;
  yoe_.rlctx.addlockfp = AddLock;
  yoe_.rlctx.unlallfp = UnlockAll;
  yoe_.flags |= QV_YOE_LOCKROWS | QV_YOE_EODACK;
  QV_CP* cp = Block();
  EXPECT_EQ(cp->obsperbuf, 1) << "one row per buffer when rows are locked";
  // The rows come from a reader that still holds its read share (there is
  // no storage to read a row again from).
  for (hs_obsno_t r : {1, 2}) {
    cp->share = 1;
    Fill(cp, {Row(r, "rowrow")});
    Ack({0});
    EXPECT_EQ(cp->sendblock(cp), 0);
  }
  EXPECT_EQ(Received(), Cat({Word(-14), Row(1, "rowrow"), Word(-14), Row(-2, "rowrow")}));
  EXPECT_EQ(log.locked, (std::vector<hs_obsno_t>{1, 2}));
  EXPECT_EQ(log.unlall, 2) << "the locks of a buffer go with its acknowledgement";

  // A lock failure sends nothing and leaves dplock free.
  cp->share = 1;
  Fill(cp, {Row(9, "rowrow")});
  EXPECT_EQ(cp->sendblock(cp), (int32_t)0x80000370);
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(yoe_.dp.dplocktid, 0);
  EXPECT_EQ(pthread_mutex_trylock(&yoe_.dp.dplock), 0);
  pthread_mutex_unlock(&yoe_.dp.dplock);

  // An unlock failure replaces the acknowledgement's result.
  cp->comoffset = cp->numobs = 0;
  Fill(cp, {Row(3, "rowrow")});
  log.unlallrc = (int32_t)0x80000372;
  Ack({0});
  testkit::CaptureStdout out;
  EXPECT_EQ(cp->sendblock(cp), (int32_t)0x80000372);
  const std::string logged = out.Finish();
  EXPECT_NE(logged.find("Failed to clear locked set: Member=MEMB"), std::string::npos);
  char* text = nullptr;
  qvmkerr(&text, (int32_t)0x80000372, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(logged.find(std::string("Reason=") + text + "\n"), std::string::npos)
      << "the unlock's failure is named, not the acknowledgement's: " << logged;
  Done(cp);
  yoe_.rlctx = QV_RLCTX{};
  gLocks = nullptr;
}

// ------------------------------------------------------------ end of a read

TEST_F(Sender, SyncCloseByOutcome) {
  struct Case {
    const char* what;
    bool acked;
    int32_t dprc;
    bool staysopen;
  };
  qvsyncclose_ms = 50;
  for (const Case& c : std::vector<Case>{{"acknowledged success", true, 0, true},
                                         {"acknowledged warning", true, 775, true},
                                         {"acknowledged failure", true, QV_RC_DATACON, false},
                                         {"plain warning", false, 775, false},
                                         {"plain success, client silent", false, 0, false}}) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    yoe_.dp.dpcon = sv[0];
    yoe_.flags = c.acked ? QV_YOE_EODACK : 0;
    yoe_.dp.dprc = c.dprc;
    SyncClose(&yoe_);  // a client that never closes no longer holds the close up
    EXPECT_EQ(yoe_.dp.dpcon >= 0, c.staysopen);
    if (yoe_.dp.dpcon >= 0) close(yoe_.dp.dpcon);
    yoe_.dp.dpcon = -1;
    close(sv[1]);
  }
  // After a plain successful read the client's bytes are drained until it
  // closes its side.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  yoe_.dp.dpcon = sv[0];
  yoe_.flags = 0;
  yoe_.dp.dprc = 0;
  qvsyncclose_ms = 600000;
  std::string junk(1000, 'j');
  ASSERT_EQ(write(sv[1], junk.data(), junk.size()), (ssize_t)junk.size());
  close(sv[1]);
  SyncClose(&yoe_);
  EXPECT_EQ(yoe_.dp.dpcon, -1);
}

// ------------------------------------------------------------ thread exit

struct ThreadRun {
  QV_YOEHDL* yoe;
  int32_t dprc;      // set before the block is made
  bool finish;       // the reader ends through its own end
  bool holddp;       // the thread exits holding dplock
};

void* Reader(void* p) {
  ThreadRun* t = static_cast<ThreadRun*>(p);
  QV_CP* cp = nullptr;
  if (InitCallBlk(t->yoe, 0, &cp) != 0) return nullptr;
  t->yoe->dp.dprc = t->dprc;
  if (t->holddp) {
    pthread_mutex_lock(&t->yoe->dp.dplock);
    t->yoe->dp.dplocktid = gettid();
  }
  if (t->finish) cp->flags &= ~QV_CP_ACTIVE;
  return nullptr;
}

TEST_F(Sender, ThreadExitReleasesTheBlock) {
  struct Case {
    const char* what;
    ThreadRun run;
    int32_t dprc;
    int interrupt;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"abandoned", {&yoe_, 0, false, true}, QV_RC_ABANDONED, 1, nullptr},
      {"finished", {&yoe_, 0, true, false}, 0, 0, nullptr},
      {"failed", {&yoe_, QV_RC_DATACON, true, false}, QV_RC_DATACON, 0, "Error terminated request(519): Member=MEMB"},
      {"client gone", {&yoe_, QV_RC_CLIENTGONE, true, false}, QV_RC_CLIENTGONE, 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    if (yoe_.dp.dpcon >= 0) close(yoe_.dp.dpcon);
    yoe_.dp.dpcon = sv[0];
    yoe_.dp.interrupt = 0;
    yoe_.dp.dprc = 0;
    qvsyncclose_ms = 50;
    getcp_.lastrc = 0;
    ThreadRun run = c.run;
    testkit::CaptureStdout out;
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, nullptr, Reader, &run), 0);
    pthread_join(th, nullptr);
    std::string log = out.Finish();
    EXPECT_EQ(yoe_.dp.dprc, c.dprc);
    EXPECT_EQ(yoe_.dp.interrupt, c.interrupt);
    if (c.dprc == QV_RC_ABANDONED) {
      // The consumer is told of a failure, not of the stop it asks for.
      EXPECT_EQ(getcp_.lastrc, QV_RC_THREADFAULT);
    }
    EXPECT_EQ(log.find("Error terminated request") != std::string::npos, c.log != nullptr) << log;
    if (c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    EXPECT_EQ(yoe_.dp.dpcon, -1) << "the data path is closed with the block";
    EXPECT_EQ(yoe_.dp.dplocktid, 0);
    EXPECT_EQ(pthread_mutex_trylock(&yoe_.dp.dplock), 0) << "no dplock left held";
    pthread_mutex_unlock(&yoe_.dp.dplock);
    close(sv[1]);
  }
}

// ------------------------------------------------------------ tunnel

TEST_F(Sender, TunnelHandsBuffersToTheConsumer) {
  yoe_.flags |= QV_YOE_TUNNEL;
  getcp_.sendeof = SendTunnelEOF;
  getcp_.closedp = CloseTunnel;
  std::vector<hs_obsno_t> produced;
  int32_t last = -1;
  std::thread producer([&] {
    QV_CP* cp = nullptr;
    ASSERT_EQ(InitCallBlk(&yoe_, 0, &cp), 0);
    EXPECT_EQ(cp->sendblock, SendTunnel);
    for (hs_obsno_t r = 1; r <= 5; ++r) {
      Fill(cp, {Row(r, "tunnel")});
      if (cp->numobs == cp->obsperbuf && cp->sendblock(cp) != 0) return;
    }
    last = SendLast(cp);
    cp->flags &= ~QV_CP_ACTIVE;
  });
  // The consumer: take each queued block's rows, unlink it and wake its
  // producer, until the end of data.
  std::vector<hs_obsno_t> got;
  pthread_mutex_lock(&getcp_.lock);
  for (;;) {
    while (hslempty(&getcp_.readyList) && getcp_.lastrc == 0) {
      ++getcp_.waiters;
      pthread_cond_wait(&getcp_.dataReady, &getcp_.lock);
      --getcp_.waiters;
    }
    if (hslempty(&getcp_.readyList)) break;
    QV_CP* cp = reinterpret_cast<QV_CP*>(getcp_.readyList.next);
    for (int i = 0; i < cp->numobs; ++i) {
      hs_obsno_t r;
      memcpy(&r, cp->combuf + (size_t)i * cp->comobslen, 8);
      got.push_back(r);
    }
    hslunlink(&cp->list);
    hslinit(&cp->list);
    pthread_cond_signal(&cp->bufferEmpty);
  }
  int32_t end = getcp_.lastrc;
  pthread_mutex_unlock(&getcp_.lock);
  producer.join();
  EXPECT_EQ(got, (std::vector<hs_obsno_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(end, QV_RC_TUNNELEOD);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(getcp_.lastrc, QV_RC_TUNNELEOD) << "the close keeps the end state";
}

// ------------------------------------------------------------ call blocks

TEST_F(Sender, CursorAndSendBufferSizes) {
  QVDGCB gcb{};
  gcb.seqiobufmin = 1000;
  gcb.raniobufmin = 100;
  yoe_.gcb = &gcb;
  yoe_.rd.iobufsize = 0;
  hdr_.obslen = 6;
  hdr_.blocksize = 512;
  struct Case {
    const char* what;
    uint32_t hflags;
    int32_t options;
    int32_t blksize;
    int32_t blkfac;
  };
  hdr_.transfersize = 3000;
  hdr_.transferfactor = 500;
  for (const Case& c : std::vector<Case>{{"sequential", 0, 0, 512, 85},
                                         {"random, at least a block", 0, QV_CP_RANDOM, 512, 85},
                                         {"transfer size", DA_XOE_TRANSFER, 0, 3000, 500},
                                         {"transfer size, random access", DA_XOE_TRANSFER, QV_CP_RANDOM, 512, 85}}) {
    SCOPED_TRACE(c.what);
    hdr_.flags = c.hflags;
    QV_CP* cp = Block(c.options);
    EXPECT_EQ(cp->blksize, c.blksize);
    EXPECT_EQ(cp->blkfac, c.blkfac);
    EXPECT_EQ(cp->obsperbuf, 4);
    EXPECT_EQ(cp->combuf, cp->workbuf + 4 * 8);
    EXPECT_NE(cp->flags & QV_CP_ACTIVE, 0);
    Done(cp);
  }
  yoe_.gcb = nullptr;
}

// ------------------------------------------------------------ evaluation plan

// A member table with its row header, and an open table that evaluates
// with up to `threads` threads.
struct PlanTable {
  explicit PlanTable(int32_t threads) {
    fid.xoehdr = &hdr;
    yoe.wh.whthreads = threads;
  }
  DA_XOEHEAD hdr{};
  DA_FID fid{};
  QV_YOEHDL yoe{};
};

TEST(EvalPlan, EveryContextKind) {
  PlanTable pt(8);
  DA_XOEHEAD& hdr = pt.hdr;
  DA_FID& fid = pt.fid;
  QV_YOEHDL& yoe = pt.yoe;
  QV_BYCTX by{};
  struct Case {
    const char* what;
    int32_t whflags;
    bool partitioned;  // the header has a partition size
    int32_t numpart;
    bool byctx;
    int32_t opnmode;
    int fakewh;
    qv_cpunit_t unit;
    qv_workfp_t work;
    const void* eval;  // the evaluation function, whatever its kind
    int32_t cpflags;  // -1: unchanged
    int32_t threads;
    int32_t nfalse;
  };
  const std::vector<Case> cases = {
      {"EVAL1 by segments", WH_EVAL1, false, 1, false, 0, 0, QV_CPUSEGS, ParallelEval1, Fn(EvalList), 0x32, 5, 0},
      {"EVAL1 by partitions", WH_EVAL1, true, 3, true, 0, 0, QV_CPUPARTS, DataPartEval1, Fn(EvalList), 0xb2, 3, 0},
      {"EVAL1 with a segment list", WH_EVAL1 | WH_SEGLIST, true, 3, false, 0, 0, QV_CPUSEGS, ParallelEval1,
       Fn(EvalList), 0x32, 5, 0},
      {"EVAL1, one partition", WH_EVAL1, true, 1, false, 0, 0, QV_CPUSEGS, ParallelEval1, Fn(EvalList), 0x32, 5, 0},
      {"EVAL3", WH_EVAL3, false, 1, false, 0, 0, QV_CPURANGE3, ParallelEval34, Fn(EvalObsvec), 0x34, 2, 0},
      {"EVAL4 with BY", WH_EVAL4, false, 1, true, 0, 0, QV_CPURANGE4, ParallelEval34, Fn(EvalObsvec), 0xb4, 2, 0},
      {"EVAL2", WH_EVAL2, false, 1, false, 0, 0, QV_CPUSEGS, ParallelEval2, Fn(EvalPhase2), 0x12, 5, 0},
      {"TRUE, raw cursor", WH_TRUE, false, 1, false, 0x2000, 0, QV_CPUSEGS, ParallelEval2, Fn(SendAll), 0x32, 5, 0},
      {"made-up WHERE, partitioned", 0, true, 12, false, 0, 1, QV_CPUPARTS, DataPartEval2, Fn(SendAll), 0x12, 8, 0},
      {"EVAL2, one partition", WH_EVAL2, true, 1, true, 0, 0, QV_CPUSEGS, ParallelEval2, Fn(EvalPhase2), 0x92, 5, 0},
      {"FALSE", WH_FALSE, false, 1, false, 0, 0, QV_CPUOTHER, nullptr, nullptr, -1, 0, 1},
      {"undecided", WH_NONE, false, 1, false, 0, 0, QV_CPUOTHER, nullptr, nullptr, -1, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hdr.partsize = c.partitioned ? 4096 : 0;
    hdr.partfactor = 64;
    hdr.idxsegsize = 32;
    yoe.byctx = c.byctx ? &by : nullptr;
    yoe.opnmode = c.opnmode;
    yoe.wh.fakewh = c.fakewh;
    QV_WHCTX wp{};
    wp.mfid = &fid;
    wp.whflags = c.whflags;
    wp.numseg = 5;
    wp.numpart = c.numpart;
    wp.partno = 7;
    wp.cpflags = 0x5a5;
    int32_t threads = -1, nfalse = 0;
    ASSERT_EQ(InitPmem(&yoe, &wp, &threads, &nfalse), 0);
    EXPECT_EQ(wp.workunit, c.unit);
    EXPECT_EQ(wp.workfp, c.work);
    EXPECT_EQ(Fn(wp.evalfp), c.eval);
    EXPECT_EQ(wp.cpflags, c.cpflags < 0 ? 0x5a5 : c.cpflags);
    EXPECT_EQ(threads, c.threads);
    EXPECT_EQ(nfalse, c.nfalse);
    EXPECT_EQ(wp.prepflags, 0x2000);
    if (c.unit == QV_CPUPARTS) {
      EXPECT_EQ(wp.partno, 0);
    }
  }
  // A context without a member table needs no thread.
  QV_WHCTX none{};
  int32_t threads = -1, nfalse = 0;
  EXPECT_EQ(InitPmem(&yoe, &none, &threads, &nfalse), 0);
  EXPECT_EQ(threads, 0);
}

TEST(EvalPlan, ScanSumsThreadsAndAllFalseNeedsNone) {
  PlanTable pt(4);
  DA_FID& fid = pt.fid;
  QV_YOEHDL& yoe = pt.yoe;
  QV_WHCTX wc[3]{};
  for (QV_WHCTX& w : wc) {
    w.mfid = &fid;
    w.numseg = 3;
  }
  yoe.wh.whctx = wc;
  yoe.wh.numwhc = 3;
  yoe.wh.firstwhx = 0;
  yoe.wh.lastwhx = 2;
  wc[0].whflags = WH_EVAL1;
  wc[1].whflags = WH_FALSE;
  wc[2].whflags = WH_EVAL3;
  ASSERT_EQ(InitPscan(&yoe), 0);
  EXPECT_EQ(yoe.wh.tsctx.nthreads, 3 + 0 + 2);
  ASSERT_EQ(InitThreads(&yoe), 0);
  EXPECT_EQ(yoe.wh.tsctx.tpballoc, 5);
  QV_TPB* kept = yoe.wh.tsctx.tpbvec;
  for (QV_WHCTX& w : wc) w.whflags = WH_FALSE;
  ASSERT_EQ(InitPscan(&yoe), 0);
  EXPECT_EQ(yoe.wh.tsctx.nthreads, 0);
  ASSERT_EQ(InitThreads(&yoe), 0);
  EXPECT_EQ(yoe.wh.tsctx.tpbvec, kept) << "a large enough vector is kept";
  qvfrtsc(&yoe);
  EXPECT_EQ(yoe.wh.tsctx.tpbvec, nullptr);
  EXPECT_EQ(yoe.wh.tsctx.tpballoc, 0);
}

}  // namespace qvsend_test
