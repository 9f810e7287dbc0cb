// PROBIT(p): the standard normal quantile.  p must lie strictly between 0
// and 1; the quantile routine's own failure (its steps are bounded) is a
// failure too.  Neither has an argument to mark.
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncpri(double pr, double* r) {
  if (fncismiss(pr)) return Fail(r, FNC_MISSING);
  if (Bad(pr) || !(pr > 0.0 && pr < 1.0)) return Failed(r);
  return Value(r, zprobit(pr));
}
