// Utility files: library members that are not tables but flat byte files
// with a member name and a member type (a catalog, for example), opened by
// the library's openutl slot (daoputl).  A utility file is a partitioned
// file over the library's utility paths, named "<name>.<type>" in lower
// case, that begins with a 156-byte header recording its owner; every
// offset given to its operations counts from the end of that header, and
// no offset below 0 is taken.  A file made without a name gets a generated
// one: "$" and the last seven hex digits of the current time.
//
// Locking: a DA_UF belongs to one user at a time.  Between users and
// processes it is locked through utllock, whose syncs the file layer
// implements with the FIB record lock (waiting at most 60 seconds, or not
// at all).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dafio.h"
#include "dagcb.h"
#include "dauio.h"
#include "hs.h"
#include "hslist.h"

// ------------------------------------------------------------ the header
#define DA_UTLHDRLEN 156
#define DA_UTLVERSION 0x04000002   // layout 2, written by this program
#define DA_UTLVERMAJOR 0x400       // highest version >> 16 accepted
#define DA_UTLTOKLEN 28
#define DA_UTLOWN1LEN 16           // owner token of a layout-1 header
#define DA_UTLBLKSIZE 8192
// Header flag asked for at creation (ioflags): deleting the file deletes
// the table "." + its name too.
#define DA_UTLF_TWIN 0x400000

// Layout 2 (low 16 bits of the version 2), host byte order.
struct DA_UTLHEAD2 {
  int32_t version;              // DA_UTLVERSION
  int32_t length;               // 156
  int32_t flags;                // 0 or DA_UTLF_TWIN; close flags are ORed in
  int32_t toklen;               // 28
  char token[DA_UTLTOKLEN];     // the owner's user token
  char spare[112];
};
static_assert(sizeof(DA_UTLHEAD2) == DA_UTLHDRLEN);
static_assert(offsetof(DA_UTLHEAD2, flags) == 8);
static_assert(offsetof(DA_UTLHEAD2, toklen) == 12);
static_assert(offsetof(DA_UTLHEAD2, token) == 16);
static_assert(offsetof(DA_UTLHEAD2, spare) == 44);

// Layout 1 (low 16 bits of the version 1), older files.
struct DA_UTLHEAD1 {
  int32_t version;
  int32_t length;
  char token[DA_UTLOWN1LEN];    // the owner's token
  int32_t flags;                // set to the close flags
  char spare[128];
};
static_assert(sizeof(DA_UTLHEAD1) == DA_UTLHDRLEN);
static_assert(offsetof(DA_UTLHEAD1, token) == 8);
static_assert(offsetof(DA_UTLHEAD1, flags) == 24);
static_assert(offsetof(DA_UTLHEAD1, spare) == 28);

union DA_UTLHEAD {
  DA_UTLHEAD1 h1;
  DA_UTLHEAD2 h2;
  char bytes[DA_UTLHDRLEN];
};
static_assert(sizeof(DA_UTLHEAD) == DA_UTLHDRLEN);

inline bool daulayout1(const DA_UTLHEAD* h) { return (h->h2.version & 0xFFFF) == 1; }

// ------------------------------------------------------------ the file
// Flags of daoputl (ioflags) and of utlreopen.
#define DA_UTLO_RDWR 0x1
#define DA_UTLO_RDONLY 0x2
#define DA_UTLO_CREATE 0x4
#define DA_UTLO_MODES 0x33   // the bits a reopen changes

// utllock flags.
#define DA_UTLK_READ 0x1
#define DA_UTLK_WRITE 0x2
#define DA_UTLK_UNLOCK 0x4
#define DA_UTLK_READNOW 0x8    // read lock without waiting
#define DA_UTLK_WRITENOW 0x10  // write lock without waiting
#define DA_UTLK_WAIT 60        // seconds the waiting locks wait at most

struct DA_UFMT {
  hs_int32_t (*utlclose)(DA_UF* uf, da_flags_t cflags);
  hs_int32_t (*utltrunc)(DA_UF* uf, int64_t endoff);
  hs_int32_t (*utlrename)(DA_UF* uf, U_SNAME* newname, const char* newtype);
  hs_int32_t (*utlread)(DA_UF* uf, void* buf, int32_t bsize, int64_t off, int32_t* nread);
  hs_int32_t (*utlwrite)(DA_UF* uf, const void* buf, int32_t bsize, int64_t off);
  hs_int32_t (*utllock)(DA_UF* uf, da_flags_t flags);
  hs_int32_t (*utldelete)(DA_UF* uf);
  hs_int32_t (*utlreopen)(DA_UF* uf, da_flags_t flags);
};
static_assert(sizeof(DA_UFMT) == 8 * sizeof(void*));

struct DA_UF {
  DA_UFMT mt;
  int64_t* filesize;  // bytes after the header
  int32_t blocksize;  // 8192
};

extern "C" {

// Slot openutl: opens (ioflags 1 read-write, 2 read-only) or creates (4) the
// utility file of the member and type.  A name of length below 1 or
// beginning with a blank is generated and written back into memname.
// owner (28 bytes) is written into a new file's header and read from an
// existing one's (a layout-1 header's 16-byte token, zero filled).
// DA_UTLF_TWIN marks a new header; other bits pass to the file layer.
hs_int32_t daoputl(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner,
                   da_flags_t ioflags, DA_UF** newuf);
// The operations of DA_UFMT.
hs_int32_t daufclo(DA_UF* uf, da_flags_t cflags);
hs_int32_t dauftrc(DA_UF* uf, int64_t endoff);
hs_int32_t daufren(DA_UF* uf, U_SNAME* newname, const char* newtype);
hs_int32_t daufread(DA_UF* uf, void* buf, int32_t bsize, int64_t off, int32_t* nread);
hs_int32_t daufwrite(DA_UF* uf, const void* buf, int32_t bsize, int64_t off);
hs_int32_t dauflock(DA_UF* uf, da_flags_t flags);
hs_int32_t daufdelete(DA_UF* uf);
hs_int32_t daufreopen(DA_UF* uf, da_flags_t flags);
// Puts utility file `uf` (open for writing) in the place of utility file
// `old` as dafdrepl does: `uf` then bears old's name and `old` is left open
// on the replaced file, for its caller to close.  DA_RC_INVALID when either
// is not a file of this layer (a file of another layer's slots).
hs_int32_t daufrepl(DA_UF* uf, DA_UF* old);

}  // extern "C"
