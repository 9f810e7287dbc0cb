// COMPBL(s): every run of blanks reduced to one blank.
#include "fncint.h"

using namespace fncsub;

extern "C" rctype fnccmpb(FNCPAR* p, W_STRING* r) {
  int n;
  const char* s = Text(p, 1, &n);
  const int room = Room(r);
  int out = 0;
  for (int i = 0; i < n && out < room; ++i) {
    if (s[i] == ' ' && i > 0 && s[i - 1] == ' ') continue;
    r->data[out++] = s[i];
  }
  r->curlen = (short)out;
  return FNC_OK;
}
