// Every text the SQL text writer makes for the system's own statements
// parses: each kind of node it writes, in the trees the parser makes and
// in those only later passes make (IN lists holding ranges, negated
// predicates, negative and missing literals, date constants), is written,
// parsed back, written and parsed again, and the second text is the
// third.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlptest.h"
#include "sqlstr.h"
#include "sqltreetxt.h"
#include "sqxstr.h"
#include "ztrans.h"

namespace sqltxtround_test {

class RoundTrip : public sqlptest::ParserTest {
 protected:
  // The writer's text of `t`; empty (and a failure) when it fails.
  std::string Say(SQLOP* t) {
    char* text = nullptr;
    int32_t len = 0;
    const int32_t rc = sqltreetxt(gcb, t, XM_THREAD_POOL, 0, &text, &len);
    EXPECT_EQ(rc, 0) << sqlptest::Tree(t);
    if (rc != 0 || !text) return "";
    std::string s(text, (size_t)len);
    xmfree(XM_THREAD_POOL, text, -1);
    return s;
  }
  // The WHERE condition of a parsed query, or null (a failure) when the
  // text does not parse.
  SQLOP* Where(const std::string& query) {
    sqlptest::Parsed p = Parse(query.c_str());
    EXPECT_EQ(p.rc, 0) << query << "\n" << p.errtext;
    if (p.rc != 0 || !p.tree) return nullptr;
    return sqwget(sqwget(p.tree, 0), 2);
  }
  // Writes `cond`, parses it back as a WHERE clause, writes and parses
  // that again: both texts parse and the second writing is the first.
  void Check(const std::string& what, SQLOP* cond) {
    SCOPED_TRACE(what);
    const std::string t1 = Say(cond);
    ASSERT_FALSE(t1.empty());
    SQLOP* w1 = Where("select a from t where " + t1 + ";");
    ASSERT_NE(w1, nullptr) << t1;
    const std::string t2 = Say(w1);
    ASSERT_FALSE(t2.empty());
    SQLOP* w2 = Where("select a from t where " + t2 + ";");
    ASSERT_NE(w2, nullptr) << t2;
    EXPECT_EQ(Say(w2), t2) << "first text: " << t1;
  }

  SQLOP* X() { return Name("x"); }
  SQLOP* Miss(char c) { return Num(missing_tbl.value[(unsigned char)c]); }
  SQLOP* Date(double v, int kind) {
    SQLOP* n = Num(v);
    n->u.nleaf.datetype = kind;
    return n;
  }
  SQLOP* Range(int code, SQLOP* lo, SQLOP* hi) { return Node(code, {lo, hi}); }
  SQLOP* Set(std::initializer_list<SQLOP*> m) { return Node(SQL_SET, m); }
};

// The parser's own trees: every operator and predicate of the grammar
// that a WHERE clause holds.  (Subqueries are written from planned trees
// only: the step tests of the writer and the rewrite's end-to-end tests
// have them.)
TEST_F(RoundTrip, ParsedConditionsOfEveryKind) {
  for (const char* cond : {
           "x = -1 or x <> 2 and not (x < 3) and x <= -4.5 or x > 1e-7 or x >= .",
           "x in (-1, 3) and x not in (-2.5, ., .A, ._) and c in ('a', 'it''s')",
           "x between -3 and -1 or x not between 2 and 3",
           "c like 'a%' and c not like 'a_' and c contains 'b' and not (c contains 'z')",
           "x is null or y is not null or x is missing",
           "-x + y * (z - 1) / 2 = -(x - y) and c || 'q' = 'ab'",
           "case when x = 1 then 'one' when x is null then 'none' else 'many' end = 'one'",
           "coalesce(x, y, -1) = 0 and substr(c, 1, 2) = 'ab' and sum(x, y) > 1",
           "x = '01JAN1960'd or y = '10:00:00't",
       }) {
    SCOPED_TRACE(cond);
    SQLOP* w = Where(std::string("select a from t where ") + cond + ";");
    if (w) Check(cond, w);
  }
}

// Trees only later passes make: the normaliser's IN lists with ranges
// beside literals, negations pending over IN and BETWEEN, negative,
// missing and date literals in lists.
TEST_F(RoundTrip, ConditionsOnlyLaterPassesMake) {
  const struct {
    const char* what;
    std::function<SQLOP*()> build;
  } cases[] = {
      {"negative literals in a list", [&] { return Node(SQL_IN, {X(), Set({Num(-1), Num(3), Num(-0.25)})}); }},
      {"missing and character literals in a list",
       [&] { return Node(SQL_NIN, {X(), Set({Miss('.'), Miss('Z'), Miss('_'), Num(-7)})}); }},
      {"date constants in a list", [&] { return Node(SQL_IN, {X(), Set({Date(0, 1), Date(-3650, 1)})}); }},
      {"a closed range alone", [&] { return Node(SQL_IN, {X(), Set({Range(SQL_RANB, Num(-2), Num(-1))})}); }},
      {"an open range alone", [&] { return Node(SQL_IN, {X(), Set({Range(SQL_RANN, Num(-2), Num(5))})}); }},
      {"half-open ranges alone",
       [&] {
         return Node(SQL_LAND, {Node(SQL_IN, {X(), Set({Range(SQL_RANL, Num(1), Num(2))})}),
                                Node(SQL_NIN, {X(), Set({Range(SQL_RANH, Num(-1), Num(2))})})});
       }},
      {"a range merged into a list",
       [&] { return Node(SQL_IN, {X(), Set({Num(1), Range(SQL_RANB, Num(2.5), Num(3))})}); }},
      {"ranges of every kind and literals, negated",
       [&] {
         return Node(SQL_NIN, {X(), Set({Num(-9), Range(SQL_RANB, Num(-5), Num(-4)), Range(SQL_RANN, Num(0), Num(1)),
                                         Range(SQL_RANL, Num(2), Num(3)), Range(SQL_RANH, Num(4), Num(5)), Num(7)})});
       }},
      {"a negation pending over IN", [&] { return Node(SQL_INOT, {X(), Node(SQL_IN, {Set({Num(-1), Num(2)})})}); }},
      {"a negation pending over a merged list",
       [&] { return Node(SQL_INOT, {X(), Node(SQL_IN, {Set({Num(-1), Range(SQL_RANN, Num(2), Num(4))})})}); }},
      {"a negation pending over BETWEEN",
       [&] { return Node(SQL_INOT, {X(), Node(SQL_BETW, {Num(-3), Num(-1)})}); }},
      {"lists inside a disjunction",
       [&] {
         return Node(SQL_LOR, {Node(SQL_IN, {X(), Set({Range(SQL_RANL, Num(-3), Num(-2)), Num(8)})}),
                               Node(SQL_NIN, {Name("c"), Set({Str("a"), Str("b ")})})});
       }},
      {"a negated CONTAINS, and one a negation waits for",
       [&] {
         return Node(SQL_LAND, {Node(SQL_NCON, {Name("c"), Str("z")}),
                                Node(SQL_INOT, {Name("c"), Node(SQL_CONT, {Str("y")})})});
       }},
      {"a negative number after an operator",
       [&] { return Node(SQL_CEQ, {Node(SQL_ASUB, {X(), Num(-1)}), Node(SQL_ANEG, {Num(-2)})}); }},
  };
  for (const auto& c : cases) Check(c.what, c.build());
}

}  // namespace sqltxtround_test
