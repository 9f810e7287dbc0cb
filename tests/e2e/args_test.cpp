// The command lines of the two programs as a new user types them: help,
// arguments that are refused before anything starts (with the reason on
// standard error), and the parent's connection limit.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tkworker.h"

namespace args_test {

using testkit::ExitCode;
using testkit::Process;
using testkit::Socket;

// Runs the server's parent program and its worker program with chosen command lines and checks the
// exit code and what each writes to standard output and standard error. The refusal and help tests
// go through one helper that runs a program to its end and returns those three results as an
// Outcome. The connection-limit test instead keeps a parent running, reads its port from its log
// and logs clients in until some are turned away. In both tables of refused arguments, each case
// pairs the arguments with text that must follow the program's name in the error output.
struct Outcome {
  int code = -2;
  std::string out, err;
};

// Runs a program to its end; standard output and error apart.
Outcome RunToEnd(const std::vector<std::string>& argv) {
  Outcome r;
  Process p;
  // Set before Start so that the two streams are collected apart; several tests require one of
  // them to be exactly empty.
  p.SplitStderr();
  std::string why;
  // EXPECT, not ASSERT, because a fatal gtest assertion cannot be used in a function that returns
  // a value. After a failure the function still goes on and returns an Outcome.
  EXPECT_TRUE(p.Start(argv, &why)) << why;
  int status = 0;
  EXPECT_TRUE(p.WaitExit(&status));
  r.code = ExitCode(status);
  r.out = p.Log();
  r.err = p.Err();
  return r;
}

std::string Parent() { return testkit::BuildDir() + "/zorvsrv"; }
std::string Worker(const char* prog = "ryxobase") { return testkit::BuildDir() + "/" + prog; }

// ------------------------------------------------------------ zorvsrv

TEST(ParentArgs, HelpPrintsTheUsageAndEndsWithZero) {
  for (const char* flag : {"--help", "-h"}) {
    // The help flag comes after a valid option, so help must win over starting the server.
    Outcome r = RunToEnd({Parent(), "--port", "0", flag});
    EXPECT_EQ(r.code, 0) << flag;
    EXPECT_NE(r.out.find("usage: zorvsrv"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--maxconn N"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(ParentArgs, BadArgumentsAreRefusedBeforeItListens) {
  struct Case {
    std::vector<std::string> args;
    // Matched as a substring, so a case may leave off the end of the message, as the one for
    // 99999999999 does.
    std::string why;
  } cases[] = {
      {{"--port", "abc"}, "--port takes a number from 0 to 65535, not \"abc\""},
      {{"--port", "70000"}, "--port takes a number from 0 to 65535, not \"70000\""},
      {{"--port", "-1"}, "--port takes a number from 0 to 65535, not \"-1\""},
      {{"--port", "80x"}, "--port takes a number from 0 to 65535, not \"80x\""},
      {{"--port", ""}, "--port takes a number from 0 to 65535, not \"\""},
      {{"--maxconn", "0"}, "--maxconn takes a number from 1 to 2147483647, not \"0\""},
      {{"--maxconn", "99999999999"}, "--maxconn takes a number from 1 to 2147483647"},
      {{"--special", "256"}, "--special takes a number from 0 to 255, not \"256\""},
      {{"--worker", "/nonexistent"}, "worker program /nonexistent: No such file or directory"},
      {{"--worker", "/"}, "worker program /: not an executable file"},
      {{"--record", "--maxconn", "5"}, "--maxconn cannot be honoured with --record"},
      {{"--bind", "localhost"}, "--bind takes an IPv4 address, not \"localhost\""},
      {{"--port"}, "--port needs a value"},
      {{"--frobnicate"}, "unknown argument --frobnicate"},
  };
  for (const Case& c : cases) {
    // The case's arguments come after a valid --worker. For the /nonexistent case the option is
    // therefore given twice, and the error must name the second value.
    std::vector<std::string> argv = {Parent(), "--worker", Worker()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome r = RunToEnd(argv);
    SCOPED_TRACE(c.why);
    // Bad usage ends with 2 and prints the usage text; an unknown setting, in the next test, ends
    // with 1.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("zorvsrv: " + c.why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: zorvsrv"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(ParentArgs, SettingsErrorsGoToStandardError) {
  Outcome r = RunToEnd({Parent(), "--worker", Worker(), "--port", "0", "--set", "NOSUCHOPTION=1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("ZORVSRV- settings: NOSUCHOPTION: unknown option"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("NOSUCHOPTION"), std::string::npos) << r.out;
  // Standard output need not be empty here; it must only lack the option's name and any sign that
  // the port was opened.
  EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
}

// Connects a client and logs in; true when its worker acknowledges it,
// false when the parent refuses it.
bool Served(Socket* c, int port) { return testkit::ConnectParent(c, port); }

TEST(ParentArgs, ConnectionLimitRefusesClientsBeyondIt) {
  Process parent;
  std::string err;
  // Port 0 lets the system choose a free port, so the real number has to be read from the log.
  std::vector<std::string> argv = {Parent(), "--worker", Worker(), "--port", "0", "--maxconn", "3"};
  for (const std::string& a : testkit::ParentLoginArgs()) argv.push_back(a);
  ASSERT_TRUE(parent.Start(argv, &err)) << err;
  const std::string prefix = "zorvsrv listening on 127.0.0.1:";
  ASSERT_TRUE(parent.WaitLog(prefix)) << parent.Log();
  std::string log = parent.Log();
  // Waiting for the prefix first guarantees that find succeeds. stoi stops at the first character
  // that is not a digit, so later log text does no harm.
  int port = std::stoi(log.substr(log.find(prefix) + prefix.size()));

  // The sockets stay open together, so served clients keep their places: six tries against a limit
  // of 3 must give exactly three served.
  Socket c[6];
  int served = 0;
  for (Socket& s : c) served += Served(&s, port) ? 1 : 0;
  EXPECT_EQ(served, 3) << parent.Log();
  EXPECT_TRUE(parent.WaitLog("refused: 3 clients are served, the limit (--maxconn)")) << parent.Log();
  // One goes: its worker ends, and the next client is served.
  c[0].Close();
  // Wait for the worker's end before connecting again; until then the parent may still count three
  // clients and refuse the new one.
  EXPECT_TRUE(parent.WaitLog("ended with status 0")) << parent.Log();
  Socket next;
  EXPECT_TRUE(Served(&next, port)) << parent.Log();
  // Clients are still connected at this point, and the parent must nevertheless end with 0.
  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
  EXPECT_EQ(ExitCode(status), 0) << parent.Log();
}

// ------------------------------------------------------------ ryxobase

TEST(WorkerArgs, HelpSaysThatTheParentStartsIt) {
  for (const char* prog : {"ryxobase", "ryxobased"}) {
    Outcome r = RunToEnd({Worker(prog), "--help"});
    SCOPED_TRACE(prog);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("usage: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("started by its parent server (zorvsrv)"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// Arguments are positional and counted from 1 after the program name. The first five are required;
// the cases for 8 and 10 fill the earlier places with acceptable values so that only the tested
// one is refused.
TEST(WorkerArgs, CommandLinesThatNoParentGivesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{}, "0 arguments where the parent gives at least 5"},
      {{"12", "-", "3"}, "3 arguments where the parent gives at least 5"},
      {{"abc", "-", "3", "4", "5"}, "argument 1 (shared-memory id) is \"abc\", not a number"},
      {{"-7", "-", "3", "4", "5"}, "argument 1 (shared-memory id) is \"-7\", not a number from 0"},
      {{"12", "-", "x3", "4", "5"}, "argument 3 (control socket) is \"x3\""},
      {{"12", "-", "3", "4z", "5"}, "argument 4 (client socket) is \"4z\""},
      {{"12", "-", "3", "4", "many"}, "argument 5 (connection limit) is \"many\""},
      {{"12", "-", "3", "4", "99999999999"}, "argument 5 (connection limit) is \"99999999999\""},
      {{"12", "-", "3", "4", "5", "-", "-", "fd"}, "argument 8 (audit descriptor) is \"fd\""},
      {{"12", "-", "3", "4", "5", "-", "-", "0", "/acl", "yes"}, "argument 10 (core-file switch) is \"yes\""},
  };
  for (const Case& c : cases) {
    // Only the program path is put in front, so the empty case really passes no arguments and must
    // report 0.
    std::vector<std::string> argv = {Worker()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome r = RunToEnd(argv);
    SCOPED_TRACE(c.why);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("ryxobase: " + c.why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("started by its parent server (zorvsrv)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("errno"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace args_test
