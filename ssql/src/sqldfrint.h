// Services the deferral pass shares among its source files: evaluation
// lists and key references, column demand and predicate placement.  Every
// routine works on one statement's tree and symbols on the statement's
// thread; nodes come from the statement's node pool.
#pragma once

#include <cstdint>

#include "sqlgcb.h"

// ------------------------------------------------------------ column demand
// A step tells its input which columns it needs; output lists are then
// cleaned of every item nobody demanded.  Demanded: bit 1 of the symbol
// leaf's flags of an output item (of an ASGN item, of its first child).
#define SQL_SYMLF_DEMANDED 0x1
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
