// The real worker serving a client over the wire: request framing and the
// error reply, the asynchronous entries, the idle limit, record-level
// clients, and a client of the parent stand-in zorvsrv.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "tkworker.h"

namespace client_test {

using testkit::ExitCode;
using testkit::Process;
using testkit::Request;
using testkit::RequestHeader;
using testkit::Socket;
using testkit::TestToken;
using testkit::Worker;
using testkit::WorkerOptions;

// The status has its top bit set, so it is negative as an int32_t; the cast puts it in the signed
// form in which the replies' codes are compared.
constexpr int32_t kNotServed = (int32_t)0x80000327;
constexpr int32_t kNoBody = (int32_t)0x80000344;

// A per-client worker past its acknowledgement.
void StartClient(Worker* w, const std::vector<std::string>& settings = {}, const std::string& program = "") {
  // Start, report, init packet and acknowledgement have to come in this order. A failing ASSERT
  // only returns from this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop
  // their own test as well.
  WorkerOptions opt;
  opt.settings = settings;
  if (!program.empty()) opt.program = testkit::BuildDir() + "/" + program;
  std::string err;
  ASSERT_TRUE(w->Start(opt, &err)) << err;
  // Neither port is used afterwards: the per-client worker is spoken to over w->client().
  int oport = 0, rlport = 0;
  ASSERT_TRUE(w->ReadReport(&oport, &rlport, &err)) << err << w->Log();
  ASSERT_TRUE(w->SendInit(TestToken("tester", "staff"), "tester"));
  std::string ack;
  // Taking exactly the acknowledgement's bytes leaves the first reply at the front of the stream;
  // bytes left over would be parsed as a reply header.
  ASSERT_TRUE(w->client().ReadExact(testkit::kProxyAckLen, &ack)) << w->Log();
}

// Each call consumes one reply, so calls must follow the order in which the requests were written.
void ExpectError(Socket& s, int32_t rcode, const std::string& text, const Worker& w) {
  testkit::ReplyHeader h;
  testkit::ErrorReply e;
  ASSERT_TRUE(testkit::ReadErrorReply(s, &h, &e)) << w.Log();
  EXPECT_EQ(h.rcode, rcode);
  EXPECT_EQ(h.rclass, 2);
  // The length counts the whole reply: 20 bytes of header, the 4-byte message length, then msglen
  // bytes of message.
  EXPECT_EQ(h.len, 24 + e.msglen);
  EXPECT_EQ(e.text, text);
}

// This waits for the process itself to exit, so it suits only a per-client worker; a record-level
// server outlives its clients.
void ExpectEnd(Worker* w) {
  EXPECT_TRUE(w->client().WaitClosed()) << w->Log();
  int status = 0;
  ASSERT_TRUE(w->WaitExit(&status)) << w->Log();
  EXPECT_EQ(ExitCode(status), 0) << w->Log();
}

void ServesOrNot(const std::string& program) {
  SCOPED_TRACE(program);
  Worker w;
  ASSERT_NO_FATAL_FAILURE(StartClient(&w, {}, program));
  Socket& c = w.client();
  const std::string notserved = "The request identifier is not served.";
  // 92 reaches its handler, which reads its body (too short to hold the
  // request's fields); 11 has no handler: its body is dropped; the
  // connection goes on.
  ASSERT_TRUE(c.Write(Request(92, "abc") + Request(11, std::string(10000, 'r')) + Request(92)));
  // The three requests went out in one write, so the worker has to separate them by their lengths.
  // If it dropped more or less than the 10000 bytes of the second body, the third request would
  // not be recognised and the last of these replies would differ.
  ExpectError(c, kNoBody, "The request body was not read.", w);
  ExpectError(c, kNotServed, notserved, w);
  ExpectError(c, kNoBody, "The request body was not read.", w);
  // An asynchronous entry with no body: the monitor thread answers.
  ASSERT_TRUE(c.Write(Request(18)));
  ExpectError(c, kNoBody, "The request body was not read.", w);
  // With a body, the monitor reads it and the handler answers (this body
  // is no index definition).
  ASSERT_TRUE(c.Write(Request(18, std::string(300, 'i'))));
  ExpectError(c, (int32_t)0x80000220, "Invalid request or argument.", w);
  // Outside the table: the reply, then the end.
  ASSERT_TRUE(c.Write(Request(103)));
  // 103 is one past the last identifier, 102. It gets the same status and text as 11, but 11
  // leaves the connection open.
  ExpectError(c, kNotServed, notserved, w);
  ExpectEnd(&w);
}

TEST(Framing, RequestsThatTheTableServesOrNot) {
  ServesOrNot("ryxobase");
  ServesOrNot("ryxobased");  // the dispatch also writes its trace
}

TEST(Framing, BadHeadersEndTheConnection) {
  // Each case spoils one header field: identifier -1, length 11 (one less than the 12 bytes of the
  // header itself) and length 2147483647. The expected lines for the lengths stop before the upper
  // limit, so the test does not depend on its value.
  struct Case {
    std::string bytes;
    int32_t rcode;
    std::string line;  // the reason in the log
  } cases[] = {
      {Request(-1), kNotServed, "Request identifier -1 is outside 0 to 102: the connection ends\n"},
      {RequestHeader(102, 11), kNoBody, "Request length 11 is outside 12 to "},
      {RequestHeader(102, 0x7fffffff), kNoBody, "Request length 2147483647 is outside 12 to "},
  };
  // Every case ends its worker, so each needs a new one.
  for (const Case& k : cases) {
    Worker w;
    ASSERT_NO_FATAL_FAILURE(StartClient(&w));
    ASSERT_TRUE(w.client().Write(k.bytes));
    testkit::ReplyHeader h;
    testkit::ErrorReply e;
    ASSERT_TRUE(testkit::ReadErrorReply(w.client(), &h, &e)) << w.Log();
    EXPECT_EQ(h.rcode, k.rcode);
    ExpectEnd(&w);
    // The log is searched after the exit, when the worker can add nothing more to it.
    EXPECT_NE(w.Log().find(k.line), std::string::npos) << w.Log();
  }
}

TEST(Framing, HeaderCutShortIsTheClientsEnd) {
  Worker w;
  ASSERT_NO_FATAL_FAILURE(StartClient(&w));
  // The whole header would be valid, a length of 12 meaning no body, so the cut after 7 bytes is
  // all that is wrong.
  ASSERT_TRUE(w.client().Write(RequestHeader(102, 12).substr(0, 7)));
  // Closing only the sending side gives the worker an end of file in mid-header, while this side
  // can still read and see the worker close.
  shutdown(w.client().fd(), SHUT_WR);
  ExpectEnd(&w);
  std::string log = w.Log();
  // The identifier is logged in upper case, padded to 8 columns: TESTER gets two blanks, and the
  // separating blank makes three.
  EXPECT_NE(log.find("ZUL client with id=TESTER   has disconnected\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ZUL client connection is terminated\n"), std::string::npos) << log;
}

TEST(Idle, SilentClientIsDisconnectedAfterIdleTimeout) {
  Worker w;
  // Nothing is sent after the login, so the one-second limit is what ends the connection.
  ASSERT_NO_FATAL_FAILURE(StartClient(&w, {"IDLE_TIMEOUT=1"}));
  ExpectEnd(&w);
  EXPECT_NE(w.Log().find("User TESTER   disconnected after idle for 1 seconds.\n"), std::string::npos) << w.Log();
}

// ------------------------------------------------------------ record level

class RecordLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkerOptions o;
    o.record = true;
    std::string err;
    ASSERT_TRUE(w_.Start(o, &err)) << err;
    int oport = 0;
    // The second port of the report is the one that record-level clients connect to.
    ASSERT_TRUE(w_.ReadReport(&oport, &port_, &err)) << err << w_.Log();
  }
  void TearDown() override {
    ASSERT_TRUE(w_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(w_.WaitExit(&status)) << w_.Log();
    // Stopped by SIGTERM, the record-level server exits with 1, whereas a per-client worker ends
    // with 0.
    EXPECT_EQ(ExitCode(status), 1);
  }
  Worker w_;
  int port_ = 0;
};

TEST_F(RecordLevel, ClientsLogInAndAreServed) {
  PSTOKEN tok = TestToken("alice", "staff");
  // A client that connects and sends nothing holds up nobody.
  Socket silent;
  ASSERT_TRUE(silent.ConnectLoopback(port_));
  unsigned char b;
  // The byte shows that the server has taken up this connection, so the logins below really run
  // beside a silent client, which stays open until the test ends.
  ASSERT_TRUE(testkit::ReadAckByte(silent, &b));
  for (const char* osuser : {"alice", "alice2"}) {
    Socket c;
    ASSERT_TRUE(c.ConnectLoopback(port_));
    testkit::ProxyAck ack;
    std::string err;
    ASSERT_TRUE(testkit::RecordLevelLogin(c, tok.tok, osuser, &ack, &err)) << err << w_.Log();
    EXPECT_EQ(ack.prot, "4.50");
    EXPECT_EQ(ack.comp, " 05JUL06");
    ASSERT_TRUE(c.Write(Request(92, "x")));
    ExpectError(c, kNoBody, "The request body was not read.", w_);
    // The server is still running and may log late, so the test waits for the line. The RYXO user
    // comes from the token and stays ALICE; the OS user follows the login.
    EXPECT_TRUE(w_.WaitLog(std::string("RYXO User ALICE, OS User ") + osuser + ", at node 127.0.0.1\n")) << w_.Log();
    // Leaving ends only this client's connection.
    c.Close();
  }
  EXPECT_TRUE(w_.WaitLog("ZUL client with id=ALICE    has disconnected\n"));
}

TEST_F(RecordLevel, BadInitPacketsAreDropped) {
  unsigned char junk[28];
  for (int i = 0; i < 28; ++i) junk[i] = (unsigned char)(0xA0 + i);
  PSTOKEN good = TestToken("alice", "staff");
  // The first packet has a proper length and a junk token, the second a good token and a false
  // length, so each reaches a different refusal.
  struct {
    std::string bytes;
    std::string line;
  } cases[] = {
      {testkit::InitPacketBytes(junk, "x"), "Invalid user token received from ZUL\n"},
      {testkit::InitPacketBytes(good.tok, "x", 4096), "Read server init packet failed: length 4096 is not 44\n"},
  };
  // Both cases use the same server, so the second also shows that it goes on accepting clients
  // after dropping one.
  for (const auto& k : cases) {
    Socket c;
    ASSERT_TRUE(c.ConnectLoopback(port_));
    unsigned char b;
    ASSERT_TRUE(testkit::ReadAckByte(c, &b)) << w_.Log();
    ASSERT_TRUE(c.Write(k.bytes));
    EXPECT_TRUE(c.WaitClosed()) << w_.Log();
    EXPECT_TRUE(w_.WaitLog(k.line)) << w_.Log();
  }
}

// ------------------------------------------------------------ through the parent

TEST(ParentClient, ServedOverTcpUntilItsRequestEndsIt) {
  Process parent;
  std::string err;
  // Port 0 lets the system choose a free port, which is then read from the parent's log.
  std::vector<std::string> argv = {testkit::BuildDir() + "/zorvsrv", "--worker", testkit::BuildDir() + "/ryxobase",
                                   "--port", "0"};
  for (const std::string& a : testkit::ParentLoginArgs()) argv.push_back(a);
  ASSERT_TRUE(parent.Start(argv, &err))
      << err;
  const std::string prefix = "zorvsrv listening on 127.0.0.1:";
  ASSERT_TRUE(parent.WaitLog(prefix)) << parent.Log();
  std::string log = parent.Log();
  // stoi stops at the first character that is no digit, so log text after the port does no harm.
  int port = std::stoi(log.substr(log.find(prefix) + prefix.size()));
  Socket c;
  ASSERT_TRUE(testkit::ConnectParent(&c, port, testkit::kParentUser, testkit::kParentPassword, &err))
      << err << parent.Log();
  // 92 is answered and the connection goes on; 103 lies outside the table, so its reply is the
  // last before the close.
  ASSERT_TRUE(c.Write(Request(92, "abc") + Request(103)));
  for (int32_t rcode : {kNoBody, kNotServed}) {
    testkit::ReplyHeader h;
    testkit::ErrorReply e;
    ASSERT_TRUE(testkit::ReadErrorReply(c, &h, &e)) << parent.Log();
    EXPECT_EQ(h.rcode, rcode);
  }
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(parent.WaitLog("ended with status 0")) << parent.Log();
  // The end of the worker leaves the parent running, so it has to be stopped separately.
  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
}

}  // namespace client_test
