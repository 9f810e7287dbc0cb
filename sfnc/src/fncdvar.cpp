// DVAR(d1, x1, d2, x2, ...): the derivative of VAR.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncdvar(FNCPAR* p, double* r) { return Masked([&] { return DerivSpread(p, r, kDvar); }); }
