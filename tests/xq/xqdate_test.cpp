// An update open of a table member (rows deleted, rewritten or added
// through it) stamps the table's modification date with the server's
// time: what is derived from the table (a materialized view over it)
// compares that date and must see the change.  An input open leaves it.
#include <gtest/gtest.h>

#include "hsutil.h"
#include "xqtest.h"

namespace xqdate_test {

using xqtest::TableDef;

class XqDate : public xqtest::Env {
 protected:
  double ModDate(const std::string& name) {
    XQ_FID* f = Open(name);
    if (!f) return -1;
    const double d = f->dafid->xoehdr->moddate;
    EXPECT_EQ(ryxoclose(f), 0);
    return d;
  }
};

TEST_F(XqDate, AnUpdateOpenStampsTheModificationDate) {
  TableDef s;
  s.cols = {{"N", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}};
  Make("T", s, xqtest::Rows(1, 3, 8));
  const double made = ModDate("T");
  ASSERT_EQ(ModDate("T"), made) << "an input open leaves the date";
  const double before = hsdttme();
  ASSERT_GT(before, made) << "the clock moved on since the table was made";
  Delete("T", {2});
  const double after = ModDate("T");
  EXPECT_GE(after, before);
  EXPECT_LE(after, hsdttme());
}

}  // namespace xqdate_test
