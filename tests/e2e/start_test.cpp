// The real worker program started the parent's way: option block in a System
// V segment, socketpairs for the control and client sockets, the port report,
// the init packet, the acknowledgement; shutdown by signal and by the
// client's disconnect; start-up failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "tkworker.h"

namespace start_test {

using testkit::ExitCode;
using testkit::Socket;
using testkit::TestToken;
using testkit::Worker;
using testkit::WorkerOptions;

// The 60 acknowledgement bytes, from the protocol's table.
std::string ExpectedAck() {
  std::string a = "4.50";
  a += "4.00";
  a += "SOL-x64 ";
  a += std::string(4, '\0');
  a += " 05JUL06";
  a += std::string(4, '\0');
  a += std::string(28, '\0');
  return a;
}

// Starts a per-client worker and takes it to the running client thread.
void StartPerClient(Worker* w, int* oport, const WorkerOptions& opt = {}) {
  std::string err;
  ASSERT_TRUE(w->Start(opt, &err)) << err;
  int rlport = 0;
  ASSERT_TRUE(w->ReadReport(oport, &rlport, &err)) << err << "\n" << w->Log();
  EXPECT_GT(*oport, 0);
  EXPECT_EQ(rlport, -1);
  ASSERT_TRUE(w->SendInit(TestToken("alice", "staff"), "alice"));
  std::string ack;
  ASSERT_TRUE(w->client().ReadExact(60, &ack)) << w->Log();
  EXPECT_EQ(ack, ExpectedAck());
}

TEST(WorkerStart, PerClientReportsPortsAndAcknowledgesTheClient) {
  Worker w;
  int oport = 0;
  StartPerClient(&w, &oport);
  Socket op;
  EXPECT_TRUE(op.ConnectLoopback(oport)) << "operator port not listening";
  std::string log = w.Log();
  EXPECT_NE(log.find("RYXOBASE- Operator port IS  " + std::to_string(oport) + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Morvane"), std::string::npos) << log;
  EXPECT_NE(log.find("4.50"), std::string::npos) << log;
}

TEST(WorkerStart, ClientDisconnectEndsThePerClientProcessWithZero) {
  Worker w;
  int oport = 0;
  StartPerClient(&w, &oport);
  w.client().Close();
  int status = 0;
  ASSERT_TRUE(w.WaitExit(&status)) << w.Log();
  EXPECT_EQ(ExitCode(status), 0) << w.Log();
  EXPECT_NE(w.Log().find("ZUL client connection is terminated"), std::string::npos);
}

TEST(WorkerStart, OptionalCommandLinePositionsAreAccepted) {
  for (std::vector<std::string> opt : {std::vector<std::string>{"0", "/nonexistent/acl", "0"},
                                       std::vector<std::string>{"0", "/nonexistent/acl", "0", "0"}}) {
    Worker w;
    int oport = 0;
    WorkerOptions o;
    o.optional = opt;
    StartPerClient(&w, &oport, o);
  }
}

TEST(WorkerStart, RecordLevelListensOnItsOwnPort) {
  for (const char* prog : {"ryxobase", "ryxobased"}) {
    SCOPED_TRACE(prog);
    Worker w;
    WorkerOptions o;
    o.record = true;
    o.program = testkit::BuildDir() + "/" + prog;
    std::string err;
    ASSERT_TRUE(w.Start(o, &err)) << err;
    int oport = 0, rlport = 0;
    ASSERT_TRUE(w.ReadReport(&oport, &rlport, &err)) << err << w.Log();
    EXPECT_GT(oport, 0);
    EXPECT_GT(rlport, 0);
    EXPECT_NE(oport, rlport);
    std::string title = std::string(prog) == "ryxobased" ? "RYXORECLD" : "RYXORECL";
    ASSERT_TRUE(w.WaitLog("Record level port is " + std::to_string(rlport) + "\n")) << w.Log();
    EXPECT_NE(w.Log().find(title + "- Operator port IS  " + std::to_string(oport)), std::string::npos) << w.Log();
    // The accept thread takes clients: each gets the acknowledgement byte.
    Socket c;
    ASSERT_TRUE(c.ConnectLoopback(rlport));
    unsigned char b = 0;
    EXPECT_TRUE(testkit::ReadAckByte(c, &b)) << w.Log();
    ASSERT_TRUE(w.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(w.WaitExit(&status));
    EXPECT_EQ(ExitCode(status), 1) << w.Log();
  }
}

TEST(WorkerStop, TerminationSignalsEndWithStatusOneAndTheirLine) {
  for (int sig : {SIGTERM, SIGQUIT}) {
    Worker w;
    int oport = 0;
    StartPerClient(&w, &oport);
    ASSERT_TRUE(w.Signal(sig));
    int status = 0;
    ASSERT_TRUE(w.WaitExit(&status)) << w.Log();
    EXPECT_EQ(ExitCode(status), 1) << w.Log();
    EXPECT_NE(w.Log().find("Exiting process. Signal=" + std::to_string(sig) + "\n"), std::string::npos) << w.Log();
    // The exit hook shut the client's socket.
    EXPECT_TRUE(w.client().WaitClosed());
  }
}

TEST(WorkerStop, InterruptIsIgnored) {
  Worker w;
  int oport = 0;
  StartPerClient(&w, &oport);
  ASSERT_TRUE(w.Signal(SIGINT));
  ASSERT_TRUE(w.Signal(SIGINT));
  // Still serving: the operator port answers and the process ends only on
  // the next termination signal, with that signal's line.
  Socket op;
  EXPECT_TRUE(op.ConnectLoopback(oport));
  ASSERT_TRUE(w.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(w.WaitExit(&status));
  EXPECT_EQ(ExitCode(status), 1);
  std::string log = w.Log();
  EXPECT_EQ(log.find("Signal=2"), std::string::npos) << log;
  EXPECT_NE(log.find("Exiting process. Signal=15"), std::string::npos) << log;
}

// A parent that never sends the init packet cannot hold the worker against
// a termination signal; with no client thread yet, the worker has no
// client to wait for on its way out.
TEST(WorkerStop, TerminationWhileWaitingForTheInitPacket) {
  Worker w;
  std::string err;
  ASSERT_TRUE(w.Start({}, &err)) << err;
  int oport = 0, rlport = 0;
  ASSERT_TRUE(w.ReadReport(&oport, &rlport, &err)) << err;
  ASSERT_TRUE(w.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(w.WaitExit(&status)) << w.Log();
  EXPECT_EQ(ExitCode(status), 1);
  EXPECT_NE(w.Log().find("Exiting process. Signal=15"), std::string::npos) << w.Log();
  EXPECT_EQ(w.Log().find("client connections still open"), std::string::npos) << w.Log();
}

// ------------------------------------------------------------ start failures

struct FailCase {
  const char* what;
  WorkerOptions opt;
  std::string control;  // sent after the report; empty: the good packet
  bool report;          // the worker gets as far as the port report
  std::string line;
};

void ExpectFailure(const FailCase& c) {
  SCOPED_TRACE(c.what);
  Worker w;
  std::string err;
  ASSERT_TRUE(w.Start(c.opt, &err)) << err;
  if (c.report) {
    int oport = 0, rlport = 0;
    ASSERT_TRUE(w.ReadReport(&oport, &rlport, &err)) << err << w.Log();
    ASSERT_TRUE(w.SendControl(c.control));
  }
  int status = 0;
  ASSERT_TRUE(w.WaitExit(&status)) << w.Log();
  EXPECT_EQ(ExitCode(status), 1) << w.Log();
  EXPECT_NE(w.Log().find(c.line), std::string::npos) << w.Log();
}

TEST(WorkerStartFailure, EachPrintsItsMessageAndExitsOne) {
  testkit::BusyPort busy;
  ASSERT_GT(busy.port(), 0);
  std::string range = std::to_string(busy.port());
  PSTOKEN good = TestToken("alice", "staff");
  PSTOKEN junk;
  for (int i = 0; i < 28; ++i) junk.tok[i] = (unsigned char)(0xA0 + i);

  FailCase bad_segment{"bad segment id", {}, "", false, "Shared memory attach failed: errno="};
  bad_segment.opt.shmid = 0x7ffffff0;
  FailCase no_port{"no free port", {}, "", false, "Unable to bind operator socket\n"};
  no_port.opt.settings = {"MINPORTNO=" + range, "MAXPORTNO=" + range};
  FailCase bad_token{"undecipherable token", {}, zorv::InitPacket(junk, "alice"), true,
                     "Invalid user token received from ZORVSRV\n"};
  std::string long_packet = zorv::InitPacket(good, "alice");
  long_packet[0] = 48;
  long_packet += "more";
  FailCase bad_length{"length word 48", {}, long_packet, true, "Read server init packet failed"};
  FailCase short_packet{"packet cut short", {}, zorv::InitPacket(good, "alice").substr(0, 20), true,
                        "Read server init packet failed: errno=0\n"};
  for (const FailCase& c : {bad_segment, no_port, bad_token, bad_length}) ExpectFailure(c);

  // A packet cut short ends with the parent closing the control socket.
  {
    SCOPED_TRACE(short_packet.what);
    Worker w;
    std::string err;
    ASSERT_TRUE(w.Start({}, &err)) << err;
    int oport = 0, rlport = 0;
    ASSERT_TRUE(w.ReadReport(&oport, &rlport, &err)) << err;
    ASSERT_TRUE(w.SendControl(short_packet.control));
    shutdown(w.control().fd(), SHUT_WR);
    int status = 0;
    ASSERT_TRUE(w.WaitExit(&status)) << w.Log();
    EXPECT_EQ(ExitCode(status), 1);
    EXPECT_NE(w.Log().find(short_packet.line), std::string::npos) << w.Log();
  }
}

// In record-level mode a range of one port leaves none for the record-level
// listening socket once the operator socket has it.
TEST(WorkerStartFailure, RecordLevelPortRangeExhausted) {
  int port = 0;
  {
    testkit::BusyPort probe;  // a port that is free once the probe goes
    port = probe.port();
  }
  ASSERT_GT(port, 0);
  FailCase c{"one port for two sockets", {}, "", false,
             "Unable to bind record level listen socket: Reason=No free port in the configured port range.\n"};
  c.opt.record = true;
  c.opt.settings = {"MINPORTNO=" + std::to_string(port), "MAXPORTNO=" + std::to_string(port)};
  ExpectFailure(c);
}

}  // namespace start_test
