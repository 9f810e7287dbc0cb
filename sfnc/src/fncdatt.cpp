// DATETIME(): the current local datetime, with the microseconds.
#include "fncdate.h"

extern "C" rctype fncdatt(FNCPAR*, double* r) {
  *r = zdttme();
  return FNC_OK;
}
