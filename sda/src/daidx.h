// Index records of a table control block.  For now the implementation is
// interim (daidxinterim.cpp): tables with indexes are refused with
// 0x8000022e (not supported).
//
// Locking: the control block's lists are guarded by the library lock its
// callers hold.
#pragma once

#include <cstdint>

#include "dafcb.h"
#include "dafio.h"

extern "C" {

// Loads the index records of link 2; checks the index components.
hs_int32_t daldidx(DA_FCB* fcb);
hs_int32_t dackidx(DA_FCB* fcb);
// Over every index control block of the block: flush (daflicb), close the
// component files (daclicb), free (dafricb), raise the revisions of the
// components (first failure returned), reopen the component files.
hs_int32_t daidxflush(DA_FCB* fcb);
hs_int32_t daidxclose(DA_FCB* fcb);
hs_int32_t daidxfree(DA_FCB* fcb);
hs_int32_t daidxrev(DA_FCB* fcb);
hs_int32_t daidxreopen(DA_FCB* fcb, DA_FDROB* rob);
// Rereads the index records of the open's index handles after another
// process changed the table, and calls their refresh callbacks.
hs_int32_t daidxrefresh(DA_FIDP* fp);

}  // extern "C"
