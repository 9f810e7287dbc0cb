// ryxoclient against the record-level server (zorvsrv --record, reached
// with --record: the init packet with the user's token on the client's own
// connection) and the drop-index subcommand, on both kinds of server; a
// client that speaks to the wrong kind of server is told so at once.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace reach_test {

using testkit::ExitCode;
using testkit::Process;

// 1,000 rows: id 1..1000, val id % 10.
std::string Rows() {
  std::string csv = "id,val\n";
  for (int i = 1; i <= 1000; ++i) csv += std::to_string(i) + "," + std::to_string(i % 10) + "\n";
  return csv;
}

// The client with --record against the record-level server at `port`.
e2ekit::Ran Record(int port, const std::string& state, std::vector<std::string> args) {
  args.insert(args.begin(), "--record");
  return e2ekit::RunClient(port, state, args);
}

TEST(RecordLevelClient, LogsInLoadsCountsAndDropsAnIndex) {
  Process parent;
  std::vector<std::string> argv = {testkit::BuildDir() + "/zorvsrv", "--worker", testkit::BuildDir() + "/ryxobase",
                                   "--port", "0", "--record"};
  for (const std::string& a : testkit::ParentLoginArgs()) argv.push_back(a);
  std::string why;
  ASSERT_TRUE(parent.Start(argv, &why)) << why;
  const std::string prefix = "ryxobase record-level server listening on 127.0.0.1:";
  ASSERT_TRUE(parent.WaitLog(prefix)) << parent.Log();
  std::string log = parent.Log();
  const int port = std::stoi(log.substr(log.find(prefix) + prefix.size()));
  testkit::TempDir state, data;

  e2ekit::Ran r = Record(port, state.path(), {"assign", "shop", data.path()});
  ASSERT_EQ(r.code, 0) << r.err << parent.Log();
  EXPECT_TRUE(parent.WaitLog("RYXO User TESTER, OS User ")) << parent.Log();
  r = Record(port, state.path(), {"create", "shop.t", "id:num:8", "val:num:8"});
  ASSERT_EQ(r.code, 0) << r.err << parent.Log();
  r = Record(port, state.path(), {"load", "shop.t", data.Write("t.csv", Rows())});
  ASSERT_EQ(r.code, 0) << r.err << parent.Log();
  EXPECT_EQ(r.out, "1000 rows loaded into SHOP.T\n");
  r = Record(port, state.path(), {"count", "shop.t"});
  EXPECT_EQ(r.out, "1000\n") << r.err << parent.Log();
  r = Record(port, state.path(), {"count", "shop.t", "--where", "val = 7 AND id > 500"});
  EXPECT_EQ(r.out, "50\n") << r.err << parent.Log();
  r = Record(port, state.path(), {"index", "shop.t", "ixv", "val", "--bitmap"});
  ASSERT_EQ(r.code, 0) << r.err << parent.Log();
  r = Record(port, state.path(), {"count", "shop.t", "--where", "val = 7"});
  EXPECT_EQ(r.out, "100\n") << r.err << parent.Log();
  r = Record(port, state.path(), {"drop-index", "shop.t", "ixv"});
  EXPECT_EQ(r.code, 0) << r.err << parent.Log();
  EXPECT_EQ(r.out, "index IXV of SHOP.T dropped\n");
  r = Record(port, state.path(), {"describe", "shop.t"});
  EXPECT_NE(r.out.find("1000 rows of 16 bytes, 0 indexes"), std::string::npos) << r.out;
  r = Record(port, state.path(), {"count", "shop.t", "--where", "val = 7"});
  EXPECT_EQ(r.out, "100\n") << r.err << parent.Log();

  // Without --record the client says where it went wrong, at once.
  r = e2ekit::RunClient(port, state.path(), {"count", "shop.t"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("a record-level server is reached with --record"), std::string::npos) << r.err;

  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
}

TEST(DropIndex, DropsTheIndexItNamesOnly) {
  Process parent;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent, {"--login-timeout", "1000"}, {}, &port));
  testkit::TempDir state, data;
  ASSERT_EQ(e2ekit::RunClient(port, state.path(), {"assign", "shop", data.path()}).code, 0) << parent.Log();
  ASSERT_EQ(e2ekit::RunClient(port, state.path(), {"create", "shop.t", "id:num:8", "val:num:8"}).code, 0);
  e2ekit::Ran r = e2ekit::RunClient(port, state.path(), {"load", "shop.t", data.Write("t.csv", Rows())});
  ASSERT_EQ(r.code, 0) << r.err << parent.Log();
  ASSERT_EQ(e2ekit::RunClient(port, state.path(), {"index", "shop.t", "ix1", "id"}).code, 0) << parent.Log();
  ASSERT_EQ(e2ekit::RunClient(port, state.path(), {"index", "shop.t", "ix2", "val", "--bitmap"}).code, 0);

  r = e2ekit::RunClient(port, state.path(), {"drop-index", "shop.t", "ix1"});
  EXPECT_EQ(r.code, 0) << r.err << parent.Log();
  EXPECT_EQ(r.out, "index IX1 of SHOP.T dropped\n");
  r = e2ekit::RunClient(port, state.path(), {"describe", "shop.t"});
  EXPECT_NE(r.out.find("index,kind,columns\nIX2,hybrid,VAL\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("IX1"), std::string::npos) << r.out;
  r = e2ekit::RunClient(port, state.path(), {"count", "shop.t", "--where", "id <= 10 AND val = 3"});
  EXPECT_EQ(r.out, "1\n") << r.err << parent.Log();

  // An index the table does not have, and arguments refused before
  // anything is sent.
  r = e2ekit::RunClient(port, state.path(), {"drop-index", "shop.t", "ix1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: the table SHOP.T has no index IX1 (status 0x311)\n");
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  const Bad bad[] = {{{"drop-index", "shop.t"}, "missing argument of drop-index"},
                     {{"drop-index", "shop.t", "ix1", "ix2"}, "too many arguments of drop-index"},
                     {{"drop-index", "shop.t", "1x"}, "'1x' is not an index name"},
                     {{"drop-index", "shop", "ix1"}, "'shop' is not LIB.TABLE"}};
  for (const Bad& b : bad) {
    r = e2ekit::RunClient(port, state.path(), b.args);
    EXPECT_EQ(r.code, 2) << b.says;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  }

  // --record against the parent's port: the parent waits for a login, the
  // client for the record-level acknowledgement; the login time-out ends it
  // with a line that names the likely mistake.
  r = e2ekit::RunClient(port, state.path(), {"--record", "count", "shop.t"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is this the port of a record-level server?"), std::string::npos) << r.err;

  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
}

}  // namespace reach_test
