// The modular-exponentiation cipher, modular arithmetic on 32-bit words and
// the byte-lane checksums.
#include "zcrypt.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hsxrc.h"

namespace {

// Built-in values.  Tables and tokens written by one build are read by
// the next, so these never change; the settings below start from them.
constexpr uint32_t kDefKey = 4292870399u;  // product of two 16-bit primes
constexpr uint32_t kDefEncPower = 65537u;
constexpr uint32_t kDefDecPower = 1475213633u;
constexpr uint32_t kDefDecodeK = 0x5EC3A971u;

constexpr uint64_t Pack(uint32_t key, uint32_t power) { return (uint64_t)key << 32 | power; }

ZCrypSetting gCred;
std::atomic<uint32_t> gDecodeK{kDefDecodeK};

// Mask of the chaining bits of a block: 2^L - 1, L the number of
// significant bits of key >> 25, which keeps every block value below the key.
uint32_t ChainMask(uint32_t key) {
  uint32_t top = key >> 25;
  uint32_t m = 0;
  while (top) {
    m = m << 1 | 1;
    top >>= 1;
  }
  return m;
}

uint32_t PowMod(uint32_t b, uint32_t p, uint32_t m) {
  uint32_t r;
  zpowmod(b, p, m, &r);
  return r;
}

uint64_t Gcd(uint64_t a, uint64_t b) {
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// The credential cipher in place through a copy: 0 when exactly `want`
// bytes came out (then they replace the buffer's start), else 1 with the
// buffer unchanged.
int CodeInPlace(int flag, unsigned char* buf, int nin, int want) {
  unsigned char* tmp = (unsigned char*)malloc((size_t)want + 1);
  if (!tmp) return 1;
  int n = 0;
  bool ok = gCred.Code(flag, buf, nin, tmp, want, &n) == 0 && n == want;
  if (ok) memcpy(buf, tmp, (size_t)n);
  free(tmp);
  return ok ? 0 : 1;
}

}  // namespace

ZCrypSetting::ZCrypSetting()
    : enc_(Pack(kDefKey, kDefEncPower)), dec_(Pack(kDefKey, kDefDecPower)) {}

int32_t ZCrypSetting::Set(const Z_CRYPPAIR* pair) {
  Z_CRYPPAIR p;
  if (pair) {
    if (!zcrypchk(pair)) return HSX_RC_BADDATA;
    p = *pair;
  } else {
    zcrypdefault(&p);
  }
  enc_.store(Pack(p.key, p.encpower), std::memory_order_relaxed);
  dec_.store(Pack(p.key, p.decpower), std::memory_order_relaxed);
  return 0;
}

void ZCrypSetting::Get(Z_CRYPPAIR* pair) const {
  uint64_t e = enc_.load(std::memory_order_relaxed);
  uint64_t d = dec_.load(std::memory_order_relaxed);
  *pair = Z_CRYPPAIR{(uint32_t)(e >> 32), (uint32_t)e, (uint32_t)d};
}

int ZCrypSetting::Code(int flag, const unsigned char* si, int nin, unsigned char* so, int room,
                       int* nout) const {
  uint64_t kp = (flag == 0 ? enc_ : dec_).load(std::memory_order_relaxed);
  return zscoder((uint32_t)(kp >> 32), (uint32_t)kp, si, nin, flag, so, room, nout);
}

extern "C" {

int zscoder(uint32_t key, uint32_t power, const unsigned char* si, int nin, int flag,
            unsigned char* so, int room, int* nout) {
  *nout = 0;
  if (nin < 0 || room < 0) return 1;
  if (key < (1u << 24)) {
    if (nin > room) return 1;
    if (nin > 0) memmove(so, si, (size_t)nin);
    *nout = nin;
    return 0;
  }
  if (flag == 0) {
    if (nin > Z_CRYPT_MAXPLAIN || zcryplen(nin) > room) return 1;
    // The middle byte joins the length in the header; an empty input has none.
    uint32_t hv = (nin > 0 ? (uint32_t)si[nin / 2] : 0u) * 65536u + (uint32_t)nin;
    uint32_t hr = PowMod(hv, power, key);
    for (int i = 0; i < 4; i++) so[i] = (unsigned char)(hr >> (8 * i));
    uint32_t c = hr & 0xFF;
    uint32_t m = ChainMask(key);
    int o = 4;
    for (int i = 0; i < nin; i += 3) {
      uint32_t v = (m & c) << 24 | (uint32_t)si[i] << 16;
      if (i + 1 < nin) v |= (uint32_t)si[i + 1] << 8;
      if (i + 2 < nin) v |= si[i + 2];
      uint32_t r = PowMod(v, power, key);
      so[o] = (unsigned char)(r >> 24);
      so[o + 1] = (unsigned char)(r >> 16);
      so[o + 2] = (unsigned char)(r >> 8);
      so[o + 3] = (unsigned char)r;
      o += 4;
      c = r & 0xFF;
    }
    *nout = o;
    return 0;
  }
  if (nin < 4) return 1;
  uint32_t hr = (uint32_t)si[0] | (uint32_t)si[1] << 8 | (uint32_t)si[2] << 16 | (uint32_t)si[3] << 24;
  int plain = (int)(PowMod(hr, power, key) & 0xFFFF);
  // The header is not trusted: the blocks present and the room bound it.
  if (plain > 3 * ((nin - 4) / 4) || plain > room) return 1;
  int o = 0;
  for (int i = 4; o < plain; i += 4) {
    uint32_t v = (uint32_t)si[i] << 24 | (uint32_t)si[i + 1] << 16 | (uint32_t)si[i + 2] << 8 | si[i + 3];
    uint32_t r = PowMod(v, power, key);
    so[o++] = (unsigned char)(r >> 16);
    if (o < plain) so[o++] = (unsigned char)(r >> 8);
    if (o < plain) so[o++] = (unsigned char)r;
  }
  *nout = plain;
  return 0;
}

int zscode(uint32_t key, uint32_t power, const unsigned char* si, int nin, int flag,
           unsigned char* so, int* nout) {
  int room = flag == 0 ? (nin <= Z_CRYPT_MAXPLAIN && nin >= 0 ? zcryplen(nin) : 0) : nin;
  return zscoder(key, power, si, nin, flag, so, room, nout);
}

int zncrypt(unsigned char* dataptr, int dataleni, int dataleno) {
  if (dataleni < 0 || dataleni > Z_CRYPT_MAXPLAIN || dataleno != zcryplen(dataleni)) return 1;
  return CodeInPlace(0, dataptr, dataleni, dataleno);
}

int zdcrypt(unsigned char* dataptr, int dataleni, int dataleno) {
  if (dataleno < 0 || dataleno > Z_CRYPT_MAXPLAIN || dataleni < zcryplen(dataleno)) return 1;
  return CodeInPlace(1, dataptr, dataleni, dataleno);
}

int zpowmod(uint32_t b, uint32_t p, uint32_t m, uint32_t* r) {
  if (m == 0) {
    *r = 0;
    return -1;
  }
  uint32_t acc = 1 % m;
  b %= m;
  while (p) {
    if (p & 1) acc = zmod4(acc, b, m);
    p >>= 1;
    if (p) b = zmod4(b, b, m);
  }
  *r = acc;
  return 0;
}

uint32_t zmod4(uint32_t a, uint32_t b, uint32_t m) {
  if (m == 0) return 0;
  uint32_t c[2];
  zprod4(a, b, c);
  return (uint32_t)(((uint64_t)c[0] << 32 | c[1]) % m);
}

void zprod4(uint32_t a, uint32_t b, uint32_t c[2]) {
  uint64_t p = (uint64_t)a * b;
  c[0] = (uint32_t)(p >> 32);
  c[1] = (uint32_t)p;
}

int zdecode(const unsigned char* sin, int sinl, uint32_t key, uint32_t check) {
  if (sinl < 4 || key == 0) return 0;
  uint32_t ref = PowMod(check, 3, key);
  uint32_t run = gDecodeK.load(std::memory_order_relaxed);
  uint32_t sum = 0;
  int whole = sinl / 4;
  auto word = [](const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
  };
  for (int i = 0; i < whole; i++) {
    run ^= word(sin + 4 * i);
    sum += run;
  }
  int r = sinl % 4;
  if (r) {
    // The r trailing bytes, then the 4 - r bytes just before them.
    unsigned char w[4];
    memcpy(w, sin + sinl - r, (size_t)r);
    memcpy(w + r, sin + sinl - 4, (size_t)(4 - r));
    sum += word(w);
  }
  return sum % key == ref ? 1 : 0;
}

uint32_t byteadd(const unsigned char* part1, const unsigned char* part2) {
  unsigned char s[4];
  for (int i = 0; i < 4; i++) s[i] = (unsigned char)(part1[i] + part2[i]);
  uint32_t v;
  memcpy(&v, s, 4);
  return v;
}

uint32_t updtcs(uint32_t csum, uint32_t offset, const unsigned char* replace, int nbytes) {
  unsigned char sum[4], chunk[4];
  memcpy(sum, &csum, 4);
  memcpy(chunk, &offset, 4);
  uint32_t v = byteadd(sum, chunk);
  for (int i = 0; i < nbytes; i += 4) {
    memcpy(sum, &v, 4);
    memcpy(chunk, replace + i, (size_t)(nbytes - i < 4 ? nbytes - i : 4));
    v = byteadd(sum, chunk);
  }
  return v;
}

int reverse(void* p, int l) {
  if (l <= 1) return 0;
  unsigned char* b = (unsigned char*)p;
  for (int i = 0, j = l - 1; i < j; i++, j--) {
    unsigned char t = b[i];
    b[i] = b[j];
    b[j] = t;
  }
  return l / 2;
}

int zcrypchk(const Z_CRYPPAIR* pair) {
  // Powers of 0 or 1 would leave the blocks readable as they are.
  if (!pair || pair->key < (1u << 24) || pair->encpower <= 1 || pair->decpower <= 1) return 0;
  // Factor the key (trial division suffices below 2^32) and build the
  // Carmichael function of a square-free modulus: lcm of p - 1.
  uint64_t n = pair->key, lambda = 1;
  for (uint64_t f = 2; f * f <= n; f++) {
    if (n % f) continue;
    n /= f;
    if (n % f == 0) return 0;  // a square factor: some values would not come back
    lambda = lambda / Gcd(lambda, f - 1) * (f - 1);
  }
  if (n > 1) lambda = lambda / Gcd(lambda, n - 1) * (n - 1);
  if (lambda == 1) return 0;
  return (uint64_t)pair->encpower % lambda * ((uint64_t)pair->decpower % lambda) % lambda == 1 ? 1 : 0;
}

void zcrypdefault(Z_CRYPPAIR* pair) { *pair = Z_CRYPPAIR{kDefKey, kDefEncPower, kDefDecPower}; }

int32_t zsetcrypair(const Z_CRYPPAIR* pair) { return gCred.Set(pair); }
void zgetcrypair(Z_CRYPPAIR* pair) { gCred.Get(pair); }

void zsetdecodek(uint32_t k) { gDecodeK.store(k, std::memory_order_relaxed); }
uint32_t zgetdecodek(void) { return gDecodeK.load(std::memory_order_relaxed); }

}  // extern "C"
