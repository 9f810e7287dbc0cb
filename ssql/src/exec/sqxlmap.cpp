// A small table held in memory for lookups by key (sqxlmap.h).
#include "sqxlmap.h"

#include <algorithm>
#include <cstring>

#include "sqxstr.h"
#include "xm.h"

namespace {

constexpr int32_t kShortKey = 8;  // the longest key held in its slot

// The hash's slots for a map of at most `rows` keys: half as many again
// (and a few), so that a probe mostly ends within the cache line it
// starts in; a small map (probed for missing keys most, as often as not)
// twice as many, up to 32768 slots (512 KiB), so that a missing key mostly
// ends at its first slot.  The slots never fall as the rows grow.
int64_t SlotsFor(int64_t rows) { return std::max(16 + rows + rows / 2, std::min(2 * rows, (int64_t)32768)); }

int64_t RowStep(int64_t rowlen) { return (rowlen + 7) & ~(int64_t)7; }

}  // namespace

int64_t sqxlmapbytes(int64_t rows, int64_t rowlen, int32_t keylen) {
  if (rows < 0 || rowlen <= 0 || keylen <= 0) return -1;
  // Key numbers and row numbers are 32-bit; a table beyond that is not held.
  if (rows > 0x3FFFFFFF || rowlen > INT64_MAX / 4) return -1;
  // A row, a key's slots, and a longer key with its first row.
  int64_t per = RowStep(rowlen) + 2 * (int64_t)sizeof(SQXLMAPSLOT);
  if (keylen > kShortKey) per += keylen + (int64_t)sizeof(int64_t);
  if (per > INT64_MAX / (rows + 32)) return -1;
  // The room that puts the hash on a cache line's start, the slots, the
  // rows, and a longer key's first rows (one more).
  int64_t bytes = 64 + SlotsFor(rows) * (int64_t)sizeof(SQXLMAPSLOT) + rows * RowStep(rowlen);
  if (keylen > kShortKey) bytes += (rows + 1) * ((int64_t)sizeof(int64_t)) + rows * keylen;
  return bytes;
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

// The last mixing of SplitMix64: keys that differ in a few bits (the
// stored form of nearby numbers) spread over the whole hash.
inline uint64_t Mix(uint64_t h) {
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBULL;
  h ^= h >> 31;
  return h;
}

// A key of at most 8 bytes as a word, zero after its bytes.
inline uint64_t ShortTag(const char* k, int32_t len) {
  uint64_t w = 0;
  memcpy(&w, k, (size_t)len);
  return w;
}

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
  return Mix(h);
}

// The slot a hash starts at: its high bits scaled to the slots.
inline uint64_t Home(const SQXLMAP* m, uint64_t h) {
  return (uint64_t)(((unsigned __int128)h * (uint64_t)m->nslots) >> 64);
}

// The slot of `key`, or null when it is not held.
inline const SQXLMAPSLOT* FindSlot(const SQXLMAP* m, const char* key) {
  const uint64_t n = (uint64_t)m->nslots;
  const SQXLMAPSLOT* slots = m->slots;
  if (m->keylen <= kShortKey) {
    // The common key, one number: compared as a word in its slot.
    const uint64_t want = m->keylen == 8 ? ShortTag(key, 8) : ShortTag(key, m->keylen);
    for (uint64_t at = Home(m, Mix(want));;) {
      const SQXLMAPSLOT* s = &slots[at];
      if (s->end == 0) return nullptr;
      if (s->tag == want) return s;
      if (++at == n) at = 0;
    }
  }
  const uint64_t h = HashKey(key, m->keylen);
  for (uint64_t at = Home(m, h);;) {
    const SQXLMAPSLOT* s = &slots[at];
    if (s->end == 0) return nullptr;
    if (s->tag == h && memcmp(m->keys + (int64_t)s->first * m->keylen, key, (size_t)m->keylen) == 0) return s;
    if (++at == n) at = 0;
  }
}

// The numbers the direct index takes: those whose bits are exactly those
// of a whole number of at most 53 bits (not minus zero, nor a missing
// value).
constexpr double kDirectMost = 9007199254740992.0;  // 2^53

inline bool WholeNumber(uint64_t bits, int64_t* n) {
  if (sqxlmapnotfinite(bits)) return false;
  double d;
  memcpy(&d, &bits, 8);
  if (!(d >= -kDirectMost && d <= kDirectMost)) return false;
  const int64_t v = (int64_t)d;
  const double back = (double)v;
  uint64_t b;
  memcpy(&b, &back, 8);
  if (b != bits) return false;
  *n = v;
  return true;
}

// Enters a slot whose key is not held yet (the hash has room); its place.
int64_t AddSlot(SQXLMAP* m, const SQXLMAPSLOT& in) {
  const uint64_t n = (uint64_t)m->nslots;
  uint64_t at = Home(m, m->keylen <= kShortKey ? Mix(in.tag) : in.tag);
  while (m->slots[at].end != 0)
    if (++at == n) at = 0;
  m->slots[at] = in;
  return (int64_t)at;
}

// Enters longer key number `n`.
int64_t AddLongKey(SQXLMAP* m, int64_t n) {
  SQXLMAPSLOT in;
  in.tag = HashKey(m->keys + n * m->keylen, m->keylen);
  in.first = (uint32_t)n;
  in.end = (uint32_t)(n + 1);
  return AddSlot(m, in);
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
  m->rowstep = RowStep(rowlen);
  m->keylen = keylen;
  m->last = -1;
  m->nslots = SlotsFor(cap);
  // The hash from a cache line's start, the rows (each on an 8-byte
  // boundary), then a longer key's first rows and the keys.
  const uintptr_t at = ((uintptr_t)base + 63) & ~(uintptr_t)63;
  m->slots = reinterpret_cast<SQXLMAPSLOT*>(at);
  memset(m->slots, 0, (size_t)m->nslots * sizeof(SQXLMAPSLOT));
  m->rows = reinterpret_cast<char*>(m->slots + m->nslots);
  if (keylen > kShortKey) {
    m->start = reinterpret_cast<int64_t*>(m->rows + cap * m->rowstep);
    m->keys = reinterpret_cast<char*>(m->start + cap + 1);
    m->start[0] = 0;
  }
  return m;
}

SQXLMAP* sqxlmapcopy(SQL_GCB* gcb, const SQXLMAP* m, int64_t cap) {
  if (!m || cap < m->nrows) return nullptr;
  SQXLMAP* c = sqxlmapnew(gcb, cap, m->rowlen, m->keylen);
  if (!c) return nullptr;
  memcpy(c->rows, m->rows, (size_t)(m->nrows * m->rowstep));
  c->nrows = m->nrows;
  c->nkeys = m->nkeys;
  if (m->keylen > kShortKey) {
    memcpy(c->keys, m->keys, (size_t)(m->nkeys * m->keylen));
    memcpy(c->start, m->start, (size_t)(m->nkeys + 1) * sizeof(int64_t));
    for (int64_t n = 0; n < c->nkeys; ++n) c->last = AddLongKey(c, n);
    return c;
  }
  for (int64_t i = 0; i < m->nslots; ++i) {
    if (m->slots[i].end == 0) continue;
    const int64_t at = AddSlot(c, m->slots[i]);
    if (i == m->last) c->last = at;
  }
  return c;
}

void sqxlmapfree(SQL_GCB* gcb, SQXLMAP* m) {
  if (!m || !gcb || !gcb->sqlpool) return;
  if (m->directmem > 0) xmfree(gcb->sqlpool, m->direct ? (void*)m->direct : m->directbits, (long)m->directmem);
  xmfree(gcb->sqlpool, m->base, (long)m->memsize);
  xmfree(gcb->sqlpool, m, (long)sizeof *m);
}

void sqxlmapdrop(SQL_GCB* gcb, SQXLKUP* lk) {
  if (lk->lmap) sqxlmapfree(gcb, lk->lmap);
  lk->lmap = nullptr;
  lk->lmaprow = nullptr;
  lk->lmapnext = lk->lmapend = 0;
  lk->lmapnum = lk->lmapranged = 0;
}

char* sqxlmaprow(SQXLMAP* m) { return m->nrows < m->cap ? m->rows + m->nrows * m->rowstep : nullptr; }

int32_t sqxlmapkeep(SQXLMAP* m, const char* key) {
  const int32_t keylen = m->keylen;
  // A row kept after the direct index was made: the hash answers again.
  m->ndirect = 0;
  if (keylen <= kShortKey) {
    const uint64_t tag = ShortTag(key, keylen);
    if (m->last >= 0 && m->slots[m->last].tag == tag) {
      // The last key's range takes the row.
      m->slots[m->last].end = (uint32_t)++m->nrows;
      return 0;
    }
    if (m->last >= 0 && FindSlot(m, key)) return -1;
    SQXLMAPSLOT in;
    in.tag = tag;
    in.first = (uint32_t)m->nrows;
    in.end = (uint32_t)++m->nrows;
    m->last = AddSlot(m, in);
    ++m->nkeys;
    return 0;
  }
  if (m->nkeys == 0 || memcmp(m->keys + (m->nkeys - 1) * keylen, key, (size_t)keylen) != 0) {
    if (m->nkeys > 0 && FindSlot(m, key)) return -1;
    memcpy(m->keys + m->nkeys * keylen, key, (size_t)keylen);
    m->start[m->nkeys] = m->nrows;
    m->last = AddLongKey(m, m->nkeys);
    ++m->nkeys;
  }
  ++m->nrows;
  m->start[m->nkeys] = m->nrows;
  return 0;
}

int32_t sqxlmaphashrange(const SQXLMAP* m, const char* key, int64_t* first, int64_t* end) {
  const SQXLMAPSLOT* s = FindSlot(m, key);
  if (!s) {
    *first = *end = 0;
    return 0;
  }
  if (m->keylen <= kShortKey) {
    *first = s->first;
    *end = s->end;
  } else {
    *first = m->start[s->first];
    *end = m->start[s->first + 1];
  }
  return 1;
}

int32_t sqxlmapdirect(SQL_GCB* gcb, SQXLMAP* m, int32_t keyform) {
  if (!m || !gcb || !gcb->sqlpool) return 0;
  if (m->directmem > 0) xmfree(gcb->sqlpool, m->direct ? (void*)m->direct : m->directbits, (long)m->directmem);
  m->direct = nullptr;
  m->directbits = nullptr;
  m->directmem = m->ndirect = 0;
  const bool num = keyform == SQXLMAP_KEY_NUM && m->keylen == 8;
  const bool ixnum = keyform == SQXLMAP_KEY_IXNUM && m->keylen >= 1 && m->keylen <= kShortKey;
  if ((!num && !ixnum) || m->nkeys <= 0) return 0;
  int64_t lo = 0, hi = 0;
  bool any = false;
  for (int64_t i = 0; i < m->nslots; ++i) {
    const SQXLMAPSLOT& s = m->slots[i];
    if (s.end == 0) continue;
    int64_t n;
    if (!WholeNumber(sqxlmapkeybits(keyform, m->keylen, reinterpret_cast<const char*>(&s.tag)), &n)) return 0;
    lo = any ? std::min(lo, n) : n;
    hi = any ? std::max(hi, n) : n;
    any = true;
  }
  if (!any) return 0;
  // At most 2^54 apart: no overflow.
  const int64_t entries = hi - lo + 1;
  const bool spans = entries <= std::max(2 * m->nkeys, m->memsize / (int64_t)sizeof(SQXLMAPSPAN));
  if (!spans && (entries + 63) / 64 * 8 > m->memsize) return 0;
  const int64_t bytes = spans ? entries * (int64_t)sizeof(SQXLMAPSPAN) : (entries + 63) / 64 * 8;
  void* block = sqlmem(gcb, bytes, SQL_MEM_MAYFAIL);
  if (!block) return 0;
  memset(block, 0, (size_t)bytes);
  auto* direct = spans ? static_cast<SQXLMAPSPAN*>(block) : nullptr;
  auto* bits = spans ? nullptr : static_cast<uint64_t*>(block);
  for (int64_t i = 0; i < m->nslots; ++i) {
    const SQXLMAPSLOT& s = m->slots[i];
    if (s.end == 0) continue;
    int64_t n = 0;
    WholeNumber(sqxlmapkeybits(keyform, m->keylen, reinterpret_cast<const char*>(&s.tag)), &n);
    const int64_t at = n - lo;
    if (direct)
      direct[at] = SQXLMAPSPAN{s.first, s.end};
    else
      bits[at >> 6] |= uint64_t{1} << (at & 63);
  }
  m->direct = direct;
  m->directbits = bits;
  m->directmem = bytes;
  m->ndirect = entries;
  m->directmin = lo;
  m->directlo = (double)lo;
  m->directhi = (double)hi;
  m->keyform = keyform;
  return spans ? 2 : 1;
}
