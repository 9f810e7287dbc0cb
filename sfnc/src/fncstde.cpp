// STDERR(x1, x2, ...): the standard error of the mean of the present values.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncstde(FNCPAR* p, double* r) {
  return Masked([&] {
    long c;
    double mean, css;
    const rctype rc = Spread(p, r, &c, &mean, &css);
    if (rc >= 0) return rc;
    if (c < 2) return Fail(r, FNC_MISSING);
    return Give(r, std::sqrt(css / (double)(c - 1) / (double)c), FNC_NOCOMPUTE);
  });
}
