// Interim: the block controls of tables stored in codec blocks belong to
// the codec-block cursors, which are not here yet.  Nothing reads a block
// control without them, so these build nothing and answer 0.
#include "dabcb.h"

extern "C" {

hs_int32_t dalvbcb(DA_FCB*) { return 0; }
hs_int32_t dalfbcb(DA_FCB*) { return 0; }
hs_int32_t daivbcb(DA_FCB*) { return 0; }
hs_int32_t daifbcb(DA_FCB*) { return 0; }
hs_int32_t darfvbcb(DA_FCB*) { return 0; }
hs_int32_t darffbcb(DA_FCB*) { return 0; }
hs_int32_t dafvbcb(DA_FCB* fcb) {
  fcb->vbcb = nullptr;
  return 0;
}
hs_int32_t daflvbcb(DA_FCB*) { return 0; }
hs_int32_t daflfbcb(DA_FCB*) { return 0; }
hs_int32_t daffbcb(DA_FCB* fcb) {
  fcb->fbcb = nullptr;
  return 0;
}

}  // extern "C"
