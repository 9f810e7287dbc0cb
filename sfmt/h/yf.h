// User formats: the release of a thread's user formats when it ends, as far
// as the thread service needs it.  For now the implementation is interim
// (yfinterim.cpp): no user format is ever loaded before the format catalogs
// exist, so there is nothing to release.
#pragma once

extern "C" {
// With `delcode` 999: drops the ending thread's hold on every user format of
// its user-format block `yfloadptr` (slot 10), under the lock of the
// registry block `yfgcbptr` (slot 9).  No result.
void yfdel(int delcode, void* yfgcbptr, void* yfloadptr);
}
