// A materialized view whose refresh was running when its worker was killed
// (held by a test stop just before the refresh statement, RYXO_TEST_STOP
// armed by a file so that only that worker stops, then SIGKILL): the
// record stays marked refreshing, with the dead worker as its owner.  The
// next connection's worker says so, answers from the view's query and
// refreshes the view, so that a later connection is answered by the table
// again.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "e2ekit.h"
#include "mviewkit.h"
#include "tkworker.h"

namespace sqlmvkill_test {

using e2ekit::Has;
using e2ekit::Ran;

class MvKill : public e2ekit::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start({"--set", "MVREFRESHTIME=0"}, {"SQLROWTRACE=NO", "RYXO_TEST_STOP=mv-refresh@" + Arm()}));
  }
};

TEST_F(MvKill, ARefreshKilledWithItsWorkerIsDoneByALaterReader) {
  const std::string& note = mviewkit::kNote;
  Ran r = Sql(mviewkit::kMake);
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_TRUE(Has(r.out + r.err, note)) << r.out << r.err;

  // A change; the refresh it starts is killed with its worker.  The client
  // reads its statements from a pipe held open until then, so that its
  // worker does not end (and stop the refresh before it is marked) first.
  ASSERT_TRUE(ArmStop());
  const size_t before = parent_.Log().size();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  testkit::Process c;
  const bool started = e2ekit::StartClient(&c, port_, state_.path(),
                                           {"sql", lib_, "-f", "/dev/fd/" + std::to_string(fds[0])}, {fds[0]});
  close(fds[0]);
  ASSERT_TRUE(started);
  const std::string text = "UPDATE t SET id = 4 WHERE id = 3; SELECT id FROM mv;\n";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), (ssize_t)text.size());
  int pid = 0;
  const bool stopped = e2ekit::StoppedWorker(parent_, before, " RYXOBASE- Test stop at mv-refresh", &pid);
  if (stopped) {
    EXPECT_EQ(kill(pid, SIGKILL), 0);
  }
  close(fds[1]);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(parent_.WaitLog("worker " + std::to_string(pid) + " ended by signal 9")) << parent_.Log();
  int status = 0;
  EXPECT_TRUE(c.WaitExit(&status));

  // The next reader finds the owner gone: the query answers, and the view
  // is refreshed.
  r = Sql("SELECT id FROM mv;");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  EXPECT_FALSE(Has(r.out + r.err, note)) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "2\n4\n")) << r.out;
  EXPECT_TRUE(Has(r.out + r.err + parent_.Log(), "Materialized view SHOP.MV was left refreshing by process " +
                                                     std::to_string(pid) + ", which ended; it is refreshed again."))
      << r.out << r.err << parent_.Log();

  EXPECT_TRUE(mviewkit::UntilTheTableAnswers([&] { return Sql("SELECT id FROM mv;"); }, 40, &r))
      << r.out << r.err << parent_.Log();
  EXPECT_TRUE(Has(r.out, "2\n4\n")) << r.out;
}

}  // namespace sqlmvkill_test
