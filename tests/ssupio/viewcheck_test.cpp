// The view reader's checks made on a member's bytes read elsewhere (the
// repair request's, sqlvcheck): each damage a statement refuses is refused
// with the same reason, a sound view, a materialized view and another
// view's member under its own name pass, and a member read under another
// view's name is refused.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <string>
#include <vector>

#include "sqlddltest.h"
#include "sqlview.h"
#include "viewdamagekit.h"

namespace viewcheck_test {

using sqlddl_test::Has;

class ViewCheck : public sqlddl_test::Ddl {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Ddl::SetUp());
    ASSERT_NO_FATAL_FAILURE(Write("A", {"GRP:N"}, {{"1"}, {"5"}, {"11"}}));
  }
  // sqlvcheck of `bytes` as view `name`: its status, its reason in *why.
  static int32_t Check(const std::string& bytes, const std::string& name, std::string* why) {
    char buf[200];
    const int32_t rc = sqlvcheck(bytes.data(), (int64_t)bytes.size(), name.data(), (int32_t)name.size(), buf,
                                 (int32_t)sizeof buf);
    *why = buf;
    return rc;
  }
};

TEST_F(ViewCheck, EachDamageAStatementRefusesIsRefusedWithItsReason) {
  std::string log, why;
  ASSERT_EQ(Run("create view mylib.v as select grp from mylib.a where grp between 3 and 9;", &log), 0) << log;
  const std::string m = Member("V");
  EXPECT_EQ(Check(m, "V", &why), 0) << why;
  EXPECT_EQ(why, "");
  const std::vector<viewdamagekit::Damage> cases = viewdamagekit::Damages(m);
  ASSERT_EQ(cases.size(), 12u);
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    EXPECT_EQ(Check(c.bytes, "V", &why), SQL_RC_VIEWREAD);
    EXPECT_TRUE(Has(why, c.says)) << why;
    // The words a statement reading the view gives.
    ASSERT_NO_FATAL_FAILURE(Store("V", c.bytes));
    const std::string text = "create table mylib.o" + std::to_string(k++) + " as select * from mylib.v;";
    EXPECT_NE(Run(text.c_str(), &log), 0) << log;
    EXPECT_TRUE(Has(log, "MYLIB.V is damaged: " + why + "; file ")) << why << "\n" << log;
  }
  // Cut anywhere, the member is refused, never read past its end.
  for (size_t n : {(size_t)0, (size_t)100, (size_t)SQLVIEW_TREEOFF + 2, m.size() / 2, m.size() - 1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Check(m.substr(0, n), "V", &why), SQL_RC_VIEWREAD);
    EXPECT_NE(why, "");
  }
}

TEST_F(ViewCheck, SoundMembersPassAndAnotherViewsTreeIsRefused) {
  std::string log, why;
  ASSERT_EQ(Run("create view mylib.v as select grp from mylib.a where grp > 2;", &log), 0) << log;
  ASSERT_EQ(Run("create materialized view mylib.mv as select grp from mylib.a where grp < 9;", &log), 0) << log;
  const std::string v = Member("V"), mv = Member("MV");
  ASSERT_FALSE(v.empty());
  ASSERT_FALSE(mv.empty());
  EXPECT_EQ(Check(v, "V", &why), 0) << why;
  EXPECT_EQ(Check(v, "v", &why), 0) << why;
  EXPECT_EQ(Check(mv, "MV", &why), 0) << why;
  EXPECT_EQ(Check(v, "W", &why), SQL_RC_VIEWREAD);
  EXPECT_EQ(why, "its stored tree is that of view V");
  EXPECT_EQ(Check(mv, "V", &why), SQL_RC_VIEWREAD);
  EXPECT_NE(why, "");
}

}  // namespace viewcheck_test
