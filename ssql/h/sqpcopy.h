// COPY TABLE (sqpcopy.cpp): a new table with the columns, storage
// attributes and (unless WITHOUT INDEXES) the indexes of an existing one,
// and its rows in their stored order.
//
//   COPY TABLE target FROM source [WITHOUT INDEXES] [ORDER BY column ...]
//
// The rows go through the data-set layer: read from the source in its
// stored order, or with ORDER BY in the order its engine delivers for
// those columns (the order then recorded on the target where its engine
// keeps one), and appended to the target; the target's indexes are
// defined once the rows are stored.  A copy onto the source itself is
// refused, also when two librefs name one directory.  A failed copy
// leaves no target.
#pragma once

#include <cstdint>

#include "sqlgcb.h"

// Most columns of one copied index.
#define CPY_MAXIXCOLS 200

// Runs the COPY TABLE statement in `sqltree`: 0, or the status, with
// preprc bit 2 and srcrc the status.
int32_t sqpcopy(SQL_GCB* gcb);
