// Transport forms of numbers and characters, missing values and byte
// reversal.
//
// Transport integers are big-endian (two's complement for the signed
// forms).  Transport doubles are IBM System/360 hexadecimal doubles,
// big-endian: byte 0 holds the sign (bit 7) and the excess-64 power of 16,
// bytes 1 to 7 a normalized 56-bit fraction; a field of n bytes holds the
// first n bytes of that form.  Zero is all zero bytes; a missing value is
// its code character ("_", "." or "A" to "Z") followed by zero bytes.
// Characters travel through two 256-byte translation tables (the identity
// here).
//
// Every routine works on caller buffers and keeps no state: no locks.
#pragma once

#include <cstdint>

// Missing values: NaNs whose top 16 bits are all ones, told apart by their
// byte 5 (bits 40..47): 0xFF "._", 0xFE ".", 0xFD ".A" down to 0xE4 ".Z".
#define Z_MISS_BITS_UNDERSCORE 0xFFFFFF0000000000ull
#define Z_MISS_BITS_DOT 0xFFFFFE0000000000ull
#define Z_MISS_BITS_A 0xFFFFFD0000000000ull
#define Z_MISS_BITS_Z 0xFFFFE40000000000ull

// The missing value of each character code: entry 0 (`dummy`) stands for
// code -1 and is 0.0; entry code + 1 is "._" for "_" and "-", ".A" to ".Z"
// for letters of either case and "." for every other code from 0 to 127.
struct HS_MISSING_VALUE_TBL {
  double dummy;
  double value[128];
};
static_assert(sizeof(HS_MISSING_VALUE_TBL) == 1032);

extern "C" {

extern const HS_MISSING_VALUE_TBL missing_tbl;
extern const unsigned char _convert_transport[256];
extern const unsigned char _restore_transport[256];

// Integers.  `len` is the field length, 1 to 8; a longer field holds
// sign-extension (or zero) bytes in front of the low 8 bytes, a length of
// 0 or less is an empty field (value 0, nothing written).
int64_t zrtint(const void* source, int len);
uint64_t zrtinu(const void* source, int len);
// With len 2 the value is first limited to -32,768..32,767 (zctinu: to
// 65,535).  Return 0.
int zctint(int64_t source, void* dest, int len);
int zctinu(uint64_t source, void* dest, int len);

// Doubles.  zrtdbl reads a len-byte transport double (missing bytes count
// as zero).  zctdbl writes the first len bytes of the transport form of a
// native double, clamping values beyond the IBM range to the largest or
// smallest normalized magnitude; returns 0.
double zrtdbl(const void* p_data, int len);
int zctdbl(double source, void* dest, int len);

// Characters through _restore_transport and _convert_transport.  Return 0.
int zrtchr(const void* source, int len, void* dest);
int zctchr(const void* source, int len, void* dest);

// Reverses len bytes in place; a length of 1 or less does nothing.  Returns 0.
int vvzstrev(void* data, int len);

}  // extern "C"
