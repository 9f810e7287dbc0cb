// INDEX(s, t): the 1-based position of the first t in s, else 0.
#include <cstring>

#include "fncint.h"

using namespace fncsub;

extern "C" rctype fncndxs(FNCPAR* p, double* r) {
  int n, tn;
  const char* s = Text(p, 1, &n);
  const char* t = Text(p, 2, &tn);
  *r = 0;
  if (n == 0 || tn == 0 || tn > n) return FNC_OK;
  // Candidates are the bytes equal to t's first byte; each is compared whole.
  unsigned char first[256];
  memset(first, 0, sizeof first);
  first[(unsigned char)t[0]] = 1;
  const int lastpos = n - tn;
  for (int i = 0; i <= lastpos; ++i) {
    if (!first[(unsigned char)s[i]]) continue;
    if (memcmp(s + i, t, (size_t)tn) == 0) {
      *r = i + 1;
      break;
    }
  }
  return FNC_OK;
}
