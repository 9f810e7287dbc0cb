// The edited numeric informats: COMMA and DOLLAR, COMMAX and DOLLARX,
// PERCENT, and unsigned packed decimal (PK).  The edited ones clean the
// text of separators, currency and percent signs and parentheses and hand
// what is left to the numeric informat wzifmn, which does the conversion,
// the implied decimals and the missing-value literals.
#include <cstring>

#include "vzint.h"
#include "zfm.h"
#include "zstr.h"

namespace {

constexpr int kWork = 32;  // characters of the field read
constexpr int kPkMaxW = 16;

// Copies at most kWork characters of the field into `buf` and deletes the
// characters of `del`; gives the length left.
int Clean(const char* from, int w, const char* del, char* buf) {
  const int n = w < 0 ? 0 : w > kWork ? kWork : w;
  memcpy(buf, from, (size_t)n);
  return zstrdel(buf, n, del, (int)strlen(del));
}

// A "-" that ends a cleaned text of more than one character marks the
// value negative, as a leading one does: "12-" reads -12.  It is dropped.
bool TrailingMinus(char* buf, int* n) {
  if (*n < 2 || buf[*n - 1] != '-') return false;
  buf[--*n] = ' ';
  return true;
}

void DropFirst(char* buf, int* n) {
  memmove(buf, buf + 1, (size_t)(*n - 1));
  buf[--*n] = ' ';
}

// Turns a value read into its negative unless it is missing.
void Negate(double* to) {
  if (!vz::IsMissing(*to)) *to = -*to;
}

}  // namespace

extern "C" {

int zifmcma(char* from, int w, int d, double* to) {
  *to = vz::StdMissing();
  char buf[kWork];
  int n = Clean(from, w, ",$%) ", buf);
  if (n == 0) return 0;
  bool neg = TrailingMinus(buf, &n);
  if (buf[0] == '-' || buf[0] == '(') {
    neg = true;
    DropFirst(buf, &n);
  }
  if (n == 0 || memchr(buf, '(', (size_t)n)) return 1;
  int rc = wzifmn(buf, n, d, to);
  if (rc != 0) {
    // A second reading without the signs left inside the text.
    n = zstrdel(buf, n, "-(", 2);
    if (n > 0) rc = wzifmn(buf, n, d, to);
  }
  if (rc == 0 && neg) Negate(to);
  return rc;
}

int zifmcmx(char* from, int w, int d, double* to) {
  *to = vz::StdMissing();
  char buf[kWork];
  int n = Clean(from, w, ".$%) ", buf);
  if (n == 0) return 0;
  zstranc(buf, n, '.', ',');
  const char* paren = (const char*)memchr(buf, '(', (size_t)n);
  if (paren && (paren != buf || memchr(buf + 1, '(', (size_t)n - 1))) return 1;
  bool neg = TrailingMinus(buf, &n);
  if (buf[0] == '(' || buf[0] == '-') {
    neg = true;
    n = zstrdel(buf, n, "-(", 2);
    if (n == 0) return 1;
  }
  const int rc = wzifmn(buf, n, d, to);
  if (rc == 0 && neg) Negate(to);
  return rc;
}

int zifmpct(char* from, int w, int d, double* to) {
  const int n = w < 0 ? 0 : w > kWork ? kWork : w;
  const bool pct = memchr(from, '%', (size_t)n) != nullptr;
  const int rc = zifmcma(from, w, d, to);
  if (rc == 0 && pct && !vz::IsMissing(*to)) *to = vz::ScaleDown(*to, 2);
  return rc;
}

int zifmpk(char* from, int w, int d, double* to) {
  *to = vz::StdMissing();
  if (w < 0 || w > kPkMaxW || d < 0 || d > 31) return 1;
  const unsigned char* p = (const unsigned char*)from;
  double v = 0;
  for (int i = 0; i < w; i++) {
    if (p[i] > 0x99 || (p[i] & 0xF) > 9) return 1;
    v = v * 100 + (p[i] >> 4) * 10 + (p[i] & 0xF);
  }
  *to = d ? vz::ScaleDown(v, d) : v;
  return 0;
}

}  // extern "C"
