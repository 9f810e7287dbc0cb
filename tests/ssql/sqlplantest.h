// Test support of the planner: a statement whose tables answer through a
// stand-in of the data layer's entries while the test runs, with the
// planner's lists started.
#pragma once

#include <cstring>

#include "sqlds.h"
#include "sqlplnint.h"
#include "sqltest.h"

namespace sqltest {

class Planning : public Statement {
 protected:
  explicit Planning(const SQLDSIO* layer) : layer_(layer) {}
  void SetUp() override {
    Statement::SetUp();
    old_ = sqldsio(layer_);
    sqllsti(&lf);
    memset(gcb->opt.trantab, ' ', 8);
  }
  void TearDown() override {
    sqlpooitest(0);
    sqldsio(old_);
    Statement::TearDown();
  }

  sqllstf lf{};

 private:
  const SQLDSIO* layer_;
  const SQLDSIO* old_ = nullptr;
};

}  // namespace sqltest
