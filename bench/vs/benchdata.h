// The benchmark data, described once and made by one seeded generator that
// our side and every peer's side share: data sets of table-like rows, the
// operation mix of the pool benchmark, and a checksum of byte streams that
// does not depend on how the stream is cut into buffers.
//
// Every value is a function of (seed, row number, column): a row range can
// be made on its own, in any order, by any program, and comes out the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace benchdata {

// ------------------------------------------------------------ data sets
enum class Dist {
  kRowNumber,  // numeric: the row number, from 1
  kUniform,    // numeric: integer in [lo, hi]
  kCents,      // numeric: integer in [lo, hi] divided by 100
  kSkewed,     // numeric: integer in [lo, hi], small values far more often
  kWord,       // character: one word of the vocabulary, blank padded
  kChoice,     // character: one of `hi` words, the first ones more often
  kCode,       // character: random upper-case letters and digits, full width
  kSparse,     // character: blank in 70 of 100 rows, else two words
};

struct Column {
  const char* name;
  bool numeric;  // an 8-byte double in host order; else blank-padded characters
  int width;
  Dist dist;
  int64_t lo, hi;
};

struct Dataset {
  const char* name;
  int64_t rows;  // at scale 1
  uint64_t seed;
  int ncols;
  const Column* cols;
  int rowlen;  // sum of the widths
};

// "rows100": 10 million rows of 100 bytes at scale 1 (about 1 GB).
extern const Dataset kRows100;

// The data set of that name, or null.
const Dataset* FindDataset(const char* name);

// Rows at a scale: at least 1.
int64_t ScaledRows(const Dataset& ds, double scale);

// Writes row `row` (counted from 1) of the data set with this seed into out
// (rowlen bytes).
void MakeRow(const Dataset& ds, uint64_t seed, int64_t row, unsigned char* out);

// Value of a numeric column of a row, as MakeRow stores it.
double NumValue(const Dataset& ds, uint64_t seed, int64_t row, int col);

// The rows of a data set as one byte stream, filled into buffers of any
// size.
class RowStream {
 public:
  RowStream(const Dataset& ds, uint64_t seed, int64_t rows);
  // Fills up to n bytes; returns how many (0 at the end).
  size_t Fill(unsigned char* buf, size_t n);
  int64_t total() const { return total_; }

 private:
  const Dataset& ds_;
  uint64_t seed_;
  int64_t rows_;
  int64_t next_ = 1;  // next row to make
  int64_t total_;
  unsigned char part_[256];
  int partoff_ = 0, partlen_ = 0;
};

// ------------------------------------------------------------ checksum
// A 64-bit checksum of a byte stream: the same whatever the buffer sizes.
class Checksum {
 public:
  void Add(const void* data, size_t n);
  uint64_t Value() const;
  uint64_t bytes() const { return bytes_; }

 private:
  void Word(uint64_t w);
  uint64_t lane_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                       0x082EFA98EC4E6C89ull};
  uint64_t bytes_ = 0;
  unsigned char carry_[8];
  int ncarry_ = 0;
};

// ------------------------------------------------------------ random numbers
// Counter-based: the number for (seed, a, b) needs no state.
inline uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}
inline uint64_t Rand(uint64_t seed, uint64_t a, uint64_t b) {
  return Mix(seed * 0x9E3779B97F4A7C15ull + Mix(a + 0x632BE59BD9B4E019ull) + b * 0xD6E8FEB86659FD93ull);
}

// A small sequential generator for streams of decisions (the pool mix).
struct Sequence {
  uint64_t s;
  explicit Sequence(uint64_t seed) : s(Mix(seed + 0x9E3779B97F4A7C15ull)) {}
  uint64_t Next() {
    s += 0x9E3779B97F4A7C15ull;
    return Mix(s);
  }
};

// ------------------------------------------------------------ pool mix
// The allocate, resize and free mix of the pool benchmark: operations on a
// fixed set of slots; an empty slot is allocated, a live one resized (one
// time in four) or freed.  Sizes run from 16 to 4096 bytes, small ones most
// often.
struct PoolOp {
  enum Kind { kAlloc, kResize, kFree } kind;
  uint32_t slot;
  uint32_t size;  // new size for kAlloc and kResize
};

constexpr uint32_t kPoolSlots = 1024;
constexpr uint64_t kPoolSeed = 0x5EED0001;

// Size drawn from the benchmark's distribution (16..4096).
inline uint32_t PoolSize(uint64_t r) {
  uint32_t pick = (uint32_t)(r % 100);
  uint64_t v = r >> 8;
  if (pick < 75) return 16 + (uint32_t)(v % 241);    // 16..256
  if (pick < 95) return 257 + (uint32_t)(v % 768);   // 257..1024
  return 1025 + (uint32_t)(v % 3072);                // 1025..4096
}

// Decides the next operation given whether the chosen slot is live.
// Callers draw r from their Sequence and look the slot up themselves.
inline uint32_t PoolSlot(uint64_t r) { return (uint32_t)(r % kPoolSlots); }
inline PoolOp PoolNext(uint64_t r, bool live) {
  PoolOp op;
  op.slot = PoolSlot(r);
  uint64_t r2 = Mix(r);
  if (!live) {
    op.kind = PoolOp::kAlloc;
    op.size = PoolSize(r2);
  } else if ((r2 & 3) == 0) {
    op.kind = PoolOp::kResize;
    op.size = PoolSize(r2 >> 2);
  } else {
    op.kind = PoolOp::kFree;
    op.size = 0;
  }
  return op;
}

// ------------------------------------------------------------ text forms
// One row as a CSV line (numbers in the shortest form that reads back the
// same, characters without their trailing blanks); returns the length.
size_t RowCsv(const Dataset& ds, const unsigned char* row, char* out, size_t room);

}  // namespace benchdata
