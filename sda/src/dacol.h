// Column records of a table control block.  For now the implementation is
// interim (dacolinterim.cpp): tables with columns are refused with
// 0x8000022e (not supported).
//
// Locking: the control block's lists are guarded by the library lock its
// callers hold.
#pragma once

#include <cstdint>

#include "dafcb.h"
#include "dahelp.h"

extern "C" {

// Loads the string pool (link 9) and the column records (links 1, 11).
hs_int32_t daldv7ns(DA_FCB* fcb);
// Frees the column descriptors and per-column key tables.
void dafrvars(DA_FCB* fcb);
// Updates the per-column minima and maxima from the rows of one buffer;
// 0x80000227 when memory is short.
hs_int32_t dalckvars(DA_FCB* fcb, DA_IOB* iob);

}  // extern "C"
