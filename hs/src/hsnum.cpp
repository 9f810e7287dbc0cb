// Truncated and byte-sortable doubles.
#include "hsnum.h"

#include <cstring>

#include "ztrans.h"

namespace {

int Clamp(int len) { return len > 8 ? 8 : len; }

}  // namespace

extern "C" {

int hscsdbl(void* pdbl, int len) {
  len = Clamp(len);
  if (len <= 0) return 0;
  unsigned char* p = (unsigned char*)pdbl;
  bool negzero = p[len - 1] == 0x80;
  for (int i = 0; i < len - 1 && negzero; i++) negzero = p[i] == 0;
  if ((p[len - 1] & 0x80) && !negzero) {
    for (int i = 0; i < len; i++) p[i] = (unsigned char)~p[i];
  } else {
    p[len - 1] |= 0x80;  // minus zero becomes the form of plus zero
  }
  vvzstrev(p, len);
  return 0;
}

int hsrsdbl(void* p_data, int len) {
  len = Clamp(len);
  if (len <= 0) return 0;
  unsigned char* p = (unsigned char*)p_data;
  vvzstrev(p, len);
  if (p[len - 1] & 0x80) {
    p[len - 1] &= 0x7F;
  } else {
    for (int i = 0; i < len; i++) p[i] = (unsigned char)~p[i];
  }
  return 0;
}

int hscftrc(double dbl, void* p, int len) {
  len = Clamp(len);
  if (len <= 0) return 0;
  unsigned char b[8];
  memcpy(b, &dbl, 8);
  memcpy(p, b + 8 - len, (size_t)len);
  return 0;
}

int hsrftrc(const void* p_value, int len, double* number) {
  len = Clamp(len);
  unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (len > 0) memcpy(b + 8 - len, p_value, (size_t)len);
  memcpy(number, b, 8);
  return 0;
}

}  // extern "C"
