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

// SQLSYM.symflags: the calculated column's pair stands in an evaluation
// list already.
#define SQL_SYMF_PLACED 0x10
// SQLSYMLF.flags of a SYM in an output list: the column is demanded.
#define SQL_SYMLF_DEMAND 0x1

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
