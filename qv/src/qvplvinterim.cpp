// INTERIM: the loader of clusters partitioned by value, until it is in.  It
// refuses, so that no producer loads such a cluster as if it were one table.
#include "qvplint.h"

namespace qvpl {

int32_t InitPVCB(int32_t, PL_PARMS*, PL_HANDLE** out) {
  if (out) *out = nullptr;
  return PL_RC_BADPARM;
}

}  // namespace qvpl
