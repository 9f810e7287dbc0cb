// Statements whose tree would be deeper than every later walk of it may
// go: chains of terms the grammar reads in a loop (no nesting, but one
// tree level a term) are refused as too deeply nested, in words, before
// any pass recurses along them; chains within the limit still parse.
#include "sqlptest.h"

#include <algorithm>
#include <string>

namespace sqlpdepth_test {

using sqlptest::HasLine;

class DepthTest : public sqlptest::ParserTest {};

// "select a <op> a <op> ... from t;" with `terms` terms.
std::string Chain(const char* op, int terms) {
  std::string s = "select a";
  for (int i = 1; i < terms; ++i) s += std::string(" ") + op + " a";
  return s + " from t;";
}

int Depth(const SQLOP* n) {
  if (!n || n->code <= SQL_LFHI) return n ? 1 : 0;
  int most = 0;
  const SQLOP* b = n;
  for (int i = 0; i < n->u.node.narg && b; ++i) {
    if (i > 0 && i % SQL_NARG == 0) b = b->u.node.ext;
    if (b) most = std::max(most, Depth(b->u.node.arg[i % SQL_NARG]));
  }
  return most + 1;
}

TEST_F(DepthTest, LongChainsOfTermsAreRefusedInWords) {
  const struct {
    const char* op;
    int terms;
  } cases[] = {{"+", 2000}, {"-", 1500}, {"*", 5000}, {"+", 30000}, {"||", 2000}};
  for (const auto& c : cases) {
    const std::string text = Chain(c.op, c.terms);
    SCOPED_TRACE(std::string(c.op) + " x " + std::to_string(c.terms));
    sqltest::Statement::TearDown();
    SetUp();
    sqlptest::Parsed p = Parse(text.c_str());
    if (std::string(c.op) == "||") {
      // A concatenation is one node however long: no depth to refuse.
      EXPECT_EQ(p.rc, 0) << p.errtext;
      continue;
    }
    EXPECT_NE(p.rc, 0);
    EXPECT_EQ(p.tree, nullptr);
    EXPECT_TRUE(HasLine(p.lines, "statement nested too deeply")) << ::testing::PrintToString(p.lines);
  }
}

TEST_F(DepthTest, ConditionChainsAreRefusedToo) {
  std::string text = "select a from t where a = 1";
  for (int i = 0; i < 3000; ++i) text += (i % 2 ? " and a = 1" : " or a = 2");
  text += ";";
  sqlptest::Parsed p = Parse(text.c_str());
  if (p.rc == 0) {
    // Flattened into lists: then the tree stays within the limit.
    EXPECT_LT(Depth(p.tree), SQLP_MAXDEPTH);
    return;
  }
  EXPECT_TRUE(HasLine(p.lines, "statement nested too deeply")) << ::testing::PrintToString(p.lines);
}

TEST_F(DepthTest, ChainsWithinTheLimitParse) {
  for (const char* op : {"+", "-", "*", "/"}) {
    const std::string text = Chain(op, 500);
    sqlptest::Parsed p = Parse(text.c_str());
    EXPECT_EQ(p.rc, 0) << op << ": " << p.errtext;
    EXPECT_NE(p.tree, nullptr) << op;
  }
}

}  // namespace sqlpdepth_test
