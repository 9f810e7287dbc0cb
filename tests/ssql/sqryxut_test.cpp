// Looking through the tree: the column behind a chain of copied computed
// columns, and the step feeding a join input through a filter.
#include <gtest/gtest.h>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqltest.h"
#include "sqryxut.h"

namespace sqryxut_test {

// Builds small operator trees and symbols by hand on the statement's own memory, so the two
// lookups can be tested without parsing a query. Sym makes a symbol and Ref wraps one in a leaf;
// alternating them chains one computed column to the next.
class Resolve : public sqltest::Statement {
 protected:
  SQLSYM* Sym(int16_t kind, SQLOP* expr = nullptr) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->symtype = kind;
    // Only a computed column has a defining expression; u.asgn is left unset for the other kinds.
    if (kind == SQL_SYM_ASGN) s->u.asgn.expr = expr;
    return s;
  }
  SQLOP* Ref(SQLSYM* s) {
    SQLOP* n = Leaf(SQL_SYM);
    n->u.symleaf.sym = s;
    return n;
  }
};

// A resolved chain yields the innermost reference and the symbol it names: copy2 leads to copy,
// whose expression is last, which names col. A symbol that is no computed column resolves to
// itself with a null node.
TEST_F(Resolve, CopyChainsEndAtTheColumnOtherDefinitionsAreNotResolved) {
  SQLSYM* col = Sym(SQL_SYM_VAR);
  SQLOP* last = Ref(col);
  SQLSYM* copy = Sym(SQL_SYM_ASGN, last);
  SQLSYM* copy2 = Sym(SQL_SYM_ASGN, Ref(copy));
  SQLSYM* rid = Sym(SQL_SYM_RID);
  SQLOP* sumref = Ref(col);
  SQLSYM* sum = Sym(SQL_SYM_ASGN, Node(SQL_AADD, {sumref, Num(1)}));
  SQLSYM* ofsum = Sym(SQL_SYM_ASGN, Ref(sum));  // a copy of a computed value
  SQLSYM* konst = Sym(SQL_SYM_ASGN, Num(3));
  SQLSYM* dangling = Sym(SQL_SYM_ASGN, Ref(nullptr));
  SQLSYM* nodef = Sym(SQL_SYM_ASGN, nullptr);
  // Sentinels that match no successful result, so a failed lookup that writes either output is
  // noticed.
  SQLOP* const kUntouched = Leaf(SQL_NULL);
  SQLSYM* const kUntouchedSym = Sym(SQL_SYM_VAR);
  struct Case {
    const char* name;
    SQLSYM* in;
    int32_t rc;
    SQLOP* node;
    SQLSYM* sym;
  } cases[] = {
      {"a copy of a copy", copy2, 1, last, col},
      {"a copy", copy, 1, last, col},
      {"a plain column", col, 1, nullptr, col},
      {"a row pointer", rid, 1, nullptr, rid},
      {"arithmetic", sum, 0, kUntouched, kUntouchedSym},
      {"a copy of arithmetic", ofsum, 0, kUntouched, kUntouchedSym},
      {"a constant", konst, 0, kUntouched, kUntouchedSym},
      {"a reference without a symbol", dangling, 0, kUntouched, kUntouchedSym},
      {"no definition", nodef, 0, kUntouched, kUntouchedSym},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, or a result from the previous one could pass for this one's.
    SQLOP* node = kUntouched;
    SQLSYM* sym = kUntouchedSym;
    EXPECT_EQ(sqlresolve_asgn(c.in, &node, &sym), c.rc);
    EXPECT_EQ(node, c.node);
    EXPECT_EQ(sym, c.sym);
  }
}

TEST_F(Resolve, TheSourceOfAJoinInputLooksThroughOneFilter) {
  SQLOP* scan = Node(SQL_SRC, {Leaf(SQL_OBJ)});
  SQLOP* fil = Node(SQL_FIL, {Leaf(SQL_OBJ), scan});
  // Under fil2 this makes two filters in a row; the lookup must stop at the inner one, not reach
  // its scan.
  SQLOP* inner_fil = Node(SQL_FIL, {Leaf(SQL_OBJ), Node(SQL_SRC, {Leaf(SQL_OBJ)})});
  SQLOP* fil2 = Node(SQL_FIL, {Leaf(SQL_OBJ), inner_fil});
  SQLOP* sort = Node(SQL_SORT, {Leaf(SQL_OBJ)});
  SQLOP* from = Node(SQL_FROM, {fil, fil2, sort, scan});
  EXPECT_EQ(sqlgetsrc(from, 0), scan) << "a filter over a scan";
  EXPECT_EQ(sqlgetsrc(from, 1), inner_fil) << "a filter over a filter: one level only";
  EXPECT_EQ(sqlgetsrc(from, 2), sort);
  EXPECT_EQ(sqlgetsrc(from, 3), scan);
  // The node has four children, so 4 is the first index past the end.
  EXPECT_EQ(sqlgetsrc(from, 4), nullptr);
  EXPECT_EQ(sqlgetsrc(from, -1), nullptr);
  EXPECT_EQ(sqlgetsrc(Leaf(SQL_TABL), 0), nullptr);
  EXPECT_EQ(sqlgetsrc(nullptr, 0), nullptr);
  // Children past the first block of 13 come through the extension blocks.
  SQLOP* wide = sqlaloc(gcb, SQL_FROM);
  // Index -1 appends. Sixteen children put 13 to 15 beyond the first block, with the filter at 14.
  for (int k = 0; k < 16; ++k) sqlset(gcb, wide, -1, k == 14 ? fil : Leaf(SQL_OBJ));
  ASSERT_NE(wide->u.node.ext, nullptr);
  EXPECT_EQ(sqlgetsrc(wide, 14), scan);
  EXPECT_EQ(sqlgetsrc(wide, 13)->code, SQL_OBJ);
}

}  // namespace sqryxut_test
