// The start and end of national language support inside the host-support
// global block.  Until national language support is built, the start has
// nothing to load and succeeds; the end has nothing to release (it is also
// called when the global block failed to start, so it must accept a block
// without NLS).
#include "hs.h"

extern "C" {

hs_int32_t hsnlsinit(void) { return 0; }

void hsnlsterm(void) {}

}  // extern "C"
