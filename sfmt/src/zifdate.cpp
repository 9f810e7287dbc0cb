// The date informats: day, month abbreviation and year (DATE), three
// numbers in three orders with or without separators (DDMMYY, MMDDYY,
// YYMMDD), Julian days (JULIAN), month abbreviation and year (MONYY), and
// year and quarter (YYQ).  Two-digit years are completed by the year
// cutoff (zmdy).  A blank field or a missing-value literal reads its
// missing value with result 0.
#include <climits>
#include <cstring>

#include "vzint.h"
#include "vznum.h"
#include "zdate.h"
#include "zfm.h"
#include "zfmdint.h"
#include "zifdint.h"

using zif::Classes;

namespace {

constexpr int kMinThreePart = 5;  // shortest field of DDMMYY, MMDDYY and YYMMDD
constexpr int kMonyyText = 30;    // characters of a MONYY field read

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits run[at .. at+n) as a number; false when it has too many.
bool Digits(const char* run, int at, int n, double* v) {
  int used;
  long x;
  if (zif::Number(run + at, n, &used, &x) != 0) return false;
  *v = (double)x;
  return true;
}

enum Order { kDmy, kMdy, kYmd };

int ThreePart(char* from, int w, double* to, Order order) {
  if (w < 0) w = 0;
  if (wzifmch(from, w, to)) return 0;
  if (w < kMinThreePart) return 1;
  double a, b, c;
  if (zifmgmd(from, order == kYmd ? -w : w, &a, &b, &c) != 0) return 1;
  double date;
  switch (order) {
    case kDmy:
      date = zmdy(b, a, c);
      break;
    case kMdy:
      date = zmdy(a, b, c);
      break;
    default:
      date = zmdy(b, c, a);
      break;
  }
  if (vz::IsMissing(date)) return 1;
  *to = date;
  return 0;
}

// The month (1..12) whose abbreviation, date words 12 to 23, is `mon`.
int MonthOf(const char* mon) {
  for (int m = 1; m <= 12; m++) {
    char abbr[3];
    zdt::Abbrev(m, abbr);
    if (memcmp(abbr, mon, 3) == 0) return m;
  }
  return 0;
}

}  // namespace

extern "C" {

int zifmgmd(char* from, int w, double* m, double* d, double* y) {
  if (w == INT_MIN) return 1;
  const bool yearfirst = w < 0;
  const int n = yearfirst ? -w : w;
  int start[3] = {}, len[3] = {};
  int parts = 0;
  int i = 0;
  while (parts < 3 && i < n) {
    while (i < n && !IsDigit(from[i])) i++;
    if (i == n) break;
    start[parts] = i;
    while (i < n && IsDigit(from[i])) i++;
    len[parts] = i - start[parts];
    parts++;
    i++;  // one separator
  }
  if (parts == 0 || parts == 2) return 1;
  double* out[3] = {m, d, y};
  if (parts == 3) {
    double v[3];
    for (int k = 0; k < 3; k++)
      if (!Digits(from, start[k], len[k], &v[k])) return 1;
    for (int k = 0; k < 3; k++) *out[k] = v[k];
    return 0;
  }
  // One run of digits: split by its length.
  int at = start[0], l = len[0];
  int cut1, cut2;  // lengths of the first and second number
  if (yearfirst) {
    if (l < 5) return 1;
    cut1 = l - 4;
    cut2 = 2;
  } else {
    while (l > 0 && from[at] == '0') at++, l--;
    if (l < 5) return 1;
    cut1 = l == 5 || l == 7 ? 1 : 2;
    cut2 = 2;
  }
  double v[3];
  if (!Digits(from, at, cut1, &v[0]) || !Digits(from, at + cut1, cut2, &v[1]) ||
      !Digits(from, at + cut1 + cut2, l - cut1 - cut2, &v[2]))
    return 1;
  for (int k = 0; k < 3; k++) *out[k] = v[k];
  return 0;
}

int zifmdmy(char* from, int w, int, double* to) { return ThreePart(from, w, to, kDmy); }

int zifmmdy(char* from, int w, int, double* to) { return ThreePart(from, w, to, kMdy); }

int zifmymd(char* from, int w, int, double* to) { return ThreePart(from, w, to, kYmd); }

int zifmdat(char* from, int w, int, double* to) {
  if (w < 0) w = 0;
  if (wzifmch(from, w, to)) return 0;
  Classes c;
  if (w <= 4 || !zif::GetClasses(&c)) return 1;
  int i = 0;
  while (i < w && !c.Alnum(from[i])) i++;
  if (i == w || c.Alpha(from[i])) return 1;
  // The day: the number before the first letter.
  int j = i;
  while (j < w && !c.Alpha(from[j])) j++;
  int used;
  long day;
  if (zif::Number(from + i, j - i, &used, &day) != 0 || day < 1 || day > 31) return 1;
  if (w - j < 3) return 1;
  const char mon[3] = {zif::Upper(from[j]), zif::Upper(from[j + 1]), zif::Upper(from[j + 2])};
  // The year: the number at the next letter or digit, which is a digit.
  int k = j + 3;
  while (k < w && !c.Alnum(from[k])) k++;
  if (k == w || !c.Num(from[k])) return 1;
  long year;
  if (zif::Number(from + k, w - k, &used, &year) != 0) return 1;
  if (!(year < 100 || (year >= Z_YEAR_MIN && year <= Z_YEAR_MAX))) return 1;
  const int month = MonthOf(mon);
  if (month == 0) return 1;
  const double date = zmdy(month, (double)day, (double)year);
  if (vz::IsMissing(date)) return 1;
  *to = date;
  return 0;
}

int zifmmyy(char* from, int w, int, double* to) {
  if (w < 0) w = 0;
  if (wzifmch(from, w, to)) return 0;
  Classes c;
  if (!zif::GetClasses(&c)) return 1;
  int i = 0;
  while (i < w && from[i] == ' ') i++;
  if (i == w || !c.Alpha(from[i])) return 1;
  int n = w - i;
  if (n > kMonyyText) {
    for (int k = i + kMonyyText; k < w; k++)
      if (from[k] != ' ') return 1;
    n = kMonyyText;
  }
  char text[2 + kMonyyText] = {'0', '1'};
  memcpy(text + 2, from + i, (size_t)n);
  return zifmdat(text, n + 2, 0, to);
}

int zifmjul(char* from, int w, int d, double* to) {
  if (w < 0) w = 0;
  if (wzifmch(from, w, to)) return 0;
  const int rc = wzifmn(from, w, d, to);
  if (rc != 0 || vz::IsMissing(*to)) return rc;
  *to = zdatjul(*to);
  return vz::IsMissing(*to) ? 1 : 0;
}

int zifmyyq(char* from, int w, int, double* to) {
  if (w < 0) w = 0;
  if (wzifmch(from, w, to)) return 0;
  if (w <= 2) return 1;
  int p = 0;
  while (p < w && from[p] == ' ') p++;
  const int yl = p + 2 < w && IsDigit(from[p + 2]) ? 4 : 2;
  const int q = p + yl;  // where the "Q" stands
  if (q >= w) return 1;
  int used;
  long year, qtr;
  if (zif::Number(from, q, &used, &year) != 0 || used != yl) return 1;
  if (from[q] != 'Q' && from[q] != 'q') return 1;
  if (zif::Number(from + q + 1, w - q - 1, &used, &qtr) != 0) return 1;
  const double date = zyyq((double)year, (double)qtr);
  if (vz::IsMissing(date)) return 1;
  *to = date;
  return 0;
}

}  // extern "C"
