// Damaged view members: one changed field of the engine header, the view
// header or the stored tree is refused with words that name the view and
// its file, instead of answering another query (or a generic fault); a
// sound member still answers.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sqlddltest.h"
#include "viewdamagekit.h"
#include "sqlstr.h"
#include "sqlview.h"
#include "xc.h"
#include "xh.h"

namespace viewdamage_test {

using sqlddl_test::Has;

class ViewDamage : public sqlddl_test::Ddl {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Ddl::SetUp());
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= 12; ++i) rows.push_back({std::to_string(i)});
    ASSERT_NO_FATAL_FAILURE(Write("A", {"GRP:N"}, rows));
  }
  // The rows `select` makes through a new table (count of rows), -1 when
  // the statement fails; its log in *log.
  int64_t Count(const std::string& out, const std::string& from, std::string* log) {
    const std::string text = "create table mylib." + out + " as select * from " + from + ";";
    if (Run(text.c_str(), log) != 0) return -1;
    return (int64_t)Read(out.c_str()).rows.size();
  }
};

// Each damage of a plain view's member answers that the view is damaged,
// naming it and its file; the sound member (restored) answers 7 rows.
TEST_F(ViewDamage, EachDamageIsRefusedNamingTheView) {
  std::string log;
  ASSERT_EQ(Run("create view mylib.v as select grp from mylib.a where grp between 3 and 9;", &log), 0) << log;
  const std::string m = Member("V");
  ASSERT_GT(m.size(), 400u);
  ASSERT_EQ(Count("O", "mylib.v", &log), 7) << log;
  const std::vector<viewdamagekit::Damage> cases = viewdamagekit::Damages(m);
  ASSERT_EQ(cases.size(), 12u);
  int k = 0;
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    ASSERT_NO_FATAL_FAILURE(Store("V", c.bytes));
    const std::string out = "D" + std::to_string(k++);
    EXPECT_EQ(Count(out, "mylib.v", &log), -1) << c.what << "\n" << log;
    EXPECT_TRUE(Has(log, "MYLIB.V is damaged: ")) << c.what << "\n" << log;
    EXPECT_TRUE(Has(log, c.says)) << c.what << "\n" << log;
    EXPECT_TRUE(Has(log, "; file " + dir_.path() + "/v.view.")) << c.what << "\n" << log;
    EXPECT_FALSE(Has(log, "arithmetic fault") || Has(log, "Internal consistency") || Has(log, "READ right"))
        << c.what << "\n" << log;
  }
  ASSERT_NO_FATAL_FAILURE(Store("V", m));
  EXPECT_EQ(Count("P", "mylib.v", &log), 7) << log;
}

// A materialized view's member replaced by another view's: refused whether
// the statement reads the view or only describes it.
TEST_F(ViewDamage, AnotherViewsMemberIsRefusedAlsoByDescribe) {
  std::string log;
  ASSERT_EQ(Run("create materialized view mylib.mv as select grp from mylib.a where grp < 4;", &log), 0) << log;
  ASSERT_EQ(Run("create materialized view mylib.mw as select grp from mylib.a where grp > 4;", &log), 0) << log;
  ASSERT_EQ(Run("create view mylib.pv as select grp from mylib.a where grp > 10;", &log), 0) << log;
  const std::string mw = Member("MW"), pv = Member("PV");
  ASSERT_FALSE(mw.empty());
  ASSERT_FALSE(pv.empty());
  for (const std::string& other : {mw, pv}) {
    ASSERT_NO_FATAL_FAILURE(Store("MV", other));
    EXPECT_NE(Run("describe view mylib.mv;", &log), 0) << log;
    EXPECT_TRUE(Has(log, "MYLIB.MV is damaged: ")) << log;
    EXPECT_FALSE(Has(log, "grp > ")) << log;
  }
}

// A materialized view named without its library (the default one) whose
// source changed and whose refresh statement is damaged: its query
// answers, and the line that says it is not refreshed names the library.
TEST_F(ViewDamage, TheNotRefreshedLineNamesTheDefaultLibrary) {
  std::string log;
  ASSERT_EQ(Run("create materialized view mylib.mv as select grp from mylib.a where grp < 4;", &log), 0) << log;
  std::string m = Member("MV");
  int64_t at = 0;
  ASSERT_GT(m.size(), 144u);
  memcpy(&at, m.data() + 136, 8);
  ASSERT_GT(at, 0);
  ASSERT_LT((size_t)at + 24 + 20, m.size());
  m.replace((size_t)at + 24, 20, std::string("drop table mylib.a;", 20));
  ASSERT_NO_FATAL_FAILURE(Store("MV", m));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 5; ++i) rows.push_back({std::to_string(i)});
  ASSERT_NO_FATAL_FAILURE(Write("A", {"GRP:N"}, rows));
  char saved[8];
  xhgetdeflib(saved);
  xhdeflib("MYLIB   ");
  const int64_t n = Count("O", "mv", &log);
  xhdeflib(saved);
  EXPECT_EQ(n, 3) << log;
  EXPECT_TRUE(Has(log, "Materialized view MYLIB.MV is not refreshed: its record is damaged")) << log;
}

}  // namespace viewdamage_test
