// Interim entry points of neighbouring table-storage code that the table
// control block uses and that is not here yet.  Each group lives in a file
// of its own so that the real code replaces it whole:
// - dacolinterim.cpp: the column records (tables with columns are refused);
// - dabcbinterim.cpp: the block controls of codec-block tables (none built);
// - daidxinterim.cpp: index records (tables with indexes are refused);
// - dadmpinterim.cpp: delete maps (tables with a delete map are refused).
// The refusals answer 0x8000022e (not supported).
//
// Locking: as the real code: the control block's lists are guarded by the
// library lock its callers hold.
#pragma once

#include <cstdint>

#include "dafcb.h"
#include "dafio.h"
#include "dapath.h"
#include "hs.h"

extern "C" {

// ----------------------------------------------------------- columns
// Loads the string pool (link 9) and the column records (links 1, 11).
hs_int32_t daldv7ns(DA_FCB* fcb);
// Frees the column descriptors and per-column key tables.
void dafrvars(DA_FCB* fcb);

// ----------------------------------------------------------- block controls
hs_int32_t dalvbcb(DA_FCB* fcb);
hs_int32_t dalfbcb(DA_FCB* fcb);
hs_int32_t daivbcb(DA_FCB* fcb);
hs_int32_t daifbcb(DA_FCB* fcb);
hs_int32_t darfvbcb(DA_FCB* fcb);
hs_int32_t darffbcb(DA_FCB* fcb);
hs_int32_t dafvbcb(DA_FCB* fcb);
hs_int32_t daffbcb(DA_FCB* fcb);

// ----------------------------------------------------------- indexes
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

// ----------------------------------------------------------- delete maps
hs_int32_t dalddmp(DA_FCB* fcb);
hs_int32_t daldamp(DA_FCB* fcb, int32_t timeout);
hs_int32_t dafrdmp(DA_FCB* fcb);
hs_int32_t daframp(DA_FCB* fcb);

}  // extern "C"
