// FNONMISS(x1, x2, ...): the first present argument.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncfnon(FNCPAR* p, double* r) {
  const int n = Args(p);
  // The walk ends at the first present value, so an infinity after it is neither rejected nor
  // flagged.
  for (int k = 1; k <= n; ++k) {
    const double x = Num(p, k);
    if (fncismiss(x)) continue;
    if (fncnotfinite(x)) return Reject(p, k, r, FNC_BADARG + k);
    *r = x;
    return FNC_OK;
  }
  return Fail(r, FNC_MISSING);
}
