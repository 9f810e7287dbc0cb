// The planner's graph container, reached through the table sqlgphi fills.
#include "sqlgrph.h"

#include "hs.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "xm.h"
#include "yp.h"

namespace {

// Marks a search root; vertex numbers start at 0, so no real parent can equal it.
constexpr int32_t kNoParent = -2147483647;

bool InRange(const graph_header* G, vertex v) { return v >= 0 && v < G->number_of_vertices; }

// Valid only for nodes of an edge list; the nodes of a component list carry a subgraph_rec
// instead.
edge_data* EdgeOf(const SQLLIST_NODE* n) { return static_cast<edge_data*>(n->datapointer); }

// A size of zero or less gives null without ending the request. A failed allocation goes to
// sqlmxit, and the callers in this container use the result without testing it.
void* gphmem(SQL_GCB* gcb, XMPOOL* pool, long n) {
  if (n <= 0) {
    if (hsdebugbuild) xpslog("%ngphmem: you asked for %ld memory?", n);
    return nullptr;
  }
  void* p = xmalloc(pool, n, 0);
  if (!p) sqlmxit(gcb);
  return p;
}

// Equal means the same target vertex; weight plays no part. Both numbers are valid vertex numbers,
// never negative, so the subtraction cannot overflow.
int32_t cmp_vertex(const void* p_edge1, const void* p_edge2) {
  return static_cast<const edge_data*>(p_edge1)->vertex_number -
         static_cast<const edge_data*>(p_edge2)->vertex_number;
}

// The first node of vertex1's list whose target is vertex2, or null.
SQLLIST_NODE* FindEdge(SQLGPHF* f, const graph_header* G, vertex vertex1, vertex vertex2) {
  edge_data probe{};
  probe.vertex_number = vertex2;
  SQLLIST_NODE* node = nullptr;
  if (f->listfcb->find_key(G->edge_list[vertex1], &probe, cmp_vertex, &node) != 0) return nullptr;
  return node;
}

// On success the list holds the new record and the caller gets its address, to attach its own data
// through asdatapointer. If the insert fails the record goes back to the pool and the output is
// left alone.
int32_t edge_append(SQL_GCB* gcb, SQLGPHF* f, XMPOOL* pool, sqllist* p_L, vertex vertex_number,
                    int32_t weight, edge_data** p_p_edgedata) {
  auto* e = static_cast<edge_data*>(gphmem(gcb, pool, sizeof(edge_data)));
  e->weight = weight;
  e->vertex_number = vertex_number;
  e->asdatapointer = nullptr;
  e->pool = pool;
  if (f->listfcb->insertb(gcb, p_L, e) != 0) {
    xmfree(pool, e, sizeof(edge_data));
    return -1;
  }
  *p_p_edgedata = e;
  return 0;
}

// The header, vertex records, lists and edges all come from the graph's own pool, so dropping the
// pool frees them together. The caller's edge data must be released before that, while the edges
// can still be read. Its callback gets the address of asdatapointer, unlike the one in
// delete_edge, which gets the pointer itself.
void destroy_graph(SQL_GCB* gcb, SQLGPHF* f, graph* p_G, gph_ef_free p_as_ef_free, void*) {
  graph G = *p_G;
  if (!G) return;
  for (vertex i = 0; i < G->number_of_vertices; ++i) {
    if (p_as_ef_free)
      for (SQLLIST_NODE* n = G->edge_list[i]; n; n = n->next)
        p_as_ef_free(gcb, f, &EdgeOf(n)->asdatapointer);
    f->listfcb->destroy(gcb, &G->edge_list[i], nullptr);
  }
  xmpoold(G->pool);
  *p_G = nullptr;
}

// Each graph gets a pool of its own, created with XM_ZERO. The output is set only on success, and
// fewer than one vertex is refused.
int32_t init_graph(SQL_GCB* gcb, SQLGPHF* f, graph* p_G, int32_t vertex_cnt, graph_type type) {
  if (vertex_cnt < 1) return -1;
  XMPOOL* pool = xmpoolc(2048, 2048, XM_ZERO);
  if (!pool) sqlmxit(gcb);
  auto* G = static_cast<graph_header*>(gphmem(gcb, pool, sizeof(graph_header)));
  G->type = type;
  G->number_of_vertices = vertex_cnt;
  G->gcb = gcb;
  G->pool = pool;
  G->v = static_cast<vertex_data*>(gphmem(gcb, pool, (long)sizeof(vertex_data) * vertex_cnt));
  G->edge_list = static_cast<sqllist*>(gphmem(gcb, pool, (long)sizeof(sqllist) * vertex_cnt));
  for (vertex i = 0; i < vertex_cnt; ++i)
    if (f->listfcb->init(&G->edge_list[i]) != 0) {
      // Lists after i have not been through init yet; the cleanup walks them too and counts on the
      // pool having zeroed them.
      destroy_graph(gcb, f, &G, nullptr, nullptr);
      return -1;
    }
  *p_G = G;
  return 0;
}

// Looks only in vertex1's list, so in a directed graph the order of the two vertices matters. A
// vertex out of range counts as not adjacent.
int32_t isadjacent(SQLGPHF* f, graph G, vertex vertex1, vertex vertex2) {
  if (!InRange(G, vertex1) || !InRange(G, vertex2)) return 0;
  return FindEdge(f, G, vertex1, vertex2) ? 1 : 0;
}

// Weights from 1 to 2147483646 are accepted. Existing edges are not looked for, so adding the same
// pair twice gives two parallel edges. The caller gets the record in vertex1's list only.
int32_t add_edge(SQL_GCB* gcb, SQLGPHF* f, graph G, vertex vertex1, vertex vertex2, int32_t weight,
                 edge_data** p_p_edgedata) {
  *p_p_edgedata = nullptr;
  if (!InRange(G, vertex1) || !InRange(G, vertex2)) return -1;
  if (weight <= 0 || weight >= 2147483647) return -1;
  if (edge_append(gcb, f, G->pool, &G->edge_list[vertex1], vertex2, weight, p_p_edgedata) != 0)
    return -1;
  // An undirected edge is two records, one in each end's list, and each has its own asdatapointer.
  if (G->type == UNDIRECTED) {
    edge_data* back = nullptr;
    if (edge_append(gcb, f, G->pool, &G->edge_list[vertex2], vertex1, weight, &back) != 0)
      return -1;
  }
  return 0;
}

// Removes one edge: with parallel edges, the first one found goes and the others stay. The
// callback may be handed null, since asdatapointer starts out null, and it runs before the list
// node is deleted.
int32_t delete_edge(SQL_GCB* gcb, SQLGPHF* f, graph G, vertex vertex1, vertex vertex2,
                    gph_as_free p_asfunc_free) {
  if (!InRange(G, vertex1) || !InRange(G, vertex2)) return -1;
  SQLLIST_NODE* n = FindEdge(f, G, vertex1, vertex2);
  if (!n) return -1;
  if (p_asfunc_free) p_asfunc_free(gcb, EdgeOf(n)->asdatapointer);
  f->listfcb->deletea(gcb, &G->edge_list[vertex1], n);
  if (G->type == UNDIRECTED) {
    n = FindEdge(f, G, vertex2, vertex1);
    if (!n) return -1;
    if (p_asfunc_free) p_asfunc_free(gcb, EdgeOf(n)->asdatapointer);
    f->listfcb->deletea(gcb, &G->edge_list[vertex2], n);
  }
  return 0;
}

// In an undirected graph the record found depends on the order of the vertices; data attached
// through (1, 2) is not seen through (2, 1).
int32_t get_p_edgedata(SQLGPHF* f, graph G, vertex vertex1, vertex vertex2,
                       edge_data** p_p_edgedata) {
  *p_p_edgedata = nullptr;
  if (!InRange(G, vertex1) || !InRange(G, vertex2)) return -1;
  SQLLIST_NODE* n = FindEdge(f, G, vertex1, vertex2);
  if (!n) return -1;
  *p_p_edgedata = EdgeOf(n);
  return 0;
}

// Undirected edges are stored twice and so halved: a triangle has six list nodes and counts three
// edges. An undirected loop on one vertex also has two nodes and counts once.
void graph_size(SQLGPHF* f, graph G, int32_t* p_vertex_cnt, int32_t* p_edge_cnt) {
  int32_t edges = 0;
  for (vertex i = 0; i < G->number_of_vertices; ++i) edges += f->listfcb->length(G->edge_list[i]);
  *p_vertex_cnt = G->number_of_vertices;
  *p_edge_cnt = G->type == UNDIRECTED ? edges / 2 : edges;
}

// A part embeds a full graph header, which lets the graph functions work on it unchanged.
void subgraph_size(SQLGPHF* f, subgraph subG, int32_t* p_vertex_cnt, int32_t* p_edge_cnt) {
  graph_size(f, &subG->Gh, p_vertex_cnt, p_edge_cnt);
}

// Lists hold outgoing edges only, so every list has to be scanned; parallel edges count
// separately.
int32_t in_degree(SQLGPHF*, graph G, vertex in_vertex, int32_t* p_num_in) {
  if (!InRange(G, in_vertex)) return -1;
  int32_t n = 0;
  for (vertex i = 0; i < G->number_of_vertices; ++i)
    for (SQLLIST_NODE* e = G->edge_list[i]; e; e = e->next)
      if (EdgeOf(e)->vertex_number == in_vertex) ++n;
  *p_num_in = n;
  return 0;
}

int32_t out_degree(SQLGPHF* f, graph G, vertex out_vertex, int32_t* p_num_out) {
  if (!InRange(G, out_vertex)) return -1;
  *p_num_out = f->listfcb->length(G->edge_list[out_vertex]);
  return 0;
}

// Null for a part, so a search callback used on parts must accept null.
vertex_data* VertexData(graph G, vertex v) { return G->v ? &G->v[v] : nullptr; }

// Depth and parent of w reached from v (a part has no vertex records).
void Reached(graph G, vertex v, vertex w) {
  if (!G->v) return;
  G->v[w].depth = G->v[v].depth + 1;
  G->v[w].parent = v;
}

// visited needs one entry per vertex, zero for those not yet reached. The callback runs on v
// before its neighbours, and its -1 unwinds the whole recursion. A long chain recurses once per
// vertex.
int32_t d_first_search(SQLGPHF* f, graph G, vertex v, int32_t* visited, pd_fptr p_func_p) {
  visited[v] = 1;
  if (p_func_p && p_func_p(VertexData(G, v)) == -1) return -1;
  for (SQLLIST_NODE* e = G->edge_list[v]; e; e = e->next) {
    const vertex w = EdgeOf(e)->vertex_number;
    if (!InRange(G, w) || visited[w]) continue;
    Reached(G, v, w);
    if (d_first_search(f, G, w, visited, p_func_p) == -1) return -1;
  }
  return 0;
}

// One level only: the direct neighbours of v; the caller's loop over the
// unvisited vertices reaches the rest.
int32_t b_first_search(SQLGPHF* f, graph G, vertex v, int32_t* visited, pd_fptr p_func_p) {
  visited[v] = 1;
  if (p_func_p && p_func_p(VertexData(G, v)) == -1) return -1;
  const int32_t n = f->listfcb->length(G->edge_list[v]);
  if (n == 0) return 0;
  auto* seen = static_cast<vertex*>(gphmem(G->gcb, G->pool, (long)sizeof(vertex) * n));
  int32_t k = 0;
  int32_t rc = 0;
  for (SQLLIST_NODE* e = G->edge_list[v]; e; e = e->next) {
    const vertex w = EdgeOf(e)->vertex_number;
    if (!InRange(G, w) || visited[w]) continue;
    // Marked as soon as it is found, so a parallel edge to the same neighbour does not call the
    // callback again.
    visited[w] = 1;
    Reached(G, v, w);
    if (p_func_p && p_func_p(VertexData(G, w)) == -1) {
      // Leaves the loop instead of returning, so that the array is still given back to the pool.
      rc = -1;
      break;
    }
    seen[k++] = w;
  }
  xmfree(G->pool, seen, (long)sizeof(vertex) * n);
  return rc;
}

// Starts a new search at each vertex still unvisited, so separate components are covered too. A
// callback's -1 stops everything and is returned; an order other than the two known ones visits
// nothing and returns 0.
int32_t traverse_graph(SQL_GCB* gcb, SQLGPHF* f, graph G, searchorder order, pd_fptr p_func_p) {
  int32_t n = 0, edges = 0;
  graph_size(f, G, &n, &edges);
  // Not cleared here: the searches need zeros, which come from the graph's pool being created with
  // XM_ZERO.
  auto* visited = static_cast<int32_t*>(gphmem(gcb, G->pool, (long)sizeof(int32_t) * n));
  if (G->v) {
    G->v[0].depth = 0;
    G->v[0].parent = kNoParent;
  }
  int32_t rc = 0;
  for (vertex i = 0; i < n && rc == 0; ++i) {
    if (visited[i]) continue;
    if (order == DEPTH_FIRST)
      rc = d_first_search(f, G, i, visited, p_func_p);
    else if (order == BREADTH_FIRST)
      rc = b_first_search(f, G, i, visited, p_func_p);
  }
  xmfree(G->pool, visited, (long)sizeof(int32_t) * n);
  return rc;
}

SQLLIST_NODE* edge_iterator(SQLGPHF* f, graph G, vertex vertex_number,
                            SQLLIST_NODE* p_last_return) {
  if (!InRange(G, vertex_number)) return nullptr;
  return f->listfcb->iterator(G->edge_list[vertex_number], p_last_return);
}

// Frees the part's record, its map and its array of list heads, but not the edge nodes, which
// belong to the graph. The sizes must match those MakePart asked for, so n is read before the
// record goes.
void free_component(SQL_GCB*, void* p) {
  auto* node = static_cast<SQLLIST_NODE*>(p);
  auto* C = static_cast<subgraph_rec*>(node->datapointer);
  if (!C) return;
  XMPOOL* pool = C->Gh.pool;
  const long n = C->Gh.number_of_vertices;
  xmfree(pool, C->mapped, (long)sizeof(vertex) * n);
  xmfree(pool, C->Gh.edge_list, (long)sizeof(sqllist) * n);
  xmfree(pool, C, sizeof(subgraph_rec));
  node->datapointer = nullptr;
}

// Parts live in the graph's pool, so this must run before the graph is destroyed.
void free_connecteds(SQL_GCB* gcb, SQLGPHF* f, sqllist* p_component_list) {
  f->listfcb->destroy(gcb, p_component_list, free_component);
}

// The part of vertex i: every vertex from i on that the search reached and
// that has no part yet.  Its edges get part vertex numbers.
subgraph MakePart(SQL_GCB* gcb, graph G, vertex i, const int32_t* visited, int32_t* partno,
                  int32_t part) {
  auto* C = static_cast<subgraph_rec*>(gphmem(gcb, G->pool, sizeof(subgraph_rec)));
  int32_t count = 0;
  // Starting at i is enough: every lower vertex was visited by an earlier search and already has
  // its part.
  for (vertex j = i; j < G->number_of_vertices; ++j)
    if (j == i || (visited[j] && partno[j] == -1)) {
      partno[j] = part;
      ++count;
    }
  C->mapped = static_cast<vertex*>(gphmem(gcb, G->pool, (long)sizeof(vertex) * count));
  C->Gh.type = G->type;
  C->Gh.gcb = G->gcb;
  C->Gh.number_of_vertices = count;
  C->Gh.pool = G->pool;
  C->Gh.v = nullptr;
  C->Gh.edge_list = static_cast<sqllist*>(gphmem(gcb, G->pool, (long)sizeof(sqllist) * count));
  int32_t k = 0;
  for (vertex j = i; j < G->number_of_vertices; ++j)
    if (partno[j] == part) {
      // Filled in rising order, so mapped[0] is i, and mapped[k] turns part vertex k back into the
      // graph's number.
      C->mapped[k] = j;
      // Copies only the list head; the part and the graph share the same edge nodes and records.
      C->Gh.edge_list[k] = G->edge_list[j];
      ++k;
    }
  // Renumbers the shared records in place, so the graph's own lists read in part numbers
  // afterwards. With 0 joined to 2 and 1 to 3, the first part maps {0, 2} and its edge 0 to 2
  // becomes 0 to 1.
  for (k = 0; k < count; ++k)
    for (SQLLIST_NODE* e = C->Gh.edge_list[k]; e; e = e->next) {
      edge_data* d = EdgeOf(e);
      for (int32_t m = 0; m < count; ++m)
        if (C->mapped[m] == d->vertex_number) {
          d->vertex_number = m;
          break;
        }
    }
  return C;
}

// Each search from an unvisited vertex yields one part, numbered from 0. The outputs are set only
// on success, and the caller then releases the list with free_connecteds.
int32_t find_connecteds(SQL_GCB* gcb, SQLGPHF* f, graph G, int32_t* p_component_cnt,
                        sqllist* p_component_list) {
  int32_t n = 0, edges = 0;
  graph_size(f, G, &n, &edges);
  sqllist parts = nullptr;
  if (f->listfcb->init(&parts) != 0) return -1;
  auto* visited = static_cast<int32_t*>(gphmem(gcb, G->pool, (long)sizeof(int32_t) * n));
  auto* partno = static_cast<int32_t*>(gphmem(gcb, G->pool, (long)sizeof(int32_t) * n));
  // Part numbers start at 0, so the zeroed array cannot stand for "no part yet".
  for (vertex i = 0; i < n; ++i) partno[i] = -1;
  int32_t count = 0;
  int32_t rc = 0;
  for (vertex i = 0; i < n && rc == 0; ++i) {
    if (visited[i]) continue;
    d_first_search(f, G, i, visited, nullptr);
    subgraph C = MakePart(gcb, G, i, visited, partno, count++);
    rc = f->listfcb->insertb(gcb, &parts, C);
  }
  xmfree(G->pool, visited, (long)sizeof(int32_t) * n);
  xmfree(G->pool, partno, (long)sizeof(int32_t) * n);
  if (rc != 0) {
    free_connecteds(gcb, f, &parts);
    return -1;
  }
  *p_component_cnt = count;
  *p_component_list = parts;
  return 0;
}

}  // namespace

// Must run before any graph is made, since the functions reach the list calls through g->listfcb.
// Only the pointer is kept, so the list table has to live as long as g.
void sqlgphi(SQLGPHF* g, sqllstf* listfcb) {
  g->init = init_graph;
  g->destroy = destroy_graph;
  g->gphmem = gphmem;
  g->isadj = isadjacent;
  g->add_edge = add_edge;
  g->del_edge = delete_edge;
  g->get_p_ed = get_p_edgedata;
  g->traverse = traverse_graph;
  g->iterator = edge_iterator;
  g->find_ccs = find_connecteds;
  g->free_ccs = free_connecteds;
  g->g_size = graph_size;
  g->subg_size = subgraph_size;
  g->in_degree = in_degree;
  g->out_degree = out_degree;
  // Callers of the two searches through the table supply visited themselves, zeroed and with an
  // entry for each vertex.
  g->b_first_search = b_first_search;
  g->d_first_search = d_first_search;
  sqllsti(listfcb);
  g->listfcb = listfcb;
}
