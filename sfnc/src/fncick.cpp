// INTCK(interval, from, to): the number of interval boundaries from `from`
// to `to`.
#include "fncdate.h"
#include "zint.h"
#include "zstr.h"

using namespace fncsub;

extern "C" rctype fncick(FNCPAR* p, double* r) {
  const double from = Num(p, 2), to = Num(p, 3);
  if (fncismiss(from) || fncismiss(to)) {
    *r = fncmissing();
    return FNC_MISSING;
  }
  int n;
  const char* text = Text(p, 1, &n);
  INTERVAL iv;
  if (zintstr(text, zstrip(text, n), &iv) != Z_INT_OK) {
    *r = fncmissing();
    return FNC_BADARG;
  }
  *r = zintck2(&iv, from, to);
  if (fncismiss(*r)) {
    *r = fncmissing();
    return FNC_BADARG;
  }
  return FNC_OK;
}
