// ADDR(value): the address of the argument's value as a number (a numeric
// argument's location, a character argument's data), and the setting that
// decides what ADDR shows.
#include <sys/random.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "fncmath.h"

using namespace fncsub;

namespace {

std::atomic<int> gMode{FNC_ADDR_RAW};
std::atomic<uint64_t> gKey{0};

constexpr uint64_t kKeyBits = (1ull << 47) - 1;  // user-space addresses
constexpr uint64_t kExact = (1ull << 53) - 1;    // whole numbers a double holds

// The process's key, drawn on first use; never 0.
uint64_t Key() {
  uint64_t k = gKey.load(std::memory_order_acquire);
  if (k) return k;
  uint64_t draw = 0;
  if (getrandom(&draw, sizeof draw, 0) != (ssize_t)sizeof draw) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    draw = (uint64_t)ts.tv_nsec * 0x9E3779B97F4A7C15ull ^ (uint64_t)(uintptr_t)&gKey;
  }
  draw &= kKeyBits;
  if (!draw) draw = 0x5A5A5A5A5A5Aull;
  uint64_t expected = 0;
  gKey.compare_exchange_strong(expected, draw, std::memory_order_acq_rel);
  return gKey.load(std::memory_order_acquire);
}

}  // namespace

extern "C" {

int fnzaddrset(int mode) {
  if (mode != FNC_ADDR_RAW && mode != FNC_ADDR_MASKED) return -1;
  return gMode.exchange(mode);
}

int fnzaddrget(void) { return gMode.load(); }

rctype fncaddr(FNCPAR* p, double* r) {
  if (!Given(p, 1)) return Fail(r, FNC_MISSING);
  const FNCARG& a = p->par[1];
  uint64_t addr = a.type == FNC_TCHR ? (uint64_t)(uintptr_t)a.loc.tloc->data : (uint64_t)(uintptr_t)a.loc.floc;
  if (gMode.load(std::memory_order_relaxed) == FNC_ADDR_MASKED) addr = (addr ^ Key()) & kExact;
  *r = (double)addr;
  return FNC_OK;
}

}  // extern "C"
