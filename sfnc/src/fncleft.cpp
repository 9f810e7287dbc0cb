// LEFT(s): s with its leading blanks moved to the end.
#include <cstring>

#include "fncint.h"

using namespace fncsub;

extern "C" rctype fncleft(FNCPAR* p, W_STRING* r) {
  int n;
  const char* s = Text(p, 1, &n);
  const int len = Min(n, Room(r));
  int lead = 0;
  while (lead < n && s[lead] == ' ') ++lead;
  const int k = Min(n - lead, len);
  memmove(r->data, s + lead, (size_t)k);
  memset(r->data + k, ' ', (size_t)(len - k));
  r->curlen = (short)len;
  return FNC_OK;
}
