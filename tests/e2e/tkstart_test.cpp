// How the test support starts a program (testkit::Process, SpawnProgram):
// what the program finds at its start (arguments, environment, descriptors,
// signal mask and dispositions) and that it ends with the thread that
// started it.  The program is the shell, which reports on itself.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tkworker.h"

namespace tkstart_test {

using testkit::Process;

// The shell's report of the line of /proc/self/status named `field`.
std::string StatusLine(const std::string& field) {
  return "grep '^" + field + ":' /proc/self/status";
}

// Runs `script` in the shell to its end; its standard output.
std::string RunShell(const std::string& script, const std::vector<int>& keep = {},
                const std::vector<std::string>& env = {}) {
  Process p;
  std::string why;
  EXPECT_TRUE(p.Start({"/bin/sh", "-c", script}, &why, keep, env)) << why;
  int status = 0;
  EXPECT_TRUE(p.WaitExit(&status));
  EXPECT_EQ(testkit::ExitCode(status), 0) << p.Log();
  return p.Log();
}

TEST(TkStart, TheProgramFindsItsArgumentsEnvironmentAndDescriptors) {
  int pipefd[2];
  ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  setenv("TKSTART_KEPT", "from the test", 1);
  setenv("TKSTART_REPLACED", "old", 1);
  struct Case {
    const char* name;
    std::string script;
    std::vector<int> keep;
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {"arguments", "printf '%s|' \"$0\" \"$#\"", {}, {}, "/bin/sh|0|"},
      {"environment", "printf '%s|%s|%s' \"$TKSTART_KEPT\" \"$TKSTART_REPLACED\" \"$TKSTART_NEW\"", {},
       {"TKSTART_REPLACED=new", "TKSTART_NEW=added"}, "from the test|new|added"},
      {"kept descriptor", "[ -e /proc/self/fd/" + std::to_string(pipefd[0]) + " ] && echo open", {pipefd[0]}, {},
       "open\n"},
      {"descriptor not kept", "[ -e /proc/self/fd/" + std::to_string(pipefd[1]) + " ] || echo closed", {pipefd[0]},
       {}, "closed\n"},
      {"standard error to the log", "echo to-err >&2", {}, {}, "to-err\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunShell(c.script, c.keep, c.env), c.want) << c.name;
  close(pipefd[0]);
  close(pipefd[1]);
  unsetenv("TKSTART_KEPT");
  unsetenv("TKSTART_REPLACED");
}

// The program starts with no signal blocked, and SIGPIPE and signals the
// test program handles at their defaults, whatever the test program does
// with them.
TEST(TkStart, TheProgramStartsWithNoSignalBlockedAndDefaultDispositions) {
  struct sigaction handled = {}, old_usr1 = {}, old_pipe = {};
  handled.sa_handler = [](int) {};
  sigaction(SIGUSR1, &handled, &old_usr1);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, was;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &block, &was);
  const std::string out = RunShell(StatusLine("SigBlk") + "; " + StatusLine("SigIgn") + "; " + StatusLine("SigCgt"));
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  auto mask = [&](const std::string& field) -> unsigned long long {
    const size_t at = out.find(field + ":\t");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(out.substr(at + field.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk"), 0ull) << out;
  // Signal n is bit n - 1.
  EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0ull) << out;
  EXPECT_EQ(mask("SigCgt") & (1ull << (SIGUSR1 - 1)), 0ull) << out;
}

// A program ends (with the end signal, SIGTERM) when the thread that
// started it ends: a killed test takes its servers with it.
TEST(TkStart, TheProgramEndsWithTheThreadThatStartedIt) {
  Process p;
  std::string why;
  bool started = false;
  std::thread t([&] { started = p.Start({"/bin/sh", "-c", "exec sleep 60"}, &why); });
  t.join();
  ASSERT_TRUE(started) << why;
  int status = 0;
  ASSERT_TRUE(p.WaitExit(&status, 30000));
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace tkstart_test
