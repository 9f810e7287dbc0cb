// A run of consecutive character codes.
#include "fnc.h"

extern "C" int zcollat(char* r, int n, int m, int l) {
  long last = m != -1 ? m : l == -1 ? 255 : (long)n + l - 1;
  if (last > 255) last = 255;
  if (last < n) return 0;
  for (long c = n; c <= last; ++c) r[c - n] = (char)(unsigned char)c;
  return (int)(last - n + 1);
}
