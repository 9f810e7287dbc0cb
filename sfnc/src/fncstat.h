// Private helpers of the descriptive statistics: walks over the argument
// list.  Missing arguments (and left-out ones) are skipped; an argument that
// is no number and not missing is rejected, the first such one flagged with
// 256 + its number.
#pragma once

#include <climits>
#include <cmath>

#include "fncmath.h"

namespace fncsub {

// The number of arguments as an int.
inline int Args(const FNCPAR* p) {
  const long n = Count(p);
  return n > INT_MAX ? INT_MAX : (int)n;
}

// The first argument among 1..n that is no number and not missing, or 0.
inline int FirstBad(const FNCPAR* p, int n) {
  for (int k = 1; k <= n; ++k)
    if (Bad(Num(p, k))) return k;
  return 0;
}

// The shifted mean of the present values: the last present value is the
// shift s, the others add x - s walking from the last to the first, and the
// mean is sum / c + s.  Gives c; *bad is the first argument that is no
// number (0 when none; the mean is then not valid).
inline long ShiftedMean(const FNCPAR* p, int n, double* mean, int* bad) {
  long c = 0;
  double s = 0.0, sum = 0.0;
  *bad = 0;
  for (int k = n; k >= 1; --k) {
    const double x = Num(p, k);
    if (fncismiss(x)) continue;
    if (fncnotfinite(x)) {
      *bad = k;
      continue;
    }
    if (c == 0)
      s = x;
    else
      sum += x - s;
    ++c;
  }
  *mean = c ? sum / (double)c + s : 0.0;
  return c;
}

// The sum of (x - mean)^2 over the present values, first to last.
inline double SquaredDeviations(const FNCPAR* p, int n, double mean) {
  double s2 = 0.0;
  for (int k = 1; k <= n; ++k) {
    const double x = Num(p, k);
    if (fncismiss(x)) continue;
    const double d = x - mean;
    s2 += d * d;
  }
  return s2;
}

// The count, shifted mean and corrected sum of squares, with the traps
// masked by the caller: -1, or the status given with "." stored.
inline rctype Spread(FNCPAR* p, double* r, long* c, double* mean, double* css) {
  const int n = Args(p);
  int bad = 0;
  *c = ShiftedMean(p, n, mean, &bad);
  if (bad) return Reject(p, bad, r, FNC_BADARG + bad);
  *css = *c ? SquaredDeviations(p, n, *mean) : 0.0;
  return -1;
}

// The handler body with the traps masked around it.
template <typename F>
rctype Masked(F f) {
  const unsigned csr = zfpmask();
  const rctype rc = f();
  zfprest(csr);
  return rc;
}

// The (d, x) pair j (from 1): d is argument 2j - 1, x argument 2j.
inline int DArg(int j) { return 2 * j - 1; }
inline int XArg(int j) { return 2 * j; }

}  // namespace fncsub

namespace fncsub {

// DSUM and DMEAN: the sum (or mean) of the d of the pairs whose x is
// present; a present x with a missing d gives ".", 1, a d beyond
// 1.7976931348623158e304 in magnitude ".", 2.
inline rctype DerivSum(FNCPAR* p, double* r, bool mean) {
  const int pairs = Args(p) / 2;
  double sum = 0.0;
  long c = 0;
  for (int j = 1; j <= pairs; ++j) {
    const double d = Num(p, DArg(j)), x = Num(p, XArg(j));
    if (fncismiss(x)) continue;
    if (fncnotfinite(x)) return Reject(p, XArg(j), r, FNC_BADARG + XArg(j));
    if (fncismiss(d)) return Fail(r, FNC_MISSING);
    if (fncnotfinite(d)) return Reject(p, DArg(j), r, FNC_BADARG + DArg(j));
    if (std::fabs(d) > 1.7976931348623158e304) return Fail(r, FNC_NOCOMPUTE);
    sum += d;
    ++c;
  }
  if (!c) return Fail(r, FNC_MISSING);
  return Give(r, mean ? sum / (double)c : sum, FNC_NOCOMPUTE);
}

// The pair whose x is the largest (max) or smallest: the first such pair,
// only a strictly larger (smaller) x replacing the current choice; with
// `bound` the choice starts from the most negative (largest) double, else
// from the first present x.  Gives the pair's number, 0 when none, or -k
// for an argument k that is no number.
inline int DerivPick(const FNCPAR* p, bool max, bool bound) {
  const int pairs = Args(p) / 2;
  double best = max ? -kBigDbl : kBigDbl;
  int at = 0;
  for (int j = 1; j <= pairs; ++j) {
    const double x = Num(p, XArg(j));
    if (fncismiss(x)) continue;
    if (fncnotfinite(x)) return -XArg(j);
    if ((!bound && !at) || (max ? x > best : x < best)) {
      best = x;
      at = j;
    }
  }
  return at;
}

// DMAX and DMIN: the d of the chosen pair, unchanged, status 0 (a missing d
// comes back as ".").
inline rctype DerivAt(FNCPAR* p, double* r, bool max) {
  const int at = DerivPick(p, max, true);
  if (at < 0) return Reject(p, -at, r, FNC_BADARG - at);
  if (!at) return Fail(r, FNC_MISSING);
  const double d = Num(p, DArg(at));
  if (fncismiss(d)) return Fail(r, FNC_OK);
  if (fncnotfinite(d)) return Reject(p, DArg(at), r, FNC_BADARG + DArg(at));
  *r = d;
  return FNC_OK;
}

// The derivative statistics over zfncdss: DUSS, DCSS, DVAR, DSTD, DSTDERR.
enum DerivKind { kDuss, kDcss, kDvar, kDstd, kDstderr };

inline rctype DerivSpread(FNCPAR* p, double* r, DerivKind kind) {
  long nn = 0;
  double mean, dersum, sd, deruss;
  if (zfncdss(p, Args(p), &nn, &mean, &dersum, &sd, &deruss)) return Fail(r, FNC_BADARG);
  if (nn < (kind == kDuss || kind == kDcss ? 1 : 2)) return Fail(r, FNC_MISSING);
  if (kind == kDuss) return Give(r, deruss, FNC_NOCOMPUTE);
  const double dcss = deruss - 2.0 * mean * dersum;
  if (kind == kDcss) return Give(r, dcss, FNC_NOCOMPUTE);
  if (kind == kDvar) return Give(r, dcss / (double)(nn - 1), FNC_NOCOMPUTE);
  if (sd < 1.491668147e-154) return Fail(r, FNC_NOCOMPUTE);
  double v = dcss / (double)(nn - 1) * 0.5 / sd;
  if (kind == kDstderr) v = v / std::sqrt((double)nn);
  return Give(r, v, FNC_NOCOMPUTE);
}

}  // namespace fncsub
