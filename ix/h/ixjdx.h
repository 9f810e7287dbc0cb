// Join-index files: for two tables joined on one column each, the key
// ranges the rows of both tables fall into, with per range and per table
// the rows and keys in the range, the first and last row and the smallest
// and largest key.  A parallel join reads it to split its work; a file
// whose tables changed since it was written is refused.
//
// The file is a self-hosted partitioned file in the library's directories
// named "<table>.jdx<column>.<table>.jdx<column>", lower-cased, the two
// tables in the order of their names compared without regard to case (the
// same pair of tables always gives the same file).  Table and column names
// that cannot become part of a file name are refused (0x80000220).
//
// Layout (host order) from the file's data offset: the 376-byte header
// IX_JIDXHDR_D, then per range a 192-byte IX_JIDXRNG_D and four key values
// of keylen bytes (first table's minimum and maximum, then the second
// table's).  status is 2 while the file is written and 1 when complete.
//
// Locking: none.  A handle belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daopn.h"
#include "dafio.h"
#include "hslist.h"
#include "xm.h"

#define IX_JIDX_VERSION 0x1000002
#define IX_JIDX_WRITING 2
#define IX_JIDX_COMPLETE 1
#define IX_RC_JWRITE ((hs_int32_t)0x80000525)  // a write of the file failed

// Open modes of ix_internal_jidx.
#define IX_JIDX_CRT 0
#define IX_JIDX_OPN 1
#define IX_JIDX_DRP 2

// One table's part of a range, as stored.
struct IX_JTBLINF_D {
  int32_t nrows;
  int32_t nkeys;
  int32_t modecnt;
  int32_t flags;
  int64_t startobs;
  int64_t endobs;
};
static_assert(sizeof(IX_JTBLINF_D) == 32);
static_assert(offsetof(IX_JTBLINF_D, startobs) == 16);
static_assert(offsetof(IX_JTBLINF_D, endobs) == 24);

// One table of the header.
struct IX_JIDXDS_D {
  U_SNAME name;     // lower-cased
  char zero[6];
  double moddate;   // the table's modification date when written
};
static_assert(sizeof(IX_JIDXDS_D) == 48);
static_assert(offsetof(IX_JIDXDS_D, moddate) == 40);

struct IX_JIDXHDR_D {
  int32_t version;  // IX_JIDX_VERSION
  int32_t status;   // IX_JIDX_WRITING, IX_JIDX_COMPLETE
  int32_t keylen;
  int32_t ktype;
  int32_t nranges;
  int32_t zero;
  IX_JIDXDS_D ds[2];
  char pad[256];
};
static_assert(sizeof(IX_JIDXHDR_D) == 376);
static_assert(offsetof(IX_JIDXHDR_D, nranges) == 16);
static_assert(offsetof(IX_JIDXHDR_D, ds) == 24);
static_assert(offsetof(IX_JIDXHDR_D, ds[1]) == 72);
static_assert(offsetof(IX_JIDXHDR_D, ds[0].moddate) == 64);
static_assert(offsetof(IX_JIDXHDR_D, ds[1].moddate) == 112);
static_assert(offsetof(IX_JIDXHDR_D, pad) == 120);

struct IX_JIDXRNG_D {
  IX_JTBLINF_D d[2];
  char pad[128];
};
static_assert(sizeof(IX_JIDXRNG_D) == 192);

// In memory.
struct IX_JRNTBL_T {
  U_SNAME ds;   // table name
  U_SNAME col;  // join column name
  DA_FID* fidp; // the open table, or null
};

struct IX_JTBLINF {
  IX_JTBLINF_D d;
  void* min;  // nlng bytes
  void* max;
};

struct IX_JRNGINF {
  int32_t nlng;   // key length
  int32_t ntype;  // key type
  IX_JTBLINF tinf[2];  // in the caller's table order
};

struct IX_JRNGDEF_T {
  IX_JRNTBL_T tbl[2];
  int32_t rng_t;
  int32_t nranges;
  int32_t fullrng;  // set by the reader: 1 when the file stores the caller's second table first
  IX_JRNGINF* rngtbl;
};

// An open file; its name follows in the same allocation.
struct IX_JIDXHDL {
  DA_FDSTR fstr;  // its paths are the handle's
  DA_FD* jfd;
};

extern "C" {

// The file name of a range definition into out (room DA_NAMEMAX + 1):
// its length, or 0x80000220 for names that may not become a file name.
hs_int32_t ix_jidx_name(const IX_JRNGDEF_T* rngdef, char* out, int32_t* len);
hs_int32_t ix_internal_jidx(IX_JRNGDEF_T* rngdef, const char* libpath, int32_t liblen,
                            IX_JIDXHDL** handle, int32_t mode);
hs_int32_t ix_open_jidx(IX_JRNGDEF_T* rngdef, const char* libpath, int32_t liblen,
                        IX_JIDXHDL** handle);
hs_int32_t ix_creat_jidx(IX_JRNGDEF_T* rngdef, const char* libpath, int32_t liblen,
                         IX_JIDXHDL** handle);
hs_int32_t ix_drop_jidx(IX_JRNGDEF_T* rngdef, const char* libpath, int32_t liblen);
hs_int32_t ix_close_jidx(IX_JIDXHDL* handle);
hs_int32_t ix_write_jidx(IX_JIDXHDL* handle, IX_JRNGDEF_T* rngdef);
// Memory comes from the pool and goes with it.
hs_int32_t ix_read_jidx(IX_JIDXHDL* handle, XMPOOL* mpool, IX_JRNGDEF_T* rngdef);
// Table and column names from a partition file name "t.jdxc.t.jdxc.0.0.0.ryxo9":
// 0, or -1 when the name is not one.  The dots of the input become string
// ends.
int32_t ix_parse_jidx(char* name, IX_JRNGDEF_T* rngdef);

}  // extern "C"
