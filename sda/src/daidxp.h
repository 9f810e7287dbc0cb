// The index records as the table control block sees them: walks over every
// index control block of a block, and helpers shared by the index sources.
//
// Locking: the walks run under the callers' serialisation of the block
// (its flush, close, revision update and reopen hold the library lock).
#pragma once

#include <cstdint>

#include "daidx.h"

extern "C" {

// Over every index control block of the block: flush (daflicb; the last
// failure returned), close the component files (daclicb), free (dafricb,
// then the per-column key tables array), raise the revisions of the
// components (first failure returned, the others still revised), reopen
// the open component files (first failure returned).
hs_int32_t daidxflush(DA_FCB* fcb);
hs_int32_t daidxclose(DA_FCB* fcb);
hs_int32_t daidxfree(DA_FCB* fcb);
hs_int32_t daidxrev(DA_FCB* fcb);
hs_int32_t daidxreopen(DA_FCB* fcb, DA_FDROB* rob);
// Rereads the index records of the open's index handles after another
// process changed the table, and calls their refresh callbacks.
hs_int32_t daidxrefresh(DA_FIDP* fp);

}  // extern "C"

// Component kind of a slot.
int32_t daidxkind(int32_t comp);
// True when the component of the slot exists (IDX and AUX: FIB offset not
// -1; HYB: greater than 0).
bool daidxhas(const DA_ICB* icb, int32_t comp);
// Appends a key to a column's key table, made with room for `room` keys
// when missing and grown by one when full; false when memory is short.
bool daidxkeyadd(DA_KEYTAB** slot, DA_KEYSTR* k, int32_t room);
// Takes a key out of a column's table, keeping the others' order; the
// table goes when it becomes empty.  False when the key is not there.
bool daidxkeydel(DA_KEYTAB** slot, const DA_KEYSTR* k);
