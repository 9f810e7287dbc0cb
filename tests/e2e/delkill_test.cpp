// Row changes the worker has answered survive its death: rows deleted one
// by one (request 34) and a row rewritten in place (request 33) over a
// connection through the parent stand-in, the worker then killed with
// SIGKILL before it closes the table, and the table read again by the
// client on a new connection: the deleted rows stay deleted, the rewritten
// row keeps its new value, and every count agrees with the rows that are
// left, through the index as through a scan.  A worker killed with an
// index open leaves the table marked for repair: the repair request mends
// it, and the deleted rows stay deleted.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace delkill_test {

using testkit::Process;

constexpr int kRows = 3000;
constexpr int kGroups = 50;       // val = id mod kGroups
constexpr int kStep = 7;          // every kStep-th row is deleted
constexpr int64_t kRewritten = 3;  // the row rewritten in place (id 3)
constexpr double kNewVal = 777;    // its new val, in no group of the others
constexpr int32_t kRowLen = 8 + 8 + 12;
constexpr int32_t kOpenUpdate = 0x4;

struct Case {
  const char* name;
  std::vector<std::string> index;  // the index subcommand's arguments after the table; none when empty
};

class DelKill : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {"--workpath", work_.path()}, {}, &port_));
    ASSERT_EQ(Client({"assign", "shop", data_.path()}).code, 0) << parent_.Log();
  }
  void TearDown() override {
    conn_.Close();
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }

  e2ekit::Ran Client(std::vector<std::string> args) {
    return e2ekit::RunClient(port_, state_.path(), std::move(args));
  }

  // The number of workers the parent has started so far.
  size_t Workers() const {
    size_t n = 0;
    const std::string log = parent_.Log();
    for (size_t at = 0; (at = log.find(kStarted, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // The process id of the parent's last worker.
  int LastWorker() const {
    const std::string log = parent_.Log();
    size_t at = log.rfind(kStarted);
    size_t line = at == std::string::npos ? at : log.rfind("worker ", at);
    return line == std::string::npos ? -1 : std::stoi(log.substr(line + 7));
  }

  // The count the client prints, -1 when it failed.
  long Count(const std::string& where = "") {
    std::vector<std::string> args = {"count", "shop.t"};
    if (!where.empty()) args.insert(args.end(), {"--where", where});
    e2ekit::Ran r = Client(args);
    EXPECT_EQ(r.code, 0) << where << ": " << r.err << parent_.Log();
    return r.code == 0 ? std::stol(r.out) : -1;
  }

  // The repair request (50) on a connection of its own: the codes of its
  // per-index replies, or a failure added.
  std::vector<int32_t> Repair() {
    std::vector<int32_t> codes;
    testkit::Socket s;
    int32_t libid = -1;
    e2ekit::Connect(&s, port_);
    e2ekit::Assign(s, "SHOP", data_.path(), "TESTER", &libid);
    if (::testing::Test::HasFatalFailure()) return codes;
    std::string body;
    testkit::PutBE32(&body, libid);
    body += testkit::PadText("T", 32) + testkit::PadText("DATA", 8) + std::string(8, '\0');
    testkit::Reply r = e2ekit::Call(s, 50, body);
    EXPECT_EQ(r.hdr.id, 57) << parent_.Log();
    if (r.hdr.id != 57 || r.body.size() < 4) return codes;
    for (int32_t n = testkit::GetBE32(r.body, 0); n > 0; --n) {
      do {
        if (!testkit::ReadReply(s, &r)) {
          ADD_FAILURE() << "no index reply\n" << parent_.Log();
          return codes;
        }
      } while (testkit::IsKeepAlive(r.hdr));
      EXPECT_EQ(r.hdr.id, 58);
      codes.push_back(r.hdr.rcode);
    }
    return codes;
  }

  static constexpr const char* kStarted = " started for client ";
  testkit::TempDir work_, state_, data_;
  Process parent_;
  int port_ = 0;
  testkit::Socket conn_;
};

bool Deleted(int id) { return id % kStep == 0; }
double Val(int id) { return id == kRewritten ? kNewVal : id % kGroups; }

TEST_P(DelKill, AnsweredChangesOutliveAKilledWorker) {
  const Case& c = GetParam();
  ASSERT_EQ(Client({"create", "shop.t", "id:num:8", "val:num:8", "name:char:12"}).code, 0) << parent_.Log();
  std::string csv = "id,val,name\n";
  for (int id = 1; id <= kRows; ++id)
    csv += std::to_string(id) + "," + std::to_string(id % kGroups) + ",n" + std::to_string(id) + "\n";
  e2ekit::Ran r = Client({"load", "shop.t", data_.Write("t.csv", csv)});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  if (!c.index.empty()) {
    std::vector<std::string> args = {"index", "shop.t"};
    args.insert(args.end(), c.index.begin(), c.index.end());
    r = Client(args);
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  }

  // The changes, each answered with success, over a connection whose
  // worker then dies with the table still open.
  const size_t before = Workers();
  ASSERT_NO_FATAL_FAILURE(e2ekit::Connect(&conn_, port_)) << parent_.Log();
  for (int tries = 0; tries < 400 && Workers() == before; ++tries) usleep(50000);
  ASSERT_EQ(Workers(), before + 1) << parent_.Log();
  const int pid = LastWorker();
  ASSERT_GT(pid, 0) << parent_.Log();
  int32_t libid = -1;
  ASSERT_NO_FATAL_FAILURE(e2ekit::Assign(conn_, "SHOP", data_.path(), "TESTER", &libid)) << parent_.Log();
  e2ekit::Opened t;
  ASSERT_NO_FATAL_FAILURE(e2ekit::OpenTable(conn_, libid, "T", kOpenUpdate, "TESTER", &t)) << parent_.Log();
  ASSERT_EQ(t.obslen, kRowLen);
  std::string row(kRowLen, ' ');
  const double id3 = (double)kRewritten, v3 = kNewVal;
  memcpy(&row[0], &id3, 8);
  memcpy(&row[8], &v3, 8);
  memcpy(&row[16], "rewritten", 9);
  testkit::Reply u = e2ekit::Call(conn_, 33, testkit::UpdateBody(t.id, kRewritten, row));
  ASSERT_EQ(u.hdr.id, 33) << parent_.Log();
  ASSERT_EQ(u.hdr.rcode, 0);
  // The deletes go value by value, so that an index may hold those of one
  // value together.
  int deleted = 0;
  for (int v = 0; v < kGroups; ++v) {
    for (int id = v; id <= kRows; id += kGroups) {
      if (id == 0 || !Deleted(id)) continue;
      testkit::Reply d = e2ekit::Call(conn_, 34, testkit::RowBody(t.id, id));
      ASSERT_EQ(d.hdr.id, 34) << id << "\n" << parent_.Log();
      ASSERT_EQ(d.hdr.rcode, 0) << id;
      ++deleted;
    }
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(parent_.WaitLog("worker " + std::to_string(pid) + " ended by signal 9")) << parent_.Log();
  conn_.Close();

  // The worker died with the index open: the table is refused until a
  // repair, which builds the index again from the table's rows.
  if (!c.index.empty()) {
    r = Client({"count", "shop.t"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("(status 0x80000345)"), std::string::npos) << r.err;
    EXPECT_EQ(Repair(), std::vector<int32_t>{0});
  }

  // A new connection finds every change.
  const int live = kRows - deleted;
  EXPECT_EQ(Count(), live);
  EXPECT_EQ(Count("id > 0"), live);  // a scan: no index on id
  r = Client({"read", "shop.t", "--columns", "id", "val", "name"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  std::string want = "ID,VAL,NAME\n";
  for (int id = 1; id <= kRows; ++id)
    if (!Deleted(id))
      want += std::to_string(id) + "," + (id == kRewritten ? std::string("777") : std::to_string(id % kGroups)) + "," +
              (id == kRewritten ? std::string("rewritten") : "n" + std::to_string(id)) + "\n";
  EXPECT_TRUE(r.out == want) << r.out.substr(0, 400);
  // Counts through the index (WHERE on val) agree with the rows left.
  for (int v : {0, 3, 7, kGroups - 1}) {
    int expect = 0;
    for (int id = 1; id <= kRows; ++id)
      if (!Deleted(id) && Val(id) == v) ++expect;
    EXPECT_EQ(Count("val = " + std::to_string(v)), expect) << v;
  }
  EXPECT_EQ(Count("val = 777"), 1);
  EXPECT_EQ(Count("val >= 0"), live);
  r = Client({"describe", "shop.t"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Indexes, DelKill,
                         ::testing::Values(Case{"none", {}}, Case{"hybrid", {"ixv", "val", "--bitmap"}},
                                           Case{"btree", {"ixv", "val"}}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace delkill_test
