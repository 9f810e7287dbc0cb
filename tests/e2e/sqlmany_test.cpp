// Many SQL clients of one server at once: each runs its own DDL, inserts
// and selects over its own table and reads a table they all share.  The
// record-level server parses, plans and runs their statements in one
// process, so the statements share the parser and every other piece of
// process-wide state of the SQL engine; the per-client one runs them in a
// worker process each, which share the library's files and locks.  Every
// client gets its own right answer and the server lives on to serve the
// next one.
// threads: these tests start threads and the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlmany_test {

constexpr int kClients = 32;
constexpr int kInserts = 12;
// A run of the client: its server serves the other clients' runs at the
// same time (and, per client, starts a worker for each), so on a busy
// machine a run takes far longer than a lone one; only a hang reaches this.
constexpr int kRunTimeoutMs = 240000;

// The statements of client `k`, in three runs of the client (each its own
// connection, so that connections start while other clients' statements
// are being parsed): its own table made and filled; indexed, read and
// changed, the shared table read; dropped.
std::vector<std::string> Scripts(int k) {
  const std::string t = "own" + std::to_string(k);
  std::string make = "create table " + t + " (id num, name char(8));";
  for (int i = 1; i <= kInserts; ++i)
    make += "insert into " + t + " values (" + std::to_string(i) + ", 'c" + std::to_string(k) + "');";
  std::string use = "create index id on " + t + " (id);";
  use += "select count(*) as n, sum(id) as s from " + t + " where name = 'c" + std::to_string(k) + "';";
  use += "update " + t + " set id = id + 100 where id > 6;";
  use += "select count(*) as big from " + t + " where id > 100;";
  use += "select sum(v) as total from shared;";
  return {make, use, "drop table " + t + ";"};
}

// The record-level server (true: every client's statements in one
// process) and the per-client one (a worker process each, over one
// library directory).
class ManySqlClients : public ::testing::TestWithParam<bool> {};

TEST_P(ManySqlClients, EachGetsItsOwnAnswersAndTheServerLivesOn) {
  const bool shared = GetParam();
  testkit::Process parent;
  int port = 0;
  testkit::TempDir work, state, data;
  if (shared) {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(&parent, &port));
  } else {
    // All the clients log in from one address at once.
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(
        &parent, {"--workpath", work.path(), "--login-per-address", std::to_string(kClients)}, {}, &port));
  }
  auto record = [&](std::vector<std::string> args) {
    if (shared) args.insert(args.begin(), "--record");
    return e2ekit::RunClient(port, state.path(), args, kRunTimeoutMs);
  };
  e2ekit::Ran r = record({"assign", "shop", data.path()});
  ASSERT_EQ(r.code, 0) << r.err << parent.Log();
  r = record({"sql", "shop", "--stop-on-error", "-c", "create table shared (v num); insert into shared values (5); insert into shared values (6);"});
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent.Log();

  std::vector<std::vector<e2ekit::Ran>> ran(kClients);
  std::vector<std::thread> clients;
  for (int k = 0; k < kClients; ++k)
    clients.emplace_back([&, k] {
      for (const std::string& script : Scripts(k))
        ran[k].push_back(record({"sql", "shop", "--csv", "--stop-on-error", "-c", script}));
    });
  for (std::thread& t : clients) t.join();

  for (int k = 0; k < kClients; ++k) {
    SCOPED_TRACE("client " + std::to_string(k));
    ASSERT_EQ(ran[k].size(), 3u);
    for (const e2ekit::Ran& one : ran[k]) EXPECT_EQ(one.code, 0) << one.out << one.err;
    const std::string& out = ran[k][1].out;
    EXPECT_NE(out.find("12,78"), std::string::npos) << out;
    EXPECT_NE(out.find("\n6\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n11\n"), std::string::npos) << out;
  }
  // Still serving, and every client's table gone.
  r = record({"sql", "shop", "--csv", "--stop-on-error", "-c", "select count(*) as left from dictionary.tables where libname = 'SHOP';"});
  EXPECT_EQ(r.code, 0) << r.out << r.err << parent.Log();
  EXPECT_NE(r.out.find("\n1\n"), std::string::npos) << r.out;
  if (HasFailure()) ADD_FAILURE() << parent.Log();
  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
}

INSTANTIATE_TEST_SUITE_P(Servers, ManySqlClients, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "RecordLevel" : "PerClient"; });

}  // namespace sqlmany_test
