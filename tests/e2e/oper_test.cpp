// The real worker's operator port: the token and "ACK", request frames and
// their limits, the error reply, the log lines, several operators at once
// beside a working client, and the record-level refusals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "tkworker.h"

namespace oper_test {

using testkit::ExitCode;
using testkit::Reply;
using testkit::Request;
using testkit::RequestHeader;
using testkit::Socket;
using testkit::TestToken;
using testkit::Worker;
using testkit::WorkerOptions;

// A worker whose client thread runs; its operator port in *oport.
void StartWorker(Worker* w, int* oport, bool record = false) {
  WorkerOptions opt;
  opt.record = record;
  std::string err;
  ASSERT_TRUE(w->Start(opt, &err)) << err;
  int rlport = 0;
  // The record-level port is read but not handed on. A test that needs it starts its worker itself
  // and calls ReadReport directly.
  ASSERT_TRUE(w->ReadReport(oport, &rlport, &err)) << err << w->Log();
  // With `record` set no init is sent and no acknowledgement read, so such a test must not expect
  // a served client on w->client().
  if (record) return;
  ASSERT_TRUE(w->SendInit(TestToken("alice", "staff"), "alice"));
  std::string ack;
  // Taking the whole acknowledgement off the stream here leaves the client's socket at the start
  // of the first reply, where ReadErrorReply expects it.
  ASSERT_TRUE(w->client().ReadExact(testkit::kProxyAckLen, &ack)) << w->Log();
}

// Ends the worker with SIGTERM and expects an exit with status 1, not a death by the signal. A
// test whose worker ends by operator command waits for the exit itself.
void StopWorker(Worker* w) {
  ASSERT_TRUE(w->Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(w->WaitExit(&status)) << w->Log();
  EXPECT_EQ(ExitCode(status), 1);
}

// An operator past its "ACK".
void Login(Socket* s, int oport, const Worker& w, const std::string& user = "oper", int special = 0) {
  ASSERT_TRUE(s->ConnectLoopback(oport));
  PSTOKEN t = TestToken(user, "staff", special);
  // The token goes out as bare bytes with no frame header before it. The explicit length keeps
  // zero bytes inside the token from cutting the string short.
  ASSERT_TRUE(s->Write(std::string(reinterpret_cast<const char*>(t.tok), sizeof t.tok)));
  std::string ack;
  ASSERT_TRUE(s->ReadExact(3, &ack)) << w.Log();
  EXPECT_EQ(ack, "ACK");
}

// Reads one error reply and checks that its lengths agree with its text. The message length counts
// one byte more than the text and the frame adds 24: "The request body was not read." has 30
// characters, so msglen is 31 and the frame length 55.
void ExpectError(Socket& s, int32_t rc, const std::string& text, const Worker& w, int32_t rclass = 2) {
  testkit::ReplyHeader h;
  testkit::ErrorReply e;
  ASSERT_TRUE(testkit::ReadErrorReply(s, &h, &e)) << w.Log();
  EXPECT_EQ(h.rcode, rc);
  EXPECT_EQ(h.rclass, rclass);
  EXPECT_EQ(h.len, 24 + e.msglen);
  EXPECT_EQ(e.msglen, (int32_t)text.size() + 1);
  EXPECT_EQ(e.text, text);
}

// The one zero record of the library listing without libraries.
void ExpectNoLibraries(Socket& s, const Worker& w) {
  Reply r;
  ASSERT_TRUE(testkit::ReadReply(s, &r)) << w.Log();
  EXPECT_EQ(r.hdr.id, 39);
  // 52 is the 20 bytes of a bare reply header plus the 32 zero bytes compared below.
  EXPECT_EQ(r.hdr.len, 52);
  EXPECT_EQ(r.hdr.type, "RPLY");
  EXPECT_EQ(r.hdr.rcode, 0);
  EXPECT_EQ(r.hdr.rclass, 0);
  EXPECT_EQ(r.body, std::string(32, '\0'));
}

TEST(OperatorPort, TokenCutShortOrUndecipherableGetsNoAnswer) {
  Worker w;
  int oport = 0;
  ASSERT_NO_FATAL_FAILURE(StartWorker(&w, &oport));
  {
    Socket s;
    ASSERT_TRUE(s.ConnectLoopback(oport));
    // One byte less than the 28 of a token. Closing only the sending side lets the worker see the
    // end of the stream instead of waiting for the last byte, while the test can still watch the
    // worker close its side.
    ASSERT_TRUE(s.Write(std::string(27, 'x')));
    shutdown(s.fd(), SHUT_WR);
    EXPECT_TRUE(s.WaitClosed()) << w.Log();
    EXPECT_TRUE(w.WaitLog("Unable to read user token from operator socket\n")) << w.Log();
  }
  {
    Socket s;
    ASSERT_TRUE(s.ConnectLoopback(oport));
    // A token of full length, so the read succeeds and it is the deciphering that fails. No
    // shutdown is needed here.
    ASSERT_TRUE(s.Write(std::string(28, '\xA5')));
    EXPECT_TRUE(s.WaitClosed()) << w.Log();
    EXPECT_TRUE(w.WaitLog("Invalid user token on connection\n")) << w.Log();
  }
  StopWorker(&w);
}

// One connection carries every command in turn, each answer read before the next request. That an
// error reply leaves the connection open is shown by the command after it being answered.
TEST(OperatorPort, FramesAreDispatchedAndAnsweredUntilAnUnknownCommand) {
  Worker w;
  int oport = 0;
  ASSERT_NO_FATAL_FAILURE(StartWorker(&w, &oport));
  Socket s;
  ASSERT_NO_FATAL_FAILURE(Login(&s, oport, w));
  EXPECT_TRUE(w.WaitLog("OPID=OPER    : Operator connected from IP address 127.0.0.1\n")) << w.Log();
  // A header alone dispatches with an empty body.
  ASSERT_TRUE(s.Write(RequestHeader(40, 12)));
  ExpectNoLibraries(s, w);
  // A frame larger than the first command buffer grows it.
  ASSERT_TRUE(s.Write(Request(40, std::string(3000, 'b'))));
  // The body is ignored but has to be consumed: bytes left unread would be taken for the header of
  // the next frame, and the commands below would fail.
  ExpectNoLibraries(s, w);
  // Errors of commands: the frame of identifier 16 with the status.
  ASSERT_TRUE(s.Write(Request(41)));
  // The status constants do not fit a signed 32-bit integer, so each is cast to compare with the
  // signed rcode field.
  ExpectError(s, (int32_t)0x80000344, "The request body was not read.", w);
  ASSERT_TRUE(s.Write(Request(41, "NOLIB   ")));
  ExpectError(s, (int32_t)0x80000357, "The library is not assigned on any connection the operator may see.", w);
  ASSERT_TRUE(s.Write(Request(46, "NOLIB   ")));
  ExpectError(s, (int32_t)0x80000357, "The library is not assigned on any connection the operator may see.", w);
  ASSERT_TRUE(s.Write(Request(42)));
  Reply r;
  ASSERT_TRUE(testkit::ReadReply(s, &r)) << w.Log();
  EXPECT_EQ(r.hdr.id, 41);
  // 84 is the 20-byte header and a body of 64 bytes. The body is not compared here; the
  // record-level test below expects it to be zeros.
  EXPECT_EQ(r.hdr.len, 84);
  ASSERT_TRUE(s.Write(Request(64, std::string(4, '\0'))));
  ExpectError(s, (int32_t)0x80000352, "The operator is not in operator mode on the connection.", w);
  // 45 is no command: the connection ends.
  ASSERT_TRUE(s.Write(Request(45)));
  EXPECT_TRUE(s.WaitClosed()) << w.Log();
  EXPECT_TRUE(w.WaitLog("OPID=OPER    : Unknown operator command: ID=45\n")) << w.Log();
  // An unknown command is logged with its own line only; the disconnect line belongs to other ways
  // of ending, such as the operator closing its socket.
  EXPECT_EQ(w.Log().find("Operator disconnected"), std::string::npos) << w.Log();
  // The client is served all the while.
  ASSERT_TRUE(w.client().Write(Request(92)));
  testkit::ReplyHeader h;
  testkit::ErrorReply e;
  ASSERT_TRUE(testkit::ReadErrorReply(w.client(), &h, &e)) << w.Log();
  EXPECT_EQ(h.rcode, (int32_t)0x80000344);  // a request without its body
  StopWorker(&w);
}

// The length in a frame counts its own 12-byte header, so 11 is one too small. The last case has
// an accepted length of 40, which promises 28 bytes after the header, but only the 5 of "short"
// follow.
TEST(OperatorPort, FrameLengthsOutsideTheLimitsEndTheConnection) {
  Worker w;
  int oport = 0;
  ASSERT_NO_FATAL_FAILURE(StartWorker(&w, &oport));
  struct {
    std::string bytes;
    std::string line;
  } cases[] = {
      {RequestHeader(40, 11), "Operator message length 11 not accepted\n"},
      {RequestHeader(40, -5), "Operator message length -5 not accepted\n"},
      {RequestHeader(40, 65537), "Operator message length 65537 not accepted\n"},
      {RequestHeader(40, 40) + "short", "Partial operator message received\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Socket s;
    // Each case ends its connection, so each needs a new login. The worker itself goes on and
    // serves the next one.
    ASSERT_NO_FATAL_FAILURE(Login(&s, oport, w));
    ASSERT_TRUE(s.Write(c.bytes));
    // The cut-short frame needs this: without the end of the stream the worker would wait for the
    // 23 bytes still due.
    shutdown(s.fd(), SHUT_WR);
    EXPECT_TRUE(s.WaitClosed()) << w.Log();
    EXPECT_TRUE(w.WaitLog(c.line)) << w.Log();
  }
  EXPECT_TRUE(w.WaitLog("OPID=OPER    : Operator disconnected\n")) << w.Log();
  StopWorker(&w);
}

TEST(OperatorPort, TwoOperatorsAtOnceWhileTheClientWorks) {
  Worker w;
  int oport = 0;
  ASSERT_NO_FATAL_FAILURE(StartWorker(&w, &oport));
  Socket a, b;
  ASSERT_NO_FATAL_FAILURE(Login(&a, oport, w, "ann"));
  ASSERT_NO_FATAL_FAILURE(Login(&b, oport, w, "ben"));
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(a.Write(Request(40)));
    ASSERT_TRUE(b.Write(Request(40)));
    ASSERT_TRUE(w.client().Write(Request(92, "x")));
    // All three requests are out before any reply is read, and b is read before a though a asked
    // first. Each reply must therefore reach its own connection whatever the order.
    ExpectNoLibraries(b, w);
    ExpectNoLibraries(a, w);
    testkit::ReplyHeader h;
    testkit::ErrorReply e;
    ASSERT_TRUE(testkit::ReadErrorReply(w.client(), &h, &e)) << w.Log();
  }
  a.Close();
  EXPECT_TRUE(w.WaitLog("OPID=ANN     : Operator disconnected\n")) << w.Log();
  // Asked only after the log shows that ann has gone, so this proves that one operator's leaving
  // does not disturb the other.
  ASSERT_TRUE(b.Write(Request(40)));
  ExpectNoLibraries(b, w);
  StopWorker(&w);
}

TEST(OperatorPort, RecordLevelListingsNeedASelectedUser) {
  Worker w;
  int oport = 0;
  ASSERT_NO_FATAL_FAILURE(StartWorker(&w, &oport, true));
  Socket s;
  ASSERT_NO_FATAL_FAILURE(Login(&s, oport, w));
  const std::string nouser = "No record-level user is selected, or the selected user has gone.";
  ASSERT_TRUE(s.Write(Request(40)));
  ExpectError(s, (int32_t)0x800003a0, nouser, w);
  ASSERT_TRUE(s.Write(Request(44, std::string(40, ' '))));
  ExpectError(s, (int32_t)0x800003a0, nouser, w);
  ASSERT_TRUE(s.Write(Request(42)));
  // The same command is refused to this operator, whose token has special 0, and answered below
  // for root, whose token has special 4.
  ExpectError(s, (int32_t)0x8000034f, "The operator right is missing.", w);
  Socket p;
  ASSERT_NO_FATAL_FAILURE(Login(&p, oport, w, "root", 4));
  ASSERT_TRUE(p.Write(Request(42)));
  Reply r;
  ASSERT_TRUE(testkit::ReadReply(p, &r)) << w.Log();
  EXPECT_EQ(r.hdr.id, 41);
  EXPECT_EQ(r.body, std::string(64, '\0'));
  StopWorker(&w);
}

// ------------------------------------------------------------ operator mode and proxy commands

std::string BE32(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}

// The body of request 65: five big-endian 32-bit numbers, 20 bytes in all, of which these tests
// vary only the command and the dump flag.
std::string Proxy(int32_t cmd, int32_t dump = 0) { return BE32(cmd) + BE32(-1) + BE32(-1) + BE32(dump) + BE32(0); }

// A reply of the bare header with this identifier and status 0.
void ExpectReply(Socket& s, int32_t id, const Worker& w) {
  Reply r;
  ASSERT_TRUE(testkit::ReadReply(s, &r)) << w.Log();
  EXPECT_EQ(r.hdr.id, id);
  EXPECT_EQ(r.hdr.len, 20);
  EXPECT_EQ(r.hdr.rcode, 0);
}

// The worker's cores would only fill the disk: the aborts below are meant.
void NoCores() {
  // Resource limits are inherited by started programs, so this must run before the worker starts.
  // Only the soft limit is lowered, and it stays lowered for the rest of this test process.
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &rl), 0);
  rl.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &rl), 0);
}

TEST(OperatorProxy, CancelRepliesBeforeTheProcessEnds) {
  NoCores();
  for (int dump : {0, 1}) {
    SCOPED_TRACE(dump);
    // A new worker for each round, because the command under test ends the process.
    Worker w;
    int oport = 0;
    ASSERT_NO_FATAL_FAILURE(StartWorker(&w, &oport));
    Socket s;
    ASSERT_NO_FATAL_FAILURE(Login(&s, oport, w, "root", 4));
    ASSERT_TRUE(s.Write(Request(65, Proxy(2, dump))));
    ExpectError(s, (int32_t)0x80000352, "The operator is not in operator mode on the connection.", w);
    ASSERT_TRUE(s.Write(Request(64, BE32(1))));
    ExpectReply(s, 73, w);
    ASSERT_TRUE(s.Write(Request(65, Proxy(2, dump))));
    // The reply is read before the exit is waited for: the worker has to send it before it ends,
    // with dump or without.
    ExpectReply(s, 74, w);
    int status = 0;
    ASSERT_TRUE(w.WaitExit(&status)) << w.Log();
    // With the dump flag the process dies by SIGABRT, without it it exits with status 255.
    // WTERMSIG means something only once WIFSIGNALED holds.
    if (dump) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
      EXPECT_TRUE(w.WaitLog("OPID=ROOT    : Operator from IP address 127.0.0.1 aborted proxy\n")) << w.Log();
    } else {
      EXPECT_EQ(ExitCode(status), 255);
      EXPECT_TRUE(w.WaitLog("OPID=ROOT    : Operator from IP address 127.0.0.1 cancelled proxy\n")) << w.Log();
    }
  }
}

TEST(OperatorProxy, HaltedClientRunsAgainWhenTheOperatorLeaves) {
  Worker w;
  int oport = 0;
  ASSERT_NO_FATAL_FAILURE(StartWorker(&w, &oport));
  Socket s;
  ASSERT_NO_FATAL_FAILURE(Login(&s, oport, w, "root", 4));
  ASSERT_TRUE(s.Write(Request(64, BE32(1))));
  ExpectReply(s, 73, w);
  // Another operator cannot take it meanwhile.
  Socket o;
  ASSERT_NO_FATAL_FAILURE(Login(&o, oport, w, "ops", 4));
  ASSERT_TRUE(o.Write(Request(64, BE32(1))));
  ExpectError(o, (int32_t)0x8000035a, "Operator mode on the connection is held by another operator.", w);
  ASSERT_TRUE(s.Write(Request(65, Proxy(1))));
  ExpectReply(s, 74, w);
  EXPECT_TRUE(w.WaitLog("Server thread halted by operator command\n")) << w.Log();
  ASSERT_TRUE(s.Write(Request(65, Proxy(1))));
  ExpectError(s, (int32_t)0x80000337, "The connection is halted already.", w);
  // 1 in this request takes operator mode and 0 gives it up. Giving it up is refused while the
  // client is halted, yet closing the connection below does both: it resumes the client and frees
  // the mode.
  ASSERT_TRUE(s.Write(Request(64, BE32(0))));
  ExpectError(s, (int32_t)0x8000035c, "Operator mode cannot be given up while the connection is halted.", w);
  // A request sent while halted is answered once the operator has gone.
  ASSERT_TRUE(w.client().Write(Request(92)));
  s.Close();
  EXPECT_TRUE(w.WaitLog("Server thread resumed by operator command\n")) << w.Log();
  testkit::ReplyHeader h;
  testkit::ErrorReply e;
  ASSERT_TRUE(testkit::ReadErrorReply(w.client(), &h, &e)) << w.Log();
  EXPECT_EQ(h.rcode, (int32_t)0x80000344);  // a request without its body
  // Its operator mode went with it.
  ASSERT_TRUE(o.Write(Request(64, BE32(1))));
  ExpectReply(o, 73, w);
  // The per-client process has no record-level commands.
  for (int id : {84, 85, 86, 98}) {
    // The operator holds operator mode by now, so the refusals are due to the kind of process.
    // None of them ends the connection, which is used for all four.
    ASSERT_TRUE(o.Write(Request(id, std::string(64, '\0'))));
    ExpectError(o, (int32_t)0x8000037a, "The command is served only by the record-level server.", w);
  }
  StopWorker(&w);
}

// Three connections log in with the same token and name, so only the thread ids of the listing
// tell them apart. Each is then ended in a different way: by disconnect, by cancel and by kill.
TEST(OperatorProxy, RecordLevelUsersAreListedSelectedAndEnded) {
  Worker w;
  WorkerOptions opt;
  opt.record = true;
  std::string err;
  ASSERT_TRUE(w.Start(opt, &err)) << err;
  int oport = 0, rlport = 0;
  ASSERT_TRUE(w.ReadReport(&oport, &rlport, &err)) << err << w.Log();
  PSTOKEN tok = TestToken("alice", "staff");
  Socket c[3];
  for (Socket& k : c) {
    ASSERT_TRUE(k.ConnectLoopback(rlport));
    testkit::ProxyAck ack;
    ASSERT_TRUE(testkit::RecordLevelLogin(k, tok.tok, "alix", &ack, &err)) << err << w.Log();
    // Served: its thread and names are in place.
    ASSERT_TRUE(k.Write(Request(92)));
    testkit::ReplyHeader h;
    testkit::ErrorReply e;
    ASSERT_TRUE(testkit::ReadErrorReply(k, &h, &e)) << w.Log();
  }
  Socket s;
  ASSERT_NO_FATAL_FAILURE(Login(&s, oport, w, "root", 4));
  ASSERT_TRUE(s.Write(Request(84)));
  std::vector<int32_t> tids;
  for (;;) {
    Reply r;
    ASSERT_TRUE(testkit::ReadReply(s, &r)) << w.Log();
    EXPECT_EQ(r.hdr.id, 95);
    // The listing sends one reply per user and closes with a bare header of status 0x305 and class
    // 1, which is the only way out of the loop besides a failure.
    if (r.hdr.len == 20) {
      EXPECT_EQ(r.hdr.rcode, 0x00000305);
      EXPECT_EQ(r.hdr.rclass, 1);
      break;
    }
    // 20 bytes of header, 4 of thread id and two names blank-padded to 8: the token's user in
    // upper case and the name given at login.
    ASSERT_EQ(r.hdr.len, 40);
    tids.push_back(testkit::GetBE32(r.body, 0));
    EXPECT_EQ(r.body.substr(4), "ALICE   alix    ");
  }
  ASSERT_EQ(tids.size(), 3u) << w.Log();
  // Without a selection.
  ASSERT_TRUE(s.Write(Request(64, BE32(1))));
  ExpectError(s, (int32_t)0x800003a0, "No record-level user is selected, or the selected user has gone.", w);
  // The name is preceded by its length, so the thread id follows at offset 13 for "ALICE" and at
  // offset 8 when the length is 0, as used further down. No connection has the id -7.
  ASSERT_TRUE(s.Write(Request(98, BE32(1) + BE32(5) + "ALICE" + BE32(-7))));
  ExpectError(s, (int32_t)0x8000039f, "No connection has that thread id.", w);
  // Unlike the selection above, this request is answered with status 0 even for a thread id that
  // no connection has.
  ASSERT_TRUE(s.Write(Request(86, BE32(-7) + BE32(2))));
  ExpectReply(s, 97, w);
  // Disconnect the first user through the proxy command.
  ASSERT_TRUE(s.Write(Request(98, BE32(1) + BE32(5) + "ALICE" + BE32(tids[0]))));
  ExpectReply(s, 111, w);
  ASSERT_TRUE(s.Write(Request(64, BE32(1))));
  ExpectReply(s, 73, w);
  ASSERT_TRUE(s.Write(Request(65, Proxy(1))));
  // The command that halts a per-client worker's client is refused here, but operator mode
  // survives the refusal and the next commands are accepted.
  ExpectError(s, (int32_t)0x80000327, "The request identifier is not served.", w);
  ASSERT_TRUE(s.Write(Request(65, Proxy(16))));
  ExpectReply(s, 74, w);
  ASSERT_TRUE(s.Write(Request(65, Proxy(32))));
  ExpectReply(s, 74, w);
  // Cancel the second one's thread, and kill the third's.
  ASSERT_TRUE(s.Write(Request(98, BE32(1) + BE32(0) + BE32(tids[1]))));
  ExpectReply(s, 111, w);
  ASSERT_TRUE(s.Write(Request(64, BE32(1))));
  ExpectReply(s, 73, w);
  ASSERT_TRUE(s.Write(Request(65, Proxy(2))));
  ExpectReply(s, 74, w);
  // The kill names its thread id in the request itself, so it needs neither a selection nor
  // operator mode for that user.
  ASSERT_TRUE(s.Write(Request(86, BE32(tids[2]) + BE32(2))));
  ExpectReply(s, 97, w);
  for (Socket& k : c) EXPECT_TRUE(k.WaitClosed()) << w.Log();
  const std::string id = std::string(" @ 127.0.0.1 (threadid=");
  // The disconnect and cancel lines carry the thread id and so prove which connection was meant;
  // the kill line names only the user and address.
  EXPECT_TRUE(w.WaitLog("Disconnect user request for RLL user ALICE" + id + std::to_string(tids[0]) + ")\n")) << w.Log();
  EXPECT_TRUE(w.WaitLog("Cancel user request for RLL user ALICE" + id + std::to_string(tids[1]) + ")\n")) << w.Log();
  EXPECT_TRUE(w.WaitLog("Kill user request for ALICE @ 127.0.0.1\n")) << w.Log();
  StopWorker(&w);
}

}  // namespace oper_test
