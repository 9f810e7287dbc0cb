// The edited and packed numeric informats: COMMA, DOLLAR, COMMAX, DOLLARX,
// PERCENT and PK, on their handlers and by name.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "inftest.h"
#include "zfm.h"

namespace zifnum_test {

using EditedInformats = ProcessBlock;

const double kMiss = DoubleOf(kDot);

std::vector<InfCase> Cases() {
  std::vector<InfCase> t;
  // COMMA and DOLLAR share their handler.
  for (const char* name : {"COMMA", "DOLLAR"}) {
    const std::vector<InfCase> c = {
        {name, zifmcma, "1,234.50", -1, 0, 1234.5, 0},
        {name, zifmcma, "$1,234", -1, 0, 1234, 0},
        {name, zifmcma, "(1,234)", -1, 0, -1234, 0},
        {name, zifmcma, "-12%", -1, 0, -12, 0},
        {name, zifmcma, " , ", -1, 0, kMiss, 0},
        {name, zifmcma, "", -1, 0, kMiss, 0},
        // A trailing minus reads negative, as a leading one does.
        {name, zifmcma, "12-", -1, 0, -12, 0},
        {name, zifmcma, "  $1,234.5 -", -1, 0, -1234.5, 0},
        {name, zifmcma, "-12-", -1, 0, -12, 0},
        {name, zifmcma, "(12-)", -1, 0, -12, 0},
        {name, zifmcma, "1(2", -1, 0, kMiss, 1},
        {name, zifmcma, "(1(2)", -1, 0, kMiss, 1},
        {name, zifmcma, "-", -1, 0, kMiss, 1},
        {name, zifmcma, "()", -1, 0, kMiss, 1},
        // The second reading drops a minus inside the text.
        {name, zifmcma, "1-2", -1, 0, 12, 0},
        {name, zifmcma, "12345", -1, 2, 123.45, 0},
        {name, zifmcma, "1,234.5", -1, 2, 1234.5, 0},
        {name, zifmcma, "1.5e-3", -1, 0, 0.0015, 0},
        {name, zifmcma, ".A", -1, 0, DoubleOf(MissBits('A')), 0},
        {name, zifmcma, "-.B", -1, 0, DoubleOf(MissBits('B')), 0},  // a missing value keeps its sign
        {name, zifmcma, "abc", -1, 0, kMiss, 1},
        // Only the first 32 characters are read.
        {name, zifmcma, std::string(31, ' ') + "5" + "123", -1, 0, 5, 0},
        {name, zifmcma, "1,234", 3, 0, 12, 0},
        {name, zifmcma, "1,234", 0, 0, kMiss, 0},
    };
    t.insert(t.end(), c.begin(), c.end());
  }
  for (const char* name : {"COMMAX", "DOLLARX"}) {
    const std::vector<InfCase> c = {
        {name, zifmcmx, "1.234,50", -1, 0, 1234.5, 0},
        {name, zifmcmx, "(1.234,5)", -1, 0, -1234.5, 0},
        {name, zifmcmx, "-1.234", -1, 0, -1234, 0},
        {name, zifmcmx, "$1.234,5%", -1, 0, 1234.5, 0},
        {name, zifmcmx, "1(2", -1, 0, kMiss, 1},
        {name, zifmcmx, "((12", -1, 0, kMiss, 1},
        {name, zifmcmx, "12-", -1, 0, -12, 0},
        {name, zifmcmx, "(-", -1, 0, kMiss, 1},
        {name, zifmcmx, " . ", -1, 0, kMiss, 0},
        {name, zifmcmx, "12345", -1, 2, 123.45, 0},
        {name, zifmcmx, "1,5", -1, 3, 1.5, 0},
        {name, zifmcmx, "1x", -1, 0, kMiss, 1},
    };
    t.insert(t.end(), c.begin(), c.end());
  }
  const std::vector<InfCase> c = {
      {"PERCENT", zifmpct, "50%", -1, 0, 0.5, 0},
      {"PERCENT", zifmpct, "50", -1, 0, 50, 0},
      {"PERCENT", zifmpct, "(5%)", -1, 0, -0.05, 0},
      {"PERCENT", zifmpct, "12.5 %", -1, 0, 0.125, 0},
      {"PERCENT", zifmpct, "%", -1, 0, kMiss, 0},
      {"PERCENT", zifmpct, ".C%", -1, 0, DoubleOf(MissBits('C')), 0},
      {"PERCENT", zifmpct, "5x%", -1, 0, kMiss, 1},
      // Below the normal range after the division: no underflow trap.
      {"PERCENT", zifmpct, "1e-307%", -1, 0, 1e-307 / 100, 0},
      {"PK", zifmpk, Hex("12 34"), 2, 0, 1234, 0},
      {"PK", zifmpk, Hex("12 34"), 2, 2, 12.34, 0},
      {"PK", zifmpk, Hex("12 34"), 1, 0, 12, 0},
      {"PK", zifmpk, Hex("1A"), 1, 0, kMiss, 1},
      {"PK", zifmpk, Hex("12 A0"), 2, 0, kMiss, 1},
      {"PK", zifmpk, Hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 34"), 16, 10, 1234e-10, 0},
      {"PK", zifmpk, Hex("00 00 01"), 3, 0, 1, 0},
      {"PK", zifmpk, "", 0, 0, 0, 0},
      {"", zifmpk, Hex("12"), 1, 32, kMiss, 1},  // decimals beyond 31
      {"", zifmpk, std::string(17, 0), 17, 0, kMiss, 1},  // wider than 16 bytes
  };
  t.insert(t.end(), c.begin(), c.end());
  return t;
}

TEST_F(EditedInformats, Table) { RunTable(Cases()); }

TEST_F(EditedInformats, ThreadsReadAtTheSameTime) { RunTableInThreads(Cases()); }

// wzifmn's own results pass through: a negative decimals count.
TEST_F(EditedInformats, NumericReaderResultsPassThrough) {
  std::string s = "12";
  double v = 0;
  EXPECT_EQ(zifmcma(s.data(), 2, -1, &v), -2);
  EXPECT_EQ(zifmcmx(s.data(), 2, -1, &v), -2);
  EXPECT_EQ(zifmpct(s.data(), 2, -1, &v), -2);
}

}  // namespace zifnum_test
