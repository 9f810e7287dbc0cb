// PROBNEGB(p, n, m): P(X <= m) for X the failures before the n-th success
// with success probability p, I_p(n, R(m) + 1); n need not be whole.
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncprne(FNCPAR* p, double* r) {
  if (Supplied(p, 3) < 3 || AnyMissing(p, 3)) return Fail(r, FNC_MISSING);
  const double pr = Num(p, 1), nv = Num(p, 2), mv = Num(p, 3);
  if (Bad(pr) || pr < 0.0 || pr > 1.0) return Mark(p, 1, r);
  if (Bad(nv) || nv <= 0.0) return Mark(p, 2, r);
  if (Bad(mv) || !Whole(mv) || Round53(mv) < 0.0) return Mark(p, 3, r);
  double v, d;
  if (zibeta(pr, nv, Round53(mv) + 1.0, &v, &d) != 0) return Failed(r);
  return Value(r, v);
}
