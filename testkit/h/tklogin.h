// The tests reach the wire client of platform/wire (rwlogin.h) by the names of
// their own namespace.
#pragma once

#include "rwlogin.h"

namespace testkit {
using namespace ryxowire;
}  // namespace testkit
