// The hexadecimal formats and informats of numbers and character values.
#include <cmath>
#include <cstring>

#include "vzint.h"
#include "vznum.h"
#include "zfm.h"
#include "zfmt.h"

namespace {

constexpr int kBadArg = 3;

bool AllBlank(const char* s, int n) {
  for (int i = 0; i < n; i++)
    if (s[i] != ' ') return false;
  return true;
}

// Some character is not one of " ABCDEFabcdef".
bool OutsideLetters(const char* s, int n) {
  for (int i = 0; i < n; i++) {
    const char c = s[i];
    if (c != ' ' && !(c >= 'A' && c <= 'F') && !(c >= 'a' && c <= 'f')) return true;
  }
  return false;
}

}  // namespace

extern "C" {

int zfmhex(double* x, int w, int, char* out) {
  if (w < 1 || w > 16) return kBadArg;
  if (vz::IsMissing(*x)) return zfmmiss(*x, out, w, 99);
  if (w == 16) return wzfmhc(x, 8, 16, 0, out);  // the bits of the double
  // The value truncated, as an 8-byte integer: its last w digits.
  double t = vz::IsNaN(*x) ? *x : std::trunc(*x);
  char ib[8];
  wzfmib(&t, 8, 0, ib);
  return wzfmhc(ib, 8, w, 0, out);
}

int zfmhexc(char* in, int inw, int w, int, char* out) { return wzfmhc(in, inw, w, 1, out); }

int zifmhex(char* in, int inw, int d, double* out) {
  if (d < 0 || d > 31) return kBadArg;
  double lit;
  if (wzifmch(in, inw, &lit) && (AllBlank(in, inw) || OutsideLetters(in, inw))) {
    *out = lit;
    return 0;
  }
  double v;
  const int rc = wzifmhc(in, inw, 8, 0, (char*)&v);
  if (rc != 0) {
    *out = vz::StdMissing();
    return rc;
  }
  if (!vz::IsMissing(v)) v = vz::ScaleDown(v, d);
  *out = v;
  return 0;
}

int zifmhxc(char* in, int inw, int w, int, char* out) {
  if (w <= 0) return 0;
  memset(out, ' ', (size_t)w);
  if (inw <= 0 || AllBlank(in, inw)) return 0;
  return wzifmhc(in, inw, w, 1, out);
}

}  // extern "C"
