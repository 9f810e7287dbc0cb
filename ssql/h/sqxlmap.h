// A small table held in memory for lookups by key (sqxlmap.cpp): the rows
// a reader passes, grouped by key in the order they were read, and an
// open-addressing hash of the keys.  Key i (keylen bytes at keys + i *
// keylen, in the index's key form) owns rows start[i] up to start[i + 1]
// (rowlen bytes each at rows); a key without a kept row is not held.  One
// block of the statement's memory (memsize bytes at base).  Used by the
// star join's lookup dimensions and by the index join's small inner tables.
//
// Statement's thread (or the one thread that owns the map) only.
#pragma once

#include <cstdint>

#include "sqlgcb.h"

struct SQXLMAP {
  char* base;
  int64_t memsize;
  char* rows;
  int64_t rowlen;
  int64_t nrows;
  char* keys;
  int32_t keylen;
  int64_t* start;
  int64_t nkeys;
  int32_t* slots;  // key number + 1; 0 free
  int64_t nslots;  // a power of 2
  int64_t cap;     // rows (and keys) the block holds at most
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
// The place of the next row (to be filled, then kept), or null when the
// map holds `cap` rows already.
char* sqxlmaprow(SQXLMAP* m);
// Keeps the row filled at sqxlmaprow under `key`: 0, or -1 when the key
// was met before another one (the rows do not come grouped by key; the
// map cannot keep their order and should be dropped).
int32_t sqxlmapkeep(SQXLMAP* m, const char* key);
// The key number of `key`, or -1 when no row of it is held.
int64_t sqxlmapfind(const SQXLMAP* m, const char* key);
