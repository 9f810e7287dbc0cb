// DATE() and TODAY(): the current local date.
#include <cmath>

#include "fncdate.h"

extern "C" rctype fncdat(FNCPAR*, double* r) {
  *r = std::floor(zdttme() / 86400.0);
  return FNC_OK;
}
