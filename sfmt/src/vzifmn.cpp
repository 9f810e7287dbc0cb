// Decimal text to a double: the text reader, the numeric informat and the
// missing-value literals.  The reader takes "." as the decimal point
// whatever the process locale.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "vzint.h"
#include "vznum.h"
#include "zfm.h"
#include "ztrans.h"

namespace {

constexpr int kMaxConv = 32;  // most characters converted

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// The literal made of c1 and c2 (c2 a blank for the one-character form).
int Literal(char c1, char c2, double* to) {
  c1 = Upper(c1);
  c2 = Upper(c2);
  if (c1 != '.') return 0;
  if (c2 == ' ') return 1;  // "." itself: *to holds it already
  if (c2 != '_' && (c2 < 'A' || c2 > 'Z')) return 0;
  *to = missing_tbl.value[(unsigned char)c2];
  return 1;
}

// The decimal exponent of the first non-zero digit of a number text
// ("-1.5e3" gives 3, "0.002" gives -3), the exponent part clamped; used
// only to tell a value beyond the range of a double from one below it.
long Magnitude(const char* q, const char* end) {
  if (q < end && (*q == '+' || *q == '-')) q++;
  long intdig = 0, k = 0, first = -1;
  bool point = false;
  for (; q < end && *q != 'e'; q++) {
    if (*q == '.') {
      point = true;
      continue;
    }
    if (!point) intdig++;
    if (first < 0 && *q != '0') first = k;
    k++;
  }
  if (first < 0) return 0;
  long ex = 0;
  bool eneg = false;
  if (q < end) {
    q++;
    if (q < end && (*q == '+' || *q == '-')) eneg = *q++ == '-';
    for (; q < end && IsDigit(*q); q++)
      if (ex < 100000) ex = ex * 10 + (*q - '0');
  }
  return intdig - first - 1 + (eneg ? -ex : ex);
}

// Converts the `n` characters in `buf` (digits, signs, ".", "e").  True
// with *v set; false with *stop at the character where reading stopped,
// or null for a value beyond the range of a double.
bool Convert(const char* buf, int n, double* v, const char** stop) {
  const char* end = buf + n;
  const char* q = buf;
  *stop = buf;
  if (*q == '+') {
    q++;
    if (q < end && (*q == '+' || *q == '-')) return false;
  }
  double r = 0;
  const std::from_chars_result fc = std::from_chars(q, end, r, std::chars_format::general);
  if (fc.ec == std::errc::invalid_argument) return false;
  if (fc.ptr != end) {
    *stop = fc.ptr;
    return false;
  }
  if (fc.ec == std::errc::result_out_of_range) {
    if (Magnitude(q, end) > 0) {
      *stop = nullptr;
      return false;
    }
    r = *q == '-' ? -0.0 : 0.0;  // below the smallest double
  }
  *v = r;
  return true;
}

}  // namespace

extern "C" {

int vz_atof(const char* from, int w, int d, double* to) {
  if (d == 98 || d == 99)
    d = 0;
  else if (d < 0 || d > 31)
    return -2;
  if (w < 0) w = 0;
  if (w == 1) {
    if (!IsDigit(from[0])) return 1;
    double v = from[0] - '0';
    if (d >= 1) v /= vz::kPow10[d];
    *to = v;
    return 0;
  }
  int i = 0;
  while (i < w && (from[i] == ' ' || from[i] == '\t')) i++;
  if (i == w) {
    *to = vz::StdMissing();
    return 0;
  }
  const int p = i + 1;
  if (from[i] == '.' && (i + 1 == w || !IsDigit(from[i + 1]))) return p;
  bool neg = false;
  if (from[i] == '+') {
    i++;
  } else if (from[i] == '-') {
    neg = true;
    i++;
  }
  char buf[kMaxConv + 1];
  int n = 0;
  bool point = false, blanks = false;
  for (; i < w; i++) {
    const char c = from[i];
    if (blanks) {
      if (c != ' ') return p;
      continue;
    }
    char b;
    if (IsDigit(c) || c == '+' || c == '-' || c == 'e') {
      b = c;
    } else if (c == '.') {
      b = c;
      point = true;
    } else if (c == 'E' || c == 'D' || c == 'd') {
      b = 'e';
    } else if (c == ' ') {
      blanks = true;
      continue;
    } else {
      return i + 1;
    }
    if (n == kMaxConv) return -2;
    buf[n++] = b;
  }
  if (n == 0) return p;              // a sign alone
  if (buf[n - 1] == 'e') return w + 1;  // past every character read
  buf[n] = 0;
  double v;
  const char* stop;
  if (!Convert(buf, n, &v, &stop)) {
    // A value beyond the range of a double is not a number that can be
    // stored: the field is invalid.
    if (!stop) return p;
    for (int k = 0; k < w; k++)
      if (from[k] == *stop) return k + 1;
    return p;
  }
  if (neg) v = -v;
  if (!point && d >= 1) v = vz::ScaleDown(v, d);
  *to = v;
  return 0;
}

int wzifmn(char* from, int w, int d, double* to) {
  if (d < 0) {
    fputs("wzifmn - third arg less than zero\n", stdout);
    fflush(stdout);
    return -2;
  }
  const int rc = vz_atof(from, w, d, to);
  if (rc == 0) return 0;
  if (rc < 0) return 1;
  *to = vz::StdMissing();
  const int n = w - rc + 1;
  if (n <= 0) return 1;
  return vzifmmch(from + rc - 1, n, to) ? 0 : 1;
}

int vzifmmch(const char* p, int n, double* to) {
  *to = vz::StdMissing();
  if (n <= 0) return 0;
  if (n == 1 && p[0] == ' ') return 1;
  for (int i = 2; i < n; i++)
    if (p[i] != ' ') return 0;
  return Literal(p[0], n >= 2 ? p[1] : ' ', to);
}

int wzifmch(const char* data, int len, double* to) {
  *to = vz::StdMissing();
  int i = 0;
  while (i < len && data[i] == ' ') i++;
  if (i >= len) return 1;
  return vzifmmch(data + i, len - i, to);
}

}  // extern "C"
