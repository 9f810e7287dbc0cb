// Interim codec registration (see daxciniinterim.h).
#include "daxciniinterim.h"

extern "C" {

hs_int32_t daxcini(void) { return 0; }

}  // extern "C"
