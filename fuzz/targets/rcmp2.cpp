// The run-length expander hsrcmp2 (control bytes and literal blocks) over arbitrary bytes
// with an arbitrary output room, and the round trip of its compressor.
// Input: 2 bytes of output room (least significant first), then the
// compressed bytes.
#include "fuzzutil.h"
#include "hscmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzutil::CodecRoundTrip(data, size, hsrcmp2, "hsrcmp2");
}
