// CSS(x1, x2, ...): the corrected sum of squares of the present values.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fnccss(FNCPAR* p, double* r) {
  return Masked([&] {
    long c;
    double mean, css;
    const rctype rc = Spread(p, r, &c, &mean, &css);
    if (rc >= 0) return rc;
    if (c < 1) return Fail(r, FNC_MISSING);
    return Give(r, css, FNC_NOCOMPUTE);
  });
}
