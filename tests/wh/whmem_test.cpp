// The node pool: chunks of 20 pairs, zeroed pairs, child slots with their
// extension blocks, the release of trees and of the storage nodes own,
// handles, running out of memory, and many threads at once.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "fnc.h"
#include "whtest.h"

namespace whmem_test {

using namespace whtest;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new WhEnv);

// Starts from an empty pool.
void FreshPool() {
  // Ending the pool before starting it again drops the chunks earlier tests left, so that the
  // tests can count chunks and allocator calls from zero. The counters start at -1 so that the
  // zeros must come from wh_poolstat.
  ASSERT_EQ(whgblterm(), 0);
  ASSERT_EQ(whgblinit(), 0);
  int64_t c = -1, f = -1;
  wh_poolstat(&c, &f);
  ASSERT_EQ(c, 0);
  ASSERT_EQ(f, 0);
}

// Every pair the pool took is back on the free list.
void ExpectAllFree() {
  int64_t c = 0, f = 0;
  wh_poolstat(&c, &f);
  // A chunk is 20 pairs and chunks stay with the pool after release, so with nothing in use the
  // free count is exactly 20 per chunk. An empty pool passes as well, with 0 and 0.
  EXPECT_EQ(f, c * 20);
}

SQLOP* Node(int16_t code) {
  SQLOP* n = nullptr;
  // An ASSERT returns without a value and so can't stand in a function that returns a node;
  // callers may get nullptr here.
  EXPECT_EQ(get_node(&n), 0);
  if (n) n->code = code;
  return n;
}

// Failing allocator: the first `ok` calls succeed.
std::atomic<int> g_ok{0};
void* Failing(size_t n, size_t size) {
  // fetch_sub yields the value before the subtraction. With a start of 1 the first call sees 1 and
  // succeeds, the second sees 0 and fails, and later calls see negative numbers and go on failing.
  if (g_ok.fetch_sub(1) <= 0) return nullptr;
  return calloc(n, size);
}
// Replaces the allocator for the life of the object. Keep it in a block of its own, since whatever
// is allocated before the destructor puts calloc back counts against the limit.
struct FailAfter {
  explicit FailAfter(int ok) {
    g_ok = ok;
    wh_calloc = Failing;
  }
  ~FailAfter() { wh_calloc = calloc; }
};

TEST(Pool, TwentyOnePairsTakeTwoChunks) {
  FreshPool();
  std::vector<SQLOP*> nodes;
  for (int i = 0; i < 20; i++) nodes.push_back(Node(SQL_NULL));
  int64_t c = 0, f = 0;
  wh_poolstat(&c, &f);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(f, 0);
  nodes.push_back(Node(SQL_NULL));
  wh_poolstat(&c, &f);
  EXPECT_EQ(c, 2);
  // The 21st pair brings in a whole new chunk and uses one pair of it, leaving 19. After the
  // release all 40 are free, and the chunk count stays at 2.
  EXPECT_EQ(f, 19);
  for (SQLOP* n : nodes) EXPECT_EQ(free_node(n, nullptr), 0);
  wh_poolstat(&c, &f);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(f, 40);
}

TEST(Pool, PairsComeZeroedWithTheirPlanningRecord) {
  SQLOP* n = Node(SQL_LITN);
  ASSERT_NE(n, nullptr);
  ASSERT_NE(n->nodeinfo, nullptr);
  // Node and planning record are one allocation, the record directly after the node, so a pair is
  // drawn and returned as a unit.
  EXPECT_EQ((char*)n->nodeinfo, (char*)n + sizeof(SQLOP));
  wh_node_t* w = (wh_node_t*)n->nodeinfo;
  // Both halves of the pair are dirtied, so the checks after the next draw show that the planning
  // record is cleared along with the node.
  w->idx.idxnum = 7;
  w->segrows = 99;
  n->u.nleaf.nbr = 3;
  n->tag = 5;
  ASSERT_EQ(free_node(n, nullptr), 0);
  // The pair just returned is the next one handed out, zeroed again.
  SQLOP* m = nullptr;
  ASSERT_EQ(get_node(&m), 0);
  EXPECT_EQ(m, n);
  EXPECT_EQ(m->code, 0);
  EXPECT_EQ(m->tag, 0u);
  EXPECT_EQ(m->u.nleaf.nbr, 0);
  EXPECT_EQ(((wh_node_t*)m->nodeinfo)->idx.idxnum, 0);
  EXPECT_EQ(((wh_node_t*)m->nodeinfo)->segrows, 0);
  EXPECT_EQ(free_node(m, nullptr), 0);
}

TEST(Pool, NoNodeNoPlace) {
  EXPECT_EQ(get_node(nullptr), WH_RC_INVALID);
  EXPECT_EQ(free_node(nullptr, nullptr), WH_RC_INVALID);
  EXPECT_EQ(free_tree(nullptr, nullptr), WH_RC_INVALID);
  SQLOP* empty = nullptr;
  // A pointer to an empty tree is fine and returns 0; only a missing pointer is an error.
  EXPECT_EQ(free_tree(&empty, nullptr), 0);
  EXPECT_EQ(free_handle(nullptr), WH_RC_INVALID);
  WH_HANDLE* h = nullptr;
  ASSERT_EQ(get_handle(&h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->tree, nullptr);
  EXPECT_EQ(h->lin.format, 0);
  EXPECT_EQ(free_handle(h), 0);
}

TEST(Slots, ExtensionsAndRefusedIndexes) {
  SQLOP* op = Node(SQL_LAND);
  std::vector<SQLOP*> kids;
  // Thirteen children fill the slots inside the node, so no extension may exist yet.
  for (int i = 0; i < 13; i++) {
    kids.push_back(Node(SQL_NAME));
    ASSERT_EQ(set_child(op, i, kids.back()), 0);
  }
  EXPECT_EQ(op->u.node.narg, 13);
  EXPECT_EQ(op->u.node.ext, nullptr);
  // Child 14 of a node with 13 children is two slots on.
  SQLOP* extra = Node(SQL_NAME);
  // A child may replace an existing one or go directly after the last, never leave a gap. The
  // refusal must also not create an extension, and the node stays with the caller, who uses it
  // again below.
  EXPECT_EQ(set_child(op, 14, extra), WH_RC_INVALID);
  EXPECT_EQ(op->u.node.ext, nullptr);
  // Child 13 creates the extension, a pair of code 0.
  int64_t before = FreePairs();
  ASSERT_EQ(set_child(op, 13, extra), 0);
  ASSERT_NE(op->u.node.ext, nullptr);
  EXPECT_EQ(op->u.node.ext->code, 0);
  // The extension keeps a count of 0 because the owning node counts all the children, 14 here.
  EXPECT_EQ(op->u.node.ext->u.node.narg, 0);
  EXPECT_EQ(op->u.node.ext->u.node.arg[0], extra);
  EXPECT_LE(FreePairs(), before);
  EXPECT_EQ(op->u.node.narg, 14);
  EXPECT_EQ(get_child(op, 13), extra);
  EXPECT_EQ(get_child(op, 12), kids[12]);
  EXPECT_EQ(get_child(op, 14), nullptr);  // the empty slot after the last
  EXPECT_EQ(get_child(op, 15), nullptr);
  EXPECT_EQ(get_child(op, -1), nullptr);
  // Replacing keeps the count.
  SQLOP* other = Node(SQL_NAME);
  SQLOP* old = kids[2];
  ASSERT_EQ(set_child(op, 2, other), 0);
  EXPECT_EQ(op->u.node.narg, 14);
  EXPECT_EQ(get_child(op, 2), other);
  // Replacing a child doesn't release the old one. It is no longer reachable from the tree, so it
  // has to be freed by hand.
  EXPECT_EQ(free_node(old, nullptr), 0);
  EXPECT_EQ(free_tree(&op, nullptr), 0);
  EXPECT_EQ(op, nullptr);

  SQLOP* three = Node(SQL_LOR);
  for (int i = 0; i < 3; i++) ASSERT_EQ(set_child(three, i, Node(SQL_NAME)), 0);
  SQLOP* five = Node(SQL_NAME);
  EXPECT_EQ(set_child(three, 5, five), WH_RC_INVALID);
  EXPECT_EQ(set_child(three, -1, five), WH_RC_INVALID);
  EXPECT_EQ(set_child(nullptr, 0, five), WH_RC_INVALID);
  EXPECT_EQ(get_child(three, 3), nullptr);
  EXPECT_EQ(free_node(five, nullptr), 0);
  EXPECT_EQ(free_tree(&three, nullptr), 0);
  ExpectAllFree();
}

TEST(Slots, WideTreeReleasesEveryBlock) {
  // The widths lie around multiples of 13, the number of slots in a node: 12, 13 and 14 around the
  // first, 26 and 27 at the second, and 40 one past the third.
  for (int width : {12, 13, 14, 26, 27, 40}) {
    SCOPED_TRACE(width);
    int64_t before = FreePairs();
    int64_t c0 = 0;
    wh_poolstat(&c0, nullptr);
    SQLOP* op = Node(SQL_LOR);
    for (int i = 0; i < width; i++) {
      SQLOP* k = Node(SQL_CEQ);
      ASSERT_EQ(set_child(k, 0, Node(SQL_NAME)), 0);
      ASSERT_EQ(set_child(k, 1, Node(SQL_LITN)), 0);
      ASSERT_EQ(set_child(op, i, k), 0);
    }
    for (int i = 0; i < width; i++) ASSERT_EQ(get_child(op, i)->code, SQL_CEQ) << i;
    ASSERT_EQ(free_tree(&op, nullptr), 0);
    int64_t c1 = 0;
    wh_poolstat(&c1, nullptr);
    // The tree may have forced new chunks, each adding 20 pairs to the free list once everything
    // is back, so that growth is added to the earlier count.
    EXPECT_EQ(FreePairs(), before + (c1 - c0) * 20);
    ExpectAllFree();
  }
}

// A node that owns storage releases it (the leak check of the sanitizer
// build sees any that stays behind).
TEST(Release, OwnedStorage) {
  SQLOP* lit = Node(SQL_LITC);
  lit->u.cleaf.c = (char*)malloc(100);
  lit->u.cleaf.leng = 99;
  SQLOP* inl = Node(SQL_LITC);
  // Here c points into the node itself, so the release must tell it apart from the allocated text
  // above and not free it.
  inl->u.cleaf.c = inl->u.cleaf.string;
  SQLOP* set = Node(SQL_SETN);
  set->u.setleaf.p = malloc(64);
  SQLOP* conc = Node(SQL_CONC);
  conc->tmpptr = malloc(10);
  SQLOP* like = Node(SQL_LIKE);
  int is_like = -1;
  ASSERT_EQ(whlike("abc", 3, "a%", 2, WH_LIKE_CACHE, (LIKE**)&like->tmpptr, &is_like), 0);
  ASSERT_NE(like->tmpptr, nullptr);
  // Everything hangs under conc, with set and like below it and the two literals below like, so a
  // single free_tree has to reach every kind of storage.
  ASSERT_EQ(set_child(like, 0, lit), 0);
  ASSERT_EQ(set_child(like, 1, inl), 0);
  ASSERT_EQ(set_child(conc, 0, set), 0);
  ASSERT_EQ(set_child(conc, 1, like), 0);
  wh_node_t* w = (wh_node_t*)conc->nodeinfo;
  w->idx.keystrs = (DA_KEYSTR**)malloc(16);
  w->idx.key.nodes = (SQLOP**)malloc(16);
  // Must match the length of tsm, because the entries own buffers of their own. Zeroed allocation
  // leaves the unset pointers null, and the two entries own different members so that each kind is
  // covered.
  w->idx.key.numthreads = 2;
  w->idx.key.tsm = (wh_idxtsm_t*)calloc(2, sizeof(wh_idxtsm_t));
  w->idx.key.tsm[0].vds = malloc(8);
  w->idx.key.tsm[1].keybuf = malloc(8);
  w->idx.key.tsm[1].setptrs = malloc(8);
  w->normkeypart = malloc(8);
  EXPECT_EQ(free_tree(&conc, nullptr), 0);
  ExpectAllFree();
}

SQLOP* Func(const char* name, int fflags) {
  SQLOP* f = Node(SQL_FUNC);
  memcpy(f->u.func.name, name, strlen(name));
  f->u.func.namelen = (int16_t)strlen(name);
  FNCPAR* par = (FNCPAR*)calloc(1, FNCPAR_SIZE(2));
  // Entry 0 holds the argument count and the arguments start at 1, so two arguments use entries up
  // to par[2].
  par->par[0].loc.argc = 2;
  par->par[1].loc.floc = (double*)malloc(sizeof(double));
  par->par[2].loc.uloc = malloc(32);
  par->fstate.fflags = fflags;
  f->u.func.par = par;
  f->u.func.str = malloc(40);
  return f;
}

// The low bit reaches the caller only when the name is RANUNI, fflags is -1 and a flags pointer
// was given. Each later row breaks one of the three conditions.
TEST(Release, RanuniStateReachesTheCaller) {
  struct Case {
    const char* name;
    int fflags;
    bool give;
    int32_t expect;
  } cases[] = {
      {"RANUNI", -1, true, 1},
      {"RANUNI", 0, true, 0},
      {"RANNOR", -1, true, 0},
      {"RANUNI", -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SQLOP* fl = Node(SQL_FLST);
    ASSERT_EQ(set_child(fl, 0, Func(c.name, c.fflags)), 0);
    // A bit set beforehand shows that the result is added and not assigned: 0x10 becomes 0x11 in
    // the first row and stays 0x10 in the others.
    int32_t flags = 0x10;
    EXPECT_EQ(free_tree(&fl, c.give ? &flags : nullptr), 0);
    EXPECT_EQ(flags, 0x10 | c.expect);
  }
  ExpectAllFree();
}

TEST(OutOfMemory, ChunkAndHandle) {
  // Needed because a pool with free pairs would serve get_node without calling the allocator, and
  // nothing would fail.
  FreshPool();
  {
    FailAfter f(0);
    SQLOP* n = nullptr;
    EXPECT_EQ(get_node(&n), WH_RC_NOMEM);
    EXPECT_EQ(n, nullptr);
    WH_HANDLE* h = nullptr;
    EXPECT_EQ(get_handle(&h), WH_RC_NOMEM);
    EXPECT_EQ(h, nullptr);
  }
  // The pool is still sound.
  SQLOP* n = Node(SQL_NAME);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(free_node(n, nullptr), 0);
  ExpectAllFree();
}

// A clause of 30 comparisons needs a second chunk; the allocation fails and
// every node goes back.
TEST(OutOfMemory, ReadReturnsEveryNode) {
  testkit::WhNode root = testkit::WhOp(SQL_LOR, {});
  for (int i = 0; i < 30; i++)
    root.kids.push_back(testkit::WhOp(SQL_CEQ, {testkit::WhName("a"), testkit::WhNum(i)}));
  std::string bytes = testkit::WhEncode(root);
  // The tree has 1 + 30 * 3 = 91 nodes, more than the 60 pairs that three chunks give, so each
  // limit runs out at a different depth of the reading.
  for (int ok : {0, 1, 2, 3}) {
    SCOPED_TRACE(ok);
    FreshPool();
    {
      FailAfter f(ok);
      SQLOP* tree = nullptr;
      EXPECT_EQ(wh_getatree(bytes.data(), (int64_t)bytes.size(), &tree), WH_RC_NOMEM);
      EXPECT_EQ(tree, nullptr);
    }
    ExpectAllFree();
  }
  // A long literal whose own storage cannot be had.
  testkit::WhNode eq = testkit::WhOp(SQL_CEQ, {testkit::WhName("a"), testkit::WhText(std::string(60, 'x'))});
  std::string lit = testkit::WhEncode(eq);
  FreshPool();
  {
    FailAfter f(1);  // the first chunk only
    SQLOP* tree = nullptr;
    EXPECT_EQ(wh_getatree(lit.data(), (int64_t)lit.size(), &tree), WH_RC_NOMEM);
    EXPECT_EQ(tree, nullptr);
  }
  ExpectAllFree();
}

// Threads draw and release nodes and whole trees at once; run under the
// thread sanitizer too.
TEST(Threads, DrawAndReleaseAtOnce) {
  const int kThreads = 8, kRounds = 300;
  // The threads only count their failures, and the test checks the sum once they have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&failures, t] {
      for (int r = 0; r < kRounds; r++) {
        SQLOP* op = nullptr;
        if (get_node(&op) != 0) {
          failures++;
          return;
        }
        op->code = SQL_LAND;
        // Widths vary from 1 to 30, so trees with and without extension blocks are mixed: r = 0, t
        // = 0 gives 1, and r = 4, t = 1 gives 1 + 29 = 30.
        int width = 1 + (r * 7 + t) % 30;
        for (int i = 0; i < width; i++) {
          SQLOP* k = nullptr;
          if (get_node(&k) != 0 || set_child(op, i, k) != 0) {
            failures++;
            return;
          }
          k->code = SQL_NAME;
          // The number is unique to thread and slot, 3012 for thread 3 and slot 12. If a pair were
          // handed to two threads at once, one would find the other's number in it.
          k->u.vleaf.nvar0 = t * 1000 + i;
        }
        for (int i = 0; i < width; i++)
          if (get_child(op, i)->u.vleaf.nvar0 != t * 1000 + i) failures++;
        if (free_tree(&op, nullptr) != 0) failures++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  ExpectAllFree();
}

TEST(Global, InitTwiceKeepsThePool) {
  // The node is drawn before the second whgblinit and released after it, so the call must leave
  // pairs in use valid as well as keep the chunks.
  SQLOP* n = Node(SQL_NAME);
  int64_t c0 = 0;
  wh_poolstat(&c0, nullptr);
  EXPECT_EQ(whgblinit(), 0);
  int64_t c1 = 0;
  wh_poolstat(&c1, nullptr);
  EXPECT_EQ(c1, c0);
  EXPECT_EQ(free_node(n, nullptr), 0);
  ExpectAllFree();
}

}  // namespace whmem_test
