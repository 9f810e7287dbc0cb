// The sort-key builder: layout of key records, numeric and character keys,
// descending columns, row numbers, missing values, fill keys, transcoding
// and the plain builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hsnum.h"
#include "nlstest.h"
#include "skb.h"
#include "tkbits.h"
#include "znum.h"

namespace skb_test {

using nlstest::NlsTest;

std::string Blanks(size_t n) { return std::string(n, ' '); }

// A row of one numeric column of n bytes holding v.
std::string NumRow(double v, int n) {
  // hscftrc cuts v to n bytes, so a short row may hold only an approximation of it.
  std::string r((size_t)n, '\0');
  hscftrc(v, r.data(), n);
  return r;
}

// The missing value of a code: '.', '_' or 'A' to 'Z'.
double Missing(char code) { return zmissv((unsigned char)code); }

class Skb : public NlsTest {
 protected:
  void SetUp() override {
    NlsTest::SetUp();
    ASSERT_EQ(hsnlsgetenv(U_ASCII_CE, Blanks(32).c_str(), -1, 0, &ascii_), 0);
  }
  void TearDown() override {
    if (ascii_) nls_release(ascii_);
    NlsTest::TearDown();
  }
  // Key of one row with a one-column builder.
  std::string Key(SKB_KEY* skb, const std::string& row, hs_obsno_t obs = 1) {
    // Room for one record only, so n must start at 0. Needs a builder with makekey in its flags
    // and addend done, as both lengths must be final. Only the key part is returned, so a row
    // number or row copy outside it does not count in comparisons.
    std::vector<char> buf((size_t)skb->info.reclen, 0);
    int n = 0, miss = -1;
    EXPECT_EQ(skb->mt.makekey(skb, row.data(), obs, buf.data(), &n, &miss), 0);
    EXPECT_EQ(n, 1);
    return std::string(buf.data(), (size_t)skb->info.totkeylen);
  }
  hs_nlsenv_t* ascii_ = nullptr;
};

// Creation flags and the flags added at addend, against key lengths: the
// key and record lengths, the row number and row copy offsets and the pads.
TEST_F(Skb, LayoutOfKeyRecords) {
  struct Case {
    int flags, endflags;
    std::vector<std::pair<int, int>> cols;  // type, length
    int datalen;
    int totkeylen, reclen, obs_offset, data_offset, keypad, recpad;
  };
  // Bits as the rows show them: 0x04 adds an 8-byte row number, 0x08 beside it moves that number
  // behind the key, 0x02 adds the row copy of datalen bytes, 0x80 pads key and record to a
  // multiple of 4. For 0x87: 3 + 2 column bytes, the row number at 5, 13 bytes and 3 of pad make a
  // key of 16; the copy at 16 ends at 26, and 2 of pad make 28. An offset of -1 means the part is
  // absent.
  const Case cases[] = {
      {0x05, 0, {{1, 8}}, 10, 16, 16, 8, -1, 0, 0},
      {0x85, 0, {{2, 5}}, 10, 16, 16, 5, -1, 3, 0},          // 5 + 8 + 3 pad
      {0x84, 0, {{1, 5}}, 10, 16, 16, 5, -1, 3, 0},          // the same, numeric
      {0x80, 0x04, {{1, 5}}, 10, 16, 16, 5, -1, 3, 0},       // row number added at the end
      {0x8D, 0, {{2, 5}}, 10, 8, 16, 8, -1, 3, 0},           // row number outside
      {0x87, 0, {{1, 3}, {2, 2}}, 10, 16, 28, 5, 16, 3, 2},  // row copy of 10
      {0x8F, 0, {{1, 8}, {2, 3}}, 10, 12, 32, 12, 20, 1, 2},
      {0xE3, 0, {{2, 6}, {1, 8}}, 10, 16, 28, -1, 16, 2, 2},
      {0x03, 0, {{1, 8}}, 10, 8, 18, -1, 8, 0, 0},
      {0x01, 0, {{2, 7}, {1, 4}}, 10, 11, 11, -1, -1, 0, 0},
      {0x01, 0x02, {{2, 3}}, 10, 3, 13, -1, 3, 0, 0},
      {0x01, 0x04, {{1, 8}}, 10, 16, 16, 8, -1, 0, 0},
      {0x01, 0x06, {{1, 4}}, 10, 12, 22, 4, 12, 0, 0},
      {0x15, 0, {{1, 8}, {1, 8}}, 0, 24, 24, 16, -1, 0, 0},
      {0x85, 0x02, {{2, 1}}, 7, 12, 20, 1, 12, 3, 1},
      {0x8D, 0x02, {{1, 4}}, 1, 4, 16, 4, 12, 0, 3},
      {0x80, 0, {{2, 4}}, 0, 4, 4, -1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << " end 0x" << c.endflags
                                    << std::dec << " cols " << c.cols.size());
    SKB_KEY skb;
    ASSERT_EQ(skbinit(&skb, ascii_, ascii_, nullptr, c.flags, c.datalen, (int)c.cols.size()), 0);
    int pos = 0;
    for (auto [type, len] : c.cols) {
      ASSERT_EQ(skb.mt.addcol(&skb, pos, len, type, 0), 0);
      pos += len;
    }
    ASSERT_EQ(skb.mt.addend(&skb, c.endflags), 0);
    const SKB_INFO& in = skb.info;
    EXPECT_EQ(in.totkeylen, c.totkeylen);
    EXPECT_EQ(in.reclen, c.reclen);
    EXPECT_EQ(in.obs_offset, c.obs_offset);
    EXPECT_EQ(in.data_offset, c.data_offset);
    EXPECT_EQ(in.keypadlen, c.keypad);
    EXPECT_EQ(in.recpadlen, c.recpad);
    EXPECT_EQ(in.creflags & (c.flags | c.endflags), c.flags | c.endflags);
    // Keys are compared as plain bytes, which is why numbers must be turned into a form that sorts
    // that way.
    EXPECT_EQ(skb.mt.cmp, memcmp);
    skb.mt.destroy(&skb);
    EXPECT_EQ(skb.info.cols, nullptr);
  }
}

TEST_F(Skb, ColumnsSetTheirFlagsAndBadColumnsAreRefused) {
  SKB_KEY skb;
  ASSERT_EQ(skbinit(&skb, ascii_, ascii_, nullptr, 5, 40, 3), 0);
  EXPECT_EQ(skb.mt.addcol(&skb, 0, 4, 1, 0), 0);
  EXPECT_EQ(skb.info.creflags & (SKB_NUMERIC | SKB_SHORTNUM), SKB_NUMERIC | SKB_SHORTNUM);
  // An unknown type, a number over 8 bytes and a length of 0 are refused and take no slot: the two
  // good columns below still fit the table of 3.
  EXPECT_EQ(skb.mt.addcol(&skb, 4, 8, 3, 0), SKB_RC_COLUMN);
  EXPECT_EQ(skb.mt.addcol(&skb, 4, 9, 1, 0), SKB_RC_COLUMN);
  EXPECT_EQ(skb.mt.addcol(&skb, 4, 0, 2, 0), SKB_RC_COLUMN);
  EXPECT_EQ(skb.mt.addcol(&skb, 4, 6, 2, 0), 0);
  EXPECT_TRUE(skb.info.creflags & SKB_CHAR);
  EXPECT_EQ(skb.mt.addcol(&skb, 10, 8, 1, 0), 0);
  // The column table is full.
  EXPECT_EQ(skb.mt.addcol(&skb, 18, 8, 1, 0), SKB_RC_COLUMN);
  EXPECT_EQ(skb.info.ncols, 3);
  EXPECT_EQ(skb.info.colkeylen, 18);
  EXPECT_EQ(skb.mt.addend(&skb, 0), 0);
  skb.mt.destroy(&skb);
  // Without makekey in the flags the slot answers not available.
  ASSERT_EQ(skbinit(&skb, ascii_, ascii_, nullptr, 4, 8, 1), 0);
  // With a single column the builder uses the one inside itself.
  EXPECT_EQ(skb.info.cols, &skb.defcol);
  ASSERT_EQ(skb.mt.addcol(&skb, 0, 8, 1, 0), 0);
  ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
  char row[8] = {}, key[16];
  int n = 0, miss = 0;
  EXPECT_EQ(skb.mt.makekey(&skb, row, 1, key, &n, &miss), SKB_RC_INVALID);
  skb.mt.destroy(&skb);
}

TEST_F(Skb, NumericKeysOrderAsNumbersWithMissingValuesFirst) {
  for (int len : {3, 8}) {
    SKB_KEY skb;
    ASSERT_EQ(skbinit(&skb, ascii_, ascii_, nullptr, 1, len, 1), 0);
    ASSERT_EQ(skb.mt.addcol(&skb, 0, len, 1, 0), 0);
    ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
    // Negative and positive zero give the same key.
    EXPECT_EQ(Key(&skb, NumRow(-0.0, len)), Key(&skb, NumRow(0.0, len))) << len;
    // In ascending key order, each value checked against the one before: '_' is the lowest missing
    // value, then '.', then the letters, and all of them stand below minus infinity.
    const double values[] = {Missing('_'), Missing('.'), Missing('A'), Missing('Z'),
                             -HUGE_VAL,   -1e300,     -2.5,         -1.0,
                             0.0,          0.5,        3.0,          1e300};
    std::string prev;
    for (double v : values) {
      std::string k = Key(&skb, NumRow(v, len));
      if (!prev.empty()) {
        // std::string compares chars as unsigned bytes, so this is the order memcmp gives.
        EXPECT_LT(prev, k) << len << " " << v;
      }
      prev = k;
    }
    skb.mt.destroy(&skb);
  }
}

TEST_F(Skb, DescendingColumnsInvertTheOrder) {
  SKB_KEY skb;
  ASSERT_EQ(skbinit(&skb, ascii_, ascii_, nullptr, 1, 8, 1), 0);
  ASSERT_EQ(skb.mt.addcol(&skb, 0, 8, 1, SKB_DESCENDING), 0);
  ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
  EXPECT_GT(Key(&skb, NumRow(1.0, 8)), Key(&skb, NumRow(2.0, 8)));
  // Missing values go last.
  EXPECT_GT(Key(&skb, NumRow(Missing('.'), 8)), Key(&skb, NumRow(1e300, 8)));
  skb.mt.destroy(&skb);
}

TEST_F(Skb, RowNumbersInAndOutsideTheKey) {
  for (int flags : {0x05, 0x0D}) {
    SKB_KEY skb;
    ASSERT_EQ(skbinit(&skb, ascii_, ascii_, nullptr, flags, 4, 1), 0);
    ASSERT_EQ(skb.mt.addcol(&skb, 0, 4, 2, 0), 0);
    ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
    // Room for two records: each makekey call writes at slot n and adds 1 to it, so the second key
    // starts reclen bytes on.
    std::vector<char> buf((size_t)skb.info.reclen * 2, 0);
    int n = 0, miss = 0;
    ASSERT_EQ(skb.mt.makekey(&skb, "abcd", 0x0102, buf.data(), &n, &miss), 0);
    ASSERT_EQ(skb.mt.makekey(&skb, "abcd", 0x0201, buf.data(), &n, &miss), 0);
    EXPECT_EQ(n, 2);
    const char* a = buf.data();
    const char* b = buf.data() + skb.info.reclen;
    int c = skb.mt.cmp(a, b, (size_t)skb.info.totkeylen);
    // Inside the key the row number breaks the tie of equal columns. It takes bytes 4 to 11 with
    // the highest byte first, so 0x0102 puts 1 in byte 10 and 2 in byte 11, and sorts below
    // 0x0201.
    if (flags == 0x05) {
      EXPECT_LT(c, 0);
      EXPECT_EQ((unsigned char)a[4 + 6], 0x01);  // big-endian
      EXPECT_EQ((unsigned char)a[4 + 7], 0x02);
    } else {
      // Outside the key, totkeylen covers the column alone, so the two rows tie. The number is
      // stored in the host's byte order there and is copied out, as its offset need not be aligned
      // for an int64_t.
      EXPECT_EQ(c, 0);
      int64_t v;
      memcpy(&v, a + skb.info.obs_offset, 8);
      EXPECT_EQ(v, 0x0102);
    }
    skb.mt.destroy(&skb);
  }
}

TEST_F(Skb, MissingKeysAreReportedAndRecognised) {
  SKB_KEY skb;
  ASSERT_EQ(skbinit(&skb, ascii_, ascii_, nullptr, 0x15, 12, 2), 0);
  ASSERT_EQ(skb.mt.addcol(&skb, 0, 4, 1, 0), 0);
  ASSERT_EQ(skb.mt.addcol(&skb, 4, 8, 2, 0), 0);
  ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
  EXPECT_EQ(skb.info.creflags & SKB_MISSING, SKB_MISSING);
  struct Case {
    double num;
    std::string chr;
    int missing;
  };
  // A row counts as missing only when both columns are: a missing code in the number and nothing
  // but blanks in the text.
  const Case cases[] = {
      {Missing('.'), Blanks(8), 1},
      {Missing('C'), Blanks(8), 1},
      {Missing('.'), "x       ", 0},
      {2.0, Blanks(8), 0},
  };
  for (const Case& c : cases) {
    std::string row = NumRow(c.num, 4) + c.chr;
    std::vector<char> buf((size_t)skb.info.reclen, 0);
    int n = 0, miss = -1;
    ASSERT_EQ(skb.mt.makekey(&skb, row.data(), 9, buf.data(), &n, &miss), 0);
    EXPECT_EQ(miss, c.missing) << c.chr;
    // Asked of the finished key alone, ismissing must agree with what makekey saw in the row.
    EXPECT_EQ(skb.mt.ismissing(&skb, buf.data()), c.missing) << c.chr;
  }
  skb.mt.destroy(&skb);
}

TEST_F(Skb, FillKeysCoverColumnsAndNeverPassTheLength) {
  SKB_KEY skb;
  ASSERT_EQ(skbinit(&skb, ascii_, ascii_, nullptr, 0x05, 12, 3), 0);
  ASSERT_EQ(skb.mt.addcol(&skb, 0, 4, 1, 0), 0);
  ASSERT_EQ(skb.mt.addcol(&skb, 4, 6, 1, SKB_DESCENDING), 0);
  ASSERT_EQ(skb.mt.addcol(&skb, 10, 3, 2, 0), 0);
  ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
  ASSERT_EQ(skb.info.totkeylen, 21);
  struct Case {
    int which;
    int len;
    int filled;  // bytes written from the start
  };
  // Columns are filled as far as len allows, even partly, but the row number only when all its 8
  // bytes fit: with len 20, 13 go to the columns and the remaining 7 stay untouched. A len of 0 or
  // below writes nothing.
  const Case cases[] = {
      {2, 21, 21},  // columns and the row number
      {1, 21, 21},
      {2, 20, 13},  // 7 bytes left: no row number
      {1, 6, 6},    // ends inside the second column
      {2, 4, 4},    // ends with the first column
      {2, 11, 11},  // ends inside the character column
      {1, 1, 1},
      {1, 0, 0},
      {2, -3, 0},
  };
  for (const Case& c : cases) {
    std::string k(32, 'x');
    skb.mt.fillkey(&skb, c.which, k.data(), c.len);
    char fill = c.which == 1 ? '\0' : '\xff';
    EXPECT_EQ(k.substr(0, (size_t)c.filled), std::string((size_t)c.filled, fill))
        << c.which << " " << c.len;
    EXPECT_EQ(k.substr((size_t)c.filled), std::string(32 - (size_t)c.filled, 'x'))
        << c.which << " " << c.len;
  }
  skb.mt.destroy(&skb);
}

// Numbers of every kind and stored length make keys whose byte order is
// the numeric order: missing values first ("._" lowest, ".Z" highest),
// then -inf, the numbers, +inf; negative and positive zero alike.  A
// descending column inverts the order.
TEST_F(Skb, RandomNumbersGiveKeysInNumericOrder) {
  std::mt19937_64 rng(47);
  std::vector<char> codes = {'_', '.'};
  for (char c = 'A'; c <= 'Z'; c++) codes.push_back(c);
  ASSERT_EQ(codes.size(), 28u);
  for (int len = 3; len <= 8; len++) {
    // The stored form of a value: its len top bytes, widened again.
    auto stored = [len](double v) {
      std::string r = NumRow(v, len);
      double w = 0.0;
      hsrftrc(r.data(), len, &w);
      return w;
    };
    // Kept as bit patterns, since missing values are NaNs and compare unequal even to themselves.
    // They are cut to len bytes first, as the keys see them.
    std::vector<uint64_t> missing;  // stored missing values, in key order
    for (char c : codes) missing.push_back(testkit::BitsOf(stored(Missing(c))));
    std::vector<double> values = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, 1.0, -1.0, 0.5, -0.5};
    for (char c : codes) values.push_back(Missing(c));
    while (values.size() < 300) {
      uint64_t b = rng();
      // A random NaN would have no place in the expected order.
      if (((b >> 52) & 0x7FF) == 0x7FF) continue;  // no infinities or NaNs here
      double d;
      memcpy(&d, &b, sizeof d);
      // About one in four is a whole number from -1000 to 1000, which gives close and repeated
      // values that raw bit patterns would hardly ever give.
      values.push_back(rng() % 4 == 0 ? (double)(int64_t)(rng() % 2001) - 1000.0 : d);
    }
    struct Item {
      double v;
      int rank;  // missing kind, -1 for a number
    };
    std::vector<Item> items;
    for (double v : values) {
      // Ranked by the stored form, because cutting to len bytes can make two different values
      // equal, and their keys must then be equal too.
      double w = stored(v);
      auto it = std::find(missing.begin(), missing.end(), testkit::BitsOf(w));
      items.push_back({w, it == missing.end() ? -1 : (int)(it - missing.begin())});
      // A value with these top 16 bits must be one of the missing values, or it would be ranked as
      // a number. Minus infinity starts with 0xFFF0 and does not match.
      if ((testkit::BitsOf(w) >> 48) == 0xFFFF) {
        ASSERT_NE(it, missing.end()) << len;
      }
    }
    // Gives -1, 0 or 1. Missing values come before numbers and keep their order in codes among
    // themselves; 0.0 and -0.0 compare equal.
    auto expect = [](const Item& a, const Item& b) {
      if (a.rank >= 0 && b.rank >= 0) return (a.rank > b.rank) - (a.rank < b.rank);
      if (a.rank >= 0) return -1;
      if (b.rank >= 0) return 1;
      return (a.v > b.v) - (a.v < b.v);
    };
    for (int order : {0, SKB_DESCENDING}) {
      SKB_KEY skb;
      ASSERT_EQ(skbinit(&skb, ascii_, ascii_, nullptr, 1, len, 1), 0);
      ASSERT_EQ(skb.mt.addcol(&skb, 0, len, 1, order), 0);
      ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
      std::vector<std::string> keys;
      for (double v : values) keys.push_back(Key(&skb, NumRow(v, len)));
      // Every pair both ways, and each value with itself, so ties and symmetry are checked as
      // well: 300 times 300 per length and order.
      for (size_t i = 0; i < items.size(); i++) {
        for (size_t j = 0; j < items.size(); j++) {
          int got = memcmp(keys[i].data(), keys[j].data(), (size_t)len);
          // memcmp promises only a sign, so it is reduced to -1, 0 or 1.
          got = (got > 0) - (got < 0);
          int want = expect(items[i], items[j]);
          if (order == SKB_DESCENDING) want = -want;
          ASSERT_EQ(got, want) << "len " << len << " order " << order << ": " << values[i]
                               << " vs " << values[j];
        }
      }
      EXPECT_EQ(Key(&skb, NumRow(-0.0, len)), Key(&skb, NumRow(0.0, len)));
      skb.mt.destroy(&skb);
    }
  }
}

TEST_F(Skb, CharacterKeysAreTranscodedAndBlankFilled) {
  hs_nlsenv_t* utf8 = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, Blanks(32).c_str(), -1, 0, &utf8), 0);
  hs_nlsenv_t* latin1 = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_LATIN1_CE, Blanks(32).c_str(), -1, 0, &latin1), 0);
  SKB_KEY skb;
  // Keys are in the first encoding, rows in the second: Latin-1 rows give UTF-8 keys here.
  ASSERT_EQ(skbinit(&skb, utf8, latin1, nullptr, 1, 4, 1), 0);
  ASSERT_NE(skb.info.tktph, nullptr);
  ASSERT_EQ(skb.mt.addcol(&skb, 0, 4, 2, 0), 0);
  // A Latin-1 character can take 2 bytes in UTF-8, so 4 of them need a slot of at least 8.
  EXPECT_GE(skb.info.cols[0].klng, 8);
  ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
  std::string k = Key(&skb, "\xe9t\xe9 ");
  // The three letters take 2 + 1 + 2 bytes; the rest of the slot is blank.
  EXPECT_EQ(k.substr(0, 5), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(k.substr(5), Blanks(k.size() - 5));
  // Blanks only: a slot of blanks.
  EXPECT_EQ(Key(&skb, "    "), Blanks(k.size()));
  skb.mt.destroy(&skb);
  EXPECT_EQ(skb.info.tktph, nullptr);
  nls_release(latin1);
  nls_release(utf8);
}

TEST_F(Skb, ASortSequenceTranslatesCharacterKeys) {
  unsigned char seq[256];
  for (int i = 0; i < 256; i++) seq[i] = (unsigned char)(255 - i);
  SKB_KEY skb;
  ASSERT_EQ(skbinit(&skb, ascii_, ascii_, seq, 1, 2, 1), 0);
  ASSERT_EQ(skb.mt.addcol(&skb, 0, 2, 2, 0), 0);
  ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
  // Translated, 'a' (97) becomes 158 and 'b' (98) becomes 157, so the order is reversed.
  EXPECT_GT(Key(&skb, "ab"), Key(&skb, "ba"));
  skb.mt.destroy(&skb);
}

TEST_F(Skb, ThePlainBuilder) {
  SKB_KEY skb;
  // Takes the key length and the record length: 6 bytes of key, then 4 of data from offset 6.
  ASSERT_EQ(skbmeminit(&skb, 6, 10), 0);
  EXPECT_EQ(skb.info.totkeylen, 6);
  EXPECT_EQ(skb.info.colkeylen, 6);
  EXPECT_EQ(skb.info.reclen, 10);
  EXPECT_EQ(skb.info.obs_offset, -1);
  EXPECT_EQ(skb.info.data_offset, 6);
  EXPECT_EQ(skb.info.creflags, SKB_NUMERIC);
  // This slot is empty while makekey, addcol and addend answer SKB_RC_INVALID, so it has to be
  // tested before a call.
  EXPECT_EQ(skb.mt.ismissing, nullptr);
  char row[10] = {}, key[10];
  int n = 0, miss = 0;
  EXPECT_EQ(skb.mt.makekey(&skb, row, 1, key, &n, &miss), SKB_RC_INVALID);
  EXPECT_EQ(skb.mt.addcol(&skb, 0, 1, 1, 0), SKB_RC_INVALID);
  EXPECT_EQ(skb.mt.addend(&skb, 0), SKB_RC_INVALID);
  // Two bytes more than the fill length, to show that the fill stops at 6.
  std::string k(8, 'x');
  skb.mt.fillkey(&skb, 1, k.data(), 6);
  EXPECT_EQ(k, std::string(6, '\0') + "xx");
  skb.mt.fillkey(&skb, 2, k.data(), 6);
  EXPECT_EQ(k, std::string(6, '\xff') + "xx");
  skb.mt.destroy(&skb);  // does nothing
  EXPECT_EQ(skb.info.reclen, 10);
}

}  // namespace skb_test
