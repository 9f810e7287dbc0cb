// The sort-key builder of the sort library: its operation table, the record
// geometry and the column table, and skbinit, which makes a column builder.
// A builder turns rows into key records whose key part compares as plain
// unsigned bytes (cmp is memcmp over totkeylen bytes).
//
// For now skbinit is interim (hs/src/skbinterim.cpp): it makes builders
// whose columns are added and whose layout is computed, without makekey
// and without transcoding (environments that need it are refused with
// 0x80000408); the sort library brings the rest.
//
// Locking: a builder holds no lock; after addend it is read-only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hs.h"
#include "hsnls.h"

struct SKB_KEY;

typedef void (*skb_destroy_t)(SKB_KEY* skb);
typedef int (*skb_addcol_t)(SKB_KEY* skb, int npos, int nlng, int ntype, int order);
typedef int (*skb_addend_t)(SKB_KEY* skb, int endflags);
typedef int (*skb_makekey_t)(SKB_KEY* skb, const void* row, hs_obsno_t obsno, void* keybuf,
                             int32_t* nkeyrec, int32_t* missing);
typedef int (*skb_extractkey_t)(SKB_KEY* skb, const void* record, int length, void* out);
typedef int (*skb_ismissing_t)(SKB_KEY* skb, const void* key);
// Compares `length` bytes of two keys: negative, 0 or positive, as memcmp.
typedef int (*skb_cmp_t)(const void* left, const void* right, size_t length);
typedef void (*skb_fillkey_t)(SKB_KEY* skb, int which, void* key, int length);

// The builder's operations in their order.
struct SKB_MT {
  skb_destroy_t destroy;
  skb_addcol_t addcol;
  skb_addend_t addend;
  skb_makekey_t makekey;
  skb_extractkey_t extractkey;
  skb_ismissing_t ismissing;
  skb_cmp_t cmp;
  skb_fillkey_t fillkey;
};

// One key column.
struct SKB_COL {
  int32_t npos;   // offset of the column in the row
  int32_t nlng;   // length in the row
  int32_t klng;   // length in the key
  uint8_t ntype;  // 1 numeric, 2 character
  uint8_t order;  // 1 descending, else ascending
};
static_assert(sizeof(SKB_COL) == 16);

// Creation flags (creflags).
#define SKB_MAKEKEY 0x01  // rows may be turned into keys
#define SKB_ROWCOPY 0x02  // the record carries the row
#define SKB_OBSNO 0x04    // the record carries the 8-byte row number
#define SKB_OBSOUT 0x08   // the row number lies outside the compared key
#define SKB_MISSING 0x10  // makekey reports rows whose key columns are all missing
#define SKB_NUMERIC 0x20  // a numeric column is present
#define SKB_CHAR 0x40     // a character column is present
#define SKB_ALIGN 0x80    // key and record lengths are multiples of 4
#define SKB_SHORTNUM 0x100  // a numeric column shorter than 8 bytes is present

// The record geometry.
struct SKB_INFO {
  hs_nlsenv_t* keyenv;   // encoding of the key
  hs_nlsenv_t* dataenv;  // encoding of the row data
  const unsigned char* sortseq;  // 256-byte collating table, or null
  int32_t creflags;
  int32_t totkeylen;  // compared key, pad included
  int32_t colkeylen;  // sum of the columns' key lengths
  int32_t keypadlen;
  int32_t datalen;    // row bytes copied into the record
  int32_t reclen;
  int32_t recpadlen;
  int32_t obs_offset;   // -1 when the record has no row number
  int32_t data_offset;  // -1 when the record has no row copy
  int32_t ncols;
  int32_t maxcols;
  SKB_COL* cols;  // maxcols entries, or &defcol
  void* tknls;    // NLS extension handle when transcoding
  void* tktph;    // transcoding pipeline, or null
};

struct SKB_KEY {
  SKB_MT mt;
  SKB_INFO info;
  SKB_COL defcol;  // the column table when at most one column is allowed
};

typedef SKB_KEY skb_key_t;
typedef SKB_MT skb_mt_t;
typedef SKB_INFO skb_info_t;
typedef SKB_COL skb_col_t;

#define SKB_RC_BADCOL ((hs_int32_t)0x80000406)   // column type refused, NLS failure
#define SKB_RC_NOMEM ((hs_int32_t)0x80000407)    // no memory for the column table
#define SKB_RC_INVALID ((hs_int32_t)0x80000408)  // no pipeline; operation not available

extern "C" {

// Clears the builder and makes it a column builder for at most maxcols
// columns of rows of datalen bytes: 0, 0x80000407 (no memory for the column
// table) or 0x80000408 (the environments need transcoding and no pipeline
// can be had), the builder then cleared.
int skbinit(SKB_KEY* skb, hs_nlsenv_t* keyenv, hs_nlsenv_t* dataenv, const unsigned char* sortseq,
            int creflags, int datalen, int maxcols);

}  // extern "C"
