// Where the command-line client takes its password from: a file of the
// user's own (mode 0600), never one that others may read; the --password
// option, whose text other users can read in the process list, is blanked
// in the command line at once, and the help says that the option is
// visible.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "testkit.h"
#include "tkworker.h"

namespace clientpw_test {

using testkit::Process;

std::string Client() { return testkit::BuildDir() + "/ryxoclient"; }

// A run of the client with the environment given (no password in it).
e2ekit::Ran RunNoPassword(const std::vector<std::string>& args, const std::string& state) {
  std::vector<std::string> argv = {Client()};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2ekit::RunProgram(argv, {"RYXOCLIENT_LIBS=" + state + "/libs",
                                   std::string("RYXO_USER=") + testkit::kParentUser, "RYXO_PASSWORD="});
}

std::string WriteFile(const testkit::TempDir& d, const std::string& name, const std::string& text, mode_t mode) {
  std::string path = d.Write(name, text);
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return path;
}

class ClientPassword : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {}, {}, &port_)); }
  void TearDown() override {
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  Process parent_;
  int port_ = 0;
};

TEST_F(ClientPassword, APasswordFileOfTheUsersOwnLogsIn) {
  testkit::TempDir d;
  for (const std::string& text : {std::string(testkit::kParentPassword) + "\n",
                                  std::string(testkit::kParentPassword),
                                  std::string(testkit::kParentPassword) + "\r\nsecond line\n"}) {
    std::string pw = WriteFile(d, "pw", text, 0600);
    e2ekit::Ran r = RunNoPassword({"--port", std::to_string(port_), "--password-file", pw, "assign", "shop", d.path()}, d.path());
    EXPECT_EQ(r.code, 0) << r.err << parent_.Log();
  }
  EXPECT_EQ(parent_.Log().find(testkit::kParentPassword), std::string::npos);
}

// A file that others may read, or that is no file, is refused before
// anything is sent, and the password is not printed.
TEST_F(ClientPassword, APasswordFileOthersMayUseIsRefused) {
  testkit::TempDir d;
  struct Case {
    std::string name;
    mode_t mode;
    std::string text;
    const char* says;
  } cases[] = {
      {"readable", 0644, testkit::kParentPassword, "group or others may use it (mode 0644); chmod 600"},
      {"group", 0640, testkit::kParentPassword, "group or others may use it (mode 0640)"},
      {"writable", 0602, testkit::kParentPassword, "group or others may use it (mode 0602)"},
      {"empty", 0600, "", "no password in its first line"},
      {"blankfirst", 0600, std::string("\n") + testkit::kParentPassword, "no password in its first line"},
      {"long", 0600, std::string(300, 'p'), "the password is too long"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string pw = WriteFile(d, k.name, k.text, k.mode);
    e2ekit::Ran r = RunNoPassword({"--port", std::to_string(port_), "--password-file", pw, "assign", "shop", d.path()}, d.path());
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("ryxoclient: password file " + pw + ": " + k.says), std::string::npos) << r.err;
    if (!k.text.empty()) {
      EXPECT_EQ(r.err.find(k.text.substr(0, 8)), std::string::npos) << r.err;
    }
  }
  e2ekit::Ran r = RunNoPassword({"--port", std::to_string(port_), "--password-file", d.path(), "assign", "shop", d.path()},
                      d.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  r = RunNoPassword({"--port", std::to_string(port_), "--password-file", d.path() + "/missing", "assign", "shop", d.path()},
          d.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("missing: No such file or directory"), std::string::npos) << r.err;
  // Nothing reached the parent.
  EXPECT_EQ(parent_.Log().find("refused"), std::string::npos) << parent_.Log();
  EXPECT_EQ(parent_.Log().find(" started for client "), std::string::npos) << parent_.Log();
}

TEST(ClientPasswordHelp, SaysTheOptionIsVisibleToOthers) {
  testkit::TempDir d;
  e2ekit::Ran r = RunNoPassword({"--help"}, d.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("--password TEXT also gives it, but the command line is visible to other users"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("--password-file FILE"), std::string::npos) << r.out;
}

// The command line others can read no longer holds the password once the
// client connects: a listener that never answers takes its connection, and
// the client's command line is read then.
TEST(ClientPasswordHidden, TheCommandLineLosesThePassword) {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(ls, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(ls, 4), 0);
  socklen_t len = sizeof sa;
  ASSERT_EQ(getsockname(ls, reinterpret_cast<struct sockaddr*>(&sa), &len), 0);
  const std::string secret = "Hidden-Pw-5521";
  testkit::TempDir d;
  Process p;
  p.SplitStderr();
  std::string why;
  ASSERT_TRUE(p.Start({Client(), "--port", std::to_string(ntohs(sa.sin_port)), "--password", secret, "assign", "shop",
                       d.path()},
                      &why, {}, {"RYXOCLIENT_LIBS=" + d.path() + "/libs", "RYXO_USER=tester"}))
      << why;
  int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(c, 0);
  std::ifstream in("/proc/" + std::to_string(p.pid()) + "/cmdline");
  std::stringstream text;
  text << in.rdbuf();
  std::string cmdline = text.str();
  EXPECT_NE(cmdline.find("--password"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find(secret), std::string::npos) << cmdline;
  close(c);
  close(ls);
  int status = 0;
  ASSERT_TRUE(p.WaitExit(&status));
  EXPECT_EQ(testkit::ExitCode(status), 1) << p.Err();
}

}  // namespace clientpw_test
