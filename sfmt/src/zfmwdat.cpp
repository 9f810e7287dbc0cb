// The weekday and word date formats: the weekday's and the month's names
// (DOWNAME, MONNAME), the weekday digit (WEEKDAY), and the long forms
// "weekday, month day, year" (WEEKDATE) and "month day, year" (WORDDATE)
// with their day-first variants (WEEKDATX, WORDDATX).  The words are the
// date words of the registry block (0..11 month names, 12..23
// abbreviations, 24..30 weekday names from Sunday).
#include <cstring>

#include "vzint.h"
#include "zdate.h"
#include "zfm.h"
#include "zfmdate.h"
#include "zfmdint.h"
#include "zfmt.h"
#include "zstr.h"

namespace {

constexpr int kBadArg = 3;
constexpr int kSwapMax = 64;  // the widest field zfmswap rearranges

// The first Sunday whose week lies in the valid dates.
constexpr double kFirstWeekday = -138054.0;

// A text being built, never beyond its area.
struct Text {
  char s[320];
  int n = 0;
  void Put(const char* p, int len) {
    for (int i = 0; i < len && n < (int)sizeof s; ++i) s[n++] = p[i];
  }
  void Put(const char* p) { Put(p, (int)strlen(p)); }
};

int Min(int a, int b) { return a < b ? a : b; }

// The text cut to the field and right-justified.
void RightJust(const Text& t, char* to, int w) {
  memset(to, ' ', (size_t)w);
  memcpy(to, t.s, (size_t)Min(t.n, w));
  vzstjls(to, w, 'R', nullptr, nullptr);
}

// A word right-aligned in the field (blank), cut to its first w characters.
void WordRight(int i, char* to, int w) {
  int len;
  const char* s = zdt::Word(i, &len);
  const int n = Min(len, w);
  memcpy(to + w - n, s, (size_t)n);
}

// Digits of a whole number 0..99999 at least `min` wide, zero-terminated.
void Digits(int v, int min, char* out) {
  char r[8];
  int n = 0;
  do {
    r[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n < min) r[n++] = '0';
  for (int i = 0; i < n; ++i) out[i] = r[n - 1 - i];
  out[n] = 0;
}

int WeekDate(double x, int w, int d, char* to) {
  if (w < 3 || w > 37 || d < 0 || d > 36) return kBadArg;
  if (zdatrng(x, 1, w, to) != 0) return 0;
  double y, m, dd;
  if (zfmcymd(&y, &m, &dd, x) < 0) return zdt::Unresolved(to, w);
  int wl;
  const char* wk = zdt::Word(23 + (int)zwekday(x), &wl);
  Text t;
  if (w < 15) {
    t.Put(wk, w < 9 ? Min(wl, 3) : wl);
  } else {
    char mw[20], dw[6], yw[6];
    zwrdmdy(m, dd, y, mw, dw, yw);
    const int ml = (int)strlen(mw);
    const int yl = (int)strlen(yw);
    t.Put(wk, w <= 22 ? Min(wl, 3) : wl);
    t.Put(", ");
    t.Put(mw, w <= 28 ? Min(ml, 3) : ml);
    t.Put(" ");
    t.Put(dw);
    t.Put(", ");
    if (w <= 16 && yl > 2)
      t.Put(yw + yl - 2);
    else
      t.Put(yw);
  }
  RightJust(t, to, w);
  return 0;
}

// WORDDATE; *text tells whether the field holds a date's words.
int WordDate(double x, int w, char* to, bool* text) {
  *text = false;
  if (w < 3 || w > 32) return kBadArg;
  if (zdatrng(x, 1, w, to) != 0) return 0;
  double y, m, d;
  if (zfmcymd(&y, &m, &d, x) < 0) return zdt::Unresolved(to, w);
  char mw[20], dw[6], yw[6];
  zwrdmdy(m, d, y, mw, dw, yw);
  const int ml = (int)strlen(mw);
  memset(to, ' ', (size_t)w);
  *text = true;
  if (w < 12) {
    memcpy(to, mw, (size_t)Min(w <= 8 ? Min(ml, 3) : ml, w));
    return 0;
  }
  Text t;
  t.Put(mw, w <= 17 ? Min(ml, 3) : ml);
  t.Put(" ");
  t.Put(dw);
  t.Put(", ");
  t.Put(yw);
  RightJust(t, to, w);
  return 0;
}

// The days since the Sunday that begins the week of a date (0..6), for
// DOWNAME and WEEKDAY: -1 with the field written (result in *rc).
int WeekOffset(double x, int w, char* to, int* rc) {
  memset(to, ' ', (size_t)w);
  if (vz::IsMissing(x)) {
    zfmmiss(x, to, w, 0);
    *rc = 0;
    return -1;
  }
  double k = vz::StdMissing();
  if (!vz::IsNonFinite(x) && x >= kFirstWeekday && x <= (double)Z_DATE_MAX)
    k = zintck("DAY     ", zintnx("WEEK    ", x, 0), x);
  if (vz::IsNaN(k) || k < 0 || k > 6) {
    memset(to, '*', (size_t)w);
    *rc = 1;
    return -1;
  }
  return (int)k;
}

}  // namespace

extern "C" {

int zwrdmdy(double m, double d, double y, char* mw, char* dw, char* yw) {
  mw[0] = dw[0] = yw[0] = 0;
  if (!vz::IsNaN(m) && m >= 1 && m < 13) {
    int len;
    const char* s = zdt::Word((int)m - 1, &len);
    len = Min(len, 19);
    memcpy(mw, s, (size_t)len);
    mw[len] = 0;
  }
  if (!vz::IsNaN(d) && d >= 1 && d < 100) Digits((int)d, 1, dw);
  if (!vz::IsNaN(y) && y >= 0 && y < 100000) {
    const int v = (int)y;
    Digits(v, v < 100 ? 2 : v < 10000 ? 4 : 5, yw);
  }
  return 0;
}

int zfmswap(char* to, int w) {
  if (w < 1) return 0;
  vzstjls(to, w, 'L', nullptr, nullptr);
  if (w > kSwapMax) return 0;
  const char* comma = (const char*)memchr(to, ',', (size_t)w);
  if (!comma) return 0;
  const int ci = (int)(comma - to);
  // The day: one or two characters before the comma.
  const int dl = ci >= 2 && to[ci - 2] != ' ' ? 2 : Min(ci, 1);
  const int ds = ci - dl;
  int rest = ci + 1;
  if (rest < w && to[rest] == ' ') ++rest;
  char t[kSwapMax];
  memset(t, ' ', sizeof t);
  int n = 0;
  memcpy(t, to + ds, (size_t)dl);
  n += dl;
  t[n++] = ' ';
  memcpy(t + n, to, (size_t)ds);  // the month with its blank
  n += ds;
  memcpy(t + n, to + rest, (size_t)Min(w - rest, kSwapMax - n));
  memcpy(to, t, (size_t)w);
  vzstjls(to, w, 'R', nullptr, nullptr);
  return 0;
}

int zfmwkdt(double* x, int w, int d, char* to) { return WeekDate(*x, w, d, to); }

int zfmwkdx(double* x, int w, int d, char* to) {
  const int rc = WeekDate(*x, w, d, to);
  if (rc != 0) return rc;
  const char* comma = (const char*)memchr(to, ',', (size_t)w);
  if (!comma) return 0;
  // "month day, yea" between two positions after the comma and the last
  // position becomes "day month yea", one shorter, right-justified there;
  // the weekday and its comma move one position right onto the blank that
  // followed the comma.
  const int ci = (int)(comma - to);
  const int from = ci + 2;
  if (w - 1 - from < 1) return 0;
  zfmswap(to + from, w - 1 - from);
  memmove(to + 1, to, (size_t)(ci + 1));
  to[0] = ' ';
  return 0;
}

int zfmwddt(double* x, int w, int, char* to) {
  bool text;
  return WordDate(*x, w, to, &text);
}

int zfmwddx(double* x, int w, int, char* to) {
  bool text;
  const int rc = WordDate(*x, w, to, &text);
  // A missing value's character stays in the last position.
  if (text) zfmswap(to, w);
  return rc;
}

int zfmmonn(double* x, int w, int, char* to) {
  if (w < 1 || w > 32) return kBadArg;
  double y, m, d;
  const int rc = zdt::PartStart(*x, w, to, &y, &m, &d);
  if (rc >= 0) return rc;
  WordRight((int)m - 1, to, w);
  return 0;
}

int zfmdown(double* x, int w, int, char* to) {
  if (w < 1 || w > 32) return kBadArg;
  int rc = 0;
  const int k = WeekOffset(*x, w, to, &rc);
  if (k < 0) return rc;
  WordRight(24 + k, to, w);
  return 0;
}

int zfmweek(double* x, int w, int, char* to) {
  if (w < 1 || w > 32) return kBadArg;
  int rc = 0;
  const int k = WeekOffset(*x, w, to, &rc);
  if (k < 0) return rc;
  to[w - 1] = "1234567"[k];
  return 0;
}

}  // extern "C"
