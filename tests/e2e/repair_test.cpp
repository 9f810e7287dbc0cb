// A worker killed (SIGKILL) while it builds an index or loads rows into an
// indexed table, then `ryxoclient repair`: the table's user gets a word on
// what to do, the repair mends every index, every answer through an index
// equals the answer of a scan, and the table takes new rows.  The worker is
// held at a fixed point of its work by a test stop (RYXO_TEST_STOP, armed by
// a file so that only the next worker to reach it stops), and killed by the
// process id the stop line gives, one the parent logged as a worker of its
// own.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace repair_test {

using e2ekit::Ran;
using testkit::Process;

// Rows from..to: id and id2 the row's number, val and val2 the number
// modulo 97.  Only id and val get indexes: the same condition on id2 or
// val2 is answered by a scan.
std::string Rows(int from, int to) {
  std::string csv;
  for (int i = from; i <= to; ++i) {
    std::string v = std::to_string(i % 97);
    csv += std::to_string(i) + "," + std::to_string(i) + "," + v + "," + v + "\n";
  }
  return csv;
}

constexpr int kRowBytes = 32;

class Crash : public ::testing::Test {
 protected:
  // A new parent with the test stop `stop` ("NAME[:N]", none when empty)
  // armed by the file Arm(), and a new library.
  void Start(const std::string& stop) {
    Stop();
    parent_ = std::make_unique<Process>();
    data_ = std::make_unique<testkit::TempDir>();
    std::vector<std::string> env;
    if (!stop.empty()) env.push_back("RYXO_TEST_STOP=" + stop + "@" + Arm());
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(parent_.get(), {"--workpath", work_.path()}, env, &port_));
    ASSERT_EQ(Do({"assign", "shop", data_->path()}).code, 0);
  }
  void Stop() {
    if (!parent_) return;
    parent_->Signal(SIGTERM);
    int status = 0;
    EXPECT_TRUE(parent_->WaitExit(&status)) << parent_->Log();
    parent_.reset();
  }
  void TearDown() override { Stop(); }
  std::string Arm() const { return state_.path() + "/arm"; }
  Ran Do(std::vector<std::string> args) {
    if (record_) args.insert(args.begin(), "--record");
    return e2ekit::RunClient(port_, state_.path(), args);
  }
  // A record-level server in place of the parent, its worker's environment
  // `env`: the clients log in there from now on.
  void StartRecord(const std::vector<std::string>& env) {
    parent_ = std::make_unique<Process>();
    record_ = true;
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(parent_.get(), &port_, env));
  }
  bool ArmStop() { return e2ekit::Touch(Arm()); }

  // Runs the client with the stop armed; once a worker logs that it stopped,
  // calls `held` with its process id, kills that worker and waits for the
  // client to end.  The client's run.
  Ran Killed(const std::vector<std::string>& args, std::string* stopped = nullptr,
             const std::function<void(int)>& held = nullptr) {
    Ran r;
    if (!ArmStop()) {
      ADD_FAILURE() << "cannot arm the stop";
      return r;
    }
    const size_t before = parent_->Log().size();
    Process c;
    if (!e2ekit::StartClient(&c, port_, state_.path(), args)) return r;
    const std::string mark = " RYXOBASE- Test stop at ";
    int pid = 0;
    if (!e2ekit::StoppedWorker(*parent_, before, mark, &pid)) {
      ADD_FAILURE() << c.Err();
      return r;
    }
    const std::string log = parent_->Log();
    const size_t at = log.find(mark, before);
    if (stopped) *stopped = log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
    // A worker the parent started, killed the hard way.
    EXPECT_NE(log.find("worker " + std::to_string(pid) + " started"), std::string::npos) << log;
    if (held) held(pid);
    EXPECT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_TRUE(parent_->WaitLog("worker " + std::to_string(pid) + " ended by signal 9")) << parent_->Log();
    int status = 0;
    if (!c.WaitExit(&status)) {
      ADD_FAILURE() << "the client did not end";
      return r;
    }
    r.code = testkit::ExitCode(status);
    r.out = c.Log();
    r.err = c.Err();
    return r;
  }

  // The count a WHERE text gives, or -1 with a failure added.
  long Count(const std::string& where) {
    Ran r = Do({"count", "shop.t", "--where", where});
    EXPECT_EQ(r.code, 0) << where << "\n" << r.err;
    return r.code == 0 ? std::stol(r.out) : -1;
  }

  // Every count through an index equals the count of the same condition
  // on the column without one (the whole table, the first rows of a load,
  // one row; a value of the second index): the table's rows, by scan.
  long Agree() {
    for (std::string t : {"{} >= 1", "{} >= 5001 AND {} < 5101", "{} = 4999"}) {
      auto on = [&t](const std::string& c) {
        std::string s = t;
        for (size_t at; (at = s.find("{}")) != std::string::npos;) s.replace(at, 2, c);
        return s;
      };
      EXPECT_EQ(Count(on("id")), Count(on("id2"))) << on("id");
    }
    EXPECT_EQ(Count("val = 3"), Count("val2 = 3"));
    return Count("id2 >= 1");
  }

  // The table: 5,000 rows, then `indexes` (index subcommand arguments after
  // the table).
  void Table(const std::vector<std::vector<std::string>>& indexes) {
    ASSERT_EQ(Do({"create", "shop.t", "id:num:8", "id2:num:8", "val:num:8", "val2:num:8"}).code, 0);
    Ran r = Do({"load", "shop.t", data_->Write("first.csv", Rows(1, 5000))});
    ASSERT_EQ(r.code, 0) << r.err;
    for (std::vector<std::string> ix : indexes) {
      ix.insert(ix.begin(), {"index", "shop.t"});
      r = Do(ix);
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }

  // After the kill: the user is told to repair, the repair mends the
  // indexes, the answers agree; the table takes new rows and agrees again;
  // a second repair has nothing to do.  The rows after the repair.
  long RepairAndCheck(const std::vector<std::string>& mended) {
    Ran r = Do({"count", "shop.t", "--where", "id >= 1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the table SHOP.T has damaged indexes; repair them with: ryxoclient repair SHOP.T"),
              std::string::npos)
        << r.err;
    r = Do({"repair", "shop.t"});
    EXPECT_EQ(r.code, 0) << r.err << parent_->Log();
    std::string want;
    for (const std::string& ix : mended) want += "index " + ix + " of SHOP.T repaired\n";
    EXPECT_EQ(r.out, want) << r.err;
    long rows = Agree();
    r = Do({"load", "shop.t", data_->Write("more.csv", Rows(90001, 91000))});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "1000 rows loaded into SHOP.T\n");
    EXPECT_EQ(Count("id >= 1"), rows + 1000);
    EXPECT_EQ(Count("id >= 90001"), 1000);
    r = Do({"repair", "shop.t"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "SHOP.T: nothing to repair\n");
    return rows;
  }

  testkit::TempDir work_, state_;
  std::unique_ptr<testkit::TempDir> data_;
  std::unique_ptr<Process> parent_;
  int port_ = 0;
  bool record_ = false;  // the parent is a record-level server
};

// A build killed while it adds the rows (a segmented B-tree, by scan),
// before it finishes (a hybrid index, through the sort: the index file is
// shorter than its record says), or after its files were finished clean
// but before its key statistics were written (the files hold every row, the
// record counts none: catching up from the record's count would add every
// key twice).  The repair builds it again from the rows.
struct BuildCase {
  const char* stop;
  std::vector<std::string> index;  // name, column, options
};

class CrashBuild : public Crash, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(CrashBuild, KilledIndexBuildIsRepaired) {
  const BuildCase& k = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(k.stop));
  ASSERT_NO_FATAL_FAILURE(Table({{"iv", "val"}}));
  std::vector<std::string> args = {"index", "shop.t"};
  args.insert(args.end(), k.index.begin(), k.index.end());
  std::string at;
  Ran r = Killed(args, &at);
  const std::string stop = k.stop;
  EXPECT_EQ(at.substr(0, at.find(' ')), stop.substr(0, stop.find(':'))) << at;
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The killed build either left its index registered, marked damaged
  // until the repair, or (killed before the table's description took it)
  // no index at all: never an index trusted with rows missing.
  Ran d = Do({"describe", "shop.t"});
  ASSERT_EQ(d.code, 0) << d.err;
  if (d.out.find("\nIX,") == std::string::npos) {
    RecordProperty("index_left", 0);
    EXPECT_EQ(Agree(), 5000);
    r = Do({"repair", "shop.t"});
    EXPECT_EQ(r.out, "SHOP.T: nothing to repair\n") << r.err;
    return;
  }
  EXPECT_EQ(RepairAndCheck({"IX"}), 5000);
}

INSTANTIATE_TEST_SUITE_P(Points, CrashBuild,
                         ::testing::Values(BuildCase{"index-build-finish", {"ix", "id", "--bitmap"}},
                                           BuildCase{"index-build-rows:2", {"ix", "id"}},
                                           BuildCase{"index-build-stats", {"ix", "id", "--bitmap"}},
                                           BuildCase{"index-build-stats", {"ix", "id"}}));

// A load into an indexed table killed before the keys of its first frames
// were flushed, between flushes and in its finish; a table whose indexes
// all take sorted adds (loaded by the parallel loader) and one with a
// B-tree index (row by row).  Every row the table kept is found through
// each index after the repair.
struct LoadCase {
  const char* stop;
  bool btree;
};

class CrashLoad : public Crash, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(CrashLoad, KilledIndexedLoadIsRepaired) {
  const LoadCase& k = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(k.stop));
  std::vector<std::string> val = {"iv", "val"};
  if (!k.btree) val.push_back("--bitmap");
  ASSERT_NO_FATAL_FAILURE(Table({{"ix", "id", "--bitmap"}, val}));
  // 1,000 rows a frame.
  Ran r = Killed({"load", "shop.t", data_->Write("load.csv", Rows(5001, 25000)), "--block",
                  std::to_string(1000 * kRowBytes)});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  long rows = RepairAndCheck({"IX", "IV"});
  EXPECT_GE(rows, 5000);
  EXPECT_LE(rows, 25000);
  RecordProperty("rows_kept", (int)rows);
}

INSTANTIATE_TEST_SUITE_P(Points, CrashLoad,
                         ::testing::Values(LoadCase{"append-frame:2", false}, LoadCase{"append-frame:12", false},
                                           LoadCase{"append-finish", false}, LoadCase{"append-frame:12", true}));

// The client prints that a load stored its rows only once the server has
// closed the table: a worker killed right after that reply has lost none.
TEST_F(Crash, LoadKilledAfterItsReplyKeepsEveryReportedRow) {
  ASSERT_NO_FATAL_FAILURE(Start("close-replied"));
  ASSERT_NO_FATAL_FAILURE(Table({{"ix", "id", "--bitmap"}, {"iv", "val"}}));
  Ran r = Killed({"load", "shop.t", data_->Write("load.csv", Rows(5001, 25000))});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "20000 rows loaded into SHOP.T\n");
  EXPECT_EQ(Agree(), 25000);
  r = Do({"repair", "shop.t"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SHOP.T: nothing to repair\n");
}

// A repair of a table that another connection holds is refused, naming
// that connection's worker; nothing is changed.
TEST_F(Crash, RepairOfATableInUseIsRefusedWithWords) {
  ASSERT_NO_FATAL_FAILURE(Start("append-frame"));
  ASSERT_NO_FATAL_FAILURE(Table({{"ix", "id", "--bitmap"}}));
  Ran refused;
  Ran r = Killed({"load", "shop.t", data_->Write("load.csv", Rows(5001, 6000))}, nullptr,
                 [&](int pid) {
                   refused = Do({"repair", "shop.t"});
                   EXPECT_NE(refused.err.find("ryxoclient: the table SHOP.T is in use by another connection (its "
                                              "worker is process " + std::to_string(pid) + ")"),
                             std::string::npos)
                       << refused.err;
                 });
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(r.code, 1);
  // Killed before it read a row: the table keeps its rows, its index mended.
  r = Do({"repair", "shop.t"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Agree(), 5000);
}

// The record-level server takes loads of several clients into one table
// at once (a shared append).  Its worker killed while they run (the frames
// of all loads pass one count; the second load to finish is held before
// its keys go to the indexes), the table is repaired through a new
// record-level server: each index finds every row the table kept, at
// least those of the loads reported done.
class CrashShared : public Crash, public ::testing::WithParamInterface<const char*> {};

TEST_P(CrashShared, RecordLevelWorkerKilledDuringSharedLoadsIsRepaired) {
  const std::string stop = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(""));
  ASSERT_NO_FATAL_FAILURE(Table({{"ix", "id", "--bitmap"}, {"iv", "val", "--bitmap"}}));
  Stop();
  ASSERT_TRUE(ArmStop());
  ASSERT_NO_FATAL_FAILURE(StartRecord({"RYXO_TEST_STOP=" + stop + "@" + Arm()}));
  std::string log = parent_->Log();
  const std::string rl = "record-level worker ";
  ASSERT_NE(log.find(rl), std::string::npos) << log;
  const int pid = std::stoi(log.substr(log.find(rl) + rl.size()));
  constexpr int kLoaders = 8, kEach = 5000;
  std::vector<std::unique_ptr<Process>> loads;
  for (int k = 0; k < kLoaders; ++k) {
    const int from = 5001 + k * kEach;
    std::string csv = data_->Write("load" + std::to_string(k) + ".csv", Rows(from, from + kEach - 1));
    loads.push_back(std::make_unique<Process>());
    ASSERT_TRUE(e2ekit::StartClient(loads.back().get(), port_, state_.path(),
                            {"--record", "load", "shop.t", csv, "--shared", "--block",
                             std::to_string(1000 * kRowBytes)}));
  }
  const size_t colon = stop.find(':');
  ASSERT_TRUE(parent_->WaitLog(" Test stop at " + stop.substr(0, colon) + " (" + stop.substr(colon + 1) + ")"))
      << parent_->Log();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // The parent ends with its only worker.
  int status = 0;
  EXPECT_TRUE(parent_->WaitExit(&status)) << parent_->Log();
  parent_.reset();
  long reported = 0;
  for (auto& c : loads) {
    ASSERT_TRUE(c->WaitExit(&status));
    if (testkit::ExitCode(status) == 0) {
      EXPECT_EQ(c->Log(), "5000 rows loaded into SHOP.T\n");
      reported += kEach;
    } else {
      EXPECT_EQ(testkit::ExitCode(status), 1) << c->Err();
      EXPECT_EQ(c->Log(), "");
    }
  }
  ASSERT_NO_FATAL_FAILURE(StartRecord({}));
  long rows = RepairAndCheck({"IX", "IV"});
  EXPECT_GE(rows, 5000 + reported);
  EXPECT_LE(rows, 5000 + kLoaders * kEach);
  RecordProperty("rows_kept", (int)rows);
}

INSTANTIATE_TEST_SUITE_P(Points, CrashShared, ::testing::Values("append-frame:20", "append-finish:2"));

}  // namespace repair_test
