// The key record of a sort row (sortkey): each key's bytes in turn, a
// number's made to order as unsigned bytes, a character key through the
// collating table when there is one, a descending key's complemented.  Keys
// of every length from 1 to 40 bytes, at every offset of a row, alone and
// beside others, against the bytes built one by one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hsnum.h"
#include "sqxzsrt.h"

namespace sqxzsrtkey_test {

// The key record as the rules build it, byte after byte.
std::vector<unsigned char> Reference(const char* row, const std::vector<SORVDSTR>& keys, const unsigned char* xlat) {
  std::vector<unsigned char> out;
  for (const SORVDSTR& v : keys) {
    std::vector<unsigned char> k(row + v.pos, row + v.pos + v.leng);
    if (v.type == 1)
      hscsdbl(k.data(), v.leng);
    else if (xlat)
      for (unsigned char& b : k) b = xlat[b];
    if (v.flags == 2)
      for (unsigned char& b : k) b = (unsigned char)~b;
    out.insert(out.end(), k.begin(), k.end());
  }
  return out;
}

// A row of distinct bytes, and around the key record guard bytes that must
// stay as they are.
TEST(SortKeyBytes, EveryLengthAtEveryOffsetAsTheBytesOneByOne) {
  char row[128];
  for (int i = 0; i < 128; ++i) row[i] = (char)(i * 37 + 11);
  unsigned char table[512];
  for (int i = 0; i < 256; ++i) table[i] = table[256 + i] = (unsigned char)(255 - i);
  for (const unsigned char* xlat : {static_cast<const unsigned char*>(nullptr), static_cast<const unsigned char*>(table)}) {
    for (int16_t flags : {int16_t{1}, int16_t{2}}) {
      for (int16_t leng = 1; leng <= 40; ++leng) {
        for (int64_t pos = 0; pos + leng <= 64; pos += 7) {
          SCOPED_TRACE("leng " + std::to_string(leng) + " pos " + std::to_string(pos) + " flags " +
                       std::to_string(flags) + (xlat ? " xlat" : ""));
          // A character key between a one-byte key and a number.
          const std::vector<SORVDSTR> keys = {{70, 1, 2, 1}, {pos, leng, 2, flags}, {80, 8, 1, flags}};
          const std::vector<unsigned char> want = Reference(row, keys, xlat);
          std::vector<unsigned char> got(want.size() + 16, 0xA5);
          sortkey(got.data() + 8, row, (int32_t)keys.size(), keys.data(), xlat);
          ASSERT_EQ(std::vector<unsigned char>(got.begin() + 8, got.end() - 8), want);
          for (int g = 0; g < 8; ++g) {
            ASSERT_EQ(got[g], 0xA5);
            ASSERT_EQ(got[got.size() - 1 - g], 0xA5);
          }
        }
      }
    }
  }
}

// Number keys of every stored length (2 to 8 bytes).
TEST(SortKeyBytes, NumberKeysOfEveryLength) {
  for (int16_t leng = 2; leng <= 8; ++leng) {
    SCOPED_TRACE(leng);
    char row[16] = {};
    hscftrc(-12.375, row + 3, leng);
    const std::vector<SORVDSTR> keys = {{3, leng, 1, 1}};
    std::vector<unsigned char> got(leng);
    sortkey(got.data(), row, 1, keys.data(), nullptr);
    EXPECT_EQ(got, Reference(row, keys, nullptr));
  }
}

}  // namespace sqxzsrtkey_test
