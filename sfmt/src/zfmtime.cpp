// The time and datetime formats: hours, minutes and seconds of a duration
// (TIME, HHMM, MMSS, HOUR), of the time of day of a datetime (TOD), and a
// datetime as its DATE part and its time of day (DATETIME).  Hours are not
// limited to 24: whole days add 24 hours each.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vzint.h"
#include "zdate.h"
#include "zfm.h"
#include "zfmdate.h"
#include "zfmdint.h"
#include "zfmt.h"

namespace {

constexpr int kBadArg = 3;
constexpr int kTimeMaxW = 20;
constexpr int kTimeMaxD = 19;
constexpr int kSecMaxD = 29;  // seconds' decimals that zfmt can still write

int Min(int a, int b) { return a < b ? a : b; }

bool BadWd(int w, int d) { return w < 2 || w > kTimeMaxW || d < 0 || d > kTimeMaxD; }

// |x|, a magnitude below the tiny one taken as 0.
double Abs(double x) {
  const double a = std::fabs(x);
  return a < zdt::kTiny ? 0.0 : a;
}

// The text right-aligned in the field.
void Right(const char* t, int n, char* to, int w) {
  memset(to, ' ', (size_t)(w - n));
  memcpy(to + w - n, t, (size_t)n);
}

// The digits of a whole number 0..2^53; their count.
int Whole(double v, char* out) {
  char r[24];
  int n = 0;
  int64_t k = (int64_t)v;
  do {
    r[n++] = (char)('0' + k % 10);
    k /= 10;
  } while (k > 0);
  for (int i = 0; i < n; ++i) out[i] = r[n - 1 - i];
  return n;
}

}  // namespace

namespace zdt {

// TIME of a time in range in w (1 to 40) positions with d (0 to 30)
// decimals; its result.
static int TimeText(double x, int w, int d, char* to) {
  const bool neg = x < 0;
  double t = Abs(x);
  double h0 = 0;
  if (t >= 86400) {
    h0 = std::floor(t / 86400) * 24;
    t = std::fmod(t, 86400);
  }
  // Half a unit of the last decimal shown, and a little: what rounds up
  // into the next minute or hour carries.
  const int dd = Min(d, 30);
  const double half = 5.0 / vz::kPow10[dd + 1] + 1e-8;
  double hc = 0, mc = 0;
  if (std::fmod(t, 3600) + half >= 3600) {
    hc = 1;
    t -= std::fmod(t, 3600);
  } else if (std::fmod(t, 60) + half >= 60) {
    mc = 1;
    t -= std::fmod(t, 60);
  }
  double h = zhour(t) + h0 + hc;
  if (h > 0x1p53) {
    memset(to, '*', (size_t)w);
    return 1;
  }
  double m = std::trunc(zminute(t)) + mc;
  const double sec = zsecond(t);
  double s = std::trunc(sec);
  double f = sec - s;
  bool up;
  if (dd == 0) {
    up = f >= 0.5;
  } else {
    const double p = vz::kPow10[dd];
    const double fp = f * p;
    up = f > 0.9 && p - fp < 1 && fp - std::trunc(fp) > 0.4999999;
  }
  if (up) {
    f = 0;
    if (++s >= 60) {
      s = 0;
      if (++m >= 60) {
        m = 0;
        h += 1;
      }
    }
  }
  char txt[80];
  int n = 0;
  if (neg) txt[n++] = '-';
  n += Whole(h, txt + n);
  if (w < n) {
    memset(to, '*', (size_t)w);
    return 0;
  }
  int len = n;
  if (w >= n + 3) {
    const int mi = (int)m;
    txt[len++] = ':';
    txt[len++] = (char)('0' + mi / 10);
    txt[len++] = (char)('0' + mi % 10);
  }
  if (w >= n + 6) {
    txt[len++] = ':';
    const int td = w - n - 7 > 0 ? Min(Min(d, w - n - 7), kSecMaxD) : 0;
    const int fw = td + (td > 0 ? 1 : 0) + 2;
    double sv = s + f;
    zfmt(&sv, fw, td, txt + len);
    if (txt[len] == ' ') txt[len] = '0';
    len += fw;
  }
  Right(txt, len, to, w);
  return 0;
}

}  // namespace zdt

extern "C" {

int zfmtime(double* x, int w, int d, char* to) {
  if (BadWd(w, d)) return kBadArg;
  if (zdatrng(*x, 2, w, to) != 0) return 0;
  return zdt::TimeText(*x, w, d, to);
}

int zfmtod(double* x, int w, int d, char* to) {
  if (BadWd(w, d)) return kBadArg;
  if (zdatrng(*x, 2, w, to) != 0) return 0;
  return zdt::TimeText(ztimprt(*x), w, d, to);
}

int zfmhour(double* x, int w, int d, char* to) {
  if (BadWd(w, d)) return kBadArg;
  if (zdatrng(*x, 2, w, to) != 0) return 0;
  const double a = Abs(*x);
  double h = zhour(a);
  if (a >= 86400) h += std::floor(a / 86400) * 24;
  const double r = std::fmod(a, 3600);
  if (d == 0 && r >= 1800)
    h += 1;
  else
    h += r / 3600;
  zfmt(&h, w, d, to);
  return 0;
}

int zfmhhmm(double* x, int w, int d, char* to) {
  if (BadWd(w, d)) return kBadArg;
  if (zdatrng(*x, 2, w, to) != 0) return 0;
  const double a = Abs(*x);
  double h = zhour(a);
  if (vz::IsMissing(h)) {
    memset(to, '*', (size_t)w);
    return 1;
  }
  if (a >= 86400) h += std::floor(a / 86400) * 24;
  double m = zminute(a);
  const double r = a - (h * 3600 + m * 60);
  if (d == 0) {
    // To the nearer minute; half a minute rounds down.
    if (std::fabs(a - (h * 3600 + m * 60 + 60)) < std::fabs(r) && ++m >= 60) {
      m = 0;
      h += 1;
    }
  } else {
    m += r / 60;
  }
  fmttime(h, m, d, *x < 0, to, w);
  return 0;
}

int zfmmmss(double* x, int w, int d, char* to) {
  if (BadWd(w, d)) return kBadArg;
  if (zdatrng(*x, 2, w, to) != 0) return 0;
  const double a = Abs(*x);
  double mins = zminute(a) + zhour(a) * 60;
  if (a >= 86400) mins += std::floor(a / 86400) * 1440;
  fmttime(mins, zsecond(a), d, *x < 0, to, w);
  return 0;
}

int fmttime(double p1, double p2, int d, int sign, char* to, int w) {
  if (w < 1) return 0;
  memset(to, ' ', (size_t)w);
  if (vz::IsNonFinite(p1) || vz::IsNonFinite(p2)) {
    memset(to + (w > 2 ? w - 2 : 0), '*', (size_t)Min(w, 2));
    return 0;
  }
  if (d < 0) d = 0;
  const int pw = Min(d + (d > 0 ? 1 : 0) + 2, 18);
  const int pd = pw - 2 - (d > 0 ? 1 : 0);
  const int aw = sign ? 11 : 12;
  char a[12], b[18];
  zfmt(&p1, aw, 0, a);
  zfmt(&p2, pw, pd, b);
  if (p2 > 59 && b[0] == '6') {
    // The seconds (or minutes) rounded up to 60.
    p1 += 1;
    p2 = 0;
    zfmt(&p1, aw, 0, a);
    zfmt(&p2, pw, pd, b);
  }
  for (int i = 0; i < pw; ++i)
    if (b[i] == ' ') b[i] = '0';
  int start = 0;
  while (start < aw - 1 && a[start] == ' ') ++start;
  char txt[40];
  int len = 0;
  if (sign) txt[len++] = '-';
  memcpy(txt + len, a + start, (size_t)(aw - start));
  len += aw - start;
  if (w < len) {
    memset(to + (w > 2 ? w - 2 : 0), '*', (size_t)Min(w, 2));
    return 0;
  }
  if (w - len - 1 > 1) {
    const int k = Min(w - len - 1, pw);
    txt[len++] = ':';
    memcpy(txt + len, b, (size_t)k);
    len += k;
  }
  Right(txt, len, to, w);
  return 0;
}

int zfmdttm(double* x, int w, int d, char* to) {
  if (w < 7 || w > 40 || d < 0 || d > 39) return kBadArg;
  if (zdatrng(*x, 3, w, to) != 0) return 0;
  double y, m, dd;
  if (zfmcymd(&y, &m, &dd, zdatprt(*x)) < 0) return zdt::Unresolved(to, w);
  char txt[48];
  int len = w - d >= 19 ? 9 : 7;
  zdt::DateText(y, m, dd, len, txt);
  if (w >= 10) {
    txt[len++] = ':';
    const int room = w - len;
    int tw = 0, td = 0;
    if (room < 2) {
      tw = 0;
    } else if (room < 5) {
      tw = 2;
    } else if (room < 8) {
      tw = 5;
    } else {
      // The decimals that fit: hh:mm:ss takes 8 positions, the point one
      // more; and the whole text stays within 40 characters.
      td = Min(d, room - 9);
      td = Min(td, 31 - len);
      if (td < 0) td = 0;
      tw = td + (td > 0 ? 1 : 0) + 8;
    }
    if (tw > 0) {
      double t = std::fmod(*x, 86400);
      if (t < 0) t += 86400;
      zdt::TimeText(ztimprt(t), tw, td, txt + len);
      if (txt[len] == ' ') txt[len] = '0';
      len += tw;
    }
  }
  Right(txt, Min(len, w), to, w);
  return 0;
}

}  // extern "C"
