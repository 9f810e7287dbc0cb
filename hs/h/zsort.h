// The sort front end of the SQL engine: zsort runs one sort described by
// the engine's request.  The engine's row source (seqin) builds records of
// `keylen` key bytes followed by `reclen` bytes; zsort sorts them in
// ascending unsigned byte order of their keys and hands them back one by
// one through the row sink (seqout), dropping records whose key equals the
// previous one's (nodupkey) or identical records (noduprec) on request.
//
// Locking: none.  zsort runs in the calling thread and calls every
// callback from it; the sort itself may sort bins in threads of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hs.h"
#include "sr.h"
#include "xm.h"

// The end-of-rows status of a row source (its low 24 bits).
#define ZS_ENDROWS 0x10001
#define ZS_ENDMASK 0xFFFFFF

// Request flags turning switches on.
#define ZS_NODUPKEY 0x02
#define ZS_TAGSORT 0x04
#define ZS_EQUALS 0x08
#define ZS_NODUPREC 0x10
#define ZS_FORCE 0x20
#define ZS_MESSAGE 0x80
#define ZS_LIST 0x100
#define ZS_DIAG 0x200
#define ZS_EQUSER 0x400

// One key of the engine's records.
struct ZSORKEY {
  int64_t leng;
  int64_t pos;
  int16_t type;    // 1 numeric, 2 character, -1 character translated
  int16_t seq;     // 1 ascending, 2 descending
  int64_t offset;  // the key's offset in the key area
};

struct SORTSTR;
typedef int (*zs_seqfp_t)(SORTSTR* info, char* record);
// A row source that fills a whole bin in one call: up to `want` records
// one after another at `bin`, the number written in *got (0 .. want), and
// the status seqin would give for the record after them (0 when the bin
// is full, the end-of-rows status, or a failure).
typedef int (*zs_binfp_t)(SORTSTR* info, char* bin, int want, int* got);

// The sort request.  The front end reads and writes the fields up to
// `iorc`; the rest belong to the engine.
struct SORTSTR {
  int32_t reclen;          // bytes of a record after the key
  hs_obsno_t nrecs;        // expected rows; negative: an estimate
  char nodupkey;           // one record per key
  char noduprec;           // one record of identical records
  char equals, force, message, list, diag, tagsort;
  char technique[8];
  char trantab[8];         // name of the translation tables
  size_t sortsize;         // bytes of sort memory, 0: the default
  int32_t sortwkno;
  zs_seqfp_t seqin;        // the row source: 0, ZS_ENDROWS, or a failure
  zs_seqfp_t seqout;       // the row sink: 0 or a status that stops the sort
  XMPOOL* mpool;           // the pool of the work buffers; null: the thread's pool
  char native;             // no translation tables
  unsigned char* xlat;     // two 256-byte translation tables
  unsigned char* xlat2;
  int32_t flags;           // ZS_* switches
  int32_t interrupt;       // set non-zero to stop the sort
  char sorted;             // the rows come already sorted: no sort
  char equser;
  char* saverec;           // work buffers of the front end
  char* savekey;
  int32_t klen;            // key length (at least keylen)
  int32_t keylen;
  int32_t memrc;           // the front end's memory status
  int32_t iorc;            // the sort's status
  // The engine's own fields.
  void* fiddata;
  void* fidout;
  int32_t nvar;
  void* v;
  char* bufp;
  int64_t inrec;           // records read through seqin
  int64_t outrec;          // records handed to seqout
  char testhsi, descend, xlatkey, details;
  int32_t nkeys;
  ZSORKEY* keys;
  int32_t lrecl;
  zs_binfp_t seqbin;       // fills bins instead of seqin, when set
  // Set by the engine before zsort: the sorted records are not handed to
  // seqout but kept, and read afterwards a block at a time with zsnext
  // (honoured only without nodupkey and noduprec).
  char hold;
  void* held;              // the kept result (the sort's own), until zsdrop
};

struct ZSORTSTR {
  int (*initf)(SORTSTR* info);   // completes the request; non-zero skips the sort
  void (*termf)(SORTSTR* info);  // called at the end
  SORTSTR info;
};

extern "C" {

// Runs one sort: its status (0, a callback's status, 0x80000406 for a
// request whose lengths do not fit, 0x80010003 when pool memory is short,
// or the sort's status).
int zsort(ZSORTSTR* zsp);
// The fill and store callbacks of zsort (arg: the SORTSTR).
int zsfill(char* bin, int* nrec, void* arg);
int zsstore(sr_runfp_t fetch, void* fetchArg, void* storeArg);
// The next block of a kept result (a request with `hold` that zsort
// finished with 0): *n records of keylen + reclen bytes each at *loc, in
// order, valid until the next call; *n 0 at the end.  0 or the sort's
// status.  Each record's key area comes first, as seqout would get it.
int zsnext(SORTSTR* info, char** loc, int* n);
// Ends a kept result and frees what it holds; nothing without one.
void zsdrop(SORTSTR* info);

}  // extern "C"
