// INTERIM: the build side of the hybrid index type is not in yet.  Its
// create, append and dynamic finish answer "not supported" and fill
// nothing, so ixcreat and ixappnd fail cleanly on a hybrid index until the
// build side lands.  The read open is real (ixhyfile.cpp).
#include "ixtype.h"

extern "C" {

hs_int32_t ixhycreat(IX_HEADER_D*, DA_FID*, U_SNAME*, DA_IDX*, uint32_t, IX_SPECIFIC_T*,
                     int32_t) {
  return IX_RC_FAIL;
}
hs_int32_t ixhyapnd(IX_HEADER_D*, DA_IDX*, IX_SPECIFIC_T*, DA_FID*, U_SNAME*, uint32_t,
                    int32_t) {
  return IX_RC_FAIL;
}
hs_int32_t ixhydynfin(void*, DA_KEYSTAT*) { return IX_RC_FAIL; }

}  // extern "C"
