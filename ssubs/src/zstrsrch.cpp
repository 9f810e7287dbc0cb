// Searches in blank-padded and NUL-terminated strings.
#include <cstring>

#include "zstr.h"
#include "zstrint.h"

using namespace zsub;

extern "C" {

int zstrndx(const char* str, int slen, const char* tok, int tlen) {
  slen = zstrlen(str, slen);
  tlen = zstrlen(tok, tlen);
  // Comes before the length comparison, so an empty token is found at 0 even in an empty string.
  if (tlen == 0) return 0;
  // Also keeps a null str, whose length is 0, away from memmem.
  if (slen < tlen) return -1;
  const void* hit = memmem(str, (size_t)slen, tok, (size_t)tlen);
  return hit ? (int)((const char*)hit - str) : -1;
}

int zstrndxnc(const char* str, int slen, const char* tok, int tlen) {
  slen = zstrlen(str, slen);
  tlen = zstrlen(tok, tlen);
  if (tlen == 0) return 0;
  const unsigned char* s = (const unsigned char*)str;
  const unsigned char* t = (const unsigned char*)tok;
  // With a token longer than the string the loop never starts and the result is -1.
  for (int i = 0; i + tlen <= slen; i++) {
    int j = 0;
    while (j < tlen && zupper(s[i + j]) == zupper(t[j])) j++;
    if (j == tlen) return i;
  }
  return -1;
}

int zstrpos(const char* str, int len, int ch) {
  if (!str || len < 0) return -1;
  // The search ends at a NUL byte, but never reads beyond `len` bytes.
  const int lim = (int)strnlen(str, (size_t)len);
  // lim < len means that a NUL was met inside the field: "ab" gives 2 with len 3, but -1 with len
  // 2.
  if ((char)ch == '\0') return lim < len ? lim : -1;
  const void* hit = memchr(str, (unsigned char)ch, (size_t)lim);
  return hit ? (int)((const char*)hit - str) : -1;
}

int zstrnot(const char* str, int len, int c) {
  if (!str) return -1;
  len = zstrlen(str, len);
  const unsigned char b = (unsigned char)c;
  for (int i = 0; i < len; i++)
    if ((unsigned char)str[i] != b) return i;
  return -1;
}

int zstrver(const char* src, int slen, const char* pat, int plen) {
  if (!src || slen == 0) return -1;
  if (!pat || plen == 0) return 0;
  slen = zstrlen(src, slen);
  plen = zstrlen(pat, plen);
  bool in[256] = {};
  for (int i = 0; i < plen && pat[i] != '\0'; i++) in[(unsigned char)pat[i]] = true;
  for (int i = 0; i < slen; i++) {
    const unsigned char c = (unsigned char)src[i];
    // A NUL in src ends the match even when slen reaches beyond it, and its offset is returned.
    if (c == '\0' || !in[c]) return i;
  }
  return -1;
}

// Picks the option character that occurs earliest in search, whatever its place in options: search
// "xba" with options "ab" gives 'b'. Without a hit the result is def.
int zstropt(const char* search, const char* options, int def) {
  if (!search || !options) return def;
  const int slen = (int)strlen(search);
  int best = -1, bestch = def;
  for (const char* o = options; *o; o++) {
    const int pos = zstrpos(search, slen, (unsigned char)*o);
    if (pos >= 0 && (best < 0 || pos < best)) {
      best = pos;
      bestch = (unsigned char)*o;
    }
  }
  return bestch;
}

// The length is taken literally here: a negative one finds nothing, and a NUL is a byte like the
// others. t is indexed by byte value, and a non-zero entry stops the scan.
int64_t vzstl(const char* str, int64_t len, const unsigned char* t) {
  const unsigned char* s = (const unsigned char*)str;
  for (int64_t i = 0; i < len; i++)
    if (t[s[i]]) return i;
  return -1;
}

int64_t vzsnl(const char* str, int64_t len, int c) {
  const unsigned char b = (unsigned char)c;
  const unsigned char* s = (const unsigned char*)str;
  for (int64_t i = 0; i < len; i++)
    if (s[i] != b) return i;
  return -1;
}

// Only measures and leaves str unchanged; a field of blanks gives 0.
int zstrip(const char* str, int len) {
  len = zstrlen(str, len);
  while (len > 0 && str[len - 1] == ' ') len--;
  return len;
}

}  // extern "C"
