// DEQUOTE(s): s without its enclosing quotes, doubled quotes undoubled.
#include <cstring>

#include "fncint.h"

using namespace fncsub;

extern "C" rctype fncdquo(FNCPAR* p, W_STRING* r) {
  int n;
  const char* s = Text(p, 1, &n);
  const int room = Room(r);
  if (n == 0) {
    r->curlen = 0;
    return FNC_OK;
  }
  const char q = s[0];
  if (q != '"' && q != '\'') {
    // Not quoted: the value itself, blank-padded to the result's length.
    const int k = Min(n, room);
    memmove(r->data, s, (size_t)k);
    memset(r->data + k, ' ', (size_t)(room - k));
    r->curlen = (short)room;
    return FNC_OK;
  }
  int out = 0;
  int i = 1;
  while (i < n && out < room) {
    if (s[i] != q) {
      r->data[out++] = s[i++];
    } else if (i + 1 < n && s[i + 1] == q) {
      r->data[out++] = q;
      i += 2;
    } else {
      break;  // the closing quote
    }
  }
  r->curlen = (short)out;
  return FNC_OK;
}
