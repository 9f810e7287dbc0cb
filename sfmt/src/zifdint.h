// Private to the date, time and datetime informats: the character classes
// of the registry's scan tables and the reading of digit runs.
#pragma once

#include "xf.h"
#include "zstr.h"

namespace zif {

// The registry's scan tables (xf.h), read-only after start-up.
struct Classes {
  const u_scntab* alpha = nullptr;
  const u_scntab* num = nullptr;
  const u_scntab* alnum = nullptr;

  bool Alpha(char c) const { return (*alpha)[(unsigned char)c] != 0; }
  bool Num(char c) const { return (*num)[(unsigned char)c] != 0; }
  bool Alnum(char c) const { return (*alnum)[(unsigned char)c] != 0; }
};

// The scan tables of the registry's process block; false when the block is
// not there.
inline bool GetClasses(Classes* c) {
  const YFGCBSTR* g = (const YFGCBSTR*)vvgvgcb(9);
  if (!g || !g->scnalpha || !g->scnnum || !g->scnalnum) return false;
  c->alpha = g->scnalpha;
  c->num = g->scnnum;
  c->alnum = g->scnalnum;
  return true;
}

// Digits of a decimal run that a long holds without wrapping.
constexpr int kMaxDigits = 18;

// zstol without a sign over `n` characters: blanks, then the digits up to
// the first non-digit.  0 with the value and the characters used (the
// digits); 1 for no digits, or for more than kMaxDigits significant ones,
// which zstol would wrap into a small number.
inline int Number(const char* p, int n, int* used, long* v) {
  int i = 0;
  while (i < n && p[i] == ' ') i++;
  while (i < n && p[i] == '0') i++;
  int sig = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') i++, sig++;
  if (sig > kMaxDigits) return 1;
  return zstol(p, n, 0, used, v);
}

inline char Upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

}  // namespace zif
