// The word formats: a number spelled in English words (WORDS), and its
// whole part spelled with the cents as a fraction of 100 (WORDF).  Lower
// case only; a text longer than the field is cut and marked with "*" in
// the field's last position.
#include <cmath>
#include <cstring>

#include "vzint.h"
#include "vzmp.h"
#include "zfm.h"
#include "zstr.h"

namespace {

constexpr int kBadArg = 3;
constexpr int kMaxW = 32767;
constexpr int kArea = 200;

// The text being built.
struct GLBLSTR {
  char packarea[kArea];
  int packl;  // next free position
};

constexpr const char* kUnits[19] = {"one",     "two",     "three",     "four",     "five",
                                    "six",     "seven",   "eight",     "nine",     "ten",
                                    "eleven",  "twelve",  "thirteen",  "fourteen", "fifteen",
                                    "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr const char* kTens[8] = {"twenty", "thirty",  "forty",  "fifty",
                                  "sixty",  "seventy", "eighty", "ninety"};

void Start(GLBLSTR* g) {
  memset(g->packarea, ' ', sizeof g->packarea);
  g->packl = 0;
}

// Appends the characters of `s`, never beyond the work area.
void Put(const char* s, GLBLSTR* g) {
  for (; *s && g->packl < kArea; s++) g->packarea[g->packl++] = *s;
}

// Appends a word and a blank.
void edt(const char* string, GLBLSTR* g) {
  Put(string, g);
  Put(" ", g);
}

// 0 to 99 (nothing for 0).
void n99(long v, GLBLSTR* g) {
  if (v <= 0 || v > 99) return;
  if (v < 20) return edt(kUnits[v - 1], g);
  Put(kTens[v / 10 - 2], g);
  if (v % 10 != 0) {
    Put("-", g);
    Put(kUnits[v % 10 - 1], g);
  }
  Put(" ", g);
}

// 0 to 999.
void n999(long v, GLBLSTR* g) {
  if (v > 99) {
    n99(v / 100, g);
    edt("hundred", g);
  }
  n99(v % 100, g);
}

// The text without its trailing blank into the field: cut to `w` with "*"
// in the last position when longer.
void Deliver(const char* text, int len, int w, char* to) {
  vzMP(text, len, to, w);
  if (len > w) to[w - 1] = '*';
}

// The words of x (not a NaN) into the work area; its length without trailing blanks.
int Spell(double x, GLBLSTR* g) {
  Start(g);
  if (x == 0) {
    edt("zero", g);
  } else {
    if (x < 0) edt("minus", g);
    const double a = std::fabs(x);
    if (a >= 100000000.0) {
      edt("large_number", g);
    } else {
      long i = (long)a;
      double f = i == 0 ? a : a - (double)i;  // never below the normal range but for a itself
      if (f > 0.9999) {
        i++;
        f = 0;
      }
      if (i > 999999) {
        n999(i / 1000000, g);
        edt("million", g);
        i %= 1000000;
      }
      if (i > 999) {
        n999(i / 1000, g);
        edt("thousand", g);
        i %= 1000;
      }
      n999(i, g);
      if (f != 0) {
        if (a < 1) edt("zero", g);
        // Hundredths; a fraction below 0.0099 has none (and is not
        // multiplied, as it may lie below the normal range).
        if (f >= 0.0099 && f * 100 + 0.0001 >= 1) {
          edt("and", g);
          n99((long)(f * 100 + 0.0001), g);
          edt("hundredths", g);
        }
      }
    }
  }
  return zstrip(g->packarea, kArea);
}

}  // namespace

extern "C" {

int zfmwrds(double* from, int w, int, char* to) {
  if (w < 5 || w > kMaxW) return kBadArg;
  if (vz::IsNaN(*from)) {
    vzMP("missing", 7, to, w);  // cut without a mark
    return 0;
  }
  GLBLSTR g;
  const int len = Spell(*from, &g);
  Deliver(g.packarea, len, w, to);
  return 0;
}

int zfmwrdf(double* from, int w, int, char* to) {
  if (w < 5 || w > kMaxW) return kBadArg;
  // "minus ", the words of the whole part, a blank, the cents.
  char text[6 + kArea + 1 + 10];
  int len = 0;
  if (vz::IsNaN(*from)) return zfmwrds(from, w, 0, to);
  GLBLSTR g;
  double a = std::fabs(*from);
  const bool large = a >= 100000000.0;  // spelled "large_number", without cents
  if (!large && (a < 1 ? a : a - std::floor(a)) > 0.9999) a = std::ceil(a);
  if (*from < 0) {
    memcpy(text, "minus ", 6);
    len = 6;
  }
  const int wl = Spell(std::floor(a), &g);
  memcpy(text + len, g.packarea, (size_t)wl);
  len += wl;
  text[len++] = ' ';
  if (!large) {
    char cents[11];
    memcpy(cents, "and  0/100", 10);
    // A value below 10 to the -10 has no cents (and is not multiplied: it
    // may lie below the normal range).
    const long c = a < 1e-10 ? 0 : (long)std::fmod(a * 100 + 0.0001, 100);
    if (c != 0) zltos(c, cents + 4, 2);
    if (cents[4] == ' ') cents[4] = '0';
    memcpy(text + len, cents, 10);
    len += 10;
  }
  len = zstrip(text, len);
  Deliver(text, len, w, to);
  return 0;
}

}  // extern "C"
