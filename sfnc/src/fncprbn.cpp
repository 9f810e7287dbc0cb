// PROBBNML(p, n, m): P(X <= m) for X binomial with R(n) trials and success
// probability p: 1 when R(m) = R(n), else I_(1-p)(R(n) - R(m), R(m) + 1).
#include "fncprob.h"

using namespace fncsub;

extern "C" rctype fncprbn(FNCPAR* p, double* r) {
  if (Supplied(p, 3) < 3 || AnyMissing(p, 3)) return Fail(r, FNC_MISSING);
  const double pr = Num(p, 1), nv = Num(p, 2), mv = Num(p, 3);
  if (Bad(pr) || pr < 0.0 || pr > 1.0) return Mark(p, 1, r);
  if (Bad(nv) || !Whole(nv) || Round53(nv) <= 0.0) return Mark(p, 2, r);
  const double n = Round53(nv);
  if (Bad(mv) || !Whole(mv)) return Mark(p, 3, r);
  const double m = Round53(mv);
  if (m > n || m < 0.0) return Mark(p, 3, r);
  if (m == n) {
    *r = 1.0;
    return FNC_OK;
  }
  const unsigned csr = zfpmask();
  const double x = 1.0 - pr;
  zfprest(csr);
  double v, d;
  if (zibeta(x, n - m, m + 1.0, &v, &d) != 0) return Failed(r);
  return Value(r, v);
}
