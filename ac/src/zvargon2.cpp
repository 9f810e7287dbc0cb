// Argon2id, version 0x13 (see zvargon2.h): BLAKE2b, the initial hash H0,
// the variable-length hash H', the memory filled pass by pass and slice by
// slice (the first half of the first pass with data-independent
// addresses, the rest with data-dependent ones) and the BlaMka compression
// G, in portable code and with SSSE3.
#include "zvargon2.h"

#include <immintrin.h>
#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace zorv {

namespace {

// ------------------------------------------------------------ BLAKE2b

constexpr uint64_t kBlakeIv[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                  0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                  0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

constexpr uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);  // the host is little-endian, as the hash's words are
  return v;
}

void Store32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

// BLAKE2b without a key, for outputs of 1 to 64 bytes.
class Blake2b {
 public:
  explicit Blake2b(size_t outlen) : outlen_(outlen) {
    memcpy(h_, kBlakeIv, sizeof h_);
    h_[0] ^= 0x01010000ULL ^ (uint64_t)outlen;
  }
  ~Blake2b() { explicit_bzero(buf_, sizeof buf_); }

  void Update(const void* data, size_t len) {
    const unsigned char* in = static_cast<const unsigned char*>(data);
    while (len > 0) {
      // A full buffer is compressed only once more bytes follow: the last
      // block is the final one.
      if (fill_ == sizeof buf_) {
        Count(fill_);
        Compress(false);
        fill_ = 0;
      }
      size_t n = sizeof buf_ - fill_ < len ? sizeof buf_ - fill_ : len;
      memcpy(buf_ + fill_, in, n);
      fill_ += n;
      in += n;
      len -= n;
    }
  }
  void Update32(uint32_t v) {
    unsigned char b[4];
    Store32(b, v);
    Update(b, 4);
  }
  void Final(unsigned char* out) {
    Count(fill_);
    memset(buf_ + fill_, 0, sizeof buf_ - fill_);
    Compress(true);
    unsigned char full[64];
    memcpy(full, h_, sizeof full);
    memcpy(out, full, outlen_);
    explicit_bzero(full, sizeof full);
    explicit_bzero(h_, sizeof h_);
  }

 private:
  void Count(size_t n) {
    t_[0] += n;
    if (t_[0] < n) ++t_[1];
  }
  void Compress(bool last) {
    uint64_t m[16], v[16];
    for (int i = 0; i < 16; ++i) m[i] = Load64(buf_ + 8 * i);
    for (int i = 0; i < 8; ++i) {
      v[i] = h_[i];
      v[i + 8] = kBlakeIv[i];
    }
    v[12] ^= t_[0];
    v[13] ^= t_[1];
    if (last) v[14] = ~v[14];
    auto g = [&](int a, int b, int c, int d, uint64_t x, uint64_t y) {
      v[a] = v[a] + v[b] + x;
      v[d] = Rotr(v[d] ^ v[a], 32);
      v[c] = v[c] + v[d];
      v[b] = Rotr(v[b] ^ v[c], 24);
      v[a] = v[a] + v[b] + y;
      v[d] = Rotr(v[d] ^ v[a], 16);
      v[c] = v[c] + v[d];
      v[b] = Rotr(v[b] ^ v[c], 63);
    };
    for (const uint8_t* s : kSigma) {
      g(0, 4, 8, 12, m[s[0]], m[s[1]]);
      g(1, 5, 9, 13, m[s[2]], m[s[3]]);
      g(2, 6, 10, 14, m[s[4]], m[s[5]]);
      g(3, 7, 11, 15, m[s[6]], m[s[7]]);
      g(0, 5, 10, 15, m[s[8]], m[s[9]]);
      g(1, 6, 11, 12, m[s[10]], m[s[11]]);
      g(2, 7, 8, 13, m[s[12]], m[s[13]]);
      g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
    explicit_bzero(m, sizeof m);
    explicit_bzero(v, sizeof v);
  }

  uint64_t h_[8];
  uint64_t t_[2] = {0, 0};
  unsigned char buf_[128];
  size_t fill_ = 0;
  size_t outlen_;
};

// H': a hash of any length of LE32(out_len) || in.
void HashLong(unsigned char* out, size_t out_len, const void* in, size_t in_len) {
  if (out_len <= 64) {
    Blake2b b(out_len);
    b.Update32((uint32_t)out_len);
    b.Update(in, in_len);
    b.Final(out);
    return;
  }
  // The first 32 bytes of each of r 64-byte hashes, each of the one
  // before, then a last hash of the bytes still missing.
  size_t r = (out_len + 31) / 32 - 2;
  unsigned char v[64];
  Blake2b first(64);
  first.Update32((uint32_t)out_len);
  first.Update(in, in_len);
  first.Final(v);
  memcpy(out, v, 32);
  for (size_t i = 1; i < r; ++i) {
    Blake2b next(64);
    next.Update(v, 64);
    next.Final(v);
    memcpy(out + 32 * i, v, 32);
  }
  Blake2b last(out_len - 32 * r);
  last.Update(v, 64);
  last.Final(out + 32 * r);
  explicit_bzero(v, sizeof v);
}

// ------------------------------------------------------------ compression

constexpr size_t kBlockWords = 128;
constexpr size_t kBlockBytes = 1024;
constexpr uint32_t kSlices = 4;
constexpr uint32_t kAddressesInBlock = 128;
constexpr uint32_t kVersion = 0x13;
constexpr uint32_t kTypeId = 2;  // Argon2id

struct alignas(64) Block {
  uint64_t v[kBlockWords];
};

// next = G(prev, ref), or next ^= G(prev, ref) on passes after the first.
using FillFn = void (*)(const Block* prev, const Block* ref, Block* next, bool xor_into);

struct Shape {
  uint32_t passes;
  uint32_t lanes;
  uint32_t blocks;       // m': a multiple of 4 lanes
  uint32_t lane_blocks;  // q
  uint32_t segment;      // q / 4
};

// The index in the reference lane of the block that the block at `index`
// of this segment takes, from J1 (the low half of its pseudo-random word).
uint32_t ReferenceIndex(const Shape& s, uint32_t pass, uint32_t slice, uint32_t index, uint32_t j1,
                        bool same_lane) {
  // The blocks that may be referred to: those of the lane (or of the other
  // lane's finished segments) before this one, less the block just before
  // (in another lane: less the last one when this is a segment's first).
  uint64_t area;
  if (pass == 0) {
    if (slice == 0)
      area = index - 1;
    else if (same_lane)
      area = (uint64_t)slice * s.segment + index - 1;
    else
      area = (uint64_t)slice * s.segment - (index == 0 ? 1 : 0);
  } else {
    if (same_lane)
      area = (uint64_t)s.lane_blocks - s.segment + index - 1;
    else
      area = (uint64_t)s.lane_blocks - s.segment - (index == 0 ? 1 : 0);
  }
  uint64_t x = (uint64_t)j1 * j1 >> 32;
  uint64_t relative = area - 1 - (area * x >> 32);
  uint64_t start = (pass != 0 && slice != kSlices - 1) ? (uint64_t)(slice + 1) * s.segment : 0;
  return (uint32_t)((start + relative) % s.lane_blocks);
}

// The reference block of the segment's block `index`, picked by `word`.
const Block* Reference(const Shape& s, const Block* mem, uint32_t pass, uint32_t slice, uint32_t lane,
                       uint32_t index, uint64_t word) {
  uint32_t ref_lane = (uint32_t)((word >> 32) % s.lanes);
  if (pass == 0 && slice == 0) ref_lane = lane;
  uint32_t ref = ReferenceIndex(s, pass, slice, index, (uint32_t)word, ref_lane == lane);
  return &mem[(uint64_t)ref_lane * s.lane_blocks + ref];
}

inline uint64_t BlaMka(uint64_t x, uint64_t y) { return x + y + 2 * (uint64_t)(uint32_t)x * (uint32_t)y; }

inline void Gb(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) {
  a = BlaMka(a, b);
  d = Rotr(d ^ a, 32);
  c = BlaMka(c, d);
  b = Rotr(b ^ c, 24);
  a = BlaMka(a, b);
  d = Rotr(d ^ a, 16);
  c = BlaMka(c, d);
  b = Rotr(b ^ c, 63);
}

// The permutation P on 16 words.
inline void Permute(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t& v4, uint64_t& v5,
                    uint64_t& v6, uint64_t& v7, uint64_t& v8, uint64_t& v9, uint64_t& v10, uint64_t& v11,
                    uint64_t& v12, uint64_t& v13, uint64_t& v14, uint64_t& v15) {
  Gb(v0, v4, v8, v12);
  Gb(v1, v5, v9, v13);
  Gb(v2, v6, v10, v14);
  Gb(v3, v7, v11, v15);
  Gb(v0, v5, v10, v15);
  Gb(v1, v6, v11, v12);
  Gb(v2, v7, v8, v13);
  Gb(v3, v4, v9, v14);
}

// The block as 8 rows of 8 16-byte registers: P on each row (16 words in a
// row), then on each column (the two words 2c, 2c+1 of every row).
void FillPortable(const Block* prev, const Block* ref, Block* next, bool xor_into) {
  Block r, t;
  for (size_t i = 0; i < kBlockWords; ++i) {
    r.v[i] = prev->v[i] ^ ref->v[i];
    t.v[i] = xor_into ? r.v[i] ^ next->v[i] : r.v[i];
  }
  uint64_t* v = r.v;
  for (size_t k = 0; k < 8; ++k) {
    uint64_t* w = v + 16 * k;
    Permute(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]);
  }
  for (size_t k = 0; k < 8; ++k) {
    uint64_t* w = v + 2 * k;
    Permute(w[0], w[1], w[16], w[17], w[32], w[33], w[48], w[49], w[64], w[65], w[80], w[81], w[96], w[97],
            w[112], w[113]);
  }
  for (size_t i = 0; i < kBlockWords; ++i) next->v[i] = t.v[i] ^ r.v[i];
}

// With SSSE3, a row (or a column) in eight 128-bit registers of two words.
// Two AVX2 forms were tried on this machine's processors (AMD EPYC of the
// first generation, which do 256-bit operations in two halves): a row in
// four 256-bit registers, with lane-crossing permutes, took about 1.2
// times as long; two rows at once, one in each half, took as long as this.
#define RYXO_SSSE3 __attribute__((target("ssse3")))
#define RYXO_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

RYXO_SSSE3_INLINE __m128i BlaMka2(__m128i x, __m128i y) {
  __m128i p = _mm_mul_epu32(x, y);
  return _mm_add_epi64(_mm_add_epi64(x, y), _mm_add_epi64(p, p));
}

// The four column mixings of P on two lanes of two registers each.
RYXO_SSSE3_INLINE void Gb2(__m128i& a0, __m128i& a1, __m128i& b0, __m128i& b1, __m128i& c0, __m128i& c1,
                           __m128i& d0, __m128i& d1) {
  const __m128i rot24 = _mm_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  const __m128i rot16 = _mm_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  a0 = BlaMka2(a0, b0);
  a1 = BlaMka2(a1, b1);
  d0 = _mm_shuffle_epi32(_mm_xor_si128(d0, a0), _MM_SHUFFLE(2, 3, 0, 1));
  d1 = _mm_shuffle_epi32(_mm_xor_si128(d1, a1), _MM_SHUFFLE(2, 3, 0, 1));
  c0 = BlaMka2(c0, d0);
  c1 = BlaMka2(c1, d1);
  b0 = _mm_shuffle_epi8(_mm_xor_si128(b0, c0), rot24);
  b1 = _mm_shuffle_epi8(_mm_xor_si128(b1, c1), rot24);
  a0 = BlaMka2(a0, b0);
  a1 = BlaMka2(a1, b1);
  d0 = _mm_shuffle_epi8(_mm_xor_si128(d0, a0), rot16);
  d1 = _mm_shuffle_epi8(_mm_xor_si128(d1, a1), rot16);
  c0 = BlaMka2(c0, d0);
  c1 = BlaMka2(c1, d1);
  b0 = _mm_xor_si128(b0, c0);
  b1 = _mm_xor_si128(b1, c1);
  b0 = _mm_xor_si128(_mm_srli_epi64(b0, 63), _mm_add_epi64(b0, b0));
  b1 = _mm_xor_si128(_mm_srli_epi64(b1, 63), _mm_add_epi64(b1, b1));
}

// x0 = (w0, w1), x1 = (w2, w3) become (w1, w2), (w3, w0).
RYXO_SSSE3_INLINE void RotateWord(__m128i& x0, __m128i& x1) {
  __m128i t = _mm_alignr_epi8(x1, x0, 8);
  x1 = _mm_alignr_epi8(x0, x1, 8);
  x0 = t;
}

// P on v0..v15 held as a0 = (v0, v1), a1 = (v2, v3), b0 = (v4, v5) ...
// d1 = (v14, v15): the columns, then the diagonals brought into columns
// (b turned by one word, c by two, d by three) and back.
RYXO_SSSE3_INLINE void Permute2(__m128i& a0, __m128i& a1, __m128i& b0, __m128i& b1, __m128i& c0, __m128i& c1,
                                __m128i& d0, __m128i& d1) {
  Gb2(a0, a1, b0, b1, c0, c1, d0, d1);
  RotateWord(b0, b1);
  std::swap(c0, c1);
  RotateWord(d0, d1);
  std::swap(d0, d1);
  Gb2(a0, a1, b0, b1, c0, c1, d0, d1);
  RotateWord(b0, b1);
  std::swap(b0, b1);
  std::swap(c0, c1);
  RotateWord(d0, d1);
}

// The block as 64 registers of 2 words, 8 a row; column c is register c
// of every row.
RYXO_SSSE3 void FillSsse3(const Block* prev, const Block* ref, Block* next, bool xor_into) {
  __m128i r[64], t[64];
  const __m128i* p = reinterpret_cast<const __m128i*>(prev->v);
  const __m128i* q = reinterpret_cast<const __m128i*>(ref->v);
  __m128i* n = reinterpret_cast<__m128i*>(next->v);
  for (int i = 0; i < 64; ++i) {
    r[i] = _mm_xor_si128(_mm_load_si128(p + i), _mm_load_si128(q + i));
    t[i] = xor_into ? _mm_xor_si128(r[i], _mm_load_si128(n + i)) : r[i];
  }
  for (int row = 0; row < 8; ++row) {
    __m128i* w = r + 8 * row;
    Permute2(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
  }
  for (int c = 0; c < 8; ++c) {
    __m128i* w = r + c;
    Permute2(w[0], w[8], w[16], w[24], w[32], w[40], w[48], w[56]);
  }
  for (int i = 0; i < 64; ++i) _mm_store_si128(n + i, _mm_xor_si128(r[i], t[i]));
}

bool HaveSsse3() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}

// ------------------------------------------------------------ work areas

struct Area {
  void* base = nullptr;
  size_t bytes = 0;
};

// The kept areas.  Never destroyed: a detached login thread may still be
// computing while the process ends.
struct Kept {
  std::mutex mu;
  std::vector<Area> free;
  size_t limit = kArgon2KeptAreas;
};

Kept& KeptAreas() {
  static Kept* k = new Kept;
  return *k;
}

bool TakeArea(size_t bytes, Area* out) {
  Kept& k = KeptAreas();
  {
    std::lock_guard<std::mutex> lock(k.mu);
    for (size_t i = 0; i < k.free.size(); ++i)
      if (k.free[i].bytes == bytes) {
        *out = k.free[i];
        k.free.erase(k.free.begin() + (long)i);
        return true;
      }
  }
  // Aligned to 2 MiB and offered huge pages: the blocks referred to are
  // spread over the whole area, and in small pages most of them missed
  // the address cache.
  constexpr size_t kHuge = 2 << 20;
  size_t span = bytes + kHuge;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (start + kHuge - 1) & ~(uintptr_t)(kHuge - 1);
  if (aligned > start) munmap(p, aligned - start);
  size_t tail = start + span - (aligned + bytes);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  // Not handed to child processes: the parent starts a worker for each
  // login, and a kept area shared with a child until its exec would take
  // a copy-on-write fault on every page at its next use.
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_DONTFORK);
  out->base = reinterpret_cast<void*>(aligned);
  out->bytes = bytes;
  return true;
}

// Wipes and keeps the area when there is room, else gives it back (the
// system hands out no page unwiped).
void GiveArea(const Area& a) {
  Kept& k = KeptAreas();
  if (a.bytes <= (size_t)kArgon2KeptAreaMaxKib * 1024) {
    explicit_bzero(a.base, a.bytes);
    std::lock_guard<std::mutex> lock(k.mu);
    if (k.free.size() < k.limit) {
      k.free.push_back(a);
      return;
    }
  }
  munmap(a.base, a.bytes);
}

// ------------------------------------------------------------ filling

void NextAddresses(FillFn fill, const Block& zero, Block* input, Block* addresses) {
  ++input->v[6];
  fill(&zero, input, addresses, false);
  fill(&zero, addresses, addresses, false);
}

void FillSegment(FillFn fill, const Shape& s, Block* mem, uint32_t pass, uint32_t slice, uint32_t lane) {
  // Argon2id: data-independent addresses in the first two slices of the
  // first pass.
  bool independent = pass == 0 && slice < kSlices / 2;
  Block zero{}, input{}, addresses{};
  if (independent) {
    input.v[0] = pass;
    input.v[1] = lane;
    input.v[2] = slice;
    input.v[3] = s.blocks;
    input.v[4] = s.passes;
    input.v[5] = kTypeId;
  }
  uint32_t first = 0;
  if (pass == 0 && slice == 0) {
    first = 2;  // the lane's first two blocks are made from H0
    if (independent) NextAddresses(fill, zero, &input, &addresses);
  }
  uint64_t cur = (uint64_t)lane * s.lane_blocks + (uint64_t)slice * s.segment + first;
  uint64_t prev = cur % s.lane_blocks == 0 ? cur + s.lane_blocks - 1 : cur - 1;
  for (uint32_t i = first; i < s.segment; ++i, ++cur, ++prev) {
    if (cur % s.lane_blocks == 1) prev = cur - 1;
    uint64_t word;
    if (independent) {
      if (i % kAddressesInBlock == 0) NextAddresses(fill, zero, &input, &addresses);
      word = addresses.v[i % kAddressesInBlock];
    } else {
      word = mem[prev].v[0];
    }
    fill(&mem[prev], Reference(s, mem, pass, slice, lane, i, word), &mem[cur], pass != 0);
  }
  explicit_bzero(&addresses, sizeof addresses);
}

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

}  // namespace

bool Argon2PathAvailable(Argon2Path path) {
  switch (path) {
    case Argon2Path::kSsse3:
      return HaveSsse3();
    default:
      return true;
  }
}

const char* Argon2BestPathName() { return HaveSsse3() ? "ssse3" : "portable"; }

bool Argon2idTag(const Argon2Input& in, unsigned char* tag, size_t tag_len, std::string* why, Argon2Path path) {
  if (in.lanes < 1 || in.lanes > kArgon2MaxLanes)
    return Fail(why, "Argon2id: " + std::to_string(in.lanes) + " lanes (1 to " + std::to_string(kArgon2MaxLanes) + ")");
  if (in.time < 1) return Fail(why, "Argon2id: no pass (at least 1)");
  if (in.memory_kib < 8ULL * in.lanes)
    return Fail(why, "Argon2id: " + std::to_string(in.memory_kib) + " KiB of memory for " + std::to_string(in.lanes) +
                         " lanes (at least 8 KiB a lane)");
  if (tag_len < kArgon2MinTag || tag_len > 0xFFFFFFFFULL)
    return Fail(why, "Argon2id: a tag of " + std::to_string(tag_len) + " bytes (at least " +
                         std::to_string(kArgon2MinTag) + ")");
  if (in.salt_len < kArgon2MinSalt || in.salt_len > 0xFFFFFFFFULL)
    return Fail(why, "Argon2id: a salt of " + std::to_string(in.salt_len) + " bytes (at least " +
                         std::to_string(kArgon2MinSalt) + ")");
  if (in.password_len > 0xFFFFFFFFULL || in.secret_len > 0xFFFFFFFFULL || in.data_len > 0xFFFFFFFFULL)
    return Fail(why, "Argon2id: an input of 4 GiB or more");
  if (!Argon2PathAvailable(path)) return Fail(why, "Argon2id: this processor lacks the instructions asked for");
  if (path == Argon2Path::kBest) path = HaveSsse3() ? Argon2Path::kSsse3 : Argon2Path::kPortable;
  FillFn fill = path == Argon2Path::kSsse3 ? FillSsse3 : FillPortable;

  Shape s;
  s.passes = in.time;
  s.lanes = in.lanes;
  s.blocks = in.memory_kib / (kSlices * in.lanes) * (kSlices * in.lanes);
  s.lane_blocks = s.blocks / in.lanes;
  s.segment = s.lane_blocks / kSlices;

  // H0: the parameters and inputs, each input after its length.
  unsigned char h0[72];
  {
    Blake2b b(64);
    b.Update32(in.lanes);
    b.Update32((uint32_t)tag_len);
    b.Update32(in.memory_kib);
    b.Update32(in.time);
    b.Update32(kVersion);
    b.Update32(kTypeId);
    b.Update32((uint32_t)in.password_len);
    if (in.password_len) b.Update(in.password, in.password_len);
    b.Update32((uint32_t)in.salt_len);
    b.Update(in.salt, in.salt_len);
    b.Update32((uint32_t)in.secret_len);
    if (in.secret_len) b.Update(in.secret, in.secret_len);
    b.Update32((uint32_t)in.data_len);
    if (in.data_len) b.Update(in.data, in.data_len);
    b.Final(h0);
  }

  size_t bytes = (size_t)s.blocks * kBlockBytes;
  Area area;
  if (!TakeArea(bytes, &area)) {
    explicit_bzero(h0, sizeof h0);
    return Fail(why, "Argon2id: no memory for a work area of " + std::to_string(in.memory_kib) + " KiB");
  }
  Block* mem = static_cast<Block*>(area.base);

  // Each lane's first two blocks: H'(H0 || LE32(0 or 1) || LE32(lane)).
  for (uint32_t lane = 0; lane < s.lanes; ++lane)
    for (uint32_t k = 0; k < 2; ++k) {
      Store32(h0 + 64, k);
      Store32(h0 + 68, lane);
      unsigned char first[kBlockBytes];
      HashLong(first, sizeof first, h0, sizeof h0);
      memcpy(mem[(uint64_t)lane * s.lane_blocks + k].v, first, kBlockBytes);
      explicit_bzero(first, sizeof first);
    }
  explicit_bzero(h0, sizeof h0);

  for (uint32_t pass = 0; pass < s.passes; ++pass)
    for (uint32_t slice = 0; slice < kSlices; ++slice)
      for (uint32_t lane = 0; lane < s.lanes; ++lane) FillSegment(fill, s, mem, pass, slice, lane);

  // The tag: H' of the lanes' last blocks XORed together.
  Block last = mem[s.lane_blocks - 1];
  for (uint32_t lane = 1; lane < s.lanes; ++lane) {
    const Block& b = mem[(uint64_t)lane * s.lane_blocks + s.lane_blocks - 1];
    for (size_t i = 0; i < kBlockWords; ++i) last.v[i] ^= b.v[i];
  }
  HashLong(tag, tag_len, last.v, kBlockBytes);
  explicit_bzero(&last, sizeof last);
  GiveArea(area);
  return true;
}

// ------------------------------------------------------------ encoded form

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void ToBase64(const unsigned char* p, size_t n, std::string* out) {
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | p[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out->push_back(kB64[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out->push_back(kB64[(acc << (6 - bits)) & 63]);
}

int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Unpadded base64 up to the next '$' or the end; the bits left over at
// the end must be zero (one spelling a value).
bool FromBase64(const std::string& s, size_t* at, std::string* out) {
  uint32_t acc = 0;
  int bits = 0;
  size_t i = *at;
  for (; i < s.size() && s[i] != '$'; ++i) {
    int v = B64Value(s[i]);
    if (v < 0) return false;
    acc = (acc << 6) | (uint32_t)v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back((char)((acc >> bits) & 0xFF));
    }
  }
  if (bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return false;
  *at = i;
  return true;
}

bool Literal(const std::string& s, size_t* at, const char* lit) {
  size_t n = strlen(lit);
  if (s.compare(*at, n, lit) != 0) return false;
  *at += n;
  return true;
}

bool Decimal(const std::string& s, size_t* at, uint32_t* out) {
  size_t i = *at;
  uint64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (uint64_t)(s[i] - '0');
    if (v > 0xFFFFFFFFULL) return false;
    ++i;
  }
  if (i == *at || (s[*at] == '0' && i - *at > 1)) return false;
  *out = (uint32_t)v;
  *at = i;
  return true;
}

}  // namespace

std::string Argon2idEncode(const Argon2Input& in, const unsigned char* tag, size_t tag_len) {
  std::string out = "$argon2id$v=19$m=" + std::to_string(in.memory_kib) + ",t=" + std::to_string(in.time) +
                    ",p=" + std::to_string(in.lanes) + "$";
  ToBase64(static_cast<const unsigned char*>(in.salt), in.salt_len, &out);
  out.push_back('$');
  ToBase64(tag, tag_len, &out);
  return out;
}

bool Argon2idDecode(const std::string& s, Argon2Encoded* out, std::string* why) {
  size_t at = 0;
  Argon2Encoded e;
  uint32_t version = 0;
  if (!Literal(s, &at, "$argon2id$")) return Fail(why, "not an Argon2id hash (it begins with \"$argon2id$\")");
  if (!Literal(s, &at, "v=") || !Decimal(s, &at, &version) || version != kVersion || !Literal(s, &at, "$"))
    return Fail(why, "Argon2id hash: version 19 (v=19) expected after \"$argon2id$\"");
  if (!Literal(s, &at, "m=") || !Decimal(s, &at, &e.memory_kib) || !Literal(s, &at, ",t=") ||
      !Decimal(s, &at, &e.time) || !Literal(s, &at, ",p=") || !Decimal(s, &at, &e.lanes) || !Literal(s, &at, "$"))
    return Fail(why, "Argon2id hash: its cost is not \"m=KIB,t=PASSES,p=LANES\"");
  if (!FromBase64(s, &at, &e.salt) || !Literal(s, &at, "$"))
    return Fail(why, "Argon2id hash: the salt is not unpadded base64");
  if (e.salt.size() < kArgon2MinSalt || e.salt.size() > kArgon2MaxEncodedSalt)
    return Fail(why, "Argon2id hash: a salt of " + std::to_string(e.salt.size()) + " bytes (" +
                         std::to_string(kArgon2MinSalt) + " to " + std::to_string(kArgon2MaxEncodedSalt) + ")");
  if (!FromBase64(s, &at, &e.tag) || at != s.size())
    return Fail(why, "Argon2id hash: the tag is not unpadded base64 ending the hash");
  if (e.tag.size() < kArgon2MinTag || e.tag.size() > kArgon2MaxEncodedTag)
    return Fail(why, "Argon2id hash: a tag of " + std::to_string(e.tag.size()) + " bytes (" +
                         std::to_string(kArgon2MinTag) + " to " + std::to_string(kArgon2MaxEncodedTag) + ")");
  *out = std::move(e);
  return true;
}

bool Argon2TagsEqual(const unsigned char* a, const unsigned char* b, size_t n) {
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff = diff | (unsigned char)(a[i] ^ b[i]);
  return diff == 0;
}

void Argon2SetKeptAreas(size_t n) {
  Kept& k = KeptAreas();
  std::vector<Area> drop;
  {
    std::lock_guard<std::mutex> lock(k.mu);
    k.limit = n;
    while (k.free.size() > n) {
      drop.push_back(k.free.back());
      k.free.pop_back();
    }
  }
  for (const Area& a : drop) munmap(a.base, a.bytes);
}

}  // namespace zorv
