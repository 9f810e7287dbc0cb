// Audit records.  For now a stand-in (qvcoreinterim.cpp): qvauditinit does
// nothing.
#pragma once

#include "qvgcb.h"

extern "C" {

void qvauditinit(QVDGCB* gcb);

}  // extern "C"
