// Case, translation-table and byte-replacement routines.
#include <cstring>

#include "zstr.h"
#include "zstrint.h"

using namespace zsub;

namespace {

struct IdentityTable {
  unsigned char t[256];
  IdentityTable() {
    for (int i = 0; i < 256; i++) t[i] = (unsigned char)i;
  }
};

}  // namespace

extern "C" {

void zstrup(char* str, int len) {
  len = zstrlen(str, len);
  // The cast keeps bytes above 127 from becoming negative; zupper returns them unchanged.
  for (int i = 0; i < len; i++) str[i] = (char)zupper((unsigned char)str[i]);
}

void zstrlo(char* str, int len) {
  len = zstrlen(str, len);
  for (int i = 0; i < len; i++) str[i] = (char)zlower((unsigned char)str[i]);
}

void zsttbl(char* s, int len, const unsigned char* tbl) {
  len = zstrlen(s, len);
  for (int i = 0; i < len; i++) s[i] = (char)tbl[(unsigned char)s[i]];
}

int zgetttb(const char* /*tablename*/, unsigned char* table1, unsigned char* table2) {
  static const IdentityTable identity;  // built on the first call
  // Callers get copies, so changing their tables does not affect the shared one. Either pointer
  // may be null.
  if (table1) memcpy(table1, identity.t, sizeof identity.t);
  if (table2) memcpy(table2, identity.t, sizeof identity.t);
  return 0;
}

void zstrans(char* string, int length, const char* to, const char* from, int tofrl) {
  length = zstrlen(string, length);
  if (tofrl <= 0 || length == 0) return;
  unsigned char map[256];
  // Marks which entries of map are set; the others are never read, and a byte can still be mapped
  // to NUL.
  bool hit[256] = {};
  // From the highest j down, so that the lowest j wins.
  for (int j = tofrl - 1; j >= 0; j--) {
    map[(unsigned char)from[j]] = (unsigned char)to[j];
    hit[(unsigned char)from[j]] = true;
  }
  // Each byte is looked up once, so a replacement is not translated again: with from "ab" and to
  // "ba" the two letters swap.
  for (int i = 0; i < length; i++) {
    const unsigned char c = (unsigned char)string[i];
    if (hit[c]) string[i] = (char)map[c];
  }
}

int zstranc(char* str, int len, int to, int from) {
  len = zstrlen(str, len);
  for (int i = 0; i < len; i++)
    if (str[i] == (char)from) str[i] = (char)to;
  // This is the length of the string, not the number of bytes replaced.
  return len;
}

int zstrdel(char* str, int slen, const char* del, int dlen) {
  // Must be noted before zstrlen replaces the negative length, since it decides how the tail is
  // closed below.
  const bool terminated = slen < 0;
  slen = zstrlen(str, slen);
  dlen = zstrlen(del, dlen);
  bool gone[256] = {};
  for (int i = 0; i < dlen; i++) gone[(unsigned char)del[i]] = true;
  // kept never passes i, so the string can be compacted in place. Deleting "-" from the 4 bytes
  // "a-b-" leaves "ab" and two blanks, and returns 2.
  int kept = 0;
  for (int i = 0; i < slen; i++)
    if (!gone[(unsigned char)str[i]]) str[kept++] = str[i];
  if (terminated)
    str[kept] = '\0';
  else
    memset(str + kept, ' ', (size_t)(slen - kept));
  return kept;
}

}  // extern "C"
