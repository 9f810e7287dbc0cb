// DSTD(d1, x1, d2, x2, ...): the derivative of STD.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncdstd(FNCPAR* p, double* r) { return Masked([&] { return DerivSpread(p, r, kDstd); }); }
