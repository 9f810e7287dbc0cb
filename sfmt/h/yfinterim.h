// INTERIM: the release of a thread's user formats when it ends, as far as
// the thread service needs it.  No user format is ever loaded before the
// format catalogs exist, so there is nothing to release.  Replaced, with
// yfinterim.cpp, by the formats module.
#pragma once

extern "C" {
// With `delcode` 999: drops the ending thread's hold on every user format of
// its user-format block `yfloadptr` (slot 10), under the lock of the
// registry block `yfgcbptr` (slot 9).  No result.
void yfdel(int delcode, void* yfgcbptr, void* yfloadptr);
}
