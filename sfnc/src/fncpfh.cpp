// PROBHYPR(nn, n, k, x <, or>): P(X <= x) for the marked items X in a
// sample of k from nn items of which n are marked; with a fifth argument
// the marked items are drawn at odds ratio or.  The counts must be whole
// (an exact test, from the fourth argument back to the first); their
// ranges are the routines' to check.
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncpfh(FNCPAR* p, double* r) {
  const int n = Supplied(p, 5);
  if (n < 4 || AnyMissing(p, n)) return Fail(r, FNC_MISSING);
  for (int k = 4; k >= 1; --k) {
    const double v = Num(p, k);
    if (Bad(v) || v != std::trunc(v)) return Mark(p, k, r);
  }
  const double nn = Num(p, 1), nm = Num(p, 2), ks = Num(p, 3), x = Num(p, 4);
  double v;
  if (n == 4) {
    if (zhypr(nn, nm, ks, x, &v) != 0) return Failed(r);
  } else {
    const double orr = Num(p, 5);
    if (Bad(orr)) return Mark(p, 5, r);
    if (zhypror(nn, nm, ks, x, orr, &v) != 0) return Failed(r);
  }
  return Value(r, v);
}
