// Interim format dispatch: serves the default numeric formats (handle 1,
// zfmt, and handle 99, the best fit) until the function and format registry
// provides the real xffmt; every other handle is logged as unrecognized and
// gives 0 without writing.
#include <cstdint>
#include <cstdio>  // FILE, for hs.h
#include <cstring>
#include <sys/types.h>  // ssize_t, for hs.h

#include "hs.h"
#include "xffmt.h"
#include "zfmt.h"

namespace {

constexpr int kMaxWidth = 32;  // widest numeric field of the default formats

// A number stored in fewer than 8 bytes keeps the double's most significant
// bytes; the dropped bytes read back as zero.
double ShortNumber(const void* value, int inw) {
  if (inw > 8) inw = 8;
  if (inw < 0) inw = 0;
  unsigned char b[8] = {};
  memcpy(b + 8 - inw, value, (size_t)inw);
  double d;
  memcpy(&d, b, sizeof d);
  return d;
}

}  // namespace

extern "C" int xffmt(XF_ENV* /*xfenv*/, const void* value, int inw, int width, int ndec, char* destptr,
                     int /*destlen*/, int code) {
  if (code == 3) {
    hsprint("xffmt(): Unrecognized fmtcat %i\n", code);
    return 0;
  }
  if (code != XF_DEFAULT_NUMERIC && code != XF_DEFAULT_BEST) {
    hsprint("xffmt(): Unrecognized format code %d\n", code);
    return 0;
  }
  // Both rows put the blanks of a width beyond the maximum after the field.
  if (width > kMaxWidth) {
    memset(destptr + kMaxWidth, ' ', (size_t)(width - kMaxWidth));
    width = kMaxWidth;
  }
  double d = ShortNumber(value, inw);
  return zfmt(&d, width, code == XF_DEFAULT_BEST ? 99 : ndec, destptr);
}
