// Interim: delete maps, until the delete-map code takes their place.
// Tables with a delete map are refused (not supported); no map is ever
// loaded, so there is none to free, to hand out or to mark rows in.
#include "dadmp.h"
#include "darc.h"

extern "C" {

hs_int32_t dalddmp(DA_FCB*) { return DA_RC_NOTSUPP; }
hs_int32_t daldamp(DA_FCB*, int32_t) { return DA_RC_NOTSUPP; }
hs_int32_t dafrdmp(DA_FCB* fcb) {
  fcb->dmpcb = nullptr;
  return 0;
}
hs_int32_t dagetdelmap(DA_FID*, DA_DMP**) { return DA_RC_NOTSUPP; }
hs_int32_t dadodmp(DA_FID*, hs_obsno_t) { return DA_RC_NOTSUPP; }
hs_int32_t daframp(DA_FCB* fcb) {
  fcb->dmpcb = nullptr;
  return 0;
}

}  // extern "C"
