// The sort tests' own check: SortedOf accepts the records in key order with
// equal keys in any order, and finds a record changed, lost or doubled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "srtest.h"

namespace srcheck_test {

TEST(SortCheck, FindsEveryKindOfWrongResult) {
  const std::vector<std::string> in = srtest::Records(3000, 4, 12, 50, 9);
  // A stable sort by key: the expected result.
  std::vector<std::string> good = in;
  std::stable_sort(good.begin(), good.end(),
                   [](const std::string& a, const std::string& b) { return memcmp(a.data(), b.data(), 4) < 0; });
  ASSERT_TRUE(srtest::SortedOf(in, good, 4));
  // Equal keys in another order are still sorted.
  size_t run = 1;
  while (memcmp(good[0].data(), good[run].data(), 4) == 0) run++;
  ASSERT_GE(run, 3u);
  std::vector<std::string> swapped = good;
  std::swap(swapped[0], swapped[run - 1]);
  EXPECT_TRUE(srtest::SortedOf(in, swapped, 4));

  struct Case {
    const char* what;
    std::vector<std::string> out;
  };
  std::vector<Case> cases;
  cases.push_back({"a byte after the key changed", good});
  cases.back().out[100][7] ^= 1;
  cases.push_back({"a record doubled in place of its neighbour", good});
  cases.back().out[1] = cases.back().out[0];
  cases.push_back({"a record lost", good});
  cases.back().out.pop_back();
  cases.push_back({"keys out of order", good});
  std::swap(cases.back().out[0], cases.back().out[good.size() - 1]);
  cases.push_back({"a record cut short", good});
  cases.back().out[5].resize(11);
  for (const Case& c : cases) EXPECT_FALSE(srtest::SortedOf(in, c.out, 4)) << c.what;
}

}  // namespace srcheck_test
