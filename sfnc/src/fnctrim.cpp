// TRIM(s): s without its trailing blanks; one blank for an empty or
// all-blank s.
#include <cstring>

#include "fncint.h"

using namespace fncsub;

extern "C" rctype fnctrim(FNCPAR* p, W_STRING* r) {
  int n;
  const char* s = Text(p, 1, &n);
  while (n > 0 && s[n - 1] == ' ') --n;
  const int room = Room(r);
  if (n == 0) {
    if (room > 0) r->data[0] = ' ';
    r->curlen = (short)Min(1, room);
    return FNC_OK;
  }
  const int len = Min(n, room);
  memmove(r->data, s, (size_t)len);
  r->curlen = (short)len;
  return FNC_OK;
}
