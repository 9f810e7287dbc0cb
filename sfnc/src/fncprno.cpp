// PROBNORM(x): the standard normal distribution function, through the
// error function and its complement; PROBNORM(0) is 0.5 exactly.
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncprno(double x, double* r) {
  if (fncismiss(x)) return Fail(r, FNC_MISSING);
  if (NotANumber(x)) return Failed(r);
  const unsigned csr = zfpmask();
  const double z = x / 1.4142135623730951;
  const double v = z < 0.0 ? zferfc(-z) / 2.0 : (1.0 + zferf(z)) / 2.0;
  zfprest(csr);
  return Value(r, v);
}
