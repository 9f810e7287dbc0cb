// The character formats and informats.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zfm.h"

namespace zfmchar_test {

using ChrFn = int (*)(char*, int, int, int, char*);

// `in` through a handler into `w` guarded bytes; the input is copied to a
// buffer of exactly its size, so a read beyond it is caught by the
// sanitizer.
std::pair<std::string, int> Chr(ChrFn f, const std::string& in, int w) {
  std::string buf((size_t)(w > 0 ? w : 0) + 16, '#');
  std::vector<char> src(in.begin(), in.end());
  const int rc = f(src.data(), (int)src.size(), w, 0, buf.data() + 8);
  EXPECT_EQ(buf.substr(0, 8), std::string(8, '#'));
  EXPECT_EQ(buf.substr(buf.size() - 8), std::string(8, '#'));
  return {buf.substr(8, buf.size() - 16), rc};
}

std::pair<std::string, int> P(const std::string& s, int rc) { return {s, rc}; }

struct Case {
  const char* name;
  ChrFn f;
  std::string in;
  int w;
  std::string want;
  int rc;
};

TEST(CharFormats, Table) {
  const std::vector<Case> cases = {
      {"$", zfmc, "ab", 5, "ab   ", 0},
      {"$", zfmc, "ab", 1, "a", 0},
      {"$", zfmc, "  ab", 5, "  ab ", 0},
      {"$", zfmc, "", 3, "   ", 0},
      {"$QUOTE", zfmcq, "ab\"c", 8, "\"ab\"\"c\" ", 0},
      {"$QUOTE", zfmcq, "ab\"c", 6, "      ", 1},
      {"$QUOTE", zfmcq, "ab\"c", 7, "\"ab\"\"c\"", 0},
      {"$QUOTE", zfmcq, "ab\"", 5, "     ", 1},  // no room for the closing quote
      {"$QUOTE", zfmcq, "a\"", 3, "   ", 1},    // nor for the second quote of a pair
      {"$QUOTE", zfmcq, "  ", 2, "\"\"", 0},
      {"$QUOTE", zfmcq, "abc   ", 6, "\"abc\" ", 0},
      {"$QUOTE", zfmcq, "", 1, " ", 1},
      {"$ informat", zifmcd, "   x", 6, "x     ", 0},
      {"$ informat", zifmcd, " .  ", 4, "    ", 0},
      {"$ informat", zifmcd, ".", 2, "  ", 0},
      {"$ informat", zifmcd, "x  y", 4, "x  y", 0},
      {"$ informat", zifmcd, " .5", 4, ".5  ", 0},
      {"$ informat", zifmcd, "", 2, "  ", 0},
      {"$CHAR informat", zifmc, "   x", 5, "   x ", 0},
      {"$CHAR informat", zifmc, "abcdef", 3, "abc", 0},
      {"$QUOTE informat", zifmcq, "'it''s'", 6, "it's  ", 0},
      {"$QUOTE informat", zifmcq, "\"abc", 5, "abc  ", 0},
      {"$QUOTE informat", zifmcq, "\"a\"\"b\"", 5, "a\"b  ", 0},
      {"$QUOTE informat", zifmcq, "\"ab\"cd", 5, "ab   ", 0},
      {"$QUOTE informat", zifmcq, "'abcdef'", 3, "abc", 0},
      {"$QUOTE informat", zifmcq, "'", 2, "  ", 0},
      {"$QUOTE informat", zifmcq, " 'a'", 5, " 'a' ", 0},  // no quote first: as it stands
      {"$ZULNAME", zifmsnm, "work.t1", 8, "work.t1 ", 0},
      {"$ZULNAME", zifmsnm, "a.b.c.d", 7, "a.b.c.d", 0},
      {"$ZULNAME", zifmsnm, "a.b.c.d.e", 9, "#########", 1},  // value untouched
      {"$ZULNAME", zifmsnm, "a..b", 4, "####", 1},
      {"$ZULNAME", zifmsnm, "9abc", 4, "####", 1},
      {"$ZULNAME", zifmsnm, std::string(90, 'a'), 4, "####", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Chr(c.f, c.in, c.w), P(c.want, c.rc)) << c.name << " [" << c.in << "] w" << c.w;
}

TEST(CharFormats, BadWidth) {
  for (ChrFn f : {zfmc, zifmc, zifmcd, zifmcq, zifmsnm}) {
    EXPECT_EQ(Chr(f, "ab", 0), P("", 3));
    EXPECT_EQ(Chr(f, "ab", 32768).second, 3);
  }
  EXPECT_EQ(Chr(zfmcq, "ab", 0), P("", 1));
  EXPECT_EQ(Chr(zfmcq, "ab", 32768).second, 3);
}

// Values of the greatest width never write past the field.
TEST(CharFormats, LongValues) {
  const std::string quotes(32767, '"');
  EXPECT_EQ(Chr(zfmcq, quotes, 32767), P(std::string(32767, ' '), 1));
  EXPECT_EQ(Chr(zifmcq, "\"" + quotes, 32767).first.substr(0, 3), "\"\"\"");
  EXPECT_EQ(Chr(zfmc, std::string(40000, 'x'), 32767), P(std::string(32767, 'x'), 0));
  EXPECT_EQ(Chr(zifmcd, std::string(32766, ' ') + "x", 4), P("x   ", 0));
}

}  // namespace zfmchar_test
