// Services of the SQL executor that the statement tree, the compile passes
// and the front end call: statement memory and the out-of-memory abandon,
// children of a node beyond the first block, whole-node copies, the step
// table, freeing generated code and the DETAILS debug tokens.
//
// Out of memory inside a statement never returns an error: sqlmem (without
// flag bit 1) and sqlmxit set bit 0x10 of `preprc` and abandon the request
// through the thread's abort jump (hsabort) with status 0x80010003.  The
// frames between the jump's set point and these calls must be trivially
// destructible.
#pragma once

#include <cstdint>

struct SQLOP;
struct SQL_GCB;

// A counter and its limit (the LOOPS, INOBS and OUTOBS checks).
struct SQXLIMIT {
  int64_t count;
  int64_t max;  // armed at the first check; 0 while unarmed
};

// An entry of the statement's list of open files.
struct SQL_XCOPEN {
  SQL_XCOPEN* next;
  int32_t type;  // 1 utility member, 2 temporary key file, 3 free, 4 pass-through table
  void* fid;
};

#define SQL_RC_NOMEM ((int32_t)0x80010003)  // the statement ran out of memory
#define SQL_PRE_NOMEM 0x10                  // preprc: out of memory

// sqlmem flag: the allocation may fail and then answers null.
#define SQL_MEM_MAYFAIL 0x1

// `n` zero-filled bytes from the statement pool (sqlpool).  When the pool
// has none: null with SQL_MEM_MAYFAIL, else the statement is abandoned
// (sqlmxit).  n of 0 or less answers null.
void* sqlmem(SQL_GCB* gcb, int64_t n, int32_t flags);
// Marks the statement out of memory (when gcb is given) and abandons the
// request with 0x80010003.
[[noreturn]] void sqlmxit(SQL_GCB* gcb);
// Child `i` of an inner node (from 0), or null when `i` is not below its
// child count, or for a null node or a leaf.
SQLOP* sqwget(const SQLOP* node, int32_t i);
// Copies the whole node record over `to` and answers the code; a LITC or
// LABL whose text lies in its own buffer gets its text pointer moved to
// the target's buffer.
int32_t sqlcopo(const SQLOP* from, SQLOP* to);
// Fills the step-function table `gfp` of the control block.
void sqxgfpi(SQL_GCB* gcb);
// Frees the statement's generated code and clears `codegen`.
void sqxcgcl(SQL_GCB* gcb);
// 1 when the DETAILS text of the options is not empty and holds "$all$"
// or `token`; else 0.
int32_t sqldbg(const SQL_GCB* gcb, const char* token);
