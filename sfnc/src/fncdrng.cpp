// DRANGE(d1, x1, d2, x2, ...): the derivative d at the largest value x
// minus the one at the smallest (the first such pairs).
#include "fncstat.h"

using namespace fncsub;

extern "C" rctype fncdrng(FNCPAR* p, double* r) {
  return Masked([&] {
    const int hi = DerivPick(p, true, false);
    if (hi < 0) return Reject(p, -hi, r, FNC_BADARG - hi);
    if (!hi) return Fail(r, FNC_MISSING);
    const int lo = DerivPick(p, false, false);
    const double dhi = Num(p, DArg(hi)), dlo = Num(p, DArg(lo));
    if (fncismiss(dhi) || fncismiss(dlo)) return Fail(r, FNC_MISSING);
    if (fncnotfinite(dhi)) return Reject(p, DArg(hi), r, FNC_BADARG + DArg(hi));
    if (fncnotfinite(dlo)) return Reject(p, DArg(lo), r, FNC_BADARG + DArg(lo));
    if (std::fabs(dhi) >= 8.988465674311579e307 || std::fabs(dlo) >= 8.988465674311579e307)
      return Fail(r, FNC_NOCOMPUTE);
    return Give(r, dhi - dlo, FNC_NOCOMPUTE);
  });
}
