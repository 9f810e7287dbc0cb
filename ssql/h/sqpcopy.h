// COPY TABLE (sqpcopy.cpp): a new table with the columns, storage
// attributes and (unless WITHOUT INDEXES) the indexes of an existing one,
// and its rows in their stored order or in the order of ORDER BY.
//
//   COPY TABLE target FROM source [WITHOUT INDEXES] [ORDER BY column ...]
//
// When both engines hand out their members' storage handles (information
// item 67) and the source holds plain rows in the target's encoding, the
// rows never pass through the layer: unsorted, they are read from the
// source's partition files straight into the buffers of a parallel loader
// on the target (through a compiled move when the row lengths differ);
// with ORDER BY, the parallel sort of the source hands them to the sorted
// store (sqpcsort.h).  Otherwise they go through the data-set layer: read
// from the source in its stored order, or in the order its engine
// delivers for the ORDER BY columns, and appended to the target.  With
// ORDER BY the order is recorded on the target where its engine keeps
// one.  The target's indexes are defined once the rows are stored.  A
// copy onto the source itself is refused, also when two librefs name one
// directory.  A failed copy leaves no target.
#pragma once

#include <cstdint>

#include "sqlgcb.h"

// Most columns of one copied index.
#define CPY_MAXIXCOLS 200

// Runs the COPY TABLE statement in `sqltree`: 0, or the status, with
// preprc bit 2 and srcrc the status.
int32_t sqpcopy(SQL_GCB* gcb);
