// The tests reach the wire client of platform/wire (rwwhere.h) by the names of
// their own namespace.
#pragma once

#include "rwwhere.h"

namespace testkit {
using namespace ryxowire;
}  // namespace testkit
