// DATEJUL(julian): the date of a Julian value (year * 1000 + day of the
// year; a two-digit year by the year cutoff).
#include "fncdate.h"

using namespace fncsub;

extern "C" rctype fncdatj(FNCPAR* p, double* r) {
  const double j = Num(p, 1);
  if (fncismiss(j)) {
    *r = fncmissing();
    return FNC_MISSING;
  }
  // Refused before any conversion: no Julian value lies beyond day 366 of
  // the year 20000.
  if (fncnotfinite(j) || j < 0 || j >= 20000366.0) {
    *r = fncmissing();
    return FNC_BADARG;
  }
  *r = zdatjul(j);
  if (fncismiss(*r)) {
    *r = fncmissing();
    return FNC_BADARG;
  }
  return FNC_OK;
}
