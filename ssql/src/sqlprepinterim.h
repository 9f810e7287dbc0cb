// The deferral pass and the sort sources, until their own declarations
// are merged.
#pragma once

#include <cstdint>

struct SQL_GCB;

void sqldfr(SQL_GCB* gcb);
int32_t sqlsortsrc(SQL_GCB* gcb);
