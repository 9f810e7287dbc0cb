// The answer comparison of sqlpeer.h on its own: a table of row sets under
// its rules (missing values, the tolerance of numbers, trailing blanks,
// ordered keys, rows as multisets), and SameAnswer, which sorts values it
// reads once, against the same comparison made value by value with
// CompareRow over many generated row sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sqlpeer.h"

namespace sqlpeerrules_test {

using sqlpeer::Kinds;
using sqlpeer::Row;

// SameAnswer as it reads each value at each comparison: the reference.
bool ByValue(std::vector<Row> ours, std::vector<Row> lite, const Kinds& kinds, const std::vector<size_t>& keys) {
  if (ours.size() != lite.size()) return false;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i].size() != kinds.size() || lite[i].size() != kinds.size()) return false;
    for (size_t k : keys)
      if (k < kinds.size() && !sqlpeer::SameValue(ours[i][k], lite[i][k], kinds[k])) return false;
  }
  const auto less = [&](const Row& a, const Row& b) { return sqlpeer::CompareRow(a, b, kinds) < 0; };
  std::sort(ours.begin(), ours.end(), less);
  std::sort(lite.begin(), lite.end(), less);
  for (size_t i = 0; i < ours.size(); ++i)
    if (sqlpeer::CompareRow(ours[i], lite[i], kinds) != 0) return false;
  return true;
}

TEST(SqlPeerRules, RowSetsCompareUnderTheRules) {
  struct Case {
    std::vector<Row> ours, lite;
    Kinds kinds;
    std::vector<size_t> keys;
    bool same;
  } cases[] = {
      {{{"1"}, {"."}}, {{"."}, {"1"}}, {true}, {}, true},                    // a multiset
      {{{"1"}, {"."}}, {{"."}, {"1"}}, {true}, {0}, false},                  // the key's order counts
      {{{"0.1"}}, {{"0.1000000000001"}}, {true}, {}, true},                  // within 1e-9
      {{{"0.1"}}, {{"0.100001"}}, {true}, {}, false},                        // past it
      {{{"."}}, {{"0"}}, {true}, {}, false},                                 // missing is no number
      {{{"ab  "}, {""}}, {{" "}, {"ab"}}, {false}, {}, true},                // trailing blanks
      {{{" ab"}}, {{"ab"}}, {false}, {}, false},                             // leading ones count
      {{{"1", "x"}, {"1", "y"}}, {{"1", "y"}, {"1", "x"}}, {true, false}, {0}, true},  // ties free
      {{{"1", "x"}}, {{"1", "x"}, {"1", "x"}}, {true, false}, {}, false},    // counts
      {{{"1", "x"}}, {{"1"}}, {true, false}, {}, false},                     // widths
      {{{"1x"}}, {{"1x"}}, {true}, {}, true},                                // not a number: as text
      {{{"1x"}}, {{"1"}}, {true}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sqlpeer::ShowRows(c.ours) + "against\n" + sqlpeer::ShowRows(c.lite));
    EXPECT_EQ(sqlpeer::SameAnswer(c.ours, c.lite, c.kinds, c.keys), c.same);
    EXPECT_EQ(ByValue(c.ours, c.lite, c.kinds, c.keys), c.same);
  }
}

// Row sets drawn from values close to each other (within the tolerance and
// just past it, missing, padded, not numbers), the second a shuffled copy
// of the first with a value changed now and then: SameAnswer says what the
// value-by-value comparison says.
TEST(SqlPeerRules, ValuesReadOnceCompareAsValueByValue) {
  const std::vector<std::string> nums = {".", "0", "-0", "1", "1.0000000001", "1.001", "2", "1e3", "1000", "x", ""};
  const std::vector<std::string> texts = {"", " ", "a", "a ", " a", "b", "ab", "ab  "};
  std::mt19937 rng(182);
  const Kinds kinds = {true, false, true};
  int same = 0;
  for (int round = 0; round < 400; ++round) {
    const size_t n = rng() % 12;
    std::vector<Row> a;
    for (size_t i = 0; i < n; ++i)
      a.push_back({nums[rng() % nums.size()], texts[rng() % texts.size()], nums[rng() % nums.size()]});
    std::vector<Row> b = a;
    std::shuffle(b.begin(), b.end(), rng);
    if (!b.empty() && rng() % 2) {
      Row& r = b[rng() % b.size()];
      const size_t k = rng() % 3;
      r[k] = kinds[k] ? nums[rng() % nums.size()] : texts[rng() % texts.size()];
    }
    const std::vector<size_t> keys = rng() % 3 == 0 ? std::vector<size_t>{0} : std::vector<size_t>{};
    const bool want = ByValue(a, b, kinds, keys);
    same += want;
    ASSERT_EQ(sqlpeer::SameAnswer(a, b, kinds, keys), want) << sqlpeer::ShowRows(a) << "against\n"
                                                            << sqlpeer::ShowRows(b);
  }
  // Both outcomes came up often.
  EXPECT_GT(same, 50);
  EXPECT_LT(same, 350);
}

}  // namespace sqlpeerrules_test
