// TRANWRD(s, target, replacement): s with every target replaced.  An empty
// replacement is one blank; an empty target is found at every step, so the
// result is the replacement repeated until the result is full.
#include <cstring>

#include "fncint.h"

using namespace fncsub;

namespace {

const char singblnk[] = " ";

}  // namespace

extern "C" rctype fnctrnw(FNCPAR* p, W_STRING* r) {
  int n, tn, rn;
  const char* s = Text(p, 1, &n);
  const char* t = Text(p, 2, &tn);
  const char* rep = Text(p, 3, &rn);
  r->curlen = 0;
  if (n == 0) return FNC_OK;
  if (rn == 0) {
    rep = singblnk;
    rn = 1;
  }
  const int room = Room(r);
  int out = 0;
  int in = 0;
  // Every step writes at least one byte or ends: the loop ends.
  while (out < room && in < n) {
    const char* hit =
        tn == 0 ? s + in : (const char*)memmem(s + in, (size_t)(n - in), t, (size_t)tn);
    if (!hit) {
      const int k = Min(n - in, room - out);
      memmove(r->data + out, s + in, (size_t)k);
      out += k;
      break;
    }
    const int before = Min((int)(hit - (s + in)), room - out);
    memmove(r->data + out, s + in, (size_t)before);
    out += before;
    const int k = Min(rn, room - out);
    memmove(r->data + out, rep, (size_t)k);
    out += k;
    in = (int)(hit - s) + tn;
  }
  r->curlen = (short)out;
  return FNC_OK;
}
