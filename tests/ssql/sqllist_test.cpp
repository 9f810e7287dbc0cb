// The planner's list and graph containers, driven through their tables.
#include "sqllist.h"

#include <gtest/gtest.h>

#include <vector>

#include "sqlgcb.h"
#include "sqlgrph.h"
#include "sqltest.h"

namespace sqllist_test {

// The elements are the addresses of a, b and c, so the tests compare pointers and can tell which
// element came back, not just its value.
class List : public sqltest::Statement {
 protected:
  void SetUp() override {
    Statement::SetUp();
    sqllsti(&f);
  }
  // The elements from the front.
  std::vector<int*> Items(sqllist L) {
    // A null node asks the iterator for the first node, and a node asks for the one behind it;
    // null ends the walk, so an empty list gives an empty vector.
    std::vector<int*> v;
    for (SQLLIST_NODE* n = f.iterator(L, nullptr); n; n = f.iterator(L, n))
      v.push_back(static_cast<int*>(n->datapointer));
    return v;
  }
  sqllstf f{};
  int a = 1, b = 2, c = 3;
};

TEST_F(List, InsertsKeepTheirOrderAndLengthCounts) {
  // The head points at an int, not a node, so init has to overwrite it without following it.
  sqllist L = reinterpret_cast<sqllist>(&a);  // a stale head
  EXPECT_EQ(f.init(&L), 0);
  EXPECT_EQ(f.isempty(L), 1);
  f.insertb(gcb, &L, &b);
  f.insertb(gcb, &L, &c);
  f.insertf(gcb, &L, &a);
  EXPECT_EQ(Items(L), (std::vector<int*>{&a, &b, &c}));
  EXPECT_EQ(f.length(L), 3);
  EXPECT_EQ(f.isempty(L), 0);
}

// Every delete on an empty list refuses; the front delete leaves the
// caller's variable alone, the back delete clears it.
TEST_F(List, DeletesOnAnEmptyList) {
  sqllist L = nullptr;
  // Starts non-null, so that a variable left alone can be told from one that was cleared.
  void* d = &a;
  EXPECT_EQ(f.deletef(gcb, &L, &d), -1);
  EXPECT_EQ(d, &a);
  EXPECT_EQ(f.deleteb(gcb, &L, &d), -1);
  EXPECT_EQ(d, nullptr);
  // A node on the stack that was never linked: the delete has to refuse it without releasing it.
  SQLLIST_NODE stray{&a, nullptr};
  EXPECT_EQ(f.deletea(gcb, &L, &stray), -1);
  f.insertf(gcb, &L, &b);
  // Taking the sole element from the back has no node before it to relink, so the list head itself
  // must become null.
  EXPECT_EQ(f.deleteb(gcb, &L, &d), 0);
  EXPECT_EQ(d, &b);
  EXPECT_EQ(L, nullptr);
  f.insertb(gcb, &L, &a);
  f.insertb(gcb, &L, &b);
  EXPECT_EQ(f.deletef(gcb, &L, &d), 0);
  EXPECT_EQ(d, &a);
  EXPECT_EQ(Items(L), (std::vector<int*>{&b}));
}

TEST_F(List, AForeignNodeIsRefusedAndBothListsStay) {
  sqllist L1 = nullptr, L2 = nullptr;
  f.insertb(gcb, &L1, &a);
  f.insertb(gcb, &L1, &b);
  f.insertb(gcb, &L2, &c);
  // The head node of L2 is a real node, just not one of L1. Both lists are read afterwards to show
  // that the refusal unlinked nothing.
  EXPECT_EQ(f.deletea(gcb, &L1, L2), -1);
  EXPECT_EQ(Items(L1), (std::vector<int*>{&a, &b}));
  EXPECT_EQ(Items(L2), (std::vector<int*>{&c}));
  EXPECT_EQ(f.deletea(gcb, &L1, L1->next), 0);  // the last node
  EXPECT_EQ(Items(L1), (std::vector<int*>{&a}));
}

TEST_F(List, LinkingAnExistingNode) {
  sqllist L = nullptr, M = nullptr;
  f.insertb(gcb, &L, &b);
  f.insertb(gcb, &M, &a);
  f.insertb(gcb, &M, &c);
  // inserta takes a node, not an element, so two ready nodes are borrowed from M. Both are picked
  // up before the first is relinked, since that changes its next pointer and M can no longer be
  // walked as it was.
  SQLLIST_NODE* na = M;
  SQLLIST_NODE* nc = M->next;
  EXPECT_EQ(f.inserta(gcb, &L, nullptr, nullptr), -1);
  // A null position links the node at the front: the list b becomes a, b.
  EXPECT_EQ(f.inserta(gcb, &L, nullptr, na), 0);
  nc->next = nullptr;
  // L->next is now b, so c goes behind it and ends the list.
  EXPECT_EQ(f.inserta(gcb, &L, L->next, nc), 0);
  EXPECT_EQ(Items(L), (std::vector<int*>{&a, &b, &c}));
}

// The key comes first and the element second; 0 means equal. The plain difference cannot overflow
// for the small numbers used here.
int cmp_int(const void* key, const void* e) {
  return *static_cast<const int*>(key) - *static_cast<const int*>(e);
}

TEST_F(List, FindKeyGivesTheFirstOfEqualElements) {
  // Equal to b in value but at another address, so the pointer check below shows which of the two
  // was found.
  int b2 = 2;
  sqllist L = nullptr;
  f.insertb(gcb, &L, &a);
  f.insertb(gcb, &L, &b);
  f.insertb(gcb, &L, &b2);
  SQLLIST_NODE* found = nullptr;
  const int two = 2, nine = 9;
  EXPECT_EQ(f.find_key(L, &two, cmp_int, &found), 0);
  EXPECT_EQ(found->datapointer, &b);
  SQLLIST_NODE* keep = L;
  // Preset to a known node, to show that a search without a hit returns -1 and leaves the caller's
  // pointer as it was.
  found = keep;
  EXPECT_EQ(f.find_key(L, &nine, cmp_int, &found), -1);
  EXPECT_EQ(found, keep);
}

// Shared by the two callbacks below, which get no context argument; a test must clear it before
// each walk it checks.
std::vector<int> visits;
int32_t StopAtTwo(void* p) {
  visits.push_back(*static_cast<int*>(p));
  return *static_cast<int*>(p) == 2 ? -1 : 1;
}
int32_t AlwaysOne(void* p) {
  visits.push_back(*static_cast<int*>(p));
  return 1;
}

// Only -1 stops a walk; other results go on.
TEST_F(List, TraverseStopsAtMinusOneOnly) {
  sqllist L = nullptr;
  EXPECT_EQ(f.traverse(L, StopAtTwo), 0);
  for (int* p : {&a, &b, &c}) f.insertb(gcb, &L, p);
  visits.clear();
  // The element that stops the walk has itself been visited: 1 returns 1 and goes on, 2 returns
  // -1, and 3 is not reached.
  EXPECT_EQ(f.traverse(L, StopAtTwo), -1);
  EXPECT_EQ(visits, (std::vector<int>{1, 2}));
  visits.clear();
  EXPECT_EQ(f.traverse(L, AlwaysOne), 0);
  EXPECT_EQ(visits, (std::vector<int>{1, 2, 3}));
}

std::vector<SQLLIST_NODE*> released;
// Receives the node, not its element. It records the address and clears the element pointer but
// frees nothing.
void Release(SQL_GCB*, void* node) {
  released.push_back(static_cast<SQLLIST_NODE*>(node));
  static_cast<SQLLIST_NODE*>(node)->datapointer = nullptr;
}

TEST_F(List, DestroyHandsEveryNodeToTheReleaseRoutineInOrder) {
  sqllist L = nullptr;
  for (int* p : {&a, &b, &c}) f.insertb(gcb, &L, p);
  // The node addresses are saved first, because destroy clears L.
  std::vector<SQLLIST_NODE*> nodes{L, L->next, L->next->next};
  released.clear();
  f.destroy(gcb, &L, Release);
  EXPECT_EQ(released, nodes);
  EXPECT_EQ(L, nullptr);
  // Destroying the now empty list calls the routine no further: the count stays at 3.
  f.destroy(gcb, &L, Release);
  EXPECT_EQ(released.size(), 3u);
}

// ------------------------------------------------------------ graph

class Graph : public sqltest::Statement {
 protected:
  void SetUp() override {
    Statement::SetUp();
    // Fills both tables and ties them together: g.listfcb then points at lf, so lf has to live as
    // long as g.
    sqlgphi(&g, &lf);
  }
  graph Make(int n, graph_type type = UNDIRECTED) {
    graph G = nullptr;
    EXPECT_EQ(g.init(gcb, &g, &G, n, type), 0);
    return G;
  }
  // Gives back the data of the copy that runs from v1 to v2. The default weight 1 is the lowest
  // one accepted.
  edge_data* Add(graph G, int v1, int v2, int w = 1) {
    edge_data* d = nullptr;
    EXPECT_EQ(g.add_edge(gcb, &g, G, v1, v2, w, &d), 0);
    return d;
  }
  SQLGPHF g{};
  sqllstf lf{};
};

TEST_F(Graph, TheTablesAreFilled) {
  EXPECT_EQ(g.listfcb, &lf);
  EXPECT_NE(lf.length, nullptr);
  // Reads the table as an array of pointers, which works while its members are all pointers of one
  // size; a member added but not filled shows up by its slot number.
  const void* const* slots = reinterpret_cast<const void* const*>(&g);
  for (size_t i = 0; i < sizeof g / sizeof(void*); ++i)
    EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

// A graph needs a vertex: a count below 1 is refused and the caller's
// pointer stays as it was.
TEST_F(Graph, AGraphWithoutVerticesIsRefused) {
  graph keep = reinterpret_cast<graph>(&g);
  for (int n : {0, -3}) {
    graph G = keep;
    EXPECT_EQ(g.init(gcb, &g, &G, n, UNDIRECTED), -1) << n;
    EXPECT_EQ(G, keep);
  }
}

// The path is 0 - 1 - 2. An undirected edge counts once in the graph's size but in both degrees of
// each end, so vertex 1 has in-degree 2 and out-degree 2 with two edges in all.
TEST_F(Graph, DegreesOfAPath) {
  graph G = Make(3);
  Add(G, 0, 1);
  Add(G, 1, 2);
  int32_t nv = 0, ne = 0, in = 0, out = 0;
  g.g_size(&g, G, &nv, &ne);
  EXPECT_EQ(nv, 3);
  EXPECT_EQ(ne, 2);
  EXPECT_EQ(g.out_degree(&g, G, 1, &out), 0);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(g.in_degree(&g, G, 1, &in), 0);
  EXPECT_EQ(in, 2);
  EXPECT_EQ(g.isadj(&g, G, 1, 0), 1);
  EXPECT_EQ(g.isadj(&g, G, 0, 2), 0);
  // Vertex 3 is one past the last. The adjacency test answers 0 for it, while the degree calls
  // return -1.
  EXPECT_EQ(g.isadj(&g, G, 0, 3), 0);
  EXPECT_EQ(g.in_degree(&g, G, 3, &in), -1);
  EXPECT_EQ(g.out_degree(&g, G, -1, &out), -1);
  g.destroy(gcb, &g, &G, nullptr, nullptr);
  EXPECT_EQ(G, nullptr);
}

TEST_F(Graph, WeightsAndVerticesOutsideTheirRangeAreRefused) {
  graph G = Make(2);
  // Weights run from 1 to 2147483646, and vertices from 0 to one below the count. Each case breaks
  // one of these bounds, and the highest weight is accepted further down.
  struct Case {
    int v1, v2, weight;
  } cases[] = {{0, 1, 0}, {0, 1, -5}, {0, 1, 2147483647}, {0, 2, 1}, {-1, 0, 1}};
  for (const Case& c : cases) {
    edge_data* d = reinterpret_cast<edge_data*>(&g);
    EXPECT_EQ(g.add_edge(gcb, &g, G, c.v1, c.v2, c.weight, &d), -1) << c.v1 << c.v2 << c.weight;
    EXPECT_EQ(d, nullptr);
  }
  int32_t nv = 0, ne = 0;
  g.g_size(&g, G, &nv, &ne);
  EXPECT_EQ(ne, 0);
  EXPECT_NE(Add(G, 0, 1, 2147483646), nullptr);
  g.destroy(gcb, &g, &G, nullptr, nullptr);
}

TEST_F(Graph, DuplicateEdgesAreCountedAndDeletedOneCopyAtATime) {
  graph G = Make(2);
  edge_data* first = Add(G, 0, 1);
  Add(G, 0, 1);
  int32_t nv = 0, ne = 0;
  g.g_size(&g, G, &nv, &ne);
  EXPECT_EQ(ne, 2);
  EXPECT_EQ(g.del_edge(gcb, &g, G, 0, 1, nullptr), 0);
  g.g_size(&g, G, &nv, &ne);
  EXPECT_EQ(ne, 1);
  edge_data* left = nullptr;
  EXPECT_EQ(g.get_p_ed(&g, G, 0, 1, &left), 0);
  EXPECT_NE(left, first) << "the first copy found is the one removed";
  // Named from the other end, the remaining copy still goes: deleting 1, 0 also removes what was
  // added as 0, 1, so the next delete finds nothing.
  EXPECT_EQ(g.del_edge(gcb, &g, G, 1, 0, nullptr), 0);
  EXPECT_EQ(g.del_edge(gcb, &g, G, 1, 0, nullptr), -1);
  EXPECT_EQ(g.get_p_ed(&g, G, 0, 1, &left), -1);
  EXPECT_EQ(left, nullptr);
  g.destroy(gcb, &g, &G, nullptr, nullptr);
}

// Each direction of an undirected edge has its own record with the same weight, and vertex_number
// names the far end: 2 in the copy from 1, and 1 in the copy from 2.
TEST_F(Graph, TheReverseCopyHasItsOwnData) {
  graph G = Make(3);
  edge_data* d12 = Add(G, 1, 2, 7);
  edge_data* d21 = nullptr;
  EXPECT_EQ(g.get_p_ed(&g, G, 2, 1, &d21), 0);
  ASSERT_NE(d21, nullptr);
  EXPECT_NE(d21, d12);
  EXPECT_EQ(d21->vertex_number, 1);
  EXPECT_EQ(d12->vertex_number, 2);
  EXPECT_EQ(d21->weight, 7);
  EXPECT_EQ(g.get_p_ed(&g, G, 2, 5, &d21), -1);
  g.destroy(gcb, &g, &G, nullptr, nullptr);
}

// mapped[i] holds the number that vertex i of the part had in the whole graph.
std::vector<int> part_vertices(const subgraph_rec* C) {
  return std::vector<int>(C->mapped, C->mapped + C->Gh.number_of_vertices);
}

TEST_F(Graph, ConnectedPartsInOrderOfTheirLowestVertex) {
  graph G = Make(5);
  edge_data* d03 = Add(G, 0, 3);
  Add(G, 1, 4);
  int32_t cnt = -1;
  sqllist parts = nullptr;
  ASSERT_EQ(g.find_ccs(gcb, &g, G, &cnt, &parts), 0);
  EXPECT_EQ(cnt, 3);
  ASSERT_EQ(lf.length(parts), 3);
  auto* p0 = static_cast<subgraph_rec*>(parts->datapointer);
  auto* p1 = static_cast<subgraph_rec*>(parts->next->datapointer);
  auto* p2 = static_cast<subgraph_rec*>(parts->next->next->datapointer);
  EXPECT_EQ(part_vertices(p0), (std::vector<int>{0, 3}));
  EXPECT_EQ(part_vertices(p1), (std::vector<int>{1, 4}));
  EXPECT_EQ(part_vertices(p2), (std::vector<int>{2}));
  // The split renumbers edge data in place. Part 0 maps {0, 3}, so old vertex 3 is part vertex 1,
  // and the record obtained before the split now says 1. Edge data read through G afterwards no
  // longer carries G's own numbers.
  EXPECT_EQ(d03->vertex_number, 1) << "the edge 0->3 now names part vertex 1";
  EXPECT_EQ(g.isadj(&g, &p0->Gh, 1, 0), 1);
  int32_t nv = 0, ne = -1;
  g.subg_size(&g, p2, &nv, &ne);
  EXPECT_EQ(nv, 1);
  EXPECT_EQ(ne, 0);
  g.subg_size(&g, p1, &nv, &ne);
  EXPECT_EQ(nv, 2);
  EXPECT_EQ(ne, 1);
  EXPECT_EQ(g.iterator(&g, &p2->Gh, 0, nullptr), nullptr);
  g.free_ccs(gcb, &g, &parts);
  EXPECT_EQ(parts, nullptr);
  g.destroy(gcb, &g, &G, nullptr, nullptr);
}

int edge_frees = 0;
void CountEdge(SQL_GCB*, SQLGPHF*, void** p) {
  ++edge_frees;
  *p = nullptr;
}

// The undirected graph has two edges in two copies each, hence 4 calls; the directed edge has one
// copy, hence 1.
TEST_F(Graph, DestroyReleasesEveryCopy) {
  graph G = Make(3);
  Add(G, 0, 1);
  Add(G, 1, 2);
  graph D = Make(2, DIRECTED);
  Add(D, 0, 1);
  edge_frees = 0;
  g.destroy(gcb, &g, &G, CountEdge, nullptr);
  EXPECT_EQ(edge_frees, 4) << "twice per undirected edge";
  edge_frees = 0;
  g.destroy(gcb, &g, &D, CountEdge, nullptr);
  EXPECT_EQ(edge_frees, 1);
}

std::vector<vertex_data*> seen;
int32_t Visit(void* p) {
  seen.push_back(static_cast<vertex_data*>(p));
  return 0;
}
int32_t StopAtSecond(void* p) {
  seen.push_back(static_cast<vertex_data*>(p));
  return seen.size() == 2 ? -1 : 0;
}

TEST_F(Graph, TraverseVisitsEveryVertexOnceAndStops) {
  graph G = Make(4);
  Add(G, 0, 2);
  Add(G, 2, 3);
  seen.clear();
  EXPECT_EQ(g.traverse(gcb, &g, G, DEPTH_FIRST, Visit), 0);
  // Depth first from 0 goes to 2 and then 3. Vertex 1 has no edges, so it is reached by a fresh
  // start after that part is done.
  EXPECT_EQ(seen, (std::vector<vertex_data*>{&G->v[0], &G->v[2], &G->v[3], &G->v[1]}));
  EXPECT_EQ(G->v[3].depth, 2);
  EXPECT_EQ(G->v[3].parent, 2);
  // A vertex where a search starts has no parent and carries this marker instead of a vertex
  // number.
  EXPECT_EQ(G->v[0].parent, -2147483647);
  seen.clear();
  EXPECT_EQ(g.traverse(gcb, &g, G, BREADTH_FIRST, StopAtSecond), -1);
  EXPECT_EQ(seen.size(), 2u);
  seen.clear();
  EXPECT_EQ(g.traverse(gcb, &g, G, static_cast<searchorder>(2), Visit), 0);
  EXPECT_TRUE(seen.empty()) << "an unknown order visits nothing";
  g.destroy(gcb, &g, &G, nullptr, nullptr);
}

// The edge to 2 is added before the edge to 1, so insertion order differs from vertex order and
// the walk shows which one is kept.
TEST_F(Graph, EdgeIteratorWalksOneVertexInInsertionOrder) {
  graph G = Make(3, DIRECTED);
  edge_data* a = Add(G, 0, 2);
  edge_data* b = Add(G, 0, 1);
  SQLLIST_NODE* e = g.iterator(&g, G, 0, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->datapointer, a);
  e = g.iterator(&g, G, 0, e);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->datapointer, b);
  EXPECT_EQ(g.iterator(&g, G, 0, e), nullptr);
  EXPECT_EQ(g.iterator(&g, G, 3, nullptr), nullptr);
  EXPECT_EQ(g.isadj(&g, G, 2, 0), 0) << "directed";
  g.destroy(gcb, &g, &G, nullptr, nullptr);
}

}  // namespace sqllist_test
