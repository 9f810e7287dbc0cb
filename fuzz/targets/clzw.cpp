// The LZW expander of hsclzw over arbitrary bytes with an arbitrary output
// room, and the round trip of its compressor.  Input: 2 bytes of output
// room (least significant first), then the compressed bytes.
#include <cstdio>

#include "fuzzutil.h"
#include "hscmp.h"

namespace {

int32_t Run(hs_cmode_t mode, void** info, const uint8_t* from, int32_t fromlen, uint8_t* to,
            int32_t* tolen) {
  HS_CBLK b{};
  b.mode = mode;
  b.info = *info;
  b.from = from;
  b.to = to;
  if (mode == XZC_EXPAND) {
    b.cyphlen = fromlen;
    b.textlen = *tolen;
  } else {
    b.textlen = fromlen;
  }
  int32_t rc = hsclzw(&b);
  *info = b.info;
  if (mode == XZC_EXPAND) {
    *tolen = b.textlen;
  } else if (mode == XZC_COMPRESS) {
    *tolen = b.cyphlen;
  }
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Input in{data, size};
  int32_t room = in.U16();
  if (in.n > 0x100000) return 0;
  fuzzutil::Buf src(in.n, in.p);
  fuzzutil::Buf out((size_t)room);
  void* info = nullptr;
  HS_CBLK init{};
  init.mode = XZC_INIT;
  if (hsclzw(&init) != 0) abort();
  info = init.info;
  int32_t got = room;
  int32_t rc = Run(XZC_EXPAND, &info, src.data(), (int32_t)src.size(), out.data(), &got);
  if (rc == 0 && (got < 0 || got > room)) abort();
  // Round trip with the same work area.
  int32_t n = (int32_t)src.size();
  if (n > 1) {
    fuzzutil::Buf packed((size_t)(n - 1));
    int32_t c = 0;
    rc = Run(XZC_COMPRESS, &info, src.data(), n, packed.data(), &c);
    if (rc == 0) {
      if (c < 1 || c > n - 1) abort();
      fuzzutil::Buf back((size_t)n);
      int32_t e = n;
      rc = Run(XZC_EXPAND, &info, packed.data(), c, back.data(), &e);
      if (rc != 0 || e != n || memcmp(back.data(), src.data(), (size_t)n) != 0) {
        fprintf(stderr, "hsclzw: round trip of %d bytes gave %d (rc %x)\n", n, e, (unsigned)rc);
        abort();
      }
    }
  }
  HS_CBLK term{};
  term.mode = XZC_TERM;
  term.info = info;
  hsclzw(&term);
  return 0;
}
