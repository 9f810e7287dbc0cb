// The tree and planner utilities: predicates moved under an AND, subtrees
// copied, temporary names and calculated columns, aggregate tests, function
// argument blocks, settings, step unlinking, join swaps and unique keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "fnc.h"
#include "sqlds.h"
#include "sqltest.h"

namespace sqlutil_test {

// Exercises the tree and planner utilities one at a time on small hand-built trees and records.
// Results are often compared through Shape, which writes a tree as text: inner nodes appear as
// their numeric code, so 221 is LAND, 260 CEQ and 264 CGT. Shape cannot tell two equal trees
// apart, so the tests about copying and swapping compare pointers as well. Settings, counters and
// the step list are shared state in gcb, so a test sets what it needs there before the call. Keys,
// further down, adds indexes with made-up statistics for the unique key search.
class Util : public sqltest::Statement {
 protected:
  // A column leaf of the given tag bits.
  SQLOP* Col(const char* name, uint64_t tag = 0) {
    SQLOP* n = Name(name);
    n->tag = tag;
    return n;
  }
  SQLOP* Cmp(int code, SQLOP* a, SQLOP* b) {
    SQLOP* c = Node(code, {a, b});
    // A comparison carries the tags of both sides: tags 1 and 2 give 3.
    c->tag = a->tag | b->tag;
    return c;
  }
  // The shape of a tree: code names and leaf names.
  std::string Shape(const SQLOP* t) {
    // Leaf codes are sorted out before u.node is read, because a leaf has no child list. Literals
    // are cut to whole numbers, so 2.5 would show as 2, and an empty slot shows as -, which keeps
    // the child positions visible. Cmp(SQL_CEQ, Col("A"), Num(1)) gives 260(A,1).
    if (!t) return "-";
    if (t->code == SQL_NAME) return std::string(t->u.vleaf.name, (size_t)t->u.vleaf.namelen);
    if (t->code == SQL_LITN) return std::to_string((int)t->u.nleaf.nbr);
    if (sqlisleaf(t->code)) return "#" + std::to_string(t->code);
    std::string s = std::to_string(t->code) + "(";
    for (int i = 0; i < t->u.node.narg; ++i) s += (i ? "," : "") + Shape(sqwget(t, i));
    return s + ")";
  }
  // A statistic leaf.
  SQLOP* Stat() {
    SQLOP* t = sqlaloc(gcb, SQL_NULL);
    sqlsymg(gcb, t, 1, 0, nullptr, 1, 0);
    return t;
  }
  // A calculated column leaf for `expr`.
  SQLOP* Calc(SQLOP* expr) { return sqltmx(gcb, expr, nullptr, 0, nullptr, 0); }
};

// ---------------------------------------------------------------- sqlmand

TEST_F(Util, MandMovesPredicatesUnderOneFlatAnd) {
  // Into an empty slot: stored unchanged, the source slot emptied.
  SQLOP* from = Node(SQL_SLCT, {nullptr, nullptr, Cmp(SQL_CEQ, Col("A"), Num(1))});
  SQLOP* to = Node(SQL_SLCT, {nullptr, nullptr, nullptr});
  sqlmand(gcb, from, 2, to, 2);
  EXPECT_EQ(Shape(sqwget(to, 2)), "260(A,1)");
  EXPECT_EQ(sqwget(from, 2), nullptr);
  // Into a slot holding a comparison: LAND(comparison, predicate).
  sqlset(gcb, from, 2, Cmp(SQL_CGT, Col("B"), Num(2)));
  sqlmand(gcb, from, 2, to, 2);
  EXPECT_EQ(Shape(sqwget(to, 2)), "221(260(A,1),264(B,2))");
  // A LAND moved into a LAND: its children appended, the moved node freed.
  SQLOP* moved = Node(SQL_LAND, {Col("C"), Leaf(SQL_NULL), Col("D")});
  sqlset(gcb, from, 2, moved);
  int freed = FreeCount();
  sqlmand(gcb, from, 2, to, 2);
  EXPECT_EQ(Shape(sqwget(to, 2)), "221(260(A,1),264(B,2),C,D)") << "NULL children are left out";
  EXPECT_EQ(FreeCount(), freed + 1);
  // The node itself (-1): nothing is emptied.
  SQLOP* lone = Col("E");
  sqlmand(gcb, lone, -1, to, 2);
  EXPECT_EQ(Shape(sqwget(to, 2)), "221(260(A,1),264(B,2),C,D,E)");
}

TEST_F(Util, MandWithANullSourceChangesNothing) {
  struct Case {
    const char* what;
    bool null_node;
  } cases[] = {{"empty slot", false}, {"NULL node", true}};
  for (const Case& c : cases) {
    // An empty slot and a NULL leaf both mean no predicate, so the target must not become an AND
    // with one of them.
    SQLOP* keep = c.null_node ? Leaf(SQL_NULL) : nullptr;
    SQLOP* from = Node(SQL_SLCT, {nullptr, nullptr, keep});
    SQLOP* to = Node(SQL_SLCT, {nullptr, nullptr, Cmp(SQL_CEQ, Col("A"), Num(1))});
    sqlmand(gcb, from, 2, to, 2);
    EXPECT_EQ(Shape(sqwget(to, 2)), "260(A,1)") << c.what;
    EXPECT_EQ(sqwget(from, 2), keep) << c.what << ": the source keeps what it holds";
  }
  // Into a slot holding a NULL node: the predicate is stored.
  SQLOP* to = Node(SQL_SLCT, {Leaf(SQL_NULL)});
  SQLOP* from = Node(SQL_SLCT, {Col("P")});
  sqlmand(gcb, from, 0, to, 0);
  EXPECT_EQ(Shape(sqwget(to, 0)), "P");
}

// ---------------------------------------------------------------- names

TEST_F(Util, TemporaryNamesWrapAfterNineHundredNinetyNine) {
  std::vector<std::string> names;
  // The name is read by its length of 8. Its number has three digits, so the 1000th name ends in
  // 000 and the 1001st in 001.
  for (int i = 0; i < 1000; ++i) names.emplace_back(sqltemp(gcb, 'A'), 8);
  EXPECT_EQ(names[0], "#TEMA001");
  EXPECT_EQ(names[998], "#TEMA999");
  EXPECT_EQ(names[999], "#TEMA000");
  EXPECT_EQ(std::string(sqltemp(gcb, 'V'), 8), "#TEMV001");
}

TEST_F(Util, CalculatedColumnsWithAWrappedNameStayApart) {
  SQLOP* e1 = Num(1);
  SQLOP* e2 = Num(2);
  SQLOP* first = Calc(e1);
  gcb->tmpn = 1000;  // the next name repeats the first
  SQLOP* second = Calc(e2);
  const SQLSYM* s1 = first->u.symleaf.sym;
  const SQLSYM* s2 = second->u.symleaf.sym;
  ASSERT_EQ(std::string(s1->name, 8), "#TEMA001");
  ASSERT_EQ(std::string(s2->name, 8), "#TEMA001");
  EXPECT_NE(s1, s2) << "symbols are kept apart by their numbers, not their names";
  EXPECT_EQ(s1->u.asgn.expr, e1);
  EXPECT_EQ(s2->u.asgn.expr, e2);
  EXPECT_NE(s1->var, s2->var);
}

TEST_F(Util, CalculatedColumnsAreMarkedAndStored) {
  SQLOP* x = sqlaloc(gcb, SQL_CLST);
  SQLOP* expr = Cmp(SQL_AADD, Col("A", 1), Num(1));
  expr->type = -8;
  SQLOP* leaf = sqltmx(gcb, expr, "TOTAL", 5, x, 0);
  EXPECT_EQ(sqwget(x, 0), leaf);
  EXPECT_EQ(leaf->code, SQL_SYM);
  EXPECT_EQ(leaf->u.symleaf.flags & SQL_SYMLF_TEMP, SQL_SYMLF_TEMP);
  EXPECT_EQ(std::string(leaf->u.symleaf.sym->name, 5), "TOTAL");
  EXPECT_EQ(leaf->u.symleaf.sym->symtype, SQL_SYM_ASGN);
  EXPECT_EQ(gcb->anum, 1);
  // Without a name the column takes a temporary one, the first of this test because TOTAL used
  // none up. Unlike sqltmx, sqltmxa stores an assignment of the leaf and its expression in the
  // slot, and not the bare leaf.
  SQLOP* a = sqltmxa(gcb, expr, nullptr, 0, x, 1);
  const SQLOP* asgn = sqwget(x, 1);
  ASSERT_EQ(asgn->code, SQL_ASGN);
  EXPECT_EQ(asgn->u.node.narg, 2);
  EXPECT_EQ(sqwget(asgn, 0), a);
  EXPECT_EQ(sqwget(asgn, 1), expr);
  EXPECT_EQ(std::string(a->u.symleaf.sym->name, 8), "#TEMA001");
  EXPECT_EQ(gcb->anum, 2);
}

TEST_F(Util, SetOperatorNames) {
  struct Case {
    int32_t code;
    const char* name;
  } cases[] = {{100, "UNION"},         {101, "UNION ALL"},  {102, "EXCEPT"},
               {103, "EXCEPT ALL"},    {104, "INTERSECT"},  {105, "INTERSECT ALL"},
               {106, "OUTER UNION"},   {107, "***UNKNOWN SET OPERATOR***"},
               {0, "***UNKNOWN SET OPERATOR***"}};
  for (const Case& c : cases) EXPECT_STREQ(sqlsonm(c.code), c.name) << c.code;
}

// ---------------------------------------------------------------- copies

TEST_F(Util, CopiesAreDeepAndKeepNoStepRecord) {
  SQLOP* src = Node(SQL_SLCT, {Col("A"), nullptr, Cmp(SQL_CEQ, Col("B"), Num(3))});
  src->nodeinfo = src;
  SQLOP* to = Node(SQL_OBJ, {nullptr});
  sqlcpyt(gcb, src, -1, to, 0);
  SQLOP* c = sqwget(to, 0);
  ASSERT_NE(c, src);
  EXPECT_EQ(Shape(c), Shape(src));
  EXPECT_EQ(c->u.node.narg, 3) << "empty slots stay";
  EXPECT_EQ(c->nodeinfo, nullptr);
  // Shape would be equal for shared nodes too, so the pointers are compared at two depths.
  EXPECT_NE(sqwget(c, 2), sqwget(src, 2));
  EXPECT_NE(sqwget(sqwget(c, 2), 0), sqwget(sqwget(src, 2), 0));
  // Many children: the extension blocks are copied too.
  SQLOP* wide = Node(SQL_LAND, {});
  for (int i = 0; i < 30; ++i) sqlset(gcb, wide, -1, Num(i));
  sqlcpyt(gcb, wide, -1, to, 0);
  EXPECT_EQ(Shape(sqwget(to, 0)), Shape(wide));
}

TEST_F(Util, CopyingAnEmptySourceFreesTheTarget) {
  SQLOP* from = Node(SQL_SLCT, {nullptr});
  SQLOP* to = Node(SQL_SLCT, {Cmp(SQL_CEQ, Col("A"), Num(1))});
  int freed = FreeCount();
  sqlcpyt(gcb, from, 0, to, 0);
  EXPECT_EQ(sqwget(to, 0), nullptr);
  EXPECT_EQ(FreeCount(), freed + 3);
}

TEST_F(Util, ASubtreeCopiedOverItselfIsKept) {
  SQLOP* to = Node(SQL_SLCT, {Cmp(SQL_CEQ, Col("A"), Num(1))});
  sqlcpyt(gcb, to, 0, to, 0);
  EXPECT_EQ(Shape(sqwget(to, 0)), "260(A,1)");
  // A child of the old target copied into its place.
  SQLOP* t2 = Node(SQL_SLCT, {Cmp(SQL_CEQ, Col("B"), Num(2))});
  // The source B lies inside the tree being replaced, so it must be copied before that tree is
  // freed.
  sqlcpyt(gcb, sqwget(t2, 0), 0, t2, 0);
  EXPECT_EQ(Shape(sqwget(t2, 0)), "B");
}

TEST_F(Util, InfixOperandsAreLiftedOut) {
  SQLOP* tree = Node(SQL_LAND, {Col("A"), Node(SQL_LAND, {Col("B"), Cmp(SQL_CEQ, Col("C"), Num(1))}), Col("D")});
  SQLOP* out = sqlaloc(gcb, SQL_LAND);
  sqlinfx(gcb, tree, SQL_LAND, out);
  EXPECT_EQ(Shape(out), "221(A,B,260(C,1),D)");
  // Operands are moved and not copied: the source keeps its LAND nodes and slot count, with the
  // slots empty.
  EXPECT_EQ(Shape(tree), "221(-,221(-,-),-)");
}

// ---------------------------------------------------------------- tags

TEST_F(Util, TheSourceOfATag) {
  SQLOP* from = Node(SQL_FROM, {Col("T1", 0x1), nullptr, Col("T3", 0x4), Col("T4", 0xC)});
  sqlset(gcb, from, 1, nullptr);
  struct Case {
    uint32_t tag;
    int32_t want;
  } cases[] = {{0, 0}, {0x1, 0}, {0x4, 2}, {0xC, 3}, {0x8, 3}, {0x2, -1}, {0x5, -1}};
  // The answer is the index of the first source whose tag covers all the wanted bits, and empty
  // slots are passed over. 0x4 gives 2 although T4 has that bit as well; 0x8 gives 3; 0x5 gives -1
  // because its bits are split between T1 and T3. Tag 0 is covered by the first source.
  for (const Case& c : cases) EXPECT_EQ(sqltgff(c.tag, from), c.want) << c.tag;
  EXPECT_EQ(sqltgff(0, nullptr), -1);
}

// ---------------------------------------------------------------- aggregates

TEST_F(Util, AggregatesAreFoundOutsideSubqueriesOnly) {
  SQLOP* plain = Cmp(SQL_AADD, Col("A"), Num(1));
  EXPECT_EQ(sqlrsf(gcb, plain), 0);
  EXPECT_EQ(sqlrsf(gcb, Stat()), 1);
  EXPECT_EQ(sqlrsf(gcb, Col("A")), 0);
  SQLOP* with = Cmp(SQL_AADD, Stat(), Num(1));
  EXPECT_EQ(sqlrsf(gcb, with), 1);
  // The walk does not enter a nested query, whose aggregates belong to that query alone.
  SQLOP* sub = Node(SQL_SLCT, {Node(SQL_OBJ, {Stat()})});
  SQLOP* in_sub = Cmp(SQL_CGT, Col("A"), sub);
  EXPECT_EQ(sqlrsf(gcb, in_sub), 0) << "the aggregate lies in a subquery";
  EXPECT_EQ(sqlrsf(gcb, Calc(Cmp(SQL_AMUL, Stat(), Num(2)))), 1) << "a calculated column of an aggregate";
  EXPECT_EQ(sqlrsf(gcb, Cmp(SQL_AADD, Calc(Cmp(SQL_AMUL, Stat(), Num(2))), Num(1))), 1);
  EXPECT_EQ(sqlrsf(gcb, Calc(plain)), 0);
  EXPECT_EQ(gcb->trav.top, -1) << "no traversal left running";
}

// ---------------------------------------------------------------- functions

TEST_F(Util, FunctionArgumentBlocks) {
  SQLOP* head = sqlaloc(gcb, SQL_NULL);
  sqlsymf(gcb, head, 1, nullptr, 0, 0);
  SQLOP* num = Num(1);
  SQLOP* chr = Leaf(SQL_LITC);
  chr->type = 5;
  // Slot 0 of the list is the function itself, so the arguments start at slot 1 and keep that
  // index in the argument block; par[0] holds their count, 3.
  SQLOP* f = Node(SQL_FLST, {head, num, chr, Num(2)});
  sqldsfn(gcb, f);
  auto* par = static_cast<FNCPAR*>(head->u.symleaf.sym->u.func.par);
  ASSERT_NE(par, nullptr);
  EXPECT_EQ(par->access, 1);
  EXPECT_EQ(par->par[0].loc.argc, 3);
  EXPECT_EQ(par->par[1].type, FNC_TNUM);
  EXPECT_EQ(par->par[2].type, FNC_TCHR);
  EXPECT_EQ(par->par[3].type, FNC_TNUM);
}

// ---------------------------------------------------------------- settings

TEST_F(Util, SortSequenceAndMagicTokens) {
  char rtab[8];
  sqlsseq(gcb, rtab);
  EXPECT_EQ(std::string(rtab, 8), "        ");
  memcpy(gcb->opt.trantab, " DANISH ", 8);
  sqlsseq(gcb, rtab);
  EXPECT_EQ(std::string(rtab, 8), "        ") << "a blank first character";
  memcpy(gcb->opt.trantab, "DANISH  ", 8);
  sqlsseq(gcb, rtab);
  EXPECT_EQ(std::string(rtab, 8), "DANISH  ");

  strcpy(gcb->opt.sqlmagic, "FOO NOFORCEINDEX BAR");
  struct Case {
    const char* s;
    int32_t want;
  } cases[] = {{"NOFORCEINDEX", 1}, {"FORCE", 1}, {"noforceindex", 0}, {"BAZ", 0}, {nullptr, 0}};
  // The test is a case-sensitive substring search: FORCE is found inside NOFORCEINDEX, the
  // lower-case spelling is not, and null counts as absent.
  for (const Case& c : cases) EXPECT_EQ(sqlmagk(gcb, c.s), c.want) << (c.s ? c.s : "null");
}

// ---------------------------------------------------------------- steps

TEST_F(Util, UnlinkingAStepRecord) {
  // The records form the chain 0, 1, 2. Taking out the middle must relink its predecessor, while
  // taking out the head must move steplist itself.
  SQSTEP s[3]{};
  s[0].next = &s[1];
  s[1].next = &s[2];
  gcb->steplist = &s[0];
  SQLOP* mid = sqlaloc(gcb, SQL_JOIN);
  mid->nodeinfo = &s[1];
  sqldlnk(gcb, mid);
  EXPECT_EQ(s[0].next, &s[2]);
  SQLOP* head = sqlaloc(gcb, SQL_SRC);
  head->nodeinfo = &s[0];
  sqldlnk(gcb, head);
  EXPECT_EQ(gcb->steplist, &s[2]);
  SQSTEP other{};
  SQLOP* stray = sqlaloc(gcb, SQL_SRC);
  stray->nodeinfo = &other;
  sqldlnk(gcb, stray);
  EXPECT_EQ(gcb->steplist, &s[2]);
  EXPECT_EQ(s[2].next, nullptr);
  // The records are locals of this test, so the list must not point to them after it ends.
  gcb->steplist = nullptr;
}

TEST_F(Util, SwappingAJoinTwiceRestoresIt) {
  SQLOP* left = sqlaloc(gcb, SQL_SRC);
  left->tag = 0x1;
  SQLOP* right = sqlaloc(gcb, SQL_SRC);
  right->tag = 0x2;
  SQLOP* inputs = Node(SQL_FROM, {left, right});
  SQLOP* c1 = Cmp(SQL_CEQ, Col("A", 0x1), Col("B", 0x2));
  SQLOP* c2 = Cmp(SQL_CEQ, Col("C", 0x1), Col("D", 0x2));
  SQLOP* conds = Node(SQL_LAND, {c1, c2});
  SQLOP* join = Node(SQL_JOIN, {nullptr, inputs, nullptr, conds});
  SQLSYMLF* ocd[1]{};
  SQLSYMLF* icd[1]{};
  SQXJCC jcc{};
  jcc.outer_cd = ocd;
  jcc.inner_cd = icd;
  jcc.o_buf_id = 1;
  jcc.i_buf_id = 2;
  const std::string before = Shape(join);
  sqlswap(gcb, &jcc, join);
  // Both inputs have the same shape, so their order shows only in the pointers.
  EXPECT_EQ(sqwget(inputs, 0), right);
  EXPECT_EQ(Shape(c1), "260(B,A)");
  EXPECT_EQ(Shape(c2), "260(D,C)");
  EXPECT_EQ(jcc.outer_cd, icd);
  EXPECT_EQ(jcc.o_buf_id, 2);
  // A second swap undoes the first, for the conditions, the inputs and the buffers alike.
  sqlswap(gcb, &jcc, join);
  EXPECT_EQ(Shape(join), before);
  EXPECT_EQ(sqwget(inputs, 0), left);
  EXPECT_EQ(jcc.outer_cd, ocd);
  EXPECT_EQ(jcc.inner_cd, icd);
  EXPECT_EQ(jcc.o_buf_id, 1);
  EXPECT_EQ(jcc.i_buf_id, 2);
  // A single equality as the condition.
  SQLOP* single = Cmp(SQL_CEQ, Col("A", 0x1), Col("B", 0x2));
  sqlset(gcb, join, 3, single);
  sqlswap(gcb, &jcc, join);
  EXPECT_EQ(Shape(single), "260(B,A)");
}

TEST_F(Util, MakeOuterLeavesAnOrientedComparison) {
  SQLOP* c = Cmp(SQL_CEQ, Col("A", 0x1), Col("B", 0x6));
  sqlmako(gcb, c, 0x1);
  EXPECT_EQ(Shape(c), "260(A,B)");
  sqlmako(gcb, c, 0x6);
  EXPECT_EQ(Shape(c), "260(B,A)");
  // The left operand stays only if all its tags lie within the outer ones. B has 0x6, and 0x4 is
  // not in 0x2, so the sides change places although A's 0x1 is not in 0x2 either.
  sqlmako(gcb, c, 0x2);
  EXPECT_EQ(Shape(c), "260(A,B)") << "4 is not within the outer tags";
  HookLines hook;
  gcb->opt.dbg = 0x20 | SQL_DBG_VERBOSE;
  sqlmako(gcb, c, 0x1);
  EXPECT_EQ(hook.lines.size(), 1u) << "traced with PLAN and VERBOSE";
  gcb->opt.dbg = 0x20;
  sqlmako(gcb, c, 0x1);
  EXPECT_EQ(hook.lines.size(), 1u) << "not with PLAN alone";
}

// ---------------------------------------------------------------- unique keys

std::map<const XIKEYSTR*, std::pair<int32_t, int64_t>>* gStats = nullptr;
// Stands in for the index statistics call. It is a plain function that the I/O table can point to,
// so it finds the fixture's numbers through gStats. The pair holds the return code first and the
// number of values second; an unknown index returns 0 and leaves st unchanged.
int32_t StatOf(XO_FID*, XIKEYSTR* key, XIKSTAT* st) {
  auto it = gStats->find(key);
  if (it == gStats->end()) return 0;
  st->numvals = it->second.second;
  return it->second.first;
}

// Adds a data set whose index list and statistics a test makes up. Index builds a key and records
// its statistics under its address, Chain hangs the keys on ds, and Src lists columns of the same
// ds for sqlfuk to match by number.
class Keys : public Util {
 protected:
  void SetUp() override {
    Util::SetUp();
    gStats = &stats;
    // Starts from a copy of the current table, so that only the stat entry differs.
    io = *sqldsio(nullptr);
    io.stat = StatOf;
    saved = sqldsio(&io);
    ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    memcpy(ds->lib, "WORK    ", 8);
    memcpy(ds->mem, "T", 1);
    ds->memlen = 1;
  }
  void TearDown() override {
    // The earlier table goes back before the indexes and their statistics go away.
    sqldsio(saved);
    gStats = nullptr;
    for (void* p : blocks) free(p);
    Util::TearDown();
  }
  // An index over the given column numbers.
  XIKEYSTR* Index(int16_t flags, std::vector<int32_t> cols, int64_t numvals = 10, int32_t rc = 0) {
    // The structure already holds one link, so n columns need n - 1 more. An empty list counts as
    // 1, since 0 - 1 would wrap to a huge size.
    size_t n = cols.size() ? cols.size() : 1;
    auto* k = static_cast<XIKEYSTR*>(calloc(1, sizeof(XIKEYSTR) + (n - 1) * sizeof(XIKLINK)));
    blocks.push_back(k);
    k->keyflags = flags;
    k->keyparts = (int32_t)cols.size();
    for (size_t i = 0; i < cols.size(); ++i) {
      auto* nm = static_cast<NAMESTR*>(calloc(1, sizeof(NAMESTR)));
      blocks.push_back(nm);
      nm->nvar0 = cols[i];
      xikpart(k, (int32_t)i)->knamptr = nm;
    }
    stats[k] = {rc, numvals};
    return k;
  }
  void Chain(std::vector<XIKEYSTR*> ks) {
    ds->keys = ks.empty() ? nullptr : ks[0];
    for (size_t i = 0; i + 1 < ks.size(); ++i) ks[i]->next = ks[i + 1];
  }
  // A source whose slot 0 lists columns of the given numbers.
  SQLOP* Src(std::vector<int32_t> cols) {
    SQLOP* list = sqlaloc(gcb, SQL_OBJ);
    for (int32_t c : cols) {
      SQLOP* leaf = sqlaloc(gcb, SQL_NULL);
      sqlsymv(gcb, leaf, ("C" + std::to_string(c)).c_str(), 2, c, ds, -8, nullptr);
      sqlset(gcb, list, -1, leaf);
    }
    return Node(SQL_SRC, {list});
  }
  std::map<const XIKEYSTR*, std::pair<int32_t, int64_t>> stats;
  std::vector<void*> blocks;
  SQLDSIO io{};
  const SQLDSIO* saved = nullptr;
  SQLDS* ds = nullptr;
};

TEST_F(Keys, AUniqueIndexOnExactlyTheColumns) {
  struct Case {
    const char* what;
    int16_t flags;
    std::vector<int32_t> index;
    std::vector<int32_t> list;
    int64_t numvals;
    int32_t want;
  } cases[] = {
      {"unique, list in key order", 2, {3, 5}, {3, 5}, 10, 1},
      {"unique, list reversed", 2, {3, 5}, {5, 3}, 10, 1},
      {"second kind", 8, {3, 5}, {5, 3}, 10, 1},
      {"not unique", 0, {3, 5}, {3, 5}, 10, 0},
      {"excluded from unique keys", 2 | 4, {3, 5}, {3, 5}, 10, 0},
      {"no values", 2, {3, 5}, {3, 5}, 0, 0},
      {"more columns listed", 2, {3, 5}, {3, 5, 7}, 10, 0},
      {"another column", 2, {3, 5}, {3, 6}, 10, 0},
  };
  for (const Case& c : cases) {
    // The index must have exactly the listed columns, in any order, with flag 2 or 8 set, flag 4
    // clear and at least one value. With {3, 5} as index, the list {5, 3} matches, while {3, 5, 7}
    // and {3, 6} do not.
    Chain({Index(c.flags, c.index, c.numvals)});
    EXPECT_EQ(sqlfuk(Src(c.list), ds), c.want) << c.what;
  }
  Chain({});
  EXPECT_EQ(sqlfuk(Src({3}), ds), 0) << "no index list";
  // The second index of the list qualifies after the first does not.
  Chain({Index(2 | 4, {3}), Index(2, {3}, 0), Index(2, {3})});
  // The first index is excluded by flag 4 and the second has no values, so the third gives the 1.
  EXPECT_EQ(sqlfuk(Src({3}), ds), 1);
}

TEST_F(Keys, AnIndexWithoutStatisticsIsSkippedAndLogged) {
  // Both indexes are unique on column 3 with 10 values, so the failing return code alone rules out
  // the first.
  Chain({Index(2, {3}, 10, (int32_t)0x80040066), Index(2, {3})});
  HookLines hook;
  EXPECT_EQ(sqlfuk(Src({3}), ds), 1);
  EXPECT_FALSE(hook.lines.empty());
  Chain({Index(2, {3}, 10, (int32_t)0x80040066)});
  EXPECT_EQ(sqlfuk(Src({3}), ds), 0);
}

}  // namespace sqlutil_test
