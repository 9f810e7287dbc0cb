// BRSHIFT(a, n): a shifted right by n (0 to 63) bits, zeros shifted in.
#include "fncbits.h"

using namespace fncsub;

extern "C" rctype fncbrsh(FNCPAR* p, double* r) {
  return BitPair(p, r, FNC_BADARG + 1, FNC_BADARG + 2, [](uint64_t a, uint64_t n, uint64_t* v) {
    if (n > 63) return false;
    *v = a >> n;
    return true;
  });
}
