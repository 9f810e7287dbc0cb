// The entry points of the index types that the framework and the build
// layer call: the B-tree type (1 in the main component, 4 in the global
// component) and the hybrid bitmap type (5).  ixopen, ixcreat, ixappnd and
// ix_dyn_finish reach them through the table ixtypetab, which holds these
// functions; a test may put a table of stand-ins in its place.
//
// The B-tree type is in ix/src/ixbt1.cpp (build side) and ixbt4.cpp (reads).
// The hybrid type's read open is in ix/src/ixhyfile.cpp (see ixhy.h); its
// create, append and dynamic finish in ix/src/ixhybld.cpp.
//
// Locking: ixtypetab is set while no index is being opened or built.
#pragma once

#include "ixbld.h"
#include "ixfw.h"

struct IX_TYPETAB {
  // B-tree: create, append open, read open.
  hs_int32_t (*btrcr)(IX_HEADER_D* header, DA_FID* fid, DA_IDX* iid, uint32_t options,
                      int32_t datalen, IX_SPECIFIC_T* specific);
  hs_int32_t (*btrap)(IX_HEADER_D* header, DA_IDX* iid, IX_SPECIFIC_T* specific, DA_FID* fid,
                      U_SNAME* name, uint32_t options);
  hs_int32_t (*btrof)(IX_INDEX_T* ix, IX_HEADER_D* header, DA_IDX* iid);
  // Hybrid: create, append open, read open, dynamic finish.
  hs_int32_t (*hycreat)(IX_HEADER_D* header, DA_FID* fid, U_SNAME* name, DA_IDX* iid,
                        uint32_t options, IX_SPECIFIC_T* specific, int32_t maxthreads);
  hs_int32_t (*hyapnd)(IX_HEADER_D* header, DA_IDX* iid, IX_SPECIFIC_T* specific, DA_FID* fid,
                       U_SNAME* name, uint32_t options, int32_t maxthreads);
  hs_int32_t (*hyopen)(DA_FID* fid, U_SNAME* name, ix_openopt_t options, IX_INDEX_T* ix,
                       IX_HEADER_D* header, DA_IDX* iid, int32_t maxthreads);
  hs_int32_t (*hydynfin)(void* build, DA_KEYSTAT* stats);
};

extern "C" {

hs_int32_t ixbtrcr(IX_HEADER_D* header, DA_FID* fid, DA_IDX* iid, uint32_t options,
                   int32_t datalen, IX_SPECIFIC_T* specific);
hs_int32_t ixbtrap(IX_HEADER_D* header, DA_IDX* iid, IX_SPECIFIC_T* specific, DA_FID* fid,
                   U_SNAME* name, uint32_t options);
hs_int32_t ixbtrof(IX_INDEX_T* ix, IX_HEADER_D* header, DA_IDX* iid);
hs_int32_t ixhycreat(IX_HEADER_D* header, DA_FID* fid, U_SNAME* name, DA_IDX* iid,
                     uint32_t options, IX_SPECIFIC_T* specific, int32_t maxthreads);
hs_int32_t ixhyapnd(IX_HEADER_D* header, DA_IDX* iid, IX_SPECIFIC_T* specific, DA_FID* fid,
                    U_SNAME* name, uint32_t options, int32_t maxthreads);
hs_int32_t ixhyopen(DA_FID* fid, U_SNAME* name, ix_openopt_t options, IX_INDEX_T* ix,
                    IX_HEADER_D* header, DA_IDX* iid, int32_t maxthreads);
hs_int32_t ixhydynfin(void* build, DA_KEYSTAT* stats);

// The table in use (initially the functions above).
extern const IX_TYPETAB* ixtypetab;
// The table of the functions above.
extern const IX_TYPETAB ixtypedefault;

}  // extern "C"
