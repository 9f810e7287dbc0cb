// The parent stand-in zorvsrv: it starts a worker per client (or one
// record-level worker), hands over the client, logs what it starts and ends,
// and ends its workers on SIGTERM.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "ac.h"
#include "tkworker.h"

namespace parent_test {

using testkit::ExitCode;
using testkit::Process;
using testkit::Socket;

std::vector<std::string> ParentArgs(const std::vector<std::string>& extra) {
  std::vector<std::string> a = {testkit::BuildDir() + "/zorvsrv", "--worker", testkit::BuildDir() + "/ryxobase",
                                "--port", "0"};
  for (const std::string& s : testkit::ParentLoginArgs()) a.push_back(s);
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// The number that follows `prefix` in the log, once it is there.
int NumberAfter(const Process& p, const std::string& prefix) {
  if (!p.WaitLog(prefix)) return -1;
  std::string log = p.Log();
  size_t at = log.find(prefix) + prefix.size();
  size_t end = log.find_first_not_of("0123456789", at);
  if (end == at) return -1;
  return std::stoi(log.substr(at, end - at));
}

// Starts zorvsrv and waits for the port it listens on.
void StartParent(Process* parent, const std::vector<std::string>& extra, int* port) {
  std::string err;
  ASSERT_TRUE(parent->Start(ParentArgs(extra), &err)) << err;
  *port = NumberAfter(*parent, "zorvsrv listening on 127.0.0.1:");
  ASSERT_GT(*port, 0) << parent->Log();
}

// Connects a client and reads its worker's acknowledgement.
void ConnectClient(Socket* c, int port, const Process& parent) {
  ASSERT_TRUE(c->ConnectLoopback(port));
  testkit::ProxyAck a;
  std::string why;
  ASSERT_EQ(testkit::OpenSession(*c, testkit::kParentUser, testkit::kParentPassword, &a, &why),
            testkit::LoginOutcome::kAccepted)
      << why << parent.Log();
  EXPECT_EQ(a.prot, "4.50");
}

TEST(Parent, StartsAWorkerPerClientAndEndsThemOnTerm) {
  Process parent;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(StartParent(&parent, {}, &port));

  // A first client: acknowledged by its worker, which ends with status 0
  // when the client goes.
  {
    Socket c;
    ASSERT_NO_FATAL_FAILURE(ConnectClient(&c, port, parent));
  }
  EXPECT_TRUE(parent.WaitLog("ended with status 0")) << parent.Log();

  // A second client stays connected until the parent stops.
  Socket c2;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(&c2, port, parent));
  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
  EXPECT_EQ(ExitCode(status), 0) << parent.Log();
  std::string log = parent.Log();
  EXPECT_NE(log.find("Exiting process. Signal=15"), std::string::npos) << log;
  EXPECT_NE(log.find("ended with status 1"), std::string::npos) << log;
  EXPECT_NE(log.find("ZORVSRV- stopped"), std::string::npos) << log;
  EXPECT_TRUE(c2.WaitClosed());
}

TEST(Parent, RecordLevelWorker) {
  Process parent;
  std::string err;
  ASSERT_TRUE(parent.Start(ParentArgs({"--record"}), &err)) << err;
  int port = NumberAfter(parent, "ryxobase record-level server listening on 127.0.0.1:");
  ASSERT_GT(port, 0) << parent.Log();
  Socket c;
  ASSERT_TRUE(c.ConnectLoopback(port));
  unsigned char b;
  EXPECT_TRUE(testkit::ReadAckByte(c, &b)) << parent.Log();
  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
  EXPECT_EQ(ExitCode(status), 0);
  EXPECT_NE(parent.Log().find("RYXORECL- Exiting process. Signal=15"), std::string::npos) << parent.Log();
}

TEST(Parent, SettingsReachTheWorkersOptionBlock) {
  testkit::TempDir dir;
  // A port range of one free port: the worker's operator port must be it.
  int free_port = 0;
  {
    testkit::BusyPort probe;
    free_port = probe.port();
  }
  std::string conf = dir.Write("server.conf", "# settings\n\nMINPORTNO = " + std::to_string(free_port) + "\n");
  Process parent;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(
      StartParent(&parent, {"--config", conf, "--set", "MAXPORTNO=" + std::to_string(free_port)}, &port));
  Socket c;
  ASSERT_NO_FATAL_FAILURE(ConnectClient(&c, port, parent));
  EXPECT_EQ(NumberAfter(parent, "operator port "), free_port) << parent.Log();
}

TEST(Parent, BadSettingsStopItBeforeItListens) {
  testkit::TempDir dir;
  std::string conf = dir.Write("bad.conf", "MAXGENNUM=512\nMAXGENNUM=lots\n");
  struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"--set", "NOSUCHOPTION=1"}, "settings: NOSUCHOPTION: unknown option"},
      {{"--set", "MAXSEGRATIO=101"}, "settings: MAXSEGRATIO: value out of range"},
      {{"--config", conf}, "bad.conf:2: MAXGENNUM: not a number: lots"},
  };
  for (const auto& c : cases) {
    Process parent;
    std::string err;
    ASSERT_TRUE(parent.Start(ParentArgs(c.args), &err)) << err;
    int status = 0;
    ASSERT_TRUE(parent.WaitExit(&status));
    EXPECT_EQ(ExitCode(status), 1);
    EXPECT_NE(parent.Log().find(c.line), std::string::npos) << parent.Log();
  }
}

// The parent's token holds the user, the group and the special byte in the
// credential cipher; the worker's readers get them back upper-cased.
TEST(ParentToken, ReadersGetTheUserGroupAndSpecialBack) {
  PSTOKEN tok = zorv::MakeToken("alice", "staff", 4);
  char user[9] = {}, group[9] = {};
  int special = -1;
  EXPECT_EQ(acupdcr(&tok, user), 0);
  EXPECT_EQ(acupdcg(&tok, group), 0);
  EXPECT_EQ(acupspc(&tok, &special), 0);
  EXPECT_STREQ(user, "ALICE   ");
  EXPECT_STREQ(group, "STAFF   ");
  EXPECT_EQ(special, 4);
  tok = zorv::MakeToken("averylongname", "", 0);
  EXPECT_EQ(acupdcr(&tok, user), 0);
  EXPECT_STREQ(user, "AVERYLON");
}

TEST(ParentToken, UndecipherableTokenIsRefused) {
  PSTOKEN junk;
  for (int i = 0; i < 28; ++i) junk.tok[i] = (unsigned char)(0xA0 + i);
  char user[9] = "unchangd", group[9] = "xxxxxxxx";
  int special = 9;
  EXPECT_EQ(acupdcr(&junk, user), AC_RC_BADTOKEN);
  EXPECT_STREQ(user, "unchangd");
  EXPECT_EQ(acupdcg(&junk, group), AC_RC_BADTOKEN);
  EXPECT_STREQ(group, "        ");
  EXPECT_EQ(acupspc(&junk, &special), AC_RC_BADTOKEN);
  EXPECT_EQ(special, 0);
}

}  // namespace parent_test
