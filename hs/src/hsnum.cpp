// Truncated and byte-sortable doubles.
#include "hsnum.h"

#include <cstring>


namespace {

int Clamp(int len) { return len > 8 ? 8 : len; }

}  // namespace

extern "C" {

int hscsdbl(void* pdbl, int len) {
  if (len >= 8) {
    hsnumkey8(pdbl, pdbl);
    return 0;
  }
  if (len <= 0) return 0;
  // The field as the high bytes of a word, the bytes it dropped zero: a
  // truncated minus zero is then the word of minus zero, and hsnumorder
  // makes the form; its bytes go out most significant first.
  uint64_t u = 0;
  memcpy(reinterpret_cast<char*>(&u) + (8 - len), pdbl, (size_t)len);
  const uint64_t s = __builtin_bswap64(hsnumorder(u));
  memcpy(pdbl, &s, (size_t)len);
  return 0;
}

int hsrsdbl(void* p_data, int len) {
  if (len >= 8) {
    const uint64_t u = hsnumkeybits(p_data, 8);
    memcpy(p_data, &u, 8);
    return 0;
  }
  if (len <= 0) return 0;
  const uint64_t u = hsnumkeybits(p_data, len);
  memcpy(p_data, reinterpret_cast<const char*>(&u) + (8 - len), (size_t)len);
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
