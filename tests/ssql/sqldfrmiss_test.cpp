// A missing value as a GROUP BY or ORDER BY position (`group by .`,
// `order by ._`) is refused in words, as a position of 1.5 is, also where
// the statement runs with the floating-point traps on.
#include <cfenv>

#include "sqldfrint.h"
#include "sqlpasstest.h"
#include "sqlsemint.h"
#include "sqlp.h"

namespace sqldfrmiss_test {

class DfrMissing : public sqlpass::Passes {};

TEST_F(DfrMissing, AMissingPositionIsRefusedWithWords) {
  for (int sort : {0, 1}) {
    for (char c : {'.', '_', 'a'}) {
      SCOPED_TRACE(std::string(sort ? "ORDER BY ." : "GROUP BY .") + c);
      TearDown();
      SetUp();
      SQLDS* t = Ds(1);
      SQLOP* q = Step({Col("a", t, 1), Col("b", t, 2)}, {Tabl(t)}, nullptr, {});
      Run(Node(SQL_SSEL, {q}));
      double miss = 0;
      SQLPmakemiss(&miss, c);
      SQLOP* key = Num(miss);
      HookLines hook;
      const int before = fegetexcept();
      feenableexcept(FE_INVALID);
      dfr_temp(gcb, key, K(q, 0), miss, K(q, 1), sort);
      fedisableexcept(FE_INVALID);
      feenableexcept(before);
      const char* want = sort ? "An ORDER BY position must be a whole number greater than 0"
                              : "A GROUP BY position must be a whole number greater than 0";
      EXPECT_EQ(Lines(hook.Texts(), want), 1) << ::testing::PrintToString(hook.Texts());
      EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, SQL_PRE_ERROR);
    }
  }
}

}  // namespace sqldfrmiss_test
