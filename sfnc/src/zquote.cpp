// A text in double quotes, inner double quotes doubled.
#include "fnc.h"

extern "C" int zquote(const char* src, int srclen, char* dest, int destlen) {
  if (srclen < 0) srclen = 0;
  if (destlen < 1) return -destlen - srclen - 1;
  int out = 0;
  dest[out++] = '"';
  int i = 0;
  for (; i < srclen; ++i) {
    const int need = src[i] == '"' ? 2 : 1;
    if (out + need > destlen) break;
    dest[out++] = src[i];
    if (need == 2) dest[out++] = '"';
  }
  // A shortfall gives a negative number: a"b into 4 bytes stores "a"", leaves b uncopied and gives
  // -4 - 1 - 1 = -6.
  if (i < srclen || out >= destlen) return -destlen - (srclen - i) - 1;
  dest[out++] = '"';
  return out;
}
