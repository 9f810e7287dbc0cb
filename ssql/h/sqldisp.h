// Statement dispatch: every statement other than a prepared query runs
// through exectail, which hands it to the part of the engine that carries
// out its kind; sqldexec runs a statement text of the engine's own on the
// connection of a statement in progress.  The two small helpers of the
// native driver live here too: preparse_string, which blanks redundant
// parentheses around sub-queries before parsing (option PREPARSE), and
// SaveLibref, which records a libref a LIBREF statement assigned.
//
// Locking: none here.  exectail runs on its caller's thread; the abort
// jump buffer it installs is the thread's own.
#pragma once

#include <cstdint>

// Rewrites the NUL-terminated `text` in place: parentheses that directly
// enclose a SELECT (only parentheses and white space between them and the
// keyword) are replaced by blanks with their partners, all of them around
// the first SELECT of a prepared text (or of an executed text beginning
// with CREATE), all but one around every other SELECT.  Quoted text is
// passed over unchanged.  The scan stops at an unbalanced ")".
void preparse_string(char* text, int execute);

struct SQL_GCB;
struct ESPSTMT;
struct SQPCONNECT;

// Option bits the dispatch and the native driver read: in `opt` of the
// options, NOEXEC and PREPARSE; in `dbg`, _TREE, _GENERIC and PRINTLOG.
#define SQL_OPT_NOEXEC 0x2
#define SQL_OPT_PREPARSE 0x400000
#define SQL_DBG_TREE 0x1000
#define SQL_DBG_GENERIC 0x20000
#define SQL_DBG_PRINTLOG 0x40000

// Statuses of the dispatch and the native driver.
#define SQL_RC_STMTERR ((int32_t)0x80040070)    // syntax or compile error, kind not run here
#define SQL_RC_PREPNOTQ ((int32_t)0x80040071)   // only a query can be prepared (grammar 0)
#define SQL_RC_EXECQUERY ((int32_t)0x80040072)  // a query sent to execute
#define SQL_RC_INTOWARN ((int32_t)0x00040073)   // a prepared query has an INTO list
#define SQL_RC_ROWAFTERR ((int32_t)0x80040079)  // a row came after an error was flagged
#define SQL_RC_NOTSUPP ((int32_t)0x8001000b)    // statement kind not supported
#define SQL_RC_NOMEMORY ((int32_t)0x80010003)   // no memory for a statement or its text
#define SQL_RC_ENDDATA ((int32_t)0x00010001)    // end of data

// Runs the parsed statement in gcb->sqltree according to its root's kind.
// `st` is the driver statement (for the native driver the same pointer as
// gcb), `con` its connection; the caller lends the connection's
// pass-through state in gcb->passthru and takes it back afterwards.  An
// abort from deep code becomes the returned status; the thread's previous
// abort buffer is in force again on return.
int32_t exectail(SQL_GCB* gcb, ESPSTMT* st, SQPCONNECT* con);

// After a compile: true when the client's interrupt came meanwhile (the
// compile stopped part-way, so no whole plan is left to run); the
// statement is then marked stopped by an interrupt (message 341).
bool sqlintrstop(SQL_GCB* gcb);

// Runs the NUL-terminated statement `text` on the connection of `refgcb`
// (its sqpcon) with refgcb's options; *rows receives the rows it processed.
// `len` is not used.  An empty text is 0 and leaves *rows alone.
int32_t sqldexec(SQL_GCB* refgcb, char* text, int32_t len, int64_t* rows);

// Records `libref` (8 characters) on the connection, for disconnect to
// deassign: 0, or 0x80010003 when no memory is left.
int32_t SaveLibref(SQPCONNECT* con, const char* libref);
