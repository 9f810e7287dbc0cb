// RANK(c): the code of the first byte of c; 0 for an empty c.
#include "fncint.h"

using namespace fncsub;

extern "C" rctype fncrank(FNCPAR* p, double* r) {
  int n;
  const char* s = Text(p, 1, &n);
  *r = n > 0 ? (unsigned char)s[0] : 0;
  return FNC_OK;
}
