// VAR(x1, x2, ...): the sample variance of the present values.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncvar(FNCPAR* p, double* r) {
  return Masked([&] {
    long c;
    double mean, css;
    const rctype rc = Spread(p, r, &c, &mean, &css);
    if (rc >= 0) return rc;
    if (c < 2) return Fail(r, FNC_MISSING);
    return Give(r, css / (double)(c - 1), FNC_NOCOMPUTE);
  });
}
