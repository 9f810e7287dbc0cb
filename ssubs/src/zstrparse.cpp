// Decimal integer parsers.
#include <cstdint>

#include "zstr.h"
#include "zstrint.h"

using namespace zsub;

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns 0 with *lp set, or 1 with *lp untouched when there is no number. *ncp counts the sign
// and digits but not the leading blanks: "  -12" with s set gives 3.
int ParseLong(const char* p, int w, int s, int* ncp, int64_t* lp) {
  *ncp = 0;
  w = zstrlen(p, w);
  int i = 0;
  while (i < w && p[i] == ' ') i++;
  if (i == w) return 1;
  bool neg = false;
  if (s && p[i] == '-') {
    neg = true;
    i++;
  }
  uint64_t v = 0;  // wraps, no overflow check
  int digits = 0;
  for (; i < w && IsDigit(p[i]); i++, digits++) v = v * 10 + (uint64_t)(p[i] - '0');
  *ncp = digits + (neg ? 1 : 0);
  if (digits == 0 && !neg) return 1;
  *lp = (int64_t)(neg ? 0 - v : v);
  return 0;
}

}  // namespace

extern "C" {

int zatoi(const char* str, int length, int signflag, int* nchptr, int* iptr) {
  length = zstrlen(str, length);
  int state = ZATOI_NOTHING;
  int value = 0, n = 0;
  bool neg = false;
  for (; n < length; n++) {
    const char c = str[n];
    if (state == ZATOI_NOTHING && (c == '+' || c == '-')) {
      state = ZATOI_SIGN;
      neg = c == '-';
      // Without signflag the scan stops on the sign itself, so *nchptr is its offset and the state
      // returned is ZATOI_SIGN.
      if (!signflag) break;
    } else if ((state == ZATOI_NOTHING || state == ZATOI_SIGN) && c == ' ') {
      // leading blanks are skipped
    } else if (IsDigit(c)) {
      // After an overflow the remaining digits are still consumed, so *nchptr ends past the whole
      // number while the value stays 0.
      if (state == ZATOI_OVERFLOW) continue;
      const int d = c - '0';
      // Tested before multiplying so that the int cannot overflow: at 214748364 a 7 still fits, an
      // 8 does not.
      if (value > (INT32_MAX - d) / 10) {
        value = 0;
        state = ZATOI_OVERFLOW;
      } else {
        value = value * 10 + d;
        state = ZATOI_DIGITS;
      }
    } else {
      break;
    }
  }
  *nchptr = n;
  *iptr = neg ? -value : value;
  return state;
}

int zstol(const char* p, int w, int s, int* ncp, long* lp) {
  int64_t v;
  const int rc = ParseLong(p, w, s, ncp, &v);
  if (rc == 0) *lp = (long)v;
  return rc;
}

int zstol64(const char* p, int w, int s, int* ncp, int64_t* lp) { return ParseLong(p, w, s, ncp, lp); }

}  // extern "C"
