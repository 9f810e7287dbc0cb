// Interim numeric output core: zfmt and wzfmhc as message printing needs
// them, until the formats provide the real ones.  Fixed notation and E
// notation come from the C library's conversions; the best fit takes the
// form that shows more significant digits in the field.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "zfmt.h"

namespace {

constexpr int kMaxWidth = 32;
constexpr int kMaxDigits = 15;  // significant digits ever shown
// The character of missing kind -k at index k.
constexpr char kMissChars[] = " _.ABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string Printf(const char* fmt, int prec, double a) {
  char buf[400];
  snprintf(buf, sizeof buf, fmt, prec, a);
  return buf;
}

// Drops trailing zeros of the decimals, and the point when none remain.
void TrimFraction(std::string& s) {
  if (s.find('.') == std::string::npos) return;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
}

int SignificantDigits(const std::string& s) {
  int n = 0;
  bool started = false;
  for (char c : s) {
    if (c == 'E') break;
    if (c >= '1' && c <= '9') started = true;
    if (started && c >= '0' && c <= '9') n++;
  }
  return n;
}

// Fixed notation of a >= 0 with the most decimals (at most 15 significant
// digits, trailing zeros dropped) that fit `avail` characters; empty when
// not even the integer part fits.
std::string BestFixed(double a, int avail) {
  const int nint = (int)Printf("%.*f", 0, a).size();
  if (nint > avail) return "";
  int dmax = avail - nint - 1;
  const int limit = a >= 1 ? kMaxDigits - nint : kMaxDigits - 1 - (int)std::floor(std::log10(a));
  if (dmax > limit) dmax = limit;
  if (dmax > 31) dmax = 31;
  for (int d = dmax; d > 0; d--) {
    std::string s = Printf("%.*f", d, a);
    TrimFraction(s);
    if ((int)s.size() <= avail) return s;
  }
  return Printf("%.*f", 0, a);
}

// E notation of a > 0 with `mant` mantissa digits: "d.dddE-n", the
// exponent without "+" and leading zeros; trailing zeros dropped.
std::string CompactE(double a, int mant) {
  std::string s = Printf("%.*E", mant - 1, a);
  const size_t e = s.find('E');
  std::string m = s.substr(0, e);
  TrimFraction(m);
  const int exp = std::stoi(s.substr(e + 1));
  return m + "E" + std::to_string(exp);
}

std::string BestE(double a, int avail) {
  for (int p = kMaxDigits; p > 0; p--) {
    std::string s = CompactE(a, p);
    if ((int)s.size() <= avail) return s;
  }
  return "";
}

std::string BestFit(double a, int avail) {
  if (a == 0) return "0";
  const std::string f = BestFixed(a, avail);
  const std::string e = BestE(a, avail);
  if (e.empty()) return f;
  if (f.empty() || SignificantDigits(e) > SignificantDigits(f)) return e;
  return f;
}

bool AllZero(const std::string& s) {
  for (char c : s)
    if (c != '0' && c != '.') return false;
  return true;
}

}  // namespace

extern "C" int zfmt(double* x, int fw, int dec, char* string) {
  if (fw < 1) return 1;
  if (fw > kMaxWidth) {
    memset(string, '*', kMaxWidth);
    return 1;
  }
  uint64_t bits;
  memcpy(&bits, x, sizeof bits);
  const double v = *x;
  if ((bits >> 48) == 0xFFFF || std::isnan(v)) {
    const int k = -(int)(signed char)((bits >> 40) & 0xFF);
    const char ch = (bits >> 48) == 0xFFFF && k >= 1 && k <= 28 ? kMissChars[k] : '.';
    const int at = dec >= 0 && dec < fw ? fw - 1 - dec : fw - 1;
    memset(string, ' ', (size_t)fw);
    string[at] = ch;
    return 0;
  }
  const bool neg = v < 0;
  const double a = std::fabs(v);
  const int avail = fw - (neg ? 1 : 0);
  std::string text;
  int rc = 0;
  if (std::isinf(v)) {
    // not a value the system produces: stars
  } else if (neg && fw == 1) {
    if (a < 0.5) text = "0";  // no room for the sign
  } else if (dec >= 0 && dec <= 31) {
    text = Printf("%.*f", dec, a);
    if ((int)text.size() > avail) {
      text = BestFit(a, avail);
      rc = 2;
    }
  } else if (dec < 0) {
    int d = dec == -999 ? (fw > 7 ? fw - 7 : 1) : -dec;
    for (text.clear(); d >= 0; d--, rc = 2) {
      text = Printf("%.*E", d, a);
      if ((int)text.size() <= avail) break;
    }
    if ((int)text.size() > avail) text = BestFit(a, avail);
  } else {
    text = BestFit(a, avail);
  }
  if (text.empty() || (int)text.size() > avail) {
    memset(string, '*', (size_t)fw);
    return 1;
  }
  if (neg && !AllZero(text)) text.insert(text.begin(), '-');
  memset(string, ' ', (size_t)fw);
  memcpy(string + fw - text.size(), text.data(), text.size());
  return rc;
}

extern "C" int wzfmhc(const void* in, int slen, int dlen, int code, char* out) {
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned char* p = (const unsigned char*)in;
  if (slen < 0) slen = 0;
  if (dlen <= 0) return 0;
  const int n = dlen < 2 * slen ? dlen : 2 * slen;
  if (code != 0) {
    for (int i = 0; i < n; i++) out[i] = kHex[i % 2 ? p[i / 2] & 0xF : p[i / 2] >> 4];
    memset(out + n, ' ', (size_t)(dlen - n));
  } else {
    for (int i = 0; i < n; i++) out[dlen - 1 - i] = kHex[i % 2 ? p[i / 2] >> 4 : p[i / 2] & 0xF];
    memset(out, '0', (size_t)(dlen - n));
  }
  return 0;
}
