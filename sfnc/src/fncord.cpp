// ORDINAL(k, x1, ..., xm): the k-th smallest of the x, missing values
// lowest.  The selection uses 32-bit positions, so k may be any whole
// number from 1 to m.
#include <cmath>

#include "fncstat.h"
#include "xm.h"

using namespace fncsub;

extern "C" rctype fncord(FNCPAR* p, double* r) {
  const int n = Args(p);
  const int m = n > 0 ? n - 1 : 0;
  const double k = Num(p, 1);
  if (fncnotfinite(k) || k < 1.0 || k > (double)m) return Reject(p, 1, r, FNC_BADARG + 1);
  for (int i = 2; i <= n; ++i)
    if (Bad(Num(p, i))) return Reject(p, i, r, FNC_BADARG + i);
  double* values = (double*)xmalloc(XM_THREAD_POOL, (long)m * (long)sizeof(double), 0);
  if (!values) return Fail(r, FNC_NOCOMPUTE);
  for (int i = 0; i < m; ++i) values[i] = Num(p, i + 2);
  const int pos = zselect(values, m, (int)k);
  xmfree(XM_THREAD_POOL, values, (long)m * (long)sizeof(double));
  if (pos == -1) return Fail(r, FNC_BADARG);
  if (pos < 0) return Fail(r, FNC_NOCOMPUTE);
  const double v = Num(p, pos + 2);
  *r = fncismiss(v) ? fncmissing() : v;
  return FNC_OK;
}
