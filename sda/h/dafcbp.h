// Helpers shared by the source files of the table control block.
#pragma once

#include "dafcb.h"

// Sets iname (lower case, at most 32 characters) from a name.
void dafcbsetname(DA_FCB* fcb, const char* name, int32_t len);
// Makes shareLock and dynupdLock when they are not made yet.
void dafcbdynlocks(DA_FCB* fcb);
// Calls the codec's open hook in `mode` with the extension's key and bag;
// 0x80000240 for a wrong key on open, 0x80000243 for another failure.
hs_int32_t dafcbhook(DA_FCB* fcb, int32_t mode);
