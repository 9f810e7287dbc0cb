// The registry's process block: character classes, date words (from the
// catalog, and the English words when the catalog lacks them), the package
// table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../hs/hstest.h"
#include "testkit.h"
#include "xf.h"

namespace xfinit_test {

// Unpacks the date words, each stored as a length byte followed by its characters without a
// terminator. A null entry becomes "<null>", which keeps the later words at their own index in a
// failed comparison.
std::vector<std::string> Words(const YFGCBSTR* g) {
  std::vector<std::string> w;
  for (const char* s : g->datestgs) {
    if (!s) {
      w.push_back("<null>");
      continue;
    }
    EXPECT_GE(s, g->datearea);
    // The + 1 on the right lets a word end exactly at the end of datearea, but not one byte later.
    EXPECT_LT(s + 1 + (unsigned char)s[0], g->datearea + sizeof g->datearea + 1);
    w.emplace_back(s + 1, (size_t)(unsigned char)s[0]);
  }
  return w;
}

// The index order is part of the contract: full months from 0, short months from 12, weekdays from
// 24 to 30.
const std::vector<std::string> kEnglish = {
    "January", "February", "March",    "April",   "May",       "June",     "July",   "August",
    "September", "October", "November", "December", "JAN",     "FEB",      "MAR",    "APR",
    "MAY",     "JUN",      "JUL",      "AUG",     "SEP",       "OCT",      "NOV",    "DEC",
    "Sunday",  "Monday",   "Tuesday",  "Wednesday", "Thursday", "Friday",  "Saturday"};

// Ties xfterm to the scope, so that a test left early by a failed ASSERT still gives the block
// back. g may be null after a failed xfinit, hence the check at the start of each test.
struct Block {
  YFGCBSTR* g = xfinit();
  ~Block() { xfterm(g); }
};

TEST(XfInit, CharacterClasses) {
  Block b;
  ASSERT_NE(b.g, nullptr);
  const YFGCBSTR* g = b.g;
  EXPECT_EQ(g->scnalpha, &g->scans[0]);
  EXPECT_EQ(g->scnnota, &g->scans[1]);
  EXPECT_EQ(g->scnnum, &g->scans[2]);
  EXPECT_EQ(g->scnnotn, &g->scans[3]);
  EXPECT_EQ(g->scnalnum, &g->scans[4]);
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    // Member tables hold the byte itself and the "not" tables hold 1 for bytes outside the class:
    // for 'A', scnalpha has 65, scnnota 0 and scnnotn 1.
    EXPECT_EQ((*g->scnalpha)[c], letter ? c : 0) << c;
    EXPECT_EQ((*g->scnnota)[c], letter ? 0 : 1) << c;
    EXPECT_EQ((*g->scnnum)[c], digit ? c : 0) << c;
    EXPECT_EQ((*g->scnnotn)[c], digit ? 0 : 1) << c;
    EXPECT_EQ((*g->scnalnum)[c], letter || digit ? c : 0) << c;
  }
}

TEST(XfInit, PackageTableAndMutex) {
  Block b;
  ASSERT_NE(b.g, nullptr);
  const FFGCB& f = b.g->xfmtgbl;
  EXPECT_EQ(f.t, 1);
  EXPECT_EQ(f.p, 0);
  EXPECT_EQ(f.m, 5);
  EXPECT_EQ(f.load, 10);
  ASSERT_NE(f.xusrgbl, nullptr);
  // m is the highest index, not the count, so m = 5 means six entries to look at.
  for (int i = 0; i <= f.m; ++i) {
    EXPECT_EQ(f.xusrgbl[i].usr, nullptr);
    EXPECT_EQ(f.xusrgbl[i].usecount, 0);
  }
  ASSERT_TRUE(b.g->fmtmut.try_lock());
  b.g->fmtmut.unlock();
  xfterm(nullptr);
}

TEST(XfInit, DateWordsFromTheCatalog) {
  Block b;
  ASSERT_NE(b.g, nullptr);
  EXPECT_EQ(Words(b.g), kEnglish);
  // The catalog's texts are the words in use.
  const char* text = nullptr;
  int len = 0;
  // The fallback words are English too, so equal words alone do not show that the catalog has
  // them. Text 34 holds the weekdays.
  ASSERT_EQ(xkread(8, 34, &text, &len), 0);
  EXPECT_EQ(std::string(text, (size_t)len).substr(0, 6), "Sunday");
}

// Catalog texts that are missing, short, or with stray blanks.
TEST(XfInit, DateWordsFallBackToEnglish) {
  // The trailing 1 makes these words differ from the English ones, so the first word tells which
  // source was used.
  const std::string months = "# 32 Jan1 Feb1 Mar1 Apr1 May1 Jun1 Jul1 Aug1 Sep1 Oct1 Nov1 Dec1\n";
  const std::string abbr = "# 33 A B C D E F G H I J K L\n";
  struct Case {
    const char* what;
    std::string file;
    bool english;
  };
  // One bad text replaces all 31 words, not just its own group: with 34 missing, the good months
  // of 32 are dropped as well. Extra words after the seventh weekday are ignored.
  const Case cases[] = {
      {"no texts", "; nothing\n", true},
      {"one text missing", months + abbr, true},
      {"too few words", months + abbr + "# 34 Su Mo Tu We Th Fr\n", true},
      {"too long", months + abbr + "# 34 " + std::string(450, 'x') + "\n", true},
      {"stray blanks", "# 32  Jan1  Feb1 Mar1 Apr1 May1 Jun1 Jul1 Aug1 Sep1 Oct1 Nov1 Dec1 \n" + abbr +
                           "# 34 Su Mo Tu We Th Fr Sa   \n",
       false},
      {"more words", months + abbr + "# 34 Su Mo Tu We Th Fr Sa Xx Yy\n", false},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    dir.Write("dates.m", c.file);
    // The catalog must be swapped and the capture running before the Block is built, because
    // xfinit reads the texts and logs its message during that construction.
    CatalogSwap swap(dir.path());
    testkit::CaptureStdout out;
    Block b;
    const std::string log = out.Finish();
    ASSERT_NE(b.g, nullptr) << c.what;
    const std::vector<std::string> w = Words(b.g);
    if (c.english) {
      EXPECT_EQ(w, kEnglish) << c.what;
      EXPECT_NE(log.find("English words used"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(w[0], "Jan1") << c.what;
      EXPECT_EQ(w[11], "Dec1") << c.what;
      EXPECT_EQ(w[12], "A") << c.what;
      EXPECT_EQ(w[24], "Su") << c.what;
      EXPECT_EQ(w[30], "Sa") << c.what;
      EXPECT_EQ(log.find("English words used"), std::string::npos) << c.what;
    }
  }
}

}  // namespace xfinit_test
