// The parent stand-in's login: a client logs in with a user name and
// password from zorvsrv's users file before a worker serves it; a refused
// login leaves no worker, malformed or silent clients are turned
// away without harm, and the users file must be the owner's only.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkfile.h"
#include "tklogin.h"
#include "tkworker.h"
#include "zvlogin.h"

namespace login_test {

using testkit::ExitCode;
using testkit::LoginOutcome;
using testkit::Process;
using testkit::Socket;

std::string Parent() { return testkit::BuildDir() + "/zorvsrv"; }

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// How often `text` is in `log`.
size_t Count(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
  return n;
}

// A zorvsrv with the test users; the port it listens on.
class Login : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {Parent(), "--worker", testkit::BuildDir() + "/ryxobase", "--port", "0"};
    for (const std::string& a : testkit::ParentLoginArgs()) argv.push_back(a);
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string err;
    ASSERT_TRUE(parent_.Start(argv, &err)) << err;
    const std::string prefix = "zorvsrv listening on 127.0.0.1:";
    ASSERT_TRUE(parent_.WaitLog(prefix)) << parent_.Log();
    std::string log = parent_.Log();
    port_ = std::stoi(log.substr(log.find(prefix) + prefix.size()));
  }
  void TearDown() override {
    if (port_ == 0) return;
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
    EXPECT_EQ(ExitCode(status), 0) << parent_.Log();
  }
  // The parent is still there and serves a client that logs in properly.
  void StillServes() {
    Socket c;
    std::string why;
    ASSERT_TRUE(testkit::ConnectParent(&c, port_, testkit::kParentUser, testkit::kParentPassword, &why))
        << why << parent_.Log();
  }

  Process parent_;
  int port_ = 0;
};

TEST_F(Login, WrongPasswordStartsNoWorkerTheRightOneDoes) {
  ASSERT_NO_FATAL_FAILURE(Start({"--login-delay", "300"}));
  const std::string wrong = "Not-The-Password-42";
  Socket c;
  ASSERT_TRUE(c.ConnectLoopback(port_));
  long long t0 = NowMs();
  EXPECT_EQ(testkit::Login(c, testkit::kParentUser, wrong), LoginOutcome::kRefused) << parent_.Log();
  // Answered after the delay, then closed; no worker.
  EXPECT_GE(NowMs() - t0, 250);
  EXPECT_TRUE(c.WaitClosed()) << parent_.Log();
  EXPECT_EQ(e2ekit::Children(parent_.pid()).size(), 0u) << parent_.Log();
  std::string log = parent_.Log();
  EXPECT_EQ(Count(log, "refused: login of tester: wrong password"), 1u) << log;
  EXPECT_EQ(log.find(" started for client "), std::string::npos) << log;
  EXPECT_EQ(log.find(wrong), std::string::npos) << log;

  Socket ok;
  ASSERT_TRUE(ok.ConnectLoopback(port_));
  testkit::ProxyAck ack;
  std::string why;
  ASSERT_EQ(testkit::OpenSession(ok, testkit::kParentUser, testkit::kParentPassword, &ack, &why),
            LoginOutcome::kAccepted)
      << why << parent_.Log();
  EXPECT_EQ(ack.prot, "4.50");
  EXPECT_EQ(e2ekit::Children(parent_.pid()).size(), 1u) << parent_.Log();
  EXPECT_TRUE(parent_.WaitLog(" started for client ")) << parent_.Log();
  EXPECT_EQ(parent_.Log().find(testkit::kParentPassword), std::string::npos);
}

// The client: a refused login is one clear line and exit 1, and the
// password is never printed.
TEST_F(Login, ClientSaysTheLoginWasRefused) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string wrong = "Wrong-Pw-9";
  testkit::TempDir state;
  Process p;
  p.SplitStderr();
  std::string err;
  ASSERT_TRUE(p.Start({testkit::BuildDir() + "/ryxoclient", "--port", std::to_string(port_), "--password", wrong,
                       "assign", "shop", state.path()},
                      &err, {}, {"RYXOCLIENT_LIBS=" + state.path() + "/libs", "RYXO_USER=tester"}))
      << err;
  int status = 0;
  ASSERT_TRUE(p.WaitExit(&status));
  EXPECT_EQ(ExitCode(status), 1);
  EXPECT_EQ(p.Err(), "ryxoclient: 127.0.0.1:" + std::to_string(port_) +
                         " as tester: login refused: unknown user or wrong password\n");
  EXPECT_EQ(p.Log().find(wrong), std::string::npos);
  EXPECT_EQ(parent_.Log().find(wrong), std::string::npos);
  EXPECT_EQ(e2ekit::Children(parent_.pid()).size(), 0u) << parent_.Log();
}

// Who may log in: names are told apart without regard to case, and the
// worker's user is the name from the users file.
TEST_F(Login, UsersAndPasswords) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* user;
    std::string password;
    LoginOutcome want;
    const char* log;  // the parent's line: the worker's user, or the refusal
  } cases[] = {
      {"tester", testkit::kParentPassword, LoginOutcome::kAccepted, "(user tester)"},
      {"TESTER", testkit::kParentPassword, LoginOutcome::kAccepted, "(user tester)"},
      {"mallory", testkit::kParentPassword, LoginOutcome::kAccepted, "(user mallory)"},
      {"nobody", testkit::kParentPassword, LoginOutcome::kRefused, "login of nobody: unknown user"},
      {"tester", "", LoginOutcome::kRefused, "login of tester: wrong password"},
      {"tester", std::string(testkit::kParentPassword) + "x", LoginOutcome::kRefused,
       "login of tester: wrong password"},
      {"mallory", std::string(testkit::kParentPassword).substr(1), LoginOutcome::kRefused,
       "login of mallory: wrong password"},
      {"test/../x", testkit::kParentPassword, LoginOutcome::kRefused, "login of (not a user name): unknown user"},
      {"testerlong", testkit::kParentPassword, LoginOutcome::kRefused, "login of (not a user name): unknown user"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.user) + " / " + k.password);
    size_t before = Count(parent_.Log(), k.log);
    Socket c;
    ASSERT_TRUE(c.ConnectLoopback(port_));
    testkit::ProxyAck ack;
    std::string why;
    EXPECT_EQ(testkit::OpenSession(c, k.user, k.password, &ack, &why), k.want) << why << parent_.Log();
    if (k.want != LoginOutcome::kAccepted) {
      EXPECT_TRUE(c.WaitClosed());
    }
    for (int i = 0; i < 200 && Count(parent_.Log(), k.log) == before; ++i) usleep(20000);
    EXPECT_EQ(Count(parent_.Log(), k.log), before + 1) << parent_.Log();
  }
  // The worker's token is the file's name: "TESTER" logged in as tester.
  EXPECT_EQ(parent_.Log().find("(user TESTER)"), std::string::npos) << parent_.Log();
}

// Bad login frames are refused (answered "malformed" after the delay, or
// closed when cut short or silent) without a worker, and the parent goes on
// serving.
TEST_F(Login, MalformedFramesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Start({"--login-timeout", "500"}));
  const std::string good = testkit::LoginFrame(testkit::kParentUser, testkit::kParentPassword);
  std::string huge_user = "RXLG\x01\xff\xff" + std::string(100, 'a');
  std::string huge_password = std::string("RXLG\x01\x00\x06", 7) + "tester\xff\xff" + std::string(300, 'p');
  std::string no_user = std::string("RXLG\x01\x00\x00\x00\x00", 9);
  struct Case {
    const char* what;
    std::string bytes;
    bool close_after;        // the client goes after sending
    bool answered;           // the parent answers "malformed"
    const char* log;
  } cases[] = {
      {"user length 65535", huge_user, false, true, "malformed login: user name length 65535"},
      {"password length 65535", huge_password, false, true, "malformed login: password length 65535"},
      {"user length 0", no_user, false, true, "malformed login: user name length 0"},
      {"another protocol", "GET / HTTP/1.0\r\n\r\n", false, true, "malformed login: not a login frame"},
      {"version 2", std::string("RXLG\x02", 5), false, true, "malformed login: login version 2 unknown"},
      {"bytes after the frame", good + "extra", false, true, "malformed login: bytes after the login frame"},
      {"cut short", good.substr(0, good.size() - 3), true, false, "it left before its login was complete"},
      {"silent", "", false, false, "no login within 500 ms (--login-timeout)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    size_t before = Count(parent_.Log(), k.log);
    Socket c;
    ASSERT_TRUE(c.ConnectLoopback(port_));
    if (!k.bytes.empty()) {
      ASSERT_TRUE(c.Write(k.bytes));
    }
    if (k.close_after) {
      c.Close();
    } else {
      std::string answer;
      if (k.answered) {
        ASSERT_TRUE(c.ReadExact(5, &answer)) << parent_.Log();
        EXPECT_EQ(answer, std::string("RXLG\x02", 5));
      }
      EXPECT_TRUE(c.WaitClosed()) << parent_.Log();
    }
    for (int i = 0; i < 200 && Count(parent_.Log(), k.log) == before; ++i) usleep(20000);
    EXPECT_EQ(Count(parent_.Log(), k.log), before + 1) << parent_.Log();
    EXPECT_EQ(e2ekit::Children(parent_.pid()).size(), 0u) << parent_.Log();
  }
  EXPECT_EQ(parent_.Log().find(" started for client "), std::string::npos) << parent_.Log();
  ASSERT_NO_FATAL_FAILURE(StillServes());
}

// A silent client holds up nobody: another logs in while it waits.
TEST_F(Login, SilentClientHoldsUpNobody) {
  ASSERT_NO_FATAL_FAILURE(Start({"--login-timeout", "60000"}));
  Socket silent;
  ASSERT_TRUE(silent.ConnectLoopback(port_));
  ASSERT_TRUE(silent.Write("RXLG"));
  ASSERT_NO_FATAL_FAILURE(StillServes());
}

// The parent reads a login as it comes: every cut of a good frame is
// incomplete, the whole is the name and password; a bad length is refused
// as soon as its bytes are there, not after waiting for bytes that would
// never come.
TEST(LoginFrame, ReadAsItComes) {
  const std::string frame = testkit::LoginFrame("tester", std::string("pw\n\0x", 5));
  std::string user, password, why;
  size_t used = 0;
  for (size_t n = 0; n < frame.size(); ++n)
    EXPECT_EQ(zorv::ParseLoginFrame(frame.substr(0, n), &user, &password, &used, &why), zorv::FrameState::kIncomplete)
        << n;
  ASSERT_EQ(zorv::ParseLoginFrame(frame, &user, &password, &used, &why), zorv::FrameState::kComplete);
  EXPECT_EQ(user, "tester");
  EXPECT_EQ(password, std::string("pw\n\0x", 5));
  EXPECT_EQ(used, frame.size());
  struct {
    std::string bytes;
    const char* why;
  } bad[] = {
      {"X", "not a login frame"},
      {"RXLGX", "login version 88 unknown"},
      {std::string("RXLG\x01\x00\x41", 7), "user name length 65 (1 to 64)"},
      {std::string("RXLG\x01\x00\x01u\x01\x01", 10), "password length 257 (at most 256)"},
  };
  for (const auto& k : bad) {
    SCOPED_TRACE(k.why);
    EXPECT_EQ(zorv::ParseLoginFrame(k.bytes, &user, &password, &used, &why), zorv::FrameState::kMalformed);
    EXPECT_EQ(why, k.why);
  }
}

// ------------------------------------------------------------ the users file

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs zorvsrv (or a shell line) to its end.
Outcome RunToEnd(const std::vector<std::string>& argv) {
  Process p;
  p.SplitStderr();
  Outcome r;
  std::string err;
  if (!p.Start(argv, &err)) {
    ADD_FAILURE() << err;
    return r;
  }
  int status = 0;
  if (!p.WaitExit(&status)) {
    ADD_FAILURE() << "did not end";
    return r;
  }
  r.code = ExitCode(status);
  r.out = p.Log();
  r.err = p.Err();
  return r;
}

// --add-user with the password on standard input.
Outcome AddUser(const std::string& users, const std::string& name, const std::string& password) {
  return RunToEnd({"/bin/sh", "-c", "printf '%s\\n' \"$1\" | \"$2\" --users \"$3\" --add-user \"$4\"", "sh", password,
              Parent(), users, name});
}

TEST(LoginUsers, AddUserFromStandardInputThenLogIn) {
  testkit::TempDir dir;
  const std::string users = dir.path() + "/zorvsrv.users";
  Outcome r = AddUser(users, "carol", "first-Pass 1");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("user carol added to " + users), std::string::npos) << r.out;
  struct stat st;
  ASSERT_EQ(stat(users.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = testkit::FileText(users);
  EXPECT_NE(text.find("carol:$argon2id$"), std::string::npos) << text;
  EXPECT_EQ(text.find("first-Pass"), std::string::npos);
  // The same name again (in other case) changes the password.
  r = AddUser(users, "CAROL", "second-Pass");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("password of CAROL changed"), std::string::npos) << r.out;
  EXPECT_EQ(AddUser(users, "dave", "dave's").code, 0);

  Process parent;
  std::string err;
  ASSERT_TRUE(parent.Start({Parent(), "--worker", testkit::BuildDir() + "/ryxobase", "--port", "0", "--users",
                            users, "--login-delay", "10"},
                           &err))
      << err;
  const std::string prefix = "zorvsrv listening on 127.0.0.1:";
  ASSERT_TRUE(parent.WaitLog(prefix)) << parent.Log();
  EXPECT_NE(parent.Log().find(": 2 users"), std::string::npos) << parent.Log();
  std::string log = parent.Log();
  int port = std::stoi(log.substr(log.find(prefix) + prefix.size()));
  struct {
    const char* user;
    const char* password;
    bool served;
  } cases[] = {{"carol", "first-Pass 1", false}, {"carol", "second-Pass", true}, {"dave", "dave's", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.user) + " / " + k.password);
    Socket c;
    EXPECT_EQ(testkit::ConnectParent(&c, port, k.user, k.password), k.served) << parent.Log();
  }
  // Users added while it runs can log in at once.
  EXPECT_EQ(AddUser(users, "erin", "erin-pw").code, 0);
  Socket c;
  EXPECT_TRUE(testkit::ConnectParent(&c, port, "erin", "erin-pw")) << parent.Log();
  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
}

TEST(LoginUsers, BadAddUser) {
  testkit::TempDir dir;
  const std::string users = dir.path() + "/zorvsrv.users";
  struct {
    const char* what;
    Outcome r;
    const char* err;
  } cases[] = {
      {"empty password", AddUser(users, "carol", ""), "the password must have 1 to 256 bytes"},
      {"long password", AddUser(users, "carol", std::string(257, 'p')), "the password must have 1 to 256 bytes"},
      {"name with a slash", AddUser(users, "a/b", "pw"), "user name \"a/b\": 1 to 8 letters, digits or _"},
      {"long name", AddUser(users, "ninechars", "pw"), "1 to 8 letters, digits or _"},
      {"no password at all", RunToEnd({"/bin/sh", "-c", "\"$1\" --users \"$2\" --add-user carol </dev/null", "sh",
                                  Parent(), users}),
       "no password on standard input"},
      {"no users file named", RunToEnd({Parent(), "--add-user", "carol"}),
       "--add-user needs the users file: --users FILE or --config FILE"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_NE(k.r.code, 0);
    EXPECT_NE(k.r.err.find(k.err), std::string::npos) << k.r.err;
  }
  struct stat st;
  EXPECT_NE(stat(users.c_str(), &st), 0) << "no file is made for a refused user";
}

// zorvsrv refuses to start with a users file that others may read, that is
// missing or damaged; the file beside --config is the default.
TEST(LoginUsers, UsersFileRefusedAtStart) {
  testkit::TempDir dir;
  const std::string users = dir.path() + "/zorvsrv.users";
  ASSERT_EQ(AddUser(users, "carol", "pw-carol").code, 0);
  const std::string open_to_all = dir.path() + "/open.users";
  ASSERT_EQ(AddUser(open_to_all, "carol", "pw-carol").code, 0);
  ASSERT_EQ(chmod(open_to_all.c_str(), 0644), 0);
  const std::string group_write = dir.path() + "/group.users";
  ASSERT_EQ(AddUser(group_write, "carol", "pw-carol").code, 0);
  ASSERT_EQ(chmod(group_write.c_str(), 0620), 0);
  const std::string damaged = dir.Write("damaged.users", "carol:plaintext\n");
  ASSERT_EQ(chmod(damaged.c_str(), 0600), 0);
  const std::string costly = dir.Write("costly.users", "carol:$argon2id$v=19$m=4194304,t=2,p=1$c2FsdHNhbHQ$aGFzaA\n");
  ASSERT_EQ(chmod(costly.c_str(), 0600), 0);
  struct {
    const char* what;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {"mode 0644", {"--users", open_to_all}, "may be read or written by group or others (mode 0644): refused"},
      {"mode 0620", {"--users", group_write}, "(mode 0620): refused; make it the owner's only with: chmod 600"},
      {"missing", {"--users", dir.path() + "/none.users"}, "none.users: No such file or directory"},
      {"damaged", {"--users", damaged}, "damaged.users line 1: not NAME:ARGON2ID-HASH"},
      {"a cost beyond bounds", {"--users", costly}, "costly.users line 1: not NAME:ARGON2ID-HASH"},
      {"none named", {}, "no users file: give --users FILE, or --config FILE"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::string> argv = {Parent(), "--worker", testkit::BuildDir() + "/ryxobase", "--port", "0"};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    Outcome r = RunToEnd(argv);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(k.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
  }
  // Without --users, zorvsrv.users beside the first settings file.
  Process parent;
  std::string err;
  ASSERT_TRUE(parent.Start({Parent(), "--worker", testkit::BuildDir() + "/ryxobase", "--port", "0", "--config",
                            dir.Write("empty.conf", "")},
                           &err))
      << err;
  EXPECT_TRUE(parent.WaitLog("users file " + users + ": 1 users")) << parent.Log();
  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
}

TEST(LoginUsers, UserOptionIsGone) {
  Outcome r = RunToEnd({Parent(), "--worker", testkit::BuildDir() + "/ryxobase", "--user", "tester"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--user is gone: clients log in as users of the users file"), std::string::npos) << r.err;
}

}  // namespace login_test
