// COMPRESS(s [, chars]): s without the bytes of chars (one blank by
// default).
#include <cstring>

#include "fncint.h"

using namespace fncsub;

extern "C" rctype fnccmpr(FNCPAR* p, W_STRING* r) {
  int n;
  const char* s = Text(p, 1, &n);
  unsigned char drop[256];
  memset(drop, 0, sizeof drop);
  if (Given(p, 2)) {
    int cn;
    const char* c = Text(p, 2, &cn);
    for (int i = 0; i < cn; ++i) drop[(unsigned char)c[i]] = 1;
  } else {
    drop[(unsigned char)' '] = 1;
  }
  const int room = Room(r);
  int out = 0;
  for (int i = 0; i < n && out < room; ++i)
    if (!drop[(unsigned char)s[i]]) r->data[out++] = s[i];
  r->curlen = (short)out;
  return FNC_OK;
}
