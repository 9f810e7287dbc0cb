// The run-length expander hsrcmp1 (escape byte 0x19) over arbitrary bytes
// with an arbitrary output room, and the round trip of its compressor.
// Input: 2 bytes of output room (least significant first), then the
// compressed bytes.
#include <cstdio>

#include "fuzzutil.h"
#include "hscmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in{data, size};
  int room = in.U16();
  if (in.n > 0x100000) return 0;
  fuzzutil::Buf src(in.n, in.p);
  fuzzutil::Buf out((size_t)room);
  int r = hsrcmp1(1, out.data(), src.data(), room, (int)src.size());
  if (r > room) abort();
  // Round trip: what the compressor makes of the same bytes expands back.
  int n = (int)src.size();
  if (n > 0) {
    fuzzutil::Buf packed((size_t)n);
    int c = hsrcmp1(0, packed.data(), src.data(), n, n);
    if (c > n) abort();
    if (c >= 1) {
      fuzzutil::Buf back((size_t)n);
      int e = hsrcmp1(1, back.data(), packed.data(), n, c);
      if (e != n || memcmp(back.data(), src.data(), (size_t)n) != 0) {
        fprintf(stderr, "hsrcmp1: round trip of %d bytes gave %d\n", n, e);
        abort();
      }
    }
  }
  return 0;
}
