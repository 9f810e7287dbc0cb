// threads: starts a copy of this test program, which starts a program
// A test program that is killed (its time limit passed, or by hand) takes the
// programs it started with it: a server left running holds its port, its
// files and a processor for every later test.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tkworker.h"

namespace orphan_test {

// The started program is gone, or ended and waiting to be reaped.
bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidtext, name, state;
  stat >> pidtext >> name >> state;
  return state == "Z" || state == "X";
}

// Run only as the copy the test below starts: starts a long sleep the way
// the tests start servers, writes its pid to standard output and waits to
// be killed.
TEST(Orphans, StarterCopy) {
  if (getenv("RYXO_ORPHAN_STARTER") == nullptr) GTEST_SKIP() << "run by Orphans.AKilledTestTakesItsProgramsWithIt";
  testkit::Process sleeper;
  std::string err;
  ASSERT_TRUE(sleeper.Start({"/bin/sleep", "120"}, &err)) << err;
  printf("SLEEPER %d\n", (int)sleeper.pid());
  fflush(stdout);
  pause();
}

TEST(Orphans, AKilledTestTakesItsProgramsWithIt) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  testkit::Process starter;
  std::string err;
  // The copy runs its one test whatever shard of the program this is.
  ASSERT_TRUE(starter.Start({self, "--gtest_filter=Orphans.StarterCopy"}, &err, {},
                            {"RYXO_ORPHAN_STARTER=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"}))
      << err;
  ASSERT_TRUE(starter.WaitLog("SLEEPER ")) << starter.Log();
  std::string log = starter.Log();
  pid_t sleeper = (pid_t)atoi(log.c_str() + log.find("SLEEPER ") + 8);
  ASSERT_GT(sleeper, 0) << log;
  ASSERT_FALSE(Gone(sleeper));
  ASSERT_TRUE(starter.Signal(SIGKILL));
  int status = 0;
  ASSERT_TRUE(starter.WaitExit(&status));
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    gone = Gone(sleeper);
    if (!gone) usleep(10 * 1000);
  }
  if (!gone) kill(sleeper, SIGKILL);
  EXPECT_TRUE(gone) << "the program started by a killed test went on running";
}

}  // namespace orphan_test
