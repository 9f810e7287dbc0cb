// Arguments as small integers: the first that does not fit stops the walk.
#include <cmath>

#include "fnc.h"

extern "C" int fnzbig(FNCPAR* p, int i1, int i2, int* j) {
  for (int i = i1; i <= i2; ++i) {
    const double* x = p->par[i].loc.floc;
    // Bits first: no ordered compare may see a NaN.
    if (!x || fncnotfinite(*x) || std::fabs(*x) > 32767.0) return i;
    j[i - 1] = (int)*x;
  }
  return i2 + 1;
}
