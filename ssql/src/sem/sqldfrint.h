// Services of the deferral pass shared by its parts.
//
// Evaluation lists: ERLY (slot 5) and OBJE (slot 6) of a step hold ASGN
// pairs (a copy of the SYM of a calculated column, then the column's own
// expression, shared), each after the calculated columns it uses; a
// column is placed once per statement (symflags SQL_SYMF_PLACED).
// Key references: positional and expression keys of GROUP BY and ORDER BY
// become references to output columns.  Output list copies: a step's
// output list filled from its input's, or from the step above it.
//
// Errors are logged (message group 3) and set SQL_PRE_ERROR; processing
// goes on.  Everything made here lives in the statement's pools.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "sqlsem.h"

// SQLSYM.symflags: the calculated column's pair stands in an evaluation
// list already.
#define SQL_SYMF_PLACED 0x10

// Deepest nesting of calculated columns placed: levels 0 to 50.
#define SQL_DFR_MAXLEVEL 51

// Adds to child `eval_n` of `sel` (made of code `eval_code` when empty)
// the pairs of the calculated columns referred to in child `list_n`.
void dfr_sym(SQL_GCB* gcb, SQLOP* sel, int32_t list_n, int32_t eval_n, int32_t eval_code);
// The same for the one node `t2`; *eval is the list node (null until
// made, then updated).
void dfr_eval(SQL_GCB* gcb, SQLOP* sel, SQLOP* t2, SQLOP** eval, int32_t eval_n,
              int32_t eval_code);
// Appends the pair of calculated column `sym` (referred to by `ref`) to
// `list`, after the pairs of the unplaced columns its expression uses.
void dfr_expr(SQL_GCB* gcb, SQLOP* list, SQLOP* ref, SQLSYM* sym, int32_t level);
// Resolves the GROUP BY (`sort` 0) or ORDER BY (`sort` 1) key `tt` against
// item `ii` (from 1) of `list`; `from` is the step's input.
void dfr_temp(SQL_GCB* gcb, SQLOP* tt, SQLOP* list, double ii, SQLOP* from, int32_t sort);
// Makes step `to`'s output list a copy of its input's.
void dfr_copyobj(SQL_GCB* gcb, SQLOP* to);
// Fills step `to`'s output list from step `from`'s.
void dfr_cloneobj(SQL_GCB* gcb, SQLOP* from, SQLOP* to);

// ------------------------------------------------------------ column demand
// A step tells its input which columns it needs (SQL_SYMLF_DEMAND on the
// output item, for an ASGN item on its first child); output lists are then
// cleaned of every item nobody demanded.
// Symbol-leaf flag: the calculated column uses a statistic the current
// aggregation computes.
#define SQL_SYMLF_HASSTAT 0x8
// symflags of a calculated column: its columns have been demanded.
#define SQL_SYMF_EXPANDED 0x20

SQLOP* find_sym(SQLSYM* sym, SQLOP* list);
void get_obj(SQL_GCB* gcb, uint32_t tag, SQLOP* from, SQLOP** robj, int32_t* src);
void push_sym(SQL_GCB* gcb, SQLSYM* sym, SQLOP* from);
int32_t push_join_sym(SQL_GCB* gcb, SQLOP* t, SQLSYM* sym, SQLOP* from);
void push_asym(SQL_GCB* gcb, SQLOP* t, SQLSYM* sym, SQLOP* from, SQLOP* step, int32_t push_ass);
void push_stat(SQL_GCB* gcb, SQLOP* t, SQLSYM* sym, SQLOP* from, SQLOP* step);
int32_t find_stat(SQLOP* step, SQLSYM* sym);
int32_t has_stat(SQL_GCB* gcb, SQLOP* step, SQLOP* expr);
void push_constant(SQL_GCB* gcb, SQLSYM* sym, SQLOP* from);
int32_t find_constant(SQLSYM* sym, SQLOP* step);
void dfr_push(SQL_GCB* gcb, SQLOP* ts, SQLOP* tfrom);
void demand_all(SQL_GCB* gcb, SQLOP* obj);
void demand_sob(SQL_GCB* gcb, SQLOP* sob);
void clean_obj(SQL_GCB* gcb, SQLOP* from);

// ------------------------------------------------------------ predicate placement
SQLOP* make_src(SQL_GCB* gcb, SQLOP* ts, int32_t i, SQLOP* tabl, int32_t code);
void make_extr(SQL_GCB* gcb, SQLOP* from);
void make_fil(SQL_GCB* gcb, SQLOP* old);
void move_and(SQL_GCB* gcb, SQLOP* f, int32_t fi, SQLOP* t, int32_t ti);
int32_t zero_and(SQL_GCB* gcb, SQLOP* lit, SQLOP* f);
void dfr_src(SQL_GCB* gcb, SQLOP* from, SQLOP* src);
void dfr_tosrc(SQL_GCB* gcb, SQLOP* t, SQLOP* from, int32_t from_i, SQLOP* src, int32_t src_i);
void dfr_sob(SQL_GCB* gcb, SQLOP* from, SQLOP* sob);
void push_into_otrj(SQL_GCB* gcb, SQLOP* s, SQLOP* f);
int32_t push_outof_otrj(SQL_GCB* gcb, SQLOP* otrj, SQLOP* where, int32_t wi, SQLOP* from,
                        int32_t fi);
SQLOP* check_otrj(SQLOP* oj, SQLOP* src);
int32_t copy_pred(SQL_GCB* gcb, SQLOP* src, SQLOP* table, SQLOP* ojoin, SQLOP* wop,
                  SQLOP** newwop);
int32_t dfr_pulldownwc(SQL_GCB* gcb);
// After conjuncts left the predicate in `slot` of `step`: an AND is
// compacted, and with fewer than two conjuncts its only one (or nothing)
// takes its place.
void dfr_compact(SQL_GCB* gcb, SQLOP* step, int32_t slot);

// ------------------------------------------------------------ the driver's steps
struct SQLSUBQ;
void dfr_loop(SQL_GCB* gcb, SQLSUBQ* sq);
void dfr_subc(SQL_GCB* gcb, SQLSUBQ* sq);
int32_t dfr_fudges(SQL_GCB* gcb, SQLOP* t);
void junk_step(SQL_GCB* gcb, SQLOP* t);
void combine_fil(SQL_GCB* gcb, SQLOP* f1);
void append_list(SQL_GCB* gcb, SQLOP* list, SQLOP* add);
void clean_narg(SQLOP* ts);
