// The request trace in the real programs: the debug program started with
// TRACELVL writes its trace file (here the timing block of each request,
// which the dispatch writes); the optimized program with the same setting
// writes none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testkit.h"
#include "tkfile.h"
#include "tkwire.h"
#include "tkworker.h"

namespace trace_test {

using testkit::Reply;
using testkit::Request;
using testkit::TestToken;
using testkit::Worker;
using testkit::WorkerOptions;

// The trace files a worker made in its current directory (the test's).
std::vector<std::string> TraceFiles(pid_t pid) {
  std::vector<std::string> out;
  std::string prefix = "ryxobase_" + std::to_string(pid) + "_";
  for (const std::string& f : testkit::ListDir(".")) {
    if (f.rfind(prefix, 0) == 0 && f.size() > 9 && f.compare(f.size() - 9, 9, ".tracelog") == 0) out.push_back(f);
  }
  return out;
}

// Starts the program with TRACELVL, serves one request it does not serve,
// and ends it.
void RunOnce(const std::string& program, Worker* w) {
  WorkerOptions o;
  o.program = testkit::BuildDir() + "/" + program;
  o.settings = {"TRACELVL=" + std::to_string(0x100001)};
  std::string err;
  ASSERT_TRUE(w->Start(o, &err)) << err;
  int oport = 0, rlport = 0;
  ASSERT_TRUE(w->ReadReport(&oport, &rlport, &err)) << err << "\n" << w->Log();
  ASSERT_TRUE(w->SendInit(TestToken("alice", "staff"), "alice"));
  std::string ack;
  ASSERT_TRUE(w->client().ReadExact(60, &ack)) << w->Log();
  ASSERT_TRUE(w->client().Write(Request(1, std::string(4, '\0'))));
  Reply r;
  ASSERT_TRUE(testkit::ReadReply(w->client(), &r)) << w->Log();
  w->client().Close();
  int status = 0;
  ASSERT_TRUE(w->WaitExit(&status)) << w->Log();
}

TEST(WorkerTrace, DebugProgramTimesEachRequest) {
  Worker w;
  RunOnce("ryxobased", &w);
  std::vector<std::string> files = TraceFiles(w.pid());
  ASSERT_EQ(files.size(), 1u) << w.Log();
  std::string t = testkit::FileText(files[0]);
  unlink(files[0].c_str());
  EXPECT_NE(t.find(" RYXOTRACE - Method ID Time (YHELDAS_DS_ID 1)\n  CLK_TCK (sys clk tcks per sec) = "),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("  Elapsed Time (sec)             = "), std::string::npos) << t;
}

TEST(WorkerTrace, OptimizedProgramWritesNoTrace) {
  Worker w;
  RunOnce("ryxobase", &w);
  std::vector<std::string> files = TraceFiles(w.pid());
  for (const std::string& f : files) unlink(f.c_str());
  EXPECT_TRUE(files.empty());
}

}  // namespace trace_test
