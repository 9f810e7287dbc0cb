// COLLATE([start [, end [, length]]]): the run of character codes from start.
#include "fncint.h"

using namespace fncsub;

namespace {

constexpr int kCodes = 256;

rctype Bad(FNCPAR* p, W_STRING* r, int k) {
  r->curlen = 0;
  Flag(p, k);
  return FNC_BADARG;
}

// Whether a numeric argument has a value; no ordered compare sees a NaN.
bool Value(double x) { return !fncnotfinite(x); }

}  // namespace

extern "C" rctype fnccoll(FNCPAR* p, W_STRING* r) {
  const int room = Room(r);
  int start = 0;
  if (Given(p, 1)) {
    const double s = Num(p, 1);
    if (!Value(s) || s < 0 || s > 255) return Bad(p, r, 1);
    start = (int)s;
  }
  if (Given(p, 2)) {
    const double e = Num(p, 2);
    if (!Value(e) || e < start) return Bad(p, r, 2);
    // The last code, reduced so that the run fits; beyond 255 it wraps.
    const double fit = (double)start + room - 1;
    const long last = (long)(e < fit ? e : fit);
    long count = last - start + 1;
    if (count > kCodes) count = kCodes;
    if (count < 0) count = 0;
    for (long i = 0; i < count; ++i) r->data[i] = (char)(unsigned char)((start + i) & 0xFF);
    r->curlen = (short)count;
    return FNC_OK;
  }
  if (Given(p, 3)) {
    const double l = Num(p, 3);
    if (!Value(l)) return Bad(p, r, 3);
    const double want = l < room ? l : room;
    const int count = want < 1 ? 0 : (int)want;
    r->curlen = (short)(count > 0 ? zcollat(r->data, start, -1, count) : 0);
    return FNC_OK;
  }
  const int n = room > 0 ? zcollat(r->data, start, -1, room) : 0;
  r->curlen = (short)(n > kCodes ? kCodes : n);
  return FNC_OK;
}
