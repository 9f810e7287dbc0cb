// Interim: the open of a cluster table (see dacl.h).  The cluster code is
// not here yet, so no cluster is opened or created: not supported.
#include "dacl.h"
#include "darc.h"

extern "C" {

hs_int32_t dacopen(DA_LIB*, DA_OPNSTR*, DA_FID** newfp) {
  if (newfp) *newfp = nullptr;
  return DA_RC_NOTSUPP;
}

}  // extern "C"
