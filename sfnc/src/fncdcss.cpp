// DCSS(d1, x1, d2, x2, ...): the derivative of CSS.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncdcss(FNCPAR* p, double* r) { return Masked([&] { return DerivSpread(p, r, kDcss); }); }
