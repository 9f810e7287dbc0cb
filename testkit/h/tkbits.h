// Doubles and their bit patterns: missing values are NaNs told apart by
// their bits, and numeric keys sort by the bytes of theirs.
#pragma once

#include <bit>
#include <cstdint>

namespace testkit {

constexpr uint64_t BitsOf(double d) { return std::bit_cast<uint64_t>(d); }
constexpr double DoubleOf(uint64_t bits) { return std::bit_cast<double>(bits); }

}  // namespace testkit
