// Character results of functions and of the operators that hand a value on
// (CASE, COALESCE), through the real worker (`ryxoclient sql`): generated
// code and the interpreter (RESET NOCODEGEN) give the same rows for every
// character function of the library whose result length varies, each
// concatenated with a bar and compared, over padded, blank, leading-blank
// and quoted values and missing numbers.  A function's result keeps its
// current length: STRIP of 'ab   ' concatenated with '|' is 'ab|'.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace sqlcgchar_test {

using e2ekit::Has;
using e2ekit::Ran;

// How often `what` occurs in `text`.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
  return n;
}

class CgChar : public e2ekit::LibraryTest {
 protected:
  // The rows of `query` as generated code gives them and as the
  // interpreter does.
  void Both(const std::string& query, std::string* compiled, std::string* interpreted) {
    Ran r = Sql(query);
    ASSERT_EQ(r.code, 0) << query << "\n" << r.out << r.err << parent_.Log();
    *compiled = r.out;
    r = Sql("RESET NOCODEGEN; " + query);
    ASSERT_EQ(r.code, 0) << query << "\n" << r.out << r.err << parent_.Log();
    *interpreted = r.out;
  }
};

TEST_F(CgChar, CompiledAndInterpretedCharacterResultsAgree) {
  Ran r = Sql(
      "CREATE TABLE tt (id num, c char(5), n num);"
      "INSERT INTO tt VALUES (1, 'ab', 2) VALUES (2, '', .) VALUES (3, '  x y', 1) VALUES (4, 'aaaaa', 5)"
      " VALUES (5, '\"q\"', .A) VALUES (6, 'a a', 0);");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  // Every character function of the library whose result is not of a
  // fixed length, each with a bar after it.
  const std::vector<std::string> exprs = {
      "strip(c)",
      "trim(c)",
      "left(c)",
      "compbl(c)",
      "compress(c)",
      "compress(c, 'a')",
      "dequote(c)",
      "lowcase(c)",
      "upcase(c)",
      "quote(c)",
      "repeat(c, 1)",
      "repeat(strip(c), n)",
      "reverse(c)",
      "substr(c, 2)",
      "substr(c, 2, 2)",
      "substr(c, n)",
      "substr(c, 1, n)",
      "substrn(c, n, 2)",
      "substrn(c, 2)",
      "tranwrd(c, 'a', 'x')",
      "tranwrd(c, ' ', '')",
      "byte(n + 64)",
      "collate(n + 64, n + 66)",
      "collate(n + 64, ., 3)",
      "stname(substr(c, 1, 2))",
      "zipname(c)",
      "fipname(n)",
      "upcase(strip(c))",
      "strip(c) || strip(c)",
      "case when n > 1 then strip(c) end",
      "case when n > 1 then strip(c) else trim(c) end",
      "case id when 1 then substr(c, 1, 1) when 2 then c end",
      "coalesce(strip(c), 'none')",
      "'' || c",
  };
  std::string select = "SELECT id";
  for (size_t i = 0; i < exprs.size(); ++i) select += ", " + exprs[i] + " || '|' AS e" + std::to_string(i);
  select += " FROM tt ORDER BY id;";
  std::string compiled, interpreted;
  ASSERT_NO_FATAL_FAILURE(Both(select, &compiled, &interpreted));
  EXPECT_EQ(compiled, interpreted);

  // The same values compared, one count per expression: the rows where the
  // value equals its stripped text, where it is LIKE that text, and where
  // the concatenation equals it with the bar.  All expressions go in one
  // client run each way (a run per expression started 68 clients); when
  // the runs differ, each expression runs alone to name the one that does.
  auto compare = [](const std::string& e) {
    return "SELECT id FROM tt WHERE " + e + " = strip(" + e + ") AND " + e + " || '|' = strip(" + e +
           ") || '|' ORDER BY id; SELECT id FROM tt WHERE " + e + " LIKE strip(" + e + ") ORDER BY id;";
  };
  std::string all;
  for (const std::string& e : exprs) all += compare(e);
  ASSERT_NO_FATAL_FAILURE(Both(all, &compiled, &interpreted));
  // Two result sets an expression, in both runs.
  EXPECT_EQ(Count(compiled, "id\n"), 2 * exprs.size()) << compiled;
  if (compiled != interpreted) {
    for (const std::string& e : exprs) {
      SCOPED_TRACE(e);
      ASSERT_NO_FATAL_FAILURE(Both(compare(e), &compiled, &interpreted));
      EXPECT_EQ(compiled, interpreted);
    }
    ADD_FAILURE() << "the runs of all expressions differ";
  }
}

// The cases as the issue gives them, with their values.
TEST_F(CgChar, AFunctionsResultIsNotPaddedToItsDeclaredLength) {
  Ran r = Sql("CREATE TABLE tt (c char(5)); INSERT INTO tt VALUES ('ab');");
  ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
  const std::string q =
      "SELECT strip(c) || '|' AS a, substr(c, 1, 1) || '|' AS b, compress(c) || '|' AS d,"
      " tranwrd(c, 'a', 'x') || '|' AS e FROM tt;";
  for (const std::string& prefix : {std::string(), std::string("RESET NOCODEGEN; ")}) {
    SCOPED_TRACE(prefix);
    r = Sql(prefix + q);
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
    EXPECT_TRUE(Has(r.out, "a,b,d,e\nab|,a|,ab|,xb   |\n")) << r.out;
    r = Sql(prefix + "SELECT count(*) AS n FROM tt WHERE strip(c) LIKE 'ab' AND strip(c) || '|' = 'ab|';");
    ASSERT_EQ(r.code, 0) << r.out << r.err << parent_.Log();
    EXPECT_TRUE(Has(r.out, "n\n1\n")) << r.out;
  }
}

}  // namespace sqlcgchar_test
