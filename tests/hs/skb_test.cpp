// The sort-key builder: layout of key records, numeric and character keys,
// descending columns, row numbers, missing values, fill keys, transcoding
// and the plain builder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hsnum.h"
#include "nlstest.h"
#include "skb.h"
#include "znum.h"

using nlstest::NlsTest;

namespace {

std::string Blanks(size_t n) { return std::string(n, ' '); }

// A row of one numeric column of n bytes holding v.
std::string NumRow(double v, int n) {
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
    std::vector<char> buf((size_t)skb->info.reclen, 0);
    int n = 0, miss = -1;
    EXPECT_EQ(skb->mt.makekey(skb, row.data(), obs, buf.data(), &n, &miss), 0);
    EXPECT_EQ(n, 1);
    return std::string(buf.data(), (size_t)skb->info.totkeylen);
  }
  hs_nlsenv_t* ascii_ = nullptr;
};

TEST_F(Skb, LayoutOfKeyRecords) {
  struct Case {
    int flags;
    std::vector<std::pair<int, int>> cols;  // type, length
    int totkeylen, reclen, obs_offset, data_offset, keypad, recpad;
  };
  const Case cases[] = {
      {0x05, {{1, 8}}, 16, 16, 8, -1, 0, 0},
      {0x85, {{2, 5}}, 16, 16, 5, -1, 3, 0},             // 5 + 8 + 3 pad
      {0x8D, {{2, 5}}, 8, 16, 8, -1, 3, 0},              // row number outside
      {0x87, {{1, 3}, {2, 2}}, 16, 28, 5, 16, 3, 2},     // row copy of 10
      {0x03, {{1, 8}}, 8, 18, -1, 8, 0, 0},
      {0x01, {{2, 7}, {1, 4}}, 11, 11, -1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SKB_KEY skb;
    ASSERT_EQ(skbinit(&skb, ascii_, ascii_, nullptr, c.flags, 10, (int)c.cols.size()), 0);
    int pos = 0;
    for (auto [type, len] : c.cols) {
      ASSERT_EQ(skb.mt.addcol(&skb, pos, len, type, 0), 0);
      pos += len;
    }
    ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
    const SKB_INFO& in = skb.info;
    EXPECT_EQ(in.totkeylen, c.totkeylen) << c.flags;
    EXPECT_EQ(in.reclen, c.reclen) << c.flags;
    EXPECT_EQ(in.obs_offset, c.obs_offset) << c.flags;
    EXPECT_EQ(in.data_offset, c.data_offset) << c.flags;
    EXPECT_EQ(in.keypadlen, c.keypad) << c.flags;
    EXPECT_EQ(in.recpadlen, c.recpad) << c.flags;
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
    const double values[] = {Missing('_'), Missing('.'), Missing('A'), Missing('Z'),
                             -HUGE_VAL,   -1e300,     -2.5,         -1.0,
                             0.0,          0.5,        3.0,          1e300};
    std::string prev;
    for (double v : values) {
      std::string k = Key(&skb, NumRow(v, len));
      if (!prev.empty()) {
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
    std::vector<char> buf((size_t)skb.info.reclen * 2, 0);
    int n = 0, miss = 0;
    ASSERT_EQ(skb.mt.makekey(&skb, "abcd", 0x0102, buf.data(), &n, &miss), 0);
    ASSERT_EQ(skb.mt.makekey(&skb, "abcd", 0x0201, buf.data(), &n, &miss), 0);
    EXPECT_EQ(n, 2);
    const char* a = buf.data();
    const char* b = buf.data() + skb.info.reclen;
    int c = skb.mt.cmp(a, b, (size_t)skb.info.totkeylen);
    if (flags == 0x05) {
      EXPECT_LT(c, 0);
      EXPECT_EQ((unsigned char)a[4 + 6], 0x01);  // big-endian
      EXPECT_EQ((unsigned char)a[4 + 7], 0x02);
    } else {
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
    EXPECT_EQ(skb.mt.ismissing(&skb, buf.data()), c.missing) << c.chr;
  }
  skb.mt.destroy(&skb);
}

TEST_F(Skb, FillKeysCoverWholeColumns) {
  SKB_KEY skb;
  ASSERT_EQ(skbinit(&skb, ascii_, ascii_, nullptr, 0x05, 12, 2), 0);
  ASSERT_EQ(skb.mt.addcol(&skb, 0, 4, 1, 0), 0);
  ASSERT_EQ(skb.mt.addcol(&skb, 4, 6, 1, 0), 0);
  ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
  std::string k(32, 'x');
  skb.mt.fillkey(&skb, 2, k.data(), 18);
  EXPECT_EQ(k.substr(0, 18), std::string(18, '\xff'));
  EXPECT_EQ(k.substr(18), std::string(14, 'x'));
  // A length that ends inside a column fills that column and no row number.
  k.assign(32, 'x');
  skb.mt.fillkey(&skb, 1, k.data(), 6);
  EXPECT_EQ(k.substr(0, 10), std::string(10, '\0'));
  EXPECT_EQ(k.substr(10), std::string(22, 'x'));
  skb.mt.destroy(&skb);
}

TEST_F(Skb, CharacterKeysAreTranscodedAndBlankFilled) {
  hs_nlsenv_t* utf8 = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, Blanks(32).c_str(), -1, 0, &utf8), 0);
  hs_nlsenv_t* latin1 = nullptr;
  ASSERT_EQ(hsnlsgetenv(U_LATIN1_CE, Blanks(32).c_str(), -1, 0, &latin1), 0);
  SKB_KEY skb;
  ASSERT_EQ(skbinit(&skb, utf8, latin1, nullptr, 1, 4, 1), 0);
  ASSERT_NE(skb.info.tktph, nullptr);
  ASSERT_EQ(skb.mt.addcol(&skb, 0, 4, 2, 0), 0);
  EXPECT_GE(skb.info.cols[0].klng, 8);
  ASSERT_EQ(skb.mt.addend(&skb, 0), 0);
  std::string k = Key(&skb, "\xe9t\xe9 ");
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
  EXPECT_GT(Key(&skb, "ab"), Key(&skb, "ba"));
  skb.mt.destroy(&skb);
}

TEST_F(Skb, ThePlainBuilder) {
  SKB_KEY skb;
  ASSERT_EQ(skbmeminit(&skb, 6, 10), 0);
  EXPECT_EQ(skb.info.totkeylen, 6);
  EXPECT_EQ(skb.info.colkeylen, 6);
  EXPECT_EQ(skb.info.reclen, 10);
  EXPECT_EQ(skb.info.obs_offset, -1);
  EXPECT_EQ(skb.info.data_offset, 6);
  EXPECT_EQ(skb.info.creflags, SKB_NUMERIC);
  EXPECT_EQ(skb.mt.ismissing, nullptr);
  char row[10] = {}, key[10];
  int n = 0, miss = 0;
  EXPECT_EQ(skb.mt.makekey(&skb, row, 1, key, &n, &miss), SKB_RC_INVALID);
  EXPECT_EQ(skb.mt.addcol(&skb, 0, 1, 1, 0), SKB_RC_INVALID);
  EXPECT_EQ(skb.mt.addend(&skb, 0), SKB_RC_INVALID);
  std::string k(8, 'x');
  skb.mt.fillkey(&skb, 1, k.data(), 6);
  EXPECT_EQ(k, std::string(6, '\0') + "xx");
  skb.mt.fillkey(&skb, 2, k.data(), 6);
  EXPECT_EQ(k, std::string(6, '\xff') + "xx");
  skb.mt.destroy(&skb);  // does nothing
  EXPECT_EQ(skb.info.reclen, 10);
}

}  // namespace
