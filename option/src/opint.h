// Helpers shared by the sources of the option module.
#pragma once

#include <cstdint>

#include "op.h"

namespace opt_internal {

// Items of a block that can be trusted: the count when it lies within the
// template's, else 0 (a damaged block finds nothing).
int ItemCount(const char* optptr);

inline OPTITEM* Items(char* optptr) { return reinterpret_cast<OPTS*>(optptr)->optitem; }

// A character item whose slot lies inside the block and whose current length
// fits its slot.
bool CharSlotOk(const OPTITEM* item);

}  // namespace opt_internal
