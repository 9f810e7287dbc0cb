// DUSS(d1, x1, d2, x2, ...): the derivative of USS, 2 * sum(d * x).
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncduss(FNCPAR* p, double* r) { return Masked([&] { return DerivSpread(p, r, kDuss); }); }
