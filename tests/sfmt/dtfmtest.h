// Test support of the date, time and word date formats: dates by calendar
// fields, and the field a handler writes between guards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "numtest.h"
#include "zdate.h"

using NumFmt = int (*)(double*, int, int, char*);

// The day number of a calendar date.
inline double Day(int y, int m, int d) { return zmdy(m, d, y); }

// What a numeric format writes in a field of w (0 to 64) with d decimals,
// and its result.  Guards on both sides must stay; a result 3 must leave
// the field untouched ("<untouched>").
inline std::pair<std::string, int> Fm(NumFmt f, double x, int w, int d = 0) {
  std::string buf((size_t)(w > 0 ? w : 0) + 32, '#');
  const int rc = f(&x, w, d, buf.data() + 16);
  if (buf.compare(0, 16, std::string(16, '#')) != 0) return {"<wrote before the field>", rc};
  if (buf.compare(buf.size() - 16, 16, std::string(16, '#')) != 0) return {"<wrote after the field>", rc};
  std::string s = buf.substr(16, buf.size() - 32);
  if (s.find('#') != std::string::npos) {
    if (s == std::string(s.size(), '#')) return {"<untouched>", rc};
    return {"<partly written: " + s + ">", rc};
  }
  return {s, rc};
}

inline std::pair<std::string, int> P(const std::string& s, int rc = 0) { return {s, rc}; }

// The field of w: the text right-aligned.
inline std::string R(const std::string& s, int w) {
  return s.size() >= (size_t)w ? s : std::string((size_t)w - s.size(), ' ') + s;
}

// The field of w: the text left-aligned.
inline std::string L(const std::string& s, int w) {
  return s.size() >= (size_t)w ? s : s + std::string((size_t)w - s.size(), ' ');
}
