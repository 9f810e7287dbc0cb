// The tests reach the wire client of platform/wire (rwire.h) by the names of
// their own namespace.
#pragma once

#include "rwire.h"

namespace testkit {
using namespace ryxowire;
}  // namespace testkit
