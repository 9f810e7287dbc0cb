// Nodes of the statement tree: children across extension blocks, copies,
// frees, the node pool running dry, and the names of codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sqlgcb.h"
#include "sqltest.h"
#include "sqxstr.h"

namespace sqlnode_test {

using Nodes = sqltest::Statement;

// Children are leaves numbered by their `tag`, so a child's place is seen.
struct Shape {
  int narg;
  int blocks;
};

TEST_F(Nodes, ExtensionBlocksFollowTheChildren) {
  struct Case {
    const char* what;
    int children;                 // appended, tagged 0, 1, ...
    void (*change)(SQL_GCB*, SQLOP*);
    Shape want;
    int probe;                    // a child whose tag is checked (-1 none)
    int probetag;
  } cases[] = {
      {"13 children need no block", 13, nullptr, {13, 0}, 12, 12},
      {"the 14th child makes one block", 14, nullptr, {14, 1}, 13, 13},
      {"children 14 to 26 fill it", 26, nullptr, {26, 1}, 25, 25},
      {"the 27th makes the second", 27, nullptr, {27, 2}, 26, 26},
      {"deleting child 13 of 14 frees the block", 14,
       [](SQL_GCB* g, SQLOP* t) { sqlrdlt(g, t, 13); }, {13, 0}, 12, 12},
      {"deleting child 0 of 14 shifts the 14th down", 14,
       [](SQL_GCB* g, SQLOP* t) { sqlrdlt(g, t, 0); }, {13, 0}, 12, 13},
      {"deleting child 0 of 27 keeps one block", 27,
       [](SQL_GCB* g, SQLOP* t) { sqlrdlt(g, t, 0); }, {26, 1}, 25, 26},
      {"set two beyond narg", 3, [](SQL_GCB* g, SQLOP* t) { sqlset(g, t, 5, sqlaloc(g, SQL_LITN)); },
       {6, 0}, 3, -1},
      {"set two beyond narg across a block", 12,
       [](SQL_GCB* g, SQLOP* t) { sqlset(g, t, 14, sqlaloc(g, SQL_LITN)); }, {15, 1}, 13, -1},
      {"set inside keeps narg", 5, [](SQL_GCB* g, SQLOP* t) { sqlset(g, t, 2, nullptr); }, {5, 0}, 4,
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SQLOP* t = sqlaloc(gcb, SQL_LAND);
    for (int i = 0; i < c.children; ++i) {
      SQLOP* k = Num(i);
      k->tag = (uint64_t)i;
      sqlset(gcb, t, -1, k);
    }
    if (c.change) c.change(gcb, t);
    EXPECT_EQ(t->u.node.narg, c.want.narg);
    EXPECT_EQ(Blocks(t), c.want.blocks);
    if (c.probe >= 0) {
      SQLOP* k = Kid(t, c.probe);
      if (c.probetag < 0) {
        EXPECT_EQ(k, nullptr);
      } else {
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->tag, (uint64_t)c.probetag);
      }
    }
    for (SQLOP* b = t->u.node.ext; b; b = b->u.node.ext) {
      EXPECT_EQ(b->code, SQL_NULL);
      EXPECT_EQ(b->u.node.narg, 0);
    }
    EXPECT_EQ(Kid(t, t->u.node.narg), nullptr);
    sqlfret(gcb, &t);
  }
}

TEST_F(Nodes, SkippedSlotsReadAsNull) {
  SQLOP* t = Node(SQL_LOR, {Num(1), Num(2), Num(3)});
  sqlset(gcb, t, 5, Num(6));
  EXPECT_EQ(Kid(t, 3), nullptr);
  EXPECT_EQ(Kid(t, 4), nullptr);
  // Slots once used and then dropped by a delete read as null when skipped.
  SQLOP* u = sqlaloc(gcb, SQL_LOR);
  for (int i = 0; i < 16; ++i) sqlset(gcb, u, -1, Num(i));
  for (int i = 0; i < 6; ++i) sqlrdlt(gcb, u, u->u.node.narg - 1);
  ASSERT_EQ(u->u.node.narg, 10);
  sqlset(gcb, u, 15, Num(99));
  for (int i = 10; i < 15; ++i) EXPECT_EQ(Kid(u, i), nullptr) << i;
  EXPECT_EQ(Kid(u, 15)->u.nleaf.nbr, 99);
}

TEST_F(Nodes, CleaningAllNullChildrenLeavesNoBlock) {
  SQLOP* t = sqlaloc(gcb, SQL_OBJ);
  for (int i = 0; i < 30; ++i) sqlset(gcb, t, -1, nullptr);
  ASSERT_EQ(Blocks(t), 2);
  sqlcln(gcb, t);
  EXPECT_EQ(t->u.node.narg, 0);
  EXPECT_EQ(Blocks(t), 0);
  // Nulls among children go, the others keep their order.
  SQLOP* u = Node(SQL_OBJ, {nullptr, Num(1), nullptr, Num(2)});
  for (int i = 0; i < 12; ++i) sqlset(gcb, u, -1, nullptr);
  sqlset(gcb, u, -1, Num(3));
  sqlcln(gcb, u);
  ASSERT_EQ(u->u.node.narg, 3);
  EXPECT_EQ(Kid(u, 0)->u.nleaf.nbr, 1);
  EXPECT_EQ(Kid(u, 1)->u.nleaf.nbr, 2);
  EXPECT_EQ(Kid(u, 2)->u.nleaf.nbr, 3);
  EXPECT_EQ(Blocks(u), 0);
}

TEST_F(Nodes, ALeafOrNullTakesNoChild) {
  for (int code : {(int)SQL_NAME, (int)SQL_LITC, (int)SQL_LFHI}) {
    SQLOP* leaf = Leaf(code);
    leaf->u.cleaf.c = leaf->u.cleaf.string;
    SQLOP before;
    memcpy((void*)&before, leaf, sizeof before);
    HookLines log;
    sqlset(gcb, leaf, 0, Num(1));
    EXPECT_EQ(memcmp((void*)&before, leaf, sizeof before), 0) << code;
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_EQ(log.Texts()[0], "sqlset: set to a leafnode/NULL is foolish!");
  }
  HookLines log;
  sqlset(gcb, nullptr, 0, Num(1));
  EXPECT_EQ(log.Texts().size(), 1u);
  // An extension block or a node whose code comes later takes children.
  SQLOP* blank = Leaf(SQL_NULL);
  sqlset(gcb, blank, 0, Num(1));
  EXPECT_EQ(blank->u.node.narg, 1);
}

TEST_F(Nodes, ACopyOwnsItsBlocksAndTexts) {
  SQLOP* src = sqlaloc(gcb, SQL_FROM);
  for (int i = 0; i < 30; ++i) {
    SQLOP* lit = Leaf(SQL_LITC);
    snprintf(lit->u.cleaf.string, sizeof lit->u.cleaf.string, "v%d", i);
    lit->u.cleaf.c = lit->u.cleaf.string;
    lit->u.cleaf.leng = (int32_t)strlen(lit->u.cleaf.string);
    sqlset(gcb, src, -1, i % 7 == 3 ? nullptr : lit);
  }
  static char longtext[] = "a text longer than the node's own buffer of 48 characters";
  SQLOP* outside = Leaf(SQL_LITC);
  outside->u.cleaf.c = longtext;
  outside->u.cleaf.leng = (int32_t)strlen(longtext);
  sqlset(gcb, src, 29, outside);

  SQLOP* copy = sqlcpy(gcb, src);
  ASSERT_EQ(copy->u.node.narg, 30);
  ASSERT_EQ(Blocks(copy), 2);
  EXPECT_NE(copy->u.node.ext, src->u.node.ext);
  EXPECT_NE(copy->u.node.ext->u.node.ext, src->u.node.ext->u.node.ext);
  for (int i = 0; i < 29; ++i) {
    SQLOP* a = Kid(src, i);
    SQLOP* b = Kid(copy, i);
    if (!a) {
      EXPECT_EQ(b, nullptr) << i;
      continue;
    }
    ASSERT_NE(b, nullptr) << i;
    EXPECT_NE(a, b);
    EXPECT_EQ(b->u.cleaf.c, b->u.cleaf.string) << "the copy's text is its own";
    EXPECT_STREQ(b->u.cleaf.c, a->u.cleaf.c);
  }
  EXPECT_EQ(Kid(copy, 29)->u.cleaf.c, longtext) << "an outside text is shared";

  sqlfret(gcb, &copy);
  EXPECT_EQ(copy, nullptr);
  // The source is intact (AddressSanitizer would see a freed node reused:
  // the freed nodes are handed out again and overwritten here).
  for (int i = 0; i < 40; ++i) {
    SQLOP* junk = sqlaloc(gcb, SQL_LITN);
    junk->u.nleaf.nbr = -1;
  }
  ASSERT_EQ(src->u.node.narg, 30);
  for (int i = 0; i < 29; ++i) {
    SQLOP* a = Kid(src, i);
    if (i % 7 == 3) {
      EXPECT_EQ(a, nullptr);
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->code, SQL_LITC);
    EXPECT_EQ(std::string(a->u.cleaf.c), "v" + std::to_string(i));
  }
}

TEST_F(Nodes, FreeingASubtreeGivesBackEveryNodeAndBlock) {
  int before = gcb->yow.opcount;
  SQLOP* t = sqlaloc(gcb, SQL_LAND);
  for (int i = 0; i < 27; ++i) sqlset(gcb, t, -1, Node(SQL_CEQ, {Name("x"), Num(i)}));
  int taken = gcb->yow.opcount - before;
  int freebefore = FreeCount();
  sqlfret(gcb, &t);
  // 1 head, 2 blocks, 27 comparisons with two leaves each.
  EXPECT_EQ(FreeCount() - freebefore, 1 + 2 + 27 * 3);
  EXPECT_GE(taken, 1 + 2 + 27 * 3);
  // Freed nodes are handed out again first, zeroed but for the code.
  SQLOP* n = sqlaloc(gcb, SQL_LOR);
  EXPECT_EQ(n->u.node.narg, 0);
  EXPECT_EQ(n->u.node.ext, nullptr);
  EXPECT_EQ(n->code, SQL_LOR);
  SQLOP* one = Num(4);
  SQLOP* keep = one;
  sqlfree(gcb, &one);
  EXPECT_EQ(one, nullptr);
  EXPECT_EQ(sqlaloc(gcb, SQL_CEQ), keep);
}

// A head freed alone goes back with its extension blocks; its children
// stay where they are, for the caller to keep or free.
TEST_F(Nodes, FreeingAHeadKeepsItsChildren) {
  SQLOP* t = sqlaloc(gcb, SQL_LAND);
  std::vector<SQLOP*> kids;
  for (int i = 0; i < 27; ++i) kids.push_back(Num(i));
  for (SQLOP* k : kids) sqlset(gcb, t, -1, k);
  ASSERT_EQ(Blocks(t), 2);
  int freebefore = FreeCount();
  sqlfrehd(gcb, t);
  EXPECT_EQ(FreeCount() - freebefore, 1 + 2);
  for (int i = 0; i < 27; ++i) EXPECT_EQ(kids[(size_t)i]->u.nleaf.nbr, i);
  for (SQLOP* k : kids) sqlfree(gcb, &k);
  EXPECT_EQ(FreeCount() - freebefore, 1 + 2 + 27);
}

// Null and argument counts as the passes read them: a missing node is
// null and has none, a leaf has none, an inner node has its count.
TEST_F(Nodes, NullAndArgumentCountOfAnyNode) {
  SQLOP* empty = Node(SQL_LAND, {});
  SQLOP* two = Node(SQL_CEQ, {Name("x"), Num(1)});
  SQLOP* many = Node(SQL_LOR, {});
  for (int i = 0; i < 14; ++i) sqlset(gcb, many, -1, Num(i));
  struct Case {
    const char* what;
    SQLOP* t;
    bool isnull;
    int narg;
  } cases[] = {
      {"missing", nullptr, true, 0},
      {"NULL leaf", Leaf(SQL_NULL), true, 0},
      {"name leaf", Name("x"), false, 0},
      {"number leaf", Num(3), false, 0},
      {"last leaf code", Leaf(SQL_LFHI), false, 0},
      {"empty node", empty, false, 0},
      {"two children", two, false, 2},
      {"across a block", many, false, 14},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sqlisnull(c.t), c.isnull) << c.what;
    EXPECT_EQ(sqlnarg(c.t), c.narg) << c.what;
  }
}

TEST_F(Nodes, PoolsComeInBlocksOf25) {
  EXPECT_EQ(gcb->yow.opcount, 0);
  sqlaloc(gcb, SQL_LOR);
  EXPECT_EQ(gcb->yow.opcount, 25);
  EXPECT_EQ(FreeCount(), 24);
  for (int i = 0; i < 24; ++i) sqlaloc(gcb, SQL_LOR);
  EXPECT_EQ(gcb->yow.opcount, 25);
  sqlaloc(gcb, SQL_LOR);
  EXPECT_EQ(gcb->yow.opcount, 50);
  sqltcheck(gcb);
}

TEST_F(Nodes, CodesHaveTheirNames) {
  struct Case {
    int code;
    std::string name;
  } cases[] = {{221, "LAND"}, {35, "LFHI"}, {100, "UNIO"}, {0, "NULL"}, {165, "XPJN"},
               {95, "VIEW"},  {200, "EXST"}, {998, "VEND"}, {14, "SYM"}};
  for (const auto& c : cases) EXPECT_EQ(sqlcode(gcb, c.code), c.name) << c.code;
  // The end mark's code has no row: the buffer's text is made.
  std::string end = sqlcode(gcb, 999);
  EXPECT_EQ(end.substr(1), "0999");
  EXPECT_EQ(std::string(sqlcode(gcb, 28)).substr(1), "0028");
  EXPECT_EQ(std::string(sqlcode(gcb, 12345)).substr(1), "2345");
  EXPECT_EQ(nodename[SQL_NNODENAME - 1].code, 999);
  EXPECT_STREQ(nodename[SQL_NNODENAME - 1].name, "z");
}

// A statement pool that cannot grow: node allocation abandons the request.
void TakeNodes(void* arg) {
  auto* gcb = static_cast<SQL_GCB*>(arg);
  for (int i = 0; i < 1000; ++i) sqlaloc(gcb, SQL_LAND);
}

TEST_F(Nodes, ADryNodePoolAbandonsTheRequest) {
  xmpoold(gcb->yow.pool);
  gcb->yow.pool = xmpoolc(1024, 0, XM_ZERO);  // never grows; too small for 25 nodes
  ASSERT_NE(gcb->yow.pool, nullptr);
  HookLines log;
  EXPECT_EQ(sqltest::UnderAbort(TakeNodes, gcb), SQL_RC_NOMEM);
  EXPECT_EQ(gcb->preprc & SQL_PRE_NOMEM, SQL_PRE_NOMEM);
  ASSERT_FALSE(log.Texts().empty());
  EXPECT_EQ(log.Texts()[0], "where clause processing could not obtain memory.");
  // sqlstt frees everything (the fixture's TearDown), and a new statement
  // starts clean.
  int pools = PoolCount();
  sqlstt(gcb);
  EXPECT_EQ(PoolCount(), pools - 3) << "the tree's, the statement's and the work pages' pools";
  ASSERT_EQ(sqlsti(gcb), 0);
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_NE(sqlaloc(gcb, SQL_LAND), nullptr);
}

void TakeMemory(void* arg) {
  auto* gcb = static_cast<SQL_GCB*>(arg);
  for (int i = 0; i < 100; ++i) sqlmem(gcb, 512, 0);
}

TEST_F(Nodes, StatementMemoryRunningOutAbandonsOrAnswersNull) {
  xmpoold(gcb->sqlpool);
  gcb->sqlpool = xmpoolc(2048, 0, XM_ZERO);
  EXPECT_EQ(sqlmem(gcb, 1 << 20, SQL_MEM_MAYFAIL), nullptr);
  EXPECT_EQ(gcb->preprc, 0);
  auto* p = static_cast<unsigned char*>(sqlmem(gcb, 100, 0));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(sqltest::UnderAbort(TakeMemory, gcb), SQL_RC_NOMEM);
  EXPECT_EQ(gcb->preprc, SQL_PRE_NOMEM);
}

TEST_F(Nodes, WholeNodeCopyMovesAnInlineText) {
  SQLOP* a = Leaf(SQL_LABL);
  strcpy(a->u.cleaf.string, "label");
  a->u.cleaf.c = a->u.cleaf.string;
  a->u.cleaf.leng = 5;
  SQLOP* b = Leaf(SQL_NULL);
  EXPECT_EQ(sqlcopo(a, b), SQL_LABL);
  EXPECT_EQ(b->u.cleaf.c, b->u.cleaf.string);
  EXPECT_STREQ(b->u.cleaf.c, "label");
  // Other codes keep the pointer as it was.
  SQLOP* n = Leaf(SQL_NAME);
  n->u.cleaf.c = n->u.cleaf.string;
  sqlcopo(n, b);
  EXPECT_EQ(b->u.cleaf.c, n->u.cleaf.string);
}

TEST_F(Nodes, ChildrenBeyondTheCountAreNotRead) {
  SQLOP* t = sqlaloc(gcb, SQL_LAND);
  for (int i = 0; i < 14; ++i) sqlset(gcb, t, -1, Num(i));
  EXPECT_EQ(sqwget(t, 13)->u.nleaf.nbr, 13);
  EXPECT_EQ(sqwget(t, 14), nullptr);
  EXPECT_EQ(sqwget(t, -1), nullptr);
  EXPECT_EQ(sqwget(nullptr, 0), nullptr);
  EXPECT_EQ(sqwget(Num(1), 0), nullptr);
}

}  // namespace sqlnode_test
