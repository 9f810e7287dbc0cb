// INTERIM number fields; see ypnuminterim.h.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "yp.h"
#include "ypnuminterim.h"

namespace {

// Returns 0 once the text is placed and 1 when xppos gives no column. A negative fw means
// left-aligned: the padding blanks are dropped first, so room is asked only for what remains.
int PlaceField(char* text, int n, int fw, int pos) {
  int len = n;
  const char* t = text;
  if (fw < 0)
    while (len > 0 && *t == ' ') ++t, --len;
  int c = xppos(pos, len);
  if (c < 0) return 1;
  xpcdo2(t, len, c, c + len);
  return 0;
}

int Stars(char* buf, int w) {
  memset(buf, '*', (size_t)w);
  return w;
}

}  // namespace

extern "C" {

int fmtint(int64_t ival, int pos, int fw, int code) {
  int w = fw < 0 ? -fw : fw;
  if (w == 0 || w > 32) return 1;
  char buf[80];
  int n;
  if (code == 2) {
    // All 16 digits are made, then the low w are kept: width 4 turns 12345 hex into 2345. A wider
    // field gets zeros on the left, so this code never gives stars.
    n = snprintf(buf, sizeof buf, "%016llX", (unsigned long long)ival);
    memmove(buf, buf + (n > w ? n - w : 0), (size_t)std::min(n, w));
    if (n < w) {
      memmove(buf + (w - n), buf, (size_t)n);
      memset(buf, '0', (size_t)(w - n));
    }
    n = w;
  } else {
    n = snprintf(buf, sizeof buf, "%*lld", w, (long long)ival);
    if (n > w) n = Stars(buf, w);
  }
  return PlaceField(buf, n, fw, pos);
}

int fmtll(int64_t ival, int pos, int fw, int code) {
  int w = fw < 0 ? -fw : fw;
  if (w == 0 || w > 64) return 1;
  // Widths up to 64 hold for code 1 only; the other codes meet fmtint's limit of 32 and give 1
  // beyond it.
  if (code != 1) return fmtint(ival, pos, fw, code);
  char buf[80];
  int n = snprintf(buf, sizeof buf, "%*lld", w, (long long)ival);
  if (n > w) n = Stars(buf, w);
  return PlaceField(buf, n, fw, pos);
}

int fmtdbl(double dval, int fw, int dec) {
  int w = fw < 0 ? -fw : fw;
  char buf[400];
  int n;
  if (w > 32) {
    n = snprintf(buf, sizeof buf, "*****");
  } else {
    // dec picks the form: 99 gives nine significant digits, -3 an exponent form with three
    // decimals, 102 plain notation with two.
    if (dec == 99)
      n = snprintf(buf, sizeof buf, "%*.*g", w, 9, dval);
    else if (dec < 0)
      n = snprintf(buf, sizeof buf, "%*.*E", w, -dec, dval);
    else
      n = snprintf(buf, sizeof buf, "%*.*f", w, dec % 100, dval);
    // snprintf returns the full length even when it had to cut the text, so a value too long for
    // buf also becomes stars.
    if (n > w) n = Stars(buf, w);
  }
  return PlaceField(buf, n, fw, 0);
}

int xpd(const void* what, int iw, int pos) {
  if (!what || iw < 1 || iw > 100) return 1;
  char buf[201];
  const unsigned char* b = (const unsigned char*)what;
  for (int i = 0; i < iw; ++i) snprintf(buf + 2 * i, 3, "%02X", b[i]);
  return PlaceField(buf, 2 * iw, 2 * iw, pos);
}

int xpp(const void* what, int iw, int pos) {
  if (!what || iw < 1 || iw > 100) return 1;
  char buf[201];
  const unsigned char* b = (const unsigned char*)what;
  // Bytes are taken last to first, so a little-endian number reads from its high digit.
  for (int i = 0; i < iw; ++i) snprintf(buf + 2 * i, 3, "%02X", b[iw - 1 - i]);
  return PlaceField(buf, 2 * iw, 2 * iw, pos);
}

}  // extern "C"
