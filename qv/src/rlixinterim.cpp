// INTERIM: the index entries of record-level tables until the shared index
// files are built.  Each entry runs the index operation on the real storage
// table behind the client's handle, unshared: index creation and appends
// by several clients of one table are not coordinated yet.
#include "ixbld.h"
#include "ixfw.h"
#include "rl.h"

namespace {
DA_FID* Real(DA_FID* fid) { return reinterpret_cast<RL_FIDP*>(fid)->dafid; }
}  // namespace

extern "C" {

hs_int32_t rlixcreat(DA_FID* fid, U_SNAME* name, uint32_t keyflags, int32_t nvar, int32_t* nvar0,
                     const unsigned char* trntbl, ix_intr_t* interrupt, int32_t maxthreads,
                     IX_FILE_T** handle) {
  return ixcreat(Real(fid), name, keyflags, nvar, nvar0, trntbl, interrupt, maxthreads, handle);
}

hs_int32_t rlixopen(DA_FID* fid, U_SNAME* name, ix_openopt_t options, int32_t max_whthreads,
                    hs_nlsenv_t* targenv, IX_INDEX_T** handle) {
  return ixopen(Real(fid), name, options, max_whthreads, targenv, handle);
}

hs_int32_t rlixappnd(DA_FID* fid, U_SNAME* name, ix_apndopt_t options, ix_intr_t* interrupt,
                     int32_t maxthreads, IX_FILE_T** handle) {
  return ixappnd(Real(fid), name, options, interrupt, maxthreads, handle);
}

}  // extern "C"
