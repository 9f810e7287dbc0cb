// Interim start-up of cluster tables (see dacl.h): a cluster
// open is not offered yet, so every operation of the cluster template
// answers not supported.
#include "dacl.h"

extern "C" {

hs_int32_t dacinit(DA_GCB* gcb) {
  danovfid(&gcb->fidmt_c);
  return 0;
}

}  // extern "C"
