// The time and datetime informats: TIME reads hours and minutes, optional
// seconds with a fraction and an optional AM or PM mark into seconds;
// DATETIME reads a DATE text and a TIME text into seconds from 1960-01-01
// 00:00:00.  Hours and minutes are not range-checked (durations read as
// they stand); the twelve-hour adjustment applies only with a mark.
#include "vzint.h"
#include "vznum.h"
#include "zfm.h"
#include "zifdint.h"

using zif::Classes;

namespace {

constexpr double kNoon = 43200;
constexpr double kOne = 46800;      // the end of the twelfth hour
constexpr int kDatetimeText = 40;   // characters of a DATETIME field read

}  // namespace

extern "C" {

int zifmtim(char* from, int w, int, double* to) {
  if (w < 0) w = 0;
  if (wzifmch(from, w, to)) return 0;
  Classes c;
  if (!zif::GetClasses(&c)) return 1;
  int i = 0;
  while (i < w && from[i] == ' ') i++;
  bool neg = false;
  if (i < w && from[i] == '-') {
    neg = true;
    i++;
  }
  // Hours: a run of digits that a separator ends.
  while (i < w && !c.Alnum(from[i])) i++;
  int s = i;
  while (i < w && c.Num(from[i])) i++;
  if (i == w || i == s) return 1;
  int used;
  long hours, minutes;
  if (zif::Number(from + s, i - s, &used, &hours) != 0) return 1;
  // Minutes.
  while (i < w && !c.Alnum(from[i])) i++;
  s = i;
  while (i < w && c.Num(from[i])) i++;
  if (i == s || zif::Number(from + s, i - s, &used, &minutes) != 0) return 1;
  while (i < w && from[i] == ' ') i++;
  double sec = 0;
  if (i < w) {
    int k = i;
    while (k < w && !c.Alnum(from[k])) k++;
    if (k == w) return 1;
    if (c.Alpha(from[k])) {
      // A mark right after the minutes' blanks; no seconds.
      if (k != i) return 1;
    } else {
      s = i = k;
      while (i < w && c.Num(from[i])) i++;
      if (i + 1 < w && from[i] == '.' && c.Num(from[i + 1])) {
        i++;
        while (i < w && c.Num(from[i])) i++;
      }
      if (wzifmn(from + s, i - s, 0, &sec) != 0) return 1;
    }
  }
  double t = sec + ((double)hours * 60 + (double)minutes) * 60;
  while (i < w && from[i] == ' ') i++;
  if (i < w) {
    const char mark = zif::Upper(from[i]);
    if (mark != 'A' && mark != 'P') return 1;
    if (w - i >= 2) {
      const char m = zif::Upper(from[i + 1]);
      if (m != 'M' && m != ' ') return 1;
      for (int k = i + 2; k < w; k++)
        if (from[k] != ' ') return 1;
    }
    if (mark == 'P' && t < kNoon)
      t += kNoon;
    else if (mark == 'A' && t >= kNoon && t < kOne)
      t -= kNoon;
  }
  *to = neg ? -t : t;
  return 0;
}

int zifmdtm(char* from, int w, int, double* to) {
  if (w < 0) w = 0;
  if (w > kDatetimeText) w = kDatetimeText;
  if (wzifmch(from, w, to)) return 0;
  Classes c;
  if (!zif::GetClasses(&c)) return 1;
  // The date ends where the first digit after the first letter is
  // followed by a non-digit.
  int i = 0;
  while (i < w && !c.Alpha(from[i])) i++;
  while (i < w && !c.Num(from[i])) i++;
  if (i == w) return 1;
  while (i < w && c.Num(from[i])) i++;
  if (i == w) return 1;
  double date;
  if (zifmdat(from, i, 0, &date) != 0 || vz::IsMissing(date)) return 1;
  // The time after one separator.
  double t;
  if (zifmtim(from + i + 1, w - i - 1, 0, &t) != 0 || vz::IsMissing(t)) {
    *to = t;
    return 1;
  }
  *to = date * 86400 + t;
  return 0;
}

}  // extern "C"
