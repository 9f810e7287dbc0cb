// RIGHT(s): s with its trailing blanks moved to the front.
#include <cstring>

#include "fncint.h"

using namespace fncsub;

extern "C" rctype fncrght(FNCPAR* p, W_STRING* r) {
  int n;
  const char* s = Text(p, 1, &n);
  const int len = Min(n, Room(r));
  int blanks = 0;
  while (blanks < n && s[n - 1 - blanks] == ' ') ++blanks;
  const int lead = Min(blanks, len);
  // The text before the blanks, as much as follows the leading blanks.
  memmove(r->data + lead, s, (size_t)(len - lead));
  memset(r->data, ' ', (size_t)lead);
  r->curlen = (short)len;
  return FNC_OK;
}
