// Cluster tables.  For now only their start-up, their open and the three
// entries the member operations use, interim (dacinitinterim.cpp,
// dacopninterim.cpp, dacdfinterim.cpp) until the cluster code is built:
// the cluster template of DA_GCB answers not supported, no cluster opens,
// a cluster's information is read from the head of its definition file,
// and clusters are neither renamed nor deleted.
#pragma once

#include <cstdint>

#include "dafio.h"
#include "dagcb.h"
#include "daopn.h"

extern "C" {
// Fills gcb->fidmt_c; answers 0.
hs_int32_t dacinit(DA_GCB* gcb);
// The owner token (and its length), information flags and version of the
// cluster whose definition file mdfd is open; each output may be null.
// flags gains 4 (a cluster); the other bits are left as they are.
// 0x80000212 for a header of a newer version.
hs_int32_t dacexinfo(DA_FD* mdfd, char* owner, int32_t* ownlen, da_flags_t* flags,
                     int32_t* version);
// Opens or creates a cluster table (the library's openfid hands clusters
// here); the open in *newfp.
hs_int32_t dacopen(DA_LIB* lp, DA_OPNSTR* ostr, DA_FID** newfp);
// Renames cluster oldname of the library, with its member tables, to newname.
hs_int32_t dacdfren(DA_LIB* lp, U_SNAME* oldname, U_SNAME* newname);
// Deletes cluster name of the library with its member tables.
hs_int32_t dacdfdel(DA_LIB* lp, U_SNAME* name);
}
