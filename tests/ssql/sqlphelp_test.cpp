// The parser's stack of the constructs it is inside (for the hints of a
// refusal) holds SQLP_HELPMAX of them: a statement nested deeper, accepted
// or refused, leaves it balanced without complaints on the standard error.
#include "sqlptest.h"

#include <string>

namespace sqlphelp_test {

class HelpStack : public sqlptest::ParserTest {};

// `levels` nested IN subqueries; `tail` closes the innermost one.
std::string Nested(int levels, const std::string& tail) {
  std::string s = "select a from t where a in ";
  for (int i = 0; i < levels; ++i) s += "(select a from t where a in ";
  s += tail;
  for (int i = 0; i < levels; ++i) s += ")";
  return s + ";";
}

TEST_F(HelpStack, DeepStatementsLeaveNoStackComplaints) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {Nested(SQLP_HELPMAX + 10, "(1)"), true},
      {Nested(SQLP_HELPMAX * 3, "(1)"), true},
      {Nested(SQLP_HELPMAX + 10, "(1 +)"), false},
      {"select " + std::string(400, '(') + "a" + std::string(400, ')') + " from t;", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    sqltest::Statement::TearDown();
    SetUp();
    ::testing::internal::CaptureStderr();
    sqlptest::Parsed p = Parse(c.text.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("H_POP"), std::string::npos) << err.substr(0, 300);
    EXPECT_EQ(p.rc == 0, c.accepted) << p.errtext;
    // The next statement starts with an empty stack.
    sqltest::Statement::TearDown();
    SetUp();
    ::testing::internal::CaptureStderr();
    p = Parse("select a from t where a in (select a from t);");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(p.rc, 0) << p.errtext;
  }
}

}  // namespace sqlphelp_test
