// INTNX(interval, start, increment <, alignment>): `start` moved by
// `increment` intervals, at the beginning, end or middle of the target
// interval or at the same position within it.
#include <cstring>

#include "fncdate.h"
#include "zint.h"
#include "zstr.h"

using namespace fncsub;

namespace {

// The alignment letter B, E, M or S of an alignment word, or 0.
int check_align(const char* text, int len) {
  static const char* const kWords[] = {"B", "BEGINNING", "BEGIN", "BEG",    "E",      "ENDING", "END",
                                       "M", "MIDDLE",    "MID",   "S",      "SAMEDAY", "SAME"};
  len = zstrip(text, len);
  if (len < 1 || len > 12) return 0;
  char word[12];
  memcpy(word, text, (size_t)len);
  zstrup(word, len);
  for (const char* w : kWords)
    if ((int)strlen(w) == len && memcmp(w, word, (size_t)len) == 0) return w[0];
  return 0;
}

}  // namespace

extern "C" rctype fncinx(FNCPAR* p, double* r) {
  const double start = Num(p, 2), inc = Num(p, 3);
  if (fncismiss(start) || fncismiss(inc)) {
    *r = fncmissing();
    return FNC_MISSING;
  }
  int n;
  const char* text = Text(p, 1, &n);
  INTERVAL iv;
  if (zintstr(text, zstrip(text, n), &iv) != Z_INT_OK) {
    *r = fncmissing();
    return FNC_BADARG;
  }
  if (Argc(p) >= 4) {
    int alen;
    const char* atext = Text(p, 4, &alen);
    const int align = check_align(atext, alen);
    if (!align) {
      *r = fncmissing();
      return FNC_BADARG;
    }
    *r = zintnx3(&iv, start, inc, align);
  } else {
    *r = zintnx2(&iv, start, inc);
  }
  if (fncismiss(*r)) {
    *r = fncmissing();
    return FNC_BADARG;
  }
  return FNC_OK;
}
