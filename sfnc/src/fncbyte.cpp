// BYTE(n): the character of code n.
#include "fncint.h"

using namespace fncsub;

// Writes one byte, or leaves the empty string set ahead of the checks.
extern "C" rctype fncbyte(FNCPAR* p, W_STRING* r) {
  const double n = Num(p, 1);
  r->curlen = 0;
  if (fncismiss(n)) return FNC_MISSING;
  if (fncnotfinite(n) || n < 0 || n >= 256) return FNC_BADARG;
  if (Room(r) < 1) return FNC_OK;
  // The cast truncates: 255.9 passes the range check and gives byte 255.
  r->data[0] = (char)(unsigned char)(int)n;
  r->curlen = 1;
  return FNC_OK;
}
