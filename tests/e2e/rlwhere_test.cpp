// WHERE clauses through the record-level server (zorvsrv --record) on a
// table with a segmented B-tree index and a hybrid index: each clause keeps
// the rows the same clause keeps on a per-client worker, whichever index
// the planner takes.  The table is made, loaded and indexed through a
// per-client server first; a client of the record-level server then logs
// in with its token, opens the table for reading, sets the WHERE clause
// and reads the rows it keeps.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkwhere.h"
#include "tkworker.h"

namespace rlwhere_test {

constexpr int kRows = 20000;
constexpr int64_t kValBase = 60000000;  // row i: id i, val kValBase + i
constexpr int32_t kOpenInput = 0x1;
// Requests and node codes of the WHERE transport form.
constexpr int32_t kTableClose = 12, kGetStart = 17, kWhereSet = 23;
constexpr int32_t kLand = 221, kCeq = 260, kClt = 262, kCgt = 264;

class RecordWhere : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      testkit::Process p;
      int port = 0;
      ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&p, {}, {}, &port));
      auto run = [&](std::vector<std::string> args) {
        e2ekit::Ran r = e2ekit::RunClient(port, state_.path(), args);
        EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err << p.Log();
      };
      std::string csv = "id,val\n";
      for (int i = 1; i <= kRows; ++i) csv += std::to_string(i) + "," + std::to_string(kValBase + i) + "\n";
      run({"assign", "shop", data_.path()});
      run({"create", "shop.w", "id:num:8", "val:num:8"});
      run({"load", "shop.w", data_.Write("w.csv", csv)});
      run({"index", "shop.w", "bv", "val"});
      run({"index", "shop.w", "hid", "id", "--bitmap"});
      ASSERT_TRUE(p.Signal(SIGTERM));
      int status = 0;
      ASSERT_TRUE(p.WaitExit(&status)) << p.Log();
      ASSERT_FALSE(HasFailure());
    }
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(&parent_, &port_));
  }
  void TearDown() override {
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }

  // The ids of the rows `root` keeps, read on a connection of its own.
  void Where(const testkit::WhNode& root, std::vector<int64_t>* ids) {
    testkit::Socket s;
    ASSERT_TRUE(s.ConnectLoopback(port_));
    testkit::ProxyAck ack;
    std::string err;
    ASSERT_EQ(testkit::RecordSession(s, testkit::kParentUser, testkit::kParentPassword, testkit::kParentUser, &ack,
                                     &err),
              testkit::LoginOutcome::kAccepted)
        << err;
    int32_t libid = -1;
    ASSERT_NO_FATAL_FAILURE(e2ekit::Assign(s, "SHOP", data_.path(), "TESTER", &libid));
    e2ekit::Opened t;
    ASSERT_NO_FATAL_FAILURE(e2ekit::OpenTable(s, libid, "W", kOpenInput, "TESTER", &t));
    ASSERT_EQ(t.obslen, 16);
    std::string clause = testkit::WhEncode(root), b;
    testkit::PutBE32(&b, t.id);
    testkit::PutBE32(&b, (int32_t)clause.size());
    b += clause;
    testkit::PutBE32(&b, 0);  // no index names
    testkit::Reply r = e2ekit::Call(s, kWhereSet, b);
    ASSERT_GE(r.hdr.rcode, 0) << std::hex << r.hdr.rcode << " " << parent_.Log();
    testkit::Socket d;
    ASSERT_NO_FATAL_FAILURE(e2ekit::DataConnection(t, &d));
    b.clear();
    testkit::PutBE32(&b, t.id);
    for (int k = 0; k < 6; ++k) testkit::PutBE32(&b, 0);  // whole rows, first to last, no flags
    r = e2ekit::Call(s, kGetStart, b);
    ASSERT_GE(r.hdr.rcode, 0) << std::hex << r.hdr.rcode << " " << parent_.Log();
    ASSERT_GE(r.body.size(), 8u);
    const size_t skip = testkit::GetBE32(r.body, 4) != 1 ? 8 : 0;
    for (;;) {
      testkit::DataFrame f;
      ASSERT_TRUE(testkit::ReadDataFrame(d, &f)) << parent_.Log();
      if (f.end()) break;
      ASSERT_FALSE(f.compressed());
      ASSERT_EQ(f.data.size() % (skip + 16), 0u);
      for (size_t at = 0; at < f.data.size(); at += skip + 16) {
        double id = 0, val = 0;
        memcpy(&id, f.data.data() + at + skip, 8);
        memcpy(&val, f.data.data() + at + skip + 8, 8);
        EXPECT_EQ(val, (double)(kValBase + (int64_t)id));
        ids->push_back((int64_t)id);
      }
    }
    d.Close();
    b.clear();
    testkit::PutBE32(&b, t.id);
    testkit::PutBE32(&b, 0);       // keep
    b += "ASCII   ";               // collation
    b += std::string(2, '\0');
    testkit::PutBE32(&b, -1);      // no sort information
    testkit::PutBE32(&b, 0);
    b += std::string(8, '\0');     // type: unchanged
    testkit::PutBE32(&b, 0);       // label: unchanged
    r = e2ekit::Call(s, kTableClose, b);
    EXPECT_GE(r.hdr.rcode, 0) << std::hex << r.hdr.rcode;
  }

  testkit::TempDir state_, data_;
  testkit::Process parent_;
  int port_ = 0;
};

testkit::WhNode Cmp(int32_t code, const std::string& col, double v) {
  return testkit::WhOp(code, {testkit::WhName(col, 8, col == "ID" ? 1 : 2), testkit::WhNum((double)v)});
}

TEST_F(RecordWhere, BtreeAndHybridIndexesAnswerLikeAPerClientWorker) {
  struct Case {
    const char* what;
    testkit::WhNode root;
    std::function<bool(int64_t)> keep;
  };
  const Case cases[] = {
      {"one key of the B-tree index", Cmp(kCeq, "VAL", kValBase + 7), [](int64_t i) { return i == 7; }},
      {"a B-tree range", Cmp(kCgt, "VAL", kValBase + 19990), [](int64_t i) { return i > 19990; }},
      {"one key of the hybrid index", Cmp(kCeq, "ID", 7), [](int64_t i) { return i == 7; }},
      {"both indexes",
       testkit::WhOp(kLand, {Cmp(kCgt, "VAL", kValBase + 4090), Cmp(kClt, "ID", 4100)}),
       [](int64_t i) { return i > 4090 && i < 4100; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int64_t> got, want;
    for (int64_t i = 1; i <= kRows; ++i)
      if (c.keep(i)) want.push_back(i);
    ASSERT_NO_FATAL_FAILURE(Where(c.root, &got));
    EXPECT_EQ(got, want);
  }
}

}  // namespace rlwhere_test
