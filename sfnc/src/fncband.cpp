// BAND(a, b): bitwise AND of two unsigned 64-bit integers.
#include "fncbits.h"

using namespace fncsub;

extern "C" rctype fncband(FNCPAR* p, double* r) {
  return BitPair(p, r, FNC_BADARG + 1, FNC_BADARG + 2, [](uint64_t a, uint64_t b, uint64_t* v) {
    *v = a & b;
    return true;
  });
}
