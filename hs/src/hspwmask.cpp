// Masking of passwords in statement texts (hspwmask.h).
#include "hspwmask.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kSecretNames[] = {"PASSWORD", "PASSWD", "PASS",  "PWD",   "PW",    "DBPASS",
                                    "DBPASSWORD", "USING", "READ", "WRITE", "ALTER", "ENCRYPTKEY"};

bool IsWordChar(unsigned char c) { return isalnum(c) || c == '_'; }

// 1 when the word at in[0..n) is one of the secret option names.
bool IsSecretName(const char* w, int64_t n) {
  for (const char* name : kSecretNames) {
    int64_t nl = (int64_t)strlen(name);
    if (nl != n) continue;
    int64_t i = 0;
    while (i < n && toupper((unsigned char)w[i]) == name[i]) i++;
    if (i == n) return true;
  }
  return false;
}

// Copies bytes into the bounded output and counts them all.
struct Sink {
  char* out;
  int64_t cap;  // bytes that may be stored before the NUL
  int64_t len;  // bytes of the whole masked form
  void Put(const char* p, int64_t n) {
    for (int64_t i = 0; i < n; i++) {
      if (len < cap) out[len] = p[i];
      len++;
    }
  }
};

// The end of the value that starts at `at` (after the '=' and its blanks).
int64_t ValueEnd(const char* in, int64_t len, int64_t at) {
  if (at >= len) return at;
  char q = in[at];
  if (q == '\'' || q == '"') {
    int64_t i = at + 1;
    while (i < len) {
      if (in[i] == q) {
        if (i + 1 < len && in[i + 1] == q) {
          i += 2;
          continue;
        }
        return i + 1;
      }
      i++;
    }
    return len;
  }
  int64_t i = at;
  while (i < len && !isspace((unsigned char)in[i]) && in[i] != ',' && in[i] != ';' && in[i] != '(' &&
         in[i] != ')' && in[i] != '\'' && in[i] != '"')
    i++;
  return i;
}

}  // namespace

extern "C" {

int64_t hspwmask(const char* in, int64_t len, char* out, int64_t outsize) {
  if (len < 0 || !in) len = 0;
  Sink s{out, outsize > 0 ? outsize - 1 : 0, 0};
  int64_t i = 0;
  while (i < len) {
    // Words inside quotes are looked at too: a connection string in quotes
    // ('DSN=x;PWD=y') carries its options there.
    if (!IsWordChar((unsigned char)in[i]) || (i > 0 && IsWordChar((unsigned char)in[i - 1]))) {
      s.Put(in + i, 1);
      i++;
      continue;
    }
    int64_t w = i;
    while (w < len && IsWordChar((unsigned char)in[w])) w++;
    s.Put(in + i, w - i);
    int64_t eq = w;
    while (eq < len && (in[eq] == ' ' || in[eq] == '\t')) eq++;
    if (eq < len && in[eq] == '=' && IsSecretName(in + i, w - i)) {
      int64_t v = eq + 1;
      while (v < len && (in[v] == ' ' || in[v] == '\t')) v++;
      s.Put(in + w, v - w);  // the blanks and the '=' as written
      int64_t e = ValueEnd(in, len, v);
      if (e > v) s.Put(HS_PWMASK, (int64_t)sizeof HS_PWMASK - 1);
      i = e;
      continue;
    }
    i = w;
  }
  if (outsize > 0) out[s.len < s.cap ? s.len : s.cap] = '\0';
  return s.len;
}

char* hspwmaskdup(const char* in, int64_t len, int64_t* outlen) {
  int64_t n = hspwmask(in, len, nullptr, 0);
  char* out = static_cast<char*>(malloc((size_t)n + 1));
  if (!out) return nullptr;
  hspwmask(in, len, out, n + 1);
  if (outlen) *outlen = n;
  return out;
}

}  // extern "C"
