// Private helpers of the arithmetic, mathematical, bitwise and statistics
// handlers: argument screening, results that must be numbers, and the
// floating-point trap mask around the computing code.
//
// A NaN or an infinity that is not a missing value is no valid argument:
// the handlers reject it like an argument outside the function's domain.
// No handler gives a NaN or an infinity as its result: a computation that
// leaves no number gives "." with the function's failure status.  Code that
// may overflow, underflow or meet a NaN runs with the traps masked
// (zfpmask/zfprest), so the handlers may be called with traps on.
#pragma once

#include "fncint.h"
#include "znum.h"

namespace fncsub {

constexpr double kBigDbl = 1.7976931348623157e308;
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kExpMax = 709.78271289338;

// Stores "." and gives `rc`.
inline rctype Fail(double* r, rctype rc) {
  *r = fncmissing();
  return rc;
}

// Stores `v`, or "." with status `fail` when `v` is no finite number.
inline rctype Give(double* r, double v, rctype fail) {
  if (fncnotfinite(v)) return Fail(r, fail);
  *r = v;
  return FNC_OK;
}

// The screening of a scalar-form argument: -1 when it is a number, else the
// status given (1 missing, 256 no number) with "." stored.
inline rctype Screen(double x, double* r) {
  if (fncismiss(x)) return Fail(r, FNC_MISSING);
  if (fncnotfinite(x)) return Fail(r, FNC_BADARG);
  return -1;
}

// A value that is no number and not missing.
inline bool Bad(double x) { return fncnotfinite(x) && !fncismiss(x); }

// Rejects argument k: flags it, stores "." and gives `rc`.
inline rctype Reject(FNCPAR* p, int k, double* r, rctype rc) {
  Flag(p, k);
  return Fail(r, rc);
}

// The number of arguments, never negative.
inline long Count(const FNCPAR* p) { return Argc(p) > 0 ? Argc(p) : 0; }

}  // namespace fncsub
