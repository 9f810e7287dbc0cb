// Traversal of statement trees: visit orders of the modes, hold, replace,
// ancestors, stacks that grow and traversals started inside a visitor.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sqlgcb.h"
#include "sqltest.h"
#include "vv.h"

namespace sqltrav_test {

// Runs sqltrav over small hand-built trees and compares the visits, written as strings, with the
// expected order. A traversal starts when the mode is passed negated in trv.dir; further calls on
// the same SQLTRV return one node each, with trv.dir now telling the kind of visit, and null ends
// the walk. The frames live in gcb->trav, which nested traversals share, so several tests also
// check that top is back at -1 and dir at 0.
class Trav : public sqltest::Statement {
 public:
  // A node labelled through its scratch pointer.
  SQLOP* L(const char* label, int code = SQL_LITN) {
    SQLOP* n = sqlaloc(gcb, code);
    // The node keeps the pointer, not a copy of the text, so a label has to outlive the tree.
    n->tmpptr = const_cast<char*>(label);
    return n;
  }
  SQLOP* N(const char* label, int code, std::initializer_list<SQLOP*> kids) {
    SQLOP* n = Node(code, kids);
    n->tmpptr = const_cast<char*>(label);
    return n;
  }
  static std::string Label(const SQLOP* n) { return n->tmpptr ? static_cast<const char*>(n->tmpptr) : "?"; }
  static std::string Visit(const SQLTRV& trv, const SQLOP* n) {
    std::string s = n->tmpptr ? static_cast<const char*>(n->tmpptr) : "?";
    s += ":" + std::to_string(trv.dir);
    // A between-visit also prints trv.i, the index of the child that comes next: CEQ:7/1 falls
    // after a and before the literal 1.
    if (trv.dir == SQL_TRV_BETWEEN) s += "/" + std::to_string(trv.i);
    return s;
  }
  // Every visit of a traversal in the mode.
  std::vector<std::string> Walk(SQLOP* start, int mode) {
    std::vector<std::string> out;
    SQLTRV trv{gcb, start, -mode, 0};
    while (SQLOP* n = sqltrav(&trv)) out.push_back(Visit(trv, n));
    return out;
  }
  // AND(CEQ(a, 1), CGT(b, 2))
  SQLOP* AndOfTwo() {
    return N("AND", SQL_LAND,
             {N("CEQ", SQL_CEQ, {L("a", SQL_NAME), L("1")}), N("CGT", SQL_CGT, {L("b", SQL_NAME), L("2")})});
  }
  using V = std::vector<std::string>;
};

TEST_F(Trav, OrdersOfTheModes) {
  struct Case {
    const char* what;
    std::function<SQLOP*(Trav*)> tree;
    // The bits add up: 1 gives entering visits, 2 leaving ones, 4 adds between-visits, and 0x10
    // puts a step's child 1 before its child 0. A leaf gets a single visit even in mode 3.
    int mode;
    V want;
  } cases[] = {
      {"mode 2 over a leaf", [](Trav* t) { return t->L("x"); }, 2, {"x:2"}},
      {"mode 1 over a leaf", [](Trav* t) { return t->L("x"); }, 1, {"x:1"}},
      {"mode 3 over AND of two comparisons", [](Trav* t) { return t->AndOfTwo(); }, 3,
       {"AND:1", "CEQ:1", "a:1", "1:1", "CEQ:2", "CGT:1", "b:1", "2:1", "CGT:2", "AND:2"}},
      {"mode 2 over AND of two comparisons", [](Trav* t) { return t->AndOfTwo(); }, 2,
       {"a:2", "1:2", "CEQ:2", "b:2", "2:2", "CGT:2", "AND:2"}},
      {"mode 7 adds between-visits", [](Trav* t) { return t->AndOfTwo(); }, 7,
       {"AND:1", "CEQ:1", "a:1", "CEQ:7/1", "1:1", "CEQ:2", "AND:7/1", "CGT:1", "b:1", "CGT:7/1",
        "2:1", "CGT:2", "AND:2"}},
      {"mode 0x12 takes a step's child 1 first",
       [](Trav* t) { return t->N("SRC", SQL_SRC, {t->L("A"), t->L("B"), t->L("C")}); }, 0x12,
       {"B:2", "A:2", "C:2", "SRC:2"}},
      {"mode 2 keeps the order of a node that is not a step",
       [](Trav* t) { return t->N("OBJ", SQL_OBJ, {t->L("A"), t->L("B"), t->L("C")}); }, 0x12,
       {"A:2", "B:2", "C:2", "OBJ:2"}},
      {"null children are skipped",
       [](Trav* t) { return t->N("OR", SQL_LOR, {nullptr, t->L("A"), nullptr, t->L("B"), nullptr}); }, 3,
       {"OR:1", "A:1", "B:1", "OR:2"}},
      {"an inner node without children", [](Trav* t) { return t->N("OR", SQL_LOR, {}); }, 3,
       {"OR:1", "OR:2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Walk(c.tree(this), c.mode), c.want);
    EXPECT_EQ(gcb->trav.top, -1);
    EXPECT_EQ(gcb->trav.dir, 0);
  }
  // A null start gives null at once and pushes no frame.
  SQLTRV none{gcb, nullptr, -3, 0};
  EXPECT_EQ(sqltrav(&none), nullptr);
  EXPECT_EQ(gcb->trav.top, -1);
}

TEST_F(Trav, ThirtyChildrenInOrderAcrossTheBlocks) {
  // Static storage, because tmpptr only points at the label; four bytes hold the longest, two
  // digits and the terminator.
  static char names[30][4];
  SQLOP* t = N("T", SQL_OBJ, {});
  V want{"T:1"};
  for (int i = 0; i < 30; ++i) {
    snprintf(names[i], sizeof names[i], "%d", i);
    sqlset(gcb, t, -1, L(names[i]));
    want.push_back(std::string(names[i]) + ":1");
  }
  want.push_back("T:2");
  EXPECT_EQ(Walk(t, 3), want);
}

TEST_F(Trav, HoldSkipsTheChildrenAndTheLeavingVisit) {
  SQLOP* t = AndOfTwo();
  V got;
  SQLTRV trv{gcb, t, -3, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    got.push_back(Visit(trv, n));
    // Holding on the entering visit drops a, 1 and CEQ:2 from the list, and the walk goes on with
    // CGT.
    if (n->code == SQL_CEQ && trv.dir == SQL_TRV_ENTER) sqlhold(gcb);
  }
  EXPECT_EQ(got, (V{"AND:1", "CEQ:1", "CGT:1", "b:1", "2:1", "CGT:2", "AND:2"}));
  // Replacing with null holds too.
  got.clear();
  SQLTRV again{gcb, t, -3, 0};
  while (SQLOP* n = sqltrav(&again)) {
    got.push_back(Visit(again, n));
    if (n->code == SQL_CGT && again.dir == SQL_TRV_ENTER) sqltrst(gcb, nullptr);
  }
  EXPECT_EQ(got, (V{"AND:1", "CEQ:1", "a:1", "1:1", "CEQ:2", "CGT:1", "AND:2"}));
}

TEST_F(Trav, AReplacedNodeIsWalkedInItsPlace) {
  SQLOP* t = AndOfTwo();
  SQLOP* repl = N("NEW", SQL_LOR, {L("p"), L("q")});
  V got;
  SQLTRV trv{gcb, t, -3, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    got.push_back(Visit(trv, n));
    if (n->code == SQL_CEQ && trv.dir == SQL_TRV_ENTER) {
      // Both calls are needed: sqlset changes the tree, sqltrst points the running traversal at
      // the new node. NEW gets no entering visit, as CEQ:1 was already given for that place; p, q
      // and NEW:2 follow.
      sqlset(gcb, t, 0, repl);
      sqltrst(gcb, repl);
    }
  }
  EXPECT_EQ(got, (V{"AND:1", "CEQ:1", "p:1", "q:1", "NEW:2", "CGT:1", "b:1", "2:1", "CGT:2", "AND:2"}));
}

TEST_F(Trav, ParentsAncestorsAndDepth) {
  SQLOP* t = AndOfTwo();
  SQLTRV trv{gcb, t, -1, 0};
  SQLOP* n = sqltrav(&trv);
  SQLOP* up = t;
  int32_t idx = 9;
  sqlup(gcb, &up, &idx);
  EXPECT_EQ(up, nullptr) << "the start node's parent is the separator";
  EXPECT_EQ(sqltlvl(gcb), 0);
  SQLOP** entry = nullptr;
  // Depth -1 asks for the start node. The result is its distance from the current node: 0 here, 2
  // once the walk has reached b.
  EXPECT_EQ(sqlstkpeek(gcb, -1, &entry), 0);
  EXPECT_EQ(*entry, t);
  // Stops with AND, CGT and b on the stack, the state that the checks below rely on.
  while ((n = sqltrav(&trv)) && Label(n) != "b") {
  }
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(sqltlvl(gcb), 2);
  sqlup(gcb, &up, &idx);
  EXPECT_EQ(Label(up), "CGT");
  EXPECT_EQ(idx, 0);
  sqlupn(gcb, 2, &up, &idx);
  EXPECT_EQ(up, t);
  EXPECT_EQ(idx, 1) << "b's grandparent is reading its child 1";
  sqlupn(gcb, 3, &up, &idx);
  EXPECT_EQ(up, nullptr) << "the separator";
  // One step beyond the separator there is no frame: the node is null again, and now the index is
  // -1.
  sqlupn(gcb, 4, &up, &idx);
  EXPECT_EQ(up, nullptr);
  EXPECT_EQ(idx, -1);
  EXPECT_EQ(sqlstkpeek(gcb, 1, &entry), 1);
  EXPECT_EQ(Label(*entry), "CGT");
  EXPECT_EQ(sqlstkpeek(gcb, -1, &entry), 2);
  EXPECT_EQ(*entry, t);
  EXPECT_EQ(sqlstkpeek(gcb, 9, &entry), -1);
  while (sqltrav(&trv)) {
  }
  sqlup(gcb, &up, &idx);
  EXPECT_EQ(up, nullptr);
}

TEST_F(Trav, DeepTreesGrowTheStacksBy30) {
  // 61 levels: 60 NOTs over a leaf.
  SQLOP* t = L("leaf");
  for (int i = 0; i < 60; ++i) t = N("NOT", SQL_LNOT, {t});
  int deepest = 0, visits = 0;
  SQLTRV trv{gcb, t, -3, 0};
  std::vector<int> lens;
  while (SQLOP* n = sqltrav(&trv)) {
    ++visits;
    if (n->code == SQL_LITN) deepest = sqltlvl(gcb);
    if (lens.empty() || lens.back() != gcb->trav.len) lens.push_back(gcb->trav.len);
  }
  EXPECT_EQ(deepest, 60);
  // Each NOT is entered and left and the leaf is visited once: 121 visits.
  EXPECT_EQ(visits, 60 * 2 + 1);
  // 61 levels and the separator need 62 frames, too many for 60, so the stack has to grow a second
  // time.
  EXPECT_EQ(lens, (std::vector<int>{30, 60, 90}));
  EXPECT_EQ(gcb->trav.top, -1);
}

// Stacks that cannot grow abandon the statement; the old stacks stay the
// block's.
void WalkAll(void* arg) {
  auto* trv = static_cast<SQLTRV*>(arg);
  while (sqltrav(trv)) {
  }
}

TEST_F(Trav, StacksThatCannotGrowAbandonTheStatement) {
  SQLOP* t = L("leaf");
  for (int i = 0; i < 40; ++i) t = N("NOT", SQL_LNOT, {t});
  // The thread's pool: its block's, or the manager's default pool.
  auto* lcb = vvgcb.lcbkeymade ? static_cast<VVLCB*>(pthread_getspecific(vvgcb.lcbkey)) : nullptr;
  // Changing this pool pointer makes the growth draw on the dry pool; slot remembers which of the
  // two places must be restored.
  XMPOOL** slot = lcb ? &lcb->pool : &xminit()->defpool;
  XMPOOL* own = *slot;
  XMPOOL* dry = xmpoolc(1024, 0, 0);
  ASSERT_NE(dry, nullptr);
  SQLOP** stack = gcb->trav.rstack;
  SQLTRV trv{gcb, t, -1, 0};
  *slot = dry;
  xmalloc(dry, 900, 0);  // too little room left for 60 frames
  // The original pool goes back right after the abandoned walk and before the dry one is
  // destroyed, so that no later allocation turns to a destroyed pool.
  int rc = sqltest::UnderAbort(WalkAll, &trv);
  *slot = own;
  xmpoold(dry);
  EXPECT_EQ(rc, SQL_RC_NOMEM);
  EXPECT_EQ(gcb->preprc & SQL_PRE_NOMEM, SQL_PRE_NOMEM);
  EXPECT_EQ(gcb->trav.len, 30);
  EXPECT_EQ(gcb->trav.rstack, stack);
  // The abandoned walk never unwound its frames, so the idle values are put back by hand.
  gcb->trav.top = -1;
  gcb->trav.dir = 0;
}

TEST_F(Trav, AnInnerTraversalLeavesTheOuterAsItWas) {
  SQLOP* outer = AndOfTwo();
  SQLOP* other = N("X", SQL_LOR, {L("x1"), N("Y", SQL_LAND, {L("y1"), L("y2")})});
  V plain = Walk(outer, 7);
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "ended with sqltxit" : "run to its end");
    V got, inner;
    SQLTRV trv{gcb, outer, -7, 0};
    while (SQLOP* n = sqltrav(&trv)) {
      got.push_back(Visit(trv, n));
      // A leaf gets one visit even in mode 7, so the inner walk runs once for each outer one.
      if (Label(n) != "a") continue;
      int32_t top = gcb->trav.top;
      SQLTRV in{gcb, other, -2, 0};
      while (SQLOP* m = sqltrav(&in)) {
        inner.push_back(Visit(in, m));
        EXPECT_EQ(gcb->trav.dir, 2);
        if (cut && Label(m) == "y1") {
          // Leaving the loop before null needs sqltxit: it drops the inner frames and brings back
          // the outer mode, checked below as the old top and dir 7.
          sqltxit(gcb);
          break;
        }
      }
      EXPECT_EQ(gcb->trav.top, top);
      EXPECT_EQ(gcb->trav.dir, 7);
    }
    EXPECT_EQ(got, plain);
    V want = cut ? V{"x1:2", "y1:2"} : V{"x1:2", "y1:2", "y2:2", "Y:2", "X:2"};
    EXPECT_EQ(inner, want);
    EXPECT_EQ(gcb->trav.top, -1);
    EXPECT_EQ(gcb->trav.dir, 0);
  }
}

}  // namespace sqltrav_test
