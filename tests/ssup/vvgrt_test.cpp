// Run-time routines of generated code and the representation conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tkbits.h"
#include "vvgrt.h"
#include "wgtest.h"
#include "ztrans.h"

namespace vvgrt_test {

using testkit::BitsOf;
using testkit::DoubleOf;
// The missing values are NaNs told apart by the byte at bits 40 to 47: FF for kUnder, FE for kDot,
// and FD for A down to E4 for Z. A NaN is unequal even to itself, so the tests compare these
// through BitsOf.
const double kDot = DoubleOf(0xFFFFFE0000000000ULL);
const double kUnder = DoubleOf(0xFFFFFF0000000000ULL);
double Letter(char c) { return DoubleOf(0xFFFFFD0000000000ULL - ((uint64_t)(c - 'A') << 40)); }

std::string HexOf(const char* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    // Without the unsigned cast a byte such as BE would be sign-extended and print as FFFFFFBE,
    // cut off by the small buffer.
    snprintf(b, sizeof b, "%02X", (unsigned char)p[i]);
    if (i) s += ' ';
    s += b;
  }
  return s;
}

// A descriptor over a buffer.
struct Str {
  char buf[32];
  WGSTRING d;
  // A negative curlen means the length of text. The '#' fill makes a write past the intended end
  // visible. d.data points into this object's own buf, so a copy would still refer to the buffer
  // of the original.
  Str(const char* text, int maxlen, int curlen = -1) {
    memset(buf, '#', sizeof buf);
    memcpy(buf, text, strlen(text));
    d.maxlen = (int16_t)maxlen;
    d.curlen = (int16_t)(curlen < 0 ? (int)strlen(text) : curlen);
    d.data = buf;
  }
  // Cur reads a varying string up to its current length, while Full reads a fixed one over its
  // whole declared length, padding included.
  std::string Cur() const { return std::string(buf, (size_t)d.curlen); }
  std::string Full() const { return std::string(buf, (size_t)d.maxlen); }
};

TEST(VvgString, ConcatVaryingStopsAtMaxlen) {
  Str a("AB", 8), b("CDE", 8), r("", 4, 0);
  // Five characters are offered to a result of four, so the last one is dropped and the return
  // value is the new length.
  EXPECT_EQ(vvgcatv(&a.d, &b.d, &r.d), 4);
  EXPECT_EQ(r.d.curlen, 4);
  EXPECT_EQ(r.Cur(), "ABCD");
  EXPECT_EQ(r.buf[4], '#');  // nothing written past maxlen
}

TEST(VvgString, ConcatFixedPadsAndAppendsToItself) {
  Str a("AB", 2), b("C", 1), r("", 6, 6);
  // The fixed form returns 0, not a length, and fills the three places after ABC with blanks.
  EXPECT_EQ(vvgcatf(&a.d, &b.d, &r.d), 0);
  EXPECT_EQ(r.Full(), "ABC   ");
  // r = r || b: r's characters stay where they are.
  Str v("XY", 5, 2), w("Z", 1);
  EXPECT_EQ(vvgcatv(&v.d, &w.d, &v.d), 3);
  EXPECT_EQ(v.Cur(), "XYZ");
}

TEST(VvgString, MaxMinTakeABlankPaddedOrder) {
  struct Case {
    const char *a, *b;
    bool max;
    const char* want;
  } cases[] = {
      {"AB", "AB  ", true, "AB"},  // ties take a
      {"AB", "AC", true, "AC"},
      {"AB", "AC", false, "AB"},
      {"B", "AZZ", false, "AZZ"},
  };
  // Each row runs twice. The varying result takes the winner's own length, so the tie of "AB" with
  // "AB  " yields two characters, while the fixed result of five is filled with blanks.
  for (const Case& c : cases) {
    Str a(c.a, 8), b(c.b, 8), r("", 8, 0);
    (c.max ? vvgmaxv : vvgminv)(&a.d, &b.d, &r.d);
    EXPECT_EQ(r.Cur(), c.want) << c.a << " " << c.b;
    Str f("", 5, 5);
    (c.max ? vvgmaxf : vvgminf)(&a.d, &b.d, &f.d);
    std::string want = std::string(c.want) + std::string(5 - strlen(c.want), ' ');
    EXPECT_EQ(f.Full(), want) << c.a << " " << c.b;
  }
}

TEST(VvgString, ComparesPaddedAndTruncated) {
  Str abc("ABC", 3), ab("AB", 2), empty("", 4, 0);
  // vvgcmpst compares only over the shorter length, so ABC equals AB. vvgcmps pads with blanks and
  // returns the position of the first difference, here 3 because C is above a blank.
  EXPECT_EQ(vvgcmpst(&abc.d, &ab.d), 0);
  EXPECT_GT(vvgcmps(&abc.d, &ab.d), 0);
  EXPECT_EQ(vvgcmps(&abc.d, &ab.d), 3);
  // Cutting to the shorter length would leave nothing to compare with an empty string, so this
  // case has its own rule: empty is below non-empty, and two empty strings are equal.
  EXPECT_EQ(vvgcmpst(&empty.d, &ab.d), -1);
  EXPECT_EQ(vvgcmpst(&ab.d, &empty.d), 1);
  EXPECT_EQ(vvgcmpst(&empty.d, &empty.d), 0);
  Str x("ABD", 3);
  // The strings differ at the third character, yet the result is -1: this routine returns only a
  // sign here, not a position.
  EXPECT_EQ(vvgcmpst(&abc.d, &x.d), -1);
}

TEST(VvgString, VaryingMoveAndPad) {
  Str a("HELLO", 5), r("", 3, 0);
  // Five characters go into a varying string of three: the move stops at maxlen and returns the
  // length stored.
  EXPECT_EQ(vvgmvchar(&a.d, &r.d), 3);
  EXPECT_EQ(r.Cur(), "HEL");
  Str p("AB", 5, 2);
  // Padding fills the string with blanks up to maxlen and raises curlen to match.
  EXPECT_EQ(vvgpadb(&p.d), 0);
  EXPECT_EQ(p.d.curlen, 5);
  EXPECT_EQ(p.Full(), "AB   ");
}

TEST(VvgArea, BlankPaddedCompareTable) {
  // The result is the one-based position of the first difference, negative when the first operand
  // is lower. The shorter side counts as blank-filled, so "AB\x01" is below "AB": 01 sorts before
  // a blank and the answer is -3.
  struct Case {
    const char* f;
    const char* t;
    int want;
  } cases[] = {
      {"AB", "AB ", 0}, {"ABC", "AB", 3},   {"AB", "ABC", -3}, {"AB", "AC", -2},
      {"B", "A", 1},    {"AB\x01", "AB", -3}, {"AB", "AB\x01", 3}, {"", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vvgcgunk(c.f, (long)strlen(c.f), c.t, (long)strlen(c.t)), c.want) << c.f << "/" << c.t;
}

TEST(VvgArea, NumberMovesKeepTheHighBytes) {
  double v = 1234.5678;
  char src[8];
  memcpy(src, &v, 8);
  char t4[4];
  vvgmvdbl(src, 8, t4, 4);
  // With the low byte first in memory, the sign, exponent and leading fraction bits are in the
  // last bytes, so a four-byte number is src + 4 onwards.
  EXPECT_EQ(0, memcmp(t4, src + 4, 4));
  char t8[8];
  // The 55 fill shows that widening really writes zeros into the low four bytes.
  memset(t8, 0x55, 8);
  vvgmvdbl(t4, 4, t8, 8);
  EXPECT_EQ(HexOf(t8, 4), "00 00 00 00");
  EXPECT_EQ(0, memcmp(t8 + 4, src + 4, 4));
}

TEST(VvgArea, UpdateMoves) {
  char t[8];
  double five = 5, out;
  memcpy(t, &five, 8);
  char dot[8], under[8];
  memcpy(dot, &kDot, 8);
  memcpy(under, &kUnder, 8);
  // In an update, kDot as the source leaves the target alone and returns 2. kUnder stores kDot in
  // the target, and an ordinary number replaces it.
  EXPECT_EQ(vvgxtoyup(dot, 8, t, 8), 2);
  memcpy(&out, t, 8);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(vvgxtoyup(under, 8, t, 8), 0);
  EXPECT_EQ(BitsOf(*reinterpret_cast<double*>(t)), 0xFFFFFE0000000000ULL);
  double seven = 7;
  EXPECT_EQ(vvgxtoyup(reinterpret_cast<char*>(&seven), 8, t, 8), 0);
  memcpy(&out, t, 8);
  EXPECT_EQ(out, 7);

  char c[5] = {'x', 'y', 'z', 'w', 'v'};
  // The character form follows the same idea: an all-blank source changes nothing, a lone
  // underscore blanks the target, and other text is moved and padded to the five bytes.
  vvgnechup("   ", 3, c, 5);
  EXPECT_EQ(std::string(c, 5), "xyzwv");
  vvgnechup("_  ", 3, c, 5);
  EXPECT_EQ(std::string(c, 5), "     ");
  vvgnechup("AB ", 3, c, 5);
  EXPECT_EQ(std::string(c, 5), "AB   ");
  // Only three bytes are written here; the two blanks after QRS are left over from the move
  // before.
  vvgeqchup("QRS", 3, c, 3);
  EXPECT_EQ(std::string(c, 5), "QRS  ");
}

TEST(VvgArea, CharacterMoveAndDescendingCharacterKey) {
  char t[6];
  vvgmvch("ABCDEFG", 7, t, 6);
  EXPECT_EQ(std::string(t, 6), "ABCDEF");
  vvgmvch("AB", 2, t, 6);
  EXPECT_EQ(std::string(t, 6), "AB    ");
  // Each byte of the blank-padded text is complemented: A is 41 and becomes BE, B is 42 and
  // becomes BD, and a blank is 20 and becomes DF. Byte order on the result is then descending.
  vvgmvcollarea("AB", 2, t, 4);
  EXPECT_EQ(HexOf(t, 4), "BE BD DF DF");
}

// Keys of a number stored in `len` bytes, as strings.
std::string Key(double d, long len, long keylen, bool desc) {
  char src[8];
  memcpy(src, &d, 8);
  // This buffer limits keylen to 10.
  char k[10];
  (desc ? vvgmvcolldesc : vvgmvcoll)(src + 8 - len, len, k, keylen);
  // Strings compare their characters as unsigned bytes, which is the order the keys are meant to
  // have.
  return std::string(k, (size_t)keylen);
}

TEST(VvgCollate, KeysSortAsTheNumbers) {
  // The fixed seed gives the same values on each run.
  std::mt19937_64 rng(92);
  std::vector<double> v = {0.0, -0.0, 1.0, -1.0, 1e300, -1e300, INFINITY, -INFINITY, 5e-324, -5e-324,
                           kUnder, kDot};
  for (char c = 'A'; c <= 'Z'; ++c) v.push_back(Letter(c));
  std::uniform_real_distribution<double> uni(-1e6, 1e6);
  for (int i = 0; i < 400; ++i) {
    uint64_t bits = rng();
    double d = DoubleOf(bits);
    // Random bits can form NaNs that are none of the missing values listed above, so they are left
    // out.
    if (std::isnan(d)) continue;
    v.push_back(i % 2 ? d : uni(rng));
  }
  for (long len : {8L, 6L, 4L, 3L}) {
    // The value the field of `len` bytes holds.
    auto held = [&](double d) {
      char b[8];
      memcpy(b, &d, 8);
      memset(b, 0, (size_t)(8 - len));
      double h;
      memcpy(&h, b, 8);
      return h;
    };
    for (double a : v) {
      // Each value meets two partners drawn at random, not the whole list.
      for (double b : {v[(size_t)(rng() % v.size())], v[(size_t)(rng() % v.size())]}) {
        double ha = held(a), hb = held(b);
        int want = vvgcmpr(ha, hb);
        // Keys as long as the field and keys of 8 and 10 bytes must all give the same order.
        for (long kl : {len, 8L, 10L}) {
          std::string ka = Key(a, len, kl, false), kb = Key(b, len, kl, false);
          int got = ka < kb ? -1 : ka > kb ? 1 : 0;
          EXPECT_EQ(got, want) << a << " " << b << " len " << len << " key " << kl;
          std::string da = Key(a, len, kl, true), db = Key(b, len, kl, true);
          int gotd = da < db ? -1 : da > db ? 1 : 0;
          // A descending key reverses the order but keeps ties, hence the negated result.
          EXPECT_EQ(gotd, -want) << a << " " << b << " len " << len << " key " << kl;
        }
      }
    }
  }
  // Missing values below every number, in their own order.
  EXPECT_LT(Key(kUnder, 8, 8, false), Key(kDot, 8, 8, false));
  EXPECT_LT(Key(kDot, 8, 8, false), Key(Letter('A'), 8, 8, false));
  EXPECT_LT(Key(Letter('Z'), 8, 8, false), Key(-INFINITY, 8, 8, false));
  // Both zeros share one key, so decoding could not tell them apart.
  EXPECT_EQ(Key(-0.0, 8, 8, false), Key(0.0, 8, 8, false));
}

TEST(VvgCollate, KeysDecodeBack) {
  for (double d : {0.0, 1.0, -2.5, 1e-300, -1e300, kDot, kUnder, Letter('Q')}) {
    char src[8], k[8], back[8];
    memcpy(src, &d, 8);
    vvgmvcoll(src, 8, k, 8);
    vvgmvdecoll(k, 8, back, 8);
    // Comparing bits also checks the missing values, which would fail a comparison as doubles.
    EXPECT_EQ(BitsOf(*reinterpret_cast<double*>(back)), BitsOf(d)) << d;
    vvgmvcolldesc(src, 8, k, 8);
    vvgmvdecolldesc(k, 8, back, 8);
    EXPECT_EQ(BitsOf(*reinterpret_cast<double*>(back)), BitsOf(d)) << d;
  }
}

TEST(VvgNumber, MissingValueOrderTable) {
  // The lowest is kUnder, then kDot, the letters from A to Z, and only then the numbers. The
  // smaller of kDot and A is therefore kDot, and the larger of kDot and 5 is 5.
  EXPECT_EQ(BitsOf(vvgminr(kDot, Letter('A'))), BitsOf(kDot));
  EXPECT_EQ(vvgmaxr(kDot, 5.0), 5.0);
  EXPECT_EQ(vvgcmpr(kUnder, kDot), -1);
  EXPECT_EQ(vvgcmpr(Letter('Z'), -1e308), -1);
  EXPECT_EQ(vvgcmpr(Letter('B'), Letter('A')), 1);
  EXPECT_EQ(vvgcmpr(2.0, 2.0), 0);
  EXPECT_EQ(BitsOf(vvgmaxr(kUnder, Letter('C'))), BitsOf(Letter('C')));

  EXPECT_EQ(vvgandr(1, 2), 1);
  // In vvgandr and vvgorr a missing value counts as false, like zero, and the result is 1 or 0
  // whatever nonzero operand went in.
  EXPECT_EQ(vvgandr(1, kDot), 0);
  EXPECT_EQ(vvgandr(0, 3), 0);
  EXPECT_EQ(vvgorr(kDot, 0), 0);
  EXPECT_EQ(vvgorr(kDot, 4), 1);
  EXPECT_EQ(vvgandrn(kDot, 1), 1);  // no missing test
  EXPECT_EQ(vvgorrn(0, 0), 0);
}

TEST(VvgNumber, LongConversionAndDivision) {
  long r = 77;
  // The limit is 2 to the 53rd, and the next double above it is 2 higher. A refused value returns
  // -1 and leaves r as it was, hence the 77 set beforehand.
  EXPECT_EQ(vvgcvlr(9007199254740992.0 + 2, &r), -1);
  EXPECT_EQ(r, 77);
  EXPECT_EQ(vvgcvlr(9007199254740992.0, &r), 0);
  EXPECT_EQ(r, 9007199254740992L);
  EXPECT_EQ(vvgcvlr(-7.9, &r), 0);
  EXPECT_EQ(r, -7);
  EXPECT_EQ(vvgcvlr(kDot, &r), -1);
  // Division truncates toward zero and the remainder takes the sign of the dividend: -3 times 2
  // plus -1 is -7.
  EXPECT_EQ(vvgdiv(-7, 2), -3);
  EXPECT_EQ(vvgmodr(-7, 2), -1);
  EXPECT_EQ(vvgmodr(9, 4), 1);
}

// ------------------------------------------------------------ conversions

std::string Conv(int (*fn)(const char*, long, char*, long), double d, long tl, int* rc) {
  // Runs one conversion on the eight bytes of d and returns tl target bytes as hex, with the
  // routine's own result in rc. tl can be at most 8.
  char src[8], t[8];
  memcpy(src, &d, 8);
  *rc = fn(src, 8, t, tl);
  return HexOf(t, (size_t)tl);
}

TEST(VvgConvert, IbmHexadecimalBytes) {
  int rc;
  // The first byte is the sign and a power of 16 offset by 64, followed by the fraction. 1.0 is
  // 1/16 times 16, so 41 10; 100 is 64 hex over 256 times 16 squared, so 42 64.
  EXPECT_EQ(Conv(vvgctdbl, 1.0, 8, &rc), "41 10 00 00 00 00 00 00");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Conv(vvgctdbl, -1.0, 8, &rc), "C1 10 00 00 00 00 00 00");
  EXPECT_EQ(Conv(vvgctdbl, 0.5, 8, &rc), "40 80 00 00 00 00 00 00");
  EXPECT_EQ(Conv(vvgctdbl, 100.0, 8, &rc), "42 64 00 00 00 00 00 00");
  EXPECT_EQ(Conv(vvgctdbl, -0.0, 8, &rc), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(Conv(vvgctdbl, kDot, 8, &rc), "2E 00 00 00 00 00 00 00");
  // The two converters differ in their missing codes: kDot is 2E from vvgctdbl and 80 from
  // vvgcidbl. Each result must be read back by its own partner.
  EXPECT_EQ(Conv(vvgcidbl, kDot, 8, &rc), "80 00 00 00 00 00 00 00");
  EXPECT_EQ(Conv(vvgcidbl, Letter('J'), 8, &rc), "D1 00 00 00 00 00 00 00");
  // A number too large becomes the largest value. One too small becomes the smallest normalized
  // value with its sign kept, not zero. Both return -1.
  EXPECT_EQ(Conv(vvgctdbl, 1e300, 8, &rc), "7F FF FF FF FF FF FF FF");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(Conv(vvgctdbl, -1e-300, 8, &rc), "80 10 00 00 00 00 00 00");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(Conv(vvgctdbl, 1.0, 4, &rc), "41 10 00 00");

  // These lie inside the IBM range, and its 56-bit fraction has at least 53 significant bits after
  // normalizing, so the round trip must be exact.
  for (double d : {1.0, -1.0, 0.1, 3.14159, 1e70, -2.5e-70, 0.0, 123456789.0}) {
    char src[8], ibm[8], back[8];
    memcpy(src, &d, 8);
    EXPECT_EQ(vvgctdbl(src, 8, ibm, 8), 0);
    EXPECT_EQ(vvgrtdbl(ibm, 8, back, 8), 0);
    EXPECT_EQ(*reinterpret_cast<double*>(back), d) << d;
    EXPECT_EQ(vvgcidbl(src, 8, ibm, 8), 0);
    EXPECT_EQ(vvgridbl(ibm, 8, back, 8), 0);
    EXPECT_EQ(*reinterpret_cast<double*>(back), d) << d;
    uint64_t n2t;
    vvgn2t(src, &n2t);
    // ibm now holds the output of vvgcidbl, which vvgn2t has to match byte for byte.
    EXPECT_EQ(0, memcmp(&n2t, ibm, 8)) << d;
    double t2n;
    vvgt2n(ibm, &t2n);
    EXPECT_EQ(t2n, d);
  }
  for (double m : {kDot, kUnder, Letter('A'), Letter('I'), Letter('S'), Letter('Z')}) {
    char src[8], ibm[8], back[8];
    memcpy(src, &m, 8);
    vvgctdbl(src, 8, ibm, 8);
    vvgrtdbl(ibm, 8, back, 8);
    EXPECT_EQ(BitsOf(*reinterpret_cast<double*>(back)), BitsOf(m));
    vvgcidbl(src, 8, ibm, 8);
    vvgridbl(ibm, 8, back, 8);
    EXPECT_EQ(BitsOf(*reinterpret_cast<double*>(back)), BitsOf(m));
  }
}

TEST(VvgConvert, VaxDFloating) {
  int rc;
  // 1.0: exponent 129, fraction 0 -> word 0x4080.
  EXPECT_EQ(Conv(vvgcvdbl, 1.0, 8, &rc), "80 40 00 00 00 00 00 00");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Conv(vvgcvdbl, 0.0, 8, &rc), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(rc, 0);
  // 1e300 is far above the VAX range, so the result is limited and -1 returned. The tiny negative
  // below becomes word 0x8080: sign set, exponent 1, fraction 0.
  EXPECT_EQ(Conv(vvgcvdbl, 1e300, 8, &rc), "FF 7F FF FF FF FF E3 FF");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(Conv(vvgcvdbl, -1e-300, 8, &rc), "80 80 00 00 00 00 00 00");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(Conv(vvgcvdbl, kDot, 8, &rc), "FF FF FF FF FF FF FE FF");
  // The missing code depends on the length, FF FF at the start for eight bytes and 7E 80 for four,
  // so the reader must be given the length that was written.
  EXPECT_EQ(Conv(vvgcvdbl, kDot, 4, &rc), "7E 80 00 00");
  for (double d : {1.0, -3.75, 1e-30, 6.02e23}) {
    char src[8], vax[8], back[8];
    memcpy(src, &d, 8);
    vvgcvdbl(src, 8, vax, 8);
    vvgrvdbl(vax, 8, back, 8);
    EXPECT_EQ(*reinterpret_cast<double*>(back), d);
  }
  for (double m : {kDot, Letter('K')}) {
    for (long len : {8L, 4L}) {
      char src[8], vax[8], back[8];
      memcpy(src, &m, 8);
      vvgcvdbl(src, 8, vax, len);
      vvgrvdbl(vax, len, back, 8);
      EXPECT_EQ(BitsOf(*reinterpret_cast<double*>(back)), BitsOf(m)) << len;
    }
  }
}

TEST(VvgConvert, IeeeOtherForms) {
  double d = 1.0;  // 3F F0 00 00 00 00 00 00
  char src[8], t[8], back[8];
  memcpy(src, &d, 8);
  // With 0x10 the high byte comes first. With 0x30 below, the four high-order bytes are kept but
  // written low byte first, so 3F ends up last.
  vvgcedbl(src, 8, t, 8, 0x10);
  EXPECT_EQ(HexOf(t, 8), "3F F0 00 00 00 00 00 00");
  vvgredbl(t, 8, back, 8, 0x10);
  EXPECT_EQ(*reinterpret_cast<double*>(back), 1.0);
  vvgcedbl(src, 8, t, 4, 0x30);
  EXPECT_EQ(HexOf(t, 4), "00 00 F0 3F");
  memcpy(src, &kDot, 8);
  vvgcedbl(src, 8, t, 8, 0x90);
  // Under 0x90 a missing value gets another tag: the FE of kDot goes out as D1, and vvgredbl with
  // the same flag must turn it back into FE.
  EXPECT_EQ(HexOf(t, 8), "00 00 00 00 00 D1 FF FF");
  vvgredbl(t, 8, back, 8, 0x90);
  EXPECT_EQ(BitsOf(*reinterpret_cast<double*>(back)), 0xFFFFFE0000000000ULL);
  for (double m : {kUnder, Letter('A'), Letter('Z')}) {
    memcpy(src, &m, 8);
    vvgcedbl(src, 8, t, 8, 0x90);
    vvgredbl(t, 8, back, 8, 0x90);
    EXPECT_EQ(BitsOf(*reinterpret_cast<double*>(back)), BitsOf(m));
  }
}

TEST(VvgConvert, IntegersTable) {
  struct Case {
    int (*fn)(const char*, long, char*, long);
    std::vector<unsigned char> src;
    long tl;
    std::string want;
    int rc;
  } cases[] = {
      {vvgsctint, {0x00, 0x01, 0x23, 0x45}, 2, "FF 7F", 1},
      {vvgsctint, {0xFF, 0xFF, 0x80, 0x00}, 2, "00 80", 0},
      {vvgsctint, {0xFF, 0xFE, 0x00, 0x00}, 2, "00 80", 1},
      {vvgsctinu, {0xFF, 0xFF, 0x80, 0x00}, 2, "FF FF", 1},
      {vvgsctint, {0x12, 0x34}, 4, "34 12 00 00", 0},
      {vvgsctint, {0xF2, 0x34}, 4, "34 F2 FF FF", 0},
      {vvgsctinu, {0xF2, 0x34}, 4, "34 F2 00 00", 0},
      {vvgsrtint, {0x34, 0x12}, 4, "00 00 12 34", 0},
      {vvgsrtint, {0x01, 0x02, 0x03, 0x04}, 4, "04 03 02 01", 0},
      {vvgbsint, {0x01, 0x02, 0x03, 0x04}, 4, "01 02 03 04", 0},
      {vvgbsint, {0x01, 0x02, 0x03, 0x84}, 8, "01 02 03 84 FF FF FF FF", 0},
      {vvgnbint, {0x80, 0x00}, 4, "FF FF 80 00", 0},
      {vvgnbinu, {0x80, 0x00}, 4, "00 00 80 00", 0},
      {vvgbsint, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 3, "01 02 03", 0},
  };
  for (const Case& c : cases) {
    char t[8];
    int rc = c.fn(reinterpret_cast<const char*>(c.src.data()), (long)c.src.size(), t, c.tl);
    // The source bytes are printed on failure because they identify the row.
    EXPECT_EQ(HexOf(t, (size_t)c.tl), c.want) << HexOf(reinterpret_cast<const char*>(c.src.data()), c.src.size());
    EXPECT_EQ(rc, c.rc) << c.want;
  }
}

TEST(VvgConvert, TranslateFillsTheTranslatedBlank) {
  unsigned char table[256];
  for (int i = 0; i < 256; ++i) table[i] = (unsigned char)(i ^ 0x40);
  char t[5];
  EXPECT_EQ(vvgtxxlt("ABC", 3, t, 5, table), 0);
  // The table flips bit 40, so A, 41, becomes 01. The padding is a blank sent through the table,
  // 60, rather than a plain 20.
  EXPECT_EQ(HexOf(t, 5), "01 02 03 60 60");
  EXPECT_EQ(vvgtxxlt("ABCDEF", 6, t, 2, table), 0);
  EXPECT_EQ(HexOf(t, 2), "01 02");
}

// The link stack: none without flag 0x8 or 0x10; with either, 1024 bytes
// aligned to 32 at first, then each call doubles it, keeping what it held
// and zeroing the rest.  The stream's end frees it (else the leak check
// would report it).
class VvgLinkStack : public StreamTest {};

TEST_F(VvgLinkStack, StartsAt1024BytesAndDoubles) {
  // The stream of the fixture has neither flag, so the call succeeds and allocates nothing.
  EXPECT_EQ(vvgexpand(root_), 0);
  EXPECT_EQ(root_->linkstack, nullptr);
  for (uint64_t flag : {uint64_t{WG_TERMSP}, uint64_t{0x10}}) {
    SCOPED_TRACE(flag);
    VGSEGHD* s = nullptr;
    // A separate stream for each flag starts without a link stack, so the sizes below begin at
    // 1024 both times.
    ASSERT_EQ(wgopen(&s, flag, nullptr, 0), 0);
    ASSERT_EQ(vvgexpand(s), 0);
    ASSERT_NE(s->linkstack, nullptr);
    EXPECT_EQ(s->linkcap, 1024);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->linkstack) % 32, 0u);
    // Neighbouring bytes differ in this pattern, so a copy that is shifted or cut short would
    // show.
    for (long i = 0; i < s->linkcap; i++) s->linkstack[i] = (char)(i * 7 + 1);
    for (long want : {2048L, 4096L}) {
      ASSERT_EQ(vvgexpand(s), 0);
      EXPECT_EQ(s->linkcap, want);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s->linkstack) % 32, 0u);
      for (long i = 0; i < 1024; i++) ASSERT_EQ(s->linkstack[i], (char)(i * 7 + 1)) << i;
      // The last byte stands for the new part, which must be zero.
      EXPECT_EQ(s->linkstack[want - 1], 0);
    }
    wgexect(s);
  }
}

}  // namespace vvgrt_test
