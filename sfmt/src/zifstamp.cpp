// The mainframe clock and stamp informats: the processor clock (TODSTAMP,
// MSEC), timer units (TU), packed times (PDTIME), the date-and-time stamps
// of system records (SMFSTAMP, RMFSTAMP, SHRSTAMP), a packed duration, and
// the big-endian binary and signed packed readers under them.
//
// Packed dates are 0cyydddF: c the century (0 for 19xx, 1 for 20xx), yy
// the year, ddd the day of the year; cyyddd + 1900000 is the Julian value
// yyyyddd.
#include <cstdint>

#include "vzint.h"
#include "zdate.h"
#include "zfm.h"
#include "ztrans.h"

namespace {

// Seconds from 1900-01-01 00:00, where the clock starts, to 1960-01-01.
constexpr double kClockEpoch = 1893369600.0;
// 24 hours in microseconds: the 8 big-endian bytes 00 00 00 14 1D D7 60 00.
constexpr uint64_t kMs24hrs = 86400000000ull;
constexpr double kTimerUnits = 38400.0;  // a second
constexpr double kJulianBase = 1900000.0;

// The microseconds of a clock field of at most 8 bytes, laid into 8 zero
// bytes from the first: the clock shifted right by 12 bits.
uint64_t ClockMicros(const char* from, int w) {
  const int n = w < 0 ? 0 : w > 8 ? 8 : w;
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = v << 8 | (i < n ? (unsigned char)from[i] : 0u);
  return v >> 12;
}

// A packed time 0hhmmssF in seconds; false for an invalid field.
bool PackedTime(char* from, double* t) {
  double v;
  if (zif7pd(from, 4, 0, &v) != 0) return false;
  const int64_t x = (int64_t)v;
  *t = (double)(x / 10000 * 3600 + x % 10000 / 100 * 60 + x % 100);
  return true;
}

// The date of a packed 0cyydddF through its Julian value; false for an
// invalid field, a negative one among them (its Julian value could pass
// for a two-digit year's).  A missing date (an unknown day) comes back as
// it is.
bool PackedDate(char* from, double* cyyddd, double* date) {
  if (zif7pd(from, 4, 0, cyyddd) != 0 || *cyyddd < 0) return false;
  *date = zdatjul(*cyyddd + kJulianBase);
  return true;
}

}  // namespace

extern "C" {

int zif7pib(char* from, int w, int d, double* to) {
  if (d < 0 || d > 31) {
    *to = vz::StdMissing();
    return 0;
  }
  const double v = (double)zrtinu(from, w < 0 ? 0 : w > 8 ? 8 : w);
  *to = d ? vz::ScaleDown(v, d) : v;
  return 0;
}

int zif7pd(char* data, int w, int d, double* to) {
  *to = vz::StdMissing();
  if (w < 1 || w > 16 || d < 0 || d > 31) return 1;
  double v;
  if (zifmpk(data, w - 1, 0, &v) != 0) return 1;
  const unsigned char last = (unsigned char)data[w - 1];
  const int sign = last & 0xF;
  if (last >= 0xA0 || sign < 0xA) return 1;
  v = v * 10 + (last >> 4);
  if (d) v = vz::ScaleDown(v, d);
  *to = sign == 0xB || sign == 0xD ? -v : v;
  return 0;
}

int zifmtod(char* from, int w, int, double* to) {
  const uint64_t us = ClockMicros(from, w);
  *to = us ? (double)us / 1e6 - kClockEpoch : vz::StdMissing();
  return 0;
}

int zifmmse(char* from, int w, int, double* to) {
  const uint64_t us = ClockMicros(from, w);
  *to = us < kMs24hrs ? (double)us / 1e6 : vz::StdMissing();
  return 0;
}

int zifmtu(char* from, int w, int, double* to) {
  *to = w < 4 ? vz::StdMissing() : (double)zrtinu(from, 4) / kTimerUnits;
  return 0;
}

int zifmpdt(char* from, int w, int, double* to) {
  double t;
  *to = w >= 4 && PackedTime(from, &t) ? t : vz::StdMissing();
  return 0;
}

int zifmsms(char* from, int w, int, double* to) {
  *to = vz::StdMissing();
  if (w < 8) return 1;
  bool zeros = true;
  for (int i = 0; i < 8; i++) zeros = zeros && from[i] == 0;
  if (zeros) return 0;
  double cyyddd, date;
  if (!PackedDate(from + 4, &cyyddd, &date)) return 1;
  const int64_t hundredths = zrtint(from, 4);
  if (cyyddd == 0) return hundredths != 0 ? 1 : 0;
  if (vz::IsMissing(date)) return 1;
  *to = date * 86400 + (double)hundredths / 100;
  return 0;
}

int zifmrms(char* from, int w, int, double* to) {
  *to = vz::StdMissing();
  if (w < 8) return 1;
  double t, cyyddd, date;
  if (!PackedTime(from, &t) || !PackedDate(from + 4, &cyyddd, &date)) return 1;
  if (cyyddd == 0) return t != 0 ? 1 : 0;
  if (vz::IsMissing(date)) return 1;
  *to = t + date * 86400;
  return 0;
}

int zifmshr(char* from, int w, int, double* to) {
  *to = vz::StdMissing();
  if (w < 8) return 1;
  double cyyddd, date;
  if (!PackedDate(from, &cyyddd, &date) || vz::IsMissing(date)) return 1;
  // hhmmssth: the hundredths nibble gives way to a sign, and the seven
  // digits hhmmsst are read as a packed number.
  char tm[4] = {from[4], from[5], from[6], from[7]};
  const int h = (unsigned char)tm[3] & 0xF;
  if (h > 9) return 0;
  tm[3] = (char)(((unsigned char)tm[3] & 0xF0) | 0xF);
  double v;
  if (zif7pd(tm, 4, 0, &v) != 0) return 0;
  const int64_t x = (int64_t)v;
  *to = date * 86400 + (double)(x / 100000 * 3600 + x % 100000 / 1000 * 60) + (double)(h + x % 1000 * 10) / 100;
  return 0;
}

int zifmrmd(char* from, int w, int, double* to) {
  double v;
  if (w < 4 || zif7pd(from, 4, 0, &v) != 0) {
    *to = vz::StdMissing();
    return 0;
  }
  // mmsssttt: minutes, then seconds with thousandths.
  const int64_t x = (int64_t)v;
  *to = (double)(x % 100000) / 1000 + (double)(x / 100000 * 60);
  return 0;
}

}  // extern "C"
