// The SQL optimizer's entry points inside the engine.
//
// sqlplan makes the analysed statement tree the plan: every step node
// (codes 95 to 165) gets its SQSTEP with symbol maps, step function and
// name; the statement node of a SELECT or CREATE TABLE AS (SSEL, 600)
// carries the statement step, whose function is sqxslct or sqxcrta.  The
// node-table name SLCT (150) is never put in a plan: "the SLCT step" of the
// executor is the step record on the SSEL node.
//
// Everything made here comes from statement memory and lives until the
// statement ends.  Planning runs on the statement's thread; nothing is
// locked.  Routines of the optimizer that share a name with another one of
// it (the pairwise join builder's do_join, simp_and, find_sym,
// convert_to_fil, ooi_adj_flags, contains) stay inside their source file.
#pragma once

#include <cstdint>

#include "sqllist.h"

struct SQL_GCB;
struct SQLOP;
struct SQSTEP;

// Debug bit of the plan trace.
#define SQL_DBG_PLAN 0x20
// Option bit: parallel grouped selects.
#define SQL_OPT_GRPSEL 0x200

// The planner: 0, or the OR of the failures met.
int32_t sqlplan(SQL_GCB* gcb);
// Symbol maps, temporaries, function and name of one step node: 0 or -1.
// `listfcb` null: no output-order record for the pass-through kinds.
int32_t do_step(SQL_GCB* gcb, SQLOP* step, sqllstf* listfcb);
// The statement step of an SSEL node; 0.
int32_t do_select(SQL_GCB* gcb, SQLOP* step);
// The finishing pass: step ids, scopes and parents, symbol locations,
// flattened sums and products, holders of LIKE, CONC and CASE; 0 or 1
// when a symbol could not be located.
int32_t sqlpbuf(SQL_GCB* gcb);

// Passes of the planner made elsewhere (stand-ins until they are built).
int32_t resolve_symobs(SQLOP* pt, SQLOP* tree);
int32_t do_pgbcheck(SQL_GCB* gcb);
int32_t sqlpbrn(SQL_GCB* gcb);
void sqlpjd(SQL_GCB* gcb);
int32_t do_insert(SQL_GCB* gcb);
int32_t do_update(SQL_GCB* gcb, SQLOP* step);
int32_t do_delete(SQL_GCB* gcb, SQLOP* step);
int32_t do_setop(SQL_GCB* gcb, SQLOP* setop, sqllstf* listfcb);
// The join method of a JOIN (the driver's; the pairwise builder's routine
// of the same name is internal to its file).
int32_t do_join(SQL_GCB* gcb, SQLOP* join, sqllstf* listfcb, int32_t* p_noopt_join_cnt,
                int32_t* p_num_hash_joins, int32_t msglevel_equals_I);
int32_t plan_otrj(SQL_GCB* gcb, SQLOP* oj, sqllstf* listfcb, int32_t* p_noopt_join_cnt,
                  int32_t* p_num_hash_joins, int32_t msglevel_equals_I);
int32_t rmdetected(SQL_GCB* gcb, SQLOP* aggr, int32_t* refs_sfnc);
int32_t do_aggr(SQL_GCB* gcb, SQLOP* aggr, sqllstf* listfcb);
int32_t do_anyall(SQL_GCB* gcb, SQLOP* cc, SQLOP* sq);
int32_t do_subcall(SQL_GCB* gcb, SQLOP* step, SQSTEP* outer, sqllstf* listfcb);
int32_t sqlpooi(SQL_GCB* gcb);
// Output-order records of steps.
void adorn_src(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
void adorn_frs(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
void adorn_sort_or_uniq(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
void adorn_pgb(SQL_GCB* gcb, SQSTEP* u, sqllstf* listfcb);
