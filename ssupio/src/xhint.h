// What the libref and engine sources share: the engine-list lock and the
// engine settings.
#pragma once

#include <cstdint>

// Takes and releases XHENGLOCK.
void xhenglock(void);
void xhengunlock(void);
// Copies setting `name` (NUL-terminated, at most cap - 1 bytes) into buf:
// from the option block when it has the option, else from the
// environment.  False when it is not set or too long.
bool xhsetting(const char* name, char* buf, int32_t cap);
