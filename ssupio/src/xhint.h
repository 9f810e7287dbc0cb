// What the libref and engine sources share: the engine-list lock and the
// engine settings.
#pragma once

#include <cstdint>

struct TOKSTR;

// Takes and releases XHENGLOCK.
void xhenglock(void);
void xhengunlock(void);
// Copies setting `name` (NUL-terminated, at most cap - 1 bytes) into buf:
// from the option block when it has the option, else from the
// environment.  False when it is not set or too long.
bool xhsetting(const char* name, char* buf, int32_t cap);

// Logs the status's message with the thread's substitution strings and
// leaves them to the caller.
void xhlogkeep(int32_t rc);

// The option token runs handed to a parser (libref and data-set options):
// parse(ctx, tracker, &used) is called for each run until the end of the
// text or ";"; its non-zero status ends the runs and is answered (the
// rejected token, passwords masked, as substitution string for
// XH_RC_OPTNAME and XH_RC_OPTVAL).  XH_RC_NOMEM when no tracker can be had.
typedef int32_t (*xhparse_t)(void* ctx, TOKSTR* tracker, int32_t* used);
int32_t xhtokrun(const char* options, xhparse_t parse, void* ctx);
