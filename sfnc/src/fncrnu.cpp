// RANUNI(seed) and the call routine RANUNI$(seed, x): uniform numbers in
// (0, 1) from the multiplicative generator with multiplier 397204094 and
// modulus 2^31 - 1.
//
// The function form keeps its stream in the call site's fstate: bit 0 of
// fflags set means a seed is stored in u.lval, bit 31 that the first seed
// came from the argument.  The first call seeds the stream from its
// argument, later calls continue it whatever their argument.  The call
// routine takes the seed from argument 1 at every call, writes the number
// into argument 2 and the new seed back into argument 1.
//
// Seeds: a missing seed, one above 2^53 or one with a fraction counts as 0;
// a seed of 0 or less is replaced by one from the clock.  A seed is reduced
// modulo 2^31 - 1 before the step (the step is that product modulo 2^31 - 1,
// so this is the exact step of any seed); a seed that is a multiple of
// 2^31 - 1 would hold the generator at 0 and is taken from the clock too.
#include <cmath>
#include <cstdint>

#include "fncmath.h"
#include "zdate.h"

using namespace fncsub;

namespace {

constexpr int64_t kModulus = 2147483647;
constexpr int kSeedStored = 0x1;
constexpr unsigned kSeedFromArg = 0x80000000u;

// The seed an argument gives: 0 unless a whole number within +-2^53.
int64_t ArgSeed(const FNCPAR* p) {
  const double s = Num(p, 1);
  if (fncnotfinite(s) || s > kTwo53 || s < -kTwo53 || std::trunc(s) != s) return 0;
  return (int64_t)s;
}

// Hundredths of a second of the local time, within one cycle of 86400.
int64_t ClockSeed() {
  const double t = 100.0 * zdttme();
  const double s = std::trunc(t - std::floor(t / 86400.0) * 86400.0);
  if (!(s >= 1.0)) return 1;
  return s > 86399.0 ? 86399 : (int64_t)s;
}

}  // namespace

extern "C" rctype fncrnu(FNCPAR* p, double* r) {
  const bool routine = p->access != 1;
  double* out = routine ? (Given(p, 2) ? p->par[2].loc.floc : nullptr) : r;
  // The thread's work area; without memory the thread goes on.
  if (fnzinit() != FNC_OK) {
    if (out) *out = fncmissing();
    return FNC_NOCOMPUTE;
  }
  int64_t seed;
  if (!routine && p->fstate.fflags != 0) {
    seed = p->fstate.u.lval;
  } else {
    seed = ArgSeed(p);
    if (seed > 0) seed %= kModulus;
    if (!routine && seed > 0) p->fstate.fflags = (int)((unsigned)p->fstate.fflags | kSeedFromArg);
  }
  if (seed > 0) seed %= kModulus;
  if (seed <= 0) seed = ClockSeed();
  const double v = zranuni(&seed);
  if (routine) {
    if (Given(p, 1)) *p->par[1].loc.floc = (double)seed;
  } else {
    p->fstate.fflags |= kSeedStored;
    p->fstate.u.lval = seed;
  }
  if (out) *out = v;
  return FNC_OK;
}
