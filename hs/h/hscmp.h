// The record compressors: two run-length codecs (hsrcmp1 with the escape
// byte 0x19, hsrcmp2 with control bytes and literal blocks) and an LZW
// codec with codes of 9 to 12 bits (hsclzw).  Their byte formats are kept
// in table files and sent on data connections.
//
// Every call works on caller buffers; input and output must not overlap.
// An HS_CBLK and its work area belong to one thread at a time: no locks.
// Expanders check every read against the input and every write against the
// room given: damaged input gets a failure result, never an access out of
// bounds.
#pragma once

#include <cstdint>

#include "hsxrc.h"

extern "C" {

// Run-length codecs.  mode 0 compresses, any other mode expands `froml`
// bytes of pfrom into pto, which has room for `tol` bytes.  The result is
// the number of output bytes when the whole input was used.  Failures:
//   hsrcmp1 compressing: -froml (the output filled first);
//   hsrcmp1 expanding:   -tol minus the number of input bytes left;
//   hsrcmp2:             the number of input bytes left minus tol, but at
//                        most 0 when compressing and -1 when expanding.
// Callers treat a compression result below 1 and an expansion result below
// 0 as failure; compression is called with tol equal to froml.
int hsrcmp1(int mode, unsigned char* pto, const unsigned char* pfrom, int tol, int froml);
int hsrcmp2(int mode, unsigned char* pto, const unsigned char* pfrom, int tol, int froml);

// Fixed underlying type: a mode word from a caller may hold any value.
typedef enum : int32_t { XZC_INIT = 0, XZC_COMPRESS = 1, XZC_EXPAND = 2, XZC_TERM = 3 } hs_cmode_t;

// Parameter block of hsclzw.
struct HS_CBLK {
  hs_cmode_t mode;
  int32_t textlen;  // length of the plain data
  int32_t cyphlen;  // length of the compressed data
  const unsigned char* from;
  unsigned char* to;
  void* info;     // work area, owned by the block between XZC_INIT and XZC_TERM
  int32_t flags;  // not read
};
typedef HS_CBLK hs_cblk_t;

// LZW codec, by mode:
//   XZC_INIT     allocates the work area into info (nothing when one is there);
//   XZC_COMPRESS reads textlen bytes of from and writes at most textlen - 1
//                bytes to to, their number into cyphlen; 0x00000405 when the
//                data would not get smaller;
//   XZC_EXPAND   reads cyphlen bytes of from and writes at most textlen
//                bytes to to, their number into textlen; 0x80000406 for
//                corrupt or cut-short data, 0x80000408 when the data would
//                exceed textlen;
//   XZC_TERM     frees the work area (nothing when there is none).
// A compress or expand without a work area allocates one.  0x80000407 when
// memory is short.  Any other mode does nothing and returns 0.  After a
// failure the output holds a partial result and must be discarded.
int32_t hsclzw(HS_CBLK* parms);

// Writes nit copies of the itemSize-byte item at src to dst.
void fillItems(int itemSize, const void* src, void* dst, int nit);

}  // extern "C"
