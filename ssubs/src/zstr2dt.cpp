// Date, time and datetime literals: "01JAN1960", "13:30", "1:30 PM",
// "31-Dec-2019 10:30:15.25".
#include "zcalint.h"
#include "zdate.h"
#include "znum.h"

using namespace zcal;

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - ('a' - 'A')) : c; }
inline bool IsMark(char c) { return c == 'a' || c == 'A' || c == 'p' || c == 'P'; }

// Numbers above this fail every range test alike; reading stops growing
// there, however long the run of digits.
constexpr int64_t kSaturated = 1000000000;

// Fraction digits beyond these add nothing a double can hold.
constexpr int kFracDigits = 18;

// A reading position in a field of len characters that needs no terminator. Cur does not check the
// bound, so test End first.
struct Cursor {
  const char* s;
  int len;
  int i = 0;

  bool End() const { return i >= len; }
  char Cur() const { return s[i]; }

  // A run of decimal digits; an empty run reads as 0.
  int64_t Number() {
    int64_t v = 0;
    for (; i < len && IsDigit(s[i]); ++i) {
      v = v * 10 + (s[i] - '0');
      // Clamping on each digit keeps v * 10 + 9 far inside int64_t, while the whole run is still
      // consumed.
      if (v > kSaturated) v = kSaturated;
    }
    return v;
  }

  // The digits after a point, as a fraction.
  double Fraction() {
    int64_t v = 0;
    int kept = 0;
    // Digits past the limit are skipped but still consumed, so the cursor ends after the run. "25"
    // gives 25 / 10^2 = 0.25.
    for (; i < len && IsDigit(s[i]); ++i)
      if (kept < kFracDigits) {
        v = v * 10 + (s[i] - '0');
        ++kept;
      }
    return v == 0 ? 0.0 : (double)v / zpow10(kept);
  }

  template <typename Stop>
  void SkipUntil(Stop stop) {
    while (i < len && !stop(s[i])) ++i;
  }
};

}  // namespace

extern "C" int zstr2dt(const char* str, int len, int mode, double* valp) {
  if (!str || !valp || len < 1 || !(mode & (Z_STR2DT_DATE | Z_STR2DT_TIME))) return 1;
  Cursor c{str, len};
  double value = 0;

  if (mode & Z_STR2DT_DATE) {
    const int64_t day = c.Number();
    if (day < 1 || day > 31) return 2;
    c.SkipUntil(IsAlpha);
    // Room for three letters and at least two more characters, which also keeps the month compare
    // inside the field.
    if (c.len - c.i < 5) return 3;
    int month = 0;
    for (int m = 0; m < 12 && !month; ++m)
      if (Upper(str[c.i]) == g_months[m].name[0] && Upper(str[c.i + 1]) == g_months[m].name[1] &&
          Upper(str[c.i + 2]) == g_months[m].name[2])
        month = m + 1;
    if (!month) return 4;
    c.i += 3;
    // Passes over the rest of a longer month name and any separator, as in "31-Dec-2019".
    c.SkipUntil(IsDigit);
    const int64_t year = c.Number();
    // Leaves the cursor on the first digit of the hour for the time part, which goes on from the
    // same position.
    c.SkipUntil(IsDigit);
    const double date = zdatymd((double)year, (double)month, (double)day);
    if (IsMiss(date)) return 5;
    value = (mode & Z_STR2DT_TIME) ? date * 86400.0 : date;
  }

  if (mode & Z_STR2DT_TIME) {
    const int64_t hour = c.Number();
    if (hour > 23) return 6;
    c.SkipUntil(IsDigit);
    if (c.End()) return 7;
    const int64_t minute = c.Number();
    if (minute > 59) return 8;
    // Added to the seconds of the date, or to 0 for a time alone: 10:30 adds 36000 + 1800 = 37800.
    value += (double)(hour * 3600 + minute * 60);
    // Seconds are optional, so this stops at a digit or at an AM/PM letter, whichever comes first.
    if (!c.End() && !IsDigit(c.Cur())) c.SkipUntil([](char ch) { return IsDigit(ch) || IsMark(ch); });
    if (!c.End() && IsDigit(c.Cur())) {
      const int64_t second = c.Number();
      if (second > 59) return 9;
      value += (double)second;
      if (!c.End() && c.Cur() == '.') {
        ++c.i;
        value += c.Fraction();
      }
      c.SkipUntil(IsMark);
    }
    if (!c.End()) {
      const char mark = c.Cur();
      if (mark == 'p' || mark == 'P') {
        // "1:30 PM" is 5400 + 43200 = 48600, the same as 13:30. From hour 12 on, a PM mark changes
        // nothing, so 12:30 PM stays just after noon.
        if (hour < 12) value += 43200.0;
      } else if (hour > 12) {
        return 10;
      }
    }
  }

  *valp = value;
  return 0;
}
