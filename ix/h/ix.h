// Indexes: row lists and the translation-table helpers, for now as far as
// the request handlers use them.  A row list is the set of row numbers of a
// table that satisfy an index term: a chain of per-segment bitmaps in
// ascending segment order (segment k holds rows k * S + 1 to (k + 1) * S
// for the table's index segment size S).
//
// For now the implementation is interim (ix/src/ixinterim.cpp): no row
// list can be made yet, so the list operations find none of its segments;
// the index layer brings the row lists.
//
// Locking: a row list belongs to one thread at a time.  The translation
// helpers keep no state.
#pragma once

#include <cstdint>

#include "hs.h"

// A row list, opaque.
struct IX_LISTPV_T;
typedef IX_LISTPV_T* ix_list_t;

extern "C" {

// Clears n rows from row `first` on, within the segment of `first` (S rows
// a segment): 0; 1 for a null list, a segment the list does not have, or a
// count that runs past the segment.  n = 0 gives 0.
int ixmaskl(ix_list_t list, hs_obsno_t first, hs_obsno_t n, hs_obsno_t segsize);

// 1 when the 256-byte translation table is the identity, else 0.
int hsttntv(const unsigned char* table);

}  // extern "C"
