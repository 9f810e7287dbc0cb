// Justify, move, fill and integer-to-text routines.
#include <cstring>

#include "vzmp.h"
#include "zstr.h"
#include "zstrint.h"

using namespace zsub;

namespace {

// Justifies the text of a `len`-byte field.  Stores the text length and its
// new offset; returns false for an unknown type, leaving the field alone
// and reporting the text where it stands.
bool Justify(char* str, int len, int type, int* tlen, int* start) {
  int first = 0;
  while (first < len && str[first] == ' ') first++;
  // A field that is empty or all blanks succeeds before the type is looked at, so even an unknown
  // type reports length 0 here.
  if (first == len) {
    *tlen = *start = 0;
    return true;
  }
  // Needs no lower bound: str[first] is not a blank, so the loop stops there at the latest.
  int last = len;
  while (str[last - 1] == ' ') last--;
  const int t = last - first;
  *tlen = t;
  int to;
  switch (zupper(type)) {
    // An odd blank goes to the right: 3 characters in 8 bytes start at offset 2 and leave 3 blanks
    // behind them.
    case 'C': to = (len - t) / 2; break;
    case 'L': to = 0; break;
    case 'R': to = len - t; break;
    case 'N': to = first; break;
    default:
      *start = first;
      return false;
  }
  *start = to;
  if (to != first) {
    memmove(str + to, str + first, (size_t)t);
    // Blank what the text left.
    if (to < first) {
      // Old and new text may overlap, so blanking starts at the later of the new end and the old
      // start. " abc" moved to offset 0 ends at 3, and only byte 3 is cleared.
      const int from = to + t > first ? to + t : first;
      memset(str + from, ' ', (size_t)(last - from));
    } else {
      const int end = first + t < to ? first + t : to;
      memset(str + first, ' ', (size_t)(end - first));
    }
  }
  return true;
}

}  // namespace

extern "C" {

int zstrjus(char* str, int len, int type) {
  len = zstrlen(str, len);
  int t, start;
  return Justify(str, len, type, &t, &start) ? t : -1;
}

// Both outputs are optional. They are filled even when -1 is returned, because Justify sets t and
// s on every path.
int vzstjls(char* string, int length, int type, int* retlen, int* start) {
  length = zstrlen(string, length);
  int t, s;
  const bool known = Justify(string, length, type, &t, &s);
  if (retlen) *retlen = t;
  if (start) *start = s;
  return known ? t : -1;
}

int zstrmov(const char* from, int flen, char* to, int tlen) { return vzMP(from, flen, to, tlen); }

void vzbfol(const char* from, int flen, char* to, int numo) {
  flen = zstrlen(from, flen);
  if (flen <= 0) return;
  for (int i = 0; i < numo; i++) memcpy(to + (size_t)i * (size_t)flen, from, (size_t)flen);
}

// Writes exactly fw digits with leading zeros, no sign and no NUL. Higher digits are dropped, so
// -1234 in 3 bytes gives "234".
void zitoa(int64_t ival, int fw, char* out) {
  uint64_t v = ival < 0 ? 0 - (uint64_t)ival : (uint64_t)ival;
  for (int i = fw - 1; i >= 0; i--) {
    out[i] = (char)('0' + v % 10);
    v /= 10;
  }
}

int zltos(int64_t lnumber, char* str, int len) { return zlfield(lnumber, str, len) ? 0 : 2; }

}  // extern "C"

bool zsub::zlfield(int64_t num, char* str, int len) {
  if (len < 0) len = 0;
  uint64_t v = num < 0 ? 0 - (uint64_t)num : (uint64_t)num;  // INT64_MIN too
  int i = len;
  bool fits = true;
  do {
    if (i == 0) {
      fits = false;
      break;
    }
    str[--i] = (char)('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // The sign needs a byte of its own: -42 fills 2 bytes with digits, leaves i at 0 and ends as
  // "**".
  if (fits && num < 0) {
    if (i == 0)
      fits = false;
    else
      str[--i] = '-';
  }
  if (!fits) {
    memset(str, '*', (size_t)len);
    return false;
  }
  memset(str, ' ', (size_t)i);
  return true;
}
