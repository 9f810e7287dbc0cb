// The page cipher of encrypted tables and the hexadecimal dump.
#include <sys/types.h>

#include <bit>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "hscrypt.h"

namespace {

constexpr double kTwo53 = 9007199254740992.0;

// Seed of a page's keystream from the creation date-time, the page number
// and the key.  The seed has only 31 bits and is a product of the key bytes
// k0..k3: when one of them is zero it collapses to 1, and a seed of
// 2^31 - 1 makes every draw 0.  Stored tables depend on this derivation, so
// it is kept as it is.
uint32_t PageSeed(double datetime, int32_t pageno, const unsigned char* k) {
  int64_t dt = (int64_t)datetime;  // |datetime| <= 2^53 was checked
  if (dt == 0) dt = 1;
  uint32_t s = (uint32_t)((uint64_t)dt * (uint64_t)(int64_t)pageno);
  for (int i = 0; i < 4; i++) s *= k[i];
  uint32_t a = 0, b = 0;
  for (int i = 0; i < 4; i++) {
    int j = (i + 1) % 4, l = (j + 1) % 4;
    a += (uint32_t)((k[8 + j] + k[4 + i]) ^ k[i]);
    b += (uint32_t)((k[8 + l] + k[j]) ^ k[4 + l]);
  }
  s *= a + b;
  if (s > 0x7FFFFFFFu) s &= 0x7FFFFFFFu;
  return s == 0 ? 1 : s;
}

int32_t Refuse(const char* text) {
  hsprint("%s", text);
  return HSX_RC_BADDATA;
}

bool AllZero(const unsigned char* k, int n) {
  for (int i = 0; i < n; i++)
    if (k[i]) return false;
  return true;
}

}  // namespace

extern "C" {

int32_t hsbenc(HS_BENC* req) {
  // A missing or otherwise non-numeric date-time is refused by its bits
  // before any comparison, as is one too large for an exact integer.
  uint64_t dtbits = std::bit_cast<uint64_t>(req->datetime);
  if ((dtbits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull || req->datetime > kTwo53 ||
      req->datetime < -kTwo53)
    return Refuse("hsbenc: Creation date/time too big to encrypt/decrypt!");
  if (req->mode != HS_ENC && req->mode != HS_DEC) return Refuse("hsbenc: Mode must be HS_ENC or HS_DEC\n");
  if (req->mode == HS_ENC && req->from == req->to) return Refuse("hsbenc: Cannot encrypt/decrypt in place\n");
  if (AllZero(req->keybuf, 12)) return Refuse("hsbenc: Key buffer all null\n");
  if (req->textlen < 0) return Refuse("hsbenc: Text length is negative\n");

  // The trace gives the lengths only: the bytes are table pages in clear.
  if (req->flags & HS_BENC_TRACE) {
    printf("hsbenc: on entry, mode=%d textlen=%ld\n", (int)req->mode, (long)req->textlen);
    fflush(stdout);
  }

  const unsigned char* k = req->keybuf;
  void (*gen)(int64_t*, unsigned char*, int) = (req->flags & HS_BENC_V6) ? hsran32v6 : hsran32;
  int64_t seed = PageSeed(req->datetime, req->pageno, k);
  unsigned char table[1024];  // the first w draws are discarded into it
  int w = (k[0] & 15) | 2;
  if (w == 2) w = 3;
  gen(&seed, table, w);
  gen(&seed, table, 256);

  const long n8 = req->textlen & ~7L;
  const unsigned char* in = req->from;
  unsigned char* out = req->to;
  long pos = 0;
  int t = 0;  // blocks since b last restarted
  while (pos < n8) {
    unsigned char sb[4];
    gen(&seed, sb, 1);
    uint32_t s = (uint32_t)seed;
    int hi = (int)(s >> 25) + 32, lo = hi;
    uint32_t b = s;
    t = 0;
    while (pos < n8 && hi < 127 && lo > 0) {
      int e = (b & 1) ? ++hi : --lo;
      const unsigned char* ent = table + 8 * e;
      for (int i = 0; i < 8; i++) out[pos + i] = (unsigned char)(in[pos + i] ^ ent[i]);
      pos += 8;
      b >>= 1;
      if (++t == 31) {
        b = s;
        t = 0;
      }
    }
  }
  int rest = (int)(req->textlen - n8);
  if (rest > 0) {
    unsigned char blk[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(blk, in + n8, (size_t)rest);
    for (int i = 0; i < 8; i++) blk[i] ^= table[8 * t + i];
    memcpy(out + n8, blk, (size_t)rest);
  }

  if (req->flags & HS_BENC_TRACE) {
    printf("hsbenc: on exit, mode=%d textlen=%ld\n", (int)req->mode, (long)req->textlen);
    fflush(stdout);
  }
  return 0;
}

// Dumps length bytes of buffer to a stream, as dump does to the log.
static void hsdumpf(FILE* out, const void* buffer, long length) {
  const unsigned char* p = (const unsigned char*)buffer;
  long same = 0;
  for (long off = 0; off < length; off += 16) {
    int n = length - off < 16 ? (int)(length - off) : 16;
    if (off > 0 && n == 16 && memcmp(p + off, p + off - 16, 16) == 0) {
      same++;
      continue;
    }
    if (same) {
      fprintf(out, "                             - %ld lines the same -\n", same);
      same = 0;
    }
    char hex[16 * 2 + 4 + 2 + 1], chr[17];
    int h = 0;
    for (int i = 0; i < 16; i++) {
      if (i < n) {
        static const char digits[] = "0123456789ABCDEF";
        hex[h++] = digits[p[off + i] >> 4];
        hex[h++] = digits[p[off + i] & 15];
      } else {
        hex[h++] = ' ';
        hex[h++] = ' ';
      }
      if (i % 4 == 3) hex[h++] = ' ';
      if (i % 8 == 7) hex[h++] = ' ';
    }
    hex[h] = 0;
    for (int i = 0; i < n; i++) {
      unsigned char c = p[off + i];
      chr[i] = (c >= 0x20 && c < 0x7F) ? (char)c : '.';
    }
    chr[n] = 0;
    fprintf(out, " %8ld / %6lx:  %s%s\n", off, (unsigned long)off, hex, chr);
  }
  if (same) fprintf(out, "                             - %ld lines the same -\n", same);
}

void dump(const void* buffer, long length) {
  hsdumpf(stdout, buffer, length);
  fflush(stdout);
}

}  // extern "C"
