// A test program whose first test hangs after starting a program that
// writes its process id to its log.  Run with RYXO_TEST_LIMIT=2, the test
// main's watchdog must end it with the test's name, how long it ran and
// that log line, and stop the program (tests/CMakeLists.txt,
// expect_watchdog.cmake); the quick test beside it passes alone.
// threads: the hanging test starts a program, whose log the watchdog shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tkworker.h"

namespace {

TEST(Watched, HangsWithAProgramRunning) {
  testkit::Process p;
  std::string why;
  ASSERT_TRUE(p.Start({"/bin/sh", "-c", "echo watched-program-pid=$$.; exec sleep 600"}, &why)) << why;
  ASSERT_TRUE(p.WaitLog("watched-program-pid=")) << p.Log();
  for (;;) pause();
}

TEST(Watched, EndsInTime) { EXPECT_EQ(2 + 2, 4); }

}  // namespace
