// The block cipher (hsncryp/hsdcryp, the row and owner-field cipher), the
// page cipher of encrypted tables (hsbenc) and the random generator that
// draws its keystreams.
//
// The generator is the Lehmer generator with modulus 2^31 - 1 and
// multiplier 397,204,094, computed exactly for every state from 1 to
// 2^31 - 2.  The generators keep their state in the caller's seed word.
//
// Settings: the block cipher's key pair defaults to the pair built into the
// program (the same as the credential pair of zcrypt.h, so that hsdcryp
// reads the tokens zncrypt makes); it is a secret and never logged.  It is
// kept in atomics and may change while other threads encipher.
#pragma once

#include <cstdint>
#include <cstdio>

#include "hsxrc.h"
#include "zcrypt.h"

#define HS_RAN_MODULUS 2147483647u
#define HS_RAN_MULTIPLIER 397204094u

// Fixed underlying type: a mode word from a caller may hold any value.
typedef enum : int32_t { HS_ENC = 0, HS_DEC = 1 } hs_bencmode_t;

// Request of the page cipher.
struct HS_BENC {
  double datetime;  // the table's creation date-time
  int32_t pageno;   // the page number
  int32_t textlen;  // the number of bytes
  const unsigned char* from;
  unsigned char* to;
  hs_bencmode_t mode;
  int32_t flags;  // HS_BENC_TRACE, HS_BENC_V6
  unsigned char keybuf[12];
};

#define HS_BENC_TRACE 0x1  // log the lengths on entry and exit (never the bytes)
#define HS_BENC_V6 0x2     // draw the keystream with hsran32v6

extern "C" {

// Block cipher.  hsncryp enciphers ctlen (at most 65,535) bytes into enbfr
// and returns zcryplen(ctlen), or -1 when enlen is smaller or ctlen out of
// range.  hsdcryp deciphers enlen bytes into ctbfr (room ctlen) and
// returns the plain length, or -1 when enlen exceeds zcryplen(ctlen) or
// the enciphered bytes do not decipher into at most ctlen bytes.
int hsncryp(const unsigned char* ctbfr, int ctlen, unsigned char* enbfr, int enlen);
int hsdcryp(unsigned char* ctbfr, int ctlen, const unsigned char* enbfr, int enlen);

// Page cipher: enciphers or deciphers (the same operation) textlen bytes
// from `from` into `to`.  Returns 0, or 0x80000406 with a log line and
// nothing written for a date-time beyond 2^53 in magnitude, a bad mode,
// enciphering in place, an all-zero key or a negative length.
int32_t hsbenc(HS_BENC* req);

// Hexadecimal dump of `length` bytes on standard output, 16 per line.
void dump(const void* buffer, long length);

// Run `count` generator steps from the state in the low 32 bits of *seed,
// writing each new state as 4 bytes, most significant first, to buffer,
// and store the final state back in *seed.  hsran32 reads the state as a
// signed value, hsran32v6 as an unsigned one; they agree for every state
// from 1 to 2^31 - 2.
void hsran32(int64_t* seed, unsigned char* buffer, int count);
void hsran32v6(int64_t* seed, unsigned char* buffer, int count);
// One step of each, exposed for the uniform generator and the tests.
uint32_t hsran32step(int32_t x);
uint32_t hsran32v6step(uint32_t x);

// Settings: the block cipher's pair (null restores the built-in one;
// 0x80000406 for a pair zcrypchk refuses) and a copy of the pair in use.
int32_t hssetcrypair(const Z_CRYPPAIR* pair);
void hsgetcrypair(Z_CRYPPAIR* pair);

}  // extern "C"
