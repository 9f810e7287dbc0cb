// Interim: index records and index component files, until the index
// bookkeeping takes their place.  Tables with index records are refused
// (not supported); no index control block is ever made, so the walks over
// a block's index list find none.
#include "daidx.h"
#include "darc.h"

namespace {

hs_int32_t OverIcbs(DA_FCB* fcb) { return fcb->icbs.next == &fcb->icbs ? 0 : DA_RC_NOTSUPP; }

}  // namespace

extern "C" {

hs_int32_t daldidx(DA_FCB*) { return DA_RC_NOTSUPP; }
hs_int32_t dackidx(DA_FCB*) { return DA_RC_NOTSUPP; }
hs_int32_t daidxflush(DA_FCB* fcb) { return OverIcbs(fcb); }
hs_int32_t daidxclose(DA_FCB* fcb) { return OverIcbs(fcb); }
hs_int32_t daidxfree(DA_FCB* fcb) { return OverIcbs(fcb); }
hs_int32_t daidxrev(DA_FCB* fcb) { return OverIcbs(fcb); }
hs_int32_t daidxreopen(DA_FCB* fcb, DA_FDROB*) { return OverIcbs(fcb); }

hs_int32_t daidxrefresh(DA_FIDP* fp) {
  DA_LIST* l = fp->indexList;
  return (!l || l->next == l) ? 0 : DA_RC_NOTSUPP;
}

}  // extern "C"
