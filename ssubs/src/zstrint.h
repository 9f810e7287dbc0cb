// Small helpers shared by the string, name and number-field routines of
// this module (not part of its interface).
#pragma once

#include <cstdint>
#include <cstring>

namespace zsub {

// Letter case of the C locale, independent of any locale set later.
inline int zupper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
inline int zlower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// A length of -1 (or any negative length) means NUL-terminated; a null
// string has length 0.
inline int zstrlen(const char* s, int len) {
  if (!s) return 0;
  return len < 0 ? (int)strlen(s) : len;
}

// Writes `num` right-justified into `len` bytes: blanks, "-" for a negative
// number, the digits.  When they do not fit, fills the field with "*" and
// returns false.
bool zlfield(int64_t num, char* str, int len);

}  // namespace zsub
