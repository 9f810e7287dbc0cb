// Truncated and byte-sortable doubles.
//
// A truncated double of n bytes (1 to 8) is kept as the n most significant
// bytes of the double, in native (little-endian) order: the last n bytes
// of its 8-byte representation.  The dropped low bytes read back as zero.
//
// The byte-sortable form of a truncated double orders as unsigned bytes the
// way the numbers order: negative values are complemented, others get the
// sign bit, minus zero counts as plus zero, and the bytes are reversed so
// that the most significant comes first.  Missing values (negative NaNs)
// sort below every number, "._" first, then ".", ".A" up to ".Z".
//
// Every routine works on caller buffers and keeps no state: no locks.
// Lengths outside 1..8 are taken as 8 (above) or as an empty field (0 or
// less: nothing is changed, a widened number is 0).
#pragma once

#include <cstdint>
#include <cstring>

extern "C" {

// In place: a truncated double of len bytes into its byte-sortable form,
// and back.  Return 0.
int hscsdbl(void* pdbl, int len);
int hsrsdbl(void* p_data, int len);

// Stores the len most significant bytes of dbl at p.  Returns 0.
int hscftrc(double dbl, void* p, int len);
// Sets *number to 0.0 and fills its len most significant bytes from
// p_value.  Returns 0.  (vzrftrc in maclib is the same routine.)
int hsrftrc(const void* p_value, int len, double* number);

}  // extern "C"

// The byte-sortable form hscsdbl makes of a whole 8-byte double (its bits
// `bits`), as the number its bytes are read most significant first: minus
// zero takes plus zero's place, the other values with the sign bit set
// (negative numbers, missing values) are inverted whole, the rest get the
// sign bit.  Without the byte loop, for keys compared or sorted as words.
inline uint64_t hsnumorder(uint64_t bits) {
  constexpr uint64_t kSign = uint64_t{1} << 63;
  return (bits & kSign) && bits != kSign ? ~bits : bits | kSign;
}

// The byte-sortable form (hscsdbl) of the whole double at `num`, its 8
// bytes stored at `key` (the same place, or apart).
inline void hsnumkey8(void* key, const void* num) {
  uint64_t u;
  memcpy(&u, num, 8);
  u = __builtin_bswap64(hsnumorder(u));
  memcpy(key, &u, 8);
}

// The inverse of hsnumorder: the bits of the number whose sortable form,
// read most significant first, is `key` (minus zero comes back as plus
// zero, whose form it shares).
inline uint64_t hsnumunorder(uint64_t key) {
  constexpr uint64_t kSign = uint64_t{1} << 63;
  return (key & kSign) ? key & ~kSign : ~key;
}

// The bits of the truncated double whose sortable form (hscsdbl) is the
// `len` bytes at `k`, the bytes dropped by the truncation zero: what
// hsrsdbl and hsrftrc make of them, as one word.  A length above 8 reads
// 8 bytes; 0 or less reads none (0).
inline uint64_t hsnumkeybits(const void* k, int len) {
  if (len <= 0) return 0;
  uint64_t w = 0;
  if (len >= 8) {
    memcpy(&w, k, 8);
    return hsnumunorder(__builtin_bswap64(w));
  }
  memcpy(&w, k, (size_t)len);
  return hsnumunorder(__builtin_bswap64(w)) & (~uint64_t{0} << (64 - 8 * len));
}
