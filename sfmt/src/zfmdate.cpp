// The date formats: day, month and year in three orders with separators
// (DDMMYY, MMDDYY, YYMMDD), DATE and MONYY with the month's abbreviation,
// year and quarter (YYQ), the single parts (DAY, MONTH, YEAR, QTR) and the
// month-year forms (MMYY, YYMM, YYMON); and the helpers they share with the
// word date and datetime formats.  A year is shown in two digits (modulo
// 100) wherever the field is too narrow for four.
#include <cmath>
#include <cstring>

#include "vzint.h"
#include "xf.h"
#include "zdate.h"
#include "zfm.h"
#include "zfmdate.h"
#include "zfmdint.h"
#include "zfmt.h"
#include "zstr.h"

namespace {

constexpr int kBadArg = 3;

// A width of 0 or less writes nothing; without the test its cast to size_t would become a huge
// length.
void Stars(char* to, int w) {
  if (w > 0) memset(to, '*', (size_t)w);
}

// zfmt with 0 decimals in fw positions.
void Num(double v, int fw, char* to) { zfmt(&v, fw, 0, to); }

// As Num, with a "0" before a single digit.
void Num2(double v, int fw, char* to) {
  Num(v, fw, to);
  // The number ends at the right edge of the field, so the position before a single digit is fw -
  // 2: year 5 in 3 positions gives " 05".
  if (v < 10 && fw >= 2) to[fw - 2] = '0';
}

enum Order { kDmy, kMdy, kYmd };

// Returns 0 even when the field received stars or a missing value's character, unlike the formats
// that begin with PartStart, which return 1 for stars.
int ThreePart(double x, int w, char* to, Order order) {
  if (w < 2 || w > 10) return kBadArg;
  if (zdatrng(x, 1, w, to) != 0) return 0;
  double y, m, d;
  if (zfmcymd(&y, &m, &d, x) < 0) return zdt::Unresolved(to, w);
  if (w < 10) y = std::fmod(y, 100.0);
  switch (order) {
    case kDmy:
      zfmcprt(d, m, y, w, '/', to);
      break;
    case kMdy:
      zfmcprt(m, d, y, w, '/', to);
      break;
    case kYmd:
      // The year goes in as the first part and the day as the last, so narrow fields lose the day
      // first: width 8 gives yy-mm-dd, width 5 yy-mm, width 2 only yy.
      zfmcprt(y, m, d, w, '-', to);
      break;
  }
  return 0;
}

// MONYY of a good date's parts in 5 or 7 positions.
void MonYy(double y, double m, int w, char* to) {
  zdt::Abbrev((int)m, to);
  // The zeros stand in for the first two digits, which digs leaves untouched for values below 100.
  char b[4] = {'0', '0', '0', '0'};
  if (w == 5) {
    digs(std::fmod(y, 100.0), b);
    memcpy(to + 3, b + 2, 2);
  } else {
    digs(y, b);
    memcpy(to + 3, b, 4);
  }
}

}  // namespace

namespace zdt {

// Each word is stored with its length in the first byte and its text after it, so callers must use
// `len` for the extent of the text.
const char* Word(int i, int* len) {
  *len = 0;
  const YFGCBSTR* g = (const YFGCBSTR*)vvgvgcb(9);
  if (!g || i < 0 || i > 30 || !g->datestgs[i]) return "";
  const char* s = g->datestgs[i];
  *len = (unsigned char)s[0];
  return s + 1;
}

void Abbrev(int m, char* to) {
  memset(to, ' ', 3);
  int len;
  const char* s = Word(11 + m, &len);
  memcpy(to, s, (size_t)(len < 3 ? len : 3));
}

int Unresolved(char* to, int w) {
  memset(to, ' ', (size_t)w);
  to[w - 1] = '.';
  return 1;
}

int PartStart(double x, int w, char* to, double* y, double* m, double* d) {
  memset(to, ' ', (size_t)w);
  if (vz::IsMissing(x)) {
    zfmmiss(x, to, w, 0);
    return 0;
  }
  // Missing values have to be dealt with before this test, because they return 0 and any other
  // unusable value returns 1.
  if (vz::IsNonFinite(x) || x < (double)Z_DATE_MIN || x > (double)Z_DATE_MAX) {
    Stars(to, w);
    return 1;
  }
  if (zfmcymd(y, m, d, x) < 0 || *y <= 0 || *m <= 0 || *d <= 0) return Unresolved(to, w);
  return -1;
}

// Widths 6 and 8 are a blank followed by the next narrower form. Of the month-year text only w - 2
// characters are copied: 3 at width 5 (day and month, no year), 5 at width 7 and 7 at width 9.
void DateText(double y, double m, double d, int w, char* to) {
  if (w == 6 || w == 8) {
    *to++ = ' ';
    --w;
  }
  char b[4];
  digs(d, b);
  to[0] = b[2];
  to[1] = b[3];
  char my[7];
  MonYy(y, m, w == 9 ? 7 : 5, my);
  memcpy(to + 2, my, (size_t)(w - 2));
}

}  // namespace zdt

extern "C" {

// Returns 0 with the field untouched when the value is in range, 1 after filling it with stars, 2
// after writing a missing value. Type 1 tests dates with both ends included; types 2 and 3 test
// datetimes with the upper end excluded. Any other type is not checked.
int zdatrng(double value, int type, int w, char* to) {
  if (type < 1 || type > 3) return 0;
  if (vz::IsMissing(value)) {
    zfmmiss(value, to, w, 0);
    return 2;
  }
  bool in = false;
  if (!vz::IsNonFinite(value)) {
    if (type == 1)
      in = value >= (double)Z_DATE_MIN && value <= (double)Z_DATE_MAX;
    else
      in = value >= Z_DTTM_MIN && value < Z_DTTM_END;
  }
  if (in) return 0;
  Stars(to, w);
  return 1;
}

// Either all three parts are usable (1) or all three are set to missing (-1), so callers never see
// a partly resolved date.
int zfmcymd(double* y, double* m, double* d, double date) {
  zymdjul(y, m, d, zjuldat(date));
  if (vz::IsMissing(*y) || vz::IsMissing(*m) || vz::IsMissing(*d)) {
    *y = *m = *d = vz::StdMissing();
    return -1;
  }
  return 1;
}

// Writes right-aligned in a 4-byte buffer and returns how many characters it wrote. Below 100 only
// the last two bytes change: 7 gives "07" there, while 345 gives "0345". Callers that read all
// four bytes must fill the first two beforehand.
int digs(double value, char* buffer) {
  if (vz::IsNaN(value) || value < 0) {
    buffer[2] = buffer[3] = '*';
    return 2;
  }
  // The year 20000 (or anything else of five digits) has no 4-digit form.
  if (value >= 10000) {
    memset(buffer, '*', 4);
    return 4;
  }
  int v = (int)value;
  if (v < 100) {
    buffer[2] = (char)('0' + v / 10);
    buffer[3] = (char)('0' + v % 10);
    return 2;
  }
  for (int i = 3; i >= 0; --i, v /= 10) buffer[i] = (char)('0' + v % 10);
  return 4;
}

// The parts print in the order m, d, y whatever they hold. Width 10 or 8 has both separators, 6
// none, 5 just the first two parts with one, 4 those two without, and 2 the first alone. Widths 3,
// 7 and 9 use the next narrower layout behind a blank.
int zfmcprt(double m, double d, double y, int w, int dlm, char* to) {
  if (w < 1) return 0;
  // The text is built right to left in the last 10 characters; the 6 before
  // them take what a number too long for its place pushes out.
  char area[16];
  memset(area, ' ', sizeof area);
  int pos = (int)sizeof area;
  // digs ends its digits at `pos`, and its return value moves `pos` left by 2 or 4, so a
  // four-digit year needs no special case.
  auto put = [&](double v) { pos -= digs(v, area + pos - 4); };
  auto sep = [&] { area[--pos] = (char)dlm; };
  if (w > 5) put(y);
  if (w > 7) sep();
  if (w > 3) put(d);
  if (w == 5 || w > 7) sep();
  put(m);
  const int n = w < 10 ? w : 10;
  if (w > 10) memset(to, ' ', (size_t)(w - 10));
  memcpy(to + w - n, area + sizeof area - n, (size_t)n);
  return 0;
}

int zfmdmy(double* x, int w, int, char* to) { return ThreePart(*x, w, to, kDmy); }

int zfmmdy(double* x, int w, int, char* to) { return ThreePart(*x, w, to, kMdy); }

int zfmymd(double* x, int w, int, char* to) { return ThreePart(*x, w, to, kYmd); }

int zfmdate(double* x, int w, int, char* to) {
  if (w < 1 || w > 9) return kBadArg;
  // Stars come before the value is looked at, so even a missing value shows them here.
  if (w < 5) {
    Stars(to, w);
    return 0;
  }
  if (zdatrng(*x, 1, w, to) != 0) return 0;
  double y, m, d;
  if (zfmcymd(&y, &m, &d, *x) < 0) return zdt::Unresolved(to, w);
  zdt::DateText(y, m, d, w, to);
  return 0;
}

int zfmmony(double* x, int w, int, char* to) {
  if (w < 5 || w > 7) return kBadArg;
  if (zdatrng(*x, 1, w, to) != 0) return 0;
  double y, m, d;
  if (zfmcymd(&y, &m, &d, *x) < 0) return zdt::Unresolved(to, w);
  // The pointer moves only now because zdatrng and Unresolved need the whole field.
  if (w == 6) {
    *to++ = ' ';
    w = 5;
  }
  MonYy(y, m, w, to);
  return 0;
}

int zfmyyq(double* x, int w, int, char* to) {
  if (w < 4 || w > 6) return kBadArg;
  if (zdatrng(*x, 1, w, to) != 0) return 0;
  double y, m, d;
  if (zfmcymd(&y, &m, &d, *x) < 0) return zdt::Unresolved(to, w);
  // "yyyyQq" from width 6, else "yyQq"; then right-justified.
  char t[6] = {'0', '0', '0', '0', 'Q', ' '};
  // Months 1 to 3 give quarter 1; May gives (5 - 1) / 3 = 1, hence "2".
  t[5] = (char)('1' + ((int)m - 1) / 3);
  const int n = w >= 6 ? 6 : 4;
  digs(n == 6 ? y : std::fmod(y, 100.0), t);
  memset(to, ' ', (size_t)w);
  // The short form starts at t + 2, skipping the unused year digits; width 5 then gets its leading
  // blank from the right-justification.
  memcpy(to, t + 6 - n, (size_t)n);
  vzstjls(to, w, 'R', nullptr, nullptr);
  return 0;
}

int zfmday(double* x, int w, int, char* to) {
  if (w < 2 || w > 32) return kBadArg;
  double y, m, d;
  const int rc = zdt::PartStart(*x, w, to, &y, &m, &d);
  if (rc >= 0) return rc;
  Num(d, w, to);
  return 0;
}

int zfmmont(double* x, int w, int, char* to) {
  if (w < 1 || w > 32) return kBadArg;
  double y, m, d;
  const int rc = zdt::PartStart(*x, w, to, &y, &m, &d);
  if (rc >= 0) return rc;
  // One position holds months 10 to 12 as A, B and C. Index 0 is never reached, since PartStart
  // rejects a month of 0 or less.
  if (w == 1)
    to[0] = "0123456789ABC"[(int)m];
  else
    Num(m, w, to);
  return 0;
}

int zfmyear(double* x, int w, int, char* to) {
  if (w < 2 || w > 32) return kBadArg;
  double y, m, d;
  const int rc = zdt::PartStart(*x, w, to, &y, &m, &d);
  if (rc >= 0) return rc;
  Num2(w < 4 ? std::fmod(y, 100.0) : y, w, to);
  return 0;
}

int zfmqtr(double* x, int w, int, char* to) {
  if (w < 1 || w > 32) return kBadArg;
  double y, m, d;
  const int rc = zdt::PartStart(*x, w, to, &y, &m, &d);
  if (rc >= 0) return rc;
  // PartStart has already blanked the positions before this one.
  to[w - 1] = "1234"[((int)m - 1) / 3];
  return 0;
}

int zfmmmy(double* x, int w, int, char* to) {
  if (w < 5 || w > 32) return kBadArg;
  double y, m, d;
  const int rc = zdt::PartStart(*x, w, to, &y, &m, &d);
  if (rc >= 0) return rc;
  // The year takes 2 or 4 positions at the right, "M" one, and the month the rest: March 2024 is
  // "03M24" at width 5 and "03M2024" at width 7.
  const int yw = w < 7 ? 2 : 4;
  Num2(m, w - yw - 1, to);
  to[w - yw - 1] = 'M';
  Num2(yw == 2 ? std::fmod(y, 100.0) : y, yw, to + w - yw);
  return 0;
}

int zfmyym(double* x, int w, int, char* to) {
  if (w < 5 || w > 32) return kBadArg;
  double y, m, d;
  const int rc = zdt::PartStart(*x, w, to, &y, &m, &d);
  if (rc >= 0) return rc;
  // Here the extra width goes to the year, and the month keeps the last two positions.
  Num2(w < 7 ? std::fmod(y, 100.0) : y, w - 3, to);
  to[w - 3] = 'M';
  Num2(m, 2, to + w - 2);
  return 0;
}

int zfmyymo(double* x, int w, int, char* to) {
  if (w < 5 || w > 32) return kBadArg;
  double y, m, d;
  const int rc = zdt::PartStart(*x, w, to, &y, &m, &d);
  if (rc >= 0) return rc;
  Num2(w < 7 ? std::fmod(y, 100.0) : y, w - 3, to);
  zdt::Abbrev((int)m, to + w - 3);
  return 0;
}

}  // extern "C"
