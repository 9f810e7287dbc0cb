// Refusals a person can read: a client beyond zorvsrv's connection limit
// gets the parent's busy answer as soon as it connects (before it has sent
// anything), and ryxoclient prints it; clients that come together are each
// served or refused, none left without a word; an idle client gives up its
// slot after the idle time-out; and a load that fills the file system
// prints the server's reason, not a broken connection.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2ekit.h"
#include "tklogin.h"
#include "tkworker.h"

namespace refusal_test {

using testkit::ExitCode;
using testkit::LoginOutcome;
using testkit::Process;
using testkit::Socket;

// The busy answer as the parent sends it: "RXLG", result 3, the line's
// length in 2 bytes (big-endian), the line.
std::string BusyAnswer(const std::string& line) {
  std::string a = "RXLG\x03";
  a.push_back((char)(line.size() >> 8));
  a.push_back((char)(line.size() & 0xFF));
  return a + line;
}

// `n` clients log in to the parent at `port` at the same moment (or one
// every `stagger_ms`): the outcome of each and its line; their connections
// stay open in *socks.
struct Outcome {
  LoginOutcome outcome = LoginOutcome::kNoAnswer;
  std::string why;
};
std::vector<Outcome> LogInTogether(int port, int n, std::vector<Socket>* socks, int stagger_ms = 0) {
  socks->resize((size_t)n);
  std::vector<Outcome> out((size_t)n);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < (size_t)n; ++k)
    threads.emplace_back([&, k] {
      testkit::ProxyAck ack;
      usleep((useconds_t)(stagger_ms * 1000 * (int)k));
      if ((*socks)[k].ConnectLoopback(port))
        out[k].outcome = testkit::OpenSession((*socks)[k], testkit::kParentUser, testkit::kParentPassword, &ack,
                                              &out[k].why, 60000);
    });
  for (std::thread& t : threads) t.join();
  return out;
}

class Busy : public e2ekit::ParentTest {};

// With both slots taken, a third client is answered without sending a byte:
// the busy answer with its line, then the end of the stream; no worker is
// started for it.  The client program prints the line and ends with 1.
TEST_F(Busy, ClientOverTheLimitIsRefusedBeforeItSendsAnything) {
  ASSERT_NO_FATAL_FAILURE(Start({"--maxconn", "2"}));
  Socket served[2];
  for (Socket& s : served) ASSERT_NO_FATAL_FAILURE(e2ekit::Connect(&s, port_));
  const std::string line = "server busy: 2 clients connected, the limit is 2";
  Socket silent;
  ASSERT_TRUE(silent.ConnectLoopback(port_));
  std::string got;
  ASSERT_TRUE(silent.ReadExact(BusyAnswer(line).size(), &got, 5000)) << parent_.Log();
  EXPECT_EQ(got, BusyAnswer(line));
  EXPECT_TRUE(silent.WaitClosed(5000)) << parent_.Log();
  EXPECT_TRUE(parent_.WaitLog("refused: 2 clients are served, the limit (--maxconn)")) << parent_.Log();
  EXPECT_EQ(e2ekit::Children(parent_.pid()).size(), 2u) << parent_.Log();

  // The client asks the busy server again for half a second before it
  // gives up with the line.
  testkit::TempDir state;
  e2ekit::Ran r = e2ekit::RunClient(port_, state.path(), {"assign", "shop", state.path()}, testkit::kWorkerTimeoutMs,
                                    "", {"RYXO_BUSY_WAIT=500"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: 127.0.0.1:" + std::to_string(port_) + " as tester: " + line + "\n");
  EXPECT_EQ(e2ekit::Children(parent_.pid()).size(), 2u) << parent_.Log();
}

// Six clients log in at the same moment against a limit of two: two are
// served, four get the busy line, none is left without an answer (a slot
// is held from the connection on, so a login in progress counts).
TEST_F(Busy, ClientsComingTogetherAreServedOrRefused) {
  ASSERT_NO_FATAL_FAILURE(Start({"--maxconn", "2"}));
  std::vector<Socket> socks;
  int served = 0, busy = 0;
  for (const Outcome& o : LogInTogether(port_, 6, &socks)) {
    if (o.outcome == LoginOutcome::kAccepted) {
      ++served;
    } else {
      ++busy;
      EXPECT_EQ(o.outcome, LoginOutcome::kBusy) << o.why << parent_.Log();
      EXPECT_EQ(o.why, "server busy: 2 clients connected, the limit is 2") << parent_.Log();
    }
  }
  EXPECT_EQ(served, 2) << parent_.Log();
  EXPECT_EQ(busy, 4) << parent_.Log();
}

// Logins that come whole while the parent is busy starting the workers of
// others (clients coming one after another, each within the time-out of
// the one before) are served, however long they wait to be read: the
// login time-out is for clients that do not send theirs.
TEST_F(Busy, LoginsWaitingToBeReadAreServed) {
  ASSERT_NO_FATAL_FAILURE(Start({"--login-timeout", "500"}));
  std::vector<Socket> socks;
  for (const Outcome& o : LogInTogether(port_, 8, &socks, 150))
    EXPECT_EQ(o.outcome, LoginOutcome::kAccepted) << o.why << parent_.Log();
  EXPECT_EQ(parent_.Log().find("no login within"), std::string::npos) << parent_.Log();
}

// More clients than may log in at once: those beyond are refused at once
// as well, with a line, while the others still wait for their logins.
// (They come from four addresses, as one address may have 16 waiting.)
TEST_F(Busy, TooManyLoginsAtOnceAreRefusedWithALine) {
  ASSERT_NO_FATAL_FAILURE(Start({"--login-timeout", "30000"}));
  constexpr int kTaken = 64;  // the logins the parent lets wait at a time
  std::vector<Socket> waiting(kTaken);
  const char* const from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (size_t i = 0; i < waiting.size(); ++i) ASSERT_TRUE(waiting[i].ConnectLoopback(port_, from[i % 4]));
  Socket extra;
  ASSERT_TRUE(extra.ConnectLoopback(port_, "127.0.0.6"));
  const std::string line = "server busy: 64 clients are logging in, the most it takes at once; try again";
  std::string got;
  ASSERT_TRUE(extra.ReadExact(BusyAnswer(line).size(), &got, 5000)) << parent_.Log();
  EXPECT_EQ(got, BusyAnswer(line));
  // The first one waiting is still taken: its login is served.
  testkit::ProxyAck ack;
  std::string why;
  EXPECT_EQ(testkit::OpenSession(waiting[0], testkit::kParentUser, testkit::kParentPassword, &ack, &why),
            LoginOutcome::kAccepted)
      << why << parent_.Log();
}

// The idle time-out and the limit together: an idle client's worker ends
// after IDLE_TIMEOUT seconds, and its slot serves the next client.
TEST_F(Busy, IdleClientGivesUpItsSlot) {
  ASSERT_NO_FATAL_FAILURE(Start({"--maxconn", "1", "--set", "IDLE_TIMEOUT=1"}));
  Socket idle;
  ASSERT_NO_FATAL_FAILURE(e2ekit::Connect(&idle, port_));
  Socket next;
  ASSERT_TRUE(next.ConnectLoopback(port_));
  testkit::ProxyAck ack;
  std::string why;
  EXPECT_EQ(testkit::OpenSession(next, testkit::kParentUser, testkit::kParentPassword, &ack, &why),
            LoginOutcome::kBusy);
  EXPECT_TRUE(parent_.WaitLog("disconnected after idle for 1 seconds")) << parent_.Log();
  EXPECT_TRUE(idle.WaitClosed()) << parent_.Log();
  EXPECT_TRUE(parent_.WaitLog("ended with status")) << parent_.Log();
  ASSERT_NO_FATAL_FAILURE(e2ekit::Connect(&next, port_));
}

// ------------------------------------------------------------ disk full

// A small file system the tests can make without root: a tmpfs mounted in
// a user and mount namespace of their own, where zorvsrv and its workers
// run; the client, outside, names the mount point as the library's
// directory.  Where the system allows no such namespace the test is
// skipped.
const char kUnshare[] = "/usr/bin/unshare";

bool NamespacesAllowed() {
  return access(kUnshare, X_OK) == 0 &&
         std::system((std::string(kUnshare) + " -Urm true >/dev/null 2>&1").c_str()) == 0;
}

TEST(DiskFull, LoadPrintsTheServersReason) {
  if (!NamespacesAllowed()) GTEST_SKIP() << "no user and mount namespaces here: no small file system";
  testkit::TempDir small, state, data;
  const std::string mount = "mount -t tmpfs -o size=2m tmpfs \"$0\" && exec \"$@\"";
  std::vector<std::string> argv = {kUnshare, "-Urm", "sh", "-c", mount, small.path(), testkit::BuildDir() + "/zorvsrv",
                                   "--worker", testkit::BuildDir() + "/ryxobase", "--port", "0"};
  for (const std::string& a : testkit::ParentLoginArgs()) argv.push_back(a);
  Process parent;
  std::string why;
  ASSERT_TRUE(parent.Start(argv, &why)) << why;
  const std::string prefix = "zorvsrv listening on 127.0.0.1:";
  ASSERT_TRUE(parent.WaitLog(prefix)) << parent.Log();
  std::string log = parent.Log();
  const int port = std::stoi(log.substr(log.find(prefix) + prefix.size()));
  ASSERT_EQ(e2ekit::RunClient(port, state.path(), {"assign", "shop", small.path()}).code, 0) << parent.Log();
  // 150,000 rows of 28 bytes: twice what the file system holds.
  std::string csv = "id,val,name\n";
  for (int i = 1; i <= 150000; ++i) csv += std::to_string(i) + "," + std::to_string(i % 1000) + ",name\n";
  const std::string rows = data.Write("rows.csv", csv);
  struct Case {
    const char* table;
    std::vector<std::string> index;  // the index command's arguments after the table
  };
  const Case cases[] = {{"shop.plain", {}}, {"shop.tree", {"ix1", "id"}}, {"shop.hybrid", {"ix1", "id", "--bitmap"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    e2ekit::Ran r = e2ekit::RunClient(port, state.path(), {"create", c.table, "id:num:8", "val:num:8", "name:char:12"});
    ASSERT_EQ(r.code, 0) << r.err << parent.Log();
    if (!c.index.empty()) {
      std::vector<std::string> args = {"index", c.table};
      args.insert(args.end(), c.index.begin(), c.index.end());
      r = e2ekit::RunClient(port, state.path(), args);
      ASSERT_EQ(r.code, 0) << r.err << parent.Log();
    }
    r = e2ekit::RunClient(port, state.path(), {"load", c.table, rows});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err << parent.Log();
    EXPECT_EQ(r.err.find("connection broke"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("0x80000333"), std::string::npos) << r.err;
    // The space goes back for the next case.
    r = e2ekit::RunClient(port, state.path(), {"delete", c.table});
    EXPECT_EQ(r.code, 0) << r.err << parent.Log();
  }
  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
}

}  // namespace refusal_test
