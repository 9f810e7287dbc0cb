// DMIN(d1, x1, d2, x2, ...): the derivative d of the pair with the smallest value x.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncdmin(FNCPAR* p, double* r) { return DerivAt(p, r, false); }
