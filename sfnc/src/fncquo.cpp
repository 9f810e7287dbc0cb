// QUOTE(s [, ignored]): s in double quotes, inner double quotes doubled.
// When the result does not fit, status 256 and the result's length as the
// caller left it.
#include "fncint.h"

using namespace fncsub;

extern "C" rctype fncquo(FNCPAR* p, W_STRING* r) {
  const int room = Room(r);
  if (room <= 0) return FNC_BADARG;
  int n;
  const char* s = Text(p, 1, &n);
  const int k = zquote(s, n, r->data, room);
  if (k < 0) return FNC_BADARG;
  r->curlen = (short)k;
  return FNC_OK;
}
