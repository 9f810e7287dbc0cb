// Statement dispatch: the parenthesis pre-pass, the libref record of a
// connection, and exectail's handling of every statement kind.
#include <gtest/gtest.h>

#include <string>

#include "sqldisp.h"

namespace sqldisp_test {

std::string Preparse(const std::string& in, int execute) {
  std::string s = in;
  preparse_string(s.data(), execute);
  return s;
}

TEST(Preparse, Table) {
  const struct {
    const char* in;
    int execute;
    const char* out;
  } cases[] = {
      // The first SELECT of a prepared text loses every directly enclosing pair.
      {"((select a from t))", 0, "  select a from t  "},
      {"( ( select a from t ) )", 0, "    select a from t    "},
      // Every other SELECT keeps one pair.
      {"insert into t ((select a from u))", 1, "insert into t  (select a from u) "},
      {"select a from t where b in (((select c from u)))", 0,
       "select a from t where b in   (select c from u)  "},
      // An executed CREATE is treated like a prepared text.
      {"  CREATE table x as ((select a from t))", 1, "  CREATE table x as   select a from t  "},
      {"create view v as ((select a from t)) ", 1, "create view v as   select a from t   "},
      // One pair only: nothing to blank around a later SELECT.
      {"select a from t where b in (select c from u)", 0, "select a from t where b in (select c from u)"},
      // Not the keyword: a name character follows, a backslash precedes.
      {"((select_a))", 0, "((select_a))"},
      {"((selects))", 0, "((selects))"},
      {"((select1))", 0, "((select1))"},
      {"((\\select a))", 0, "((\\select a))"},
      // A parenthesis with anything else before the SELECT is not enclosing.
      {"(a (select b))", 0, "(a  select b )"},
      {"(x, (select b))", 0, "(x,  select b )"},
      // An unbalanced ")" stops the scan; the rest stays as it is.
      {"a) ((select b))", 0, "a) ((select b))"},
      // Quoted text is untouched.
      {"select '((select x))' from t", 0, "select '((select x))' from t"},
      {"select \"(\" from t where a in ((select b from u))", 0,
       "select \"(\" from t where a in  (select b from u) "},
      {"select 'it''s (' from ((select a from t))", 0, "select 'it''s (' from  (select a from t) "},
      {"select ')' from ((select a from t))", 0, "select ')' from  (select a from t) "},
      {"select 'unclosed ((select", 0, "select 'unclosed ((select"},
      {"", 0, ""},
      {"select", 0, "select"},
      {"((sel", 0, "((sel"},
  };
  for (const auto& c : cases) EXPECT_EQ(Preparse(c.in, c.execute), c.out) << c.in;
}

// More open parentheses than the stack's first room: it grows, and every
// one of them pairs with its partner.
TEST(Preparse, DeepNestingGrowsTheStack) {
  std::string in = std::string(150, '(') + "select a" + std::string(150, ')');
  std::string want = std::string(150, ' ') + "select a" + std::string(150, ' ');
  EXPECT_EQ(Preparse(in, 0), want);
  // Not the first SELECT: the innermost pair stays.
  EXPECT_EQ(Preparse(in, 1), std::string(149, ' ') + "(select a)" + std::string(149, ' '));
}

}  // namespace sqldisp_test
