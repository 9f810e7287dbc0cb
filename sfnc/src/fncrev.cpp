// REVERSE(s): s backwards; when s is longer than the result only its last
// bytes are reversed.
#include "fncint.h"

using namespace fncsub;

extern "C" rctype fncrev(FNCPAR* p, W_STRING* r) {
  int n;
  const char* s = Text(p, 1, &n);
  const int len = Min(n, Room(r));
  for (int i = 0; i < len; ++i) r->data[i] = s[n - 1 - i];
  r->curlen = (short)len;
  return FNC_OK;
}
