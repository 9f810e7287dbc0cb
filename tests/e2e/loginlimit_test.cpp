// One local client cannot lock the others out of the parent stand-in's
// logins: the logins one address may have waiting are limited, a silent
// connection is dropped within a few seconds, and wrong passwords are
// answered ever more slowly for the address and for the user guessed at,
// whether the guesses come one after another or all at once.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tklogin.h"
#include "tkworker.h"

namespace loginlimit_test {

using testkit::LoginOutcome;
using testkit::Process;
using testkit::Socket;

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The parent's answer to a login already sent: its result byte (-1 when
// none came), and the line of a busy answer in *busy.
int Answer(Socket& s, int timeout_ms, std::string* busy = nullptr) {
  std::string a;
  if (!s.ReadExact(5, &a, timeout_ms) || a.compare(0, 4, "RXLG") != 0) return -1;
  int result = (unsigned char)a[4];
  std::string len;
  if (result == 3 && busy && s.ReadExact(2, &len, timeout_ms)) {
    size_t n = (size_t)(unsigned char)len[0] << 8 | (unsigned char)len[1];
    if (!s.ReadExact(n, busy, timeout_ms)) busy->clear();
  }
  return result;
}
constexpr int kRefused = 1, kBusy = 3;

class LoginLimits : public e2ekit::ParentTest {
 protected:
  // A client of another address logs in and gets its worker.
  void OthersStillLogIn(const char* from = "127.0.0.1", const std::string& user = testkit::kParentUser) {
    Socket c;
    ASSERT_TRUE(c.ConnectLoopback(port_, from));
    testkit::ProxyAck ack;
    std::string why;
    EXPECT_EQ(testkit::OpenSession(c, user, testkit::kParentPassword, &ack, &why, 30000), LoginOutcome::kAccepted)
        << why << parent_.Log();
  }
};

// 200 wrong passwords sent at once from one address: that address gets a
// few places, the rest are answered busy at once, and a client of another
// address logs in as the user they guess at.
TEST_F(LoginLimits, OneAddressGuessingInParallelLocksNobodyOut) {
  ASSERT_NO_FATAL_FAILURE(Start({"--login-delay", "200"}));
  std::vector<Socket> guesses(200);
  for (Socket& s : guesses) {
    ASSERT_TRUE(s.ConnectLoopback(port_, "127.0.0.2"));
    ASSERT_TRUE(s.Write(testkit::LoginFrame(testkit::kParentUser, "Not-It-1")));
  }
  ASSERT_NO_FATAL_FAILURE(OthersStillLogIn());
  // The first one's guess was checked; those beyond the address's places
  // were answered busy with a line.
  std::string busy;
  EXPECT_EQ(Answer(guesses[0], 30000), kRefused) << parent_.Log();
  EXPECT_EQ(Answer(guesses[199], 30000, &busy), kBusy) << parent_.Log();
  EXPECT_EQ(busy, "server busy: 16 clients of 127.0.0.2 are logging in, the most one address may have at once; try "
                  "again");
  EXPECT_NE(parent_.Log().find("clients of 127.0.0.2 are logging in already (--login-per-address)"),
            std::string::npos)
      << parent_.Log();
}

// Silent connections of one address neither keep the others out nor stay
// for long: without a login they are closed within a few seconds (those
// beyond the address's places at once, after the busy answer).
TEST_F(LoginLimits, SilentConnectionsAreDroppedWithinSeconds) {
  ASSERT_NO_FATAL_FAILURE(Start({"--login-per-address", "4"}));
  std::vector<Socket> idle(40);
  for (Socket& s : idle) ASSERT_TRUE(s.ConnectLoopback(port_, "127.0.0.3"));
  ASSERT_NO_FATAL_FAILURE(OthersStillLogIn());
  long long t0 = NowMs();
  for (Socket& s : idle) EXPECT_TRUE(s.DrainToClose(6000)) << NowMs() - t0 << parent_.Log();
  EXPECT_NE(parent_.Log().find("no login within 3000 ms (--login-timeout)"), std::string::npos) << parent_.Log();
}

// Wrong passwords of one address, or for one user from many addresses,
// all sent at once, are checked one after another and each refusal after
// the fourth waits twice as long as the one before: with a delay of 100 ms
// the ninth is answered no sooner than 100 * (4 + 2 + 4 + 8 + 16 + 32) ms
// after they were sent.  The guesses of each case are for a user of their
// own, so that the cases do not slow each other: both cases' guesses are
// sent together, and each case's answers are timed from its own sending.
TEST_F(LoginLimits, GuessesAreAnsweredEverMoreSlowly) {
  ASSERT_NO_FATAL_FAILURE(Start({"--login-delay", "100"}));
  struct Case {
    const char* what;
    const char* user;
    std::vector<std::string> from;
  } cases[] = {
      {"one address", "tester",
       {"127.0.0.4", "127.0.0.4", "127.0.0.4", "127.0.0.4", "127.0.0.4", "127.0.0.4", "127.0.0.4", "127.0.0.4",
        "127.0.0.4"}},
      {"one user from many addresses", "mallory",
       {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5", "127.0.1.6", "127.0.1.7", "127.0.1.8",
        "127.0.1.9"}},
  };
  constexpr size_t kCases = sizeof cases / sizeof cases[0];
  std::vector<Socket> guesses[kCases];
  long long t0[kCases];
  for (size_t c = 0; c < kCases; ++c) {
    const Case& k = cases[c];
    SCOPED_TRACE(k.what);
    guesses[c].resize(k.from.size());
    t0[c] = NowMs();
    for (size_t i = 0; i < guesses[c].size(); ++i) {
      ASSERT_TRUE(guesses[c][i].ConnectLoopback(port_, k.from[i].c_str()));
      ASSERT_TRUE(guesses[c][i].Write(testkit::LoginFrame(k.user, "Wrong-" + std::to_string(i))));
    }
  }
  for (size_t c = 0; c < kCases; ++c) {
    SCOPED_TRACE(cases[c].what);
    for (Socket& s : guesses[c]) EXPECT_EQ(Answer(s, 60000), kRefused) << parent_.Log();
    EXPECT_GE(NowMs() - t0[c], 6000) << parent_.Log();
  }
  // Another address logs in as a user nobody guessed at.
  ASSERT_NO_FATAL_FAILURE(OthersStillLogIn("127.0.0.1", "mallory"));
}

}  // namespace loginlimit_test
