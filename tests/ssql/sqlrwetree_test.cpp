// Tree operations of the rewrites: skipping a query's "select", swapping a
// child, finding a node's parent (across the blocks of a wide node).
#include <gtest/gtest.h>

#include <string>

#include "sqlrweg.h"
#include "sqlstr.h"
#include "sqltest.h"

namespace sqlrwetree_test {

TEST(RweMatchSel, Cases) {
  struct Case {
    std::string text;
    int32_t rc;
    std::string rest;
  };
  const Case cases[] = {
      {"  SELECT  x", 0, "x"},
      {"select a, b from t", 0, "a, b from t"},
      {"SeLeCt", 0, ""},
      {"selec", -1, ""},
      {"  selec", -1, ""},
      {"", -1, ""},
      {"     ", -1, ""},
      {"selext x", -1, ""},
  };
  for (const Case& c : cases) {
    const char* p = c.text.c_str();
    int32_t len = (int32_t)c.text.size();
    EXPECT_EQ(sqlrwe_matchsel(&p, &len), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(std::string(p, (size_t)len), c.rest) << c.text;
    } else {
      EXPECT_EQ(p, c.text.c_str()) << "refused text left in place: " << c.text;
      EXPECT_EQ(len, (int32_t)c.text.size());
    }
  }
  const char* p = "  SELECT  x";
  int32_t len = 11;
  ASSERT_EQ(sqlrwe_matchsel(&p, &len), 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(*p, 'x');
}

class RweTreeOps : public sqltest::Statement {};

TEST_F(RweTreeOps, SwapAndFind) {
  SQLOP* a = Leaf(SQL_NAME);
  SQLOP* b = Leaf(SQL_NAME);
  SQLOP* c = Leaf(SQL_NAME);
  SQLOP* inner = Node(SQL_SSEL, {a, b});
  SQLOP* top = Node(SQL_FROM, {c, inner});
  SQLOP* other = Leaf(SQL_NAME);

  SQLOP* parent = nullptr;
  int32_t slot = -1;
  ASSERT_EQ(sqlrwe_findop(top, b, &parent, &slot), 0);
  EXPECT_EQ(parent, inner);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(sqlrwe_findop(top, other, &parent, &slot), (int32_t)0x8001000f);
  EXPECT_EQ(sqlrwe_findop(a, b, &parent, &slot), (int32_t)0x8001000f) << "a leaf has no children";

  // Not a child (a grandchild is not either): -1 and no change.
  EXPECT_EQ(sqlrwe_swap(gcb, top, b, other), -1);
  EXPECT_EQ(sqlnarg(top), 2);
  EXPECT_EQ(inner->u.node.arg[1], b);
  EXPECT_EQ(sqlrwe_swap(gcb, inner, b, other), 1);
  EXPECT_EQ(inner->u.node.arg[1], other);
  EXPECT_EQ(sqlrwe_swap(gcb, inner, other, nullptr), 1);
  EXPECT_EQ(inner->u.node.arg[1], nullptr);
  EXPECT_EQ(sqlrwe_findop(top, a, &parent, &slot), 0) << "a null slot is passed over";
  EXPECT_EQ(slot, 0);
}

// A node of more than one block: the children behind the first 13.
TEST_F(RweTreeOps, WideNode) {
  SQLOP* wide = Node(SQL_SSEL, {});
  std::vector<SQLOP*> kids;
  for (int i = 0; i < 20; i++) {
    kids.push_back(Leaf(SQL_NAME));
    sqlset(gcb, wide, -1, kids.back());
  }
  ASSERT_EQ(sqlnarg(wide), 20);
  SQLOP* parent = nullptr;
  int32_t slot = -1;
  ASSERT_EQ(sqlrwe_findop(wide, kids[17], &parent, &slot), 0);
  EXPECT_EQ(parent, wide);
  EXPECT_EQ(slot, 17);
  SQLOP* n = Leaf(SQL_NAME);
  EXPECT_EQ(sqlrwe_swap(gcb, wide, kids[15], n), 15);
  ASSERT_EQ(sqlrwe_findop(wide, n, &parent, &slot), 0);
  EXPECT_EQ(slot, 15);
}

}  // namespace sqlrwetree_test
