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
// Statement's thread (or the one thread that owns the map) only.
#pragma once

#include <cstdint>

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
// The rows of `key`: 1 with rows *first up to *end (row r at rows + r *
// rowstep), or 0 (and an empty range) when no row of it is held.
int32_t sqxlmaprange(const SQXLMAP* m, const char* key, int64_t* first, int64_t* end);
// A map of one 8-byte number per key may hold the numbers' own bytes
// rather than their index form (which orders them, at a cost on every
// probe): the key of the number at `v` in that form, minus zero as plus
// zero (the index makes them one key; every other number, missing values
// of each kind included, keeps a form of its own, as in the index).
void sqxlmapnumkey(const char* v, char* key);
