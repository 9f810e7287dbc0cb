// Index trees: coverage and composite keys, the split and the pruning
// against index minima and maxima, opened indexes and key parts, keys and
// the odometer, and segment (EVAL1), batch (EVAL3) and whole-table (EVAL4)
// evaluation over a recording fake index.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hsnls.h"
#include "testkit.h"
#include "whfakeix.h"

namespace whidx_test {

using namespace whtest;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new WhEnv);

// The short builders from here to InSet give each case its clause as a nested WhNode tree, which
// IxPlan encodes and hands to whinit.
WhNode Op(int code, std::vector<WhNode> kids) { return WhOp(code, std::move(kids)); }
WhNode Set(std::vector<WhNode> kids) { return WhOp(SQL_SET, std::move(kids)); }
WhNode Nums(std::vector<double> v) {
  // One number leaf is made per value, so Nums({1, 3}) is an SQL_SET node with two children. InSet
  // below builds a set with a single child instead.
  std::vector<WhNode> k;
  for (double d : v) k.push_back(WhNum(d));
  return Set(std::move(k));
}
WhNode In(WhNode col, std::vector<double> v) { return Op(SQL_IN, {std::move(col), Nums(v)}); }
WhNode Nin(WhNode col, std::vector<double> v) { return Op(SQL_NIN, {std::move(col), Nums(v)}); }
WhNode Cmp(int code, WhNode col, double d) { return Op(code, {std::move(col), WhNum(d)}); }
// Membership in a value set made by the statement (one set leaf of numbers).
WhNode InSet(WhNode col, std::vector<double> v) {
  // The whole list travels in the nums of one SQL_SETN leaf, so the set has one child however many
  // values there are. This exercises another path than In, whose members are separate literals.
  WhNode leaf;
  leaf.code = SQL_SETN;
  leaf.nums = std::move(v);
  return Op(SQL_IN, {std::move(col), Set({std::move(leaf)})});
}

// One planning over the table, ended with the object.
struct IxPlan {
  // Both results start at -1, so a case that expects 0 cannot pass on a value whinit did not set.
  hs_int32_t rc = -1;
  int32_t flags = -1;
  // Passed to whinit by address, so it carries the requested thread count in and may be changed by
  // the call.
  int32_t threads = 4;
  // Owned by this object and ended by the destructor, unless Take has given it up.
  WH_HANDLE* wh = nullptr;
  std::string trace;
  IxPlan(IxTable& t, const WhNode& clause, int32_t iflags = 0, bool traced = false,
         WH_HANDLE* prev = nullptr, int32_t nthreads = 4, hs_nlsenv_t* targ = nullptr) {
    std::string bytes = WhEncode(clause);
    char* buf = nullptr;
    size_t len = 0;
    // An untraced planning passes a null trace stream. A traced one writes to memory, so the cases
    // can search the text.
    FILE* fp = traced ? open_memstream(&buf, &len) : nullptr;
    threads = nthreads;
    // The previous plan goes in through the same pointer that receives the new one. Its ownership
    // passes to whinit, which is why callers pass the result of Take and not a handle that another
    // IxPlan would end as well.
    wh = prev;
    rc = whinit(targ, bytes.data(), (int64_t)bytes.size(), &t.fid, iflags, &threads, &flags, fp, 0,
                nullptr, nullptr, nullptr, &wh);
    if (fp) {
      // The stream must be closed before buf and len are read, since open_memstream brings them up
      // to date on a flush or a close. The buffer then belongs to the caller and is freed here.
      fclose(fp);
      trace.assign(buf, len);
      free(buf);
    }
  }
  ~IxPlan() {
    // A failed planning leaves the handle null, as does Take, and then there is nothing to end.
    if (wh) {
      EXPECT_EQ(whterm(wh), 0);
    }
  }
  IxPlan(const IxPlan&) = delete;
  IxPlan& operator=(const IxPlan&) = delete;
  // Gives the handle up (to hand it to the next planning).
  WH_HANDLE* Take() {
    // The member is cleared before the handle is returned, so the destructor does not end a plan
    // that now belongs to someone else.
    WH_HANDLE* h = wh;
    wh = nullptr;
    return h;
  }
};

// A null node gives null, so a search that found nothing can be passed straight on, as
// IdxName(Pred(...)) does.
wh_node_t* Info(SQLOP* n) { return n ? (wh_node_t*)n->nodeinfo : nullptr; }

// The first node of the tree (depth first) that satisfies the test.
SQLOP* Find(SQLOP* t, const std::function<bool(SQLOP*)>& f) {
  // An absent tree is searched like an empty one. Cases rely on this when they look for a
  // predicate in wh->tree or wh->xtree and one of the two is null.
  if (!t) return nullptr;
  if (f(t)) return t;
  // Codes up to SQL_LFHI are leaves, so the walk ends here and does not read a child count from a
  // node that has none.
  if (t->code <= SQL_LFHI) return nullptr;
  for (int32_t i = 0; i < t->u.node.narg; i++)
    if (SQLOP* r = Find(get_child(t, i), f)) return r;
  return nullptr;
}
// The predicate on column `col` with operator `code`.
SQLOP* Pred(SQLOP* t, int code, int32_t col) {
  // The column must be the first child, which is how the builders above place it. With several
  // matches the first one depth first is returned, so a clause with two equalities on x needs
  // get_child instead.
  return Find(t, [&](SQLOP* n) {
    if (n->code != code || n->u.node.narg < 1) return false;
    SQLOP* c = get_child(n, 0);
    return c && c->code == SQL_NAME && c->u.vleaf.nvar0 == col;
  });
}
std::string IdxName(SQLOP* n) {
  // No node, no node information and no chosen index all come out as an empty name, so a table of
  // cases can write "" for a predicate that no index answers.
  const DA_KEYSTR* k = Info(n) ? Info(n)->idx.xkeystr : nullptr;
  return k ? std::string(k->name->name, (size_t)k->name->len) : "";
}

// Rows 1 to 10: x = row number (so x = r in row r), y = 10 * r.
void Fill(IxTable& t, FakeIndexDef* d) {
  // Covers the rows the table was made with. Values go in as decimal text, one per key column in
  // index order: row 3 of an index on (x, y) gets "3" and "30".
  for (int r = 1; r <= (int)t.xoe.numobs; r++) {
    std::vector<std::string> v;
    for (int32_t c : d->cols) v.push_back(std::to_string(c == 1 ? r : 10 * r));
    t.Row(d, r, v);
  }
}

// ------------------------------------------------------------- coverage
TEST(IxCoverage, OrOfIndexedAndUnindexedStaysInTheRowTree) {
  IxTable t;
  t.Index("IX", {1});
  // An index on x cannot find the rows that match by y = 2 alone, so one branch without an index
  // keeps the whole OR in the row tree.
  IxPlan p(t, Op(SQL_LOR, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, Y(), 2)}));
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.flags, WH_ALL | WH_EVAL2);
  EXPECT_EQ(p.wh->xtree, nullptr);
  ASSERT_NE(p.wh->tree, nullptr);
  EXPECT_EQ(p.wh->tree->code, SQL_LOR);
  EXPECT_EQ(Info(p.wh->tree)->idx.status, WH_XST_NONE);
}

// The counterpart of the case above: with an index for each branch, the two lists of rows together
// answer the OR and no row tree is left.
TEST(IxCoverage, OrOfIndexedEqualitiesGoesToTheIndexTree) {
  IxTable t;
  t.Index("IX", {1});
  t.Index("IY", {3});
  IxPlan p(t, Op(SQL_LOR, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, Y(), 2)}));
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.flags, WH_ALL | WH_EVAL1 | WH_XTREE);
  EXPECT_EQ(p.wh->tree, nullptr);
  ASSERT_NE(p.wh->xtree, nullptr);
  EXPECT_EQ(p.wh->xtree->code, SQL_LOR);
  EXPECT_EQ(Info(p.wh->xtree)->idx.status, WH_XST_ALL);
  // Each branch reads its own index, so two are opened.
  EXPECT_EQ(t.opens, 2);
}

// x = 1 and y = 2 under the indexes of each case.
TEST(IxCoverage, CompositeTable) {
  struct Case {
    const char* what;
    // Column numbers in key order: 1 is x, 2 is s, 3 is y, 4 is z and 5 is t.
    std::vector<std::vector<int32_t>> indexes;  // named I0, I1, ... in order
    // Whether x and y are joined into one composite key.
    bool used;
    std::string xindex;  // the index x's predicate reads
  };
  // The two equalities fill 2 of 2, 2 of 4 and 2 of 5 key columns. With single-column indexes at
  // hand the four-column index is still preferred, while the five-column one is passed over and
  // each predicate reads its own single index.
  std::vector<Case> cases = {
      {"(x, y) alone", {{1, 3}}, true, "I0"},
      {"singles and (x, y, z, s)", {{1}, {3}, {1, 3, 4, 2}}, true, "I2"},
      {"singles and (x, y, z, s, t)", {{1}, {3}, {1, 3, 4, 2, 5}}, false, "I0"},
  };
  for (const Case& c : cases) {
    IxTable t;
    for (size_t i = 0; i < c.indexes.size(); i++) t.Index("I" + std::to_string(i), c.indexes[i]);
    IxPlan p(t, Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, Y(), 2)}));
    ASSERT_EQ(p.rc, 0) << c.what;
    EXPECT_EQ(p.wh->tree, nullptr) << c.what << ": both go to the index tree";
    ASSERT_NE(p.wh->xtree, nullptr) << c.what;
    // Both predicates are looked up in the index tree, and the assertion below must hold before
    // their node information is dereferenced.
    SQLOP* x = Pred(p.wh->xtree, SQL_CEQ, 1);
    SQLOP* y = Pred(p.wh->xtree, SQL_CEQ, 3);
    ASSERT_TRUE(x && y) << c.what;
    wh_idx_t* xi = &Info(x)->idx;
    wh_idx_t* yi = &Info(y)->idx;
    EXPECT_EQ(IdxName(x), c.xindex) << c.what;
    EXPECT_EQ(xi->status, WH_XST_ALL) << c.what;
    EXPECT_TRUE(xi->flags & WH_IDXF_CLAIMED) << c.what;
    EXPECT_TRUE(yi->flags & WH_IDXF_CLAIMED) << c.what;
    if (c.used) {
      // The head is the predicate on the index's first column. It carries the key for both, with
      // its nodes in the order of the index's columns.
      EXPECT_TRUE(xi->flags & WH_IDXF_HEAD) << c.what;
      EXPECT_EQ(xi->key.ncnt, 2) << c.what;
      EXPECT_EQ(xi->key.nodes[0], x);
      EXPECT_EQ(xi->key.nodes[1], y);
      // Two numeric parts of 8 bytes each.
      EXPECT_EQ(xi->key.len, 16);
      // The other predicate is answered through the head's key, so it has status PART and no key
      // nodes of its own.
      EXPECT_EQ(yi->status, WH_XST_PART) << c.what;
      EXPECT_EQ(yi->key.ncnt, 0);
      EXPECT_EQ(t.opens, 1) << c.what << ": only the head opens an index";
    } else {
      // Without a composite, each predicate is claimed with a one-part key and opens its own
      // index, hence two opens.
      EXPECT_FALSE(xi->flags & WH_IDXF_HEAD) << c.what;
      EXPECT_EQ(xi->key.ncnt, 1);
      EXPECT_EQ(yi->status, WH_XST_ALL);
      EXPECT_EQ(IdxName(y), "I1");
      EXPECT_EQ(t.opens, 2);
    }
  }
}

// z = 3 and y = 2 and x = 1 with indexes (z, y) and (x, z): once (z, y)
// is z's key, (x, z) may not take z over, or y would be left unanswered.
TEST(IxCoverage, CompositeDoesNotTakeAnotherCompositesHead) {
  IxTable t;
  t.Index("IZY", {4, 3});
  t.Index("IXZ", {1, 4});
  // The clause names z first and x last, so the composite on (z, y) is settled before (x, z) is
  // considered.
  IxPlan p(t, Op(SQL_LAND, {Cmp(SQL_CEQ, Z(), 3), Cmp(SQL_CEQ, Y(), 2), Cmp(SQL_CEQ, X(), 1)}));
  ASSERT_EQ(p.rc, 0);
  ASSERT_NE(p.wh->xtree, nullptr);
  SQLOP* z = Pred(p.wh->xtree, SQL_CEQ, 4);
  SQLOP* y = Pred(p.wh->xtree, SQL_CEQ, 3);
  SQLOP* x = Pred(p.wh->xtree, SQL_CEQ, 1);
  ASSERT_TRUE(x && y && z);
  EXPECT_TRUE(Info(z)->idx.flags & WH_IDXF_HEAD);
  EXPECT_EQ(IdxName(z), "IZY");
  ASSERT_EQ(Info(z)->idx.key.ncnt, 2);
  EXPECT_EQ(Info(z)->idx.key.nodes[1], y);
  // y's part takes 8 bytes and z's the other 4, so a key's length follows the columns and is not 8
  // times their number.
  EXPECT_EQ(Info(z)->idx.key.len, 12);
  EXPECT_EQ(Info(y)->idx.status, WH_XST_PART);
  // x still uses IXZ, but with a key of its first column alone. All three predicates stay answered
  // by an index.
  EXPECT_FALSE(Info(x)->idx.flags & WH_IDXF_HEAD);
  EXPECT_EQ(Info(x)->idx.key.ncnt, 1);
  EXPECT_EQ(IdxName(x), "IXZ");
}

// An index description naming one column twice makes no composite key.
TEST(IxCoverage, IndexNamingAColumnTwice) {
  IxTable t;
  t.Index("IXX", {1, 1});
  // Both equalities are on x, so each could fill either part of the key (x, x). Joining them must
  // be refused, and each keeps a key of one part.
  IxPlan p(t, Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, X(), 2)}));
  ASSERT_EQ(p.rc, 0);
  ASSERT_NE(p.wh->xtree, nullptr);
  for (int i = 0; i < 2; i++) {
    wh_idx_t* x = &Info(get_child(p.wh->xtree, i))->idx;
    EXPECT_FALSE(x->flags & WH_IDXF_HEAD);
    EXPECT_EQ(x->key.ncnt, 1);
  }
}

TEST(IxCoverage, CompositeCandidatesOrder) {
  // Four candidates are linked through next in array order, the last one ending the list, and only
  // then sorted.
  std::vector<WH_C4C> c(4);
  int32_t cnt[4] = {2, 2, 1, 3}, len[4] = {16, 12, 8, 30};
  for (int i = 0; i < 4; i++) {
    c[(size_t)i].matchcnt = cnt[i];
    c[(size_t)i].matchlen = len[i];
    c[(size_t)i].next = i < 3 ? &c[(size_t)i + 1] : nullptr;
  }
  // The sort gets the address of the head because it relinks the list: here the first entry
  // becomes the one that was last.
  WH_C4C* head = &c[0];
  bsort_c4clist(&head);
  std::vector<std::pair<int32_t, int32_t>> got;
  for (WH_C4C* p = head; p; p = p->next) got.push_back({p->matchcnt, p->matchlen});
  // More matched columns come first, and among equals the shorter match. So (2, 12) goes before
  // (2, 16), and (3, 30) leads in spite of its length.
  std::vector<std::pair<int32_t, int32_t>> want = {{3, 30}, {2, 12}, {2, 16}, {1, 8}};
  EXPECT_EQ(got, want);
}

TEST(IxCoverage, LiteralsOfTheOtherKindUseNoIndex) {
  IxTable t;
  t.Index("IX", {1});
  t.Index("IS", {2});
  // A character literal against a numeric column, a number against a
  // character column: the row tree applies them.
  for (WhNode c : {Op(SQL_CEQ, {X(), WhText("5")}), Op(SQL_CEQ, {S(), WhNum(5)}),
                   Op(SQL_IN, {X(), Set({WhNum(1), WhText("A")})})}) {
    // In the third clause one member of the wrong kind is enough to keep the entire list from the
    // index.
    IxPlan p(t, c);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.flags, WH_ALL | WH_EVAL2);
    EXPECT_EQ(p.wh->xtree, nullptr);
  }
  // Counted over all three plans: an index that is not used is not opened either.
  EXPECT_EQ(t.opens, 0);
}

TEST(IxCoverage, ExcludedIndexesAndNoIndexPlanning) {
  IxTable t;
  t.Index("IX", {1});
  {
    // This plan ends with the block, so the table has no plan left when the next one is made.
    IxPlan p(t, Cmp(SQL_CEQ, X(), 1), WH_IF_NOINDEX);
    EXPECT_EQ(p.flags, WH_ALL | WH_EVAL2);
  }
  std::string bytes = WhEncode(Cmp(SQL_CEQ, X(), 1));
  // The excluded name is in lower case and the index is "IX", so a match depends on comparing
  // without regard to case.
  U_SNAME ex{};
  ex.len = 2;
  memcpy(ex.name, "ix", 2);
  int32_t threads = 2, flags = 0;
  WH_HANDLE* wh = nullptr;
  ASSERT_EQ(whinit(nullptr, bytes.data(), (int64_t)bytes.size(), &t.fid, 0, &threads, &flags, nullptr,
                   1, &ex, nullptr, nullptr, &wh),
            0);
  EXPECT_EQ(flags, WH_ALL | WH_EVAL2) << "an excluded index (names compared ignoring case)";
  // This handle was made without IxPlan, so it has to be ended by hand.
  EXPECT_EQ(whterm(wh), 0);
  EXPECT_EQ(t.opens, 0);
}

// An index the planner may not count (key flag 0x40 not set) is no
// candidate: the predicate stays in the row tree, so the plan is the row
// scan a table without that index gets, and another index of the column
// may still serve.
TEST(IxCoverage, IndexWithoutPlannerFlagLeavesTheRowScan) {
  struct Ix {
    const char* name;
    std::vector<int32_t> cols;
    // Passed to Index as the key flags. The cases use 0, 0x20 and 0x1 for indexes without the 0x40
    // bit.
    uint32_t keyflags;
  };
  struct Case {
    const char* what;
    WhNode clause;
    std::vector<Ix> indexes;
    std::string xindex;  // the index x's predicate reads; empty: x in the row tree
    bool yindexed;       // y's predicate in the index tree
  };
  // The OR and the AND differ although their indexes are the same. In the OR, x's branch has no
  // usable index, so y's branch stays in the row tree with it. In the AND, y = 2 can go to the
  // index tree alone and x = 1 is left for the rows.
  std::vector<Case> cases = {
      {"x = 1", Cmp(SQL_CEQ, X(), 1), {{"IX", {1}, 0}}, "", false},
      {"x < 4", Cmp(SQL_CLT, X(), 4), {{"IX", {1}, 0x20}}, "", false},
      {"x in (1, 3)", In(X(), {1, 3}), {{"IX", {1}, 0x1}}, "", false},
      {"x = 1 or y = 2", Op(SQL_LOR, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, Y(), 2)}),
       {{"IX", {1}, 0}, {"IY", {3}, 0x40}}, "", false},
      {"x = 1 and y = 2", Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, Y(), 2)}),
       {{"IX", {1}, 0}, {"IY", {3}, 0x40}}, "", true},
      {"x = 1 and y = 2, composite", Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, Y(), 2)}),
       {{"IXY", {1, 3}, 0}}, "", false},
      {"x = 1, a wider index that may be counted", Cmp(SQL_CEQ, X(), 1),
       {{"IX", {1}, 0}, {"IXY", {1, 3}, 0x40}}, "IXY", false},
  };
  for (const Case& c : cases) {
    IxTable t;
    for (const Ix& i : c.indexes) t.Index(i.name, i.cols, i.keyflags);
    IxPlan p(t, c.clause);
    ASSERT_EQ(p.rc, 0) << c.what;
    // The operator to search for is the clause's own for a single predicate. For AND and OR it is
    // an equality, since their x branch is written as one in the table.
    int xcode = c.clause.code == SQL_LAND || c.clause.code == SQL_LOR ? SQL_CEQ : c.clause.code;
    EXPECT_EQ(IdxName(Pred(p.wh->xtree, xcode, 1)), c.xindex) << c.what;
    // The predicate must be in exactly one place: in the row tree when no index name is expected,
    // and gone from it otherwise.
    EXPECT_EQ(Pred(p.wh->tree, xcode, 1) != nullptr, c.xindex.empty()) << c.what;
    EXPECT_EQ(Pred(p.wh->xtree, SQL_CEQ, 3) != nullptr, c.yindexed) << c.what;
    if (c.xindex.empty() && !c.yindexed) {
      // Nothing for the indexes: the same plan as without any index.
      IxTable none;
      // The same clause is planned over a table without indexes, and flags and printed row tree
      // must agree. This shows that the unusable index leaves no mark on the plan.
      IxPlan scan(none, c.clause);
      ASSERT_EQ(scan.rc, 0) << c.what;
      EXPECT_EQ(p.flags, scan.flags) << c.what;
      EXPECT_EQ(p.flags, WH_ALL | WH_EVAL2) << c.what;
      EXPECT_EQ(p.wh->xtree, nullptr) << c.what;
      EXPECT_EQ(Say(p.wh->tree), Say(scan.wh->tree)) << c.what;
      EXPECT_EQ(t.opens, 0) << c.what;
    }
  }
}

// ---------------------------------------------------------------- pruning
TEST(IxPrune, MinimumAndMaximumOfTheIndex) {
  struct Case {
    const char* what;
    WhNode clause;
    int32_t flags;
  };
  // With x between 1 and 3, a predicate no value can meet gives WH_FALSE and one that every value
  // meets gives WH_TRUE. An excluded end matters: above 3 up to 9 leaves nothing, while 0 up to
  // but not including 3 would drop the value 3, so it must still be evaluated. In an AND a true
  // part falls away, leaving y > 1 for the rows, and a false part decides the whole.
  std::vector<Case> cases = {
      {"x = 5 over 1..3", Cmp(SQL_CEQ, X(), 5), WH_FALSE},
      {"x = 2 over 1..3", Cmp(SQL_CEQ, X(), 2), WH_ALL | WH_EVAL1 | WH_XTREE},
      {"x > 0 over 1..3", Cmp(SQL_CGT, X(), 0), WH_TRUE},
      {"x > 0 and y > 1", Op(SQL_LAND, {Cmp(SQL_CGT, X(), 0), Cmp(SQL_CGT, Y(), 1)}),
       WH_ALL | WH_EVAL2},
      {"x = 5 and y > 1", Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 5), Cmp(SQL_CGT, Y(), 1)}), WH_FALSE},
      {"x from 5 (excluded) to 9", Op(SQL_IN, {X(), Set({Op(SQL_RANH, {WhNum(5), WhNum(9)})})}),
       WH_FALSE},
      {"x from 3 (excluded) to 9", Op(SQL_IN, {X(), Set({Op(SQL_RANH, {WhNum(3), WhNum(9)})})}),
       WH_FALSE},
      {"x from 0 to 3", Op(SQL_IN, {X(), Set({Op(SQL_RANB, {WhNum(0), WhNum(3)})})}), WH_TRUE},
      {"x from 0 to 3 (excluded)", Op(SQL_IN, {X(), Set({Op(SQL_RANL, {WhNum(0), WhNum(3)})})}),
       WH_ALL | WH_EVAL1 | WH_XTREE},
      {"x in (7, 9)", In(X(), {7, 9}), WH_FALSE},
  };
  for (const Case& c : cases) {
    IxTable t;
    // Bit 0x40 makes the index a candidate and 0x20 lets its minimum and maximum be used. The next
    // test uses 0x200 for the same purpose.
    FakeIndexDef* d = t.Index("IX", {1}, 0x40 | 0x20);
    t.MinMax(d, "1", "3");
    IxPlan p(t, c.clause, 0, true);
    ASSERT_EQ(p.rc, 0) << c.what;
    EXPECT_EQ(p.flags, c.flags) << c.what << std::hex << " got 0x" << p.flags;
    if (c.flags == WH_FALSE) {
      // The trace is checked as well, so that the FALSE is known to come from the index tree.
      EXPECT_NE(p.trace.find("whinit: INDEX tree evaluated to FALSE\n"), std::string::npos) << c.what;
    }
  }
}

TEST(IxPrune, TraceOfAPrunedNode) {
  IxTable t;
  FakeIndexDef* d = t.Index("IX", {1}, 0x40 | 0x200);
  t.MinMax(d, "1", "3");
  IxPlan p(t, Cmp(SQL_CEQ, X(), 5), 0, true);
  EXPECT_EQ(p.flags, WH_FALSE);
  EXPECT_NE(p.trace.find("whinit: pruning INDEX node which is trivially FALSE"), std::string::npos)
      << p.trace;
  EXPECT_NE(p.trace.find("whinit returns: FALSE\n"), std::string::npos);
  // The clause is decided from the minimum and maximum alone, before any index is opened.
  EXPECT_EQ(t.opens, 0);
}

TEST(IxPrune, ListKeepsItsMembersInsideTheRange) {
  IxTable t;
  FakeIndexDef* d = t.Index("IX", {1}, 0x40 | 0x20);
  t.MinMax(d, "1", "3");
  // 0 lies below the minimum 1 and 9 above the maximum 3, so both are dropped from the list. Only
  // 2 is left, which makes one key to probe instead of three.
  IxPlan p(t, In(X(), {0, 2, 9}));
  ASSERT_EQ(p.rc, 0);
  ASSERT_NE(p.wh->xtree, nullptr);
  SQLOP* list = get_child(p.wh->xtree, 1);
  ASSERT_EQ(list->u.node.narg, 1);
  EXPECT_EQ(get_child(list, 0)->u.nleaf.nbr, 2);
  EXPECT_EQ(Info(p.wh->xtree)->idx.key.permutations, 1);
}

TEST(IxPrune, WithoutMinimumAndMaximumNothingIsPruned) {
  IxTable t;
  FakeIndexDef* d = t.Index("IX", {1}, 0x40);  // neither 0x20 nor 0x200
  t.MinMax(d, "1", "3");
  IxPlan p(t, Cmp(SQL_CEQ, X(), 5));
  // 5 is still outside 1..3, but without either flag the stored range does not count, so the plan
  // has to probe the index.
  EXPECT_EQ(p.flags, WH_ALL | WH_EVAL1 | WH_XTREE);
}

// ------------------------------------------------------------ key parts
TEST(IxKeys, CharacterKeyParts) {
  // The key part functions are called on hand-made nodes here, with an empty handle in place of a
  // plan.
  WH_HANDLE h{};
  SQLOP* lit = nullptr;
  ASSERT_EQ(get_node(&lit), 0);
  lit->code = SQL_LITC;
  strcpy(lit->u.cleaf.string, "AB");
  // The literal points at its own inline buffer, so the second strcpy below changes the value
  // without setting the pointer again. The length has to be set each time.
  lit->u.cleaf.c = lit->u.cleaf.string;
  lit->u.cleaf.leng = 2;
  ASSERT_EQ(addcharkeypart(&h, lit, 5), 0);
  // A value shorter than the column is filled up with blanks, as the column's values are: 2
  // characters and 3 blanks.
  EXPECT_EQ(std::string((char*)Info(lit)->normkeypart, 5), "AB   ");
  strcpy(lit->u.cleaf.string, "ABCDEFG");
  lit->u.cleaf.leng = 7;
  ASSERT_EQ(addcharkeypart(&h, lit, 5), 0);
  EXPECT_EQ(std::string((char*)Info(lit)->normkeypart, 5), "ABCDE") << "cut to the column";
  EXPECT_EQ(free_tree(&lit, nullptr), 0);

  // A value set: one slot per value.
  SQLOP* set = nullptr;
  ASSERT_EQ(get_node(&set), 0);
  set->code = SQL_SETC;
  // The longest value has 3 characters, so each slot takes 3 + 1 bytes and the two values need 8
  // of the 9 bytes allocated.
  set->u.setleaf.len = 3;
  set->u.setleaf.num = 2;
  set->u.setleaf.p = calloc(1, 9);
  // Values in slots of len + 1 bytes, each ended by a zero byte.
  memcpy(set->u.setleaf.p, "AB\0\0XYZ\0", 8);
  ASSERT_EQ(addsjcharkeypart(&h, set, 4), 0);
  EXPECT_EQ(Info(set)->normkeylen, 4);
  // The key parts lie one after the other, normkeylen bytes each. The zero bytes of the source
  // slots do not survive: "AB" gets two blanks and "XYZ" one.
  EXPECT_EQ(std::string((char*)Info(set)->normkeypart, 8), "AB  XYZ ");
  EXPECT_EQ(free_tree(&set, nullptr), 0);
}

TEST(IxKeys, CharacterKeyOfAPlan) {
  IxTable t;
  t.Index("IS", {2});
  IxPlan p(t, Op(SQL_CEQ, {S(), WhText("AB")}));
  ASSERT_EQ(p.rc, 0);
  ASSERT_NE(p.wh->xtree, nullptr);
  SQLOP* lit = get_child(p.wh->xtree, 1);
  EXPECT_EQ(std::string((char*)Info(lit)->normkeypart, 10), "AB        ");
  int32_t nk = 0;
  // Thread 3 is the last of the 4 that IxPlan asks for by default. No member positions are passed,
  // which is allowed because this key contains no list.
  ASSERT_EQ(whmakeidxkey(p.wh->xtree, 3, nullptr, &nk), 0);
  EXPECT_EQ(nk, 1);
  // The key is built in the area of the thread that asked for it, so threads do not overwrite each
  // other's keys.
  EXPECT_EQ(std::string((char*)Info(p.wh->xtree)->idx.key.tsm[3].keybuf, 10), "AB        ");
}

TEST(IxKeys, OdometerOverTwoLists) {
  IxTable t(4, 10);
  FakeIndexDef* d = t.Index("IXY", {1, 3});
  Fill(t, d);
  // y is 10 times the row number, so none of the 6 keys exists. Every combination is still probed,
  // which is what the case is after.
  IxPlan p(t, Op(SQL_LAND, {In(X(), {1, 2}), In(Y(), {3, 4, 5})}));
  ASSERT_EQ(p.rc, 0);
  ASSERT_NE(p.wh->xtree, nullptr);
  SQLOP* head = Pred(p.wh->xtree, SQL_IN, 1);
  wh_idxkey_t* k = &Info(head)->idx.key;
  EXPECT_EQ(k->setcnt, 2);
  // 2 values of x times 3 values of y.
  EXPECT_EQ(k->permutations, 6);
  ix_list_t list = nullptr;
  ASSERT_EQ(wheval1(p.wh, 0, 1, &list), 0);
  EXPECT_EQ(list, nullptr) << "no row has y = 3, 4 or 5";
  std::vector<IxCall> calls = t.Calls("initseg");
  ASSERT_EQ(calls.size(), 6u);
  // The last key part turns fastest: y runs through 3, 4, 5 before x moves from 1 to 2.
  double xs[6] = {1, 1, 1, 2, 2, 2}, ys[6] = {3, 4, 5, 3, 4, 5};
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(calls[i].key, NumKey(xs[i]) + NumKey(ys[i])) << i;
    EXPECT_EQ(calls[i].op, IX_EQ);
    // The flag is 1 as long as another probe follows and 0 for the sixth, the last.
    EXPECT_EQ(calls[i].cache, i < 5 ? 1 : 0) << i;
    EXPECT_EQ(calls[i].thr, 1);
    // The probe names a segment by its first row, so segment 0 with 4 rows a segment is 1.
    EXPECT_EQ(calls[i].segment, 1);
  }
}

TEST(IxKeys, PermutationsAndMemberLimits) {
  IxTable t;
  t.Index("IXY", {1, 3});
  // Planned for 3 threads, so the threads are numbered 0 to 2.
  IxPlan p(t, Op(SQL_LAND, {In(X(), {1, 2, 3}), In(Y(), {4, 5, 6, 7})}), 0, false, nullptr, 3);
  ASSERT_EQ(p.rc, 0);
  SQLOP* head = Pred(p.wh->xtree, SQL_IN, 1);
  ASSERT_NE(head, nullptr);
  wh_idxkey_t* k = &Info(head)->idx.key;
  EXPECT_EQ(k->setcnt, 2);
  // 3 members times 4 members.
  EXPECT_EQ(k->permutations, 12);
  ASSERT_EQ(k->numthreads, 3);
  for (int32_t thr = 0; thr < 3; thr++) {
    wh_idxset_t* sp = (wh_idxset_t*)k->tsm[thr].setptrs;
    ASSERT_NE(sp, nullptr);
    // maxii is the highest position and not the count: 3 members give 2, and 4 members give 3.
    EXPECT_EQ(sp[0].maxii, 2);
    EXPECT_EQ(sp[1].maxii, 3);
  }
  // Member positions are needed, and must name a member.
  int32_t nk = 0;
  EXPECT_EQ(whmakeidxkey(head, 0, nullptr, &nk), WH_RC_KEY);
  // The first number of a pair is the position wanted, the second the last one there is. Position
  // 4 is past y's last position 3, so the key is refused.
  wh_idxset_t bad[2] = {{0, 2}, {4, 3}};
  EXPECT_EQ(whmakeidxkey(head, 0, bad, &nk), WH_RC_KEY);
  // Positions count from 0: 2 picks the third of (1, 2, 3) and 3 the fourth of (4, 5, 6, 7), which
  // gives the key (3, 7).
  wh_idxset_t ok[2] = {{2, 2}, {3, 3}};
  ASSERT_EQ(whmakeidxkey(head, 2, ok, &nk), 0);
  EXPECT_EQ(std::string((char*)k->tsm[2].keybuf, 16), NumKey(3) + NumKey(7));
  EXPECT_EQ(whmakeidxkey(head, 3, ok, &nk), WH_RC_INVALID) << "a thread beyond the plan's";
}

TEST(IxKeys, RangeInTheSecondKeyPartIsRefused) {
  IxTable t;
  t.Index("IXY", {1, 3});
  IxPlan p(t, Op(SQL_LAND, {In(X(), {1, 2}), In(Y(), {3, 4})}));
  ASSERT_EQ(p.rc, 0);
  SQLOP* head = Pred(p.wh->xtree, SQL_IN, 1);
  // The list is the second child of y's predicate. It is altered after planning, so the key code
  // itself meets the range.
  SQLOP* ylist = get_child(Pred(p.wh->xtree, SQL_IN, 3), 1);
  // Make y's first member a range.
  SQLOP *r = nullptr, *lo = nullptr, *hi = nullptr;
  ASSERT_EQ(get_node(&r), 0);
  ASSERT_EQ(get_node(&lo), 0);
  ASSERT_EQ(get_node(&hi), 0);
  r->code = SQL_RANB;
  lo->code = hi->code = SQL_LITN;
  lo->u.nleaf.nbr = 3;
  hi->u.nleaf.nbr = 9;
  ASSERT_EQ(set_child(r, 0, lo), 0);
  ASSERT_EQ(set_child(r, 1, hi), 0);
  // The replaced literal has to be fetched first. Once set_child has put the range in its place
  // the tree no longer leads to it, and the test must free it itself.
  SQLOP* old = get_child(ylist, 0);
  ASSERT_EQ(set_child(ylist, 0, r), 0);
  ASSERT_EQ(free_tree(&old, nullptr), 0);
  // Position 0 in both lists asks for x = 1 together with the new range 3 to 9. A range has no
  // single value to put into the second part of a key.
  wh_idxset_t sp[2] = {{0, 1}, {0, 1}};
  int32_t nk = 0;
  EXPECT_EQ(whmakeidxkey(head, 0, sp, &nk), WH_RC_KEY);
  // Through EVAL1 the refusal ends the segment's evaluation.
  ix_list_t list = nullptr;
  EXPECT_EQ(wheval1(p.wh, 0, 0, &list), WH_RC_KEY);
  EXPECT_EQ(list, nullptr);
}

// ------------------------------------------------------------------ EVAL1
TEST(IxEval1, SegmentWithoutIndexTree) {
  // 4 rows a segment and 10 rows: segment 0 is rows 1 to 4, segment 1 is 5 to 8, and segment 2 is
  // 9 and 10.
  IxTable t(4, 10);
  // The handle holds nothing but the file, so there is no index tree and each segment's list is
  // that of its existing rows.
  WH_HANDLE h{};
  h.fid = &t.fid;
  ix_list_t list = nullptr;
  ASSERT_EQ(wheval1(&h, 2, 0, &list), 0);
  EXPECT_EQ(Rows(list), (std::vector<hs_obsno_t>{9, 10}));
  // A list handed out belongs to the caller, so each one is released before the pointer is used
  // again.
  ixfreel(list);
  t.Delete(10);
  ASSERT_EQ(wheval1(&h, 2, 0, &list), 0);
  EXPECT_EQ(Rows(list), (std::vector<hs_obsno_t>{9}));
  ixfreel(list);
  ASSERT_EQ(wheval1(&h, 0, 0, &list), 0);
  EXPECT_EQ(Rows(list), (std::vector<hs_obsno_t>{1, 2, 3, 4}));
  ixfreel(list);
  // Segment 3 would begin at row 13. That is answered with status 0 and no list, not with an
  // error.
  ASSERT_EQ(wheval1(&h, 3, 0, &list), 0);
  EXPECT_EQ(list, nullptr) << "past the table";
  EXPECT_EQ(wheval1(nullptr, 0, 0, &list), WH_RC_ARGS);
  EXPECT_EQ(wheval1(&h, 0, 0, nullptr), WH_RC_ARGS);
}

struct Eval1Case {
  const char* what;
  WhNode clause;
  // Segments count from 0.
  int64_t segno;
  std::vector<hs_obsno_t> rows;
  // Its size also fixes how many probes there must be.
  std::vector<int32_t> caches;  // of the initseg probes, in order
};

TEST(IxEval1, Segments) {
  // Where rows are excluded, the result is what remains of the segment's existing rows. In segment
  // 1, rows 5 to 8, not in (5, 6) leaves 7 and 8, and the deleted row 8 goes too. For x = 3 and y
  // > 0 there is one probe, since only x has an index.
  std::vector<Eval1Case> cases = {
      {"x = 3", Cmp(SQL_CEQ, X(), 3), 0, {3}, {0}},
      {"x = 99 finds nothing", Cmp(SQL_CEQ, X(), 99), 0, {}, {0}},
      {"x in (1, 2, 3)", In(X(), {1, 2, 3}), 0, {1, 2, 3}, {1, 1, 0}},
      // The index may keep what it read for the members that follow.
      {"x in a value set (1, 2, 3, 99)", InSet(X(), {1, 2, 3, 99}), 0, {1, 2, 3}, {1, 1, 1, 0}},
      {"x in a value set (6) in segment 1", InSet(X(), {6}), 1, {6}, {0}},
      {"x not in (5, 6), row 8 deleted", Nin(X(), {5, 6}), 1, {7}, {1, 0}},
      {"x ne 6, row 8 deleted", Cmp(SQL_CNE, X(), 6), 1, {5, 7}, {0}},
      {"x < 3", Cmp(SQL_CLT, X(), 3), 0, {1, 2}, {0}},
      {"x >= 3 in segment 2", Cmp(SQL_CGE, X(), 3), 2, {9, 10}, {0}},
      {"x = 3 and y > 0 (y unindexed)", Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 3), Cmp(SQL_CGT, Y(), 0)}), 0,
       {3}, {0}},
      {"x = 1 or x = 4", Op(SQL_LOR, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, X(), 4)}), 0, {1, 4}, {0, 0}},
      {"x > 1 and x < 4", Op(SQL_LAND, {Cmp(SQL_CGT, X(), 1), Cmp(SQL_CLT, X(), 4)}), 0, {2, 3}, {0, 0}},
  };
  for (const Eval1Case& c : cases) {
    IxTable t(4, 10);
    FakeIndexDef* d = t.Index("IX", {1});
    Fill(t, d);
    // Deleted after the index is filled and before the plan is made. Only the cases over segment 1
    // can notice it.
    t.Delete(8);
    IxPlan p(t, c.clause);
    ASSERT_EQ(p.rc, 0) << c.what;
    ASSERT_TRUE(p.flags & WH_EVAL1) << c.what;
    ix_list_t list = nullptr;
    ASSERT_EQ(wheval1(p.wh, c.segno, 2, &list), 0) << c.what;
    // No match is told by a null list and status 0, so callers have to expect null before they
    // read a list.
    if (c.rows.empty()) {
      EXPECT_EQ(list, nullptr) << c.what << ": an empty list is not handed out";
    } else {
      EXPECT_EQ(Rows(list), c.rows) << c.what;
    }
    ixfreel(list);
    std::vector<IxCall> calls = t.Calls("initseg");
    ASSERT_EQ(calls.size(), c.caches.size()) << c.what;
    for (size_t i = 0; i < calls.size(); i++) {
      EXPECT_EQ(calls[i].cache, c.caches[i]) << c.what << " probe " << i;
      // The index is given the segment's first row: segment 1 becomes 1 * 4 + 1 = 5 and segment 2
      // becomes 9.
      EXPECT_EQ(calls[i].segment, c.segno * 4 + 1) << c.what;
      EXPECT_EQ(calls[i].thr, 2) << c.what;
    }
  }
}

TEST(IxEval1, CompareCodesOfTheProbes) {
  struct Case {
    int code;
    int32_t op;
  };
  for (Case c : std::vector<Case>{{SQL_CEQ, IX_EQ}, {SQL_CNE, IX_NE}, {SQL_CLT, IX_LT},
                                  {SQL_CLE, IX_LE}, {SQL_CGT, IX_GT}, {SQL_CGE, IX_GE}}) {
    IxTable t(4, 10);
    Fill(t, t.Index("IX", {1}));
    IxPlan p(t, Cmp(c.code, X(), 5));
    ix_list_t list = nullptr;
    ASSERT_EQ(wheval1(p.wh, 1, 0, &list), 0) << c.code;
    ixfreel(list);
    std::vector<IxCall> calls = t.Calls("initseg");
    // Each comparison takes one probe with the value as its key. This includes not equal, which is
    // passed to the index as IX_NE and not split into two ranges.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, c.op) << c.code;
    EXPECT_EQ(calls[0].key, NumKey(5));
  }
}

TEST(IxEval1, RangeMembers) {
  struct Case {
    int code;
    int32_t lo, hi;
    std::vector<hs_obsno_t> rows;
  };
  // Rows are those of segment 1, where x is 5 to 8. RANB keeps both ends of 5 to 7, RANL drops the
  // upper, RANH the lower and RANN both.
  std::vector<Case> cases = {{SQL_RANB, IX_GE, IX_LE, {5, 6, 7}},
                             {SQL_RANL, IX_GE, IX_LT, {5, 6}},
                             {SQL_RANH, IX_GT, IX_LE, {6, 7}},
                             {SQL_RANN, IX_GT, IX_LT, {6}}};
  for (const Case& c : cases) {
    IxTable t(4, 10);
    Fill(t, t.Index("IX", {1}));
    // The value 1 lies in segment 0, so it adds no row here. It is there to make a second member
    // follow the range.
    IxPlan p(t, Op(SQL_IN, {X(), Set({Op(c.code, {WhNum(5), WhNum(7)}), WhNum(1)})}));
    ASSERT_EQ(p.rc, 0);
    ix_list_t list = nullptr;
    ASSERT_EQ(wheval1(p.wh, 1, 0, &list), 0);
    EXPECT_EQ(Rows(list), c.rows) << c.code;
    ixfreel(list);
    std::vector<IxCall> pn = t.Calls("pnt");
    // A range takes one pnt call with both bounds, while the single value after it goes through
    // initseg.
    ASSERT_EQ(pn.size(), 1u);
    EXPECT_EQ(pn[0].op, c.lo);
    EXPECT_EQ(pn[0].op2, c.hi);
    EXPECT_EQ(pn[0].key, NumKey(5));
    EXPECT_EQ(pn[0].key2, NumKey(7));
    EXPECT_EQ(pn[0].cache, 1) << "a further member follows";
    std::vector<IxCall> is = t.Calls("initseg");
    ASSERT_EQ(is.size(), 1u);
    EXPECT_EQ(is[0].cache, 0);
  }
}

TEST(IxEval1, PreevaluatedNodes) {
  for (int code : {SQL_CEQ, SQL_CNE}) {
    IxTable t(4, 10);
    Fill(t, t.Index("IX", {1}));
    IxPlan p(t, Cmp(code, X(), 3));
    ASSERT_EQ(p.rc, 0);
    wh_node_t* w = Info(p.wh->xtree);
    // Marks the node as already evaluated, so wheval1 has to ask for the prepared result and not
    // probe the index.
    w->idx.didpreeval = 1;
    // The state holds one row number, 3, and the expected lists are built from that row.
    w->idx.preevalpvt = malloc(sizeof(hs_obsno_t));
    *(hs_obsno_t*)w->idx.preevalpvt = 3;
    ix_list_t list = nullptr;
    ASSERT_EQ(wheval1(p.wh, 0, 1, &list), 0);
    std::vector<hs_obsno_t> want = {3};
    // Segment 0 is rows 1 to 4, and without row 3 that leaves 1, 2 and 4.
    if (code == SQL_CNE) want = {1, 2, 4};
    EXPECT_EQ(Rows(list), want) << "not equal: the list is complemented within the segment";
    ixfreel(list);
    EXPECT_TRUE(t.Calls("initseg").empty());
    std::vector<IxCall> c = t.Calls("preevallist");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].thr, 1);
    EXPECT_EQ(c[0].segment, 1);
  }
}

TEST(IxEval1, IndexFailureIsTrapped) {
  IxTable t(4, 10);
  Fill(t, t.Index("IX", {1}));
  IxPlan p(t, In(X(), {1, 2, 3}));
  // Set after planning, so the plan succeeds and the failure comes from the first probe.
  t.fail_initseg = IX_RC_FAIL;
  // Taken just before the failing call and compared after it: a trap on the way must give back the
  // pairs it had taken.
  int64_t before = FreePairs();
  // The trap writes its message to standard output, which is captured here so that its text can be
  // checked.
  testkit::CaptureStdout out;
  ix_list_t list = nullptr;
  EXPECT_EQ(wheval1(p.wh, 0, 0, &list), WH_RC_TRAP);
  std::string log = out.Finish();
  EXPECT_EQ(list, nullptr);
  EXPECT_NE(log.find("WH-subsystem error trap in wheval1 at "), std::string::npos) << log;
  EXPECT_EQ(FreePairs(), before);
}

// A failure by which the index says its file is damaged keeps the index's
// status, so that the request can answer it with the table's name; any
// other failure of the index layer is the WHERE's trap.
TEST(IxEval1, IndexDamageKeepsTheIndexStatus) {
  // The first four codes come back unchanged, and the last two are turned into WH_RC_TRAP.
  const struct {
    hs_int32_t ix, where;
  } cases[] = {
      {(hs_int32_t)0x80000517, (hs_int32_t)0x80000517},  // a segment's tree could not be read
      {(hs_int32_t)0x80000512, (hs_int32_t)0x80000512},  // a tree could not be opened
      {(hs_int32_t)0x8000052a, (hs_int32_t)0x8000052a},  // a value's segments do not hold together
      {(hs_int32_t)0x8000051f, (hs_int32_t)0x8000051f},  // the file ends before what it holds
      {IX_RC_FAIL, WH_RC_TRAP},
      {IX_RC_NOMEM, WH_RC_TRAP},
  };
  for (const auto& c : cases) {
    IxTable t(4, 10);
    Fill(t, t.Index("IX", {1}));
    IxPlan p(t, In(X(), {1, 2, 3}));
    t.fail_initseg = c.ix;
    // Captured so that the trap messages stay out of the test's own output. Their text is not
    // checked here.
    testkit::CaptureStdout out;
    ix_list_t list = nullptr;
    EXPECT_EQ(wheval1(p.wh, 0, 0, &list), c.where) << std::hex << c.ix;
    out.Finish();
    EXPECT_EQ(list, nullptr);
  }
}

// EVAL1 threads at once over the segments of one plan.
TEST(IxEval1, ThreadsShareThePlan) {
  IxTable t(4, 40);
  Fill(t, t.Index("IX", {1}));
  std::vector<double> vals;
  // 1, 4, 7 and so on up to 40, which is 14 values spread over the 10 segments.
  for (int v = 1; v <= 40; v += 3) vals.push_back(v);
  // The plan must be made for as many threads as will use it, since each thread builds its keys in
  // an area of its own.
  IxPlan p(t, In(X(), vals), 0, false, nullptr, 4);
  ASSERT_EQ(p.rc, 0);
  // One slot per thread, sized before the threads start. Each thread writes to its own slot only,
  // so no lock is needed, and the slots are read after the joins.
  std::vector<std::vector<hs_obsno_t>> got(4);
  std::vector<hs_int32_t> rcs(4, 0);
  std::vector<std::thread> th;
  for (int32_t k = 0; k < 4; k++) {
    th.emplace_back([&, k] {
      // Segments are dealt out in turn: thread 0 takes 0, 4 and 8, thread 1 takes 1, 5 and 9,
      // thread 2 takes 2 and 6, and thread 3 takes 3 and 7.
      for (int64_t seg = k; seg < 10; seg += 4) {
        ix_list_t list = nullptr;
        hs_int32_t rc = wheval1(p.wh, seg, k, &list);
        // The status is kept and checked after the join, and a later success does not hide an
        // earlier failure.
        if (rc != 0) rcs[(size_t)k] = rc;
        for (hs_obsno_t r : Rows(list)) got[(size_t)k].push_back(r);
        ixfreel(list);
      }
    });
  }
  for (auto& x : th) x.join();
  std::vector<hs_obsno_t> all;
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(rcs[(size_t)k], 0);
    all.insert(all.end(), got[(size_t)k].begin(), got[(size_t)k].end());
  }
  // The rows were gathered thread by thread, not in row order, so they are sorted before they are
  // compared.
  std::sort(all.begin(), all.end());
  std::vector<hs_obsno_t> want;
  for (double v : vals) want.push_back((hs_obsno_t)v);
  EXPECT_EQ(all, want);
}

// --------------------------------------------------------- EVAL3 and EVAL4
// x = 1 in rows 1-3, nothing for 2, x = 3 in rows 4-11.
struct BatchTable : IxTable {
  FakeIndexDef* d;
  BatchTable() : IxTable(4, 11) {
    // The definition is kept so that the rows can be entered under it. 11 rows at 4 a segment make
    // three segments, the last with 3 rows.
    d = Index("IX", {1});
    for (int r = 1; r <= 11; r++) Row(d, r, {r <= 3 ? "1" : "3"});
  }
};

TEST(IxEval3, BatchesUntilRewind) {
  BatchTable t;
  IxPlan p(t, In(X(), {1, 2, 3}), WH_IF_EVAL34);
  ASSERT_EQ(p.rc, 0);
  ASSERT_TRUE(p.flags & WH_EVAL4) << std::hex << p.flags;
  // This plan is an EVAL4 one, so the test points eval3 at the index tree itself in order to run
  // wheval3 on a list.
  p.wh->eval3 = p.wh->xtree;
  hs_obsno_t rows[10];
  std::vector<int32_t> counts;
  for (int i = 0; i < 4; i++) {
    // Room for rows going in, number of rows found coming out, so it has to be set again before
    // each call.
    int32_t n = 10;
    ASSERT_EQ(wheval3(p.wh, i == 0, rows, nullptr, &n), 0);
    counts.push_back(n);
    if (i == 0) {
      EXPECT_EQ(std::vector<hs_obsno_t>(rows, rows + 10),
                (std::vector<hs_obsno_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    }
  }
  // 11 rows match: 10 fill the first batch and 1 is left. After that the answer stays 0 with a
  // good status, so the end may be asked for more than once.
  EXPECT_EQ(counts, (std::vector<int32_t>{10, 1, 0, 0}));
  int32_t n = 10;
  ASSERT_EQ(wheval3(p.wh, 1, rows, nullptr, &n), 0);
  EXPECT_EQ(n, 10) << "a rewind starts over";
  std::vector<IxCall> sets = t.Calls("gsetpnt");
  ASSERT_GE(sets.size(), 3u);
  // An equal value is read as a range from the value to itself. The 2 that no row has gets its
  // call like the others.
  for (size_t i = 0; i < 3; i++) {
    double v[3] = {1, 2, 3};
    EXPECT_EQ(sets[i].key, NumKey(v[i]));
    EXPECT_EQ(sets[i].key2, NumKey(v[i]));
    EXPECT_EQ(sets[i].op, IX_GE);
    EXPECT_EQ(sets[i].op2, IX_LE);
  }
  // Bounds are handed to the index.
  IX_BOUNDS_T b{2, 5};
  n = 10;
  ASSERT_EQ(wheval3(p.wh, 1, rows, &b, &n), 0);
  // The bounds are row numbers, both included: 2 and 3 hold x = 1, 4 and 5 hold x = 3, and the
  // other matching rows are left out.
  EXPECT_EQ(std::vector<hs_obsno_t>(rows, rows + n), (std::vector<hs_obsno_t>{2, 3, 4, 5}));
}

TEST(IxEval3, RangesOfTheComparisons) {
  struct Case {
    int code;
    // For a comparison with one open side, the index gets -1 as that side's operator and an empty
    // key.
    int32_t lo, hi;  // -1: no bound
  };
  std::vector<Case> cases = {{SQL_CEQ, IX_GE, IX_LE}, {SQL_CLT, -1, IX_LT}, {SQL_CLE, -1, IX_LE},
                             {SQL_CGT, IX_GT, -1},    {SQL_CGE, IX_GE, -1}};
  for (const Case& c : cases) {
    BatchTable t;
    IxPlan p(t, Cmp(c.code, X(), 5), WH_IF_EVAL34, true);
    ASSERT_EQ(p.rc, 0);
    ASSERT_TRUE(p.flags & (WH_EVAL3 | WH_EVAL4)) << c.code;
    // Only the equality's plan is pinned to EVAL3. For the others either of the two flags will do.
    if (c.code == SQL_CEQ) {
      EXPECT_EQ(p.flags, WH_ALL | WH_EVAL3 | WH_XTREE);
      EXPECT_EQ(p.wh->eval3, p.wh->xtree);
      EXPECT_NE(p.trace.find("whinit returns: ALL EVAL3\n"), std::string::npos) << p.trace;
    }
    // Makes wheval3 usable also where the plan came out as EVAL4. What rows it finds does not
    // matter here, only the range it asks for.
    p.wh->eval3 = p.wh->xtree;
    hs_obsno_t rows[4];
    int32_t n = 4;
    ASSERT_EQ(wheval3(p.wh, 1, rows, nullptr, &n), 0);
    std::vector<IxCall> sets = t.Calls("gsetpnt");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].op, c.lo) << c.code;
    EXPECT_EQ(sets[0].op2, c.hi) << c.code;
    EXPECT_EQ(sets[0].key, c.lo < 0 ? "" : NumKey(5));
    EXPECT_EQ(sets[0].key2, c.hi < 0 ? "" : NumKey(5));
  }
}

TEST(IxEval3, ArgumentsAndStates) {
  BatchTable t;
  IxPlan p(t, Cmp(SQL_CEQ, X(), 3), WH_IF_EVAL34);
  hs_obsno_t rows[4];
  int32_t n = 4;
  EXPECT_EQ(wheval3(nullptr, 1, rows, nullptr, &n), WH_RC_ARGS);
  WH_HANDLE h{};
  // An empty handle has no eval3 node, which counts as a bad argument. A node without an open
  // index, tried next, has a status of its own.
  EXPECT_EQ(wheval3(&h, 1, rows, nullptr, &n), WH_RC_ARGS);
  SQLOP* node = p.wh->eval3;
  ASSERT_NE(node, nullptr);
  // The open index is set aside and put back below, so that the plan still has it when it is
  // ended.
  IX_INDEX_T* ix = Info(node)->idx.ixh;
  Info(node)->idx.ixh = nullptr;
  EXPECT_EQ(wheval3(p.wh, 1, rows, nullptr, &n), WH_RC_NOIDX);
  Info(node)->idx.ixh = ix;
  // wheval4 on a plan without EVAL4.
  ix_list_t list = nullptr;
  EXPECT_EQ(wheval4(p.wh, &list), WH_RC_NOIDX);
  EXPECT_EQ(list, nullptr);
}

TEST(IxEval4, WholeTableList) {
  BatchTable t;
  // No row has x = 7, and 1 and 3 between them cover all 11 rows, so the list must be the whole
  // table.
  IxPlan p(t, Op(SQL_LOR, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, X(), 3), Cmp(SQL_CEQ, X(), 7)}),
           WH_IF_EVAL34);
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.flags, WH_ALL | WH_EVAL4 | WH_XTREE);
  EXPECT_EQ(t.opens, 1) << "the three nodes share one open index";
  int opened = 0;
  for (int i = 0; i < 3; i++)
    if (Info(get_child(p.wh->xtree, i))->idx.flags & WH_IDXF_OPENED) opened++;
  // Of the nodes that share the index, one alone carries the opened flag, so the index has a
  // single owner to close it.
  EXPECT_EQ(opened, 1);
  ix_list_t list = nullptr;
  ASSERT_EQ(wheval4(p.wh, &list), 0);
  std::vector<hs_obsno_t> want;
  for (int r = 1; r <= 11; r++) want.push_back(r);
  EXPECT_EQ(Rows(list), want);
  ixfreel(list);
  std::vector<IxCall> gets = t.Calls("ggetpnt");
  ASSERT_FALSE(gets.empty());
  // In the records of ggetpnt the cache field holds the size of the batch.
  EXPECT_EQ(gets[0].cache, 100) << "batches of 100 rows";
}

// Pre-evaluation states of nodes that share an index are released while
// the index is still open, whatever the order of the nodes.
TEST(IxEval4, PreevalStatesGoBeforeTheSharedIndex) {
  BatchTable t;
  WH_HANDLE* wh = nullptr;
  {
    IxPlan p(t, Op(SQL_LOR, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, X(), 3)}), WH_IF_EVAL34);
    ASSERT_EQ(p.flags, WH_ALL | WH_EVAL4 | WH_XTREE);
    for (int i = 0; i < 2; i++) Info(get_child(p.wh->xtree, i))->idx.preevalpvt = malloc(8);
    // The plan is taken out so that whterm can be called and checked here and not in a destructor.
    wh = p.Take();
  }
  ASSERT_EQ(whterm(wh), 0);
  std::vector<IxCall> c = t.Calls("preevalcln");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].cache, 0);
  EXPECT_EQ(c[1].cache, 0);
  // Two nodes used the index, but it is closed once.
  EXPECT_EQ(t.closes, 1);
}

TEST(IxEval4, MoreThanTwentyFiveIndexesOpenTheRestPrivately) {
  IxTable t;
  t.Index("IX", {1});
  IxPlan p(t, Cmp(SQL_CEQ, X(), 1), WH_IF_EVAL34);
  ASSERT_EQ(p.rc, 0);
  // A second node naming the same index, while the shared array is full.
  SQLOP* node = nullptr;
  ASSERT_EQ(get_node(&node), 0);
  // The node names the same index as the plan's own node, so a second open shows that the index
  // was not shared.
  Info(node)->idx.xkeystr = Info(p.wh->xtree)->idx.xkeystr;
  wh_xarr_t full[WH_MAXSHARED];
  DA_KEYSTR other{};
  U_SNAME oname{};
  oname.len = 5;
  memcpy(oname.name, "OTHER", 5);
  other.name = &oname;
  // Every entry is for another index, so a search of the array finds nothing to share.
  for (auto& e : full) e = {&other, nullptr};
  int32_t cnt = WH_MAXSHARED;
  // Set by hand so that chk4openx treats the plan as one for whole-table evaluation.
  p.wh->call_flags |= WH_EVAL4;
  ASSERT_EQ(chk4openx(p.wh, node, 0, &cnt, full), 0);
  // The full array is left as it is, and the node keeps the index it opened for itself.
  EXPECT_EQ(cnt, WH_MAXSHARED);
  EXPECT_TRUE(Info(node)->idx.flags & WH_IDXF_OPENED);
  EXPECT_EQ(t.opens, 2);
  // Below 25 the index is shared from then on.
  cnt = 3;
  SQLOP* again = nullptr;
  ASSERT_EQ(get_node(&again), 0);
  Info(again)->idx.xkeystr = Info(p.wh->xtree)->idx.xkeystr;
  ASSERT_EQ(chk4openx(p.wh, again, 0, &cnt, full), 0);
  EXPECT_EQ(cnt, 4);
  EXPECT_EQ(full[3].handle, Info(again)->idx.ixh);
  EXPECT_EQ(free_tree(&node, nullptr), 0);
  EXPECT_EQ(free_tree(&again, nullptr), 0);
  // Freeing a node that opened an index closes it. The index of the plan itself is still open here
  // and ends with the plan.
  EXPECT_EQ(t.closes, 2);
}

// ------------------------------------------------------------ re-planning
TEST(IxPlanning, SameEval3IndexIsHandedOver) {
  BatchTable t;
  IxPlan first(t, Cmp(SQL_CEQ, X(), 3), WH_IF_EVAL34);
  ASSERT_EQ(first.rc, 0);
  ASSERT_EQ(t.opens, 1);
  // Take leaves the first object empty, so the previous plan is ended once, by this planning.
  IxPlan second(t, Cmp(SQL_CEQ, X(), 1), WH_IF_EVAL34, true, first.Take());
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(t.opens, 1) << "not opened again";
  EXPECT_EQ(t.closes, 0) << "the previous plan's end leaves it open";
  EXPECT_NE(second.trace.find("whinit returns: ALL EVAL3(reuse)\n"), std::string::npos)
      << second.trace;
  // The duty to close the index has moved to the new plan with the index itself.
  EXPECT_TRUE(Info(second.wh->eval3)->idx.flags & WH_IDXF_OPENED);
  hs_obsno_t rows[8];
  int32_t n = 8;
  ASSERT_EQ(wheval3(second.wh, 1, rows, nullptr, &n), 0);
  // The index handed over must serve the new value: x = 1 is in rows 1 to 3, although it was
  // opened for x = 3.
  EXPECT_EQ(n, 3);
  // Another index is opened anew.
  t.Index("IY", {3});
  IxPlan third(t, Cmp(SQL_CEQ, Y(), 1), WH_IF_EVAL34, true, second.Take());
  ASSERT_EQ(third.rc, 0);
  EXPECT_EQ(t.opens, 2);
  // The previous plan's index is of no use to a predicate on y, so it is closed.
  EXPECT_EQ(t.closes, 1);
  EXPECT_EQ(third.trace.find("EVAL3(reuse)"), std::string::npos);
}

TEST(IxPlanning, OpenFailureIsTrapped) {
  IxTable t;
  t.Index("IX", {1});
  t.fail_open = IX_RC_FAIL;
  int64_t before = FreePairs();
  testkit::CaptureStdout out;
  // Only x has an index, so the failing open comes from that part of the clause while y > 1 is
  // meant for the rows.
  IxPlan p(t, Op(SQL_LAND, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CGT, Y(), 1)}));
  std::string log = out.Finish();
  EXPECT_EQ(p.rc, WH_RC_TRAP);
  EXPECT_EQ(p.flags, 0);
  // A failed planning hands out no handle, so the caller has nothing to end.
  EXPECT_EQ(p.wh, nullptr);
  EXPECT_NE(log.find("WH-subsystem error trap in whinit at "), std::string::npos) << log;
  EXPECT_GE(FreePairs(), before);
}

TEST(IxPlanning, SegmentListAndResynch) {
  BatchTable t;
  IxPlan p(t, Cmp(SQL_CEQ, X(), 3), WH_IF_EVAL34);
  // Starts as a pointer that is not null, so the check below shows that the call itself sets it.
  ix_list_t seg = (ix_list_t)1;
  ASSERT_EQ(whgetseglist(p.wh, &seg), 0);
  EXPECT_EQ(seg, nullptr);
  EXPECT_EQ(whgetseglist(nullptr, &seg), WH_RC_ARGS);
  EXPECT_EQ(whsyncx(nullptr, 0, nullptr), WH_RC_ARGS);
  EXPECT_EQ(whsyncx(p.wh, 0, nullptr), 0) << "EVAL3 resynchronises its index";
  EXPECT_EQ(t.resynchs, 1);
  // EVAL4: only the named indexes.
  IxPlan q(t, Op(SQL_LOR, {Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, X(), 3)}), WH_IF_EVAL34);
  ASSERT_TRUE(q.flags & WH_EVAL4);
  // Two entries of 8 bytes: a 2-byte length, then the name filled up with blanks to 6.
  char names[16] = {};
  int16_t len = 2;
  memcpy(names, &len, 2);
  memcpy(names + 2, "IY    ", 6);
  memcpy(names + 8, &len, 2);
  memcpy(names + 10, "IX    ", 6);
  // A count of 1 shows the call IY alone. No node of this plan uses it, so the number of
  // resynchronisations stays at 1.
  EXPECT_EQ(whsyncx(q.wh, 1, names), 0);
  EXPECT_EQ(t.resynchs, 1);
  EXPECT_EQ(whsyncx(q.wh, 2, names), 0);
  EXPECT_EQ(t.resynchs, 3) << "both nodes";
  // With EVAL4 an empty list of names is refused, whereas the EVAL3 plan above accepted it.
  EXPECT_EQ(whsyncx(q.wh, 0, names), WH_RC_ARGS);
  // Neither EVAL3 nor EVAL4.
  IxPlan r(t, Cmp(SQL_CEQ, X(), 3));
  EXPECT_EQ(whsyncx(r.wh, 1, names), WH_RC_NOIDX);
}

// ---------------------------------------------------------- transcoding
class IxTranscoding : public ::testing::Test {
 protected:
  void SetUp() override {
    hsgblinit();
    if (!HSGCB) {
      // Static, because HSGCB goes on pointing at it after this test has ended.
      static HS_GCB block;
      HSGCB = &block;
    }
    // Remembers whether language support was running already, so TearDown ends it only if this
    // fixture started it.
    had_ = HSGCB->nlsgcb != nullptr;
    if (!had_) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    std::string blanks(32, ' ');
    ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, blanks.c_str(), -1, 0, &utf8_), 0);
    ASSERT_EQ(hsnlsgetenv(U_LATIN1_CE, blanks.c_str(), -1, 0, &latin1_), 0);
  }
  void TearDown() override {
    // The environments are released before the support they came from is ended.
    nls_release(utf8_);
    nls_release(latin1_);
    if (!had_) hsnlsterm();
  }
  hs_nlsenv_t* utf8_ = nullptr;
  hs_nlsenv_t* latin1_ = nullptr;
  bool had_ = false;
};

TEST_F(IxTranscoding, KeyPartsInTheTablesEncoding) {
  IxTable t;
  // The table is Latin-1 while the plans below are made with UTF-8 as the statement's encoding, so
  // literals have to be converted before they can be keys.
  t.fid.nlsenv = latin1_;
  t.Index("IS", {2});
  {
    IxPlan p(t, Op(SQL_CEQ, {S(), WhText("caf\xc3\xa9")}), 0, false, nullptr, 2, utf8_);
    ASSERT_EQ(p.rc, 0);
    ASSERT_NE(p.wh->xtree, nullptr);
    SQLOP* lit = get_child(p.wh->xtree, 1);
    // The last letter takes two bytes in UTF-8 and one in Latin-1, so the value is 4 bytes in the
    // key and is followed by 6 blanks up to the column's 10.
    EXPECT_EQ(std::string((char*)Info(lit)->normkeypart, 10), std::string("caf\xe9      ", 10));
  }
  // A value with no Latin-1 form keeps its predicate in the row tree
  // instead of probing the index with a key that means nothing.
  {
    IxPlan p(t, Op(SQL_CEQ, {S(), WhText("\xe2\x82\xac")}), 0, false, nullptr, 2, utf8_);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.flags, WH_ALL | WH_EVAL2);
    EXPECT_EQ(p.wh->xtree, nullptr);
  }
  {
    // The first member could be converted, but the second has no Latin-1 form, and that keeps the
    // whole list in the row tree.
    IxPlan p(t, Op(SQL_IN, {S(), Set({WhText("caf\xc3\xa9"), WhText("\xe2\x82\xac")})}), 0, false,
             nullptr, 2, utf8_);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.wh->xtree, nullptr);
  }
  // Ordered comparisons of a transcoded character column use no index.
  {
    IxPlan p(t, Op(SQL_CGT, {S(), WhText("a")}), 0, false, nullptr, 2, utf8_);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.wh->xtree, nullptr);
  }
  // Of the four plans, only the first had a use for the index.
  EXPECT_EQ(t.opens, 1);
}

}  // namespace whidx_test
