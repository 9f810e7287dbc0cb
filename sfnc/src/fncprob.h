// Private helpers of the probability and quantile handlers: the integer
// rounding of counts, the missing test over the supplied arguments, the
// optional noncentrality, and the statuses (a rejected argument is marked
// in its flags and the status is 256 alone, never 256 + k; a routine that
// fails gives 256 with no mark).
//
// An argument that is no number (a NaN or an infinity that is not a
// missing value) fails its own check; an argument without a check is
// screened the same way at its place in the order.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fncmath.h"
#include "zspec.h"

namespace fncsub {

// R(v): v + 0.5 truncated toward 0, or v itself from 2^52 in magnitude on,
// where every double is whole (and adding 0.5 would round an odd one up).
constexpr double kTwo52 = 4503599627370496.0;
inline double Round53(double v) { return std::fabs(v) < kTwo52 ? std::trunc(v + 0.5) : v; }

// Whether v counts as an integer: within 1e-12 of R(v).
inline bool Whole(double v) { return std::fabs(v - Round53(v)) <= 1e-12; }

// The number of arguments the call supplied, within the row's counts.
inline int Supplied(const FNCPAR* p, int most) {
  const long n = Argc(p);
  return n > most ? most : (int)(n > 0 ? n : 0);
}

// Status 1 with "." when any of arguments 1 to n is missing or left out.
inline bool AnyMissing(FNCPAR* p, int n) { return fnzmiss(p, n) != 0; }

// The noncentrality: argument `most` when the call gave that many, else 0.
inline double Noncentrality(const FNCPAR* p, int n, int most) { return n == most ? Num(p, most) : 0.0; }

// A NaN that is not a missing value (infinities are numbers here).
inline bool NotANumber(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  return (b & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull && !fncismiss(x);
}

// Rejects argument k ("." and 256 with its mark).
inline rctype Mark(FNCPAR* p, int k, double* r) { return Reject(p, k, r, FNC_BADARG); }

// A routine failed: "." and 256, no mark.
inline rctype Failed(double* r) { return Fail(r, FNC_BADARG); }

// The routine's value, or a failure when it is no number.
inline rctype Value(double* r, double v) { return Give(r, v, FNC_BADARG); }

}  // namespace fncsub
