// Interim pool entry points (heap-backed) until the pool manager lands.
#include <cstdlib>
#include <cstring>

#include "xm.h"

extern "C" {

// Serves pool blocks from the C heap, zeroed, with XM_NOBLOCK standing for a zero-length block
// that never reaches free or realloc.
void* xmalloc(XMPOOL* pid, long len, int flags) {
  (void)flags;
  if (!pid) return nullptr;
  if (len == 0) return XM_NOBLOCK;
  return calloc(1, (size_t)len);
}
void xmfree(XMPOOL*, void* addr, long) {
  if (addr && addr != XM_NOBLOCK) free(addr);
}
void* xmrealc(XMPOOL* pid, void* oaddr, long olen, long nlen, int flags) {
  if (!oaddr || oaddr == XM_NOBLOCK) return xmalloc(pid, nlen, flags);
  if (nlen == 0) {
    xmfree(pid, oaddr, olen);
    return XM_NOBLOCK;
  }
  void* n = realloc(oaddr, (size_t)nlen);
  // realloc leaves added bytes undefined; growing from 16 to 24 clears bytes 16 to 23, as calloc
  // would.
  if (n && nlen > olen) memset((char*)n + olen, 0, (size_t)(nlen - olen));
  return n;
}

}  // extern "C"
