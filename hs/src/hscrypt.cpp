// The block cipher, the generator steps and the block cipher's key setting.
#include "hscrypt.h"

namespace {

constexpr uint32_t kM = HS_RAN_MODULUS;
constexpr uint32_t kA = HS_RAN_MULTIPLIER;

ZCrypSetting gBlock;

// a + b mod kM for a, b below kM (the sum fits 32 bits).
inline uint32_t AddMod(uint32_t a, uint32_t b) {
  uint32_t s = a + b;
  return s >= kM ? s - kM : s;
}

// Any 32-bit value reduced mod kM, using 2^31 = 1 (mod kM).
inline uint32_t Fold32(uint32_t v) { return AddMod(v & kM, v >> 31); }

template <typename Step, typename State>
void Run(int64_t* seed, unsigned char* buffer, int count, Step step, State x) {
  uint32_t s = (uint32_t)x;
  for (int i = 0; i < count; i++) {
    s = step(x);
    x = (State)s;
    buffer[4 * i] = (unsigned char)(s >> 24);
    buffer[4 * i + 1] = (unsigned char)(s >> 16);
    buffer[4 * i + 2] = (unsigned char)(s >> 8);
    buffer[4 * i + 3] = (unsigned char)s;
  }
  if (count > 0) *seed = (int64_t)s;
}

}  // namespace

extern "C" {

// x * kA mod kM with 32-bit intermediates only: both factors are split in
// 16-bit halves and the partial products are folded with 2^31 = 1 (mod kM).
uint32_t hsran32step(int32_t sx) {
  uint32_t x;
  if (sx >= 0) {
    x = (uint32_t)sx;
  } else {
    x = (uint32_t)sx + kM;  // sx + kM, a value in [-1, kM - 1] as 32 bits
    if (x >= kM) x += kM;
  }
  if (x >= kM) x -= kM;
  const uint32_t xh = x >> 16, xl = x & 0xFFFF;
  const uint32_t ah = kA >> 16, al = kA & 0xFFFF;
  // x * a = xh*ah*2^32 + (xh*al + xl*ah)*2^16 + xl*al; 2^32 = 2 (mod kM).
  uint32_t r = Fold32(xh * ah * 2u);
  uint32_t mid = xh * al + xl * ah;  // below 2^32: each term is below 2^31
  // mid * 2^16 = (mid >> 15) * 2^31 + (mid & 0x7FFF) * 2^16.
  r = AddMod(r, Fold32(mid >> 15));
  r = AddMod(r, (mid & 0x7FFF) << 16);
  r = AddMod(r, Fold32(xl * al));
  return r;
}

// The same with 64-bit intermediates, on the state read unsigned.
uint32_t hsran32v6step(uint32_t x) {
  uint64_t p = (uint64_t)x * kA;
  p = (p & kM) + (p >> 31);
  p = (p & kM) + (p >> 31);
  if (p >= kM) p -= kM;
  return (uint32_t)p;
}

void hsran32(int64_t* seed, unsigned char* buffer, int count) {
  Run(seed, buffer, count, hsran32step, (int32_t)(uint32_t)*seed);
}

void hsran32v6(int64_t* seed, unsigned char* buffer, int count) {
  Run(seed, buffer, count, hsran32v6step, (uint32_t)*seed);
}

int hsncryp(const unsigned char* ctbfr, int ctlen, unsigned char* enbfr, int enlen) {
  if (ctlen < 0 || ctlen > Z_CRYPT_MAXPLAIN || enlen < zcryplen(ctlen)) return -1;
  int n = 0;
  if (gBlock.Code(0, ctbfr, ctlen, enbfr, enlen, &n)) return -1;
  return n;
}

int hsdcryp(unsigned char* ctbfr, int ctlen, const unsigned char* enbfr, int enlen) {
  if (ctlen < 0 || enlen < 0 || (long)enlen > 4L * (((long)ctlen + 5) / 3)) return -1;
  int n = 0;
  if (gBlock.Code(1, enbfr, enlen, ctbfr, ctlen, &n)) return -1;
  return n;
}

int32_t hssetcrypair(const Z_CRYPPAIR* pair) { return gBlock.Set(pair); }
void hsgetcrypair(Z_CRYPPAIR* pair) { gBlock.Get(pair); }

}  // extern "C"
