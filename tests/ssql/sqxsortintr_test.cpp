// An interrupt while a sort pulls its producer's rows itself (a table scan,
// or a filter straight over one that rejects every row): the producer looks
// at the interrupt before every row it reads, as the dispatcher before
// every frame, so no row is read after the one during which the interrupt
// came; the sort hands no row on, reports no failure of its producer, and
// the run stops as an interrupted run does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqxkit.h"
#include "sqxzsrt.h"

namespace sqxsortintr_test {

using sqxkit::Col;
using sqxkit::Row;

const std::vector<Col> kRow = {{1, 0, 8, 1, 0}, {1, 8, 4, 2, 8}, {1, 16, 8, 1, 16}};
const std::vector<Col> kInputRow = {{0, 0, 8, 1, 0}, {0, 8, 4, 2, 8}, {0, 16, 8, 1, 16}};

constexpr size_t kRows = 3000;
size_t ask_at = 0;  // the row read during which the interrupt is asked
SQL_GCB* asking = nullptr;

class SortInterrupt : public sqxkit::Steps {
 protected:
  SQLOP* Asc(SQLOP* col) { return Node(SQL_ASC, {col}); }
  SQLOP* At(int64_t off, int16_t leng, int16_t type) {
    SQLOP* n = sqlaloc(gcb, SQL_SYM);
    n->u.symleaf.sym = Sym(type, leng);
    n->u.symleaf.d = SQLOC{off, 1, leng, type};
    return n;
  }
  void Feed() {
    sqxkit::feed.rows.clear();
    for (size_t i = 0; i < kRows; ++i)
      sqxkit::feed.rows.push_back(sqxkit::Pack(Row{(double)(i * 7919 % kRows), "r", (double)i}));
  }
  // sink <- SORT <- the scan, or a filter rejecting every row over it.
  void Plan(bool filter) {
    SQLOP* scan = MapStep(SQL_SRC, kInputRow);
    U(scan)->fun = sqxkit::Feed;
    memcpy(U(scan)->name, "sqxfeed ", 8);
    SQLOP* input = scan;
    if (filter) {
      input = MapStep(SQL_FIL, kRow);
      U(input)->fun = gcb->gfp.sqxfil;
      sqlset(gcb, input, 1, scan);
      sqlset(gcb, input, 2, Link(Node(SQL_CEQ, {Num(1), Num(2)})));
    }
    SQLOP* sort = MapStep(SQL_SORT, kRow);
    U(sort)->fun = gcb->gfp.sqxsort;
    memcpy(U(sort)->name, "sqxsort ", 8);
    sqlset(gcb, sort, 1, input);
    sqlset(gcb, sort, 3, Node(SQL_ORDR, {Asc(At(0, 8, 1))}));
    Top(sort);
  }
};

TEST_F(SortInterrupt, NoRowIsReadAfterTheInterrupt) {
  struct Case {
    const char* what;
    bool filter;
    uint64_t opt;  // 0x40: no code generated for the expressions
    size_t at;
  } cases[] = {
      {"a scan, at its first row", false, 0, 0},
      {"a scan, inside a bin", false, 0, 1717},
      {"a filter rejecting every row, compiled", true, 0, 1717},
      {"a filter rejecting every row, interpreted", true, 0x40, 1717},
      {"a filter rejecting every row, at the last row", true, 0, kRows - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Again();
    Feed();
    gcb->opt.opt = c.opt;
    gcb->interrupt = 0;
    gcb->intstop = 0;
    Plan(c.filter);
    ask_at = c.at;
    asking = gcb;
    sqxkit::before_get = [](const SQLOP*, size_t next) {
      if (next == ask_at) __atomic_store_n(&asking->interrupt, SQX_INT_ASKED, __ATOMIC_RELAXED);
    };
    std::vector<std::string> log;
    Run(&log);
    sqxkit::before_get = nullptr;
    EXPECT_EQ(sqxkit::feed.gets, (int)c.at + 1) << "no row read after the interrupt";
    EXPECT_TRUE(sqxkit::got.empty());
    EXPECT_EQ(gcb->intstop, 1);
    EXPECT_EQ(gcb->preprc, 0);
    EXPECT_TRUE(sqxkit::Said(log, "The query was interrupted"));
    EXPECT_FALSE(sqxkit::Said(log, "ended with an error")) << "no failure of the producer";
  }
}

}  // namespace sqxsortintr_test
