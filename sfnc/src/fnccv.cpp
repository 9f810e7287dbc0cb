// CV(x1, x2, ...): the coefficient of variation in percent, STD * (100 /
// mean); a mean of 0 gives ".", 1.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fnccv(FNCPAR* p, double* r) {
  return Masked([&] {
    long c;
    double mean, css;
    const rctype rc = Spread(p, r, &c, &mean, &css);
    if (rc >= 0) return rc;
    if (c < 2 || mean == 0.0) return Fail(r, FNC_MISSING);
    return Give(r, std::sqrt(css / (double)(c - 1)) * (100.0 / mean), FNC_NOCOMPUTE);
  });
}
