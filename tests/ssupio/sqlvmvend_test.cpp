// The end of a worker process (sqlvmvstop, then _exit) and a refresh
// thread that has not started its refresh statement yet: whatever the
// thread is doing when the stop comes, what is on disk when the stop
// returns (all that survives the _exit) is a record that is not marked
// refreshing, so that the next reader starts a refresh.  The thread is
// held at a chosen step through the refresh threads' test hook, and
// frozen at its next step once the stop returns, as the _exit would.
// A refresh cut off while it runs leaves the record marked with its
// process as owner: once that process has ended, a reader has the view
// refreshed again.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <functional>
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
  std::string log;
  ASSERT_EQ(Exec(kCreate, &log), 0) << log;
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
    const std::string out = "O" + std::to_string(k++);
    EXPECT_EQ(Exec("create table mylib." + out + " as select * from mylib.mv;", &log), 0) << log;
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
    EXPECT_EQ(Exec("create table mylib.n" + out + " as select * from mylib.mv;", &log), 0) << log;
    EXPECT_FALSE(Has(log, "Using Materialized View")) << log;
    ends_.Wait(seen + 2);
    ASSERT_EQ(ends_.Size(), seen + 2);
    EXPECT_EQ(ends_.ends.back().first, 0) << ends_.ends.back().second;
    EXPECT_EQ(Flags(Member("MV")), SQLMV_CURRENT);
    EXPECT_GT(ModTime(Member("MV")), made);
    EXPECT_EQ(Rows(".MV").size(), 2u);
  }
}

// The owner named in a record, and how a reader judges it: the process
// itself runs; the same pid with another start time, a pid without a
// process, or another boot of this machine have ended; another machine,
// host or pid namespace cannot be judged (counted as running); a record
// without an owner, or current, is no orphan.
TEST(MvOwner, EndedOwnersAreTold) {
  std::vector<uint64_t> store(SQLMV_RECLEN / 8 + 1);
  auto* mv = reinterpret_cast<SQLMV_HDR*>(store.data());
  SQLMV_OWNER me;
  memset(mv, 0, SQLMV_RECLEN);
  sqlvmvmark(mv);
  memcpy(&me, mv->pad, sizeof me);
  ASSERT_EQ(std::string(me.tag, 8), "RYXOMVRF");
  ASSERT_EQ(me.pid, (int32_t)getpid());
  EXPECT_EQ(sqlvmvmine(mv), 1);
  struct Case {
    const char* what;
    std::function<void(SQLMV_OWNER&, int32_t&)> change;
    int32_t orphan;
  } cases[] = {
      {"this process", [](SQLMV_OWNER&, int32_t&) {}, 0},
      {"the pid used again", [](SQLMV_OWNER& o, int32_t&) { o.started += 1; }, 1},
      {"no such process", [](SQLMV_OWNER& o, int32_t&) { o.pid = 0x7ffffff0; }, 1},
      {"another boot", [](SQLMV_OWNER& o, int32_t&) { o.boot[0] ^= 1; }, 1},
      {"another machine", [](SQLMV_OWNER& o, int32_t&) { o.machine[3] ^= 1; o.started += 1; }, 0},
      {"another host", [](SQLMV_OWNER& o, int32_t&) { o.host[0] ^= 1; o.started += 1; }, 0},
      {"another pid namespace", [](SQLMV_OWNER& o, int32_t&) { o.pidns += 1; o.started += 1; }, 0},
      {"no owner", [](SQLMV_OWNER& o, int32_t&) { memset(&o, 0, sizeof o); }, 0},
      {"current", [](SQLMV_OWNER& o, int32_t& f) { o.started += 1; f = SQLMV_CURRENT; }, 0},
  };
  for (const Case& c : cases) {
    SQLMV_OWNER o = me;
    int32_t flags = SQLMV_REFRESH;
    c.change(o, flags);
    memcpy(mv->pad, &o, sizeof o);
    mv->flags = flags;
    int32_t pid = -1;
    EXPECT_EQ(sqlvmvorphan(mv, &pid), c.orphan) << c.what;
    if (c.orphan) {
      EXPECT_EQ(pid, o.pid) << c.what;
    }
  }
  sqlvmvunmark(mv);
  EXPECT_EQ(sqlvmvmine(mv), -1);
  EXPECT_EQ(std::string(mv->pad, sizeof mv->pad), std::string(sizeof mv->pad, '\0'));
}

// The record as stored in member `m`, aligned.
std::vector<uint64_t> Record(const std::string& m, int64_t at) {
  std::vector<uint64_t> r(SQLMV_RECLEN / 8 + 1);
  if (at > 0 && (int64_t)m.size() >= at + SQLMV_RECLEN) memcpy(r.data(), m.data() + at, SQLMV_RECLEN);
  return r;
}

// A refresh cut off while it runs (held before its statement, the stop
// gives it no moment, and it does not go on: as the _exit of the worker or
// a kill would leave it): the record stays marked with this process as
// owner, and readers answer from the query and start nothing while the
// owner lives.  Once the owner has ended (the record's owner made another
// process of the same pid), a reader says so, answers from the query and
// has the view refreshed: current as of now, without an owner.  A
// refresh that fails leaves the view refreshing without an owner, so that
// it is not taken for one cut off.
TEST_F(MvEnd, ARefreshCutOffIsDoneAgainOnceItsProcessEnded) {
  std::string log;
  ASSERT_EQ(Exec(kCreate, &log), 0) << log;
  const double made = ModTime(Member("MV"));
  ASSERT_NO_FATAL_FAILURE(Touch());
  gate_.at = SQLMV_STEP_REFRESH;
  Gate::current = &gate_;
  sqlvmvstephook.store(&Gate::Hook);
  EXPECT_EQ(Exec("create table mylib.o1 as select * from mylib.mv;", &log), 0) << log;
  ASSERT_TRUE(gate_.WaitArrived());
  // Running: it gets the moment only, and stays held.
  EXPECT_EQ(sqlvmvstop(0), 1);
  sqlvmvallow();

  std::string m = Member("MV");
  const int64_t at = MvOffset(m);
  auto rec = Record(m, at);
  EXPECT_EQ(Flags(m), SQLMV_REFRESH);
  EXPECT_EQ(sqlvmvmine(reinterpret_cast<SQLMV_HDR*>(rec.data())), 1);
  EXPECT_EQ(Exec("create table mylib.o2 as select * from mylib.mv;", &log), 0) << log;
  EXPECT_FALSE(Has(log, "Using Materialized View")) << log;
  EXPECT_FALSE(Has(log, "which ended")) << log;
  EXPECT_EQ(Rows("O2").size(), 2u);
  EXPECT_EQ(sqlvmvrunning(), 1);
  EXPECT_EQ(ends_.Size(), 0u);

  // The owner ended.
  SQLMV_OWNER o;
  memcpy(&o, reinterpret_cast<SQLMV_HDR*>(rec.data())->pad, sizeof o);
  o.started += 1;
  ASSERT_NO_FATAL_FAILURE(Store("MV", Patched(m, offsetof(SQLMV_HDR, pad), Bytes(o))));
  EXPECT_EQ(Exec("create table mylib.o3 as select * from mylib.mv;", &log), 0) << log;
  EXPECT_TRUE(Has(log, "Materialized view MYLIB.MV was left refreshing by process " + std::to_string(getpid()) +
                           ", which ended; it is refreshed again.")) << log;
  EXPECT_FALSE(Has(log, "Using Materialized View")) << log;
  EXPECT_EQ(Rows("O3").size(), 2u);
  ends_.Wait(1, /*others_run=*/true);  // the cut-off thread is still held
  ASSERT_EQ(ends_.Size(), 1u);
  EXPECT_EQ(ends_.ends[0].first, 0) << ends_.ends[0].second;
  m = Member("MV");
  rec = Record(m, at);
  EXPECT_EQ(Flags(m), SQLMV_CURRENT);
  EXPECT_GT(ModTime(m), made);
  EXPECT_EQ(sqlvmvmine(reinterpret_cast<SQLMV_HDR*>(rec.data())), -1);
  EXPECT_EQ(Rows(".MV").size(), 2u);
  EXPECT_EQ(Exec("create table mylib.o4 as select * from mylib.mv;", &log), 0) << log;
  EXPECT_TRUE(Has(log, "Using Materialized View table (.MV)")) << log;

  // The cut-off thread goes on after all: its refresh is only done twice.
  sqlvmvstephook.store(nullptr);
  gate_.Set(&Gate::open, true);
  ends_.Wait(2);
  ASSERT_EQ(ends_.Size(), 2u);
  EXPECT_EQ(ends_.ends[1].first, 0) << ends_.ends[1].second;
  EXPECT_EQ(Flags(Member("MV")), SQLMV_CURRENT);

  // A failed refresh: refreshing, without an owner.
  ASSERT_NO_FATAL_FAILURE(Touch());
  Block()->fail_add.skip = 0;
  Block()->fail_add.status = (int32_t)0x80000333;
  AsTester([&] {
    Session s(&mod_, 0);
    EXPECT_EQ(s.Query("select * from mylib.mv;", &log), 2) << log;
  });
  ends_.Wait(3);
  Block()->fail_add.status = 0;
  ASSERT_EQ(ends_.Size(), 3u);
  EXPECT_LT(ends_.ends[2].first, 0);
  m = Member("MV");
  rec = Record(m, at);
  EXPECT_EQ(Flags(m), SQLMV_REFRESH);
  EXPECT_EQ(sqlvmvmine(reinterpret_cast<SQLMV_HDR*>(rec.data())), -1);
}

}  // namespace sqlvmvend_test
