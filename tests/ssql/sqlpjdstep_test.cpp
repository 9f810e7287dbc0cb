// The size estimate of a plan step reads the rows of the steps below it,
// and only of steps: a UNIQ over a parallel group-select (SELECT DISTINCT
// of a whole-table aggregate) has below it nodes that are no steps and
// keep smaller records of their own where a step keeps its step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqltest.h"
#include "sqxstr.h"

namespace sqlpjdstep_test {

class PjdSteps : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    fishmagic(gcb, &magic);
  }
  void TearDown() override {
    for (void* r : records) free(r);
    sqltest::Statement::TearDown();
  }
  // An inner node that keeps a record of `bytes` (no step) of its own.
  SQLOP* WithRecord(int32_t code, size_t bytes) {
    SQLOP* n = sqlaloc(gcb, code);
    void* r = calloc(1, bytes);
    records.push_back(r);
    n->nodeinfo = r;
    return n;
  }
  MAGICNO magic{};
  std::vector<void*> records;
};

TEST_F(PjdSteps, AUniqOverAGroupSelectCountsTheGroupSelectsRowsOnly) {
  SQLOP* pgb = sqlaloc(gcb, SQL_XPGB);
  sqlset(gcb, pgb, -1, WithRecord(SQL_OBJ, 8));
  sqlset(gcb, pgb, -1, WithRecord(SQL_OBJ, 8));
  sqxstep(gcb, pgb)->nobs = 1;
  SQLOP* uniq = sqlaloc(gcb, SQL_UNIQ);
  sqlset(gcb, uniq, -1, WithRecord(SQL_OBJ, 8));
  sqlset(gcb, uniq, -1, pgb);
  SQSTEP* s = sqxstep(gcb, uniq);
  guess_size(gcb, uniq, s);
  EXPECT_TRUE(std::isfinite(s->nobs));
  EXPECT_GE(s->nobs, 0);
  EXPECT_LE(s->nobs, 1);
}

}  // namespace sqlpjdstep_test
