// TIME(): the current local time of day, with the fraction of the second.
#include <cmath>

#include "fncdate.h"

extern "C" rctype fnctim(FNCPAR*, double* r) {
  const double x = zdttme();
  *r = x - 86400.0 * std::floor(x / 86400.0);
  return FNC_OK;
}
