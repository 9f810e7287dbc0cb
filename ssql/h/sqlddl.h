// Definitions (ssql/src/ddl/): CREATE, DROP and ALTER of tables and indexes,
// views and materialized views (written, read and refreshed), DESCRIBE, the
// SQL text writer and the stored linear form of trees.
//
// Table, view and index definitions: what the statement dispatch calls.
#pragma once

#include <cstdint>

struct SQL_GCB;

// Carries out ALTER TABLE and CREATE TABLE, VIEW, INDEX or UNIQUE INDEX of
// the statement's tree.  For CREATE TABLE ... AS query the statement becomes
// a query whose rows fill the new table and the result is 2, for the caller
// to compile and run; another non-zero result is an error, also flagged in
// the control block.
int32_t sqlcrea(SQL_GCB* gcb);

// Carries out DROP TABLE, DROP VIEW and DROP INDEX; errors are flagged in
// the control block.
void sqldrop(SQL_GCB* gcb);

// Carries out DESCRIBE TABLE and DESCRIBE VIEW: their definitions go to the
// statement's log as CREATE TABLE and CREATE INDEX text, or as the view's
// indented query.  Any other operand is an expression, written after the
// semantic pre-pass.  The status of the last table or view (failures are
// reported in the log and flagged in the control block; the next name
// still follows), or the pre-pass's failure.
int32_t sqldesc(SQL_GCB* gcb);
