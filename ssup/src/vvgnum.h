// The number fields of generated code, shared by the run-time routines and
// the representation conversions: a number of n bytes holds the native
// double's n most significant bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace vvgnum {

inline long Len(long n) { return n < 0 ? 0 : n; }
inline long NumLen(long n) { return n < 0 ? 0 : n > 8 ? 8 : n; }

inline bool Missing(uint64_t u) { return (u >> 48) == 0xFFFF; }
// The missing code: 1 "._", 2 ".", 3 to 28 ".A" to ".Z".
inline int Code(uint64_t u) { return -(int)(int8_t)(uint8_t)(u >> 40); }

// A number field of fl bytes as the native double's bits.
inline uint64_t Widen(const char* f, long fl) {
  fl = NumLen(fl);
  unsigned char b[8] = {0};
  if (fl) memcpy(b + 8 - fl, f, (size_t)fl);
  uint64_t u;
  memcpy(&u, b, 8);
  return u;
}

// The tl most significant bytes of u into t (a longer target is zero-filled
// at its low end).
inline void Narrow(uint64_t u, char* t, long tl) {
  tl = Len(tl);
  unsigned char b[8];
  memcpy(b, &u, 8);
  if (tl > 8) {
    memset(t, 0, (size_t)(tl - 8));
    memcpy(t + tl - 8, b, 8);
  } else if (tl) {
    memcpy(t, b + 8 - tl, (size_t)tl);
  }
}

}  // namespace vvgnum
