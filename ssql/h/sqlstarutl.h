// Libraries of the worker threads a statement starts (star-join,
// parallel-join and materialized-view refresh threads).  Librefs belong to
// threads: a worker starts without the libraries its statement's thread
// has, so it assigns each one it will read at its start and drops them all
// before it ends.
#pragma once

#include <cstdint>

struct SQL_GCB;

// Assigns `libref` (8 characters, blank padded) in the calling thread as
// the statement's thread has it: with the connection's default engine and
// the option text `conn_str` (null: empty); a physical name (`phs_len`
// characters, ":digits" in front dropped) goes to the engine as
// " TEMPDIR='<name>'" after the options.  Nothing is assigned when the
// name is the thread's default library or already assigned in the thread.
// 0, the assign's status, XH_RC_BADARG for a physical name holding a quote
// or a control character (it would end the option early), or -4 without
// memory.
int32_t sqxlibasgn(SQL_GCB* gcb, const char* libref, const char* conn_str, const char* phs_name, int32_t phs_len);

// Deassigns every library of the calling thread: 0, or the first failure
// met (the others are deassigned all the same); -4 without memory.
int32_t sqxfreelibs(SQL_GCB* gcb);
