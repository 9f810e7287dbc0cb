// What the server core uses of the SQL requests: the shut-down of a
// connection's SQL modules.  For now the SQL requests are stand-ins
// (qvsqlinterim.cpp): no connection has SQL modules.
#pragma once

#include "qvgcb.h"

extern "C" {

void qvsqshut(QVDGCB* gcb);

}  // extern "C"
