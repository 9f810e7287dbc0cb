// Nodes with thousands of children (an IN list's values): every child
// reads back in its place whatever the order of the reads, after deletes,
// cleaning, copies and a rebuild of the list, while reads and stores of
// other nodes come between; and a value set is put in order with its
// duplicates gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlgcb.h"
#include "sqltest.h"
#include "sqltran.h"
#include "sqxstr.h"

namespace sqllongkids_test {

using LongKids = sqltest::Statement;

// The numbers of the children of t, in order, read with sqwget from the
// first to the last (or the last to the first).
std::vector<double> Read(const SQLOP* t, bool backwards = false) {
  std::vector<double> v(sqlnarg(t));
  for (int32_t k = 0; k < sqlnarg(t); ++k) {
    const int32_t i = backwards ? sqlnarg(t) - 1 - k : k;
    const SQLOP* c = sqwget(t, i);
    v[i] = c ? c->u.nleaf.nbr : -1;
  }
  return v;
}

TEST_F(LongKids, ChildrenReadBackInTheirPlaces) {
  SQLOP* a = sqlaloc(gcb, SQL_SET);
  SQLOP* b = sqlaloc(gcb, SQL_SET);
  std::vector<double> wa, wb;
  // Appends to two lists in turn: each store past the first block of one
  // comes between two of the other.
  for (int i = 0; i < 3000; ++i) {
    sqlset(gcb, a, -1, Num(i));
    wa.push_back(i);
    if (i % 2 == 0) {
      sqlset(gcb, b, -1, Num(-i));
      wb.push_back(-i);
    }
  }
  EXPECT_EQ(Read(a), wa);
  EXPECT_EQ(Read(b), wb);
  EXPECT_EQ(Read(a, true), wa);
  // Reads of the two lists interleaved, at scattered places.
  for (int i = 0; i < 3000; i += 7) {
    ASSERT_EQ(sqwget(a, i)->u.nleaf.nbr, wa[(size_t)i]) << i;
    ASSERT_EQ(sqwget(b, i / 2)->u.nleaf.nbr, wb[(size_t)i / 2]) << i;
    ASSERT_EQ(sqwget(a, 2999 - i)->u.nleaf.nbr, wa[(size_t)(2999 - i)]) << i;
  }
  // Stores in place, then deletes: the blocks behind shift down.
  sqlset(gcb, a, 1500, Num(7777));
  wa[1500] = 7777;
  EXPECT_EQ(Read(a), wa);
  for (int i : {2999, 1500, 14, 0}) {
    sqlrdlt(gcb, a, i);
    wa.erase(wa.begin() + i);
    ASSERT_EQ(Read(a), wa) << "after deleting child " << i;
  }
  // Emptied slots, cleaned away in one pass.
  for (int i = 100; i < 2000; i += 3) sqlset(gcb, a, i, nullptr);
  std::vector<double> kept;
  for (size_t i = 0; i < wa.size(); ++i)
    if (i < 100 || i >= 2000 || (i - 100) % 3 != 0) kept.push_back(wa[i]);
  sqlcln(gcb, a);
  EXPECT_EQ(Read(a), kept);
  // A copy holds the same children in the same order, in nodes of its own.
  SQLOP* c = sqlcpy(gcb, a);
  EXPECT_EQ(Read(c), kept);
  EXPECT_NE(sqwget(c, 1000), sqwget(a, 1000));
  // A list rebuilt from an array, shorter than before, then longer.
  std::vector<SQLOP*> kids(sqlnarg(b));
  ASSERT_EQ(sqlkidsget(b, kids.data(), (int32_t)kids.size()), (int32_t)kids.size());
  sqlkidsput(gcb, b, kids.data(), 40);
  EXPECT_EQ(Read(b), std::vector<double>(wb.begin(), wb.begin() + 40));
  sqlkidsput(gcb, b, kids.data(), (int32_t)kids.size());
  EXPECT_EQ(Read(b), wb);
  // Past the last child: none.
  EXPECT_EQ(sqwget(b, sqlnarg(b)), nullptr);
}

// The normaliser's ordering of a value set: a long list of numbers in a
// scrambled order with repeats comes out ascending with each value once.
TEST_F(LongKids, AValueSetIsOrderedAndItsRepeatsGo) {
  const int n = 40000;
  SQLOP* set = sqlaloc(gcb, SQL_SET);
  for (int i = 0; i < n; ++i) sqlset(gcb, set, -1, Num((double)((int64_t)i * 7919 % (n / 2))));
  EXPECT_EQ(do_set(set, gcb), 1);
  std::vector<double> want;
  for (int i = 0; i < n / 2; ++i) want.push_back(i);
  EXPECT_EQ(Read(set), want);
  EXPECT_EQ(do_set(set, gcb), 0) << "an ordered set is left as it is";
}

}  // namespace sqllongkids_test
