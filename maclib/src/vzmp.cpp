// Move-pad and all-equal helpers.
#include "vzmp.h"

#include <cstring>

// Copies text into blank-padded or NUL-terminated fields, cutting what doesn't fit, and tests
// whether a field holds one repeated byte.
extern "C" int vzMP(const char* from, int flen, char* to, int tlen) {
  if (flen < 0) flen = from ? (int)strlen(from) : 0;
  if (!from) flen = 0;
  // A tlen of -8 leaves room for 7 bytes and the NUL.
  int room = tlen < 0 ? -(tlen + 1) : tlen;
  int n = flen < room ? flen : room;
  if (n > 0) memmove(to, from, (size_t)n);
  if (tlen < 0)
    to[n] = '\0';
  else if (tlen > n)
    memset(to + n, ' ', (size_t)(tlen - n));
  return n;
}

extern "C" int vzAL(int c, const char* str, int len) {
  const unsigned char b = (unsigned char)c;
  const unsigned char* p = (const unsigned char*)str;
  for (int i = 0; i < len; i++)
    if (p[i] != b) return 0;
  return 1;
}
