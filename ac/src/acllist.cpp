// The ACL list parser: a text of items such as alice(y,y,n,n) bob(n), one
// per user, each turned into a modification mask and handed to a callback.
// A misformed item is logged (its control characters escaped, so that a
// client cannot forge log lines) and skipped; the others are applied.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "acl.h"

namespace {

// The set and clear bits of READ, WRITE, ALTER and CONTROL.
const uint32_t kSet[4] = {AC_M_SETREAD, AC_M_SETWRITE, AC_M_SETALTER, AC_M_SETCONTROL};
const uint32_t kClear[4] = {AC_M_CLRREAD, AC_M_CLRWRITE, AC_M_CLRALTER, AC_M_CLRCONTROL};

bool White(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Logs text[from..to] (inclusive) with its control characters and
// backslashes written as \xNN.
void LogMisformed(const char* text, int32_t from, int32_t to) {
  int64_t n = (int64_t)to - from + 1;
  char* out = (char*)malloc((size_t)n * 4 + 1);
  if (!out) return;
  int32_t k = 0;
  static const char hex[] = "0123456789abcdef";
  for (int32_t i = from; i <= to; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c < 0x20 || c == 0x7f || c == '\\') {
      out[k++] = '\\';
      out[k++] = 'x';
      out[k++] = hex[c >> 4];
      out[k++] = hex[c & 0xf];
    } else {
      out[k++] = (char)c;
    }
  }
  out[k] = '\0';
  hsprint("Misformed ACL item ignored: %s\n", out);
  free(out);
}

}  // namespace

extern "C" {

int32_t qvpracl(const char* text, int32_t len, qv_aclcb_t callback, void* arg) {
  if (!text || len <= 0) return 0;
  int32_t bad = 0;
  int32_t i = 0;
  while (i < len) {
    while (i < len && White(text[i])) i++;
    if (i >= len) break;
    int32_t start = i;
    char name[9];
    int32_t nlen = 0;
    while (i < len && isalnum((unsigned char)text[i])) {
      if (nlen < 8) name[nlen++] = text[i];
      i++;
    }
    name[nlen] = '\0';
    int32_t err = -1;  // where the item went wrong
    uint32_t mask = 0;
    if (nlen == 0 || i >= len || text[i] != '(') {
      // No name or no "(": the whole item is logged.
      err = start;
    } else {
      i++;
      int32_t pos = 0;
      while (i < len && text[i] != ')') {
        char c = text[i];
        if (c == ',') {
          if (++pos > 3) {
            err = i;
            break;
          }
        } else {
          c = (char)tolower((unsigned char)c);
          if (c == 'y') {
            mask |= kSet[pos];
          } else if (c == 'n') {
            mask |= kClear[pos];
          } else {
            err = i;
            break;
          }
        }
        i++;
      }
      if (err < 0) {
        if (i < len) i++;  // past ")"
        if (mask != 0 && callback) {
          int32_t rc = callback(name, mask, arg);
          if (rc != 0) return rc;
        }
        continue;
      }
    }
    bad++;
    int32_t close = err;
    while (close < len && text[close] != ')') close++;
    if (close >= len) break;  // no further ")": nothing more to read
    LogMisformed(text, err, close);
    i = close + 1;
  }
  return bad ? AC_RC_BADLIST : 0;
}

}  // extern "C"
