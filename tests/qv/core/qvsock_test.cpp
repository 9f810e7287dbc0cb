// Socket I/O of the server core: exact reads and writes, the error reply and
// its codes, the keep-alive, enciphered bodies, the end-of-data mark, port
// binding, unix-domain listening sockets, the secondary accept and the poll
// table.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "qvtbl.h"
#include "qvsock.h"
#include "qvtest.h"
#include "testkit.h"
#include "tkwire.h"
#include "tkworker.h"
#include "zcrypt.h"

namespace qvsock_test {

using testkit::Socket;

// Puts one reply word into wire order, low byte first, so the expected replies below can be
// spelled as concatenated words.
std::string LE(int32_t v) {
  std::string s;
  testkit::PutLE32(&s, v);
  return s;
}

// A master block whose request socket is one end of a socketpair; the test
// speaks on the other.
class Sock : public qvtest::GcbTest {
 protected:
  void SetUp() override {
    GcbTest::SetUp();
    // A write to a closed peer would otherwise kill the test program with SIGPIPE; ignored, it
    // comes back as EPIPE, which the tests for a gone peer rely on.
    signal(SIGPIPE, SIG_IGN);
    g_ = Master();
    // Nine bytes are the name padded with blanks to eight, plus its null. The disconnect message
    // checked further down shows the padding too.
    memcpy(g_->user, "ALICE   ", 9);
    Socket theirs;
    ASSERT_TRUE(testkit::SocketPair(&client_, &theirs));
    // release() gives up ownership, so the descriptor stays open in the master block when theirs
    // goes out of scope.
    g_->cs_zul = theirs.release();
  }
  // Sends the error reply for (rc, auxrc, errbuf) and reads it back.
  void ErrorReply(int32_t rc, int32_t auxrc, const char* errbuf, testkit::ReplyHeader* h, testkit::ErrorReply* e) {
    DS_HDR_METHOD hdr = {5, 12, {' ', ' ', ' ', ' '}};
    // The text goes in as a heap copy, because the reply takes it over and must leave the pointer
    // null. A null errbuf makes the reply find its own text from rc and auxrc.
    QV_METPB pb = {g_, &hdr, rc, auxrc, errbuf ? strdup(errbuf) : nullptr};
    qvsnerr(&pb);
    EXPECT_EQ(pb.errbuf, nullptr);
    // ASSERT needs a function returning void, so the parts of the reply come back through h and e.
    ASSERT_TRUE(testkit::ReadErrorReply(client_, h, e));
  }
  QVDGCB* g_ = nullptr;
  Socket client_;
};

TEST_F(Sock, ErrorReplyBytes) {
  DS_HDR_METHOD hdr = {5, 12, {' ', ' ', ' ', ' '}};
  QV_METPB pb = {g_, &hdr, (int32_t)0x80000327, 0, strdup("abc")};
  // The flag is set beforehand to show that an error reply also answers an asynchronous request
  // and clears it.
  g_->flags = QV_GCB_ASYNCRUN;
  qvsnerr(&pb);
  EXPECT_EQ(pb.errbuf, nullptr);
  EXPECT_EQ(g_->flags & QV_GCB_ASYNCRUN, 0);
  std::string bytes;
  ASSERT_TRUE(client_.ReadExact(28, &bytes));
  // The second word is the whole length: five words of 4 bytes, a 4-byte text length and 4 bytes
  // of text make 28. The text length is high byte first, unlike the words, and counts the null.
  // The literal is split after \x04 because a, b and c would be read as further hex digits, and
  // the 8 is needed because it holds nulls.
  EXPECT_EQ(bytes, LE(16) + LE(28) + "RPLY" + LE((int32_t)0x80000327) + LE(2) + std::string("\0\0\0\x04" "abc\0", 8));
}

TEST_F(Sock, ErrorReplyCodeAndClass) {
  // A status with a code of its own is translated, and others pass through unchanged, as
  // 0x80000327 does. The whole status is matched: 0x00000305 becomes 1502 but 0x20000305 stays as
  // it is. In these cases the class follows the top digit: 8 gives 2, 2 gives 4, 0 gives 1, and a
  // zero status gives 0.
  struct Case {
    uint32_t rc;
    int32_t rcode;
    int32_t rclass;
  } cases[] = {
      {0x00000000, 0, 0},         {0x80000225, 2104, 2},       {0x80000240, 2153, 2},
      {0x80000355, 2549, 2},      {0x8000033F, 2550, 2},       {0x80000340, 2548, 2},
      {0x00000305, 1502, 1},      {0x8000037E, 2551, 2},       {0x80000523, 1513, 2},
      {0x80000327, (int32_t)0x80000327, 2},                    {0x20000305, 0x20000305, 4},
      {0x00000517, 0x00000517, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.rc);
    testkit::ReplyHeader h;
    testkit::ErrorReply e;
    ErrorReply((int32_t)c.rc, 0, "x", &h, &e);
    EXPECT_EQ(h.rcode, c.rcode);
    EXPECT_EQ(h.rclass, c.rclass);
    EXPECT_EQ(e.text, "x");
  }
}

TEST_F(Sock, ErrorReplyTextFromTheCatalog) {
  // With no text supplied, the message for rc is used, and a nonzero auxiliary status adds its own
  // message in parentheses.
  struct Case {
    uint32_t rc, aux;
    std::string text;
  } cases[] = {
      {0x80000327, 0, "The request identifier is not served."},
      {0x80000327, 0x8000034c, "The request identifier is not served.(Out of memory in the server.)"},
      {0x80000333, 0, "The data connection failed."},
      {0x80000344, 0, "The request body was not read."},
  };
  for (const Case& c : cases) {
    testkit::ReplyHeader h;
    testkit::ErrorReply e;
    ErrorReply((int32_t)c.rc, (int32_t)c.aux, nullptr, &h, &e);
    EXPECT_EQ(e.text, c.text);
    // The length counts the closing null, and the reply adds 24 bytes in front. "The data
    // connection failed." has 27 characters, so msglen is 28 and the reply length 52.
    EXPECT_EQ(e.msglen, (int32_t)c.text.size() + 1);
    EXPECT_EQ(h.len, 24 + e.msglen);
  }
  // A status of another group goes through the formatter.
  testkit::ReplyHeader h;
  testkit::ErrorReply e;
  ErrorReply((int32_t)0x80010003, 0, nullptr, &h, &e);
  // Looks for the message inside the text, since the formatter may put more around it.
  EXPECT_NE(e.text.find("Memory or the message catalog was not available."), std::string::npos) << e.text;
}

// When the reply buffer cannot grow, a short reply with the text cut goes
// out; nothing is written past the buffer.
TEST_F(Sock, ErrorReplyWhenTheReplyBufferCannotGrow) {
  std::string big(5000, 'x');
  testkit::ReplyHeader h;
  testkit::ErrorReply e;
  {
    // The inner block ends the life of this object, so the second reply below is built with
    // allocation working again.
    qvtest::FailingAlloc fail(1);
    ErrorReply((int32_t)0x8000035d, 0, big.c_str(), &h, &e);
  }
  // 255 characters of the text and the closing null. The length word must describe the cut text,
  // or the client would wait for bytes that never come.
  EXPECT_EQ(e.msglen, 256);
  EXPECT_EQ(e.text, std::string(255, 'x'));
  EXPECT_EQ(h.len, 24 + 256);
  // The next reply that fits is whole again.
  ErrorReply((int32_t)0x8000035d, 0, big.c_str(), &h, &e);
  EXPECT_EQ(e.text, big);
}

TEST_F(Sock, KeepAliveBytes) {
  EXPECT_EQ(qvping(g_), 0);
  std::string bytes;
  ASSERT_TRUE(client_.ReadExact(20, &bytes));
  // A bare header of five words with no text after it. The first word is -1 where an error reply
  // has 16, so a client can tell the two apart.
  EXPECT_EQ(bytes, LE(-1) + LE(20) + "RPLY" + LE(0) + LE(0));
}

TEST_F(Sock, SendWritesEverythingInPiecesAndAnswersTheAsynchronousRequest) {
  // Small pieces, few enough to fit the socket's buffer unread.
  std::string data(200, '\0');
  // 7 shares no factor with 256, so the 200 bytes all differ and a lost, repeated or swapped piece
  // shows up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7);
  // Pieces of at most 3 bytes cut 200 bytes into 66 full pieces and a last one of 2, so the short
  // remainder is covered as well.
  g_->bufsize = 3;
  g_->flags = QV_GCB_ASYNCRUN;
  qvsend(g_, data.data(), (int)data.size());
  EXPECT_EQ(g_->flags & QV_GCB_ASYNCRUN, 0);
  std::string got;
  ASSERT_TRUE(client_.ReadExact(data.size(), &got));
  EXPECT_EQ(got, data);
}

TEST_F(Sock, SenddPieceSizesAndAGonePeer) {
  // A piece size of 0 must still send everything, 7 needs 100 pieces for 700 bytes, and 70000
  // takes the data in one piece. Sending and reading share one thread, so the data has to fit the
  // socket's buffer unread.
  for (int piece : {0, 7, 70000}) {
    std::string data(piece == 7 ? 700 : 70000, 'd');
    EXPECT_EQ(qvsendd(g_->cs_zul, piece, data.data(), (int)data.size()), (int)data.size());
    std::string got;
    ASSERT_TRUE(client_.ReadExact(data.size(), &got));
    EXPECT_EQ(got, data);
  }
  // Sending nothing gives 0, the same result as a gone peer, so a caller that may pass a zero
  // length cannot read 0 as a disconnect.
  EXPECT_EQ(qvsendd(g_->cs_zul, 0, "abc", 0), 0);
  client_.Close();
  EXPECT_EQ(qvsendd(g_->cs_zul, 0, "abc", 3), 0);  // EPIPE: the peer has gone
  EXPECT_EQ(qvsendd(-1, 0, "abc", 3), -1);
}

// A gathered write sends its pieces in order (an empty one among them),
// also pieces far larger than the socket's send buffer while another
// thread reads them, and on a descriptor that is not a socket; a gone peer
// and a bad descriptor as for qvsendd.
TEST_F(Sock, GatheredWritesSendThePiecesInOrder) {
  std::string a(3, 'a'), b(300000, '\0'), c(1, 'c'), d(70001, '\0');
  for (size_t i = 0; i < b.size(); ++i) b[i] = (char)(i * 13);
  for (size_t i = 0; i < d.size(); ++i) d[i] = (char)(i * 31 + 5);
  const std::string want = a + b + c + d;
  // Fills the array afresh before each call, so the test does not depend on what a gathered write
  // leaves in the entries. The third entry is null with length 0 and must be passed over without
  // ending the write.
  auto pieces = [&](struct iovec* iov) {
    std::string* parts[] = {&a, &b, nullptr, &c, &d};
    for (int i = 0; i < 5; ++i) {
      iov[i].iov_base = parts[i] ? &(*parts[i])[0] : nullptr;
      iov[i].iov_len = parts[i] ? parts[i]->size() : 0;
    }
  };
  // The pieces add up to 3 + 300000 + 1 + 70001 = 370005 bytes, far beyond this buffer, so the
  // write has to resume after partial sends, also in the middle of a piece.
  int small = 4096;
  ASSERT_EQ(setsockopt(g_->cs_zul, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  struct iovec iov[5];
  pieces(iov);
  std::string got;
  // The reader must run before the write starts, since a write this large would otherwise wait for
  // room that nobody makes.
  std::thread reader([&] { EXPECT_TRUE(client_.ReadExact(want.size(), &got, 10000)); });
  EXPECT_EQ(qvsenddv(g_->cs_zul, iov, 5), (int)want.size());
  // got belongs to the reader thread until the join, so it is compared only afterwards.
  reader.join();
  // Compared as a plain truth value, so a mismatch does not print two strings of 370005 bytes.
  EXPECT_TRUE(got == want);

  // Socket calls such as sendmsg fail on a pipe with ENOTSOCK, so this part passes only if the
  // gathered write can also serve a plain descriptor.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pieces(iov);
  struct iovec first[2] = {iov[0], iov[3]};  // what a pipe holds unread
  EXPECT_EQ(qvsenddv(p[1], first, 2), 4);
  char back[4];
  EXPECT_EQ(read(p[0], back, 4), 4);
  EXPECT_EQ(std::string(back, 4), "aaac");
  close(p[0]);
  close(p[1]);

  pieces(iov);
  client_.Close();
  EXPECT_EQ(qvsenddv(g_->cs_zul, iov, 5), 0);  // EPIPE: the peer has gone
  pieces(iov);
  EXPECT_EQ(qvsenddv(-1, iov, 5), -1);
}

TEST_F(Sock, ExactReadsAndTheClientsEnd) {
  ASSERT_TRUE(client_.Write("abcdefgh"));
  char buf[8];
  // A zero-length read returns 0 and consumes nothing; the next read still starts at "a".
  EXPECT_EQ(qvrecv(g_, buf, 0), 0);
  EXPECT_EQ(qvrecv(g_, buf, 3), 3);
  EXPECT_EQ(qvrecvd(g_->cs_zul, buf + 3, 5), 5);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  ASSERT_TRUE(client_.Write("xy"));
  client_.Close();
  // The capture starts before the read that meets the end, because that read prints the disconnect
  // message. Its result is 0 and not the 2 bytes that did arrive, so a partial read is not
  // reported as data.
  testkit::CaptureStdout out;
  EXPECT_EQ(qvrecv(g_, buf, 4), 0);  // two bytes, then the end
  EXPECT_NE(out.Finish().find("ZUL client with id=ALICE    has disconnected\n"), std::string::npos);
  EXPECT_EQ(qvrecvd(-1, buf, 1), -1);
}

TEST_F(Sock, EncipheredBodyLengths) {
  struct Case {
    int plain, wire;
  } cases[] = {{1, 8}, {3, 8}, {4, 12}, {5000, 6672}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    std::string plain(c.plain, '\0');
    for (int i = 0; i < c.plain; ++i) plain[i] = (char)('a' + i % 26);
    std::string wire(zcryplen(c.plain), '\0');
    memcpy(wire.data(), plain.data(), plain.size());
    // Enciphers in place, so the string is sized for the wire length first and the plain bytes are
    // copied to its front.
    ASSERT_EQ(zncrypt(reinterpret_cast<unsigned char*>(wire.data()), c.plain, (int)wire.size()), 0);
    ASSERT_EQ((int)wire.size(), c.wire);
    ASSERT_TRUE(client_.Write(wire + "NEXT"));
    // The caller passes the plain length and gets back the wire length, while the input buffer
    // ends up holding the plain text. The buffer therefore needs room for the longer form.
    EXPECT_EQ(qverecv(g_, c.plain), c.wire);
    EXPECT_GE(g_->insize, c.wire);
    EXPECT_EQ(std::string(g_->inbuf, c.plain), plain);
    char next[4];
    ASSERT_EQ(qvrecv(g_, next, 4), 4);  // exactly the enciphered bytes were read
    EXPECT_EQ(std::string(next, 4), "NEXT");
  }
}

TEST_F(Sock, EncipheredBodyThatDoesNotDecipher) {
  std::string wire(zcryplen(4), '\0');
  memcpy(wire.data(), "abcd", 4);
  ASSERT_EQ(zncrypt(reinterpret_cast<unsigned char*>(wire.data()), 4, (int)wire.size()), 0);
  ASSERT_TRUE(client_.Write(wire));
  testkit::CaptureStdout out;
  // Lengths 4 and 5 both take 12 bytes on the wire, so the read completes and the mismatch can
  // only come out in deciphering.
  EXPECT_EQ(qverecv(g_, 5), -1);  // 12 bytes on the wire, but they hold 4
  EXPECT_EQ(qverecv(g_, -1), -1);
  // The client is still open and has sent nothing more, so a bad length must be refused before
  // reading, or the call would wait for bytes.
  EXPECT_EQ(qverecv(g_, Z_CRYPT_MAXPLAIN + 1), -1);
  std::string log = out.Finish();
  EXPECT_NE(log.find("Message body decrypt failed.\n"), std::string::npos) << log;
  client_.Close();
  // An end of the connection gives 0, distinct from the -1 for a bad length or body.
  EXPECT_EQ(qverecv(g_, 4), 0);
}

// ------------------------------------------------------------- end of data

class EndMark : public Sock {
 protected:
  void SetUp() override {
    Sock::SetUp();
    Socket theirs;
    ASSERT_TRUE(testkit::SocketPair(&data_, &theirs));
    yoe_ = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
    yoe_->gcb = g_;
    // calloc leaves 0 here, which is a valid descriptor, so the unused listening socket has to be
    // marked -1.
    yoe_->dp.dplisten = -1;
    yoe_->dp.dpcon = theirs.release();
  }
  void TearDown() override {
    // The connection is cleared through the handle, so this comes before the free, and both come
    // before the master block it points to is torn down.
    qvcleardp(yoe_, QV_DP_CLOSE);
    free(yoe_);
    Sock::TearDown();
  }
  Socket data_;
  QV_YOEHDL* yoe_ = nullptr;
};

TEST_F(EndMark, ZeroWord) {
  // Without the acknowledgement flag the call must return at once: the client has sent nothing
  // that could release it.
  EXPECT_EQ(qvsneof(yoe_), 0);
  std::string w;
  ASSERT_TRUE(data_.ReadExact(4, &w));
  EXPECT_EQ(w, std::string(4, '\0'));
}

TEST_F(EndMark, AcknowledgedByTheFirstNonZeroByte) {
  yoe_->flags = QV_YOE_EODACK;
  // Written ahead of the call because both ends share one thread. The two zero bytes are skipped,
  // the 1 is the acknowledgement, and Z belongs to whatever follows.
  ASSERT_TRUE(data_.Write(std::string("\0\0\x01" "Z", 4)));
  EXPECT_EQ(qvsneof(yoe_), 0);
  char rest = 0;
  // MSG_DONTWAIT turns a byte read too many into a failure here instead of a hang.
  EXPECT_EQ(recv(yoe_->dp.dpcon, &rest, 1, MSG_DONTWAIT), 1);  // only up to the acknowledgement
  EXPECT_EQ(rest, 'Z');
}

TEST_F(EndMark, ClientGoneBeforeOrAfterTheMark) {
  yoe_->flags = QV_YOE_EODACK;
  ASSERT_TRUE(data_.Write(std::string("\0\0", 2)));
  // Closing just the sending side still lets the mark go out, but the wait for its acknowledgement
  // meets two zero bytes and then the end. After the full close below, the mark itself has nobody
  // to go to. Both give the same code.
  shutdown(data_.fd(), SHUT_WR);
  EXPECT_EQ(qvsneof(yoe_), QV_RC_DATACON);
  data_.Close();
  EXPECT_EQ(qvsneof(yoe_), QV_RC_DATACON);
}

// ------------------------------------------------------------- binding

class Bind : public Sock {
 protected:
  void SetUp() override {
    Sock::SetUp();
    // The bind address is a global of the whole program, so TearDown puts it back for the tests
    // that follow.
    saved_ = QVDBINDADDR;
    QVDBINDADDR = const_cast<char*>("127.0.0.1");
    sd_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sd_, 0);
  }
  void TearDown() override {
    close(sd_);
    QVDBINDADDR = saved_;
    Sock::TearDown();
  }
  // Asks the system for the port, which is 0 as long as the socket is unbound.
  int BoundPort() {
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    getsockname(sd_, reinterpret_cast<struct sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
  }
  char* saved_ = nullptr;
  int sd_ = -1;
};

TEST_F(Bind, RangeBelowItsStartIsRefusedAtOnce) {
  struct sockaddr_in sa;
  EXPECT_EQ(qvbind(sd_, 5000, 4000, &sa), QV_RC_NOPORT);
  // An end of -1 does not mean "no limit" once a start is given; the range counts as empty. Both
  // values must be -1 to ask for any port.
  EXPECT_EQ(qvbind(sd_, 5000, -1, &sa), QV_RC_NOPORT);
  EXPECT_EQ(BoundPort(), 0);  // nothing was tried
}

TEST_F(Bind, EveryPortOfTheRangeInUse) {
  testkit::BusyPort busy;
  ASSERT_GT(busy.port(), 0);
  struct sockaddr_in sa;
  EXPECT_EQ(qvbind(sd_, busy.port(), busy.port(), &sa), QV_RC_NOPORT);
}

TEST_F(Bind, PortInUseMovesToTheNext) {
  // A busy port whose successor is free: found in a few tries.
  for (int attempt = 0; attempt < 20; ++attempt) {
    testkit::BusyPort busy;
    int p = busy.port();
    // p + 1 must still be a valid port number.
    if (p <= 0 || p >= 65535) continue;
    struct sockaddr_in sa;
    int32_t rc = qvbind(sd_, p, p + 1, &sa);
    // A failed bind leaves the socket unbound, so the next attempt can use the same descriptor.
    if (rc == QV_RC_NOPORT) continue;  // someone holds p + 1
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ntohs(sa.sin_port), p + 1);
    EXPECT_EQ(BoundPort(), p + 1);
    Socket c;
    EXPECT_TRUE(c.ConnectLoopback(p + 1));  // listening
    return;
  }
  GTEST_SKIP() << "no busy port with a free successor";
}

TEST_F(Bind, NoRangeTakesAnyPort) {
  struct sockaddr_in sa;
  ASSERT_EQ(qvbind(sd_, -1, -1, &sa), 0);
  EXPECT_GT(ntohs(sa.sin_port), 0);
  // The system picks the port, so the address handed back has to be read from the bound socket and
  // not from the request.
  EXPECT_EQ(ntohs(sa.sin_port), BoundPort());
  EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(Bind, BadBindAddress) {
  QVDBINDADDR = const_cast<char*>("not-an-address");
  struct sockaddr_in sa;
  testkit::CaptureStdout out;
  EXPECT_EQ(qvbind(sd_, -1, -1, &sa), QV_RC_SOCKET);
  EXPECT_NE(out.Finish().find("bind failed in qvbind: errno="), std::string::npos);
}

TEST_F(Bind, InetListeningSocketInTheConnectionsRange) {
  testkit::BusyPort busy;
  // Start and end are the same busy port, a range of one with nothing free in it.
  g_->minportno = busy.port();
  g_->maxportno = busy.port();
  int fd = -1, port = 0;
  testkit::CaptureStdout out;
  EXPECT_EQ(qvinsoc(g_, &fd, &port), QV_RC_NOPORT);
  EXPECT_NE(out.Finish().find("Socket bind failed in qvinsoc: Reason=No free port in the configured port range.\n"),
            std::string::npos);
  g_->minportno = g_->maxportno = -1;
  ASSERT_EQ(qvinsoc(g_, &fd, &port), 0);
  Socket c;
  EXPECT_TRUE(c.ConnectLoopback(port));
  close(fd);
}

// ------------------------------------------------------------- unix-domain

// TMPDIR set to `value` (unset for null) while the object lives.
class TmpdirAs {
 public:
  explicit TmpdirAs(const char* value) {
    const char* old = getenv("TMPDIR");
    had_ = old != nullptr;
    // Copied before the variable is changed, since setenv or unsetenv may invalidate the pointer
    // from getenv. had_ keeps an unset variable apart from an empty one.
    if (had_) old_ = old;
    if (value) setenv("TMPDIR", value, 1);
    else unsetenv("TMPDIR");
  }
  ~TmpdirAs() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  bool had_ = false;
  std::string old_;
};

std::string UnixName(const std::string& dir, int fd, int seq) {
  char name[64];
  // The name is 31 characters: 5 of prefix, three fields of 8 hex digits and two dots. Process
  // 4660 with descriptor 10 and sequence 1 gives /ryxo00001234.0000000A.00000001.
  snprintf(name, sizeof name, "/ryxo%8.8x.%8.8X.%8.8X", (unsigned)getpid(), (unsigned)fd, (unsigned)seq);
  return dir + name;
}

TEST_F(Sock, UnixSocketNameAndModeWithoutTouchingTheUmask) {
  testkit::TempDir t;
  TmpdirAs tmp(t.path().c_str());
  mode_t saved = umask(0);
  int fd = -1;
  char path[QV_DPPATH_LEN];
  int32_t rc = qvunsoc(g_, &fd, path);
  // The umask can only be read by setting it, so this call both fetches the current value and
  // restores the old one. It comes before the assertion, or a failure would leave the program with
  // an open umask.
  mode_t after = umask(saved);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(after, 0u);  // the process umask never changed
  EXPECT_EQ(std::string(path), UnixName(t.path(), fd, 1));
  struct stat st;
  ASSERT_EQ(lstat(path, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // owner only, even under an open umask
  Socket c;
  EXPECT_TRUE(c.ConnectUnix(path));
  // Closing a unix-domain socket leaves its name in the directory, so it is removed separately.
  unlink(path);
  close(fd);
}

TEST_F(Sock, UnixSocketSkipsAUsedSequenceNumber) {
  testkit::TempDir t;
  TmpdirAs tmp(t.path().c_str());
  // The next descriptor is the lowest free one.
  int next = open("/dev/null", O_RDONLY);
  ASSERT_GE(next, 0);
  // Freeing the number makes it the one the socket will get, which is how the name to block can be
  // worked out in advance.
  close(next);
  std::string taken = UnixName(t.path(), next, 1);
  int f = open(taken.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0600);
  ASSERT_GE(f, 0) << taken;
  // The blocking file has been using that same descriptor, so it must be closed before the socket
  // is made.
  close(f);
  int fd = -1;
  char path[QV_DPPATH_LEN];
  int32_t rc = qvunsoc(g_, &fd, path);
  unlink(taken.c_str());
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(fd, next);
  EXPECT_EQ(std::string(path), UnixName(t.path(), fd, 2));
  unlink(path);
  close(fd);
}

// The sockets go to TMPDIR, or to /tmp when it is unset, relative, or so
// long that the name would not fit a unix-domain address (107 characters).
TEST_F(Sock, UnixSocketDirectoryFromTmpdir) {
  testkit::TempDir t;
  const std::string name = "/ryxo00000000.00000000.00000000";
  // At least one character must remain for the padding directory below: a path of 74 leaves 107 -
  // 31 - 74 - 1 = 1.
  if (t.path().size() + 2 + name.size() > 107) GTEST_SKIP() << "the temporary directory's path is too long: " << t.path();
  // The longest TMPDIR taken, and one character more.
  const std::string longest = t.path() + "/" + std::string(107 - name.size() - t.path().size() - 1, 'd');
  ASSERT_EQ(mkdir(longest.c_str(), 0700), 0) << longest;
  const std::string over = longest + "e";
  ASSERT_EQ(mkdir(over.c_str(), 0700), 0) << over;
  const struct {
    bool set;
    std::string tmpdir, dir;
  } cases[] = {
      {false, "", "/tmp"},
      {true, t.path(), t.path()},
      {true, t.path() + "//", t.path()},
      {true, "relative", "/tmp"},
      {true, "", "/tmp"},
      {true, longest, longest},
      {true, over, "/tmp"},
  };
  for (const auto& c : cases) {
    const char* value = c.set ? c.tmpdir.c_str() : nullptr;
    TmpdirAs tmp(value);
    int fd = -1;
    char path[QV_DPPATH_LEN];
    ASSERT_EQ(qvunsoc(g_, &fd, path), 0) << (value ? value : "(unset)");
    EXPECT_EQ(std::string(path), UnixName(c.dir, fd, 1)) << (value ? value : "(unset)");
    Socket s;
    EXPECT_TRUE(s.ConnectUnix(path)) << path;
    // Frees the name for the next case. Several cases share a directory and may get the same
    // descriptor, and a name left behind would push the sequence past the expected 1.
    unlink(path);
    close(fd);
  }
}

// ------------------------------------------------------------- secondary accept

TEST_F(Sock, SecondaryAcceptAcknowledgesWithTheDescriptorsLowByte) {
  int lfd = -1, port = 0;
  g_->minportno = g_->maxportno = -1;
  ASSERT_EQ(qvinsoc(g_, &lfd, &port), 0);
  Socket c;
  // The connection completes in the listening socket's queue, so one thread can connect first and
  // accept afterwards.
  ASSERT_TRUE(c.ConnectLoopback(port));
  int nc = -1;
  ASSERT_EQ(qvaccpt(g_, g_->cs_zul, lfd, 5, &nc), 0);
  unsigned char b = 0;
  ASSERT_TRUE(testkit::ReadAckByte(c, &b));
  // One byte cannot hold a large descriptor: 300, or 0x12C, would be acknowledged as 0x2C.
  EXPECT_EQ(b, (unsigned char)(nc & 0xFF));
  close(nc);

  // Events on the control socket first, and a time-out, give up.
  ASSERT_TRUE(client_.Write("r"));
  EXPECT_EQ(qvaccpt(g_, g_->cs_zul, lfd, -1, &nc), QV_RC_SOCKET);
  char r;
  // The byte is still there, so the accept noticed the control socket's event without consuming
  // it.
  ASSERT_EQ(qvrecv(g_, &r, 1), 1);
  // With the control socket drained and no connection waiting, a time of 0 gives up at once.
  EXPECT_EQ(qvaccpt(g_, g_->cs_zul, lfd, 0, &nc), QV_RC_SOCKET);
  close(lfd);
}

// ------------------------------------------------------------- poll table

TEST_F(Sock, PollTableGrowsByAHundredAndStaysDense) {
  QV_YOEHDL tables[3];
  memset(tables, 0, sizeof tables);
  int fds[3];
  for (int i = 0; i < 101; ++i) {
    QV_YOEHDL* y = nullptr;
    int fd = -1;
    // Real descriptors sit at 50 to 52, in the middle of the table, so removing them has to move
    // entries. The others are -1, which poll ignores.
    if (i >= 50 && i < 53) {
      fd = fds[i - 50] = open("/dev/null", O_RDONLY);
      y = &tables[i - 50];
      y->dp.dplisten = fd;
    }
    EXPECT_EQ(qvsetfd(g_, fd, y), i);
    // The table holds 100 entries until the 101st, at index 100, makes it 200.
    EXPECT_EQ(g_->yoetblsz, i < 100 ? 100 : 200);
  }
  EXPECT_EQ(g_->yoetblcnt, 101);
  EXPECT_EQ(g_->fds[100].fd, -1);
  EXPECT_EQ(g_->fds[100].events, POLLIN);

  // The result is the number of entries left. Later entries move down one place in order: old 52
  // is now 51, and the empty 53 is now 52. The poll array and the handle array must shift
  // together, or an event would reach the wrong handle.
  EXPECT_EQ(qvclrfd(g_, fds[1]), 100);
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);  // closed
  EXPECT_EQ(g_->yoetbl[50], &tables[0]);
  EXPECT_EQ(g_->yoetbl[51], &tables[2]);
  EXPECT_EQ(g_->fds[51].fd, fds[2]);
  EXPECT_EQ(g_->yoetbl[52], nullptr);
  EXPECT_EQ(qvclrfd(g_, fds[0]), 99);
  // This entry has moved twice by now, so it has to be found by its descriptor and not by the
  // index it was given.
  EXPECT_EQ(qvclrfd(g_, fds[2]), 98);
}

}  // namespace qvsock_test
