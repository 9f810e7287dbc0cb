// In-memory sorts of one bin: a sort of (key prefix, position) entries in
// scratch memory, then the records moved (or the pointers set) in that
// order; the heapsort over records of any length, its copies for records of
// 8 to 24 bytes that move records as words, and the heapsort of record
// pointers when no scratch memory can be had; and zisint.
//
// Keys compared with memcmp are compared by their first 8 bytes as one
// big-endian number held in the entry (no record is read while prefixes
// differ), then, within each run of equal prefixes, by their next 8 bytes
// the same way and so on down the key, then by their position, so that
// equal keys keep their input order.  Many entries are ordered by their
// prefixes with a radix sort, a stable pass per byte in which the prefixes
// differ, which gives that same order.  Other comparisons go through the
// builder's slot, with the position deciding between equal keys.
//
// A bin already in key order (rows read in the order of the key, a
// common case) is found so by one pass and left as it is.
//
// In move mode a large bin of short records (32 bytes at most) whose key of
// up to 8 bytes is compared by memcmp is sorted without entries: the
// records themselves are dealt out by key byte, last byte first.  Other
// bins in move mode are gathered through the entries into scratch memory
// and copied back, one pass each way, when the records are short (16 bytes
// at most) and the scratch can be had; longer records follow the
// permutation's cycles through one record, which moves each record once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hsmem.h"
#include "sr.h"

namespace {

// One record of the sort: its key prefix and its position (an index in
// move mode, the record's address in pointer mode: both ascend with the
// input order).
struct Ent {
  uint64_t pre;
  uintptr_t ref;
};

// The first 8 key bytes as a big-endian number, shorter keys padded with
// zero bytes.
inline uint64_t Prefix(const char* k, size_t keylen) {
  uint64_t v = 0;
  if (keylen >= 8) {
    memcpy(&v, k, 8);
    return __builtin_bswap64(v);
  }
  memcpy(&v, k, keylen);
  return __builtin_bswap64(v);
}

// Compares `len` bytes as memcmp orders them, 8 at a time: the bytes of a
// word read as a big-endian number order as the bytes do; a last part
// shorter than 8 is padded with zero bytes on both sides alike.
inline int CompareWords(const char* a, const char* b, size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  if (i < len) {
    uint64_t x = 0, y = 0;
    memcpy(&x, a + i, len - i);
    memcpy(&y, b + i, len - i);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  return 0;
}

// Scratch memory of one sort: a kept block of a power-of-two size, so that
// the bins of a request and the requests after it reuse touched pages.
struct Scratch {
  void* p = nullptr;
  size_t size = 0;
  bool Get(size_t need) {
    size = (size_t)1 << 16;
    while (size < need) size *= 2;
    p = hskeepget(size);
    return p != nullptr;
  }
  void Put() {
    hskeepput(p, size);
    p = nullptr;
  }
};

// Checks the interrupt word every 4096 comparisons; once it is set every
// comparison answers "not less", which ends the sort quickly and safely.
struct StopWatch {
  const int* interrupt;
  uint32_t calls = 0;
  bool stopped = false;
  bool Check() {
    if (stopped) return true;
    if (interrupt && (++calls & 4095) == 0 && __atomic_load_n(interrupt, __ATOMIC_RELAXED)) stopped = true;
    return stopped;
  }
};

// The record of an entry's position.
struct At {
  const char* base;
  size_t stride;
  const char* operator()(uintptr_t ref) const { return stride ? base + ref * stride : (const char*)ref; }
};

// A type of its own, so that std::sort inlines the comparison.
struct ByPrefix {
  bool operator()(const Ent& a, const Ent& b) const { return a.pre != b.pre ? a.pre < b.pre : a.ref < b.ref; }
};

// Entries at least this many are ordered by their prefixes with the radix
// sort below; fewer go to std::sort.
constexpr size_t kRadixMin = 512;

// Sorts n entries in ascending position by (prefix, position): a least
// significant digit first radix sort of the prefixes, one byte a pass,
// through `tmp` (room for n entries).  Each pass deals the entries out
// stably, so entries of equal prefixes keep their ascending positions: the
// order std::sort gives with ByPrefix.  The counts of all eight bytes are
// taken in one pass; a byte every entry shares is passed over.
void RadixSort(Ent* e, size_t n, Ent* tmp) {
  static_assert(sizeof(size_t) == 8, "64-bit counts");
  size_t* count = (size_t*)calloc(8 * 256, sizeof(size_t));
  if (!count) {
    std::sort(e, e + n, ByPrefix{});
    return;
  }
  for (size_t i = 0; i < n; i++) {
    const uint64_t v = e[i].pre;
    for (int d = 0; d < 8; d++) count[d * 256 + ((v >> (8 * d)) & 0xFF)]++;
  }
  Ent* from = e;
  Ent* to = tmp;
  for (int d = 0; d < 8; d++) {
    size_t* c = count + d * 256;
    const uint64_t first = (from[0].pre >> (8 * d)) & 0xFF;
    if (c[first] == n) continue;
    size_t at = 0;
    for (int b = 0; b < 256; b++) {
      const size_t k = c[b];
      c[b] = at;
      at += k;
    }
    const int shift = 8 * d;
    for (size_t i = 0; i < n; i++) to[c[(from[i].pre >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != e) memcpy(e, from, n * sizeof(Ent));
  free(count);
}

// Few distinct prefixes (the keys of a grouping, a name and a flag): each
// prefix found in a small open-addressed table, the distinct ones ordered,
// then the entries dealt out by their prefix's place in one stable pass.
// The radix sort would pass over the entries once for every byte in which
// the prefixes differ, which for names is every byte.  False, nothing
// changed, when more than kFewMax prefixes differ.
constexpr size_t kFewMax = 256;
constexpr size_t kFewSlots = 1024;  // a power of two, four times kFewMax
static_assert((kFewSlots & (kFewSlots - 1)) == 0 && kFewSlots >= 2 * kFewMax, "a sparse table");

struct FewTable {
  uint64_t key[kFewSlots];
  size_t count[kFewSlots];  // entries of the slot's prefix, then where the next goes
  bool used[kFewSlots];
  size_t distinct = 0;
  // The slot of v; a new one when v is not there yet.
  size_t Slot(uint64_t v) {
    size_t i = (size_t)((v * 0x9E3779B97F4A7C15ULL) >> 54) & (kFewSlots - 1);
    while (used[i] && key[i] != v) i = (i + 1) & (kFewSlots - 1);
    return i;
  }
};

bool FewPrefixSort(Ent* e, size_t n, Ent* tmp) {
  auto* t = (FewTable*)malloc(sizeof(FewTable));
  if (!t) return false;
  memset(t->used, 0, sizeof t->used);
  t->distinct = 0;
  uint64_t last = 0;
  size_t at = kFewSlots;  // the slot of `last`
  for (size_t i = 0; i < n; i++) {
    const uint64_t v = e[i].pre;
    if (at == kFewSlots || v != last) {
      at = t->Slot(v);
      last = v;
      if (!t->used[at]) {
        if (++t->distinct > kFewMax) {
          free(t);
          return false;
        }
        t->used[at] = true;
        t->key[at] = v;
        t->count[at] = 0;
      }
    }
    t->count[at]++;
  }
  size_t slots[kFewMax];
  size_t k = 0;
  for (size_t i = 0; i < kFewSlots; i++)
    if (t->used[i]) slots[k++] = i;
  std::sort(slots, slots + k, [t](size_t a, size_t b) { return t->key[a] < t->key[b]; });
  size_t first = 0;
  for (size_t r = 0; r < k; r++) {
    const size_t c = t->count[slots[r]];
    t->count[slots[r]] = first;
    first += c;
  }
  at = kFewSlots;
  for (size_t i = 0; i < n; i++) {
    const uint64_t v = e[i].pre;
    if (at == kFewSlots || v != last) {
      at = t->Slot(v);
      last = v;
    }
    tmp[t->count[at]++] = e[i];
  }
  memcpy(e, tmp, n * sizeof(Ent));
  free(t);
  return true;
}

// Orders n entries in ascending position by (prefix, position): when they
// are many and room for a second copy can be had, by their few distinct
// prefixes or else by the radix sort.
void SortByPrefix(Ent* e, size_t n) {
  if (n >= kRadixMin) {
    Scratch s;
    if (s.Get(n * sizeof(Ent))) {
      if (!FewPrefixSort(e, n, (Ent*)s.p)) RadixSort(e, n, (Ent*)s.p);
      s.Put();
      return;
    }
  }
  std::sort(e, e + n, ByPrefix{});
}

// Splits of a long key deeper than this many words are sorted by memcmp of
// the rest of the key (the refinement below recurses once per split).
constexpr int kMaxRunDepth = 32;

// Sorts the n entries (n >= 2, in ascending position) whose keys agree on
// their first `off` bytes by the rest of the key, then by position: word by
// word, each 8 bytes of the key as a big-endian number in the entries; a
// word the whole run shares is passed over without sorting, and the runs
// that share a word are sorted by the next one.  Many records of a few long
// keys (a name and a flag) thus cost word comparisons, not a memcmp of the
// key's rest for every tie.
void SortRun(Ent* e, size_t n, At at, size_t off, size_t keylen, int depth) {
  for (; off < keylen; off += 8) {
    bool same = true;
    for (size_t i = 0; i < n; i++) {
      e[i].pre = Prefix(at(e[i].ref) + off, keylen - off);
      same = same && e[i].pre == e[0].pre;
    }
    if (same) continue;
    if (depth >= kMaxRunDepth) {
      const size_t rest = keylen - off;
      std::sort(e, e + n, [at, off, rest](const Ent& a, const Ent& b) {
        int c = memcmp(at(a.ref) + off, at(b.ref) + off, rest);
        return c != 0 ? c < 0 : a.ref < b.ref;
      });
      return;
    }
    SortByPrefix(e, n);
    if (off + 8 >= keylen) return;
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && e[j].pre == e[i].pre) j++;
      if (j - i >= 2) SortRun(e + i, j - i, at, off + 8, keylen, depth + 1);
      i = j;
    }
    return;
  }
}

// Keys of one or two bytes: many records, few keys.  Entries in ascending
// position are dealt out by their key in one pass, which keeps each key's
// entries in position order: the order std::sort gives by (prefix,
// position), at a pass over the entries instead of n log n comparisons.
// False (nothing changed) when the counting memory cannot be had.
constexpr size_t kCountMin = 4096;

bool CountingSort(Ent* e, size_t n, size_t keylen) {
  const int shift = keylen == 1 ? 56 : 48;
  const size_t keys = (size_t)1 << (64 - shift);
  auto* first = (size_t*)calloc(keys + 1, sizeof(size_t));
  auto* out = (Ent*)malloc(n * sizeof(Ent));
  if (!first || !out) {
    free(first);
    free(out);
    return false;
  }
  for (size_t i = 0; i < n; i++) first[(e[i].pre >> shift) + 1]++;
  for (size_t k = 1; k <= keys; k++) first[k] += first[k - 1];
  for (size_t i = 0; i < n; i++) out[first[e[i].pre >> shift]++] = e[i];
  memcpy(e, out, n * sizeof(Ent));
  free(first);
  free(out);
  return true;
}

// Sorts the n entries: records at base + ref * stride (move mode, stride >
// 0) or at ref (pointer mode, stride 0).  False when they were in order
// already (and are left so).
bool SortEntries(Ent* e, size_t n, const char* base, size_t stride, size_t keylen, skb_cmp_t cmp,
                 const int* interrupt) {
  const At at{base, stride};
  if (cmp == memcmp) {
    for (size_t i = 0; i < n; i++) e[i].pre = Prefix(at(e[i].ref), keylen);
    if (keylen <= 8) {
      if (std::is_sorted(e, e + n, ByPrefix{})) return false;
      if (keylen >= 1 && keylen <= 2 && n >= kCountMin && CountingSort(e, n, keylen)) return true;
      SortByPrefix(e, n);
      return true;
    }
    const size_t rest = keylen - 8;
    auto inorder = [at, rest](const Ent& a, const Ent& b) {
      if (a.pre != b.pre) return a.pre < b.pre;
      int c = CompareWords(at(a.ref) + 8, at(b.ref) + 8, rest);
      return c != 0 ? c < 0 : a.ref < b.ref;
    };
    if (std::is_sorted(e, e + n, inorder)) return false;
    SortByPrefix(e, n);
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      while (j < n && e[j].pre == e[i].pre) j++;
      if (j - i >= 2) SortRun(e + i, j - i, at, 8, keylen, 1);
      i = j;
    }
    return true;
  }
  StopWatch w{interrupt};
  auto less = [&](const Ent& a, const Ent& b) {
    if (w.Check()) return false;
    int c = cmp(at(a.ref), at(b.ref), keylen);
    return c != 0 ? c < 0 : a.ref < b.ref;
  };
  if (std::is_sorted(e, e + n, less)) return false;
  std::sort(e, e + n, less);
  return true;
}

// Move mode: the records of the bin put into the order of the sorted
// entries, one cycle of the permutation at a time through one record.
void Permute(Ent* e, size_t n, char* base, size_t len, char* tmp) {
  for (size_t i = 0; i < n; i++) {
    if (e[i].ref == i) continue;
    memcpy(tmp, base + i * len, len);
    size_t j = i;
    for (;;) {
      size_t k = e[j].ref;
      e[j].ref = j;
      if (k == i) {
        memcpy(base + j * len, tmp, len);
        break;
      }
      memcpy(base + j * len, base + k * len, len);
      j = k;
    }
  }
}

// Move mode for records of exactly N bytes: the records in the order of
// the sorted entries written one after another to `to`.
template <size_t N>
void GatherWidth(const Ent* e, size_t n, const char* base, char* to) {
  for (size_t i = 0; i < n; i++) memcpy(to + i * N, base + e[i].ref * N, N);
}

// The same for any record length up to 16, each length with its fixed
// copy.
void Gather(const Ent* e, size_t n, const char* base, size_t len, char* to) {
  switch (len) {
#define SR_GATHER(N) \
  case N:            \
    GatherWidth<N>(e, n, base, to); \
    return;
    SR_GATHER(1) SR_GATHER(2) SR_GATHER(3) SR_GATHER(4) SR_GATHER(5) SR_GATHER(6) SR_GATHER(7) SR_GATHER(8)
    SR_GATHER(9) SR_GATHER(10) SR_GATHER(11) SR_GATHER(12) SR_GATHER(13) SR_GATHER(14) SR_GATHER(15)
    SR_GATHER(16)
#undef SR_GATHER
    default:
      for (size_t i = 0; i < n; i++) memcpy(to + i * len, base + e[i].ref * len, len);
  }
}

constexpr size_t kGatherMaxLen = 16;

// Records of at most this many bytes with a memcmp key of 1 to 8 bytes are
// sorted in move mode by dealing the records themselves out by their key
// bytes (RadixMove), without entries.
constexpr size_t kRadixMoveMaxLen = 32;

// One stable pass of RadixMove: the n records of `len` bytes at `from`
// dealt out to `to` by their byte `at`, record i going to the place
// first[its byte], which then moves on.
template <size_t N>
void DealWidth(const char* from, char* to, size_t n, size_t len, size_t at, size_t* first) {
  const size_t w = N ? N : len;
  for (size_t i = 0; i < n; i++) {
    const char* r = from + i * w;
    memcpy(to + first[(unsigned char)r[at]]++ * w, r, N ? N : len);
  }
}

void Deal(const char* from, char* to, size_t n, size_t len, size_t at, size_t* first) {
  switch (len) {
    case 8: DealWidth<8>(from, to, n, len, at, first); return;
    case 12: DealWidth<12>(from, to, n, len, at, first); return;
    case 16: DealWidth<16>(from, to, n, len, at, first); return;
    case 20: DealWidth<20>(from, to, n, len, at, first); return;
    case 24: DealWidth<24>(from, to, n, len, at, first); return;
    case 32: DealWidth<32>(from, to, n, len, at, first); return;
    default: DealWidth<0>(from, to, n, len, at, first); return;
  }
}

// Move mode for many short records with a memcmp key of 1 to 8 bytes: a
// least significant byte first radix sort of the records themselves, a
// stable pass per key byte in which the records differ (last key byte
// first), through scratch room for the whole bin.  Records of equal keys
// keep their input order: the order of the entry sort, without building
// entries and gathering the records through them.  A bin in key order is
// left as it is.  False (nothing changed) when the scratch memory cannot be
// had.
bool RadixMove(char* base, size_t n, size_t len, size_t keylen) {
  uint64_t prev = Prefix(base, keylen);
  size_t i = 1;
  for (; i < n; i++) {
    const uint64_t p = Prefix(base + i * len, keylen);
    if (p < prev) break;
    prev = p;
  }
  if (i == n) return true;
  Scratch s;
  if (!s.Get(n * len)) return false;
  auto* count = (size_t*)calloc(keylen * 256, sizeof(size_t));
  if (!count) {
    s.Put();
    return false;
  }
  for (i = 0; i < n; i++) {
    const auto* r = (const unsigned char*)base + i * len;
    for (size_t b = 0; b < keylen; b++) count[b * 256 + r[b]]++;
  }
  char* from = base;
  char* to = (char*)s.p;
  for (size_t b = keylen; b-- > 0;) {
    size_t* c = count + b * 256;
    if (c[(unsigned char)from[b]] == n) continue;
    size_t at = 0;
    for (int v = 0; v < 256; v++) {
      const size_t k = c[v];
      c[v] = at;
      at += k;
    }
    Deal(from, to, n, len, b, c);
    std::swap(from, to);
  }
  if (from != base) memcpy(base, from, n * len);
  free(count);
  s.Put();
  return true;
}

// The entry sort of a bin in move mode; false when no scratch memory can be
// had (the caller sorts by heap).
bool EntrySortMove(char* base, size_t n, size_t len, size_t keylen, skb_cmp_t cmp, const int* interrupt) {
  if (cmp == memcmp && keylen >= 1 && keylen <= 8 && len <= kRadixMoveMaxLen && n >= kRadixMin &&
      RadixMove(base, n, len, keylen))
    return true;
  Scratch s;
  // Short records are gathered (room for the whole bin after the entries);
  // without that room, or for longer records, the cycles need one record.
  bool gather = len <= kGatherMaxLen && s.Get(n * sizeof(Ent) + n * len);
  if (!gather && !s.Get(n * sizeof(Ent) + len)) return false;
  Ent* e = (Ent*)s.p;
  for (size_t i = 0; i < n; i++) e[i].ref = i;
  const bool reordered = SortEntries(e, n, base, len, keylen, cmp, interrupt);
  char* rest = (char*)s.p + n * sizeof(Ent);
  if (!reordered) {
    // Nothing moves.
  } else if (gather) {
    Gather(e, n, base, len, rest);
    memcpy(base, rest, n * len);
  } else {
    Permute(e, n, base, len, rest);
  }
  s.Put();
  return true;
}

bool Stopped(const int* interrupt) {
  return interrupt && __atomic_load_n(interrupt, __ATOMIC_RELAXED) != 0;
}

// The heapsort shared by every routine.  Records are numbered from 1; the
// children of record i are 2i and 2i + 1.  Ops gives Cmp(a, b), Swap(a, b),
// Save(a) (puts a record aside), Move(dst, src), CmpSaved(a) (record a
// against the one put aside) and Restore(dst).  kSwapEqual: the sift-up of
// the second phase also passes parents whose key equals the record's.
template <bool kSwapEqual, class Ops>
void HeapSort(Ops& o, int n, const int* interrupt) {
  // Heap building: sift each inner record down.
  for (int k = n / 2; k >= 1; k--) {
    if (Stopped(interrupt)) return;
    int i = k;
    while (2 * i <= n) {
      int j = 2 * i;
      if (j + 1 <= n && o.Cmp(j + 1, j) > 0) j++;
      if (o.Cmp(i, j) > 0) break;
      o.Swap(i, j);
      i = j;
    }
  }
  // Sorting down: the largest goes to the end; the record taken from there
  // sinks along the path of larger children to a leaf and rises again.
  for (int m = n; m >= 2; m--) {
    o.Swap(1, m);
    if (Stopped(interrupt)) return;
    int h = m - 1;
    o.Save(1);
    int pos = 1;
    while (2 * pos <= h) {
      int j = 2 * pos;
      if (j + 1 <= h && o.Cmp(j + 1, j) > 0) j++;
      o.Move(pos, j);
      pos = j;
    }
    while (pos > 1) {
      int parent = pos / 2;
      int c = o.CmpSaved(parent);
      if (kSwapEqual ? c > 0 : c >= 0) break;
      o.Move(pos, parent);
      pos = parent;
    }
    o.Restore(pos);
  }
}

// Records of any length, moved through one buffer.
struct AnyRecs {
  char* base;
  size_t len;
  size_t keylen;
  skb_cmp_t cmp;
  char* tmp;
  char* At(int i) const { return base + (size_t)(i - 1) * len; }
  int Cmp(int a, int b) const { return cmp(At(a), At(b), keylen); }
  int CmpSaved(int a) const { return cmp(At(a), tmp, keylen); }
  void Swap(int a, int b) {
    memcpy(tmp, At(a), len);
    memcpy(At(a), At(b), len);
    memcpy(At(b), tmp, len);
  }
  void Save(int a) { memcpy(tmp, At(a), len); }
  void Move(int dst, int src) { memcpy(At(dst), At(src), len); }
  void Restore(int dst) { memcpy(At(dst), tmp, len); }
};

// Records of exactly N bytes: the fixed-size copies become word moves.
template <size_t N>
struct WidthRecs {
  char* base;
  size_t keylen;
  skb_cmp_t cmp;
  unsigned char tmp[N];
  char* At(int i) const { return base + (size_t)(i - 1) * N; }
  int Cmp(int a, int b) const { return cmp(At(a), At(b), keylen); }
  int CmpSaved(int a) const { return cmp(At(a), tmp, keylen); }
  void Swap(int a, int b) {
    unsigned char t[N];
    memcpy(t, At(a), N);
    memcpy(At(a), At(b), N);
    memcpy(At(b), t, N);
  }
  void Save(int a) { memcpy(tmp, At(a), N); }
  void Move(int dst, int src) { memcpy(At(dst), At(src), N); }
  void Restore(int dst) { memcpy(At(dst), tmp, N); }
};

// Pointers to records; the records stay where they are.
struct PtrRecs {
  char** p;
  size_t keylen;
  skb_cmp_t cmp;
  char* tmp;
  int Cmp(int a, int b) const { return cmp(p[a - 1], p[b - 1], keylen); }
  int CmpSaved(int a) const { return cmp(p[a - 1], tmp, keylen); }
  void Swap(int a, int b) {
    char* t = p[a - 1];
    p[a - 1] = p[b - 1];
    p[b - 1] = t;
  }
  void Save(int a) { tmp = p[a - 1]; }
  void Move(int dst, int src) { p[dst - 1] = p[src - 1]; }
  void Restore(int dst) { p[dst - 1] = tmp; }
};

// The builder's geometry, checked: 0, or 0x80000406 for a builder that
// cannot compare or whose key does not lie inside its record.
int Geometry(const SKB_KEY* skb, size_t* keylen, size_t* reclen) {
  if (!skb || !skb->mt.cmp) return SR_RC_BADREQ;
  int32_t k = skb->info.totkeylen;
  int32_t r = skb->info.reclen;
  if (r < 1 || k < 0 || k > r) return SR_RC_BADREQ;
  *keylen = (size_t)k;
  *reclen = (size_t)r;
  return 0;
}

template <size_t N>
int WidthSort(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt) {
  size_t keylen = 0, reclen = 0;
  int rc = Geometry(skb, &keylen, &reclen);
  if (rc != 0) return rc;
  if (reclen != N) return SR_RC_BADREQ;
  if (maxrec < 2 || !inptr || Stopped(interrupt)) return 0;
  if (EntrySortMove((char*)inptr, (size_t)maxrec, N, keylen, skb->mt.cmp, interrupt)) return 0;
  WidthRecs<N> o;
  o.base = (char*)inptr;
  o.keylen = keylen;
  o.cmp = skb->mt.cmp;
  HeapSort<true>(o, maxrec, interrupt);
  return 0;
}

}  // namespace

extern "C" {

int srhsort(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt) {
  size_t keylen = 0, reclen = 0;
  int rc = Geometry(skb, &keylen, &reclen);
  if (rc != 0) return rc;
  if (maxrec < 2 || !inptr || Stopped(interrupt)) return 0;
  if (EntrySortMove((char*)inptr, (size_t)maxrec, reclen, keylen, skb->mt.cmp, interrupt)) return 0;
  AnyRecs o;
  o.base = (char*)inptr;
  o.len = reclen;
  o.keylen = keylen;
  o.cmp = skb->mt.cmp;
  o.tmp = (char*)malloc(reclen);
  if (!o.tmp) return SR_RC_NOMEM;
  HeapSort<false>(o, maxrec, interrupt);
  free(o.tmp);
  return 0;
}

int srhsrt8(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt) {
  return WidthSort<8>(skb, inptr, maxrec, interrupt);
}
int srhsr12(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt) {
  return WidthSort<12>(skb, inptr, maxrec, interrupt);
}
int srhsr16(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt) {
  return WidthSort<16>(skb, inptr, maxrec, interrupt);
}
int srhsr20(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt) {
  return WidthSort<20>(skb, inptr, maxrec, interrupt);
}
int srhsr24(SKB_KEY* skb, void* inptr, int maxrec, int* interrupt) {
  return WidthSort<24>(skb, inptr, maxrec, interrupt);
}

int srhsorp(SKB_KEY* skb, void* inptr, int maxrec, char** records, int* interrupt) {
  size_t keylen = 0, reclen = 0;
  int rc = Geometry(skb, &keylen, &reclen);
  if (rc != 0) return rc;
  if (maxrec < 1 || !inptr || !records) return 0;
  // Every pointer is set before the heap is built, so a stop leaves a
  // permutation of valid pointers.
  char* base = (char*)inptr;
  for (int i = 0; i < maxrec; i++) records[i] = base + (size_t)i * reclen;
  if (maxrec < 2 || Stopped(interrupt)) return 0;
  Scratch s;
  if (s.Get((size_t)maxrec * sizeof(Ent))) {
    Ent* e = (Ent*)s.p;
    for (int i = 0; i < maxrec; i++) e[i].ref = (uintptr_t)records[i];
    SortEntries(e, (size_t)maxrec, nullptr, 0, keylen, skb->mt.cmp, interrupt);
    for (int i = 0; i < maxrec; i++) records[i] = (char*)e[i].ref;
    s.Put();
    return 0;
  }
  PtrRecs o;
  o.p = records;
  o.keylen = keylen;
  o.cmp = skb->mt.cmp;
  o.tmp = nullptr;
  HeapSort<false>(o, maxrec, interrupt);
  return 0;
}

int zisint(double x) { return x == floor(x) ? 1 : 0; }

}  // extern "C"
