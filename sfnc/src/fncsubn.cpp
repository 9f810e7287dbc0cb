// SUBSTRN(s, pos [, len]): the part of the window pos .. pos + len - 1 that
// lies inside s; positions outside s are not corrected.
#include <cstring>

#include "fncint.h"

using namespace fncsub;

namespace {

// The largest window length taken with a position below 1.
constexpr double kMaxWindow = 9007180000000000.0;

rctype Empty(FNCPAR* p, W_STRING* r, int flag) {
  r->curlen = 0;
  if (flag == 0) return FNC_OK;
  Flag(p, flag);
  return FNC_BADARG;
}

}  // namespace

extern "C" rctype fncsubn(FNCPAR* p, W_STRING* r) {
  int n;
  const char* s = Text(p, 1, &n);
  const double pos = Num(p, 2);
  if (fncismiss(pos) || fncnotfinite(pos)) return Empty(p, r, 2);
  if (pos > n) return Empty(p, r, 0);
  int start;
  long count;
  if (Argc(p) < 3) {
    start = pos >= 2 ? (int)(pos - 1) : 0;
    count = n - start;
  } else {
    const double len = Num(p, 3);
    if (fncnotfinite(len)) return Empty(p, r, 3);
    if (len < 1) return Empty(p, r, 0);
    if (pos >= 1) {
      start = (int)(pos - 1);
      const double rest = n - start;
      count = (long)(len < rest ? len : rest);
    } else {
      if (len > kMaxWindow) return Empty(p, r, 3);
      const double last = pos + len - 1;
      start = 0;
      count = last > n ? n : last < 1 ? 0 : (long)last;
    }
  }
  if (count <= 0) return Empty(p, r, 0);
  const int k = (int)(count < Room(r) ? count : Room(r));
  memmove(r->data, s + start, (size_t)k);
  r->curlen = (short)k;
  return FNC_OK;
}
