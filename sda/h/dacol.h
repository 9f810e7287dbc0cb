// Columns of a table: the in-memory column descriptor DA_NAMESTR and the
// column services of a table control block.  For now the implementation is
// interim (dacolinterim.cpp): tables with column records are refused with
// 0x8000022e (not supported); darnidx is complete.
//
// Locking: the control block's lists are guarded by the library lock its
// callers hold; darnidx runs under the block's indexLock.
#pragma once

#include <cstdint>

#include "dafcb.h"

// Column flags.
#define DA_NSF_NOTRANSCODE 0x800  // a character column that is not transcoded
#define DA_NSF_STATS 0x1000       // minimum and maximum statistics asked
#define DA_NSF_STATSOK 0x2000     // the stored statistics are valid

// The in-memory descriptor of one column; column k is at place k - 1 of a
// table's vector.
struct DA_NAMESTR {
  char* name;    // strings in the string pool, null when absent
  char* label;
  char* nform;
  char* niform;
  int32_t npos;  // byte offset in the row
  int32_t npos2;
  int32_t nipos;
  int32_t nvar0;  // column number, from 1
  int32_t nlng;   // length in bytes
  int32_t nlng2;
  uint32_t nprec;
  uint32_t flags;  // DA_NSF_*
  uint32_t namepid;  // string-pool identifiers, 0xFFFFFFFF when absent
  uint32_t labelpid;
  uint32_t nformpid;
  uint32_t niformpid;
  int16_t name_l;
  int16_t label_l;
  int16_t nform_l;
  int16_t nfl;
  int16_t nfd;
  int16_t niform_l;
  int16_t nifl;
  int16_t nifd;
  int16_t nscale;
  uint16_t ntattr;
  unsigned char type;  // 1 numeric, 2 character
  unsigned char subtype;
  signed char sort;
  unsigned char justify;
  unsigned char ntype2;
  void* minptr;  // current minimum and maximum, or null
  void* maxptr;
  uint32_t minmaxpid;
};

extern "C" {

// Loads the string pool (link 9) and the column records (links 1, 11).
hs_int32_t daldv7ns(DA_FCB* fcb);
// Frees the column descriptors.  The per-column key tables belong to the
// index records (daidx.h) and are freed with them.
void dafrvars(DA_FCB* fcb);
// Gives the partition files of the index component whose FIB is at fiboff
// in the metadata file (kind DA_NTINDXF, DA_NTAUXIDX or DA_NTHYBIDX) the
// names made from the table's member name and the index name `name`;
// 0x80000220 when no file name can be made of them.
hs_int32_t darnidx(DA_FCB* fcb, int64_t fiboff, int32_t kind, const U_SNAME* name);

}  // extern "C"
