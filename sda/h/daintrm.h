// Interim entry points of the table store's first share, used by the file
// layer until the store's global block and method templates land: the
// not-supported method and the decision whether a file may be mapped.
#pragma once

#include <cstdint>

#include <cstdio>
#include <sys/types.h>

#include "hs.h"

extern "C" {
// Not supported: 0x8000022e.  Put into method slots an object does not offer.
hs_int32_t danoval(void);
// Non-zero when a file of that size may be memory-mapped: ALLOWMMAP is set
// (default 1), the size is within MMAPLIMIT (default 0x3fffffff) and the
// process's address-space limit, and at least MMAPLOWMEM (default 0x100000)
// bytes of address space are left afterwards.
int damapok(int64_t size);
}
