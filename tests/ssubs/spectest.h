// Test support of the numerical routines: doubles by their bits (missing
// values are NaNs told apart by their bits), the client threads' traps, and
// a closeness check that prints the numbers.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "tkbits.h"

namespace spectest {

using testkit::BitsOf;
// The bits of the missing value ".".
constexpr uint64_t kDot = 0xFFFFFE0000000000ull;
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
constexpr double kEps = 2.220446049250313e-16;

// Runs f with the four traps on, as a client thread runs; afterwards the
// traps are off again, so the checks may compare freely.
template <typename F>
void Trapped(F f) {
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTraps);
  f();
  fedisableexcept(kTraps);
}

// |got - want| <= tol, with the numbers printed on failure.
inline ::testing::AssertionResult Near(double got, double want, double tol) {
  if (std::isfinite(got) && std::fabs(got - want) <= tol) return ::testing::AssertionSuccess();
  char buf[200];
  snprintf(buf, sizeof buf, "got %.17g want %.17g (off %.3g, allowed %.3g)", got, want, std::fabs(got - want), tol);
  return ::testing::AssertionFailure() << buf;
}

}  // namespace spectest
