// COPY TABLE (sqpcopy.cpp): a new table with the columns, storage
// attributes and (unless WITHOUT INDEXES) the indexes of an existing one,
// and its rows in their stored order.
//
//   COPY TABLE target FROM source [WITHOUT INDEXES] [ORDER BY column ...]
//
// The rows go through the data-set layer: read from the source in its
// stored order (its own FIRSTOBS and OBS options applied by its engine)
// and appended to the target.  A copy onto the source itself is refused,
// also when two librefs name one directory.  A failed copy leaves no
// target.  The sorted copy (ORDER BY) is not built: its items are
// checked, then the statement is refused as not supported.
#pragma once

#include <cstdint>

#include "sqlgcb.h"

// Most columns of one copied index.
#define CPY_MAXIXCOLS 200

// Runs the COPY TABLE statement in `sqltree`: 0, or the status, with
// preprc bit 2 and srcrc the status.
int32_t sqpcopy(SQL_GCB* gcb);
