// DMEAN(d1, x1, d2, x2, ...): the mean of the derivatives d of the pairs whose value x is present.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncdmea(FNCPAR* p, double* r) { return Masked([&] { return DerivSum(p, r, true); }); }
