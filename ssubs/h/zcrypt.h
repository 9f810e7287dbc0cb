// The modular-exponentiation cipher on 3-byte groups, its credential entry
// points, modular arithmetic on 32-bit words and the byte-lane checksums.
//
// Enciphered form of n plain bytes (n at most 65,535): 4 * ((n + 5) / 3)
// bytes, a 4-byte header (least significant byte first) holding
// (plain[n / 2] * 65536 + n) ^ power mod key, then one 4-byte block (most
// significant byte first) per group of 3 plain bytes, the last group padded
// with zero bytes: v ^ power mod key, where v carries the three bytes in its
// low 24 bits and, in bits 24..31, the low byte of the previous result
// masked to keep v below the key.  A key below 2^24 makes the cipher a copy.
//
// Settings: the credential key pair (zncrypt/zdcrypt) and the checksum
// constant of zdecode default to the values built into the program; they
// are secrets and are never logged.  They are kept in atomics, so they may
// be changed while other threads encipher (a call uses either the old or
// the new pair).
#pragma once

#include <atomic>
#include <cstdint>

// One key pair: the modulus (key) and the enciphering and deciphering
// powers, which invert each other modulo the key.
struct Z_CRYPPAIR {
  uint32_t key;
  uint32_t encpower;
  uint32_t decpower;
};

// Largest plain length the header can carry.
#define Z_CRYPT_MAXPLAIN 65535

// A key pair kept as a setting, the built-in pair until set: one atomic
// word (key and power) per direction, so a call always sees a matching key
// and power.
class ZCrypSetting {
 public:
  ZCrypSetting();
  // Replaces the pair (null: the built-in one); 0x80000406 when zcrypchk
  // refuses it.
  int32_t Set(const Z_CRYPPAIR* pair);
  void Get(Z_CRYPPAIR* pair) const;
  // zscoder with the key and the power of the direction of `flag`.
  int Code(int flag, const unsigned char* si, int nin, unsigned char* so, int room, int* nout) const;

 private:
  std::atomic<uint64_t> enc_;
  std::atomic<uint64_t> dec_;
};

// Enciphered length of n plain bytes.
inline int zcryplen(int n) { return 4 * ((n + 5) / 3); }

extern "C" {

// The cipher core: flag 0 enciphers, 1 deciphers `nin` bytes of `si` into
// `so` and stores the output length in *nout.  Returns 0, or 1 (nothing
// usable written, *nout set to 0) when enciphering more than 65,535 bytes,
// deciphering fewer than 4 bytes, or when the header of the enciphered
// bytes claims more plain bytes than their blocks hold.  `so` must have room
// for zcryplen(nin) bytes when enciphering and nin bytes when deciphering.
int zscode(uint32_t key, uint32_t power, const unsigned char* si, int nin, int flag,
           unsigned char* so, int* nout);
// The same with an explicit output room: a result longer than `room`
// bytes is refused (1) before anything is written.
int zscoder(uint32_t key, uint32_t power, const unsigned char* si, int nin, int flag,
            unsigned char* so, int room, int* nout);

// Credential cipher, in place.  zncrypt enciphers `dataleni` bytes into
// `dataleno` = zcryplen(dataleni) bytes; zdcrypt deciphers `dataleni` bytes
// (at least zcryplen(dataleno)) into `dataleno` plain bytes.  Both return 0,
// or 1 with the buffer unchanged.
int zncrypt(unsigned char* dataptr, int dataleni, int dataleno);
int zdcrypt(unsigned char* dataptr, int dataleni, int dataleno);

// *r = b ^ p mod m (right-to-left binary exponentiation; p = 0 gives
// 1 mod m).  Returns 0, or -1 with *r = 0 when m is 0.
int zpowmod(uint32_t b, uint32_t p, uint32_t m, uint32_t* r);
// (a * b) mod m through the exact 64-bit product; 0 when m is 0.
uint32_t zmod4(uint32_t a, uint32_t b, uint32_t m);
// The 64-bit product of a and b: high word in c[0], low word in c[1].
void zprod4(uint32_t a, uint32_t b, uint32_t c[2]);

// 1 when the checksum of the `sinl` bytes at `sin` modulo `key` equals
// check ^ 3 mod key, else 0.  Buffers shorter than 4 bytes and a key of 0
// are refused (0).
int zdecode(const unsigned char* sin, int sinl, uint32_t key, uint32_t check);
// Byte-lane checksum update: the 4 bytes of `offset`, then each 4-byte
// chunk of `replace` (a short last chunk keeps the previous chunk's bytes
// beyond `nbytes`) are added lane by lane modulo 256 to `csum`.
uint32_t updtcs(uint32_t csum, uint32_t offset, const unsigned char* replace, int nbytes);
// Lane-wise sum modulo 256 of two 4-byte arrays, as one 32-bit word whose
// bytes in memory are the four sums.
uint32_t byteadd(const unsigned char* part1, const unsigned char* part2);
// Reverses l bytes in place and returns l / 2 (0 for l of 0 or less).
int reverse(void* p, int l);

// Settings.  zsetcrypair replaces the credential pair (null restores the
// built-in one); the pair must have a key of at least 2^24 whose powers
// invert each other, else it is refused with 0x80000406.  zgetcrypair
// copies the pair in use.  zsetdecodek / zgetdecodek do the same for the
// constant of zdecode.
int32_t zsetcrypair(const Z_CRYPPAIR* pair);
void zgetcrypair(Z_CRYPPAIR* pair);
void zsetdecodek(uint32_t k);
uint32_t zgetdecodek(void);

// 1 when `pair` is usable: key at least 2^24, square-free, powers above 1 and
// encpower * decpower = 1 modulo the Carmichael function of the key, so
// that the powers invert each other for every value below the key.
int zcrypchk(const Z_CRYPPAIR* pair);
// The pair built into the program (both ciphers share it, so that tokens
// made by zncrypt are read by hsdcryp as well).
void zcrypdefault(Z_CRYPPAIR* pair);

}  // extern "C"
