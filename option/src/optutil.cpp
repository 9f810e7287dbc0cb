// Number texts of settings: digits with an optional multiplier letter
// (K, M or G in either case); isdbl also takes one decimal point.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "op.h"

namespace {

// The multiplier of a letter, or 0 for a letter that is none.
long Multiplier(char c) {
  switch (c) {
    case 'K':
    case 'k':
      return 1024L;
    case 'M':
    case 'm':
      return 1048576L;
    case 'G':
    case 'g':
      return 1073741824L;
    default:
      return 0;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipSign(const char* s) { return (*s == '+' || *s == '-') ? s + 1 : s; }

}  // namespace

extern "C" {

int32_t isint(const char* string, int32_t* number) {
  if (!string) return OP_NUM_BAD;
  if (string[0] == '0' && (string[1] == 'x' || string[1] == 'X')) {
    // Hexadecimal to the end of the text; a value beyond 32 bits is refused
    // rather than cut.
    errno = 0;
    unsigned long long v = strtoull(string, nullptr, 16);
    if (errno == ERANGE || v > 0xFFFFFFFFull) return OP_NUM_TOOBIG;
    *number = (int32_t)(uint32_t)v;
    return OP_OK;
  }
  const char* p = SkipSign(string);
  long long digits = 0;
  int ndigits = 0;
  char letter = 0;
  bool afterletter = false;
  for (int i = 0; p[i]; ++i) {
    if (i >= 11) return OP_NUM_TOOBIG;
    if (IsDigit(p[i])) {
      if (letter) afterletter = true;
      digits = digits * 10 + (p[i] - '0');
      ++ndigits;
    } else {
      if (letter) return OP_NUM_BAD;
      letter = p[i];
    }
  }
  // Empty, a lone letter, or digits after the letter.
  if (ndigits == 0 || afterletter) return OP_NUM_BAD;
  if (digits > 2147483647LL) return OP_NUM_TOOBIG;
  long long value = digits;
  if (letter) {
    long mult = Multiplier(letter);
    if (mult == 0) return OP_NUM_BAD;
    value = digits * mult;
    // 2097152K, 2048M and 2G are taken as the largest 32-bit value.
    if (value == 2147483648LL) value = 2147483647LL;
  }
  if (value > 2147483647LL) return OP_NUM_TOOBIG;
  *number = (int32_t)value;
  return OP_OK;
}

int32_t isdbl(const char* string, double* number) {
  if (!string) return OP_NUM_BAD;
  const char* p = SkipSign(string);
  char text[16];
  int ntext = 0, ndigits = 0;
  bool point = false, afterletter = false;
  char letter = 0;
  for (int i = 0; p[i]; ++i) {
    if (i >= 15) return OP_NUM_TOOBIG;
    char c = p[i];
    if (IsDigit(c) || c == '.') {
      if (letter) afterletter = true;
      if (c == '.') {
        if (point) return OP_NUM_BADDBL;
        point = true;
      } else {
        ++ndigits;
      }
      text[ntext++] = c;
    } else {
      if (letter) return OP_NUM_BADDBL;
      letter = c;
    }
  }
  text[ntext] = '\0';
  if (ndigits == 0 || afterletter) return OP_NUM_BADDBL;
  double mult = 1.0;
  if (letter) {
    mult = (double)Multiplier(letter);
    if (mult == 0) return OP_NUM_BADDBL;
  }
  // At most 15 digits and a point: no overflow or underflow is possible.
  *number = strtod(text, nullptr) * mult;
  return OP_OK;
}

}  // extern "C"
