// MDY(month, day, year): the date; a two-digit year by the year cutoff.
#include "fncdate.h"

using namespace fncsub;

extern "C" rctype fncmdy(FNCPAR* p, double* r) {
  if (fnzmiss(p, 3)) {
    *r = fncmissing();
    return FNC_MISSING;
  }
  *r = zmdy(Num(p, 1), Num(p, 2), Num(p, 3));
  int j[3];
  if (fncismiss(*r) || fnzbig(p, 1, 3, j) != 4) {
    *r = fncmissing();
    return FNC_BADARG;
  }
  return FNC_OK;
}
