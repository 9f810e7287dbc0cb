// BOR(a, b): bitwise OR of two unsigned 64-bit integers.
#include "fncbits.h"

using namespace fncsub;

extern "C" rctype fncbor(FNCPAR* p, double* r) {
  return BitPair(p, r, FNC_BADARG, FNC_BADARG, [](uint64_t a, uint64_t b, uint64_t* v) {
    *v = a | b;
    return true;
  });
}
