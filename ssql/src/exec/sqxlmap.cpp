// A small table held in memory for lookups by key (sqxlmap.h).
#include "sqxlmap.h"

#include <cstring>

#include "sqxstr.h"
#include "xm.h"

int64_t sqxlmapbytes(int64_t rows, int64_t rowlen, int32_t keylen) {
  if (rows < 0 || rowlen <= 0 || keylen <= 0) return -1;
  // Key numbers are 32-bit; a table beyond that is not held.
  if (rows > 0x3FFFFFFF) return -1;
  int64_t slots = 16;
  while (slots < 2 * rows) slots *= 2;
  const int64_t per = rowlen + keylen + (int64_t)sizeof(int64_t);
  if (per > INT64_MAX / (rows + 1)) return -1;
  // Rows, keys, the keys' first rows (one more), the hash, and alignment.
  return per * rows + (int64_t)sizeof(int64_t) + slots * (int64_t)sizeof(int32_t) + 16;
}

int64_t sqxlmapfit(int64_t bytes, int64_t rowlen, int32_t keylen) {
  if (rowlen <= 0 || keylen <= 0 || bytes <= 0) return 0;
  int64_t lo = 0, hi = 0x3FFFFFFF;
  // The bytes grow with the rows: the most rows whose map is within `bytes`.
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo + 1) / 2;
    const int64_t b = sqxlmapbytes(mid, rowlen, keylen);
    if (b >= 0 && b <= bytes)
      lo = mid;
    else
      hi = mid - 1;
  }
  return sqxlmapbytes(lo, rowlen, keylen) <= bytes ? lo : 0;
}

namespace {

uint64_t HashKey(const char* k, int32_t len) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ (uint64_t)len;
  int32_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    memcpy(&w, k + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 29;
  }
  if (i < len) {
    uint64_t w = 0;
    memcpy(&w, k + i, (size_t)(len - i));
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
  }
  // The last mixing of MurmurHash3: keys that differ in a few bits (the
  // stored form of nearby numbers) spread over the whole hash.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

// Enters key number `n` (not yet held; the hash has room).
void AddKey(SQXLMAP* m, int64_t n) {
  const uint64_t mask = (uint64_t)m->nslots - 1;
  uint64_t at = HashKey(m->keys + n * m->keylen, m->keylen) & mask;
  while (m->slots[at] != 0) at = (at + 1) & mask;
  m->slots[at] = (int32_t)(n + 1);
}

}  // namespace

SQXLMAP* sqxlmapnew(SQL_GCB* gcb, int64_t cap, int64_t rowlen, int32_t keylen) {
  const int64_t bytes = sqxlmapbytes(cap, rowlen, keylen);
  if (bytes < 0 || !gcb || !gcb->sqlpool) return nullptr;
  auto* m = static_cast<SQXLMAP*>(sqlmem(gcb, (int64_t)sizeof(SQXLMAP), SQL_MEM_MAYFAIL));
  char* base = m ? static_cast<char*>(sqlmem(gcb, bytes, SQL_MEM_MAYFAIL)) : nullptr;
  if (!base) {
    if (m) xmfree(gcb->sqlpool, m, (long)sizeof *m);
    return nullptr;
  }
  memset(m, 0, sizeof *m);
  m->base = base;
  m->memsize = bytes;
  m->cap = cap;
  m->rowlen = rowlen;
  m->keylen = keylen;
  m->nslots = 16;
  while (m->nslots < 2 * cap) m->nslots *= 2;
  // Eight-byte items first, then the 4-byte hash, then the bytes.
  m->start = reinterpret_cast<int64_t*>(base);
  m->slots = reinterpret_cast<int32_t*>(base + (cap + 1) * (int64_t)sizeof(int64_t));
  memset(m->slots, 0, (size_t)m->nslots * sizeof(int32_t));
  m->keys = reinterpret_cast<char*>(m->slots + m->nslots);
  m->rows = m->keys + cap * keylen;
  m->start[0] = 0;
  return m;
}

SQXLMAP* sqxlmapcopy(SQL_GCB* gcb, const SQXLMAP* m, int64_t cap) {
  if (!m || cap < m->nrows) return nullptr;
  SQXLMAP* c = sqxlmapnew(gcb, cap, m->rowlen, m->keylen);
  if (!c) return nullptr;
  memcpy(c->rows, m->rows, (size_t)(m->nrows * m->rowlen));
  memcpy(c->keys, m->keys, (size_t)(m->nkeys * m->keylen));
  memcpy(c->start, m->start, (size_t)(m->nkeys + 1) * sizeof(int64_t));
  c->nrows = m->nrows;
  c->nkeys = m->nkeys;
  for (int64_t n = 0; n < c->nkeys; ++n) AddKey(c, n);
  return c;
}

void sqxlmapfree(SQL_GCB* gcb, SQXLMAP* m) {
  if (!m || !gcb || !gcb->sqlpool) return;
  xmfree(gcb->sqlpool, m->base, (long)m->memsize);
  xmfree(gcb->sqlpool, m, (long)sizeof *m);
}

char* sqxlmaprow(SQXLMAP* m) { return m->nrows < m->cap ? m->rows + m->nrows * m->rowlen : nullptr; }

int32_t sqxlmapkeep(SQXLMAP* m, const char* key) {
  const int32_t keylen = m->keylen;
  if (m->nkeys == 0 || memcmp(m->keys + (m->nkeys - 1) * keylen, key, (size_t)keylen) != 0) {
    if (m->nkeys > 0 && sqxlmapfind(m, key) >= 0) return -1;
    memcpy(m->keys + m->nkeys * keylen, key, (size_t)keylen);
    m->start[m->nkeys] = m->nrows;
    AddKey(m, m->nkeys);
    ++m->nkeys;
  }
  ++m->nrows;
  m->start[m->nkeys] = m->nrows;
  return 0;
}

int64_t sqxlmapfind(const SQXLMAP* m, const char* key) {
  const uint64_t mask = (uint64_t)m->nslots - 1;
  if (m->keylen == 8) {
    // The common key, one number: compared as a word, not by a call.
    uint64_t want, have;
    memcpy(&want, key, 8);
    for (uint64_t at = HashKey(key, 8) & mask;; at = (at + 1) & mask) {
      const int32_t v = m->slots[at];
      if (v == 0) return -1;
      memcpy(&have, m->keys + (int64_t)(v - 1) * 8, 8);
      if (have == want) return v - 1;
    }
  }
  for (uint64_t at = HashKey(key, m->keylen) & mask;; at = (at + 1) & mask) {
    const int32_t v = m->slots[at];
    if (v == 0) return -1;
    if (memcmp(m->keys + (int64_t)(v - 1) * m->keylen, key, (size_t)m->keylen) == 0) return v - 1;
  }
}
