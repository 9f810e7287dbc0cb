// Test support of the formats: doubles from bits, missing values, and the
// text a numeric format writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "tkbits.h"
#include "zfmt.h"

using testkit::BitsOf;
using testkit::DoubleOf;

constexpr uint64_t kDot = 0xFFFFFE0000000000ull;
constexpr uint64_t kUnderscore = 0xFFFFFF0000000000ull;

// ".A" to ".Z".
inline uint64_t MissBits(char letter) { return 0xFFFF000000000000ull | (uint64_t)(0xFD - (letter - 'A')) << 40; }

// What a numeric format writes in a field of w (bytes beyond it must stay
// untouched: the buffer has guards on both sides), and its result.
template <class F>
std::pair<std::string, int> Apply(F f, double x, int w, int d) {
  char buf[64 + 32];
  memset(buf, '#', sizeof buf);
  const int rc = f(&x, w, d, buf + 16);
  for (int i = 0; i < 16; i++)
    if (buf[i] != '#') return {"<wrote before the field>", rc};
  const int n = w < 0 ? 0 : w > 32 ? 32 : w;
  for (int i = 16 + n; i < (int)sizeof buf; i++)
    if (buf[i] != '#') return {"<wrote after the field>", rc};
  return {std::string(buf + 16, (size_t)n), rc};
}

inline std::pair<std::string, int> Zfmt(double x, int w, int dec) { return Apply(zfmt, x, w, dec); }
