// MOD(a, b): a - c * b with c = a / b truncated toward 0, so the remainder
// takes the sign of a; no tolerance.
#include <cmath>

#include "fncmath.h"

using namespace fncsub;

extern "C" rctype fncmod(FNCPAR* p, double* r) {
  if (fnzmiss(p, 2)) return Fail(r, FNC_MISSING);
  const double a = Num(p, 1), b = Num(p, 2);
  if (Bad(a)) return Reject(p, 1, r, FNC_BADARG);
  if (Bad(b)) return Reject(p, 2, r, FNC_BADARG);
  if (b == 0.0) return Fail(r, FNC_BADARG);
  const unsigned csr = zfpmask();
  const double v = a - std::trunc(a / b) * b;
  zfprest(csr);
  return Give(r, v, FNC_NOCOMPUTE);
}
