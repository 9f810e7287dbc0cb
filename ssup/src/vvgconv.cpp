// Data representation conversions of TRANS_: doubles to and from IBM
// hexadecimal floating point, VAX D-floating and IEEE of the other byte
// order; integers between byte orders and lengths; characters through a
// translate table.
//
// A native double of n bytes holds the value's n most significant bytes;
// it is widened with zero bytes before converting, and a native target
// receives the result's most significant bytes.  Foreign doubles are read
// from and written to the field's first bytes (a shorter field holds the
// leading bytes of the foreign form).
#include <cstdint>
#include <cstring>

#include "vvgnum.h"
#include "vvgrt.h"
#include "ztrans.h"

extern "C" {

const unsigned char v_ibm_miss[29] = {
    0x00, 0x6D, 0x80, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9};
const unsigned char v_pcmissing[30] = {
    0x20, 0xD2, 0xD1, 0xBE, 0xBD, 0xBC, 0xBB, 0xBA, 0xB9, 0xB8, 0xB7, 0xB6, 0xB5, 0xB4, 0xB3,
    0xB2, 0xB1, 0xB0, 0xAF, 0xAE, 0xAD, 0xAC, 0xAB, 0xAA, 0xA9, 0xA8, 0xA7, 0xA6, 0xA5, 0x00};
const unsigned char v_ieeemissing[29] = {
    0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0xF6, 0xF5, 0xF4, 0xF3, 0xF2, 0xF1,
    0xF0, 0xEF, 0xEE, 0xED, 0xEC, 0xEB, 0xEA, 0xE9, 0xE8, 0xE7, 0xE6, 0xE5, 0xE4, 0x00};
const unsigned char neg_macbig[4] = {0xFF, 0xFF, 0xFF, 0xFF};
const unsigned char pos_macbig[4] = {0xFF, 0x7F, 0xFF, 0xFF};
const unsigned char macbig_bottom[4] = {0xFF, 0xFF, 0xE3, 0xFF};
const unsigned char neg_macsm[4] = {0x80, 0x80, 0x00, 0x00};
const unsigned char pos_macsm[4] = {0x80, 0x00, 0x00, 0x00};
const unsigned char macsm_bottom[4] = {0x00, 0x00, 0x00, 0x00};

}  // extern "C"

using namespace vvgnum;

namespace {

// The characters of the missing codes.
constexpr char kMissChars[] = " _.ABCDEFGHIJKLMNOPQRSTUVWXYZ";
static_assert(sizeof kMissChars == 30);

// A missing code within the tables (0 to 28); "." for any other.
int TableCode(uint64_t u) {
  int c = Code(u);
  return c >= 0 && c <= 28 ? c : 2;
}

// The foreign form's 8 bytes into its field's first tl bytes (the rest of
// a longer field zero).
void PutLeading(const unsigned char* b, char* t, long tl) {
  tl = Len(tl);
  long n = tl < 8 ? tl : 8;
  if (n) memcpy(t, b, (size_t)n);
  if (tl > 8) memset(t + 8, 0, (size_t)(tl - 8));
}

void GetLeading(const char* f, long fl, unsigned char* b) {
  memset(b, 0, 8);
  long n = NumLen(fl);
  if (n) memcpy(b, f, (size_t)n);
}

void PutBe(uint64_t v, unsigned char* b) {
  for (int i = 0; i < 8; ++i) b[i] = (unsigned char)(v >> (56 - 8 * i));
}
uint64_t GetBe(const unsigned char* b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

// Native bits to IBM hexadecimal; missing values get first byte missbyte.
// lo/hi: the biased exponents outside which the value is clamped.  Returns
// 0 or -1 (clamped).
int ToIbm(uint64_t u, unsigned char* b, const unsigned char* misstab, bool chars, int lo, int hi) {
  memset(b, 0, 8);
  if (Missing(u)) {
    int c = TableCode(u);
    b[0] = chars ? (unsigned char)kMissChars[c] : misstab[c];
    return 0;
  }
  uint64_t sign = u & 0x8000000000000000ULL;
  if ((u & ~0x8000000000000000ULL) == 0) return 0;  // zero, either sign
  int be = (int)((u >> 52) & 0x7FF);
  if (be > hi) {
    PutBe(sign | 0x7FFFFFFFFFFFFFFFULL, b);
    return -1;
  }
  if (be < lo) {
    PutBe(sign | 0x0010000000000000ULL, b);
    return -1;
  }
  int e = be - 1023;
  int q = e >= 0 ? e / 4 : -((-e + 3) / 4);  // floor(e / 4)
  int r = e - 4 * q;
  uint64_t m = (u & 0x000FFFFFFFFFFFFFULL) | 0x0010000000000000ULL;
  PutBe(sign | ((uint64_t)(q + 65) << 56) | (m << r), b);
  return 0;
}

// IBM hexadecimal to native bits.
uint64_t FromIbm(const unsigned char* b, bool chars) {
  bool restzero = true;
  for (int i = 1; i < 8; ++i)
    if (b[i]) restzero = false;
  if (restzero) {
    unsigned char c = b[0];
    if (chars) {
      if (c == '.' || c == '_' || (c >= 'A' && c <= 'Z')) {
        uint64_t u;
        memcpy(&u, &missing_tbl.value[c], 8);
        return u;
      }
    } else {
      for (int k = 1; k <= 28; ++k)
        if (v_ibm_miss[k] == c) return 0xFFFF000000000000ULL | ((uint64_t)(uint8_t)(-k) << 40);
    }
  }
  uint64_t v = GetBe(b);
  uint64_t sign = v & 0x8000000000000000ULL;
  uint64_t frac = v & 0x00FFFFFFFFFFFFFFULL;
  if (frac == 0) return 0;
  int x = (int)((v >> 56) & 0x7F);
  int p = 63 - __builtin_clzll(frac);  // the leading one
  int s = p - 52;
  uint64_t m = s >= 0 ? frac >> s : frac << -s;
  int biased = 4 * x + 763 + s;
  if (biased <= 0) return sign;  // unnormalised fractions below the range
  return sign | ((uint64_t)biased << 52) | (m & 0x000FFFFFFFFFFFFFULL);
}

// Native bits to VAX D-floating (words most significant first, each
// little-endian).
void PutVaxWords(uint64_t w, unsigned char* b) {
  for (int k = 0; k < 4; ++k) {
    uint16_t word = (uint16_t)(w >> (48 - 16 * k));
    b[2 * k] = (unsigned char)word;
    b[2 * k + 1] = (unsigned char)(word >> 8);
  }
}
uint64_t GetVaxWords(const unsigned char* b) {
  uint64_t w = 0;
  for (int k = 0; k < 4; ++k) w = (w << 16) | (uint64_t)(b[2 * k] | (b[2 * k + 1] << 8));
  return w;
}

// The integer value of a field: order big (true) or little, signed or not.
uint64_t ReadInt(const unsigned char* f, long fl, bool big, bool sign) {
  long n = NumLen(fl);
  uint64_t v = 0;
  for (long i = 0; i < n; ++i) {
    // The i-th least significant byte.
    unsigned char byte = big ? f[fl - 1 - i] : f[i];
    v |= (uint64_t)byte << (8 * i);
  }
  if (sign && n > 0 && n < 8 && (v >> (8 * n - 1)) & 1) v |= ~0ULL << (8 * n);
  return v;
}

int IntConvert(const char* fc, long fl, char* tc, long tl, bool fbig, bool tbig, bool sign) {
  const unsigned char* f = reinterpret_cast<const unsigned char*>(fc);
  unsigned char* t = reinterpret_cast<unsigned char*>(tc);
  fl = Len(fl);
  tl = Len(tl);
  if (fl == tl) {
    if (fbig == tbig) {
      memmove(t, f, (size_t)fl);
    } else {
      for (long i = 0; i < fl / 2; ++i) {
        unsigned char x = f[i], y = f[fl - 1 - i];
        t[i] = y;
        t[fl - 1 - i] = x;
      }
      if (fl % 2) t[fl / 2] = f[fl / 2];
    }
    return 0;
  }
  uint64_t v = fl ? ReadInt(f, fl, fbig, sign) : 0;
  int rc = 0;
  if (tl == 2) {
    if (sign) {
      int64_t s = (int64_t)v;
      if (s > 32767) v = 32767, rc = 1;
      if (s < -32768) v = (uint64_t)(int64_t)-32768, rc = 1;
    } else if (v > 65535) {
      v = 65535;
      rc = 1;
    }
  }
  bool neg = sign && (int64_t)v < 0;
  for (long i = 0; i < tl; ++i) {
    unsigned char byte = i < 8 ? (unsigned char)(v >> (8 * i)) : neg ? 0xFF : 0x00;
    t[tbig ? tl - 1 - i : i] = byte;
  }
  return rc;
}

}  // namespace

extern "C" {

int vvgctdbl(const char* f, long fl, char* t, long tl) {
  unsigned char b[8];
  int rc = ToIbm(Widen(f, fl), b, nullptr, true, 1023 - 260, 1023 + 251);
  PutLeading(b, t, tl);
  return rc;
}

int vvgcidbl(const char* f, long fl, char* t, long tl) {
  unsigned char b[8];
  int rc = ToIbm(Widen(f, fl), b, v_ibm_miss, false, 1023 - 260, 1023 + 251);
  PutLeading(b, t, tl);
  return rc;
}

int vvgcvdbl(const char* f, long fl, char* t, long tl) {
  uint64_t u = Widen(f, fl);
  unsigned char b[8] = {0};
  int rc = 0;
  if (Missing(u)) {
    unsigned char code = (unsigned char)(u >> 40);
    if (Len(tl) >= 8) {
      memset(b, 0xFF, 8);
      b[6] = code;
    } else {
      b[0] = code & 0x7F;
      b[1] = 0x80;
    }
  } else if ((u & ~0x8000000000000000ULL) == 0) {
    // Zero (either sign) is the VAX zero, not the smallest number.
  } else {
    bool neg = u >> 63;
    int be = (int)((u >> 52) & 0x7FF);
    if (be >= 1150) {
      memcpy(b, neg ? neg_macbig : pos_macbig, 4);
      memcpy(b + 4, macbig_bottom, 4);
      rc = -1;
    } else if (be <= 894) {
      memcpy(b, neg ? neg_macsm : pos_macsm, 4);
      memcpy(b + 4, macsm_bottom, 4);
      rc = -1;
    } else {
      uint64_t w = ((uint64_t)neg << 63) | ((uint64_t)(be - 894) << 55) |
                   ((u & 0x000FFFFFFFFFFFFFULL) << 3);
      PutVaxWords(w, b);
    }
  }
  PutLeading(b, t, tl);
  return rc;
}

int vvgcedbl(const char* f, long fl, char* t, long tl, long code) {
  uint64_t u = Widen(f, fl);
  unsigned char n[8];
  memcpy(n, &u, 8);
  tl = Len(tl);
  long m = tl < 8 ? tl : 8;
  if (code & (VG_REP_PC | VG_REP_LITTLE)) {
    if ((code & VG_REP_PC) && Missing(u)) {
      int c = Code(u);
      n[5] = c >= 0 && c <= 29 ? v_pcmissing[c] : v_pcmissing[2];
    }
    if (m) memcpy(t, n + 8 - m, (size_t)m);
  } else {
    for (long i = 0; i < m; ++i) t[i] = (char)n[7 - i];
  }
  if (tl > 8) memset(t + 8, 0, (size_t)(tl - 8));
  return 0;
}

int vvgrtdbl(const char* f, long fl, char* t, long tl) {
  unsigned char b[8];
  GetLeading(f, fl, b);
  Narrow(FromIbm(b, true), t, tl);
  return 0;
}

int vvgridbl(const char* f, long fl, char* t, long tl) {
  unsigned char b[8];
  GetLeading(f, fl, b);
  Narrow(FromIbm(b, false), t, tl);
  return 0;
}

int vvgrvdbl(const char* f, long fl, char* t, long tl) {
  unsigned char b[8];
  GetLeading(f, fl, b);
  uint64_t u;
  bool full = true;
  for (int i = 0; i < 8; ++i)
    if (i != 6 && b[i] != 0xFF) full = false;
  uint64_t w = GetVaxWords(b);
  int vexp = (int)((w >> 55) & 0xFF);
  if (full && Len(fl) >= 8 && b[6] >= 0xE4) {  // the code of a missing value
    u = 0xFFFF000000000000ULL | ((uint64_t)b[6] << 40);
  } else if ((w >> 63) && vexp == 0) {
    // The short missing form (sign with a zero exponent is no number).
    u = 0xFFFF000000000000ULL | ((uint64_t)(b[0] | 0x80) << 40);
  } else if (vexp == 0) {
    u = 0;
  } else {
    u = (w & 0x8000000000000000ULL) | ((uint64_t)(vexp + 894) << 52) |
        ((w >> 3) & 0x000FFFFFFFFFFFFFULL);
  }
  Narrow(u, t, tl);
  return 0;
}

int vvgredbl(const char* f, long fl, char* t, long tl, long code) {
  unsigned char n[8] = {0};
  long m = NumLen(fl);
  if (code & (VG_REP_PC | VG_REP_LITTLE)) {
    if (m) memcpy(n + 8 - m, f, (size_t)m);
    uint64_t u;
    memcpy(&u, n, 8);
    if ((code & VG_REP_PC) && Missing(u)) {
      int i = (int)(unsigned char)~n[5] - 45;
      if (i > 1) i -= 18;
      if (i >= 0 && i <= 28) n[5] = v_ieeemissing[i];
    }
  } else {
    for (long i = 0; i < m; ++i) n[7 - i] = (unsigned char)f[i];
  }
  uint64_t u;
  memcpy(&u, n, 8);
  Narrow(u, t, tl);
  return 0;
}

void vvgn2t(const void* from, void* to) {
  uint64_t u;
  memcpy(&u, from, 8);
  unsigned char b[8];
  ToIbm(u, b, nullptr, true, 763, 1271);
  memcpy(to, b, 8);
}

void vvgt2n(const void* from, void* to) {
  unsigned char b[8];
  memcpy(b, from, 8);
  uint64_t u = FromIbm(b, true);
  memcpy(to, &u, 8);
}

int vvgbsint(const char* f, long fl, char* t, long tl) { return IntConvert(f, fl, t, tl, false, false, true); }
int vvgbsinu(const char* f, long fl, char* t, long tl) { return IntConvert(f, fl, t, tl, false, false, false); }
int vvgsrtint(const char* f, long fl, char* t, long tl) { return IntConvert(f, fl, t, tl, false, true, true); }
int vvgsrtinu(const char* f, long fl, char* t, long tl) { return IntConvert(f, fl, t, tl, false, true, false); }
int vvgsctint(const char* f, long fl, char* t, long tl) { return IntConvert(f, fl, t, tl, true, false, true); }
int vvgsctinu(const char* f, long fl, char* t, long tl) { return IntConvert(f, fl, t, tl, true, false, false); }
int vvgnbint(const char* f, long fl, char* t, long tl) { return IntConvert(f, fl, t, tl, true, true, true); }
int vvgnbinu(const char* f, long fl, char* t, long tl) { return IntConvert(f, fl, t, tl, true, true, false); }

int vvgtxxlt(const char* f, long fl, char* t, long tl, const unsigned char* table) {
  fl = Len(fl);
  tl = Len(tl);
  long n = fl < tl ? fl : tl;
  for (long i = 0; i < n; ++i) {
    unsigned char c = (unsigned char)f[i];
    t[i] = (char)(table ? table[c] : c);
  }
  if (tl > n) memset(t + n, table ? table[0x20] : ' ', (size_t)(tl - n));
  return 0;
}

}  // extern "C"
