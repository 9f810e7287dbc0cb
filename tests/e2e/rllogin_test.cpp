// The login of a record-level server's clients: the server checks the user
// and password against the parent's users file before a client gets its
// client thread, and makes the token of the user it verified.  A wrong or
// missing password, an unknown user, or a user claimed without its
// password is refused with words on both sides; the server's log names the
// user and address, never the password; the init packet alone (a token the
// client made) is refused unless CLIENTTOKEN=YES allows it.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "testkit.h"
#include "tkworker.h"

namespace rllogin_test {

using testkit::LoginOutcome;

constexpr const char* kWrong = "Wrong-Guess-4410";

// A run of ryxoclient --record with the user and password given in the
// environment (an empty password: none given; no terminal to ask on).
e2ekit::Ran RunRecord(int port, const std::string& state, const std::string& user, const std::string& password,
                      std::vector<std::string> args) {
  args.insert(args.begin(), {testkit::BuildDir() + "/ryxoclient", "--record", "--port", std::to_string(port)});
  return e2ekit::RunProgram(args, {"RYXOCLIENT_LIBS=" + state + "/libs", "RYXO_USER=" + user,
                                   "RYXO_PASSWORD=" + password});
}

class RecordLogin : public ::testing::Test {
 protected:
  void TearDown() override {
    if (parent_.pid() <= 0) return;
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  // A fresh connection's login to the record-level server.
  LoginOutcome Session(const std::string& user, const std::string& password, std::string* why) {
    testkit::Socket s;
    if (!s.ConnectLoopback(port_)) {
      *why = "no connection";
      return LoginOutcome::kNoAnswer;
    }
    testkit::ProxyAck ack;
    LoginOutcome r = testkit::RecordSession(s, user, password, "someone", &ack, why);
    if (r == LoginOutcome::kAccepted) {
      // Served: a request gets its reply.
      testkit::Reply rep = e2ekit::Call(s, 92, "");
      EXPECT_NE(rep.hdr.id, -2) << parent_.Log();
    }
    return r;
  }

  testkit::Process parent_;
  int port_ = 0;
};

TEST_F(RecordLogin, OnlyAVerifiedUserIsServed) {
  ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(&parent_, &port_));
  struct Case {
    const char* what;
    std::string user, password;
    LoginOutcome want;
  } cases[] = {
      {"wrong password", testkit::kParentUser, kWrong, LoginOutcome::kRefused},
      {"no password", testkit::kParentUser, "", LoginOutcome::kRefused},
      {"another user without its password", "mallory", kWrong, LoginOutcome::kRefused},
      {"a user the file does not have", "root", testkit::kParentPassword, LoginOutcome::kRefused},
      {"the right password", testkit::kParentUser, testkit::kParentPassword, LoginOutcome::kAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_EQ(Session(c.user, c.password, &why), c.want) << why << parent_.Log();
    if (c.want == LoginOutcome::kRefused) {
      EXPECT_EQ(why, "login refused: unknown user or wrong password");
    }
  }
  // The log names each refused user and the address, never a password; a
  // refused client got no client thread (no "RYXO User" line for it).
  std::string log = parent_.Log();
  EXPECT_NE(log.find("Record-level login refused for user tester at node 127.0.0.1: wrong password"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Record-level login refused for user mallory at node 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("Record-level login refused for user root at node 127.0.0.1: unknown user"), std::string::npos)
      << log;
  EXPECT_EQ(log.find(kWrong), std::string::npos) << log;
  EXPECT_EQ(log.find(testkit::kParentPassword), std::string::npos) << log;
  EXPECT_EQ(log.find("RYXO User MALLORY"), std::string::npos) << log;
  EXPECT_EQ(log.find("RYXO User ROOT"), std::string::npos) << log;
  EXPECT_NE(log.find("RYXO User TESTER, OS User someone, at node 127.0.0.1"), std::string::npos) << log;
}

// The old packet alone (the client's own token, never checked) is refused
// by default, served with CLIENTTOKEN=YES.
TEST_F(RecordLogin, TheUncheckedInitPacketNeedsItsSetting) {
  PSTOKEN root = testkit::TestToken("root", "staff");
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "CLIENTTOKEN=YES" : "default");
    std::vector<std::string> env;
    if (allowed) env.push_back("CLIENTTOKEN=YES");
    testkit::Process parent;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(&parent, &port, env));
    testkit::Socket s;
    ASSERT_TRUE(s.ConnectLoopback(port));
    testkit::ProxyAck ack;
    std::string why;
    EXPECT_EQ(testkit::RecordLevelLogin(s, root.tok, "root", &ack, &why), allowed) << why << parent.Log();
    std::string log = parent.Log();
    if (allowed) {
      EXPECT_NE(log.find("RYXO User ROOT"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("refused: an init packet without a login"), std::string::npos) << log;
      EXPECT_EQ(log.find("RYXO User ROOT"), std::string::npos) << log;
    }
    ASSERT_TRUE(parent.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
  }
}

// ryxoclient --record takes the password as a per-client login does and
// says why a login is refused.
TEST_F(RecordLogin, TheClientLogsInWithItsPassword) {
  ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(&parent_, &port_));
  testkit::TempDir state, data;
  struct Case {
    const char* what;
    std::string user, password;
    bool served;
  } cases[] = {
      {"wrong password", testkit::kParentUser, kWrong, false},
      {"no password", testkit::kParentUser, "", false},
      {"RYXO_USER of someone else", "mallory", "", false},
      {"RYXO_USER=root", "root", "", false},
      {"the right password", testkit::kParentUser, testkit::kParentPassword, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2ekit::Ran r = RunRecord(port_, state.path(), c.user, c.password, {"assign", "shop", data.path()});
    if (c.served) {
      EXPECT_EQ(r.code, 0) << r.err << parent_.Log();
    } else {
      EXPECT_NE(r.code, 0) << r.out;
      EXPECT_NE(r.err.find("record-level log-in: login refused: unknown user or wrong password"), std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find(kWrong), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(parent_.Log().find(kWrong), std::string::npos);
}

}  // namespace rllogin_test
