// REPEAT(s, n): n + 1 copies of s, at most 200 bytes.
#include <cstring>

#include "fncint.h"

using namespace fncsub;

namespace {
constexpr int kMaxRepeat = 200;
}

extern "C" rctype fncrep(FNCPAR* p, W_STRING* r) {
  const double times = Num(p, 2);
  r->curlen = 0;
  // Bounding the count here keeps the cast to long below in range; the cast drops a fraction, so
  // 2.7 gives 3 copies.
  if (fncnotfinite(times) || times < 0 || times >= kMaxRepeat) {
    Flag(p, 2);
    return FNC_BADARG;
  }
  int n;
  const char* s = Text(p, 1, &n);
  if (n == 0) return FNC_OK;
  const int limit = Min(Room(r), kMaxRepeat);
  const long copies = (long)times + 1;
  int out = 0;
  for (long c = 0; c < copies && out < limit; ++c) {
    // The last copy is cut to fit: with n = 3 and limit 200, copy 67 starts at 198 and adds 2
    // bytes.
    const int k = Min(n, limit - out);
    memmove(r->data + out, s, (size_t)k);
    out += k;
  }
  r->curlen = (short)out;
  return FNC_OK;
}
