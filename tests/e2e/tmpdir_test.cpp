// threads: starts programs, whose temporary directories it checks
// A started program's TMPDIR is a directory of the harness's own
// (testkit::Process): a program that ends on its own, also on SIGTERM, and
// leaves files there fails the test that started it, naming them; what a
// program killed on purpose leaves goes with the directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tkworker.h"

namespace tmpdir_test {

std::vector<std::string> faults;
void Note(const std::string& text) { faults.push_back(text); }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(ProgramTmpdir, WhatIsLeftOnANormalEndIsAFaultAndTheDirectoryGoes) {
  const struct {
    const char* name;
    const char* script;  // sh; "made" on standard output once its file is there
    int signal;          // sent after "made" (0: none, the program ends alone)
    bool fault;          // a fault naming "left" is reported
  } cases[] = {
      {"ends clean", "touch \"$TMPDIR/left\"; rm \"$TMPDIR/left\"; echo made", 0, false},
      {"ends leaving a file", "touch \"$TMPDIR/left\"; echo made", 0, true},
      {"ends leaving a directory", "mkdir \"$TMPDIR/left\"; touch \"$TMPDIR/left/in\"; echo made", 0, true},
      {"ends on SIGTERM leaving a file", "trap 'exit 0' TERM; touch \"$TMPDIR/left\"; echo made; while :; do sleep 1; done",
       SIGTERM, true},
      {"killed on purpose", "touch \"$TMPDIR/left\"; echo made; exec sleep 600", SIGKILL, false},
      {"still running at the end", "touch \"$TMPDIR/left\"; echo made; exec sleep 600", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    faults.clear();
    testkit::FaultReportFn saved = testkit::SetFaultReport(Note);
    std::string dir;
    {
      testkit::Process p;
      std::string err;
      ASSERT_TRUE(p.Start({"/bin/sh", "-c", c.script}, &err)) << err;
      dir = p.TmpDir();
      ASSERT_TRUE(p.WaitLog("made")) << p.Log();
      if (c.signal > 0) {
        ASSERT_TRUE(p.Signal(c.signal));
      }
      int status = 0;
      if (c.signal >= 0) {
        ASSERT_TRUE(p.WaitExit(&status)) << p.Log();
      }
    }
    testkit::SetFaultReport(saved);
    EXPECT_FALSE(Exists(dir)) << dir;
    ASSERT_EQ(faults.size(), c.fault ? 1u : 0u);
    if (c.fault) {
      EXPECT_NE(faults[0].find(dir + ": left"), std::string::npos) << faults[0];
      EXPECT_NE(faults[0].find("(/bin/sh)"), std::string::npos) << faults[0];
    }
  }
}

// A test that names the program's TMPDIR keeps it.
TEST(ProgramTmpdir, AGivenTmpdirIsKept) {
  testkit::Process p;
  std::string err;
  ASSERT_TRUE(p.Start({"/bin/sh", "-c", "echo \"tmp=$TMPDIR.\""}, &err, {}, {"TMPDIR=/given"})) << err;
  int status = 0;
  ASSERT_TRUE(p.WaitExit(&status));
  EXPECT_NE(p.Log().find("tmp=/given."), std::string::npos) << p.Log();
}

}  // namespace tmpdir_test
