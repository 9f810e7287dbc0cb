// Statements as deep as the parser lets through run through every later
// stage (the passes, the rewrites, the planner, code generation and the
// run), and views within views, each within the limit but deeper than it
// once their queries are put in, are refused in words before any later
// walk recurses along them.  Statements run from their text through the
// statement dispatch against a library of the server's own engine.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <string>

#include "sqlddltest.h"

namespace sqldeep_test {

class Deep : public sqlddl_test::Ddl {
 protected:
  void SetUp() override {
    sqlddl_test::Ddl::SetUp();
    Write("T", {"A:N", "B:N"}, {{"1", "2"}, {"2", "3"}, {"3", "1"}});
  }
  // "a <op> a <op> ..." with `terms` terms: one tree level a term.
  static std::string Chain(const char* op, int terms, const std::string& term = "a") {
    std::string s = term;
    for (int i = 1; i < terms; ++i) s += std::string(" ") + op + " " + term;
    return s;
  }
  int32_t Sql(const std::string& text, std::string* log) { return Run(text.c_str(), log); }
};

// The deepest chains the parser takes, in each clause a later stage walks
// on its own: every stage runs them and the statement makes its table.
TEST_F(Deep, StatementsAtTheParsersLimitRunThroughEveryStage) {
  const int terms = SQLP_MAXDEPTH - 40;
  const std::string deep = Chain("+", terms);
  const std::string cases[] = {
      "create table mylib.o1 as select " + deep + " as x from mylib.t;",
      "create table mylib.o2 as select a from mylib.t where a < " + deep + ";",
      "create table mylib.o3 as select b, sum(" + deep + ") as s from mylib.t group by b having sum(" + deep +
          ") > 0;",
      "create table mylib.o4 as select a, " + Chain("-", terms) + " as m from mylib.t order by 2;",
      "create table mylib.o5 as select x.a from mylib.t x, mylib.t y where x.a = y.b and x.a * 2 < " +
          Chain("*", terms, "y.b") + ";",
      "create table mylib.o6 as select a from mylib.t where a in (select b from mylib.t where b < " + deep + ");",
      "create view mylib.vd as select a, " + deep + " as x from mylib.t;",
      "create table mylib.o7 as select x from mylib.vd;",
  };
  for (const std::string& text : cases) {
    std::string log;
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(Sql(text, &log), 0) << log.substr(0, 2000);
  }
}

// Views within views: each stored view is within the limit, the query that
// reads the outermost one is not once the inner views' queries stand where
// they are named (each view names the one before it in a subquery at the
// bottom of a long chain of terms).  It is refused as too deeply nested; the
// shallow views still answer.
TEST_F(Deep, ViewsWithinViewsDeeperThanTheLimitAreRefusedInWords) {
  std::string log;
  ASSERT_EQ(Sql("create view mylib.v0 as select a from mylib.t where a < " + Chain("+", 700) + ";", &log), 0)
      << log;
  constexpr int kViews = 8;
  for (int k = 1; k <= kViews; ++k) {
    const std::string inner = "(select max(a) from mylib.v" + std::to_string(k - 1) + ")";
    ASSERT_EQ(Sql("create view mylib.v" + std::to_string(k) + " as select a from mylib.t where a < " + inner +
                      " + " + Chain("+", 700) + ";",
                  &log),
              0)
        << k << "\n"
        << log.substr(0, 2000);
  }
  EXPECT_EQ(Sql("create table mylib.ok as select a from mylib.v0;", &log), 0) << log.substr(0, 2000);
  for (int k : {1, kViews}) {
    SCOPED_TRACE(k);
    EXPECT_NE(Sql("create table mylib.deep as select a from mylib.v" + std::to_string(k) + ";", &log), 0);
    EXPECT_NE(log.find("statement nested too deeply"), std::string::npos) << log.substr(0, 2000);
  }
}

}  // namespace sqldeep_test
