// STD(x1, x2, ...): the sample standard deviation of the present values.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncstd(FNCPAR* p, double* r) {
  return Masked([&] {
    long c;
    double mean, css;
    const rctype rc = Spread(p, r, &c, &mean, &css);
    if (rc >= 0) return rc;
    if (c < 2) return Fail(r, FNC_MISSING);
    return Give(r, std::sqrt(css / (double)(c - 1)), FNC_NOCOMPUTE);
  });
}
