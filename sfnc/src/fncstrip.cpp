// STRIP(s): s without its leading and trailing blanks.
#include <cstdint>
#include <cstring>

#include "fncint.h"

using namespace fncsub;

namespace {

constexpr uint64_t kEightBlanks = 0x2020202020202020ull;

// The length without trailing blanks: a long value ending in a blank is
// stepped back eight bytes at a time first.
int Trimmed(const char* s, int n) {
  if (n > 16 && s[n - 1] == ' ') {
    while (n >= 8) {
      uint64_t w;
      memcpy(&w, s + n - 8, sizeof w);
      if (w != kEightBlanks) break;
      n -= 8;
    }
  }
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

}  // namespace

extern "C" rctype fncstrip(FNCPAR* p, W_STRING* r) {
  int n;
  const char* s = Text(p, 1, &n);
  n = Trimmed(s, n);
  int lead = 0;
  while (lead < n && s[lead] == ' ') ++lead;
  const int len = Min(n - lead, Room(r));
  memmove(r->data, s + lead, (size_t)len);
  r->curlen = (short)len;
  return FNC_OK;
}
