// The mainframe clock and stamp informats and the big-endian and packed
// readers under them, on their handlers and by name.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "dtfmtest.h"
#include "inftest.h"
#include "zfm.h"

namespace zifstamp_test {

using StampInformats = ProcessBlock;

const double kMiss = DoubleOf(kDot);
// The distance is 21914 days of 86400 seconds, which is 1893369600 seconds; a clock holding
// exactly this count reads as 0.
constexpr uint64_t kEpochMicros = 1893369600ull * 1000000;  // 1900 to 1960

// The 8 big-endian bytes of a clock whose microseconds are `us`.
std::string Clock(uint64_t us) {
  // The lowest 12 bits hold fractions of a microsecond and stay zero. The count must be below 2 to
  // the power 52, or its top bits are shifted out.
  const uint64_t v = us << 12;
  std::string s;
  // Takes the highest byte first by shifting, so the result does not depend on the byte order of
  // the host.
  for (int i = 7; i >= 0; i--) s += (char)(v >> (8 * i));
  return s;
}

// Some clocks come from Clock() and others are written out as bytes, so a mistake in the helper
// cannot hide one in the reader. A zero clock is missing for TODSTAMP but plain 0 for MSEC, which
// in turn gives missing from 86400 seconds upwards.
std::vector<InfCase> Cases() {
  const double y2023 = Day(2023, 12, 31);
  // Packed dates hold a century digit, two year digits and the day of the year: 01 23 36 5F is
  // 1900 + 100 + 23, day 365. Packed times hold hhmmss before the sign: 00 12 34 5F is 01:23:45,
  // or 5025 seconds. SMFSTAMP starts with a binary count of hundredths, so hex 64 is 1 second.
  // SHRSTAMP puts the date first, then hours, minutes, seconds and hundredths with no sign. TU
  // counts 38400 units a second. Status 0 with a missing value and status 1 are different
  // outcomes, so keep them apart when adding rows.
  return {
      {"TODSTAMP", zifmtod, Clock(kEpochMicros), -1, 0, 0, 0},
      {"TODSTAMP", zifmtod, Hex("6B A0 27 66 FC 00 00 00"), -1, 0, 0, 0},
      {"TODSTAMP", zifmtod, Clock(kEpochMicros + 1500000), -1, 0, 1.5, 0},
      {"TODSTAMP", zifmtod, Clock(kEpochMicros - 1000000), -1, 0, -1, 0},
      {"TODSTAMP", zifmtod, Clock(0), -1, 0, kMiss, 0},
      {"TODSTAMP", zifmtod, Clock(1), -1, 0, 1e-6 - 1893369600.0, 0},
      // A shorter field: its bytes first, zeros after.
      {"TODSTAMP", zifmtod, Hex("6B A0 27 66 FC"), -1, 0, 0, 0},
      {"TODSTAMP", zifmtod, Hex("00 00 00 00"), -1, 0, kMiss, 0},
      {"MSEC", zifmmse, Clock(3600000000ull), -1, 0, 3600, 0},
      {"MSEC", zifmmse, Hex("00 00 0D 69 3A 40 00 00"), -1, 0, 3600, 0},
      {"MSEC", zifmmse, Clock(86399999999ull), -1, 0, 86399.999999, 0},
      {"MSEC", zifmmse, Clock(86400000000ull), -1, 0, kMiss, 0},
      {"MSEC", zifmmse, Hex("00 01 41 DD 76 00 00 00"), -1, 0, kMiss, 0},
      {"MSEC", zifmmse, Clock(kEpochMicros), -1, 0, kMiss, 0},
      {"MSEC", zifmmse, Clock(0), -1, 0, 0, 0},
      {"TU", zifmtu, Hex("00 00 96 00"), -1, 0, 1, 0},
      {"TU", zifmtu, Hex("00 00 4B 00"), -1, 0, 0.5, 0},
      {"TU", zifmtu, Hex("FF FF FF FF"), -1, 0, 4294967295.0 / 38400, 0},
      {"TU", zifmtu, Hex("00 00 96"), -1, 0, kMiss, 0},
      {"PDTIME", zifmpdt, Hex("00 12 34 5F"), -1, 0, 5025, 0},
      {"PDTIME", zifmpdt, Hex("02 35 95 9C"), -1, 0, 86399, 0},
      {"PDTIME", zifmpdt, Hex("00 12 34 5D"), -1, 0, -5025, 0},
      {"PDTIME", zifmpdt, Hex("00 12 34 45"), -1, 0, kMiss, 0},
      {"PDTIME", zifmpdt, Hex("00 1A 34 5F"), -1, 0, kMiss, 0},
      {"PDTIME", zifmpdt, Hex("00 12 34 AF"), -1, 0, kMiss, 0},
      {"PDTIME", zifmpdt, Hex("00 12 34"), -1, 0, kMiss, 0},
      {"SMFSTAMP", zifmsms, Hex("00 00 00 64 00 60 00 1F"), -1, 0, 1, 0},
      {"SMFSTAMP", zifmsms, Hex("00 00 00 00 01 23 36 5F"), -1, 0, y2023 * 86400, 0},
      {"SMFSTAMP", zifmsms, Hex("00 83 D5 FF 01 23 36 5C"), -1, 0, y2023 * 86400 + 86399.99, 0},
      {"SMFSTAMP", zifmsms, Hex("00 00 00 00 00 00 00 00"), -1, 0, kMiss, 0},
      {"SMFSTAMP", zifmsms, Hex("00 00 00 00 00 00 00 0F"), -1, 0, kMiss, 0},
      {"SMFSTAMP", zifmsms, Hex("00 00 00 64 00 00 00 0F"), -1, 0, kMiss, 1},  // a time without a date
      {"SMFSTAMP", zifmsms, Hex("00 00 00 64 00 60 00 12"), -1, 0, kMiss, 1},  // no sign
      {"SMFSTAMP", zifmsms, Hex("00 00 00 64 00 60 99 9F"), -1, 0, kMiss, 1},  // day 999
      {"SMFSTAMP", zifmsms, Hex("00 00 00 64 00 60 00 1D"), -1, 0, kMiss, 1},  // negative
      {"SMFSTAMP", zifmsms, Hex("00 00 00 64 00 60 00"), -1, 0, kMiss, 1},     // short
      {"RMFSTAMP", zifmrms, Hex("00 12 34 5F 00 60 00 2F"), -1, 0, 86400 + 5025, 0},
      {"RMFSTAMP", zifmrms, Hex("00 00 00 0F 01 23 36 5F"), -1, 0, y2023 * 86400, 0},
      {"RMFSTAMP", zifmrms, Hex("00 00 00 0F 00 00 00 0F"), -1, 0, kMiss, 0},
      {"RMFSTAMP", zifmrms, Hex("00 12 34 5F 00 00 00 0F"), -1, 0, kMiss, 1},
      {"RMFSTAMP", zifmrms, Hex("00 12 34 55 00 60 00 1F"), -1, 0, kMiss, 1},  // bad time
      {"RMFSTAMP", zifmrms, Hex("00 12 34 5F 00 60 00 11"), -1, 0, kMiss, 1},  // bad date
      {"RMFSTAMP", zifmrms, Hex("00 12 34 5F 00 61 36 6F"), -1, 0, kMiss, 1},  // day 366 of 1961
      {"SHRSTAMP", zifmshr, Hex("00 60 00 1F 01 00 00 00"), -1, 0, 3600, 0},
      {"SHRSTAMP", zifmshr, Hex("00 60 00 1F 12 34 56 78"), -1, 0, 45240 + 5678.0 / 100, 0},
      {"SHRSTAMP", zifmshr, Hex("01 23 36 5F 23 59 59 99"), -1, 0, y2023 * 86400 + 86340 + 5999.0 / 100, 0},
      {"SHRSTAMP", zifmshr, Hex("00 60 00 1F 01 00 00 0A"), -1, 0, kMiss, 0},  // hundredths not a digit
      {"SHRSTAMP", zifmshr, Hex("00 60 00 1F 1A 00 00 00"), -1, 0, kMiss, 0},
      {"SHRSTAMP", zifmshr, Hex("00 00 00 0F 01 00 00 00"), -1, 0, kMiss, 1},  // no date
      {"SHRSTAMP", zifmshr, Hex("00 60 00 11 01 00 00 00"), -1, 0, kMiss, 1},
      {"SHRSTAMP", zifmshr, Hex("00 60 00 1F 01 00 00"), -1, 0, kMiss, 1},
      // The readers without a registry row.
      {"", zif7pd, Hex("12 3C"), -1, 0, 123, 0},
      {"", zif7pd, Hex("12 3D"), -1, 0, -123, 0},
      {"", zif7pd, Hex("12 3B"), -1, 1, -12.3, 0},
      {"", zif7pd, Hex("1F"), -1, 0, 1, 0},
      {"", zif7pd, Hex("12 34"), -1, 0, kMiss, 1},
      {"", zif7pd, Hex("12 AC"), -1, 0, kMiss, 1},
      {"", zif7pd, Hex("A2 3C"), -1, 0, kMiss, 1},
      {"", zif7pd, "", -1, 0, kMiss, 1},
      {"", zif7pd, Hex("12 3C"), -1, 32, kMiss, 1},
      {"", zif7pib, Hex("01 00"), -1, 0, 256, 0},
      {"", zif7pib, Hex("01 00"), -1, 2, 2.56, 0},
      {"", zif7pib, Hex("FF FF FF FF FF FF FF FF 01"), -1, 0, 18446744073709551615.0, 0},
      {"", zif7pib, "", -1, 0, 0, 0},
      {"", zif7pib, Hex("01"), -1, -1, kMiss, 0},
      {"", zifmrmd, Hex("01 30 50 0F"), -1, 0, 90.5, 0},
      {"", zifmrmd, Hex("99 59 99 9F"), -1, 0, 99 * 60 + 59.999, 0},
      {"", zifmrmd, Hex("01 30 50 01"), -1, 0, kMiss, 0},
      {"", zifmrmd, Hex("01 30 50"), -1, 0, kMiss, 0},
  };
}

TEST_F(StampInformats, Table) { RunTable(Cases()); }

// Reuses the whole table, so a result that depends on another thread's call differs from the value
// already checked above.
TEST_F(StampInformats, ThreadsReadAtTheSameTime) { RunTableInThreads(Cases()); }

// The clock field is laid into 8 zero bytes: nothing past the width is
// read.
TEST_F(StampInformats, ClockFieldsAreReadWithinTheirWidth) {
  // One second past 1960, so the trailing bytes are not all zero and cutting them changes the
  // result. The bytes are 6B A0 27 67 F0 24 00 00.
  std::string b = Clock(kEpochMicros + 1000000);
  double v = 0;
  // Width 0 is included: with no byte kept, the clock is all zeros and must read as missing.
  for (int w = 0; w <= 8; w++) {
    std::vector<char> f(b.begin(), b.begin() + w);
    // A nonzero byte right after the field. If the reader took it in at a width of 6 or less, the
    // microsecond count would change and the comparison would fail.
    f.push_back('\x7F');
    ASSERT_EQ(zifmtod(f.data(), w, 0, &v), 0);
    uint64_t kept = 0;
    // Rebuilds the clock the reader should see, with zeros for the bytes beyond the width. At
    // width 5 the byte 24 is lost, which is 576 microseconds, so the expected value is about
    // 0.999424 instead of 1.
    for (int i = 0; i < 8; i++) kept = kept << 8 | (i < w ? (unsigned char)b[i] : 0u);
    kept >>= 12;
    // A count of zero is the reader's missing value, not 1 January 1900, so it is compared by its
    // bits.
    if (kept == 0)
      EXPECT_EQ(BitsOf(v), kDot) << w;
    else
      EXPECT_EQ(v, (double)kept / 1e6 - 1893369600.0) << w;
  }
}

}  // namespace zifstamp_test
