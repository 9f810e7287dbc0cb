// `ryxoclient repair LIB.VIEW`: what a worker killed while it made a
// materialized view leaves (the view's member written aside but not yet in
// place, the view's table whose view never came) is reported and removed,
// so that the library is as it was before the statement and the view can
// be made again; a view whose member is cut short is reported as damaged,
// with what to do.  The worker is held just before the member is put in
// place by a test stop (RYXO_TEST_STOP, armed by a file so that only that
// worker stops) and killed there.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlviewfix_test {

using e2ekit::Ran;

class ViewFix : public e2ekit::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start({}, {"SQLROWTRACE=NO", "RYXO_TEST_STOP=utility-aside@" + Arm()}));
    Ran r = Sql("create table t (id num, name char(8)); create index id on t(id);"
                "insert into t values (1, 'a') values (2, 'b') values (3, 'c');");
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  }
  // Runs `text` in a client whose worker stops at the armed point; runs
  // `held` while it stands there, then kills it.  False with a failure
  // added.
  bool KilledAside(const std::string& text, const std::function<void()>& held = nullptr) {
    if (!ArmStop()) return false;
    const size_t before = parent_.Log().size();
    testkit::Process c;
    if (!e2ekit::StartClient(&c, port_, state_.path(), {"sql", "shop", "-c", text})) return false;
    if (!e2ekit::StoppedWorker(parent_, before, " RYXOBASE- Test stop at utility-aside", &pid_)) return false;
    if (held) held();
    EXPECT_EQ(kill(pid_, SIGKILL), 0);
    EXPECT_TRUE(parent_.WaitLog("worker " + std::to_string(pid_) + " ended by signal 9")) << parent_.Log();
    int status = 0;
    EXPECT_TRUE(c.WaitExit(&status));
    return true;
  }

  int pid_ = 0;
};

TEST_F(ViewFix, WhatAKilledCreateMaterializedViewLeftIsRemoved) {
  const std::vector<std::string> before = Names();
  ASSERT_TRUE(KilledAside("create materialized view mv as select id, name from t where id > 1;", [&] {
    // While its worker lives, the view is its: the repair is refused,
    // naming the worker, and the member it writes aside is left alone.
    Ran r = Client({"repair", "shop.mv"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find("process " + std::to_string(pid_)), std::string::npos) << r.err;
    r = Client({"repair", "shop.other"});
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("temporary view member"), std::string::npos) << r.out;
  }));
  // The kill left files behind, and no view.
  EXPECT_NE(Names(), before) << Joined(Names());
  EXPECT_NE(Sql("select id from mv;").code, 0);

  Ran r = Client({"repair", "shop.mv"});
  EXPECT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_NE(r.out.find("The table .MV of materialized view MV, whose view is gone, is removed with its indexes"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(", left by a statement that was stopped, is removed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The temporary view member $"), std::string::npos) << r.out;
  EXPECT_EQ(Names(), before) << Joined(Names()) << " / " << Joined(before);

  // Nothing is left to mend, and the view can be made again.
  r = Client({"repair", "shop.mv"});
  EXPECT_NE(r.code, 0);
  r = Sql("create materialized view mv as select id, name from t where id > 1; select id from mv;");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("2\n3\n"), std::string::npos) << r.out;
  r = Client({"repair", "shop.mv"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SHOP.MV: nothing to repair\n");
}

TEST_F(ViewFix, AViewCutShortIsReportedAsDamaged) {
  ASSERT_EQ(Sql("create view v as select id from t where id > 1;").code, 0);
  const std::vector<std::string> views = Files("v.view");
  ASSERT_EQ(views.size(), 1u) << Joined(Names());
  const std::string file = views[0];
  // The end of its query cut off, as a disk that lost the member's tail
  // leaves it.
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  ASSERT_EQ(truncate(file.c_str(), st.st_size - 24), 0);
  Ran r = Client({"repair", "shop.v"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.err.find("ryxoclient: View V is damaged ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("drop it (DROP VIEW V) and create it again"), std::string::npos) << r.err;
  // The advice mends it.
  EXPECT_EQ(Sql("drop view v; create view v as select id from t where id > 1;").code, 0);
  r = Client({"repair", "shop.v"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SHOP.V: nothing to repair\n");
}

}  // namespace sqlviewfix_test
