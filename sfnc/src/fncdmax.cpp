// DMAX(d1, x1, d2, x2, ...): the derivative d of the pair with the largest value x.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncdmax(FNCPAR* p, double* r) { return DerivAt(p, r, true); }
