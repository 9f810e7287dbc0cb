// Predicate inference of the join decomposition: the small tests on tree
// nodes it keeps asking (constants, safe functions, columns), the placement
// of derived predicates in the deepest step that can evaluate them, the
// copying of single-table restrictions across column comparisons, and the
// relation matrix and predicate graph that construct_graph builds for an
// n-way JOIN (declared in sqlplnint.h with analyze_graph).
//
// Everything works on one statement's tree on its thread; nodes come from
// the statement's node pool and the matrices from statement memory (out of
// memory abandons the statement).  The names live in namespace sqlpi so that
// the routines sharing a name with the deferral pass (find_sym) or the
// pairwise builder stay apart.
#pragma once

#include <cstdint>

#include "sqlgrph.h"
#include "sqllist.h"

struct SQL_GCB;
struct SQLOP;

namespace sqlpi {

// ------------------------------------------------------------ node tests
// The safe functions' names, blank-padded to 8, in byte order.
constexpr int kFuncNames = 138;
extern const char funcName[kFuncNames][9];

int isa_const_expr(SQL_GCB* gcb, const SQLOP* expr);
int safe_function(SQL_GCB* gcb, const SQLOP* aFunc);
int isa_literal(int code);
int isa_name_or_sym(int code);
int isa_symV(const SQLOP* op);
int isa_symA(const SQLOP* op);
int isa_symB(const SQLOP* op);
int isa_symM(const SQLOP* op);
int isa_symV_or_symM_or_symB_or_symA(const SQLOP* op);
int same_names_vs(const SQLOP* candidate_name1, const SQLOP* candidate_name2);
int same_names_vv(const SQLOP* candidate_name1, const SQLOP* candidate_name2);
int same_syms(const SQLOP* candidate_sym1, const SQLOP* candidate_sym2);
int on_aux(const SQLOP* step, int32_t child, const SQLOP* searched_for_sym, int must_be_SYM_ASGN);
int on_OBJ_clause(const SQLOP* step, const SQLOP* sym);
int on_earlylist(const SQLOP* step, const SQLOP* sym);
int on_objeval(const SQLOP* step, const SQLOP* sym);
// The column is visible to join step `step`.
int find_sym(const SQLOP* step, const SQLOP* sym);
void name_to_symV(SQLOP* name_to_be_converted, const SQLOP* obj);
void symV_to_name(SQLOP* sym_to_be_converted, const SQLOP* replacement);
void mak0_operand(SQL_GCB* gcb, SQLOP* curr_pred, uint64_t tag);

// The step's WHERE clause simplified: an AND of one child becomes that
// child, an empty AND nothing.  Trailing empty children of a step dropped.
SQLOP* simp_and(SQL_GCB* gcb, SQLOP* land);
void cleanup_step(SQL_GCB* gcb, SQLOP* step);

// ------------------------------------------------------------ placement
SQLOP* find_dqc(SQL_GCB* gcb, uint64_t restriction_tag, SQLOP* parent, SQLOP* source,
                SQLOP* vTo_sym_node, int pushing_predicate, const SQLOP* thePredicate);
int can_be_pushed_to_SOB_or_SRC(SQL_GCB* gcb, const SQLOP* thePredicate);
void obje_to_erly(SQL_GCB* gcb, SQLOP* source, const SQLOP* vTo_sym_node);
int depends_on(SQL_GCB* gcb, const SQLOP* expr, const SQLOP* searched_for_sym);
SQLOP* inv_cc(SQL_GCB* gcb, SQLOP* theJoin, SQLOP* newPred);
void finalize_symA(SQL_GCB* gcb, SQLOP* newPred, SQLOP* theJoin, int which);
void place_in_cf(SQL_GCB* gcb, SQLOP* ourself);

// ------------------------------------------------------------ restrictions
// Directions of inv_static_wh.
constexpr int kDirForward = -100;   // operand 0's restrictions to operand 1
constexpr int kDirBackward = -200;  // operand 1's restrictions to operand 0
// inferred_comp: no relation follows.
constexpr int32_t kNoRelation = (int32_t)0x8000000B;
// attr bits of predicates made by the inference.
constexpr uint16_t kAttrInferred = 0x1;
constexpr uint16_t kAttrCopied = 0x2;
constexpr uint16_t kAttrUnsatSpread = 0x4;  // on a JOIN
constexpr uint16_t kAttrJoinCopy = 0x8;

int32_t propagate_str(SQL_GCB* gcb, SQLOP* from, int32_t v0, int32_t v1, SQLOP* curr_pred);
int32_t inv_static_wh(SQL_GCB* gcb, SQLOP* from, int32_t v0, int32_t v1, SQLOP* curr_pred, int dir);
SQLOP* find_static_wh(SQL_GCB* gcb, SQLOP* source, const SQLOP* vFr_sym_node);
SQLOP* search_where(SQL_GCB* gcb, SQLOP* source, const SQLOP* vFr_sym_node);
SQLOP* inv_expr(SQL_GCB* gcb, SQLOP* expr);
int32_t reverse_comp(int32_t comp);
int32_t inferred_comp(int32_t from_comp, int32_t to_comp);
int32_t replace(SQL_GCB* gcb, SQLOP* expr_to_be_modified, const SQLOP* replacement,
                int adding_to_an_SQL_SRC, const SQLOP* searched_for);
int32_t func_to_symF(SQL_GCB* gcb, SQLOP* t);
void symF_to_func(SQL_GCB* gcb, SQLOP* t, SQLOP* flst);
int isa_duplicate(const SQLOP* vTo, const SQLOP* new_toRestriction);
int same_operands(const SQLOP* vTo_wh, const SQLOP* new_toRestriction);

// ------------------------------------------------------------ the graph
// Relation bits of a column pair (x, y).
constexpr uint32_t kRelEq = 1, kRelNe = 2, kRelLt = 4, kRelLe = 8, kRelGt = 16, kRelGe = 32,
                   kRelUnsat = 64;
extern const uint32_t pjd_comp[6];

struct TRANSITIVITY_VERTEX_INFO {
  SQLOP* symop;
  int32_t v_n;
  int32_t assoc_v_n;
};

int32_t stick_in_list(SQL_GCB* gcb, SQLGPHF* grphfcb, sqllist* p_tvi_list, SQLOP* symop,
                      int32_t assoc_v_n);
int32_t find_vertex(SQL_GCB* gcb, SQLGPHF* grphfcb, sqllist tvi_list, const SQLOP* symop);
int32_t add_predicate(SQL_GCB* gcb, SQLGPHF* grphfcb, int32_t v0, int32_t v1, graph predicate_graph,
                      SQLOP* thePredicate);
uint32_t infer(uint32_t adj_m_ik, uint32_t adj_m_kj);
int unsatisfiable(uint32_t flags);
int32_t make_pred(SQL_GCB* gcb, SQLGPHF* grphfcb, TRANSITIVITY_VERTEX_INFO** tviptr_vector,
                  int32_t op0_ndx, int32_t op1_ndx, uint32_t flag, SQLOP* nway_join,
                  graph* p_predicate_graph);
void propagate_UNSAT(SQL_GCB* gcb, SQLOP* nway_join, SQLOP* unsat_prototype);

}  // namespace sqlpi
