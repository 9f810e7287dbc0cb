// A small table held in memory for lookups by key (sqxlmap.cpp): the rows
// a reader passes, grouped by key in the order they were read, and an
// open-addressing hash of the keys (in the index's key form, keylen bytes
// each).  A key owns a range of rows (rowlen bytes each, rowstep apart
// from rows on: a row starts on an 8-byte boundary and may be read where
// it is); a key without a kept row is not held.  One block of the
// statement's memory (memsize bytes at base).  Used by the star join's
// lookup dimensions and by the index join's small inner tables.
//
// A hash slot is 16 bytes, four to a cache line.  A key of at most 8
// bytes is held in its slot with its rows' range, so that a lookup reads
// one line of the hash (then the rows), and the map keeps nothing else of
// it; a longer key's slot holds its hash and its key number: key i is
// keylen bytes at keys + i * keylen and owns rows start[i] up to
// start[i + 1].
//
// A map whose keys are whole numbers close together (an inner table keyed
// 1..N, perhaps with gaps, or the rows of it a WHERE keeps) may add a
// direct index once it is whole (sqxlmapdirect), placed by the key's
// number less the smallest: where the keys are dense, each key's range
// there, so that a lookup reads one entry where the hash mixes the key and
// walks its slots; where they are sparser, one bit a number, so that the
// lookups of keys that are not held (most, as often as not) end at their
// bit, and the others go on to the hash.  The hash stays, and answers
// every lookup alone again as soon as a row is kept after the index was
// made.
//
// Statement's thread (or the one thread that owns the map) only.
#pragma once

#include <cstdint>
#include <cstring>

#include "hsnum.h"
#include "sqlgcb.h"

// keylen <= 8: `tag` the key's bytes (zero after them), rows `first` up
// to `end`; longer keys: `tag` the key's hash, `first` its key number and
// `end` the number + 1.  `end` 0: a free slot.
struct SQXLMAPSLOT {
  uint64_t tag;
  uint32_t first;
  uint32_t end;
};
static_assert(sizeof(SQXLMAPSLOT) == 16, "four slots to a cache line");

// An entry of the direct index: the rows of the key, `end` 0 none.
struct SQXLMAPSPAN {
  uint32_t first;
  uint32_t end;
};
static_assert(sizeof(SQXLMAPSPAN) == 8, "one load per lookup");

// The form of a map's keys, for its direct index.
enum : int32_t {
  SQXLMAP_KEY_BYTES = 0,  // anything else (no direct index)
  SQXLMAP_KEY_NUM = 1,    // a number's own 8 bytes (sqxlmapnumkey)
  SQXLMAP_KEY_IXNUM = 2,  // a number's index form (hscsdbl) of keylen bytes, at most 8
};

struct SQXLMAP {
  char* base;
  int64_t memsize;
  char* rows;
  int64_t rowlen;
  int64_t rowstep;  // from one row to the next: rowlen rounded up to 8
  int64_t nrows;
  int32_t keylen;
  int64_t nkeys;
  char* keys;      // keylen > 8 only (else null)
  int64_t* start;  // keylen > 8 only (else null)
  SQXLMAPSLOT* slots;
  int64_t nslots;  // at least half as many again as the keys it is for
  int64_t cap;     // rows (and keys) the block holds at most
  int64_t last;    // the slot of the last key kept (-1 none)
  // The direct index (sqxlmapdirect) of the numbers `directlo` up to
  // `directhi`, `ndirect` of them (0: none, or not in use): their spans
  // `direct`, or (null) one bit each in `directbits`; a block of
  // `directmem` bytes of the statement's memory.
  SQXLMAPSPAN* direct;
  uint64_t* directbits;
  int64_t directmem;
  int64_t ndirect;
  int64_t directmin;
  double directlo;
  double directhi;
  int32_t keyform;
};

// The bytes of the map of at most `rows` rows of `rowlen` bytes and keys
// of `keylen` bytes (-1 when too large to say).
int64_t sqxlmapbytes(int64_t rows, int64_t rowlen, int32_t keylen);
// The most rows whose map (sqxlmapbytes) takes at most `bytes` bytes.
int64_t sqxlmapfit(int64_t bytes, int64_t rowlen, int32_t keylen);
// A new empty map for at most `cap` rows, or null when the statement's
// memory cannot give it (or the sizes are out of range).
SQXLMAP* sqxlmapnew(SQL_GCB* gcb, int64_t cap, int64_t rowlen, int32_t keylen);
// A new map for at most `cap` rows (at least those of `m`) holding the
// rows and keys of `m`, which stays as it is; null when the memory cannot
// be had.  A map grows, or sheds the room it did not use, this way.
SQXLMAP* sqxlmapcopy(SQL_GCB* gcb, const SQXLMAP* m, int64_t cap);
void sqxlmapfree(SQL_GCB* gcb, SQXLMAP* m);
// Frees lookup `lk`'s map, if any, and clears what was read from it: the
// current row, the key's range and the map's number form.
void sqxlmapdrop(SQL_GCB* gcb, struct SQXLKUP* lk);
// The place of the next row (to be filled, then kept), or null when the
// map holds `cap` rows already.
char* sqxlmaprow(SQXLMAP* m);
// Keeps the row filled at sqxlmaprow under `key`: 0, or -1 when the key
// was met before another one (the rows do not come grouped by key; the
// map cannot keep their order and should be dropped).
int32_t sqxlmapkeep(SQXLMAP* m, const char* key);
// The rows of `key` by the hash alone (sqxlmaprange).
int32_t sqxlmaphashrange(const SQXLMAP* m, const char* key, int64_t* first, int64_t* end);

// The bits of the number that key `k` (of form `form`, keylen bytes) is.
inline uint64_t sqxlmapkeybits(int32_t form, int32_t keylen, const char* k) {
  uint64_t u = 0;
  if (form == SQXLMAP_KEY_NUM) {
    memcpy(&u, k, 8);
    return u;
  }
  // The index form (hscsdbl) of the number's high bytes.
  return hsnumkeybits(k, keylen);
}

// Whether the number of `bits` is a NaN (a missing value) or infinite.
inline bool sqxlmapnotfinite(uint64_t bits) {
  return (bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL;
}

// The rows of `key`: 1 with rows *first up to *end (row r at rows + r *
// rowstep), or 0 (and an empty range) when no row of it is held.  Here,
// where the join's loop reads it: the direct index, when there is one,
// answers without a call.
inline int32_t sqxlmaprange(const SQXLMAP* m, const char* key, int64_t* first, int64_t* end) {
  if (m->ndirect <= 0) return sqxlmaphashrange(m, key, first, end);
  // Every key is a whole number between directlo and directhi: a key that
  // is not one of them (nor minus zero, nor a missing value) is not held.
  // Missing values (NaNs) and infinities are told by their bits, never
  // compared (an ordered comparison of a NaN traps).
  const uint64_t bits = sqxlmapkeybits(m->keyform, m->keylen, key);
  double d;
  memcpy(&d, &bits, 8);
  if (!sqxlmapnotfinite(bits) && d >= m->directlo && d <= m->directhi) {
    const int64_t n = (int64_t)d;
    const double back = (double)n;
    uint64_t b;
    memcpy(&b, &back, 8);
    const int64_t at = n - m->directmin;
    if (b == bits) {
      if (m->direct) {
        const SQXLMAPSPAN e = m->direct[at];
        if (e.end != 0) {
          *first = e.first;
          *end = e.end;
          return 1;
        }
      } else if ((m->directbits[at >> 6] >> (at & 63)) & 1) {
        return sqxlmaphashrange(m, key, first, end);
      }
    }
  }
  *first = *end = 0;
  return 0;
}
// The map is whole (no row is kept after this, or the index is left
// unused): keys of form `keyform` (SQXLMAP_KEY_...) that are all whole
// numbers (of at most 53 bits) get the direct index: the spans when they
// take no more entries than twice the keys, or no more bytes than the
// map itself; else the bits when they take no more bytes than the map.
// 2 spans, 1 bits, 0 none (the hash answers alone: other key forms, keys
// that are not whole numbers or are missing values, keys too far apart,
// no memory).
int32_t sqxlmapdirect(SQL_GCB* gcb, SQXLMAP* m, int32_t keyform);
// A map of one 8-byte number per key may hold the numbers' own bytes
// rather than their index form (which orders them, at a cost on every
// probe): the key of the number at `v` in that form, minus zero as plus
// zero (the index makes them one key; every other number, missing values
// of each kind included, keeps a form of its own, as in the index).
inline void sqxlmapnumkey(const char* v, char* key) {
  uint64_t w;
  memcpy(&w, v, 8);
  if (w == 0x8000000000000000ULL) w = 0;
  memcpy(key, &w, 8);
}
