// Picture labels of numeric user formats: the value's digits set into a
// template of digit selectors, with a fill character and a prefix.  The
// result is built right-aligned in a work area as long as the picture
// (with room for the prefix and the fill character); the output is its
// last `width` characters, blanks to the left.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "yfint.h"
#include "yfrec.h"
#include "zfmt.h"

namespace {

constexpr int kMargin = 3;  // two prefix characters and the fill character
constexpr int kSmall = 256;

int Core(double x, int w, char* out) {
  if (w <= 0) return 1;
  if (w > 32) {
    memset(out, ' ', (size_t)(w - 32));
    return zfmt(&x, 32, 0, out + w - 32);
  }
  return zfmt(&x, w, 0, out);
}

// The last `n` characters of `src` (length `len`) right-aligned in `w`.
void RightAlign(char* out, int w, const char* src, int len) {
  const int n = len < w ? len : w;
  if (w > n) memset(out, ' ', (size_t)(w - n));
  if (n > 0) memcpy(out + w - n, src + len - n, (size_t)n);
}

}  // namespace

extern "C" void yfpict(double d, int width, char* destptr, const ILABELSTR_P2* tl, int round) {
  if (width <= 0) return;
  const char* pic = (const char*)tl + YF_P2_TEXT;
  const int plen = tl->lablen > 0 ? tl->lablen : 0;
  if (tl->noedit || tl->ndigsel <= 0) {
    RightAlign(destptr, width, pic, plen);
    return;
  }
  if (yfmissing(d)) {
    Core(d, width, destptr);
    return;
  }
  double v, ip;
  bool big;
  fenv_t env;
  feholdexcept(&env);  // multipliers come from the catalog
  double m;
  memcpy(&m, tl->mult, 8);
  v = d;
  if (m != 0 && std::isfinite(m)) v = d * m;
  v = std::fabs(v) + 1.0E-7;
  ip = std::floor(v);
  if (round && v - ip >= 0.5) ip += 1;
  big = !(ip <= 1.0E16);  // NaN and infinity included
  fesetenv(&env);
  if (big) {
    Core(std::isfinite(v) ? v : HUGE_VAL, width, destptr);
    return;
  }
  // The integer part as 16 digits; the selectors take its last `ndigsel`.
  char dbuf[32];
  const int dl = snprintf(dbuf, sizeof dbuf, "%016.0f", ip);
  const char* digits = dbuf + (dl > 16 ? dl - 16 : 0);
  const int nd = tl->ndigsel < 16 ? tl->ndigsel : 16;
  const int lead = tl->ndigsel - nd;  // selectors beyond 16 digits show 0
  int next = 0;

  char small[kSmall];
  char* area = small;
  const int alen = plen + kMargin;
  if (alen > kSmall && !(area = (char*)malloc((size_t)alen))) {
    memset(destptr, '*', (size_t)width);
    return;
  }
  memset(area, ' ', kMargin);
  char* b = area + kMargin;
  const char fill = tl->fill;
  bool sig = false;
  int first = -1;
  for (int i = 0; i < plen; ++i) {
    const char c = pic[i];
    if (c >= '0' && c <= '9') {
      char dg = '0';
      if (next >= lead && next - lead < nd) dg = digits[16 - nd + (next - lead)];
      next++;
      if (!sig && (dg != '0' || c != '0')) {
        sig = true;
        first = i;
      }
      b[i] = sig ? dg : fill;
    } else {
      b[i] = sig ? c : fill;
    }
  }
  int lo = 0, hi = plen;
  while (lo < hi && b[lo] == ' ') lo++;
  while (hi > lo && b[hi - 1] == ' ') hi--;
  int counted = hi - lo;
  // The prefix, just before the first significant digit.
  const char* pt = pic + (tl->pref >= 0 && tl->pref <= tl->length ? tl->pref : plen);
  const int pl = tl->prefl < 0 ? 0 : tl->prefl > 2 ? 2 : tl->prefl;
  const char p0 = pl >= 1 ? pt[0] : ' ', p1 = pl >= 2 ? pt[1] : ' ';
  if ((sig || fill != ' ') && (p0 != ' ' || p1 != ' ') && (first < 0 || first < plen)) {
    int at = first >= 0 ? first : plen;
    if (p1 != ' ') {
      at--;
      if (b[at] == ' ') counted++;
      b[at] = p1;
    }
    at--;
    if (b[at] == ' ') counted++;
    b[at] = p0;
  }
  const int used = counted > plen ? counted : plen;
  RightAlign(destptr, width, area, plen + kMargin);
  if (width > used) {
    memset(destptr, ' ', (size_t)(width - used - 1));
    destptr[width - used - 1] = fill;
  }
  if (area != small) free(area);
}
