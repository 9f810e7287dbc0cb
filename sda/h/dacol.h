// Columns of a table: the column services of a table control block.  For now the implementation is
// interim (dacolinterim.cpp): tables with column records are refused with
// 0x8000022e (not supported); darnidx is complete.
//
// Locking: the control block's lists are guarded by the library lock its
// callers hold; darnidx runs under the block's indexLock.
#pragma once

#include <cstdint>

#include "dafcb.h"

// The column descriptor DA_NAMESTR, its types (DA_VT_*) and flags
// (DA_NF_*) are in daopn.h.

extern "C" {

// Loads the string pool (link 9) and the column records (links 1, 11).
hs_int32_t daldv7ns(DA_FCB* fcb);
// Frees the column descriptors.  The per-column key tables belong to the
// index records (daidx.h) and are freed with them.
void dafrvars(DA_FCB* fcb);
// Gives the partition files of the index component whose FIB is at fiboff
// in the metadata file (kind DA_NTINDXF, DA_NTAUXIDX or DA_NTHYBIDX) the
// names made from the table's member name and the index name `name`;
// 0x80000220 when no file name can be made of them.
hs_int32_t darnidx(DA_FCB* fcb, int64_t fiboff, int32_t kind, const U_SNAME* name);

}  // extern "C"
