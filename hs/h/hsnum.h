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
