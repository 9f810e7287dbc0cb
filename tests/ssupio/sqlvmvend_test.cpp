// The end of a worker process (sqlvmvstop, then _exit) and a refresh
// thread that has not started its refresh statement yet: whatever the
// thread is doing when the stop comes, what is on disk when the stop
// returns (all that survives the _exit) is a record that is not marked
// refreshing, so that the next reader starts a refresh.  The thread is
// held at a chosen step through the refresh threads' test hook, and
// frozen at its next step once the stop returns, as the _exit would.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sqlvmvkit.h"

namespace sqlvmvend_test {

using sqlddl_test::Has;
using sqlvmv_kit::kCreate;
using sqlvmv_kit::Session;

// Holds the refresh thread at one step until opened; once frozen, holds
// it at every step until thawed.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int32_t at = 0;
  bool arrived = false;
  bool open = false;
  bool frozen = false;
  bool parked = false;  // held by the freeze
  std::vector<int32_t> steps;

  static Gate* current;
  static void Hook(int32_t step) {
    Gate* g = current;
    std::unique_lock<std::mutex> l(g->mu);
    g->steps.push_back(step);
    if (step == g->at && !g->arrived) {
      g->arrived = true;
      g->cv.notify_all();
      g->cv.wait(l, [&] { return g->open; });
      return;
    }
    if (g->frozen) {
      g->parked = true;
      g->cv.notify_all();
    }
    g->cv.wait(l, [&] { return !g->frozen; });
  }
  bool Parked() {
    std::lock_guard<std::mutex> l(mu);
    return parked;
  }
  bool WaitArrived() {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(60), [&] { return arrived; });
  }
  void Set(bool Gate::*field, bool v) {
    std::lock_guard<std::mutex> l(mu);
    this->*field = v;
    cv.notify_all();
  }
};
Gate* Gate::current = nullptr;

class MvEnd : public sqlvmv_kit::MvKit {
 protected:
  void TearDown() override {
    gate_.Set(&Gate::frozen, false);
    gate_.Set(&Gate::open, true);
    sqlvmvstephook.store(nullptr);
    Gate::current = nullptr;
    sqlvmv_kit::MvKit::TearDown();
  }
  Gate gate_;
};

// For each step before the refresh statement: the thread held there, the
// stop comes (with no moment for running refreshes), the thread goes on;
// when the stop returns the record is current as of its old time.  The
// thread then ends without refreshing, and the next reader (new threads
// allowed again) starts a refresh that makes the view current as of now.
TEST_F(MvEnd, AStopBeforeTheRefreshLeavesTheRecordCurrent) {
  struct Case {
    const char* what;
    int32_t at;
  } cases[] = {
      {"setting up", SQLMV_STEP_START},
      {"the record read, not marked", SQLMV_STEP_READ},
      {"the record just marked", SQLMV_STEP_MARKED},
  };
  AsTester([&] {
    Session s(&mod_, 0);
    std::string log;
    ASSERT_EQ(s.Exec(kCreate, &log), 0) << log;
  });
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double made = ModTime(Member("MV"));
    ASSERT_GT(made, 0);
    ASSERT_NO_FATAL_FAILURE(Touch());
    const size_t seen = ends_.Size();
    {
      std::lock_guard<std::mutex> l(gate_.mu);
      gate_.at = c.at;
      gate_.arrived = gate_.open = gate_.frozen = gate_.parked = false;
      gate_.steps.clear();
    }
    Gate::current = &gate_;
    sqlvmvstephook.store(&Gate::Hook);
    std::string log;
    const std::string out = "O" + std::to_string(k++);
    AsTester([&] {
      Session s(&mod_, 0);
      EXPECT_EQ(s.Exec("create table mylib." + out + " as select * from mylib.mv;", &log), 0) << log;
    });
    EXPECT_FALSE(Has(log, "Using Materialized View")) << log;
    ASSERT_TRUE(gate_.WaitArrived());

    // The end of the process: once it returns, the thread is frozen.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      sqlvmvstop(0);
      gate_.Set(&Gate::frozen, true);
      stopped = true;
    });
    for (int i = 0; i < 6000 && !sqlvmvstopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(sqlvmvstopping(), 1);
    // The thread goes on when the stop has returned, or after a while
    // when the stop waits for it.
    for (int i = 0; i < 300 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate_.Set(&Gate::open, true);
    stopper.join();

    // What survives the process's end: what is on disk once the thread
    // is held by the freeze, or has ended.
    for (int i = 0; i < 60000 && !gate_.Parked() && ends_.Size() == seen; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string m = Member("MV");
    EXPECT_EQ(Flags(m), SQLMV_CURRENT);
    EXPECT_EQ(ModTime(m), made);

    gate_.Set(&Gate::frozen, false);
    ends_.Wait(seen + 1);
    sqlvmvstephook.store(nullptr);
    ASSERT_EQ(ends_.Size(), seen + 1);
    EXPECT_EQ(ends_.ends.back().first, 1) << ends_.ends.back().second;
    {
      std::lock_guard<std::mutex> l(gate_.mu);
      for (int32_t s : gate_.steps) EXPECT_NE(s, SQLMV_STEP_REFRESH);
    }

    // The next reader starts a refresh.
    sqlvmvallow();
    AsTester([&] {
      Session s(&mod_, 0);
      EXPECT_EQ(s.Exec("create table mylib.n" + out + " as select * from mylib.mv;", &log), 0) << log;
    });
    EXPECT_FALSE(Has(log, "Using Materialized View")) << log;
    ends_.Wait(seen + 2);
    ASSERT_EQ(ends_.Size(), seen + 2);
    EXPECT_EQ(ends_.ends.back().first, 0) << ends_.ends.back().second;
    EXPECT_EQ(Flags(Member("MV")), SQLMV_CURRENT);
    EXPECT_GT(ModTime(Member("MV")), made);
    EXPECT_EQ(Rows(".MV").size(), 2u);
  }
}

}  // namespace sqlvmvend_test
