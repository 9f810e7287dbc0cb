// The decipherers hsdcryp and zscode/zscoder over arbitrary bytes and
// lengths, and the round trip of the block cipher.  Input: 2 bytes of
// output room, 4 bytes of key and 4 of power for zscoder (least
// significant first), then the enciphered bytes.
#include <cstdio>

#include "fuzzutil.h"
#include "hscrypt.h"
#include "zcrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in{data, size};
  int room = in.U16();
  uint32_t key = in.U16();
  key |= (uint32_t)in.U16() << 16;
  uint32_t power = in.U16();
  power |= (uint32_t)in.U16() << 16;
  if (in.n > 0x40000) return 0;
  int n = (int)in.n;
  fuzzutil::Buf src(in.n, in.p);

  fuzzutil::Buf plain((size_t)room);
  int r = hsdcryp(plain.data(), room, src.data(), n);
  if (r > room) abort();

  // zscode writes at most nin bytes when deciphering.
  Z_CRYPPAIR pair;
  zcrypdefault(&pair);
  fuzzutil::Buf so(in.n);
  int nout = -1;
  if (zscode(pair.key, pair.decpower, src.data(), n, 1, so.data(), &nout) == 0 &&
      (nout < 0 || nout > n))
    abort();
  fuzzutil::Buf so2((size_t)room);
  nout = -1;
  if (zscoder(key, power, src.data(), n, 1, so2.data(), room, &nout) == 0 &&
      (nout < 0 || nout > room))
    abort();

  // Round trip: the plain bytes enciphered and deciphered again.
  if (n <= Z_CRYPT_MAXPLAIN) {
    int elen = zcryplen(n);
    fuzzutil::Buf enc((size_t)elen);
    if (hsncryp(src.data(), n, enc.data(), elen) != elen) abort();
    fuzzutil::Buf back(in.n);
    int d = hsdcryp(back.data(), n, enc.data(), elen);
    if (d != n || memcmp(back.data(), src.data(), in.n) != 0) {
      fprintf(stderr, "hsdcryp: round trip of %d bytes gave %d\n", n, d);
      abort();
    }
  }
  return 0;
}
