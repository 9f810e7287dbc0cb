// The rewrite engine (ssql/src/rewrite/): its inspection of a resolved tree,
// its groups and statements, and its rules (grouped aggregate, EXISTS,
// IN-subquery); a rewritten query is written as text and parsed again.
//
// What the statement pipeline asks of the query rewrite engine: the
// inspection that may replace a statement by generated ones (the context
// SQL_RWE, sqlgcb.h) and the SQL text of a tree for the FEEDBACK option.
#pragma once

#include <cstdint>

struct SQL_GCB;
struct SQL_RWE;
struct SQLOP;

// Runs the rewrite inspectors on the statement: a negative status on a
// fatal error; otherwise *rwe holds a rewrite context when replacement
// statements were generated, or stays null.
int32_t sqlrweinspect(SQL_GCB* gcb, SQL_RWE** rwe);

// Writes `tree` to the log as indented SQL text, without a closing ";"
// (the FEEDBACK option).  Options of tables and pass-through connections
// are written with their passwords masked.
void sqltext(SQL_GCB* gcb, SQLOP* tree);
