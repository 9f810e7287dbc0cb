// In-memory sorts of one bin: the generic heapsort, the width routines and
// the pointer sort on sorted, reversed, equal and random inputs, record
// lengths, interrupts; and zisint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sr.h"
#include "tkmix.h"

namespace srsort_test {

typedef int (*msort_t)(SKB_KEY*, void*, int, int*);

struct Width {
  int reclen;
  msort_t fn;
  const char* name;
};
const Width kWidths[] = {{8, srhsrt8, "srhsrt8"},
                         {12, srhsr12, "srhsr12"},
                         {16, srhsr16, "srhsr16"},
                         {20, srhsr20, "srhsr20"},
                         {24, srhsr24, "srhsr24"}};

enum Shape { kSorted, kReversed, kEqual, kRandom, kFewKeys };

// n records of reclen bytes: a keylen-byte key of the given shape, then a
// unique tail (the record's input position) so records are told apart.
std::vector<char> Records(int n, int keylen, int reclen, Shape shape, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<char> v((size_t)n * (size_t)reclen);
  for (int i = 0; i < n; i++) {
    char* r = v.data() + (size_t)i * (size_t)reclen;
    uint32_t k = 0;
    switch (shape) {
      case kSorted: k = (uint32_t)i; break;
      case kReversed: k = (uint32_t)(n - i); break;
      case kEqual: k = 7; break;
      case kRandom: k = rng(); break;
      case kFewKeys: k = rng() % 5; break;
    }
    for (int b = 0; b < keylen; b++) {
      // Big-endian key in the last 4 key bytes, random high bytes only for
      // random keys.
      int from_end = keylen - 1 - b;
      r[b] = from_end < 4 ? (char)(k >> (8 * from_end)) : (char)(shape == kRandom ? rng() : 0);
    }
    for (int b = keylen; b < reclen; b++) r[b] = (char)((uint32_t)i >> (8 * ((b - keylen) % 4)));
  }
  return v;
}

std::vector<std::string> Split(const std::vector<char>& v, int reclen) {
  std::vector<std::string> out;
  for (size_t off = 0; off < v.size(); off += (size_t)reclen)
    out.emplace_back(v.data() + off, (size_t)reclen);
  return out;
}

// The records ascend in their keys and are the input's records.
void ExpectSorted(const std::vector<char>& in, const std::vector<std::string>& out, int keylen,
                  int reclen) {
  for (size_t i = 1; i < out.size(); i++)
    ASSERT_LE(memcmp(out[i - 1].data(), out[i].data(), (size_t)keylen), 0) << "at " << i;
  std::vector<std::string> a = Split(in, reclen), b = out;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

std::vector<std::string> Keys(const std::vector<std::string>& recs, int keylen) {
  std::vector<std::string> k;
  for (const std::string& r : recs) k.push_back(r.substr(0, (size_t)keylen));
  return k;
}

const Shape kShapes[] = {kSorted, kReversed, kEqual, kRandom, kFewKeys};
const int kCounts[] = {0, 1, 2, 3, 7, 64, 301};

TEST(SrHeapSort, GenericSortOrdersEveryShapeAndLength) {
  for (int reclen : {1, 7, 16, 30, 100}) {
    for (int keylen : {0, reclen / 2, reclen}) {
      SKB_KEY skb;
      ASSERT_EQ(skbmeminit(&skb, keylen, reclen), 0);
      for (Shape shape : kShapes) {
        for (int n : kCounts) {
          SCOPED_TRACE(testing::Message() << "reclen " << reclen << " keylen " << keylen
                                          << " shape " << shape << " n " << n);
          std::vector<char> in = Records(n, keylen, reclen, shape, (uint32_t)(n + reclen));
          std::vector<char> v = in;
          ASSERT_EQ(srhsort(&skb, v.data(), n, nullptr), 0);
          if (n <= 1) {
            EXPECT_EQ(v, in);
          }
          ExpectSorted(in, Split(v, reclen), keylen, reclen);
        }
      }
    }
  }
}

TEST(SrHeapSort, WidthRoutinesAgreeWithTheGenericOne) {
  for (const Width& w : kWidths) {
    for (int keylen : {4, w.reclen / 2 < 4 ? 4 : w.reclen / 2, w.reclen}) {
      SKB_KEY skb;
      ASSERT_EQ(skbmeminit(&skb, keylen, w.reclen), 0);
      for (Shape shape : kShapes) {
        for (int n : kCounts) {
          SCOPED_TRACE(testing::Message() << w.name << " keylen " << keylen << " shape " << shape
                                          << " n " << n);
          std::vector<char> in = Records(n, keylen, w.reclen, shape, (uint32_t)(3 * n + keylen));
          std::vector<char> a = in, b = in;
          ASSERT_EQ(w.fn(&skb, a.data(), n, nullptr), 0);
          ASSERT_EQ(srhsort(&skb, b.data(), n, nullptr), 0);
          std::vector<std::string> ra = Split(a, w.reclen), rb = Split(b, w.reclen);
          ExpectSorted(in, ra, keylen, w.reclen);
          // Equal keys may end in another order; the keys may not.
          EXPECT_EQ(Keys(ra, keylen), Keys(rb, keylen));
        }
      }
    }
  }
}

TEST(SrHeapSort, WidthRoutinesRefuseAnotherRecordLength) {
  SKB_KEY skb;
  ASSERT_EQ(skbmeminit(&skb, 8, 16), 0);
  std::vector<char> in = Records(50, 8, 16, kRandom, 1);
  for (const Width& w : kWidths) {
    std::vector<char> v = in;
    EXPECT_EQ(w.fn(&skb, v.data(), 50, nullptr), w.reclen == 16 ? 0 : SR_RC_BADREQ) << w.name;
    if (w.reclen != 16) {
      EXPECT_EQ(v, in) << w.name;
    }
  }
}

TEST(SrHeapSort, BuildersThatCannotCompareAreRefused) {
  std::vector<char> in = Records(10, 4, 8, kRandom, 2);
  char* ptrs[10];
  SKB_KEY skb;
  ASSERT_EQ(skbmeminit(&skb, 12, 8), 0);  // key longer than the record
  EXPECT_EQ(srhsort(&skb, in.data(), 10, nullptr), SR_RC_BADREQ);
  EXPECT_EQ(srhsrt8(&skb, in.data(), 10, nullptr), SR_RC_BADREQ);
  EXPECT_EQ(srhsorp(&skb, in.data(), 10, ptrs, nullptr), SR_RC_BADREQ);
  EXPECT_EQ(srhsort(nullptr, in.data(), 10, nullptr), SR_RC_BADREQ);
  ASSERT_EQ(skbmeminit(&skb, 4, 8), 0);
  skb.mt.cmp = nullptr;
  EXPECT_EQ(srhsort(&skb, in.data(), 10, nullptr), SR_RC_BADREQ);
}

TEST(SrHeapSort, PointerSortLeavesTheRecordsAndOrdersThePointers) {
  for (int reclen : {3, 8, 25, 64}) {
    int keylen = reclen < 4 ? reclen : 4;
    SKB_KEY skb;
    ASSERT_EQ(skbmeminit(&skb, keylen, reclen), 0);
    for (Shape shape : kShapes) {
      for (int n : kCounts) {
        SCOPED_TRACE(testing::Message() << "reclen " << reclen << " shape " << shape << " n " << n);
        std::vector<char> in = Records(n, keylen, reclen, shape, (uint32_t)(n * 7 + reclen));
        std::vector<char> v = in;
        std::vector<char*> ptrs((size_t)n + 1, nullptr);
        ASSERT_EQ(srhsorp(&skb, v.data(), n, ptrs.data(), nullptr), 0);
        EXPECT_EQ(v, in);
        std::vector<std::string> out;
        for (int i = 0; i < n; i++) out.emplace_back(ptrs[(size_t)i], (size_t)reclen);
        ExpectSorted(in, out, keylen, reclen);
        EXPECT_EQ(ptrs[(size_t)n], nullptr);
      }
    }
  }
}

// The sorts compare only through the builder's cmp slot.
int Reversed(const void* a, const void* b, size_t n) { return -memcmp(a, b, n); }

TEST(SrHeapSort, KeysCompareThroughTheBuildersSlot) {
  for (int reclen : {8, 12, 9}) {
    SKB_KEY skb;
    ASSERT_EQ(skbmeminit(&skb, 4, reclen), 0);
    skb.mt.cmp = Reversed;
    std::vector<char> v = Records(200, 4, reclen, kRandom, 5);
    msort_t fn = reclen == 8 ? srhsrt8 : reclen == 12 ? srhsr12 : srhsort;
    ASSERT_EQ(fn(&skb, v.data(), 200, nullptr), 0);
    std::vector<std::string> out = Split(v, reclen);
    for (size_t i = 1; i < out.size(); i++)
      EXPECT_GE(memcmp(out[i - 1].data(), out[i].data(), 4), 0) << reclen << " at " << i;
  }
}

// Every routine gives exactly what std::stable_sort gives (records with
// equal keys in their input order), for keys shorter than, as long as and
// longer than the 8-byte prefix (one and two bytes in bins of 5,000), keys
// whose bytes reach 0x80 and above, few distinct keys and many, through
// memcmp and through another comparison.
TEST(SrHeapSort, EqualKeysKeepTheirInputOrder) {
  struct Routine {
    int reclen;  // 0: any
    msort_t fn;  // null: the pointer sort
  };
  const Routine routines[] = {{8, srhsrt8}, {12, srhsr12}, {16, srhsr16}, {20, srhsr20},
                              {24, srhsr24}, {0, srhsort},  {0, nullptr}};
  for (skb_cmp_t cmp : {(skb_cmp_t)memcmp, (skb_cmp_t)Reversed}) {
    for (const Routine& rt : routines) {
      for (int keylen : {1, 2, 3, 7, 8, 9, 12, 16}) {
        int reclen = rt.reclen ? rt.reclen : keylen + 5;
        if (keylen > reclen) continue;
        for (int distinct : {3, 300, 1 << 30}) {
          SCOPED_TRACE(testing::Message() << "reclen " << reclen << " keylen " << keylen << " keys "
                                          << distinct
                                          << (cmp == (skb_cmp_t)memcmp ? " memcmp" : " reversed")
                                          << (rt.fn ? "" : " pointers"));
          // Keys of one or two bytes in bins large enough to be dealt out
          // by key.
          const int n = keylen <= 2 ? 5000 : 2000;
          std::mt19937 rng((uint32_t)(reclen * 131 + keylen * 7 + distinct));
          std::vector<char> in((size_t)n * (size_t)reclen);
          for (int i = 0; i < n; i++) {
            char* r = in.data() + (size_t)i * (size_t)reclen;
            uint32_t k = rng() % (uint32_t)distinct;
            // The same key bytes for the same k (a mixing hash of k and the
            // byte's place: seeding a generator per record took most of the
            // test's time in the unoptimized test build).
            for (int b = 0; b < keylen; b++) r[b] = (char)(testkit::Mix(k, (uint64_t)b) | (b % 2 ? 0x80 : 0));
            for (int b = keylen; b < reclen; b++) r[b] = (char)((uint32_t)i >> (8 * ((b - keylen) % 4)));
          }
          // std::stable_sort's order, taken by sorting record numbers
          // (sorting the records as strings, moved at every step, took
          // most of the test's time in the unoptimized test build).
          std::vector<int> order((size_t)n);
          for (int i = 0; i < n; i++) order[(size_t)i] = i;
          std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return cmp(in.data() + (size_t)a * (size_t)reclen, in.data() + (size_t)b * (size_t)reclen,
                       (size_t)keylen) < 0;
          });
          std::vector<std::string> want;
          want.reserve((size_t)n);
          for (int i : order) want.emplace_back(in.data() + (size_t)i * (size_t)reclen, (size_t)reclen);
          SKB_KEY skb;
          ASSERT_EQ(skbmeminit(&skb, keylen, reclen), 0);
          skb.mt.cmp = cmp;
          std::vector<char> v = in;
          std::vector<std::string> got;
          if (rt.fn) {
            ASSERT_EQ(rt.fn(&skb, v.data(), n, nullptr), 0);
            got = Split(v, reclen);
          } else {
            std::vector<char*> ptrs((size_t)n);
            ASSERT_EQ(srhsorp(&skb, v.data(), n, ptrs.data(), nullptr), 0);
            EXPECT_EQ(v, in);
            for (char* p : ptrs) got.emplace_back(p, (size_t)reclen);
          }
          EXPECT_TRUE(got == want);
        }
      }
    }
  }
}

// Keys longer than one word that agree in every byte but two of one word
// past the first: the last byte of a word with the one before it, the
// first of a word with the one after it, or two bytes of a last part
// shorter than 8; each takes values on both sides of 0x80, the two
// independently (so an order of the word's bytes other than memcmp's
// shows).  The records come in descending, mixed and ascending order, and
// ascending but for the last two (a bin found out of order only at its
// end); short ones (gathered) and long ones (moved along their cycles).
// Each routine must give what std::stable_sort gives.
TEST(SrHeapSort, KeysDifferingBeyondThePrefixSortAsMemcmp) {
  struct Case {
    int keylen, reclen;
    msort_t fn;
  };
  const Case cases[] = {{10, 10, srhsort},  {10, 12, srhsr12}, {12, 12, srhsr12}, {13, 16, srhsr16},
                        {15, 15, srhsort},  {16, 16, srhsr16}, {16, 20, srhsr20}, {18, 18, srhsort},
                        {20, 24, srhsr24},  {23, 24, srhsr24}, {24, 24, srhsr24}, {24, 31, srhsort}};
  enum Order { kDescending, kMixed, kAscending, kLastTwoSwapped };
  const unsigned char values[] = {0x00, 0x7f, 0x80, 0xff};
  const int nv = (int)sizeof values;
  for (const Case& c : cases) {
    // Pairs of bytes of one word (8..15, 16..23): its last two, its first
    // two, the key's last two.
    std::vector<std::pair<int, int>> places;
    for (int w = 8; w + 1 < c.keylen; w += 8) {
      if (w + 7 < c.keylen) places.push_back({w + 6, w + 7});
      places.push_back({w, w + 1});
    }
    places.push_back({c.keylen - 2, c.keylen - 1});
    for (const auto& place : places) {
      for (Order order : {kDescending, kMixed, kAscending, kLastTwoSwapped}) {
        SCOPED_TRACE(testing::Message() << "keylen " << c.keylen << " reclen " << c.reclen << " bytes "
                                        << place.first << "," << place.second << " order " << order);
        // Two records of each pair of values, told apart by their tails.
        const int n = 2 * nv * nv;
        std::vector<char> in((size_t)n * (size_t)c.reclen);
        for (int i = 0; i < n; i++) {
          char* r = in.data() + (size_t)i * (size_t)c.reclen;
          memset(r, 0x5a, (size_t)c.keylen);
          int combo = i / 2;
          if (order == kDescending) combo = nv * nv - 1 - i / 2;
          if (order == kMixed) combo = (i * 7) % (nv * nv);
          if (order == kLastTwoSwapped && i >= n - 2) combo = nv * nv - 1 - (i - (n - 2)) * (nv * nv - 2);
          r[place.first] = (char)values[combo / nv];
          r[place.second] = (char)values[combo % nv];
          for (int b = c.keylen; b < c.reclen; b++) r[b] = (char)i;
        }
        std::vector<std::string> want = Split(in, c.reclen);
        std::stable_sort(want.begin(), want.end(), [&](const std::string& a, const std::string& b) {
          return memcmp(a.data(), b.data(), (size_t)c.keylen) < 0;
        });
        if (order == kAscending) {
          ASSERT_TRUE(Split(in, c.reclen) == want);
        } else {
          ASSERT_FALSE(Split(in, c.reclen) == want);
        }
        SKB_KEY skb;
        ASSERT_EQ(skbmeminit(&skb, c.keylen, c.reclen), 0);
        std::vector<char> v = in;
        ASSERT_EQ(c.fn(&skb, v.data(), n, nullptr), 0);
        EXPECT_TRUE(Split(v, c.reclen) == want);
      }
    }
  }
}

// Keys longer than the prefix are sorted word by word within the runs of
// equal words: the order is still exactly std::stable_sort's by memcmp, for
// few long keys that share all but their last bytes, keys equal throughout,
// random keys, keys splitting at every word past the depth where the rest
// is compared by memcmp, and for none, one or two records.
TEST(SrHeapSort, LongKeysSortWordByWordAsAStableSortByMemcmp) {
  enum Kind { kSharedHead, kLastByte, kAllEqual, kRandomBytes, kStaircase };
  struct Case {
    const char* what;
    Kind kind;
    int keylen;
  } cases[] = {
      {"25 heads of 24 bytes, 3 two-byte tails", kSharedHead, 26},
      {"keys that differ in their last byte only", kLastByte, 17},
      {"keys that differ in their last byte only, five words", kLastByte, 40},
      {"one key throughout", kAllEqual, 33},
      {"random bytes", kRandomBytes, 24},
      {"every word splits, 40 words deep", kStaircase, 320},
  };
  for (const Case& c : cases) {
    for (int n : {0, 1, 2, 3000}) {
      for (bool pointers : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << n << " records" << (pointers ? ", pointers" : ""));
        const int keylen = c.keylen, reclen = keylen + 4;
        std::vector<char> in((size_t)n * (size_t)reclen);
        for (int i = 0; i < n; i++) {
          char* r = in.data() + (size_t)i * (size_t)reclen;
          const uint64_t k = testkit::Mix((uint64_t)i, 7);
          for (int b = 0; b < keylen; b++) {
            const int w = b / 8;
            switch (c.kind) {
              case kSharedHead:
                r[b] = b < 24 ? (char)('A' + (k % 25 + (uint64_t)b) % 26) : "ANR"[(k >> 8) % 3];
                break;
              case kLastByte: r[b] = b + 1 < keylen ? ' ' : (char)(k % 5 | 0x80); break;
              case kAllEqual: r[b] = (char)(0x80 | b); break;
              case kRandomBytes: r[b] = (char)testkit::Mix(k, (uint64_t)b); break;
              case kStaircase: r[b] = w < (int)(k % 41) ? (char)0xFF : 0; break;
            }
          }
          for (int b = keylen; b < reclen; b++) r[b] = (char)((uint32_t)i >> (8 * (b - keylen)));
        }
        std::vector<std::string> want = Split(in, reclen);
        std::stable_sort(want.begin(), want.end(), [&](const std::string& a, const std::string& b) {
          return memcmp(a.data(), b.data(), (size_t)keylen) < 0;
        });
        SKB_KEY skb;
        ASSERT_EQ(skbmeminit(&skb, keylen, reclen), 0);
        skb.mt.cmp = (skb_cmp_t)memcmp;
        std::vector<char> v = in;
        std::vector<std::string> got;
        if (!pointers) {
          ASSERT_EQ(srhsort(&skb, v.data(), n, nullptr), 0);
          got = Split(v, reclen);
        } else {
          std::vector<char*> ptrs((size_t)n);
          ASSERT_EQ(srhsorp(&skb, v.data(), n, ptrs.data(), nullptr), 0);
          EXPECT_EQ(v, in);
          for (char* p : ptrs) got.emplace_back(p, (size_t)reclen);
        }
        EXPECT_TRUE(got == want);
      }
    }
  }
}

// Bins of hundreds to tens of thousands of records (the prefixes of large
// bins are dealt out byte by byte): the order is exactly std::stable_sort's
// by memcmp when a single byte of the prefix varies (each place in turn,
// values on both sides of 0x80), when every byte varies, when all keys but
// the last record's are equal, for few keys and for descending keys, for
// keys of 25, 256 and 257 distinct values that differ in every byte (a
// grouping's names: dealt out by their distinct prefixes up to 256); for
// keys shorter than, as long as and longer than the prefix; moved records
// of 16 bytes, of any length, and pointers.
TEST(SrHeapSort, LargeBinsKeepStableMemcmpOrder) {
  enum Kind { kOneByte, kAllBytes, kLastDiffers, kFewKeys, kDescending, kNames25, kNames256, kNames257 };
  struct Case {
    int reclen;  // 0: keylen + 3
    msort_t fn;  // null: the pointer sort
  };
  const Case routines[] = {{16, srhsr16}, {0, srhsort}, {0, nullptr}};
  for (const Case& rt : routines) {
    for (int keylen : {3, 8, 12}) {
      const int reclen = rt.reclen ? rt.reclen : keylen + 3;
      if (keylen > reclen) continue;
      for (int n : {511, 512, 4099, 20000}) {
        for (Kind kind : {kOneByte, kAllBytes, kLastDiffers, kFewKeys, kDescending, kNames25, kNames256, kNames257}) {
          // kOneByte: each byte place of the prefix in turn.
          const int places = kind == kOneByte ? (keylen < 8 ? keylen : 8) : 1;
          for (int place = 0; place < places; place++) {
            SCOPED_TRACE(testing::Message() << "reclen " << reclen << " keylen " << keylen << " n " << n
                                            << " kind " << kind << " place " << place
                                            << (rt.fn ? "" : " pointers"));
            std::vector<char> in((size_t)n * (size_t)reclen);
            for (int i = 0; i < n; i++) {
              char* r = in.data() + (size_t)i * (size_t)reclen;
              const uint64_t h = testkit::Mix((uint64_t)i, (uint64_t)(n + place));
              for (int b = 0; b < keylen; b++) {
                unsigned char c = 0x41;
                switch (kind) {
                  case kOneByte: c = b == place ? (unsigned char)(h % 7 * 0x25) : 0x41; break;
                  case kAllBytes: c = (unsigned char)testkit::Mix(h, (uint64_t)b); break;
                  case kLastDiffers: c = i + 1 == n ? 0x40 : 0x41; break;
                  case kFewKeys: c = (unsigned char)(b == keylen - 1 ? h % 3 : 0x90); break;
                  case kDescending: c = (unsigned char)(b < 4 ? (uint32_t)(n - i) >> (8 * (3 - b)) : 0); break;
                  case kNames25:
                  case kNames256:
                  case kNames257: {
                    const uint64_t names = kind == kNames25 ? 25 : kind == kNames256 ? 256 : 257;
                    c = (unsigned char)testkit::Mix(h % names + 1, (uint64_t)b);
                    break;
                  }
                }
                r[b] = (char)c;
              }
              for (int b = keylen; b < reclen; b++) r[b] = (char)((uint32_t)i >> (8 * ((b - keylen) % 4)));
            }
            std::vector<int> order((size_t)n);
            for (int i = 0; i < n; i++) order[(size_t)i] = i;
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
              return memcmp(in.data() + (size_t)a * (size_t)reclen, in.data() + (size_t)b * (size_t)reclen,
                            (size_t)keylen) < 0;
            });
            SKB_KEY skb;
            ASSERT_EQ(skbmeminit(&skb, keylen, reclen), 0);
            skb.mt.cmp = (skb_cmp_t)memcmp;
            std::vector<char> v = in;
            std::vector<const char*> got((size_t)n);
            if (rt.fn) {
              ASSERT_EQ(rt.fn(&skb, v.data(), n, nullptr), 0);
              for (int i = 0; i < n; i++) got[(size_t)i] = v.data() + (size_t)i * (size_t)reclen;
            } else {
              std::vector<char*> ptrs((size_t)n);
              ASSERT_EQ(srhsorp(&skb, v.data(), n, ptrs.data(), nullptr), 0);
              ASSERT_EQ(v, in);
              for (int i = 0; i < n; i++) got[(size_t)i] = ptrs[(size_t)i];
            }
            int bad = -1;
            for (int i = 0; i < n && bad < 0; i++)
              if (memcmp(got[(size_t)i], in.data() + (size_t)order[(size_t)i] * (size_t)reclen, (size_t)reclen) != 0)
                bad = i;
            EXPECT_EQ(bad, -1);
          }
        }
      }
    }
  }
}

// Keys built from numeric rows sort in numeric order.
TEST(SrHeapSort, BuilderKeysSortNumerically) {
  SKB_KEY skb;
  ASSERT_EQ(skbinit(&skb, nullptr, nullptr, nullptr, SKB_MAKEKEY | SKB_ROWCOPY | SKB_ALIGN, 8, 1),
            0);
  ASSERT_EQ(skb.mt.addcol(&skb, 0, 8, SKB_TNUM, 0), 0);
  ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
  ASSERT_EQ(skb.info.reclen, 16);
  const double values[] = {3.5, -1.0, 1e10, 0.0, -2.5e-3, 42.0, -HUGE_VAL, 7.0};
  const int n = (int)(sizeof values / sizeof values[0]);
  std::vector<char> bin((size_t)n * 16, 0);
  int count = 0, miss = 0;
  for (double d : values) ASSERT_EQ(skb.mt.makekey(&skb, &d, 1, bin.data(), &count, &miss), 0);
  ASSERT_EQ(srhsr16(&skb, bin.data(), n, nullptr), 0);
  std::vector<double> got;
  for (int i = 0; i < n; i++) {
    double d;
    memcpy(&d, bin.data() + (size_t)i * 16 + skb.info.data_offset, sizeof d);
    got.push_back(d);
  }
  std::vector<double> want(values, values + n);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  skb.mt.destroy(&skb);
}

// The interrupt word, set by the comparison after a number of calls.
int gStop = 0;
int gCalls = 0;
int gStopAfter = 0;
int StoppingCmp(const void* a, const void* b, size_t n) {
  if (++gCalls >= gStopAfter) __atomic_store_n(&gStop, 1, __ATOMIC_RELAXED);
  return memcmp(a, b, n);
}

// A set interrupt word stops every routine with 0: set before the call,
// the bin is left as it was; set during the sort, the records are a
// permutation of the input and every pointer addresses one record.
TEST(SrHeapSort, AnInterruptLeavesAPermutation) {
  const int n = 300;
  for (const Width& w : kWidths) {
    SKB_KEY skb;
    ASSERT_EQ(skbmeminit(&skb, 4, w.reclen), 0);
    skb.mt.cmp = StoppingCmp;
    std::vector<char> in = Records(n, 4, w.reclen, kRandom, 9);
    for (int after : {0, 1, 200, 2000}) {
      SCOPED_TRACE(testing::Message() << w.name << " stop after " << after);
      std::vector<msort_t> fns = {w.fn, srhsort};
      for (msort_t fn : fns) {
        gStop = after == 0 ? 1 : 0;
        gCalls = 0;
        gStopAfter = after;
        std::vector<char> v = in;
        EXPECT_EQ(fn(&skb, v.data(), n, &gStop), 0);
        if (after == 0) {
          EXPECT_TRUE(v == in);
        }
        std::vector<std::string> x = Split(in, w.reclen), y = Split(v, w.reclen);
        if (after >= 200) {
          EXPECT_TRUE(x != y);  // some work was done
        }
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        EXPECT_TRUE(x == y);
      }
      gStop = after == 0 ? 1 : 0;
      gCalls = 0;
      gStopAfter = after;
      std::vector<char*> ptrs(n);
      std::vector<char> c = in;
      EXPECT_EQ(srhsorp(&skb, c.data(), n, ptrs.data(), &gStop), 0);
      EXPECT_TRUE(c == in);
      std::vector<char*> sorted = ptrs;
      std::sort(sorted.begin(), sorted.end());
      for (int i = 0; i < n; i++) ASSERT_EQ(sorted[(size_t)i], c.data() + (size_t)i * w.reclen);
      if (after == 0) {
        EXPECT_TRUE(ptrs == sorted);  // still in bin order
      }
    }
  }
}

TEST(SrHeapSort, ZisintTellsWholeNumbers) {
  struct Case {
    double x;
    int want;
  };
  const Case cases[] = {{3.0, 1},       {3.5, 0},       {-2.0, 1},     {-2.5, 0},
                        {0.0, 1},       {-0.0, 1},      {1e300, 1},    {4.9e-324, 0},
                        {HUGE_VAL, 1},  {-HUGE_VAL, 1}, {NAN, 0},      {-0.5, 0},
                        {9007199254740993.0, 1}};
  for (const Case& c : cases) EXPECT_EQ(zisint(c.x), c.want) << c.x;
}

}  // namespace srsort_test
