// A new client's start-up through the parent stand-in: the login's worker
// starts while the password is checked, with nothing of the client's (no
// socket, no user) until the login is accepted; a failed login ends that
// worker at once and leaves no process; guesses from an address that has
// guessed wrong start none.  A refused SQL connection is told in words.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tklogin.h"
#include "tkworker.h"

namespace prestart_test {

using testkit::LoginOutcome;
using testkit::Process;
using testkit::Socket;

// The processes the parent has started and not yet reaped.
size_t Children(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  size_t n = 0;
  std::string one;
  while (in >> one) ++n;
  return n;
}

size_t Count(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
  return n;
}

// The pids of the parent's lines "worker N started while the login ...".
std::vector<std::string> Prestarted(const std::string& log) {
  std::vector<std::string> pids;
  std::regex line("worker (\\d+) started while the login of client");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) pids.push_back((*it)[1]);
  return pids;
}

class Prestart : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra = {}, const std::vector<std::string>& env = {}) {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, extra, env, &port_));
  }
  void TearDown() override {
    if (port_ == 0) return;
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  // One login; for an accepted one the worker's acknowledgement is read.
  LoginOutcome LogIn(const std::string& user, const std::string& password, Socket* c) {
    EXPECT_TRUE(c->ConnectLoopback(port_));
    testkit::ProxyAck ack;
    std::string why;
    return testkit::OpenSession(*c, user, password, &ack, &why);
  }

  Process parent_;
  int port_ = 0;
};

// A failed login's worker, started while the password was checked, is
// ended and reaped before the refusal is answered: the client sees the
// refusal as ever (after the delay), and no process is left.
TEST_F(Prestart, FailedLoginEndsItsWorker) {
  struct Case {
    const char* user;
    std::string password;
    const char* refusal;
  } cases[] = {
      {"tester", "Not-The-Password-42", "refused: login of tester: wrong password"},
      {"nobody", testkit::kParentPassword, "refused: login of nobody: unknown user"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.user);
    // A parent of its own each: the refusal marks the address.
    Process parent;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent, {"--login-delay", "200"}, {}, &port));
    Socket c;
    ASSERT_TRUE(c.ConnectLoopback(port));
    EXPECT_EQ(testkit::Login(c, k.user, k.password), LoginOutcome::kRefused) << parent.Log();
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_EQ(Children(parent.pid()), 0u) << parent.Log();
    const std::string log = parent.Log();
    std::vector<std::string> pids = Prestarted(log);
    ASSERT_EQ(pids.size(), 1u) << log;
    EXPECT_EQ(Count(log, "worker " + pids[0] + ", started while the login of client "), 1u) << log;
    EXPECT_EQ(Count(log, "was checked, ended: the login failed"), 1u) << log;
    EXPECT_EQ(Count(log, k.refusal), 1u) << log;
    EXPECT_EQ(log.find(" started for client "), std::string::npos) << log;
    struct stat st;
    EXPECT_NE(stat(("/proc/" + pids[0]).c_str(), &st), 0) << "worker " << pids[0] << " is still there";
    ASSERT_TRUE(parent.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
  }
}

// After a refusal, the address's logins start their worker only once
// accepted (a guess costs no worker); an accepted login clears the record,
// and the next one overlaps again.  Every accepted login is served.
TEST_F(Prestart, GuessesStartNoWorker) {
  ASSERT_NO_FATAL_FAILURE(Start({"--login-delay", "20"}));
  struct Step {
    const char* password;
    LoginOutcome want;
    size_t prestarted;  // the parent's pre-started workers so far
  } steps[] = {
      {"wrong-1", LoginOutcome::kRefused, 1},
      {"wrong-2", LoginOutcome::kRefused, 1},
      {testkit::kParentPassword, LoginOutcome::kAccepted, 1},
      {testkit::kParentPassword, LoginOutcome::kAccepted, 2},
  };
  std::vector<Socket> open(4);
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(n);
    usleep(60000);  // past the refusal's wait
    EXPECT_EQ(LogIn(testkit::kParentUser, s.password, &open[n++]), s.want) << parent_.Log();
    EXPECT_EQ(Prestarted(parent_.Log()).size(), s.prestarted) << parent_.Log();
  }
  EXPECT_EQ(Count(parent_.Log(), " started for client "), 2u) << parent_.Log();
  EXPECT_EQ(Children(parent_.pid()), 2u) << parent_.Log();
}

// What a worker started for a login has when it starts: where its command
// line names the client socket, a stand-in (/dev/null), not the client's
// connection, and no user; the client's socket comes with the init packet
// of an accepted login, and the session is served.
TEST_F(Prestart, WorkerStartsWithNothingOfTheClients) {
  testkit::TempDir dir;
  const std::string record = dir.path() + "/starts", script = dir.path() + "/worker";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "echo \"$(readlink /proc/$$/fd/$4) | $*\" >> '" << record << "'\n"
        << "exec '" << testkit::BuildDir() << "/ryxobase' \"$@\"\n";
  }
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  std::vector<std::string> argv = {testkit::BuildDir() + "/zorvsrv", "--worker", script, "--port", "0"};
  for (const std::string& a : testkit::ParentLoginArgs()) argv.push_back(a);
  std::string why;
  ASSERT_TRUE(parent_.Start(argv, &why, {}, {"ENGINEPATH=" + testkit::BuildDir() + "/engines"})) << why;
  const std::string prefix = "zorvsrv listening on 127.0.0.1:";
  ASSERT_TRUE(parent_.WaitLog(prefix)) << parent_.Log();
  port_ = std::stoi(parent_.Log().substr(parent_.Log().find(prefix) + prefix.size()));

  Socket c;
  ASSERT_EQ(LogIn(testkit::kParentUser, testkit::kParentPassword, &c), LoginOutcome::kAccepted) << parent_.Log();
  // The session works on the socket passed later: an assign is answered.
  testkit::AssignReq a;
  a.name = "L";
  a.dir = dir.path();
  a.owner = a.user = testkit::kParentUser;
  EXPECT_EQ(e2ekit::Call(c, 0, testkit::AssignBody(a)).hdr.id, 0) << parent_.Log();
  std::ifstream in(record);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << parent_.Log();
  EXPECT_EQ(line.substr(0, line.find(" | ")), "/dev/null") << line;
  std::string upper = line;
  for (char& ch : upper) ch = (char)toupper((unsigned char)ch);
  EXPECT_EQ(upper.find("TESTER"), std::string::npos) << line;
  EXPECT_EQ(Prestarted(parent_.Log()).size(), 1u) << parent_.Log();
}

// A refused SQL connection (its directory outside DIRROOTS) is told with
// the status's words from the message catalog, the number after them.
TEST_F(Prestart, RefusedSqlConnectionInWords) {
  testkit::TempDir root, state;
  ASSERT_NO_FATAL_FAILURE(Start({}, {"DIRROOTS=" + root.path()}));
  // No library named or recorded: the connection is over the client's
  // current directory, outside the roots.
  e2ekit::Ran r = e2ekit::RunClient(port_, state.path(), {"sql", "-c", "select 1"});
  EXPECT_EQ(r.code, 1);
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  EXPECT_EQ(r.err, "ryxoclient: the server refused the SQL connection over " + std::string(cwd) +
                       ": Access denied. (status 0x80000224)\n")
      << r.err;
  free(cwd);
}

}  // namespace prestart_test
