// Doubles from their bit patterns: missing values are NaNs told apart by
// their bits.
#pragma once

#include <cstdint>
#include <cstring>

inline double DoubleFromBits(uint64_t b) {
  double d;
  memcpy(&d, &b, sizeof d);
  return d;
}
