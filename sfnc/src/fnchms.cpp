// HMS(hour, minute, second): the time (hour * 60 + minute) * 60 + second;
// a negative time is refused.
#include "fncdate.h"

using namespace fncsub;

extern "C" rctype fnchms(FNCPAR* p, double* r) {
  if (fnzmiss(p, 3)) {
    *r = fncmissing();
    return FNC_MISSING;
  }
  *r = zhms(Num(p, 1), Num(p, 2), Num(p, 3));
  if (fncismiss(*r) || *r < 0) {
    *r = fncmissing();
    return FNC_BADARG;
  }
  return FNC_OK;
}
