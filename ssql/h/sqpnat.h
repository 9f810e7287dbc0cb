// The native SQL driver: the driver table (sqpdrv.h) filled with functions
// that run statements in the server's own SQL engine.
//
// A connection's native state (ESPCON) lives from connect to disconnect and
// keeps what outlives one statement: the options the last executed
// statement left, the pass-through connections, the last status as text.
// A prepared query lives from prepare to destroy and is fetched row by row
// through a driver step placed on top of its plan; every other statement
// runs at once through the statement dispatch (sqldisp.h).
//
// Texts that reach the server log (option PRINTLOG) have their passwords
// and connection options masked first (hspwmask.h).
//
// Locking: a connection's functions run on its client's request thread,
// except interrupt, which another thread may call at any time: it walks
// the chain of running statements under `stlock` and only sets their
// interrupt flags.
#pragma once

#include <cstdint>

#include "sqpdrv.h"

// Fills the eleven functions of the module's driver table (the spare slots
// stay as they are): 0, or the first failing status of the parser's and
// the access-control layer's start, the table then unfilled.
int32_t sqlpassi(SQPMODULE* mod);

// Records `rc` as the connection's last status (sqlxrc: signed decimal;
// sqlxmsg: its message text, empty for 0) and returns it unchanged.
int32_t setrc(SQPCONNECT* con, int32_t rc);

// Starts the statement's control block with the connection's saved options
// and parses `text` (NUL-terminated; PREPARSE may blank parentheses in it
// in place): 0, 0x80040070 for a syntax error, 0x80010003 when the control
// block cannot be started.
int32_t parse_string(SQPCONNECT* con, ESPSTMT* st, char* text, char** retquery, int32_t execute);

// Ends a statement (closes its plan, ends its control block) and frees it
// when `freeit` is non-zero.  The caller has taken back or cleared
// gcb.passthru first.  A null statement is nothing.
void cleanst(ESPSTMT* st, int32_t freeit);

// The step routine of the driver step "esptdrv" on top of a prepared
// query's plan: it opens the plan, hands out its rows into the caller's
// column descriptions under the OUTOBS limit, and closes it.
int32_t select_driver(int32_t action, SQLOP* op, int32_t lastrc);

// A zeroed statement for the connection from the thread's pool, with the
// connection's user, access-control directory and language environments
// set; null when no memory is left.
ESPSTMT* espnewst(SQPCONNECT* con);

// A statement text as logs may show it, in a new buffer (malloc, NUL
// terminated; the caller frees it) with its length in *outlen: passwords
// masked (hspwmask) and the connection text of a CONNECT statement, which
// carries another system's credentials in a form of its own, replaced by
// "(xxxxxxxx)".  Null when memory is short.
char* sqpshowdup(const char* text, int64_t len, int64_t* outlen);
