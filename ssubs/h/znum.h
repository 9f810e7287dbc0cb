// Small numerical routines shared by the function library, the formats,
// the SQL executor and table storage: powers of ten, binary exponents, a
// guarded power, the uniform random number and missing values.
//
// A missing value is a NaN whose top 16 bits are all ones (see missing_tbl
// in ztrans.h); routines that cannot give a number return ".".  Missing
// values are told apart by their bits, never by comparisons.  Routines that
// may overflow or underflow run with floating-point traps masked and leave
// the caller's trap mask and flags as they were.
//
// No state, no locks: the generator keeps its state in the caller's seed.
#pragma once

#include <cstdint>

// Status of zpower.
#define Z_POW_OK 0
#define Z_POW_OVERFLOW 1
#define Z_POW_DOMAIN 2  // negative base with a non-integer exponent (or a NaN argument)
#define Z_POW_ZERO 3    // zero base with an exponent that is not positive

extern "C" {

// 10 to the power k; too large gives infinity and its reciprocal 0.
double zpow10(int k);
// frexp: returns the fraction in [0.5, 1) and stores the power of two in
// *expxb2.  Zero, infinities and NaNs come back as they are with 0.
double zexpb2(double x, int* expxb2);
// x to the power y with the status in *rc (Z_POW_*); every non-zero status
// comes with the missing value ".".
double zpower(double x, double y, int* rc);
// One step of the Lehmer generator on the low 32 bits of *to_seed (read as
// a signed value); stores the new seed and returns it / 2,147,483,647.
double zranuni(int64_t* to_seed);
// 1 when the top 16 bits of x are all ones (a missing value), else 0.
int zmiss(double x);
// The missing value of character code index (-1 to 127), entry index + 1
// of missing_tbl; any other index gives ".".
double zmissv(int index);

// Floating-point traps around code that may overflow, underflow or see a
// NaN: zfpmask masks every trap of the SSE unit and gives its previous
// control and status word, zfprest puts that word back, dropping the flags
// raised in between.  Out of line, so that no arithmetic is moved across.
unsigned zfpmask(void);
void zfprest(unsigned csr);

}  // extern "C"

// f(args...) run with every trap masked, as above; gives f's status.
template <class F, class... A>
inline int zfpmasked(F f, A... args) {
  const unsigned csr = zfpmask();
  const int rc = f(args...);
  zfprest(csr);
  return rc;
}
