// The character formats and informats: a value copied into a field, the
// variants that drop leading blanks, read or write a quoted string, or take
// only a valid name.  Every handler writes exactly `w` bytes (or, on
// failure where noted, none) and reads at most `inw`.
#include <cstring>

#include "vzmp.h"
#include "zfm.h"
#include "zstr.h"

namespace {

constexpr int kBadArg = 3;
constexpr int kMaxW = 32767;

bool BadWidth(int w) { return w < 1 || w > kMaxW; }

// The first min(inw, w) bytes, blank-padded to w.
void Copy(const char* in, int inw, int w, char* out) {
  if (inw < 0) inw = 0;
  vzMP(in, inw < w ? inw : w, out, w);
}

}  // namespace

extern "C" {

int zfmc(char* in, int inw, int w, int, char* out) {
  if (BadWidth(w)) return kBadArg;
  Copy(in, inw, w, out);
  return 0;
}

int zifmc(char* in, int inw, int w, int, char* out) {
  if (BadWidth(w)) return kBadArg;
  Copy(in, inw, w, out);
  return 0;
}

int zifmcd(char* in, int inw, int w, int, char* out) {
  if (BadWidth(w)) return kBadArg;
  const int s = inw > 0 ? (int)vzsnl(in, inw, ' ') : -1;
  if (s < 0 || (in[s] == '.' && zstrip(in + s + 1, inw - s - 1) == 0)) {
    memset(out, ' ', (size_t)w);
    return 0;
  }
  Copy(in + s, inw - s, w, out);
  return 0;
}

// In double quotes, each double quote of the value doubled; a blank field
// and 1 when that does not fit.
int zfmcq(char* in, int inw, int w, int, char* out) {
  if (w < 1) return 1;
  if (w > kMaxW) return kBadArg;
  const int n = inw > 0 ? zstrip(in, inw) : 0;
  int pos = 0, k = 0;
  out[pos++] = '"';
  for (; k < n; k++) {
    const int need = in[k] == '"' ? 2 : 1;
    if (pos + need > w) break;
    out[pos++] = in[k];
    if (need == 2) out[pos++] = '"';
  }
  if (k < n || pos >= w) {
    memset(out, ' ', (size_t)w);
    return 1;
  }
  out[pos++] = '"';
  memset(out + pos, ' ', (size_t)(w - pos));
  return 0;
}

// A text that starts with a double quote or an apostrophe: what follows it
// up to the closing one, a doubled quote giving one; any other text as it
// stands.
int zifmcq(char* in, int inw, int w, int d, char* out) {
  if (BadWidth(w)) return kBadArg;
  if (inw < 1 || (in[0] != '"' && in[0] != '\'')) return zifmc(in, inw, w, d, out);
  const char q = in[0];
  int pos = 0;
  for (int i = 1; i < inw && pos < w; i++) {
    if (in[i] == q) {
      if (i + 1 < inw && in[i + 1] == q) {
        out[pos++] = q;
        i++;
        continue;
      }
      break;  // the closing quote
    }
    out[pos++] = in[i];
  }
  memset(out + pos, ' ', (size_t)(w - pos));
  return 0;
}

// A name of at most four dot-separated parts; otherwise 1 and the value
// is not written.
int zifmsnm(char* in, int inw, int w, int d, char* out) {
  if (BadWidth(w)) return kBadArg;
  int parts = 0;
  if (znamdiv(in, inw < 0 ? 0 : inw, &parts, -4) != 0) return 1;
  return zifmc(in, inw, w, d, out);
}

}  // extern "C"
