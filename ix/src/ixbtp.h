// Private to the B-tree index types: status codes of the types, the row
// number in a tree's own representation, and the key-range cursor shared by
// the read slots and the per-call cursors of the global segment reads.
#pragma once

#include <cstdint>
#include <cstring>

#include "btint.h"
#include "ixbld.h"
#include "ixfw.h"

// Status codes of the B-tree index types.
#define IXBT_RC_ABORT ((hs_int32_t)0x8000050a)     // the tree's abort failed
#define IXBT_RC_CLOSE ((hs_int32_t)0x8000050b)     // the tree's close failed
#define IXBT_RC_READ ((hs_int32_t)0x8000050c)      // reading the tree failed (count)
#define IXBT_RC_VERSION ((hs_int32_t)0x8000050e)   // B-tree version not supported
#define IXBT_RC_FLUSH ((hs_int32_t)0x8000050f)     // the session flush failed
#define IXBT_RC_APPEND ((hs_int32_t)0x80000510)    // opening the append session failed
#define IXBT_RC_META ((hs_int32_t)0x80000511)      // preparing the meta page failed
#define IXBT_RC_OPEN ((hs_int32_t)0x80000512)      // any other open or reread failure
#define IXBT_RC_ORDER ((hs_int32_t)0x80000513)     // row below the next expected one
#define IXBT_RC_INSERT ((hs_int32_t)0x80000514)    // the insert failed
#define IXBT_RC_CATALOG ((hs_int32_t)0x80000515)   // loading the segment catalog failed
#define IXBT_RC_NOTREE ((hs_int32_t)0x80000516)    // no private handle on the segment's tree
#define IXBT_RC_SEGREAD ((hs_int32_t)0x80000517)   // segment read failed or bad compare code
#define IXBT_RC_UPDATE ((hs_int32_t)0x80000518)    // the update failed
#define IXBT_RC_COMPARE ((hs_int32_t)0x80000519)   // invalid compare code of a range
#define IXBT_RC_TAKEN ((hs_int32_t)0x80000523)     // the key is present for another row
#define IXBT_RC_KEYSIZE ((hs_int32_t)0x80000529)   // the key is too long for any page size

// 1 when the tree's keys carry the row number (its data is then big-endian).
inline bool ixbt_keyrow(DB* db) { return !F_ISSET(db->internal, B_NOEQUALS); }

// The row of an entry's 8 data bytes.
inline hs_obsno_t ixbt_row(DB* db, const void* data) {
  const unsigned char* p = (const unsigned char*)data;
  uint64_t v = 0;
  if (ixbt_keyrow(db)) {
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  } else {
    memcpy(&v, p, 8);
  }
  return (hs_obsno_t)v;
}

// The 8 data bytes of row r in the tree's representation.
inline void ixbt_data(DB* db, hs_obsno_t r, unsigned char* out) {
  uint64_t v = (uint64_t)r;
  if (ixbt_keyrow(db)) {
    for (int i = 7; i >= 0; i--, v >>= 8) out[i] = (unsigned char)v;
  } else {
    memcpy(out, &v, 8);
  }
}

inline void ixbt_put_be(hs_obsno_t r, unsigned char* out) {
  uint64_t v = (uint64_t)r;
  for (int i = 7; i >= 0; i--, v >>= 8) out[i] = (unsigned char)v;
}

extern "C" {

// Frees the bound buffers of a key range (not hibuf and lobuf).
void ixbt_range_free(DB* db);

// The slots of the private handles a read handle of a segmented tree
// keeps between segment terms (ixbtseg), one per WHERE thread number
// below n; and their release with every handle they hold.
hs_int32_t ixbt_segkeep_init(DB* db, uint32_t n);
void ixbt_segkeep_free(DB* db);

// Build slots (create and append-open).
hs_int32_t ixbtadd(void* priv, const void* key, hs_obsno_t obsno, int32_t thrno);
hs_int32_t ixbtsrtadd(void* priv, const void* key, hs_obsno_t obsno, int32_t thrno);
hs_int32_t ixbtfin(void* priv, DA_KEYSTAT* stats);
hs_int32_t ixbtabt(void* priv);
hs_int32_t ixbtdel(void* priv, const void* key, hs_obsno_t obsno);
hs_int32_t ixbtnu2(void* priv, const void* key, hs_obsno_t obsno);
hs_int32_t ixbtupd(void* priv, const void* oldkey, const void* newkey, hs_obsno_t obsno);
hs_int32_t ixbtflu(IX_HEADER_D* header, DA_IDX* iid, IX_SPECIFIC_T* specific, DA_FID* fid,
                   U_SNAME* name);
hs_int32_t ixbtprb(void* priv, const void* key, hs_obsno_t obsno, hs_obsno_t* found);
hs_int32_t ixbttrunc(void* priv, hs_obsno_t obsno);
hs_int32_t ixbtrfr(DA_IDX* iid, void* arg);

// Read slots.
hs_int32_t ixbtclo(IX_INDEX_T* ix);
hs_int32_t ixbtcnt(IX_INDEX_T* ix, void* value, int64_t segment, int32_t* count);
hs_int32_t ixbtseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno, int32_t cacheseg);
hs_int32_t ixbtgseg(IX_INDEX_T* ix, IX_SEGOP_T* term, int32_t thrno, int32_t cacheseg);
hs_int32_t ixbtstp(IX_INDEX_T* ix, void* lowval, int32_t lowop, int32_t lowlen, void* highval,
                   int32_t highop, int32_t highlen, hs_obsno_t obsno);
hs_int32_t ixbtgtp(IX_INDEX_T* ix, IX_BOUNDS_T* bounds, void* value, hs_obsno_t* obsno,
                   int32_t* size);

}  // extern "C"
