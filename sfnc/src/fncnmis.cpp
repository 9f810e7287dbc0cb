// NMISS(x1, ...): the number of missing values.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncnmis(FNCPAR* p, double* r) {
  const int n = Args(p);
  long c = 0;
  for (int k = 1; k <= n; ++k)
    if (fncismiss(Num(p, k))) ++c;
  *r = (double)c;
  return FNC_OK;
}
