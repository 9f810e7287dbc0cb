// Indexes: everything the index layer offers, for callers that use several
// of its parts.
//   ixlist.h  row lists and segment bitmaps
//   ixfw.h    the framework: component header, ixopen, the read slots
//   ixbld.h   the build layer: ixcreat, ixappnd, translation tables, keys
//   ixtype.h  the index types' entry points
#pragma once

#include "ixbld.h"
#include "ixfw.h"
#include "ixlist.h"
#include "ixtype.h"
