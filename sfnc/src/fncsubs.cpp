// SUBSTR(s, pos [, len]): len bytes from pos (to the end by default).  A bad
// position is taken as 1 and a bad length as the rest of s; both still give
// the substring, with status 256 and the argument flagged.
#include <cstring>

#include "fncint.h"

using namespace fncsub;

extern "C" rctype fncsubs(FNCPAR* p, W_STRING* r) {
  int n;
  const char* s = Text(p, 1, &n);
  rctype rc = FNC_OK;
  r->curlen = 0;
  const double pos = Num(p, 2);
  int ipos;
  if (fncnotfinite(pos) || pos > n || pos < 1) {
    Flag(p, 2);
    rc = FNC_BADARG;
    ipos = 1;
  } else {
    ipos = (int)pos;
  }
  const int rest = n - ipos + 1;
  int count = rest;
  if (Argc(p) >= 3) {
    const double len = Num(p, 3);
    if (fncnotfinite(len) || len < 1) {
      Flag(p, 3);
      rc = FNC_BADARG;
    } else if (len > rest) {
      Flag(p, 3);
      rc = FNC_BADARG;
    } else {
      count = (int)len;
    }
  }
  if (count < 0) count = 0;
  const int k = Min(count, Room(r));
  memmove(r->data, s + ipos - 1, (size_t)k);
  r->curlen = (short)k;
  return rc;
}
