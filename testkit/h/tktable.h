// The tests reach the table requests of the wire client of platform/wire
// (rwtable.h) by the names of their own namespace.
#pragma once

#include "rwtable.h"

namespace testkit {
using namespace ryxowire;
}  // namespace testkit
