// `ryxoclient repair LIB.VIEW`: what a worker killed while it made a
// materialized view leaves (the view's member written aside but not yet in
// place, the view's table whose view never came) is reported and removed,
// so that the library is as it was before the statement and the view can
// be made again; a view whose member is cut short is reported as damaged,
// with what to do.  The worker is held just before the member is put in
// place by a test stop (RYXO_TEST_STOP, armed by a file so that only that
// worker stops) and killed there.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlviewfix_test {

using e2ekit::Ran;

class ViewFix : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {"--workpath", work_.path()},
                                                {"SQLROWTRACE=NO", "RYXO_TEST_STOP=utility-aside@" + Arm()}, &port_));
    ASSERT_EQ(Do({"assign", "shop", data_.path()}).code, 0) << parent_.Log();
    Ran r = Sql("create table t (id num, name char(8)); create index id on t(id);"
                "insert into t values (1, 'a') values (2, 'b') values (3, 'c');");
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  }
  void TearDown() override {
    parent_.Signal(SIGTERM);
    int status = 0;
    EXPECT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  std::string Arm() const { return state_.path() + "/arm"; }
  Ran Do(const std::vector<std::string>& args) { return e2ekit::RunClient(port_, state_.path(), args); }
  Ran Sql(const std::string& text) { return Do({"sql", "shop", "--csv", "--stop-on-error", "-c", text}); }
  // The library directory's file names, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(data_.path().c_str())) {
      while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + " ";
    return s;
  }
  // Runs `text` in a client whose worker stops at the armed point; runs
  // `held` while it stands there, then kills it.  False with a failure
  // added.
  bool KilledAside(const std::string& text, const std::function<void()>& held = nullptr) {
    FILE* a = fopen(Arm().c_str(), "w");
    if (!a) return false;
    fclose(a);
    const size_t before = parent_.Log().size();
    testkit::Process c;
    c.SplitStderr();
    std::string why;
    if (!c.Start({testkit::BuildDir() + "/ryxoclient", "--port", std::to_string(port_), "sql", "shop", "-c", text},
                 &why, {},
                 {"RYXOCLIENT_LIBS=" + state_.path() + "/libs", std::string("RYXO_USER=") + testkit::kParentUser,
                  std::string("RYXO_PASSWORD=") + testkit::kParentPassword})) {
      ADD_FAILURE() << why;
      return false;
    }
    const std::string mark = " RYXOBASE- Test stop at utility-aside";
    if (!parent_.WaitLog(mark)) {
      ADD_FAILURE() << "no worker stopped\n" << parent_.Log() << c.Err();
      return false;
    }
    const std::string log = parent_.Log();
    const size_t at = log.find(mark, before);
    if (at == std::string::npos) {
      ADD_FAILURE() << log;
      return false;
    }
    pid_ = std::stoi(log.substr(log.rfind('(', at) + 1));
    if (held) held();
    EXPECT_EQ(kill(pid_, SIGKILL), 0);
    EXPECT_TRUE(parent_.WaitLog("worker " + std::to_string(pid_) + " ended by signal 9")) << parent_.Log();
    int status = 0;
    EXPECT_TRUE(c.WaitExit(&status));
    return true;
  }

  testkit::TempDir work_, state_, data_;
  testkit::Process parent_;
  int port_ = 0;
  int pid_ = 0;
};

TEST_F(ViewFix, WhatAKilledCreateMaterializedViewLeftIsRemoved) {
  const std::vector<std::string> before = Files();
  ASSERT_TRUE(KilledAside("create materialized view mv as select id, name from t where id > 1;", [&] {
    // While its worker lives, the view is its: the repair is refused,
    // naming the worker, and the member it writes aside is left alone.
    Ran r = Do({"repair", "shop.mv"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find("process " + std::to_string(pid_)), std::string::npos) << r.err;
    r = Do({"repair", "shop.other"});
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("temporary view member"), std::string::npos) << r.out;
  }));
  // The kill left files behind, and no view.
  EXPECT_NE(Files(), before) << Joined(Files());
  EXPECT_NE(Sql("select id from mv;").code, 0);

  Ran r = Do({"repair", "shop.mv"});
  EXPECT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_NE(r.out.find("The table .MV of materialized view MV, whose view is gone, is removed with its indexes"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(", left by a statement that was stopped, is removed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The temporary view member $"), std::string::npos) << r.out;
  EXPECT_EQ(Files(), before) << Joined(Files()) << " / " << Joined(before);

  // Nothing is left to mend, and the view can be made again.
  r = Do({"repair", "shop.mv"});
  EXPECT_NE(r.code, 0);
  r = Sql("create materialized view mv as select id, name from t where id > 1; select id from mv;");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("2\n3\n"), std::string::npos) << r.out;
  r = Do({"repair", "shop.mv"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SHOP.MV: nothing to repair\n");
}

TEST_F(ViewFix, AViewCutShortIsReportedAsDamaged) {
  ASSERT_EQ(Sql("create view v as select id from t where id > 1;").code, 0);
  std::string file;
  for (const std::string& f : Files())
    if (f.rfind("v.view", 0) == 0) file = data_.path() + "/" + f;
  ASSERT_FALSE(file.empty()) << Joined(Files());
  // The end of its query cut off, as a disk that lost the member's tail
  // leaves it.
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  ASSERT_EQ(truncate(file.c_str(), st.st_size - 24), 0);
  Ran r = Do({"repair", "shop.v"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find("ryxoclient: View V is damaged ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("drop it (DROP VIEW V) and create it again"), std::string::npos) << r.err;
  // The advice mends it.
  EXPECT_EQ(Sql("drop view v; create view v as select id from t where id > 1;").code, 0);
  r = Do({"repair", "shop.v"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SHOP.V: nothing to repair\n");
}

}  // namespace sqlviewfix_test
