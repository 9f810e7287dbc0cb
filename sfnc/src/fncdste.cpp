// DSTDERR(d1, x1, d2, x2, ...): the derivative of STDERR.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncdste(FNCPAR* p, double* r) { return Masked([&] { return DerivSpread(p, r, kDstderr); }); }
