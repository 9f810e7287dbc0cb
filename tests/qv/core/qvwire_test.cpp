// The server's wire structures against the test client, which encodes from
// the protocol's byte tables: both must lay the same bytes.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "qvproto.h"
#include "tkwire.h"

namespace qvwire_test {

template <class T>
std::string Bytes(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(Wire, RequestHeaderBytes) {
  DS_HDR_METHOD h = {102, 0x01020304, {'L', 'I', 'S', 'T'}};
  std::string want("\x66\x00\x00\x00\x04\x03\x02\x01LIST", 12);
  EXPECT_EQ(Bytes(h), want);
  EXPECT_EQ(testkit::RequestHeader(102, 0x01020304, "LIST"), want);
}

TEST(Wire, ReplyHeaderBytes) {
  DS_HDR_REPLY r = {QV_REPLY_ERROR_ID, 28, {'R', 'P', 'L', 'Y'}, (int32_t)0x80000327, 2};
  testkit::ReplyHeader h;
  ASSERT_TRUE(testkit::ParseReplyHeader(Bytes(r), &h));
  EXPECT_EQ(h.id, 16);
  EXPECT_EQ(h.len, 28);
  EXPECT_EQ(h.type, "RPLY");
  EXPECT_EQ(h.rcode, (int32_t)0x80000327);
  EXPECT_EQ(h.rclass, 2);
}

TEST(Wire, ErrorReplyBodyIsABigEndianCountedText) {
  testkit::Reply r;
  r.hdr.len = 28;
  r.body = std::string("\x00\x00\x00\x04" "abc\0", 8);
  testkit::ErrorReply e;
  ASSERT_TRUE(testkit::ParseErrorReply(r, &e));
  EXPECT_EQ(e.msglen, 4);
  EXPECT_EQ(e.text, "abc");
  r.body = std::string("\x00\x00\x00\x05" "abc\0", 8);  // longer than the body
  EXPECT_FALSE(testkit::ParseErrorReply(r, &e));
}

TEST(Wire, AcknowledgementBytes) {
  PROXY_ACK a;
  memset(&a, 0, sizeof a);
  memcpy(a.prot, "4.50", 4);
  memcpy(a.proxy, "4.00", 4);
  memcpy(a.osname, "SOL-x64 ", 8);
  memcpy(a.comp, " 05JUL06", 8);
  a.gcbid = 0x11223344;
  a.filler[6] = 7;
  testkit::ProxyAck p;
  ASSERT_TRUE(testkit::ParseProxyAck(Bytes(a), &p));
  EXPECT_EQ(p.prot, "4.50");
  EXPECT_EQ(p.proxy, "4.00");
  EXPECT_EQ(p.osname, "SOL-x64 ");
  EXPECT_EQ(p.comp, " 05JUL06");
  EXPECT_EQ(p.flag, 0);
  EXPECT_EQ(p.gcbid, 0x11223344);
  EXPECT_EQ(p.filler[6], 7);
}

TEST(Wire, InitPacketBytes) {
  SERVER_PROXY_COMM c;
  memset(&c, 0, sizeof c);
  c.len = 44;
  for (int i = 0; i < 28; ++i) c.token[i] = (unsigned char)(i * 3);
  memcpy(c.osuser, "alice", 5);
  EXPECT_EQ(testkit::InitPacketBytes(c.token, "alice"), Bytes(c));
}

TEST(Wire, DataFramesAndTheEndMark) {
  testkit::Socket a, b;
  ASSERT_TRUE(testkit::SocketPair(&a, &b));
  std::string stream;
  testkit::PutLE32(&stream, -3);
  stream += "xyz";
  testkit::PutLE32(&stream, 2);
  stream += "ab";
  testkit::PutLE32(&stream, 0);
  ASSERT_TRUE(a.Write(stream));
  testkit::DataFrame f;
  ASSERT_TRUE(testkit::ReadDataFrame(b, &f));
  EXPECT_FALSE(f.compressed());
  EXPECT_EQ(f.data, "xyz");
  ASSERT_TRUE(testkit::ReadDataFrame(b, &f));
  EXPECT_TRUE(f.compressed());
  EXPECT_EQ(f.data, "ab");
  ASSERT_TRUE(testkit::ReadDataFrame(b, &f));
  EXPECT_TRUE(f.end());
}

// A write to a peer that stops reading gives up at its time limit, the
// connection then counted as broken; a peer that has gone fails it at
// once; one that reads, or bytes the socket buffers take, let it succeed.
enum class Peer { kSilent, kGone, kReading };

// A loopback TCP connection: `client` dialled to a listener, `server` the
// end the listener accepted.
void Loopback(testkit::Socket* client, testkit::Socket* server) {
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  testkit::Socket listener(lfd);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t sl = sizeof sa;
  ASSERT_EQ(bind(lfd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(lfd, 1), 0);
  ASSERT_EQ(getsockname(lfd, reinterpret_cast<struct sockaddr*>(&sa), &sl), 0);
  ASSERT_TRUE(client->ConnectLoopback(ntohs(sa.sin_port)));
  int afd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(afd, 0);
  *server = testkit::Socket(afd);
}

TEST(WireSocket, WritesEndWithinTheirTimeLimit) {
  constexpr size_t kLarge = 64u << 20;  // more than any socket buffers hold
  struct Case {
    const char* name;
    bool tcp;  // else a unix-domain pair
    Peer peer;
    size_t bytes;
    int timeout_ms;
    bool ok;
  } cases[] = {
      {"tcp, peer never reads", true, Peer::kSilent, kLarge, 200, false},
      {"unix, peer never reads", false, Peer::kSilent, kLarge, 200, false},
      {"tcp, peer never reads, the bytes fit its buffers", true, Peer::kSilent, 1024, 200, true},
      {"tcp, peer gone", true, Peer::kGone, kLarge, testkit::kWireTimeoutMs, false},
      {"tcp, peer reads", true, Peer::kReading, 16u << 20, testkit::kWireTimeoutMs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::Socket a, b;
    if (c.tcp) {
      ASSERT_NO_FATAL_FAILURE(Loopback(&a, &b));
    } else {
      ASSERT_TRUE(testkit::SocketPair(&a, &b));
    }
    if (c.peer == Peer::kGone) b.Close();
    size_t got = 0;
    std::thread reader;
    if (c.peer == Peer::kReading)
      reader = std::thread([&] {
        char buf[65536];
        for (;;) {
          ssize_t n = read(b.fd(), buf, sizeof buf);
          if (n <= 0) break;
          got += (size_t)n;
        }
      });
    EXPECT_EQ(a.Write(std::string(c.bytes, 'w'), c.timeout_ms), c.ok);
    if (reader.joinable()) {
      shutdown(a.fd(), SHUT_WR);
      reader.join();
      EXPECT_EQ(got, c.bytes);
    }
  }
}

}  // namespace qvwire_test
