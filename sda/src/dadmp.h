// Delete maps of a table control block.  For now the implementation is
// interim (dadmpinterim.cpp): tables with a delete map are refused with
// 0x8000022e (not supported).
//
// Locking: the control block's lists are guarded by the library lock its
// callers hold.
#pragma once

#include <cstdint>

#include "dafcb.h"

extern "C" {

hs_int32_t dalddmp(DA_FCB* fcb);
hs_int32_t daldamp(DA_FCB* fcb, int32_t timeout);
hs_int32_t dafrdmp(DA_FCB* fcb);
hs_int32_t daframp(DA_FCB* fcb);
// Slots getdelmap and delobs of opens of tables other than access-control
// tables.
hs_int32_t dagetdelmap(DA_FID* fp, DA_DMP** dmp);
hs_int32_t dadodmp(DA_FID* fp, hs_obsno_t obsno);

}  // extern "C"
