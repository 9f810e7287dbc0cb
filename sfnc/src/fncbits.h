// Private helpers of the bit operations: unsigned 64-bit integers held in
// doubles.
#pragma once

#include <cstdint>

#include "fncmath.h"

namespace fncsub {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Whether x is an operand: present and in 0 to 2^64 (2^64 passes).
inline bool BitOperand(double x) { return !fncnotfinite(x) && x >= 0.0 && x <= kTwo64; }

// The operand as an integer: truncated, and taken modulo 2^64 from 2^63 on
// (so 2^64 itself is 0).
inline uint64_t BitValue(double x) {
  if (x < kTwo63) return (uint64_t)x;
  return (uint64_t)(x - kTwo63) + (1ull << 63);
}

// A block-form operation of two operands: a bad first operand gives `bad1`,
// a bad second `bad2`, each flagging its argument; else `op` of the two
// integers, as an unsigned number.
template <typename Op>
rctype BitPair(FNCPAR* p, double* r, rctype bad1, rctype bad2, Op op) {
  const double a = Num(p, 1), b = Num(p, 2);
  if (!BitOperand(a)) return Reject(p, 1, r, bad1);
  if (!BitOperand(b)) return Reject(p, 2, r, bad2);
  uint64_t v = 0;
  if (!op(BitValue(a), BitValue(b), &v)) return Reject(p, 2, r, bad2);
  *r = (double)v;
  return FNC_OK;
}

}  // namespace fncsub
