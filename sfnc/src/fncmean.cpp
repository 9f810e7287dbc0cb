// MEAN(x1, ...): the mean of the present values, accumulated relative to
// the last of them.
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncmean(FNCPAR* p, double* r) {
  return Masked([&] {
    double mean;
    int bad = 0;
    const long c = ShiftedMean(p, Args(p), &mean, &bad);
    if (bad) return Reject(p, bad, r, FNC_BADARG + bad);
    if (c < 1) return Fail(r, FNC_MISSING);
    return Give(r, mean, FNC_NOCOMPUTE);
  });
}
