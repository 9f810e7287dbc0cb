// The column-binary informats: $CB, PUNCH, ROW and the number reader
// zifmcb, on their handlers and by name.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../ssup/vvtest.h"
#include "inftest.h"
#include "zfm.h"

namespace zifcard_test {

using CardInformats = ProcessBlock;

const double kMiss = DoubleOf(kDot);

std::vector<InfCase> Cases() {
  return {
      {"PUNCH", zifmpnc, Hex("20 00"), 0, 12, 1, 0},
      {"PUNCH", zifmpnc, Hex("00 01"), 0, 9, 1, 0},
      {"PUNCH", zifmpnc, Hex("00 01"), 0, 1, 0, 0},
      {"PUNCH", zifmpnc, Hex("08 00"), 0, 10, 1, 0},  // row 10 is the zero row
      {"PUNCH", zifmpnc, Hex("10 00"), 0, 11, 1, 0},
      {"PUNCH", zifmpnc, Hex("3F 3F"), 0, 4, 1, 0},
      {"PUNCH", zifmpnc, Hex("3F 1F"), 0, 4, 0, 0},
      {"PUNCH", zifmpnc, Hex("C0 C0"), 0, 12, 0, 0},  // the top two bits do not count
      {"", zifmpnc, Hex("20 00"), 0, 13, kMiss, 1},
      {"", zifmpnc, Hex("20 00"), 0, -1, kMiss, 1},
      {"ROW", zifmrow, Hex("00 08"), 1, 9, 6, 0},
      {"ROW", zifmrow, Hex("00 00"), 1, 9, kMiss, 0},
      {"ROW", zifmrow, Hex("00 0C"), 1, 9, kMiss, 1},
      {"ROW", zifmrow, Hex("08 00"), 0, 3, 1, 0},     // from the zero row
      {"ROW", zifmrow, Hex("20 00"), 12, 1, 1, 0},    // row 12 is the first on the card
      {"ROW", zifmrow, Hex("04 00"), 12, 4, 4, 0},    // 12, 11, 0, 1
      {"ROW", zifmrow, Hex("00 00 20 00"), 9, 2, 2, 0},  // row 9, then row 12 of the next column
      {"ROW", zifmrow, Hex("00 00 00 00 00 01"), 9, 25, 25, 0},  // the third column's row 9
      {"ROW", zifmrow, Hex("00 08"), 1, 0, kMiss, 0},
      {"", zifmrow, Hex("00 08"), 13, 1, kMiss, 1},
      {"", zifmrow, Hex("00 08"), 1, 26, kMiss, 1},
      // "-12.5": rows 11 / 1 / 2 / 12-8-3 / 5.
      {"", zifmcb, Hex("10 00 04 00 02 00 21 02 00 10"), 5, 0, -12.5, 0},
      {"", zifmcb, Hex("04 00 02 00 00 10"), 3, 1, 12.5, 0},
      {"", zifmcb, Hex("00 00 04 00 00 00"), 3, 0, 1, 0},
      {"", zifmcb, Hex("00 00 00 00"), 2, 0, kMiss, 0},
      {"", zifmcb, Hex("04 00 06 00"), 2, 0, kMiss, 1},  // two punches in rows 1 to 7
      {"", zifmcb, Hex("04 00 20 04"), 2, 0, kMiss, 1},  // "1G"
      {"", zifmcb, std::string(66, 0), 33, 0, kMiss, 1},  // beyond the 32 characters
      {"", zifmcb, std::string(64, 0), 32, 0, kMiss, 0},
  };
}

TEST_F(CardInformats, Table) { RunTable(Cases()); }

TEST_F(CardInformats, ThreadsReadAtTheSameTime) { RunTableInThreads(Cases()); }

// $CB into `w` guarded bytes, on the handler and by name.
std::pair<std::string, int> Cb(const std::string& in, int w) {
  std::string buf((size_t)w + 16, '#');
  std::vector<char> src(in.begin(), in.end());
  src.push_back('\x3F');  // a guard that would read as a punch
  const int rc = zifmccb(src.data(), (int)in.size(), w, 0, buf.data() + 8);
  EXPECT_EQ(buf.substr(0, 8), std::string(8, '#'));
  EXPECT_EQ(buf.substr(buf.size() - 8), std::string(8, '#'));
  long h = 0;
  EXPECT_EQ(xfname("$CB", 3, 'I', nullptr, &h), 0);
  std::string byname((size_t)w + 8, '#');
  EXPECT_EQ(xffmt(nullptr, src.data(), (int)in.size(), w, 0, byname.data(), w, h), rc);
  EXPECT_EQ(byname.substr(0, (size_t)w), buf.substr(8, (size_t)w));
  EXPECT_EQ(byname.substr((size_t)w), std::string(8, '#'));
  return {buf.substr(8, (size_t)w), rc};
}

std::pair<std::string, int> P(const char* hex, int rc) { return {Hex(hex), rc}; }

TEST_F(CardInformats, CardCodeToEbcdic) {
  Traps traps;
  EXPECT_EQ(Cb(Hex("00 00"), 1), P("40", 0));
  EXPECT_EQ(Cb(Hex("08 00"), 1), P("F0", 0));
  EXPECT_EQ(Cb(Hex("20 04"), 1), P("C7", 0));
  EXPECT_EQ(Cb(Hex("04 00"), 1), P("F1", 0));
  EXPECT_EQ(Cb(Hex("06 00"), 1), P("20", 1));  // fails: the field is blanked
  EXPECT_EQ(Cb(Hex("08 00 04 00"), 4), P("F0 F1 40 40", 0));
  EXPECT_EQ(Cb(Hex("08 00 04 00"), 1), P("F0", 0));
  EXPECT_EQ(Cb(Hex("08 00 04"), 3), P("F0 F1 40", 0));  // a last single byte
  EXPECT_EQ(Cb(Hex("08 00 06 00"), 3), P("20 20 20", 1));
  EXPECT_EQ(Cb("", 2), P("40 40", 0));
  EXPECT_EQ(Cb(Hex("3F 3F"), 0), P("", 0));
  // Rows 12-11-0-8-9 with row 1, and with row 7: the table's last row.
  EXPECT_EQ(Cb(Hex("3C 03"), 1), P("30", 0));
  EXPECT_EQ(Cb(Hex("38 07"), 1), P("FF", 0));
  // Only the low 6 bits of each byte count.
  EXPECT_EQ(Cb(Hex("C8 C0"), 1), P("F0", 0));
}

// Every column with at most one of rows 1 to 7 punched turns into the
// table's character; two or more always fail.
TEST_F(CardInformats, EveryColumn) {
  int good = 0;
  std::vector<int> seen(256, 0);
  for (int a = 0; a < 64; a++) {
    for (int b = 0; b < 64; b++) {
      char col[2] = {(char)a, (char)b};
      char e = 0;
      const int digits = (a & 7) << 4 | (b >> 2 & 15);
      const int rc = getebc(col, &e);
      ASSERT_EQ(rc, __builtin_popcount(digits) > 1 ? 1 : 0) << a << " " << b;
      if (rc == 0) {
        good++;
        seen[(unsigned char)e]++;
      }
    }
  }
  // 32 zone patterns times 8 choices of the digit row (none or one of
  // 1 to 7): every EBCDIC code exactly once.
  EXPECT_EQ(good, 256);
  for (int i = 0; i < 256; i++) EXPECT_EQ(seen[i], 1) << i;
}

}  // namespace zifcard_test
