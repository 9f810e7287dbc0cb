// The planner's graph: numbered vertices and weighted edges in adjacency
// lists (the list container of sqllist.h).
//
// Join decomposition keeps its predicate graph here: one vertex per FROM
// source, one undirected edge per pair of sources joined by equalities.
// Callers never name the routines: sqlgphi fills an operations table (and
// the list table beside it) and every call goes through it.
//
// Memory: the header, the per-vertex arrays, every edge record, the parts
// of find_ccs and the search arrays come from the graph's own pool (made by
// init, deleted by destroy); the list nodes come from statement memory.
// Exhausted memory never returns: the statement is abandoned (sqlmxit).
// A graph belongs to one statement's planning on one thread; nothing is
// locked.
#pragma once

#include <cstdint>

#include "sqllist.h"

struct SQL_GCB;
struct XMPOOL;

typedef int32_t vertex;

enum graph_type : int32_t { DIRECTED = 0, UNDIRECTED = 1 };
enum searchorder : int32_t { DEPTH_FIRST = 0, BREADTH_FIRST = 1 };

// Written by the searches only (depth, parent); the rest is the caller's.
struct vertex_data {
  int32_t number;
  int32_t depth;
  int32_t parent;
  void* asdatapointer;
};

// The record of one edge copy; `datapointer` of its list node.
struct edge_data {
  int32_t weight;         // 1 to 2147483646
  int32_t vertex_number;  // the target
  void* asdatapointer;    // the caller's data, null when made
  XMPOOL* pool;           // the pool holding this record
};

struct graph_header {
  graph_type type;
  int32_t number_of_vertices;
  vertex_data* v;      // null in a part
  sqllist* edge_list;  // one list head per vertex
  SQL_GCB* gcb;
  XMPOOL* pool;
};
typedef graph_header* graph;

// A connected part: its own list heads over the whole graph's lists and
// edges, which then carry part vertex numbers.
struct subgraph_rec {
  graph_header Gh;
  vertex* mapped;  // part vertex k -> its number in the whole graph, ascending
};
typedef subgraph_rec* subgraph;

struct SQLGPHF;
// (control block, table, address of the copy's asdatapointer)
typedef void (*gph_ef_free)(SQL_GCB* gcb, SQLGPHF* grphfcb, void** p);
// (control block, asdatapointer)
typedef void (*gph_as_free)(SQL_GCB* gcb, void* p);

// Results: 0 success, -1 failure, unless noted.
struct SQLGPHF {
  int32_t (*init)(SQL_GCB* gcb, SQLGPHF* grphfcb, graph* p_G, int32_t vertex_cnt, graph_type type);
  void (*destroy)(SQL_GCB* gcb, SQLGPHF* grphfcb, graph* p_G, gph_ef_free p_as_ef_free,
                  void* p_as_vf_free);
  void* (*gphmem)(SQL_GCB* gcb, XMPOOL* pool, long n);
  // 1 when the edge vertex1 -> vertex2 exists, else 0.
  int32_t (*isadj)(SQLGPHF* grphfcb, graph G, vertex vertex1, vertex vertex2);
  int32_t (*add_edge)(SQL_GCB* gcb, SQLGPHF* grphfcb, graph G, vertex vertex1, vertex vertex2,
                      int32_t weight, edge_data** p_p_edgedata);
  int32_t (*del_edge)(SQL_GCB* gcb, SQLGPHF* grphfcb, graph G, vertex vertex1, vertex vertex2,
                      gph_as_free p_asfunc_free);
  int32_t (*get_p_ed)(SQLGPHF* grphfcb, graph G, vertex vertex1, vertex vertex2,
                      edge_data** p_p_edgedata);
  // The visit routine receives the vertex's vertex_data (null in a part).
  int32_t (*traverse)(SQL_GCB* gcb, SQLGPHF* grphfcb, graph G, searchorder order, pd_fptr p_func_p);
  // Edges are list nodes whose datapointer is an edge_data.
  SQLLIST_NODE* (*iterator)(SQLGPHF* grphfcb, graph G, vertex vertex_number,
                            SQLLIST_NODE* p_last_return);
  // A list of subgraph records, in order of their lowest vertex.
  int32_t (*find_ccs)(SQL_GCB* gcb, SQLGPHF* grphfcb, graph G, int32_t* p_component_cnt,
                      sqllist* p_component_list);
  void (*free_ccs)(SQL_GCB* gcb, SQLGPHF* grphfcb, sqllist* p_component_list);
  void (*g_size)(SQLGPHF* grphfcb, graph G, int32_t* p_vertex_cnt, int32_t* p_edge_cnt);
  void (*subg_size)(SQLGPHF* grphfcb, subgraph subG, int32_t* p_vertex_cnt, int32_t* p_edge_cnt);
  sqllstf* listfcb;
  int32_t (*in_degree)(SQLGPHF* grphfcb, graph G, vertex in_vertex, int32_t* p_num_in);
  int32_t (*out_degree)(SQLGPHF* grphfcb, graph G, vertex out_vertex, int32_t* p_num_out);
  int32_t (*b_first_search)(SQLGPHF* grphfcb, graph G, vertex vertex_number, int32_t* visited,
                            pd_fptr p_func_p);
  int32_t (*d_first_search)(SQLGPHF* grphfcb, graph G, vertex vertex_number, int32_t* visited,
                            pd_fptr p_func_p);
};

// Fills every graph slot, then `listfcb` (sqllsti), and records it.
void sqlgphi(SQLGPHF* grphfcb, sqllstf* listfcb);
