// Number fields for messages: field texts, their placement on the current
// line, and the buffer writers.
#include <cstdint>
#include <cstdio>  // FILE, for hs.h
#include <cstring>
#include <sys/types.h>  // ssize_t, for hs.h

#include "hs.h"
#include "xffmt.h"
#include "yp.h"
#include "zfmt.h"
#include "znumfld.h"
#include "zstr.h"
#include "zstrint.h"

using namespace zsub;

namespace {

constexpr int kIntMax = 32;     // widest integer and double field
constexpr int kLlMax = 64;      // widest 64-bit decimal field
constexpr int kBufMax = 15;     // widest caller field of xpis and xpxs
constexpr int kDumpMax = 100;   // most bytes of a hexadecimal dump
constexpr char kTooWide[] = "*****";

inline int Magnitude(int fw) { return fw < 0 ? -fw : fw; }

// For a negative width: drops the leading blanks of the field text.
int LeftAlign(char* buf, int len, int fw) {
  if (fw >= 0) return len;
  int lead = 0;
  while (lead < len && buf[lead] == ' ') lead++;
  memmove(buf, buf + lead, (size_t)(len - lead));
  return len - lead;
}

// Places the field text at `pos` on the current line.
int Place(const char* text, int len, int pos) {
  if (len <= 0) return 1;
  const int col = xppos(pos, len);
  if (col < 0) return 1;  // the line is split first; the caller comes again
  xpcdo2(text, len, col, col + len);
  return 0;
}

bool IsMissing(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return (bits >> 48) == 0xFFFF;
}

// Writes the double into `width` bytes at `out` by the decimals code.
void DoubleField(double dval, int width, int dec, char* out) {
  if (dec < 100) {
    zfmt(&dval, width, dec % 100, out);
  } else {
    xffmt(nullptr, &dval, (int)sizeof dval, width, dec % 100, out, width, dec / 100);
  }
}

// The width xpfs writes for |fw| and `dec`.
int DoubleWidth(double dval, int fw, int dec) {
  return dec >= 70 && dec <= 79 ? zfmtw(dval, dec - 70, nullptr) : Magnitude(fw);
}

}  // namespace

// ----------------------------------------------------------- field texts

int FmtIntText(int64_t ival, int fw, int code, char* buf) {
  const int w = Magnitude(fw);
  if (w == 0 || w > kIntMax) return 0;
  if (code == 1) {
    if (zltos(ival, buf, w) != 0) {
      double d = (double)ival;
      zfmt(&d, w, 99, buf);
    }
  } else if (code == 2) {
    wzfmhc(&ival, (int)sizeof ival, w, 0, buf);
  } else {
    return 0;
  }
  return LeftAlign(buf, w, fw);
}

int FmtLlText(int64_t ival, int fw, int code, char* buf) {
  const int w = Magnitude(fw);
  if (w == 0 || w > kLlMax) return 0;
  if (code == 1)
    wzcmchr(ival, buf, w);
  else if (code == 2)
    wzfmhc(&ival, (int)sizeof ival, w, 0, buf);
  else
    return 0;
  return LeftAlign(buf, w, fw);
}

int FmtDblText(double dval, int fw, int dec, char* buf) {
  if (fw == 0) return 0;
  const int w = DoubleWidth(dval, fw, dec);
  if (fw < -kIntMax || fw > kIntMax || w > kIntMax) {
    memcpy(buf, kTooWide, sizeof kTooWide - 1);
    return (int)sizeof kTooWide - 1;
  }
  xpfs(dval, Magnitude(fw), dec, buf);
  if (IsMissing(dval)) {
    // A special missing value shows as "." and its letter.
    int k = 0;
    while (k < w && buf[k] == ' ') k++;
    if (k < w && buf[k] != '.') {
      if (k > 0) {
        buf[k - 1] = '.';
      } else if (w > 1) {
        memmove(buf + 1, buf, (size_t)w - 1);
        buf[0] = '.';
      }
    }
  }
  return LeftAlign(buf, w, fw);
}

int HexDumpText(const void* what, int iw, int code, char* buf) {
  if (iw <= 0 || iw > kDumpMax) return 0;
  wzfmhc(what, iw, 2 * iw, code, buf);
  return 2 * iw;
}

extern "C" {

// ------------------------------------------------------------ placed fields

int fmtint(int64_t ival, int pos, int fw, int code) {
  char buf[kIntMax];
  return Place(buf, FmtIntText(ival, fw, code, buf), pos);
}

int xpi(int ival, int fw, int pos) { return fmtint(ival, pos, fw, 1); }
int xpil(long ival, int fw, int pos) { return fmtint(ival, pos, fw, 1); }
int xpx(int ival, int fw, int pos) { return fmtint(ival, pos, fw, 2); }
int xpxl(long ival, int fw, int pos) { return fmtint(ival, pos, fw, 2); }

int fmtll(int64_t ival, int pos, int fw, int code) {
  char buf[kLlMax];
  return Place(buf, FmtLlText(ival, fw, code, buf), pos);
}

int ypfmtll(int64_t ival, int fw, int pos) { return fmtll(ival, pos, fw, 1); }

int fmtdbl(double dval, int fw, int dec) {
  char buf[kIntMax];
  return Place(buf, FmtDblText(dval, fw, dec, buf), 0);
}

int xpd(const void* what, int iw, int pos) {
  char buf[2 * kDumpMax];
  return Place(buf, HexDumpText(what, iw, 1, buf), pos);
}

int xpp(const void* what, int iw, int pos) {
  char buf[2 * kDumpMax];
  return Place(buf, HexDumpText(what, iw, 0, buf), pos);
}

// ----------------------------------------------------------- buffer fields

void xpis(int64_t ival, int fw, char* out) {
  const int w = Magnitude(fw);
  if (w == 0 || w > kBufMax) return;
  char buf[kBufMax];
  zltos(ival, buf, w);
  zstrmov(buf, LeftAlign(buf, w, fw), out, w);
}

void xpxs(int64_t ival, int fw, char* out) {
  const int w = Magnitude(fw);
  if (w == 0 || w > kBufMax) return;
  wzfmhc(&ival, (int)sizeof ival, w, 0, out);
}

void xpfs(double dval, int fw, int dec, char* out) {
  if (fw == 0) return;
  const int w = DoubleWidth(dval, fw, dec);
  if (w > kIntMax) {
    // Wider than any double field: stars, as the placed fields show them.
    zstrmov(kTooWide, (int)sizeof kTooWide - 1, out, w);
    return;
  }
  char buf[kIntMax];
  DoubleField(dval, w, dec, buf);
  zstrmov(buf, LeftAlign(buf, w, fw), out, w);
}

// The status of a number that does not fit is the group-1 code 3.
int32_t wzcmchr(int64_t num, char* str, int len) { return zlfield(num, str, len) ? 0 : HS_RC_NOCAT; }

}  // extern "C"
