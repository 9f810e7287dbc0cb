// A keyed read of the server's own table engine that is reopened or
// rewound, as the SQL engine does to a correlated subquery's table before
// each outer row, keeps its get control: the next point only re-keys it (no
// new read start, hence no call block, buffers or compiled row move made
// again), and every range still gives its own rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ryxoengkit.h"
#include "xik.h"
#include "xo.h"
#include "xv.h"
#include "yp.h"

extern "C" int64_t qvinlinestarts(void);
extern "C" int64_t qvinlinerekeys(void);

namespace ryxoengrekey_test {

using ryxoengkit::Input;

class EngRekey : public ryxoengkit::Eng {};

TEST_F(EngRekey, AReopenedOrRewoundKeyedReadIsReKeyedNotStartedAgain) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 240, &rows, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "orders");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  XIKEYSTR* list = nullptr;
  ASSERT_EQ(xikobtn(f, &list), 0);
  XIKEYSTR* id = nullptr;
  for (XIKEYSTR* k = list; k; k = k->next)
    if (std::string(k->kname, (size_t)k->knamel) == "ID") id = k;
  ASSERT_NE(id, nullptr);
  // Only QTY kept: the read moves the kept column by its compiled move.
  int32_t qty[1] = {3};
  ASSERT_EQ(xokeep(f, qty, 1), 0);
  ASSERT_EQ(xikset(f, id), 0);

  struct Case {
    const char* what;
    const char* restart;  // "reopen", "rewind" or "none" before the step
    double low, high;     // the range pointed; NaN: no new point (the last range again)
    int32_t take;         // rows read (-1: to the end)
    std::vector<int32_t> want;
  };
  const double same = std::nan("");
  const Case cases[] = {
      {"first outer row", "reopen", 10, 10, -1, {10}},
      {"next outer row", "reopen", 20, 21, -1, {20, 21}},
      {"a key not in the index", "reopen", 0, 0, -1, {}},
      {"after nothing found", "reopen", 239, 240, -1, {239, 240}},
      {"given up part way", "reopen", 5, 9, 2, {5, 6}},
      {"reopened without a new point: the range again", "reopen", same, same, -1, {5, 6, 7, 8, 9}},
      {"rewound part way", "rewind", same, same, 1, {5}},
      {"rewound: the range again from its start", "rewind", same, same, -1, {5, 6, 7, 8, 9}},
      {"rewound after the end, a new point", "rewind", 100, 100, -1, {100}},
  };
  const int64_t starts = qvinlinestarts(), rekeys = qvinlinerekeys();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (strcmp(c.restart, "reopen") == 0) {
      ASSERT_EQ(xoreopn(f, XO_INPUT), 0);
    } else {
      ASSERT_EQ(yopnt2(f), 0);
    }
    if (!std::isnan(c.low)) {
      char lo[8], hi[8];
      ASSERT_EQ(xvkput1(id, 1, reinterpret_cast<const char*>(&c.low), 8, lo), 0);
      ASSERT_EQ(xvkput1(id, 1, reinterpret_cast<const char*>(&c.high), 8, hi), 0);
      ASSERT_EQ(xikpnt(f, id, lo, 'E', hi, 'E'), 0);
    }
    std::vector<std::string> got, want;
    for (int32_t n : c.want) want.push_back(rows.substr((size_t)(n - 1) * 26 + 18, 8));
    char* rec = nullptr;
    int32_t rc = 0;
    while ((c.take < 0 || (int32_t)got.size() < c.take) && (rc = yogetn(f, &rec)) == 0) got.emplace_back(rec, 8);
    if (c.take < 0) {
      EXPECT_EQ(rc, XO_RC_EOD);
    }
    EXPECT_TRUE(got == want) << got.size() << " rows";
  }
  // One read started; every later step re-keyed it.
  EXPECT_EQ(qvinlinestarts() - starts, 1);
  EXPECT_EQ(qvinlinerekeys() - rekeys, (int64_t)(sizeof cases / sizeof cases[0]) - 1);
  EXPECT_EQ(xoclose(f, 0), 0);
}

}  // namespace ryxoengrekey_test
