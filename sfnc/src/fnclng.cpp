// LENGTH(s): the position of the last non-blank byte (1 for an empty or
// all-blank s); with the type byte "x" in the count slot, the length itself.
#include "fncint.h"

using namespace fncsub;

extern "C" rctype fnclng(FNCPAR* p, double* r) {
  int n;
  const char* s = Text(p, 1, &n);
  if (p->par[0].type == 'x') {
    *r = n;
    return FNC_OK;
  }
  while (n > 0 && s[n - 1] == ' ') --n;
  *r = n > 0 ? n : 1;
  return FNC_OK;
}
