// DHMS(date, hour, minute, second): the datetime date * 86400 plus the time.
#include "fncdate.h"

using namespace fncsub;

extern "C" rctype fncdhms(FNCPAR* p, double* r) {
  if (fnzmiss(p, 4)) {
    *r = fncmissing();
    return FNC_MISSING;
  }
  *r = zdhms(Num(p, 1), Num(p, 2), Num(p, 3), Num(p, 4));
  if (fncismiss(*r)) {
    *r = fncmissing();
    return FNC_BADARG;
  }
  return FNC_OK;
}
