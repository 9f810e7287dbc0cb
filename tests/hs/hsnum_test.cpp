/*
 * Checks that shortened doubles, and the byte form of them that memcmp can order, agree with the
 * values as numbers. Sortable cuts a value to its top bytes with hscftrc and turns them in place
 * with hscsdbl; hsrsdbl followed by hsrftrc leads back to a double. NumericCompare supplies the
 * expected order for random keys, while SortableByBytes and UnsortableByBytes supply the expected
 * bytes for the values of EdgeBits. The literals and copies assume little-endian doubles, with the
 * sign byte last. The generators have fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "hsnum.h"
#include "tkbits.h"
#include "ztrans.h"

namespace hsnum_test {

using testkit::BitsOf;
using testkit::DoubleOf;
TEST(Truncated, MostSignificantBytes) {
  unsigned char b[3];
  // 1.0 is 0x3FF0000000000000, so its top three bytes lie in memory as 00 F0 3F.
  ASSERT_EQ(hscftrc(1.0, b, 3), 0);
  EXPECT_EQ(memcmp(b, "\x00\xF0\x3F", 3), 0);
  double d = 7;
  ASSERT_EQ(hsrftrc(b, 3, &d), 0);
  EXPECT_EQ(d, 1.0);
  hscftrc(0.1, b, 3);
  EXPECT_EQ(memcmp(b, "\x99\xB9\x3F", 3), 0);
  hsrftrc(b, 3, &d);
  // The lost low bytes come back as zeros: 0.1 is 0x3FB999999999999A and returns as
  // 0x3FB9990000000000, slightly smaller.
  EXPECT_EQ(d, 0.0999908447265625);
  unsigned char all[8];
  hscftrc(-123.456, all, 8);
  hsrftrc(all, 8, &d);
  EXPECT_EQ(d, -123.456);
  hsrftrc(all, 0, &d);
  EXPECT_EQ(BitsOf(d), 0u);
}

// The order of values as numbers: missing values first ("._", ".", ".A"
// to ".Z", and codes outside the table after them), then numbers, minus
// zero equal to zero.
int NumericCompare(double a, double b) {
  // A value is missing when its top 16 bits are all set. Minus infinity, 0xFFF0000000000000, fails
  // this test and is ordered as a number.
  const uint64_t top = 0xFFFF000000000000ull;
  bool ma = (BitsOf(a) & top) == top, mb = (BitsOf(b) & top) == top;
  if (ma || mb) {
    if (!mb) return -1;
    if (!ma) return 1;
    // Bits 40 to 47 hold the code, and the larger code sorts first: 0xFFFFFE0000000000 precedes
    // 0xFFFFE40000000000 because 0xFE is above 0xE4. The 40 bits below break ties the same way.
    unsigned ca = (unsigned)(BitsOf(a) >> 40) & 0xFF, cb = (unsigned)(BitsOf(b) >> 40) & 0xFF;
    if (ca != cb) return ca > cb ? -1 : 1;
    uint64_t la = BitsOf(a) & 0xFFFFFFFFFFull, lb = BitsOf(b) & 0xFFFFFFFFFFull;
    return la == lb ? 0 : la > lb ? -1 : 1;
  }
  // A NaN without the missing pattern would compare equal to any number here, which is no usable
  // order; the random test therefore drops NaNs from its draws.
  return a < b ? -1 : a > b ? 1 : 0;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

std::vector<unsigned char> Sortable(double x, int len) {
  std::vector<unsigned char> b((size_t)len);
  hscftrc(x, b.data(), len);
  EXPECT_EQ(hscsdbl(b.data(), len), 0);
  return b;
}

TEST(Sortable, ExampleOrder) {
  std::vector<double> values = {-1.0, -0.0, 0.0, 1.0, 2.0};
  std::vector<double> missing = {DoubleOf(Z_MISS_BITS_UNDERSCORE), DoubleOf(Z_MISS_BITS_DOT)};
  for (int i = 0; i < 26; i++) missing.push_back(missing_tbl.value['A' + i]);
  auto less = [](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  };
  for (size_t i = 0; i + 1 < missing.size(); i++) EXPECT_TRUE(less(Sortable(missing[i], 8), Sortable(missing[i + 1], 8)));
  EXPECT_TRUE(less(Sortable(missing.back(), 8), Sortable(-1.0, 8)));
  EXPECT_TRUE(less(Sortable(-1.0, 8), Sortable(-0.0, 8)));
  EXPECT_EQ(Sortable(-0.0, 8), Sortable(0.0, 8));
  EXPECT_TRUE(less(Sortable(0.0, 8), Sortable(1.0, 8)));
  EXPECT_TRUE(less(Sortable(1.0, 8), Sortable(2.0, 8)));
  // 3F F0 gets its top bit set and becomes BF F0. For -1.0, BF F0 00 has every bit inverted and
  // becomes 40 0F FF, so negatives fall below 0x80 and larger magnitudes sort earlier.
  EXPECT_EQ(Sortable(1.0, 8), (std::vector<unsigned char>{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Sortable(-1.0, 8), (std::vector<unsigned char>{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  for (double v : {-1.0, -0.0, 0.0, 1.0, 2.0, missing[0], missing[5]}) {
    std::vector<unsigned char> b = Sortable(v, 8);
    ASSERT_EQ(hsrsdbl(b.data(), 8), 0);
    double back;
    hsrftrc(b.data(), 8, &back);
    // Both zeros share one key, so the sign of minus zero cannot be recovered; the other values
    // must return bit for bit.
    EXPECT_EQ(BitsOf(back), BitsOf(v == 0.0 && !std::isnan(v) ? 0.0 : v));
  }
}

TEST(Sortable, RandomValuesOrderLikeNumbers) {
  std::mt19937_64 rng(77);
  std::vector<double> v;
  for (int c = 0; c < 128; c++) v.push_back(missing_tbl.value[c]);
  // The lowest bit pattern that still counts as missing: it sorts after the other missing values
  // and directly before minus infinity.
  v.push_back(DoubleOf(0xFFFF000000000000ull));
  for (double x : {0.0, -0.0, (double)INFINITY, -(double)INFINITY, 5e-324, -5e-324, 2.2250738585072014e-308, -1.0, 1.0})
    v.push_back(x);
  // Uniform random bits would seldom give subnormals or close magnitudes, so about a quarter of
  // the draws go to each. Case 1 sets a biased exponent of 1000 to 1047, that is 2^-23 to 2^24.
  while (v.size() < 4000) {
    uint64_t b = rng();
    switch (rng() % 4) {
      case 0:
        b &= 0x800FFFFFFFFFFFFFull;  // subnormals
        break;
      case 1:
        b = (b & 0x800FFFFFFFFFFFFFull) | (uint64_t)(1000 + rng() % 48) << 52;  // near 1
        break;
      default:
        break;
    }
    if (std::isnan(DoubleOf(b))) continue;
    v.push_back(DoubleOf(b));
  }
  for (int len = 1; len <= 8; len++) {
    std::vector<std::pair<double, std::vector<unsigned char>>> keys;
    // Cutting can make different values equal: with one byte, 1.0 and 1.5 both keep only 3F. Each
    // key is therefore stored beside its own cut value tx, not beside x.
    for (double x : v) {
      std::vector<unsigned char> t((size_t)len);
      hscftrc(x, t.data(), len);
      double tx;
      hsrftrc(t.data(), len, &tx);  // compare truncated keys as truncated values
      std::vector<unsigned char> s = Sortable(x, len);
      keys.emplace_back(tx, s);
      std::vector<unsigned char> back = s;
      hsrsdbl(back.data(), len);
      double bx;
      hsrftrc(back.data(), len, &bx);
      ASSERT_EQ(BitsOf(bx), BitsOf(tx == 0.0 && !std::isnan(tx) ? 0.0 : tx)) << len;
    }
    for (int i = 0; i < 20000; i++) {
      const auto& a = keys[rng() % keys.size()];
      const auto& b = keys[rng() % keys.size()];
      // Only the sign of memcmp's result is defined, so it is reduced to -1, 0 or 1 before the
      // comparison.
      int byBytes = Sign(memcmp(a.second.data(), b.second.data(), (size_t)len));
      ASSERT_EQ(byBytes, NumericCompare(a.first, b.first))
          << "len " << len << " " << std::hex << BitsOf(a.first) << " " << BitsOf(b.first);
    }
  }
}

// The byte loops the word routines stand for: the sign byte last, turned
// or marked, then the bytes reversed (and back).
void SortableByBytes(unsigned char* p, int len) {
  if (len > 8) len = 8;
  if (len <= 0) return;
  // Minus zero is a sign byte of 0x80 with zeros elsewhere. It must not be inverted: setting the
  // top bit leaves it as it is, which equals the key of plain zero.
  bool negzero = p[len - 1] == 0x80;
  for (int i = 0; i < len - 1 && negzero; i++) negzero = p[i] == 0;
  if ((p[len - 1] & 0x80) && !negzero) {
    for (int i = 0; i < len; i++) p[i] = (unsigned char)~p[i];
  } else {
    p[len - 1] |= 0x80;
  }
  std::reverse(p, p + len);
}

void UnsortableByBytes(unsigned char* p, int len) {
  if (len > 8) len = 8;
  if (len <= 0) return;
  // The marked byte comes first in the sortable form, so reversing puts it back at len - 1 before
  // its top bit is read. A set bit means the bytes were not inverted.
  std::reverse(p, p + len);
  if (p[len - 1] & 0x80) {
    p[len - 1] &= 0x7F;
  } else {
    for (int i = 0; i < len; i++) p[i] = (unsigned char)~p[i];
  }
}

// The values at the edges of the form: zeros, the smallest and largest
// numbers of each sign, infinities, missing values, other NaNs, and
// numbers whose truncation leaves minus zero or the sign byte alone.
std::vector<uint64_t> EdgeBits() {
  // Some entries change nature with the length: 0x80000000000000FF becomes minus zero once cut to
  // seven bytes, 0x8000FF0000000000 at two, and 0x8080000000000000 only at one.
  std::vector<uint64_t> v = {0,
                             0x8000000000000000ull,
                             1,
                             0x8000000000000001ull,
                             0x000FFFFFFFFFFFFFull,
                             0x0010000000000000ull,
                             0x7FEFFFFFFFFFFFFFull,
                             0xFFEFFFFFFFFFFFFFull,
                             0x7FF0000000000000ull,
                             0xFFF0000000000000ull,
                             0x7FF8000000000000ull,
                             0x7FF0000000000001ull,
                             0xFFF8000000000000ull,
                             0xFFFFFFFFFFFFFFFFull,
                             0x80000000000000FFull,
                             0x8000FF0000000000ull,
                             0x0080000000000000ull,
                             0x8080000000000000ull,
                             0x7F00000000000000ull,
                             0xFF00000000000000ull,
                             0x3FF0000000000000ull,
                             0xBFF0000000000000ull,
                             BitsOf(-123.456),
                             BitsOf(0.1),
                             Z_MISS_BITS_UNDERSCORE,
                             Z_MISS_BITS_DOT};
  for (int c = 'A'; c <= 'Z'; c++) v.push_back(BitsOf(missing_tbl.value[c]));
  std::mt19937_64 rng(175);
  for (int i = 0; i < 300; i++) v.push_back(rng());
  return v;
}

// The word routines give the byte loops' bytes, for every length (the
// lengths outside 1..8 included) and every value of the table, both ways;
// hsnumkeybits is what hsrsdbl and hsrftrc make of the same bytes.
TEST(Sortable, WordRoutinesMatchTheByteLoops) {
  for (uint64_t bits : EdgeBits()) {
    for (int len : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) {
      const int n = len < 0 ? 0 : len > 8 ? 8 : len;
      unsigned char in[12];
      for (int i = 0; i < 12; i++) in[i] = (unsigned char)(0xA0 + i);  // past the field: kept
      // The field is the top n bytes of the value, which start at offset 8 - n. For n = 3 these
      // are bytes 5 to 7.
      memcpy(in, reinterpret_cast<const char*>(&bits) + 8 - n, (size_t)n);
      unsigned char word[12], loop[12];
      memcpy(word, in, 12);
      memcpy(loop, in, 12);
      ASSERT_EQ(hscsdbl(word, len), 0);
      SortableByBytes(loop, len);
      // All 12 bytes are compared, so a write past the field shows up; with len 12 only the first
      // eight may change.
      ASSERT_EQ(memcmp(word, loop, 12), 0) << std::hex << bits << " len " << std::dec << len;
      if (n == 8) {
        unsigned char key[8];
        hsnumkey8(key, &bits);
        ASSERT_EQ(memcmp(key, loop, 8), 0) << std::hex << bits;
      }
      // Back from the sortable form: the field, and also any bytes at all.
      unsigned char sorted[12];
      // Saved now because the loop below overwrites the buffer. The raw field is then also read as
      // if it were a sortable key.
      memcpy(sorted, loop, 12);
      for (const unsigned char* src : {static_cast<const unsigned char*>(sorted), static_cast<const unsigned char*>(in)}) {
        memcpy(word, src, 12);
        memcpy(loop, src, 12);
        ASSERT_EQ(hsrsdbl(word, len), 0);
        UnsortableByBytes(loop, len);
        ASSERT_EQ(memcmp(word, loop, 12), 0) << std::hex << bits << " len " << std::dec << len;
        // Starts at a nonzero value, so that a length of 0 is seen to store zero.
        double d = 1;
        hsrftrc(loop, n, &d);
        EXPECT_EQ(hsnumkeybits(src, len), BitsOf(d)) << std::hex << bits << " len " << std::dec << len;
      }
    }
  }
}

// Whole words: hsnumunorder undoes hsnumorder (minus zero comes back as
// zero) and reads the form's bytes as hsrsdbl does.
TEST(Sortable, WordOrderRoundTrip) {
  for (uint64_t bits : EdgeBits()) {
    const uint64_t key = hsnumorder(bits);
    EXPECT_EQ(hsnumunorder(key), bits == 0x8000000000000000ull ? 0 : bits) << std::hex << bits;
    unsigned char b[8];
    // Swapping puts the key's most significant byte first in memory, the order that hsnumkeybits
    // reads.
    const uint64_t be = __builtin_bswap64(key);
    memcpy(b, &be, 8);
    EXPECT_EQ(hsnumkeybits(b, 8), hsnumunorder(key));
  }
}

}  // namespace hsnum_test
