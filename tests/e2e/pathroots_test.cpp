// With DIRROOTS set, no library is assigned outside its directories: not
// by a client's assign request, not by the libraries SQL statements assign
// (LIBREF with the engine's DBQ or TEMPDIR), so no table, copy, load or
// view is written outside them; a path with a ".." component is refused
// whatever the setting.
// threads: these tests start the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "testkit.h"
#include "tkworker.h"

namespace pathroots_test {

using testkit::Process;

constexpr int32_t kRcInvalid = (int32_t)0x80000220;
constexpr int32_t kRcAccess = (int32_t)0x80000224;

class PathRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = top_.path() + "/root";
    out_ = top_.path() + "/out";
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(out_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "/lib").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "/other").c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {}, {"DIRROOTS=" + root_}, &port_));
  }
  void TearDown() override {
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  // The assign request's status: 0 or the error reply's.
  int32_t AssignStatus(const std::string& dir) {
    testkit::Socket s;
    e2ekit::Connect(&s, port_);
    testkit::AssignReq a;
    a.name = "L";
    a.dir = dir;
    a.owner = a.user = testkit::kParentUser;
    testkit::Reply r = e2ekit::Call(s, 0, testkit::AssignBody(a));
    if (r.hdr.id == 0) return 0;
    return r.hdr.rcode;
  }
  testkit::TempDir top_, state_;
  std::string root_, out_;
  Process parent_;
  int port_ = 0;
};

TEST_F(PathRoots, TheAssignRequestIsConfined) {
  struct Case {
    std::string dir;
    int32_t want;
  } cases[] = {
      {root_ + "/lib", 0},
      {root_, 0},
      {out_, kRcAccess},
      {top_.path(), kRcAccess},
      {"/", kRcAccess},
      {root_ + "/lib/../../out", kRcInvalid},
      {root_ + "/..", kRcInvalid},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dir);
    EXPECT_EQ(AssignStatus(k.dir), k.want) << parent_.Log();
  }
}

// SQL statements that assign a library through the engine: outside the
// roots the LIBREF fails and nothing is written there; inside they work.
TEST_F(PathRoots, SqlLibrariesAreConfined) {
  struct Case {
    std::string dir;   // the DBQ directory
    bool made;         // the table is made there
  } cases[] = {
      {out_, false},
      {top_.path(), false},
      {root_ + "/lib/../../out", false},
      {root_ + "/other", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dir);
    const std::string sql = "libref r engname=zavadiz engopt='DBQ=\"" + k.dir +
                            "\"'; create table r.x (a num); create table r.y as select * from r.x;";
    e2ekit::Ran r = e2ekit::RunClient(port_, state_.path(), {"sql", "m=" + root_ + "/lib", "-c", sql});
    EXPECT_EQ(testkit::ListDir(out_), std::vector<std::string>{}) << r.err;
    std::vector<std::string> top = testkit::ListDir(top_.path());
    EXPECT_EQ(top, (std::vector<std::string>{"out", "root"}));
    if (k.made) {
      EXPECT_EQ(r.code, 0) << r.err << parent_.Log();
      EXPECT_FALSE(testkit::ListDir(k.dir).empty()) << r.err;
    } else {
      EXPECT_NE(r.err.find("0x8000022"), std::string::npos) << r.err;
    }
  }
  // The libref's TEMPDIR likewise.
  e2ekit::Ran r = e2ekit::RunClient(
      port_, state_.path(),
      {"sql", "m=" + root_ + "/lib", "-c", "libref t engname=zavadiz engopt='TEMPDIR=\"" + out_ + "\"'; create table t.z (a num);"});
  EXPECT_TRUE(testkit::ListDir(out_).empty()) << r.err;
}

}  // namespace pathroots_test
