// BNOT(a): the 32-bit complement of a (0 to 4294967295), as an unsigned
// number.
#include <cstdint>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncbnot(FNCPAR* p, double* r) {
  const double a = Num(p, 1);
  if (fncnotfinite(a) || a < 0.0 || a > 4294967295.0) return Fail(r, FNC_BADARG);
  *r = (double)(uint32_t)~(uint32_t)a;
  return FNC_OK;
}
