// Checks and splits dotted names such as library.member.
#include <cstdarg>
#include <cstring>

#include "vzmp.h"
#include "zstr.h"
#include "zstrint.h"

using namespace zsub;

namespace {

constexpr int kNameMax = 80;  // longest dotted name
constexpr int kPartMax = 8;   // longest name part, and the output field size
constexpr int kMaxFields = kNameMax / 2 + 1;  // most parts a name can have

inline bool IsAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Leading blank fields by part count (rows 1 to 4) and parts found (1 to 4).
constexpr int kLeadFields[5][5] = {
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 2, 2, 0, 0},
};

}  // namespace

extern "C" {

int znamver(char* name, int len) {
  len = zstrlen(name, len);
  zstrjus(name, len, 'L');
  zstrup(name, len);
  const int t = zstrip(name, len);
  if (t == 0) return 1;
  if (t > kPartMax) return 2;
  const unsigned char* p = (const unsigned char*)name;
  if (!IsAlpha(p[0]) && p[0] != '_') return 3;
  for (int i = 1; i < t; i++)
    if (!IsAlpha(p[i]) && !IsDigit(p[i]) && p[i] != '_') return 4;
  return 0;
}

int znamdiv(const char* iname, int nlen, int* found, int pieces, ...) {
  const bool checkonly = pieces < 0;
  const int count = checkonly ? -pieces : pieces;
  nlen = zstrip(iname, nlen);
  if (nlen > kNameMax) return 99;

  char work[kNameMax];
  vzMP(iname, nlen, work, kNameMax);
  int nparts = 0;
  if (nlen > 0) {
    nparts = 1;
    for (int i = 0; i < nlen; i++)
      if (work[i] == '.') nparts++;
  }
  if (found) *found = nparts;
  int m = nparts < count ? nparts : count;
  int rc = nparts > count ? 99 : 0;

  // Output fields, in order, when the name is not only checked.
  char* fields[kMaxFields];
  int nfields = 0;
  if (!checkonly && count > 0) {
    va_list ap;
    va_start(ap, pieces);
    nfields = count < kMaxFields ? count : kMaxFields;
    for (int i = 0; i < nfields; i++) fields[i] = va_arg(ap, char*);
    va_end(ap);
    if (m > nfields) m = nfields;
  }
  int next = 0;  // next output field
  if (!checkonly && count <= 4 && m > 0) {
    for (int i = 0; i < kLeadFields[count][m]; i++) memset(fields[next++], ' ', kPartMax);
  }

  int at = 0;  // start of the current part in the work area
  for (int k = 0; k < m; k++) {
    int plen = zstrndx(work + at, nlen - at, ".", 1);
    if (plen < 0) plen = nlen - at;
    const int code = znamver(work + at, plen);
    if (code > rc) rc = code;
    if (!checkonly) {
      char* f = fields[next++];
      if (code == 0)
        zstrmov(work + at, zstrip(work + at, plen), f, kPartMax);
      else
        memset(f, ' ', kPartMax);
    }
    at += plen + 1;
  }
  if (!checkonly)
    while (next < nfields) memset(fields[next++], ' ', kPartMax);
  return rc;
}

}  // extern "C"
