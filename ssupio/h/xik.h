// Indexes and keys of open data sets (xo.h).  The xik calls hand an open
// data set's indexes through to its engine (a missing optional entry
// answers 0); the xvk calls build index keys from column values and take
// them apart: a key is its parts one after the other, numbers in the
// byte-sortable form of hscsdbl (hsnum.h), characters blank padded.
//
// Memory: index descriptions are the engine's; a key mapping lives in the
// calling thread's pool from xvkdefi to xvkdeft.
// Locking: none; an open data set belongs to one thread.
#pragma once

#include <cstdint>

struct XO_FID;
struct NAMESTR;
struct XIKEYSTR;

// One key part of an index.
struct XIKLINK {
  NAMESTR* knamptr;   // the column's description
  XIKLINK* klnkptr;   // the next part on the same column
  XIKEYSTR* keytop;
  int32_t kvarnum;    // the column's number
  int64_t keyoff;     // the part's offset in the key
};

// An index (made and owned by the engine): keyparts parts follow in kl.
struct XIKEYSTR {
  XIKEYSTR* next;
  char kid[4];
  char kname[32];
  int16_t knamel;
  int16_t keytype, keyflags;
  int64_t keylen;
  int32_t keyparts;   // 1: a simple index, named after its column
  void* yitoken;
  void* kengptr;
  XIKLINK kl[1];      // keyparts entries
};

// Part i (0-based) of an index.
inline XIKLINK* xikpart(XIKEYSTR* k, int32_t i) { return &k->kl[0] + i; }

struct XIKSTAT {
  void* minval;
  void* maxval;
  int64_t numvals;
  int16_t cperc;
  int32_t noglobal;
};

// One part of a key mapping.
struct YVKM {
  char* vptr;        // the value's address, or null: vbase + voffset
  int64_t voffset;
  int16_t vlen;
  int16_t koffset, klen;
  int16_t flags;     // 1 numeric, 2 character, + 4 when vlen differs from klen
};

// A key mapping: n parts defined of the index's keyparts.
struct YVKSTR {
  YVKSTR* next;
  char tag[4];       // "YVKS"
  XIKEYSTR* keystr;
  XO_FID* fo;
  int16_t n;
  int16_t flags;     // 1: complete
  YVKM m[1];         // keyparts entries
};

// Statuses of key mappings.
#define XVK_RC_COMPLETE ((int32_t)0x8004000c)  // part after completion; take apart incomplete
#define XVK_RC_INCOMPLETE ((int32_t)0x8004000d) // key built with an incomplete mapping
#define XVK_RC_PARTS ((int32_t)0x8004000f)      // too many parts

// Engine slots of indexes.
typedef int32_t (*yieobtn_t)(void* fd, XIKEYSTR** list);
typedef int32_t (*yiestat_t)(XIKEYSTR* key, XIKSTAT* stat);
typedef int32_t (*yieset_t)(void* fd, XIKEYSTR* key);
typedef int32_t (*yiepnt_t)(XIKEYSTR* key, void* value, int32_t len, void* ptr, int32_t flag);
typedef int32_t (*yieget_t)(XIKEYSTR* key, void* value, void* rec);
typedef int32_t (*yiedef_t)(void* fd, const char* name, int32_t namel, int32_t type, void* columns,
                            XIKEYSTR** key, int32_t flag);
typedef int32_t (*yiedrop_t)(void* fd, XIKEYSTR* key);

extern "C" {

// The data set's indexes (null and 0 when the engine lists none).
int32_t xikobtn(XO_FID* fid, XIKEYSTR** list);
int32_t xikstat(XO_FID* fid, XIKEYSTR* key, XIKSTAT* stat);
// Selects the index for keyed reads.
int32_t xikset(XO_FID* fid, XIKEYSTR* key);
// Positions by key value (the engine must have the entry).
int32_t xikpnt(XO_FID* fid, XIKEYSTR* key, void* value, int32_t len, void* ptr, int32_t flag);
int32_t xikget(XO_FID* fid, XIKEYSTR* key, void* value, void* rec);
int32_t xikdef(XO_FID* fid, const char* name, int32_t namel, int32_t type, void* columns, XIKEYSTR** key,
               int32_t flag);
int32_t xikdrop(XO_FID* fid, XIKEYSTR* key);
int32_t xikval(void);

// Key mappings: start one for index keystr; define the value of the next
// part (parts in key order; partnum only bounds it) at voffset from the
// base given at each call or at vptr (not both), vlen bytes (0: 8 for a
// number, the part's length for characters); mark it complete; free it.
int32_t xvkdefi(XO_FID* fid, XIKEYSTR* keystr, YVKSTR** yvk);
int32_t xvkdefd(YVKSTR* yvk, int32_t partnum, int64_t voffset, char* vptr, int32_t vlen);
int32_t xvkdefe(YVKSTR* yvk);
int32_t xvkdeft(YVKSTR* yvk);
// Builds a key from the values; takes a key apart into them.
int32_t xvkput(YVKSTR* yvk, char* vbase, char* key);
int32_t xvkget(YVKSTR* yvk, char* vbase, const char* key);
// The same for part partnum (1-based) alone, without a mapping.
int32_t xvkput1(XIKEYSTR* keystr, int32_t partnum, const char* value, int32_t vlen, char* key);
int32_t xvkget1(XIKEYSTR* keystr, int32_t partnum, char* value, int32_t vlen, const char* key);

}  // extern "C"
