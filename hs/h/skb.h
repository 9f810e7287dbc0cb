// The sort-key builder of the sort library: it turns a table row into a key
// record whose key part compares correctly as plain unsigned bytes
// (memcmp), whatever the column types, encodings, collation and sort
// directions.  Every sort, merge, BY order, grouping and index build
// compares keys only through it.
//
// Two kinds: the column builder (skbinit, then addcol for each column and
// addend once) encodes chosen columns of a row; the plain builder
// (skbmeminit) treats records whose leading bytes already form a
// byte-comparable key.
//
// Record layout (offsets follow from SKB_INFO): the key columns (klng bytes
// each, `colkeylen` in all); with 0x04 and not 0x08 the row number, 8 bytes
// big-endian (compared); with 0x80 pad bytes to a multiple of 4
// (`totkeylen` covers all of these); with 0x04 and 0x08 the row number in
// host order (not compared); with 0x02 a copy of the row; with 0x80 pad
// bytes to a multiple of 4 (`reclen`).  Pad bytes take part in comparisons
// and are never written: buffers that receive key records start zeroed.
//
// Numeric columns (type 1) hold the `nlng` most significant bytes of a
// double in host order; their key is the byte-sortable form (hsnum.h).
// Character columns (type 2) are copied, or transcoded from the data to
// the key encoding when the two differ (blank-filled to `klng`), then
// translated by the sort sequence when there is one.  A descending column
// has its key bytes inverted.
//
// Locking: a builder holds no lock.  After addend it is read only, so
// several threads may call makekey, cmp, fillkey and ismissing on one
// builder at once with buffers of their own; the transcoding pipeline is
// shared by those calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hs.h"
#include "hsnls.h"

struct SKB_KEY;

// Status codes of the builder (host-support block).
#define SKB_RC_COLUMN ((hs_int32_t)0x80000406)   // column type not 1 or 2, or transcoding failed
#define SKB_RC_NOMEM ((hs_int32_t)0x80000407)    // no memory for the column table
#define SKB_RC_INVALID ((hs_int32_t)0x80000408)  // no pipeline, or not available on this builder

// Creation flags (creflags).
#define SKB_MAKEKEY 0x01   // rows may be turned into keys
#define SKB_ROWCOPY 0x02   // the record carries a copy of the row
#define SKB_OBSNO 0x04     // the record carries the 8-byte row number
#define SKB_OBSOUT 0x08    // the row number lies outside the compared key
#define SKB_MISSING 0x10   // makekey reports rows whose key columns are all missing
#define SKB_NUMERIC 0x20   // a numeric column is present
#define SKB_CHAR 0x40      // a character column is present
#define SKB_ALIGN 0x80     // key and record lengths rounded up to multiples of 4
#define SKB_SHORTNUM 0x100 // a numeric column shorter than 8 bytes is present

// Column types and orders.
#define SKB_TNUM 1
#define SKB_TCHAR 2
#define SKB_DESCENDING 1

// Compares `length` bytes of two keys: negative, 0 or positive, as memcmp.
typedef int (*skb_cmp_t)(const void* left, const void* right, size_t length);
typedef void (*skb_destroy_t)(SKB_KEY* skb);
typedef int (*skb_addcol_t)(SKB_KEY* skb, int npos, int nlng, int ntype, int order);
typedef int (*skb_addend_t)(SKB_KEY* skb, int endflags);
typedef int (*skb_makekey_t)(SKB_KEY* skb, const void* row, hs_obsno_t obsno, void* keybuf,
                             int* nkeyrec, int* missing);
typedef int (*skb_extractkey_t)(SKB_KEY* skb, const void* record, int length, void* out);
typedef int (*skb_ismissing_t)(SKB_KEY* skb, const void* key);
// Writes the lowest (which 1) or highest possible key into the first
// `length` bytes of key, and never beyond them.
typedef void (*skb_fillkey_t)(SKB_KEY* skb, int which, void* key, int length);

// The builder's operations in their order.
struct SKB_MT {
  skb_destroy_t destroy;
  skb_addcol_t addcol;
  skb_addend_t addend;
  skb_makekey_t makekey;
  skb_extractkey_t extractkey;  // not provided by either kind
  skb_ismissing_t ismissing;
  skb_cmp_t cmp;
  skb_fillkey_t fillkey;
};

// One key column.
struct SKB_COL {
  int32_t npos;           // offset of the column in the row
  int32_t nlng;           // its length in the row
  int32_t klng;           // its length in the key
  unsigned char ntype;    // SKB_TNUM or SKB_TCHAR
  unsigned char order;    // SKB_DESCENDING, anything else ascending
};
static_assert(sizeof(SKB_COL) == 16);

// The record geometry (lengths in bytes).
struct SKB_INFO {
  hs_nlsenv_t* keyenv;           // encoding of character key bytes
  hs_nlsenv_t* dataenv;          // encoding of the row data
  const unsigned char* sortseq;  // 256-byte collating table, or null
  int32_t creflags;
  int32_t totkeylen;    // compared key, pad included
  int32_t colkeylen;    // sum of the columns' key lengths
  int32_t keypadlen;    // pad after the key (0 to 3)
  int32_t datalen;      // row length copied into the record
  int32_t reclen;       // one key record
  int32_t recpadlen;    // pad at the end of the record (0 to 3)
  int32_t obs_offset;   // row number in the record, -1 when none
  int32_t data_offset;  // row copy in the record, -1 when none
  int32_t ncols;        // columns added so far
  int32_t maxcols;      // columns allowed, fixed at creation
  SKB_COL* cols;        // maxcols entries, or &defcol
  hs_qknlsext_t tknls;  // NLS extension, when transcoding
  QKNLSPipelineh tktph; // pipeline from the data to the key encoding, or null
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

extern "C" {

// A column builder: clears it, takes a column table of maxcols entries
// (0x80000407 when that fails), stores the arguments and fills destroy,
// addcol, addend, makekey (live only with creflags 0x01) and fillkey.  When
// the two environments need transcoding it makes a pipeline from the data
// to the key encoding (0x80000408 when none can be made).  A failed
// skbinit leaves the builder cleared.
hs_int32_t skbinit(SKB_KEY* skb, hs_nlsenv_t* keyenv, hs_nlsenv_t* dataenv,
                   const unsigned char* sortseq, int32_t creflags, int32_t datalen,
                   int32_t maxcols);
// A plain builder over records of reclen bytes whose first keylen bytes
// are the key.  Cannot fail.
hs_int32_t skbmeminit(SKB_KEY* skb, int32_t keylen, int32_t reclen);

}  // extern "C"
