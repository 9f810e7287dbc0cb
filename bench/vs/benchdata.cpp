/*
 * Makes reproducible table rows, hashes byte streams and prints rows as CSV. Each random value
 * comes from Rand over the seed, the row and a counter built from the column index, so no
 * generator state passes between rows. MakeRow lays a row out column by column, taking numbers
 * from NumValue and words from a vocabulary built on first use; RowStream::Fill calls it and keeps
 * the tail of a split row for the next call. Checksum likewise carries incomplete words between
 * calls, and RowCsv reads the layout that MakeRow writes.
 */
#include "benchdata.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace benchdata {

namespace {

// The order matters: a column's index goes into Rand, so moving a column changes its values.
const Column kRows100Cols[] = {
    {"id", true, 8, Dist::kRowNumber, 0, 0},
    {"grp", true, 8, Dist::kUniform, 0, 999},
    {"amount", true, 8, Dist::kCents, 0, 1000000},
    {"qty", true, 8, Dist::kSkewed, 1, 100},
    {"name", false, 24, Dist::kWord, 0, 0},
    {"city", false, 16, Dist::kChoice, 0, 32},
    {"code", false, 8, Dist::kCode, 0, 0},
    {"note", false, 20, Dist::kSparse, 0, 0},
};

// The vocabulary: 1024 words of 3 to 12 lower-case letters, the same in
// every data set.
constexpr int kWords = 1024;
struct Vocabulary {
  char text[kWords][13];
  int len[kWords];
  Vocabulary() {
    for (int i = 0; i < kWords; i++) {
      // Counter 0 draws the length and counters 1 and up the letters. The longest word, 12
      // letters, still leaves room for the terminator.
      uint64_t r = Rand(0x766F636162ull, (uint64_t)i, 0);
      int n = 3 + (int)(r % 10);
      for (int k = 0; k < n; k++) text[i][k] = (char)('a' + Rand(0x766F636162ull, (uint64_t)i, 1 + (uint64_t)k) % 26);
      text[i][n] = '\0';
      len[i] = n;
    }
  }
};
const Vocabulary& Vocab() {
  static const Vocabulary v;
  return v;
}

// Uniform in [0, 1).
double Unit(uint64_t r) { return (double)(r >> 11) * (1.0 / 9007199254740992.0); }

// Clips the word at the column's end; with `at` at or past the width it writes nothing. Bytes it
// does not reach keep the caller's blanks.
void PutWord(unsigned char* out, int width, int at, int w) {
  const Vocabulary& v = Vocab();
  int n = v.len[w];
  if (at + n > width) n = width - at;
  if (n > 0) memcpy(out + at, v.text[w], (size_t)n);
}

}  // namespace

// The last number must equal the sum of the widths: 4 * 8 + 24 + 16 + 8 + 20 = 100.
const Dataset kRows100 = {"rows100", 10000000, 0x5EED0100, (int)(sizeof kRows100Cols / sizeof kRows100Cols[0]),
                          kRows100Cols, 100};

const Dataset* FindDataset(const char* name) {
  if (name && strcmp(name, kRows100.name) == 0) return &kRows100;
  return nullptr;
}

int64_t ScaledRows(const Dataset& ds, double scale) {
  // Written as a negation so that a NaN scale also gives 1 row.
  if (!(scale > 0)) return 1;
  double n = std::floor((double)ds.rows * scale);
  if (n < 1) return 1;
  // The cap keeps the conversion to int64_t in range.
  if (n > 4e12) n = 4e12;
  return (int64_t)n;
}

double NumValue(const Dataset& ds, uint64_t seed, int64_t row, int col) {
  const Column& c = ds.cols[col];
  uint64_t r = Rand(seed, (uint64_t)row, (uint64_t)col);
  int64_t span = c.hi - c.lo + 1;
  switch (c.dist) {
    case Dist::kRowNumber:
      return (double)row;
    case Dist::kUniform:
      return (double)(c.lo + (int64_t)(r % (uint64_t)span));
    case Dist::kCents:
      return (double)(c.lo + (int64_t)(r % (uint64_t)span)) / 100.0;
    case Dist::kSkewed: {
      double u = Unit(r);
      // Cubing u favours small values: for qty, u = 0.5 gives k = 12 and the value 13, so about
      // half the rows hold 13 or less.
      int64_t k = (int64_t)((double)span * u * u * u);
      if (k >= span) k = span - 1;
      return (double)(c.lo + k);
    }
    default:
      return 0;
  }
}

void MakeRow(const Dataset& ds, uint64_t seed, int64_t row, unsigned char* out) {
  unsigned char* p = out;
  for (int i = 0; i < ds.ncols; i++) {
    const Column& c = ds.cols[i];
    if (c.numeric) {
      double d = NumValue(ds, seed, row, i);
      memcpy(p, &d, 8);
      // Numeric columns advance by 8 here but by c.width in RowCsv, so their width must be 8.
      p += 8;
      continue;
    }
    memset(p, ' ', (size_t)c.width);
    uint64_t r = Rand(seed, (uint64_t)row, (uint64_t)i);
    switch (c.dist) {
      case Dist::kWord:
        PutWord(p, c.width, 0, (int)(r % kWords));
        break;
      case Dist::kChoice: {
        double u = Unit(r);
        // Squaring favours the first words: with hi = 32, u = 0.5 gives k = 8, so half the rows
        // use words 0 to 7.
        int k = (int)((double)c.hi * u * u);
        if (k >= c.hi) k = (int)c.hi - 1;
        PutWord(p, c.width, 0, k);
        break;
      }
      case Dist::kCode:
        for (int k = 0; k < c.width; k++) {
          // Each character has its own counter. Column 6 uses 385 to 392, clear of the column
          // indexes that serve as counters for the main draws.
          unsigned v = (unsigned)(Rand(seed, (uint64_t)row, (uint64_t)i * 64 + 1 + (uint64_t)k) % 36);
          p[k] = (unsigned char)(v < 26 ? 'A' + v : '0' + (v - 26));
        }
        break;
      case Dist::kSparse:
        if (r % 100 >= 70) {
          // An index needs 10 bits, so the shifts take separate bits of r for the two words. A
          // 12-letter first word puts the second at offset 13, where a width of 20 leaves it 7
          // characters.
          int w1 = (int)((r >> 8) % kWords), w2 = (int)((r >> 20) % kWords);
          PutWord(p, c.width, 0, w1);
          PutWord(p, c.width, Vocab().len[w1] + 1, w2);
        }
        break;
      default:
        break;
    }
    p += c.width;
  }
}

// Keeps a reference to ds, which must outlive the stream. A row must fit in the 256 bytes of
// part_.
RowStream::RowStream(const Dataset& ds, uint64_t seed, int64_t rows)
    : ds_(ds), seed_(seed), rows_(rows), total_(rows * ds.rowlen) {}

size_t RowStream::Fill(unsigned char* buf, size_t n) {
  size_t done = 0;
  // Bytes left from a split row go first. If they fill the buffer, done equals n and neither step
  // below runs, so part_ is not overwritten while it still holds unread bytes.
  if (partoff_ < partlen_) {
    size_t k = (size_t)(partlen_ - partoff_) < n ? (size_t)(partlen_ - partoff_) : n;
    memcpy(buf, part_ + partoff_, k);
    partoff_ += (int)k;
    done += k;
  }
  const size_t rl = (size_t)ds_.rowlen;
  while (done + rl <= n && next_ <= rows_) {
    MakeRow(ds_, seed_, next_++, buf + done);
    done += rl;
  }
  // With 100-byte rows and n = 250, two rows go straight to buf, the third is made in part_, 50
  // bytes are copied and partoff_ = 50 marks where the next call resumes.
  if (done < n && next_ <= rows_) {
    MakeRow(ds_, seed_, next_++, part_);
    partlen_ = (int)rl;
    size_t k = n - done;
    memcpy(buf + done, part_, k);
    partoff_ = (int)k;
    done += k;
  }
  return done;
}

// ------------------------------------------------------------ checksum
namespace {
inline uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

void Checksum::Word(uint64_t w) {
  // The lane follows from the word's position in the stream, so bytes_ must be a multiple of 8
  // here.
  uint64_t& l = lane_[(bytes_ >> 3) & 3];
  l = Rotl((l ^ w) * 0x9E3779B97F4A7C15ull, 31);
  bytes_ += 8;
}

void Checksum::Add(const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (n > 0 && ncarry_ > 0) {
    carry_[ncarry_++] = *p++;
    bytes_++;
    n--;
    if (ncarry_ == 8) {
      uint64_t w;
      memcpy(&w, carry_, 8);
      // Word needs the offset where this word starts: a carry completed at byte 16 goes back to 8
      // and so to lane 1.
      bytes_ -= 8;  // the carried bytes were counted one by one
      Word(w);
      ncarry_ = 0;
    }
  }
  // Whole words; four at a time once the lanes line up.
  while (n >= 8 && (bytes_ & 31) != 0) {
    uint64_t w;
    memcpy(&w, p, 8);
    Word(w);
    p += 8;
    n -= 8;
  }
  // If bytes_ is still off a 32-byte boundary, fewer than 8 bytes remain and the loop is skipped.
  // Otherwise w[0] belongs to lane 0, and the result matches four calls of Word.
  uint64_t a = lane_[0], b = lane_[1], c = lane_[2], d = lane_[3];
  while (n >= 32) {
    uint64_t w[4];
    memcpy(w, p, 32);
    a = Rotl((a ^ w[0]) * 0x9E3779B97F4A7C15ull, 31);
    b = Rotl((b ^ w[1]) * 0x9E3779B97F4A7C15ull, 31);
    c = Rotl((c ^ w[2]) * 0x9E3779B97F4A7C15ull, 31);
    d = Rotl((d ^ w[3]) * 0x9E3779B97F4A7C15ull, 31);
    bytes_ += 32;
    p += 32;
    n -= 32;
  }
  lane_[0] = a, lane_[1] = b, lane_[2] = c, lane_[3] = d;
  while (n >= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    Word(w);
    p += 8;
    n -= 8;
  }
  // At most 7 bytes remain, and carry_ is empty if there are any, so it cannot overflow.
  while (n > 0) {
    carry_[ncarry_++] = *p++;
    bytes_++;
    n--;
  }
}

uint64_t Checksum::Value() const {
  // Starting from the length tells apart tails that differ only in zero bytes, which the padding
  // below would make equal. No member changes, so more data may be added afterwards.
  uint64_t h = bytes_;
  for (int i = 0; i < 4; i++) h = Mix(h ^ lane_[i]) + (uint64_t)i;
  if (ncarry_ > 0) {
    unsigned char t[8] = {0};
    memcpy(t, carry_, (size_t)ncarry_);
    uint64_t w;
    memcpy(&w, t, 8);
    h = Mix(h ^ w);
  }
  return h;
}

// ------------------------------------------------------------ text forms
namespace {

// The shortest %.*g form that reads back as the same double.
int Shortest(double d, char* out, size_t room) {
  for (int prec = 15; prec <= 17; prec++) {
    int n = snprintf(out, room, "%.*g", prec, d);
    // A length equal to room already means truncation, as the terminator needs a byte.
    if (n < 0 || (size_t)n >= room) return -1;
    if (strtod(out, nullptr) == d) return n;
  }
  // Reached when no form compares equal, as with a NaN.
  return snprintf(out, room, "%.17g", d);
}

}  // namespace

// Returns 0 when the line does not fit, with out possibly partly written. The finished line has no
// terminating zero, so callers must use the length.
size_t RowCsv(const Dataset& ds, const unsigned char* row, char* out, size_t room) {
  size_t at = 0;
  const unsigned char* p = row;
  for (int i = 0; i < ds.ncols; i++) {
    const Column& c = ds.cols[i];
    if (i > 0) {
      if (at + 1 >= room) return 0;
      out[at++] = ',';
    }
    if (c.numeric) {
      double d;
      memcpy(&d, p, 8);
      int n = Shortest(d, out + at, room - at);
      if (n < 0) return 0;
      at += (size_t)n;
    } else {
      int n = c.width;
      while (n > 0 && p[n - 1] == ' ') n--;
      // Quoted, so that an all-blank value stays an empty text.
      if (at + (size_t)n + 3 >= room) return 0;
      out[at++] = '"';
      memcpy(out + at, p, (size_t)n);
      at += (size_t)n;
      out[at++] = '"';
    }
    p += c.width;
  }
  if (at + 1 >= room) return 0;
  out[at++] = '\n';
  return at;
}

}  // namespace benchdata
