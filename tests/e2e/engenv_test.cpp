// The embedded default configuration of the table engines: a worker
// started the parent's way gets ENGINEPATH (the engines directory beside
// the worker program, where the server's own engine is) and ENGINELIST
// (ZAVADIZ), unless its environment names them already.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "testkit.h"
#include "tkfile.h"
#include "tkworker.h"

namespace engenv_test {

std::map<std::string, std::string> Environment(pid_t pid) {
  std::string all = testkit::FileText("/proc/" + std::to_string(pid) + "/environ");
  std::map<std::string, std::string> env;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    std::string e = all.substr(at, end - at);
    size_t eq = e.find('=');
    if (eq != std::string::npos) env[e.substr(0, eq)] = e.substr(eq + 1);
    at = end + 1;
  }
  return env;
}

TEST(EngineDefaults, AWorkerLoadsTheServersEngineUnlessTold) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(testkit::BuildDir().c_str(), real), nullptr);
  const std::string engines = std::string(real) + "/engines";
  struct Case {
    std::vector<std::string> env;
    std::string path, list;
  } cases[] = {
      {{}, engines, "ZAVADIZ"},
      {{"ENGINEPATH=/elsewhere", "ENGINELIST=TSTENG"}, "/elsewhere", "TSTENG"},
  };
  for (const Case& c : cases) {
    testkit::Worker w;
    testkit::WorkerOptions opt;
    opt.env = c.env;
    std::string err;
    ASSERT_TRUE(w.Start(opt, &err)) << err;
    int oport = 0, rlport = 0;
    ASSERT_TRUE(w.ReadReport(&oport, &rlport, &err)) << err << w.Log();
    std::map<std::string, std::string> env = Environment(w.pid());
    EXPECT_EQ(env["ENGINEPATH"], c.path);
    EXPECT_EQ(env["ENGINELIST"], c.list);
    ASSERT_TRUE(w.Signal(SIGTERM));
    int status = 0;
    EXPECT_TRUE(w.WaitExit(&status)) << w.Log();
  }
  struct stat st;
  EXPECT_EQ(stat((engines + "/ryxoeng.so").c_str(), &st), 0);
  EXPECT_EQ(stat((engines + "/ryxoengd.so").c_str(), &st), 0);
}

}  // namespace engenv_test
