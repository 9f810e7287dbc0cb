// Bytes to hexadecimal text and back.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vzint.h"
#include "vznum.h"
#include "zfmt.h"
#include "zstr.h"
#include "ztrans.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, or -1.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" {

int wzfmhc(const void* in, int slen, int dlen, int code, char* out) {
  const unsigned char* p = (const unsigned char*)in;
  if (slen < 0) slen = 0;
  if (dlen <= 0) return 0;
  const int n = dlen < 2 * slen ? dlen : 2 * slen;
  if (code != 0) {
    for (int i = 0; i < n; i++) out[i] = kHex[i % 2 ? p[i / 2] & 0xF : p[i / 2] >> 4];
    memset(out + n, ' ', (size_t)(dlen - n));
  } else {
    for (int i = 0; i < n; i++) out[dlen - 1 - i] = kHex[i % 2 ? p[i / 2] >> 4 : p[i / 2] & 0xF];
    memset(out, '0', (size_t)(dlen - n));
  }
  return 0;
}

int vzhxtoc(const char* from, int inw, int w, char* to) {
  int s = 0, e = inw > 0 ? inw : 0;
  while (s < e && from[s] == ' ') s++;
  while (e > s && from[e - 1] == ' ') e--;
  const int len = e - s;
  if (len == 0) return 0;
  if (len > VZ_MAXHEX) {
    printf("Vavize Host (vzhxtoc):  wkstr too small.  Need %d\n", len);
    fflush(stdout);
    return VZ_RC_HEXLONG;
  }
  if (w < 0) w = 0;
  // An odd count is completed by a "0"; only the first 2w digits are used.
  const int digits = len + (len & 1);
  const int used = digits < 2 * w ? digits : 2 * w;
  for (int i = 0; i < used && i < len; i++)
    if (HexVal(from[s + i]) < 0) return VZ_RC_BADHEX;
  memset(to, ' ', (size_t)w);
  for (int i = 0; i < used; i += 2) {
    const int hi = HexVal(from[s + i]);
    const int lo = i + 1 < len ? HexVal(from[s + i + 1]) : 0;
    to[i / 2] = (char)(hi << 4 | lo);
  }
  return 0;
}

int wzifmhc(const char* in, int inw, int w, int code, char* to) {
  if (code != 0) return vzhxtoc(in, inw, w, to);
  unsigned char b[8];
  memset(b, ' ', sizeof b);
  double v;
  if (inw < 16) {
    // Right-justified in 16 digits behind leading zeros: an unsigned
    // integer, most significant digit first.
    char f[16];
    memset(f, ' ', sizeof f);
    if (inw > 0) memcpy(f, in, (size_t)inw);
    int len = 0, start = 0;
    vzstjls(f, 16, 'R', &len, &start);
    memset(f, '0', (size_t)(16 - len));
    const int rc = vzhxtoc(f, 16, 8, (char*)b);
    if (rc != 0) return rc;
    uint64_t u = 0;
    for (int i = 0; i < 8; i++) u = u << 8 | b[i];
    v = (double)u;
  } else {
    // The bits of a double, most significant byte first.
    const int rc = vzhxtoc(in, inw, 8, (char*)b);
    if (rc != 0) return rc;
    vvzstrev(b, 8);
    wzifmrb((char*)b, 8, 0, &v);
  }
  memcpy(to, &v, sizeof v);
  return 0;
}

}  // extern "C"
