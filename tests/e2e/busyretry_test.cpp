// The command-line client turned away busy (as many logins waiting as the
// parent takes from its address) asks again on a new connection and is
// served once a place frees; a server that stays busy gets the busy line
// after the client's few seconds of asking.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "e2ekit.h"
#include "tklogin.h"
#include "tkworker.h"

namespace busyretry_test {

using testkit::LoginOutcome;
using testkit::Socket;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class BusyRetry : public e2ekit::ParentTest {
 protected:
  // Holds the one login place of 127.0.0.1 with a connection that sends
  // nothing; returns once a probe from that address is answered busy (the
  // parent has taken the held one).
  void HoldThePlace() {
    ASSERT_NO_FATAL_FAILURE(Start({"--login-per-address", "1", "--login-timeout", "60000"}));
    ASSERT_TRUE(held_.ConnectLoopback(port_));
    for (int i = 0;; ++i) {
      ASSERT_LT(i, 200) << "the held connection never took the place\n" << parent_.Log();
      Socket probe;
      ASSERT_TRUE(probe.ConnectLoopback(port_));
      testkit::ProxyAck ack;
      std::string why;
      LoginOutcome r = testkit::OpenSession(probe, testkit::kParentUser, testkit::kParentPassword, &ack, &why);
      if (r == LoginOutcome::kBusy) break;
      ASSERT_EQ(r, LoginOutcome::kAccepted) << why;
      struct timespec ts = {0, 20 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
    refusals_ = Count(parent_.Log(), kRefusal);
  }

  static constexpr const char* kRefusal = "are logging in already (--login-per-address)";
  Socket held_;
  size_t refusals_ = 0;
  testkit::TempDir state_, data_;
};

TEST_F(BusyRetry, AClientTurnedAwayIsServedWhenAPlaceFrees) {
  ASSERT_NO_FATAL_FAILURE(HoldThePlace());
  testkit::Process client;
  ASSERT_TRUE(e2ekit::StartClient(&client, port_, state_.path(), {"assign", "t", data_.path()}));
  // The client is turned away at least once, then the place frees.
  for (int i = 0; Count(parent_.Log(), kRefusal) <= refusals_; ++i) {
    ASSERT_LT(i, 1000) << "the client was never turned away\n" << parent_.Log();
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  held_ = Socket();
  int status = 0;
  ASSERT_TRUE(client.WaitExit(&status));
  EXPECT_EQ(testkit::ExitCode(status), 0) << client.Err() << parent_.Log();
  EXPECT_EQ(client.Err().find("busy"), std::string::npos) << client.Err();
}

TEST_F(BusyRetry, AServerThatStaysBusyGivesTheBusyLine) {
  ASSERT_NO_FATAL_FAILURE(HoldThePlace());
  // Asked again for half a second (not the client's default 8 s): long
  // enough for several tries.
  e2ekit::Ran r = e2ekit::RunClient(port_, state_.path(), {"assign", "t", data_.path()}, testkit::kWorkerTimeoutMs, "",
                                    {"RYXO_BUSY_WAIT=500"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("server busy: 1 clients of 127.0.0.1 are logging in"), std::string::npos) << r.err;
  // It asked again several times before giving up.
  EXPECT_GE(Count(parent_.Log(), kRefusal), refusals_ + 3) << parent_.Log();
}

}  // namespace busyretry_test
