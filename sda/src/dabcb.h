// Block controls of codec-block tables.  For now the implementation is
// interim (dabcbinterim.cpp): none are built.
//
// Locking: the control block's lists are guarded by the library lock its
// callers hold.
#pragma once

#include <cstdint>

#include "dafcb.h"

extern "C" {

hs_int32_t dalvbcb(DA_FCB* fcb);
hs_int32_t dalfbcb(DA_FCB* fcb);
hs_int32_t daivbcb(DA_FCB* fcb);
hs_int32_t daifbcb(DA_FCB* fcb);
hs_int32_t darfvbcb(DA_FCB* fcb);
hs_int32_t darffbcb(DA_FCB* fcb);
hs_int32_t dafvbcb(DA_FCB* fcb);
hs_int32_t daffbcb(DA_FCB* fcb);
// Write the block caches (and the row header when it is marked).
hs_int32_t daflvbcb(DA_FCB* fcb);
hs_int32_t daflfbcb(DA_FCB* fcb);

}  // extern "C"
