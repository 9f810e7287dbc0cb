// INTERIM: stand-ins for the parts of the server core that are not in yet:
// the operator listener, auditing and the request trace.  They live in
// qvcoreinterim.cpp; each goes when its real counterpart is in.
//
// What they do:
//   qvdoper    accepts operator connections and closes them.
//   qvopexit   frees nothing (no operator blocks are made).
//   qvauditinit, qvtraceinit and the request-trace calls of the dispatch do
//   nothing.
#pragma once

#include <cstdint>

#include "qvgcb.h"

extern "C" {

void* qvdoper(void* gcb);
void qvopexit(void* otcb);
void qvauditinit(QVDGCB* gcb);
void qvtraceinit(const char* name, int who, int32_t* tracelvl);
// The dispatch's trace of one request (debug build): the start hands back
// the timing record (null when timing is off), the end takes it.
void ryxo_server_log_start(int32_t tracelvl, int id, void** loghdl);
void ryxo_server_log_end(int32_t tracelvl, int id, void* loghdl);

}  // extern "C"
