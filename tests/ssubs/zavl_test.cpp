/*
 * Checks two balanced binary trees against simple models. In the zavl tree a link with bit 0 set
 * is a thread to the neighbour in key order, or plain 1 beyond the ends; in the ztre tree a
 * missing child is null. Nodes belong to the tests and are linked by address, so they must stay in
 * place while a tree uses them. Uinta and Skb give the same random steps two kinds of key, and a
 * std::set says what each step should return. Flattening turns a tree's links into list links,
 * after which the tests start again from a null root. Damaged trees are built by hand to reach the
 * logged assertions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testkit.h"
#include "zavl.h"

namespace zavl_test {

// ------------------------------------------------------------ threaded AVL

// A record: the node header, a filler, then the key at kOff.
struct Node {
  // Must stay the first member: N() casts a header pointer straight to its Node.
  AVLTREE h;
  int32_t filler;
  uint32_t key[2];  // uinta: {hi, lo}; skb: the big-endian value in key[0]
};
// The tree calls get this distance from the node's start to the key, so one tree type serves any
// record layout.
constexpr int kOff = (int)offsetof(Node, key);

// Nodes are aligned, so bit 0 of a real address is 0 and is free to mark a thread. A link of plain
// 1 is therefore a thread whose masked address is null.
inline bool IsThread(zavlP l) { return ((uintptr_t)l & 1) != 0; }
inline zavlP Mask(zavlP l) { return (zavlP)((uintptr_t)l & ~(uintptr_t)1); }
inline Node* N(zavlP p) { return reinterpret_cast<Node*>(p); }

// The key flavours: how a value becomes a key, and the tree calls.
struct Uinta {
  static void SetKey(Node* n, int v) {
    // Splits the value so that both elements matter: 37 becomes {2, 5}. As the low part stays
    // below 16, comparing the pairs in order gives numeric order; v must not be negative.
    n->key[0] = (uint32_t)v / 16;
    n->key[1] = (uint32_t)v % 16;
  }
  static int Value(const Node* n) { return (int)(n->key[0] * 16 + n->key[1]); }
  static zavlP Add(zavlP* head, Node* n) { return zavl_add_uinta(head, &n->h, kOff, 2); }
  static zavlP Find(zavlP root, const Node* k) { return zavl_find_uinta(root, k->key, kOff, 2); }
  static zavlP Rem(zavlP* head, const Node* k) { return zavl_rem_uinta(head, k->key, kOff, 2); }
};

skb_key_t MemcmpBuilder() {
  skb_key_t skb{};
  // Only the compare is set; the other fields stay zero.
  skb.mt.cmp = memcmp;  // the plain builder's compare
  return skb;
}
skb_key_t gSkb = MemcmpBuilder();

struct Skb {
  static void SetKey(Node* n, int v) {
    // On a little-endian machine 256 is stored as 00 01 00 00 and would sort before 1, stored as
    // 01 00 00 00. Swapped, they are 00 00 01 00 and 00 00 00 01, and memcmp puts 1 first.
    const uint32_t be = __builtin_bswap32((uint32_t)v);  // memcmp order is numeric order
    memcpy(&n->key[0], &be, 4);
    n->key[1] = 0xDEADBEEF;  // beyond the 4 compared bytes
  }
  static int Value(const Node* n) {
    uint32_t be;
    memcpy(&be, &n->key[0], 4);
    return (int)__builtin_bswap32(be);
  }
  static zavlP Add(zavlP* head, Node* n) { return zavl_add_skb(head, &n->h, kOff, &gSkb, 4); }
  static zavlP Find(zavlP root, const Node* k) { return zavl_find_skb(root, k->key, kOff, &gSkb, 4); }
  static zavlP Rem(zavlP* head, const Node* k) { return zavl_rem_skb(head, k->key, kOff, &gSkb, 4); }
};

// Height of the subtree; fails the test on a balance that is out of range
// or does not match the heights.
int CheckedHeight(zavlP p, int* bad) {
  // A thread counts as height 0 and is not followed; following it would lead back up the tree and
  // the recursion would not end. p itself must not be null.
  const int hl = IsThread(p->llink) ? 0 : CheckedHeight(p->llink, bad);
  const int hr = IsThread(p->rlink) ? 0 : CheckedHeight(p->rlink, bad);
  // The balance is right height minus left height. Mismatches are counted instead of asserted,
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  if (p->bal < -1 || p->bal > 1 || p->bal != hr - hl) ++*bad;
  return 1 + (hl > hr ? hl : hr);
}

// Walks the tree from both ends, so the left and the right threads are tested separately, and
// compares the values with the model's sorted ones. A failed ASSERT leaves only this function; the
// caller has to look for the failure itself.
template <class K>
void ExpectTreeEquals(zavlP root, const std::set<int>& want, const char* when) {
  std::vector<int> fwd, back;
  for (zavlP p = zavl_first_node(root); p; p = zavl_next_node(p)) fwd.push_back(K::Value(N(p)));
  for (zavlP p = zavl_last_node(root); p; p = zavl_prev_node(p)) back.push_back(K::Value(N(p)));
  std::reverse(back.begin(), back.end());
  ASSERT_EQ(fwd, std::vector<int>(want.begin(), want.end())) << when;
  ASSERT_EQ(back, fwd) << when;
  // An empty tree has no end nodes and no balance to check.
  if (root) {
    int bad = 0;
    CheckedHeight(root, &bad);
    ASSERT_EQ(bad, 0) << when;
    ASSERT_EQ(zavl_prev_node(zavl_first_node(root)), nullptr);
    ASSERT_EQ(zavl_next_node(zavl_last_node(root)), nullptr);
  }
}

// Every step checks its own result against the model; the whole tree (order
// both ways, balances, heights, the ends) is checked after each of the first
// kEveryStep steps, while the tree is small, then every kCheckEvery steps and
// after the last.
template <class K>
void RandomSteps(unsigned seed) {
  constexpr int kKeys = 300, kSteps = 100000, kEveryStep = 500, kCheckEvery = 64;
  // pool holds the nodes that go into the tree, spare a second node with the same key for each
  // value. The spares serve as search keys and as duplicates and never become part of the tree.
  // Both vectors get their full size here, since growing would move linked nodes.
  std::vector<Node> pool(kKeys), spare(kKeys);
  for (int v = 0; v < kKeys; v++) {
    K::SetKey(&pool[(size_t)v], v);
    K::SetKey(&spare[(size_t)v], v);
  }
  std::set<int> model;
  zavlP root = nullptr;
  std::mt19937 rng(seed);
  for (int step = 0; step < kSteps; step++) {
    const int v = (int)(rng() % kKeys);
    Node* const n = &pool[(size_t)v];
    // Read before the step, because the step changes the model and the expected result depends on
    // the state before it.
    const bool present = model.count(v) != 0;
    switch (rng() % 3) {
      case 0:
        if (present) {
          // An equal key: the node already there comes back, the new one
          // stays out of the tree.
          spare[(size_t)v].h = AVLTREE{nullptr, nullptr, 7};
          ASSERT_EQ(K::Add(&root, &spare[(size_t)v]), &n->h);
          // 7 is no possible balance, so finding it unchanged shows that a refused node's header
          // was not written.
          ASSERT_EQ(spare[(size_t)v].h.bal, 7);
        } else {
          ASSERT_EQ(K::Add(&root, n), &n->h);
          model.insert(v);
        }
        break;
      case 1:
        // Removal goes by key: the spare is passed in, yet the pool node that was linked must come
        // back, or null if the key is absent.
        ASSERT_EQ(K::Rem(&root, &spare[(size_t)v]), present ? &n->h : nullptr) << "step " << step;
        model.erase(v);
        break;
      default:
        ASSERT_EQ(K::Find(root, &spare[(size_t)v]), present ? &n->h : nullptr);
    }
    // Steps 0 to 499 are checked one by one, later ones when the step number divides by 64, and
    // the last in any case.
    if (step < kEveryStep || step % kCheckEvery == 0 || step == kSteps - 1) {
      ExpectTreeEquals<K>(root, model, ("step " + std::to_string(step)).c_str());
      // Without this the loop would run on after a failed tree check, since that ASSERT returned
      // only from ExpectTreeEquals.
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(Zavl, RandomStepsAgainstASetWithArrayKeys) { RandomSteps<Uinta>(12345); }

TEST(Zavl, RandomStepsAgainstASetWithBuilderKeys) { RandomSteps<Skb>(678); }

TEST(Zavl, AscendingKeysGiveAPerfectTree) {
  // Indexed by key, so element 0 stays unused.
  Node nodes[8];
  zavlP root = nullptr;
  for (int v = 1; v <= 7; v++) {
    Uinta::SetKey(&nodes[v], v);
    ASSERT_EQ(Uinta::Add(&root, &nodes[v]), &nodes[v].h);
  }
  // Ascending keys lean right and force rotations: 2 is the root after adding 3, and 4 becomes the
  // root when 6 is added. Key 7 then fills the last gap, leaving three full levels with balance 0
  // throughout.
  EXPECT_EQ(root, &nodes[4].h);
  for (int v = 1; v <= 7; v++) EXPECT_EQ(nodes[v].h.bal, 0) << v;
  EXPECT_EQ(zavl_first_node(root), &nodes[1].h);
  zavlP p = zavl_first_node(root);
  for (int v = 1; v <= 7; v++, p = zavl_next_node(p)) ASSERT_EQ(p, &nodes[v].h);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(nodes[1].h.llink, (zavlP)1);  // the thread beyond the ends
  EXPECT_EQ(nodes[7].h.rlink, (zavlP)1);
}

TEST(Zavl, SmallTreesAndNullArguments) {
  EXPECT_EQ(zavl_first_node(nullptr), nullptr);
  EXPECT_EQ(zavl_last_node(nullptr), nullptr);
  EXPECT_EQ(zavl_next_node(nullptr), nullptr);
  EXPECT_EQ(zavl_prev_node(nullptr), nullptr);
  EXPECT_EQ(zavl2list(nullptr), nullptr);

  Node a, b, c, absent;
  Uinta::SetKey(&a, 1);
  Uinta::SetKey(&b, 2);
  Uinta::SetKey(&c, 3);
  Uinta::SetKey(&absent, 9);
  zavlP root = nullptr;
  EXPECT_EQ(Uinta::Rem(&root, &a), nullptr);  // empty tree
  Uinta::Add(&root, &a);
  EXPECT_EQ(Uinta::Rem(&root, &absent), nullptr);
  // Removing the only node must also reset the caller's root to null.
  EXPECT_EQ(Uinta::Rem(&root, &a), &a.h);
  EXPECT_EQ(root, nullptr);

  // Removing the root of a three-node tree.
  for (Node* n : {&a, &b, &c}) Uinta::Add(&root, n);
  // One rotation has made b the root with two children, so its removal has to put another node in
  // its place and mend the threads around it.
  ASSERT_EQ(root, &b.h);
  EXPECT_EQ(Uinta::Rem(&root, &b), &b.h);
  EXPECT_EQ(Uinta::Find(root, &a), &a.h);
  EXPECT_EQ(Uinta::Find(root, &c), &c.h);
  EXPECT_EQ(Uinta::Find(root, &b), nullptr);
  ExpectTreeEquals<Uinta>(root, {1, 3}, "after removing the root");
}

TEST(Zavl, ArrayKeysCompareElementByElementUnsigned) {
  Node n15, n17, n09, nbig;
  // This key and the next share their first element, so only the second one orders them. The
  // absent {1, 6} falls between the two and must not match either.
  n15.key[0] = 1, n15.key[1] = 5;
  n17.key[0] = 1, n17.key[1] = 7;
  n09.key[0] = 0, n09.key[1] = 9;
  // Compared as signed numbers, this first element would be negative and the node would come first
  // instead of last.
  nbig.key[0] = 0x80000000u, nbig.key[1] = 0;  // above all others unsigned
  zavlP root = nullptr;
  for (Node* n : {&n15, &n17, &nbig, &n09}) ASSERT_EQ(zavl_add_uinta(&root, &n->h, kOff, 2), &n->h);
  const uint32_t k15[2] = {1, 5}, k17[2] = {1, 7}, k16[2] = {1, 6};
  EXPECT_EQ(zavl_find_uinta(root, k15, kOff, 2), &n15.h);
  EXPECT_EQ(zavl_find_uinta(root, k17, kOff, 2), &n17.h);
  EXPECT_EQ(zavl_find_uinta(root, k16, kOff, 2), nullptr);
  std::vector<zavlP> order;
  for (zavlP p = zavl_first_node(root); p; p = zavl_next_node(p)) order.push_back(p);
  EXPECT_EQ(order, (std::vector<zavlP>{&n09.h, &n15.h, &n17.h, &nbig.h}));
  // With n 0 every key is equal: the first node answers for all.
  EXPECT_EQ(zavl_find_uinta(root, k16, kOff, 0), root);
}

TEST(Zavl, ToListLinksInKeyOrder) {
  Node one;
  Uinta::SetKey(&one, 5);
  zavlP root = nullptr;
  Uinta::Add(&root, &one);
  EXPECT_EQ(zavl2list(root), &one.h);
  // With one node there is no neighbour on either side, so both links are the bare thread value.
  EXPECT_EQ(one.h.llink, (zavlP)1);
  EXPECT_EQ(one.h.rlink, (zavlP)1);

  std::vector<Node> nodes(50);
  root = nullptr;
  std::mt19937 rng(4);
  std::set<int> keys;
  for (Node& n : nodes) {
    int v;
    // Draws again until the key is new. A duplicate would be refused by the add, and its node
    // would be missing from the list.
    do v = (int)(rng() % 1000);
    while (!keys.insert(v).second);
    Uinta::SetKey(&n, v);
    Uinta::Add(&root, &n);
  }
  // From here the nodes form a doubly linked list, llink to the previous node and rlink to the
  // next. The mark bit is kept, so the addresses must be masked before use.
  zavlP p = zavl2list(root);
  zavlP prev = nullptr;
  std::vector<int> seen;
  while (p) {
    ASSERT_TRUE(IsThread(p->llink));  // every link carries bit 0
    ASSERT_TRUE(IsThread(p->rlink));
    ASSERT_EQ(Mask(p->llink), prev);
    seen.push_back(Uinta::Value(N(p)));
    prev = p;
    p = Mask(p->rlink);
  }
  EXPECT_EQ(seen, std::vector<int>(keys.begin(), keys.end()));
  // prev has stopped at the last node, whose forward link leads nowhere.
  EXPECT_EQ(prev->rlink, (zavlP)1);
}

TEST(Zavl, RemovalLogsAThreadThatDoesNotPointAtTheNode) {
  Node a, b, other;
  Uinta::SetKey(&a, 1);
  Uinta::SetKey(&b, 2);
  zavlP root = nullptr;
  Uinta::Add(&root, &a);
  Uinta::Add(&root, &b);  // b is a's right child; b's left thread points to a
  // Bends b's left thread away from a while keeping the mark bit, so it still reads as a thread
  // but names the wrong predecessor.
  b.h.llink = (zavlP)((uintptr_t)&other.h | 1);
  // The assertion text goes to stdout, so capturing has to begin before the removal.
  testkit::CaptureStdout out;
  EXPECT_EQ(Uinta::Rem(&root, &a), &a.h);
  const std::string text = out.Finish();
  EXPECT_NE(text.find("Assertion failed in module zavlrem line="), std::string::npos) << text;
  // The removal went on.
  EXPECT_EQ(root, &b.h);
  // With a gone, b is the first node, so the bent thread has been replaced by the end value.
  EXPECT_EQ(b.h.llink, (zavlP)1);
}

TEST(Zavl, DescentBeyondTheStackIsRefused) {
  // A damaged tree: a right-leaning chain of 100 nodes, far deeper than any
  // AVL tree can be.
  std::vector<Node> chain(100);
  // The links and threads are consistent and only the shape is wrong. Node 0 gets a bare 1 on its
  // left, as its masked predecessor is null, and node 99 gets one on its right.
  for (size_t i = 0; i < chain.size(); i++) {
    Uinta::SetKey(&chain[i], (int)i);
    chain[i].h.bal = 1;
    chain[i].h.llink = (zavlP)((uintptr_t)(i ? &chain[i - 1].h : nullptr) | 1);
    chain[i].h.rlink = i + 1 < chain.size() ? &chain[i + 1].h : (zavlP)1;
  }
  zavlP root = &chain[0].h;
  Node beyond;
  Uinta::SetKey(&beyond, 500);
  testkit::CaptureStdout out;
  // Key 500 lies beyond the chain and key 99 at its end, so both calls must go down the whole
  // chain. Each gives up with null and a logged assertion instead of changing the tree.
  EXPECT_EQ(Uinta::Add(&root, &beyond), nullptr);
  EXPECT_EQ(Uinta::Rem(&root, &chain[99]), nullptr);
  const std::string text = out.Finish();
  EXPECT_NE(text.find("Assertion failed in module zavladd"), std::string::npos) << text;
  EXPECT_NE(text.find("Assertion failed in module zavlrem"), std::string::npos) << text;
  EXPECT_EQ(chain[99].h.rlink, (zavlP)1);  // nothing changed
  // The search covers the same depth and still succeeds; the limit concerns adding and removing.
  EXPECT_EQ(Uinta::Find(root, &chain[99]), &chain[99].h);
}

// ------------------------------------------------------------- plain tree

struct PNode {
  // First member again, because the tests cast tree_t pointers to PNode. The offset passed to a
  // call decides whether d or i is the key.
  TREE h;
  double d;
  int32_t i;
};
constexpr int kOffD = (int)offsetof(PNode, d);
constexpr int kOffI = (int)offsetof(PNode, i);

int TreeHeight(tree_t* p, int* bad) {
  // This tree has no threads: null marks a missing child and ends the recursion.
  if (!p) return 0;
  const int hl = TreeHeight(p->llink, bad), hr = TreeHeight(p->rlink, bad);
  if (p->bal != hr - hl || p->bal < -1 || p->bal > 1) ++*bad;
  return 1 + (hl > hr ? hl : hr);
}

void InOrder(tree_t* p, std::vector<int>* out) {
  if (!p) return;
  InOrder(p->llink, out);
  out->push_back(reinterpret_cast<PNode*>(p)->i);
  InOrder(p->rlink, out);
}

TEST(Ztree, RandomInsertsStayBalancedAndOrdered) {
  std::vector<PNode> pool(2000);
  std::set<int> model;
  tree_t* root = nullptr;
  std::mt19937 rng(99);
  for (int step = 0; step < 2000; step++) {
    PNode& n = pool[(size_t)step];
    // The cast comes before the subtraction, which would otherwise wrap around in unsigned
    // arithmetic. Only 1500 values are possible for 2000 nodes, so at least 500 inserts meet an
    // existing key.
    n.i = (int)(rng() % 1500) - 750;  // negative ones too: signed order
    // Type 0 compares the int at the offset. For an equal key the earlier node comes back and the
    // new one stays out.
    tree_t* got = ztrebld(&root, &n.h, 0, kOffI);
    if (model.insert(n.i).second) {
      ASSERT_EQ(got, &n.h);
    } else {
      ASSERT_NE(got, &n.h);
      ASSERT_EQ(reinterpret_cast<PNode*>(got)->i, n.i);
    }
    ASSERT_EQ(ztrefnd(&root, &n.h, 0, kOffI), got);
    int bad = 0;
    TreeHeight(root, &bad);
    ASSERT_EQ(bad, 0) << "step " << step;
  }
  std::vector<int> seen;
  InOrder(root, &seen);
  EXPECT_EQ(seen, std::vector<int>(model.begin(), model.end()));
  PNode absent;
  absent.i = 9999;
  EXPECT_EQ(ztrefnd(&root, &absent.h, 0, kOffI), nullptr);
}

std::vector<double> Flattened(tree_t** root) {
  // Rewrites the tree in place as a list in key order, chained through llink, with *root at its
  // first node. It cannot be searched as a tree afterwards.
  ztrelst(root);
  std::vector<double> out;
  for (tree_t* p = *root; p; p = p->llink) out.push_back(reinterpret_cast<PNode*>(p)->d);
  return out;
}

TEST(Ztree, MissingValuesBelowNumbersWithTypeMinus2) {
  const uint64_t dotbits = 0xFFFFFE0000000000ull;
  PNode a, b, m;
  a.d = 5.0;
  b.d = -1000.0;
  // These bits are a NaN, for which both < and > are false, so a plain numeric compare could not
  // place it. Type -2 must sort it below even -1000, and find it again.
  memcpy(&m.d, &dotbits, 8);
  tree_t* root = nullptr;
  for (PNode* n : {&a, &m, &b}) ASSERT_EQ(ztrebld(&root, &n->h, -2, kOffD), &n->h);
  EXPECT_EQ(ztrefnd(&root, &m.h, -2, kOffD), &m.h);
  ztrelst(&root);
  ASSERT_EQ(root, &m.h);
  EXPECT_EQ(m.h.llink, &b.h);
  EXPECT_EQ(b.h.llink, &a.h);
  EXPECT_EQ(a.h.llink, nullptr);
}

TEST(Ztree, FlattenAndCallerCompare) {
  PNode n[3];
  n[0].d = 3, n[1].d = 1, n[2].d = 2;
  tree_t* root = nullptr;
  // With a null compare function the type decides, and -1 orders the doubles as numbers.
  for (PNode& p : n) ASSERT_EQ(ztrebdf(&root, &p.h, -1, kOffD, nullptr), &p.h);
  EXPECT_EQ(Flattened(&root), (std::vector<double>{1, 2, 3}));

  // A descending caller compare.
  auto desc = [](const void* x, const void* y, int, int off) {
    double a, b;
    memcpy(&a, (const char*)x + off, 8);
    memcpy(&b, (const char*)y + off, 8);
    // Answering -1 for the larger value sorts it first, so 3, 1, 2 come out as 3, 2, 1. The search
    // must be given the same function, or it would turn the wrong way.
    return a > b ? -1 : a < b ? 1 : 0;
  };
  // The nodes still carry list links from the flattening; starting from a null root builds a new
  // tree over them.
  root = nullptr;
  for (PNode& p : n) ztrebdf(&root, &p.h, 0, kOffD, desc);
  EXPECT_EQ(ztrefdf(&root, &n[2].h, 0, kOffD, desc), &n[2].h);
  EXPECT_EQ(Flattened(&root), (std::vector<double>{3, 2, 1}));

  // Byte keys through the typed compare.
  PNode k[2];
  // A positive type is a byte count, here 8. As signed characters 0x80 would be negative and sort
  // before 0x7f; as unsigned bytes it sorts after it. The z ends the hex escape.
  memcpy(&k[0].d, "\x80zzzzzzz", 8);
  memcpy(&k[1].d, "\x7fzzzzzzz", 8);
  root = nullptr;
  ztrebld(&root, &k[0].h, 8, kOffD);
  ztrebld(&root, &k[1].h, 8, kOffD);
  ztrelst(&root);
  EXPECT_EQ(root, &k[1].h);  // unsigned bytes

  tree_t* empty = nullptr;
  // Flattening accepts an empty tree and also a null pointer in place of the root's address.
  ztrelst(&empty);
  EXPECT_EQ(empty, nullptr);
  ztrelst(nullptr);
}

}  // namespace zavl_test
