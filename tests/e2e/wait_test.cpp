// The client wait limit end to end: a client that opens a data connection
// and then leaves it silent (never reads the rows of its read, never sends
// the rows of its append) is given up on after CLIENTWAIT seconds: its
// request fails with the limit's status, the data connection is closed, and
// the server goes on serving that client and the others.  The start-up
// settings the option block has no item for are refused out of range.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace wait_test {

using testkit::PutBE32;
using testkit::Socket;

constexpr int32_t kClientWait = (int32_t)0x80000339;
const char kClientWaitText[] =
    "The client did not read or answer its data connection within the client wait limit; the connection was "
    "closed.";

std::string BE32(int32_t v) {
  std::string s;
  PutBE32(&s, v);
  return s;
}

// The close request of an open table: nothing kept, nothing changed.
std::string CloseBody(int32_t id) {
  return BE32(id) + BE32(0) + testkit::PadText("ASCII", 8) + std::string(2, '\0') + BE32(-1) + BE32(0) +
         std::string(8, '\0') + BE32(0);
}

class SilentClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        e2ekit::StartParent(&parent_, {"--workpath", work_.path()}, {"CLIENTWAIT=1"}, &port_));
    ASSERT_EQ(Client({"assign", "shop", data_.path()}).code, 0);
    ASSERT_EQ(Client({"create", "shop.t", "a:num:8", "b:char:8"}).code, 0);
    std::string csv = "a,b\n";
    for (int i = 0; i < 5000; ++i) csv += std::to_string(i) + ",row" + std::to_string(i % 100) + "\n";
    e2ekit::Ran r = Client({"load", "shop.t", data_.Write("t.csv", csv)});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    ASSERT_EQ(Client({"create", "shop.u", "a:num:8"}).code, 0);
    r = Client({"load", "shop.u", data_.Write("u.csv", "a\n1\n2\n3\n")});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  }
  // The silent client: its own connection, the library, the table open in
  // `mode` and its data connection.
  void Open(int32_t mode) {
    ASSERT_NO_FATAL_FAILURE(e2ekit::Connect(&conn_, port_)) << parent_.Log();
    int32_t libid = -1;
    ASSERT_NO_FATAL_FAILURE(e2ekit::Assign(conn_, "SHOP", data_.path(), "TESTER", &libid));
    ASSERT_NO_FATAL_FAILURE(e2ekit::OpenTable(conn_, libid, "T", mode, "TESTER", &table_));
    ASSERT_NO_FATAL_FAILURE(e2ekit::DataConnection(table_, &data_con_));
  }
  void TearDown() override {
    conn_.Close();
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  e2ekit::Ran Client(const std::vector<std::string>& args) { return e2ekit::RunClient(port_, state_.path(), args); }

  // Another client is served while this one is silent: every row of a
  // table counted.
  void OtherClientServed(const std::string& table, const std::string& rows) {
    e2ekit::Ran r = Client({"count", "shop." + table});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, rows + "\n") << r.err;
  }

  testkit::TempDir work_, state_, data_;
  testkit::Process parent_;
  int port_ = 0;
  Socket conn_, data_con_;
  e2ekit::Opened table_;
};

// An acknowledged read whose client never reads: the server's wait for the
// acknowledgement (or its blocked write) ends at the limit, and the data
// connection is closed.
TEST_F(SilentClient, ReadThatIsNeverReadIsGivenUp) {
  ASSERT_NO_FATAL_FAILURE(Open(1));
  const std::string body = BE32(table_.id) + BE32(0) + BE32(0) + BE32(0) + BE32(1) + BE32(0) + BE32(0);
  testkit::Reply r = e2ekit::Call(conn_, 17, body);
  ASSERT_EQ(r.hdr.id, 18) << r.body << parent_.Log();
  ASSERT_NO_FATAL_FAILURE(OtherClientServed("t", "5000"));
  EXPECT_TRUE(parent_.WaitLog("Client wait limit of 1000 ms passed on the data connection: Member=T\n"))
      << parent_.Log();
  EXPECT_TRUE(parent_.WaitLog(std::string("Msg=") + kClientWaitText + "\n")) << parent_.Log();
  EXPECT_TRUE(data_con_.DrainToClose()) << parent_.Log();
  // The connection's requests are still served: the table closes.
  r = e2ekit::Call(conn_, 12, CloseBody(table_.id));
  EXPECT_NE(r.hdr.id, 16) << r.body << parent_.Log();
}

// An append whose client sends no rows: the append ends at the limit, its
// status says why, and the table keeps its rows.
TEST_F(SilentClient, AppendThatSendsNothingFailsWithTheLimitsStatus) {
  ASSERT_NO_FATAL_FAILURE(Open(4));
  testkit::Reply r = e2ekit::Call(conn_, 35, BE32(table_.id));
  ASSERT_NE(r.hdr.id, 16) << r.body << parent_.Log();
  // The table is held by this client's update: another one is read.
  ASSERT_NO_FATAL_FAILURE(OtherClientServed("u", "3"));
  r = e2ekit::Call(conn_, 14, BE32(table_.id));
  EXPECT_EQ(r.hdr.rcode, kClientWait) << parent_.Log();
  int32_t msglen = testkit::GetBE32(r.body, 0);
  ASSERT_GT(msglen, 0);
  ASSERT_GE(r.body.size(), 4u + (size_t)msglen);
  EXPECT_EQ(r.body.substr(4, strlen(kClientWaitText)), kClientWaitText);
  EXPECT_TRUE(data_con_.WaitClosed()) << parent_.Log();
  // The connection goes on: the table closes, and keeps its rows.
  r = e2ekit::Call(conn_, 12, CloseBody(table_.id));
  EXPECT_NE(r.hdr.id, 16) << r.body << parent_.Log();
  OtherClientServed("t", "5000");
}

// Settings out of range end the worker at start-up with a line that names
// them; settings in range are taken and logged.
TEST(StartSettings, OutOfRangeIsRefusedInRangeIsTaken) {
  const struct {
    std::string env;
    std::string line;
  } refused[] = {
      {"CLIENTWAIT=0", "The setting CLIENTWAIT=0 is refused: a whole number of seconds from 1 to 86400\n"},
      {"CLIENTWAIT=86401", "The setting CLIENTWAIT=86401 is refused: a whole number of seconds from 1 to 86400\n"},
      {"CLIENTWAIT=5s", "The setting CLIENTWAIT=5s is refused: a whole number of seconds from 1 to 86400\n"},
      {"YEARCUTOFF=1581", "The setting YEARCUTOFF=1581 is refused: a year from 1582 to 19901\n"},
      {"YEARCUTOFF=19902", "The setting YEARCUTOFF=19902 is refused: a year from 1582 to 19901\n"},
      {"ADDRMODE=HIDDEN", "The setting ADDRMODE=HIDDEN is refused: RAW or MASKED\n"},
      {"SORT_ALGORITHM=MERGE",
       "The setting SORT_ALGORITHM=MERGE is refused: QUICKSORT or HEAPSORT, or a leading part of one\n"},
      {"SORT_ALGORITHM=", "The setting SORT_ALGORITHM= is refused: QUICKSORT or HEAPSORT, or a leading part of one\n"},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.env);
    testkit::Worker w;
    testkit::WorkerOptions o;
    o.env = {k.env};
    std::string why;
    ASSERT_TRUE(w.Start(o, &why)) << why;
    int oport = 0, rlport = 0;
    EXPECT_FALSE(w.ReadReport(&oport, &rlport, &why));
    int status = 0;
    ASSERT_TRUE(w.WaitExit(&status)) << w.Log();
    EXPECT_EQ(testkit::ExitCode(status), 1);
    EXPECT_NE(w.Log().find(k.line), std::string::npos) << w.Log();
  }
  testkit::Worker w;
  testkit::WorkerOptions o;
  o.record = true;
  o.env = {"CLIENTWAIT=86400", "YEARCUTOFF=1950", "ADDRMODE=masked", "SORT_ALGORITHM=QUICK"};
  std::string why;
  ASSERT_TRUE(w.Start(o, &why)) << why;
  int oport = 0, rlport = 0;
  ASSERT_TRUE(w.ReadReport(&oport, &rlport, &why)) << why << w.Log();
  for (const char* line : {"Setting CLIENTWAIT=86400\n", "Setting YEARCUTOFF=1950\n", "Setting ADDRMODE=masked\n",
                           "Setting SORT_ALGORITHM=QUICK\n"})
    EXPECT_NE(w.Log().find(line), std::string::npos) << w.Log();
  ASSERT_TRUE(w.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(w.WaitExit(&status)) << w.Log();
}

}  // namespace wait_test
