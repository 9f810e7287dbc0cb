// The request trace of the debug build.  For now a stand-in
// (qvcoreinterim.cpp): qvtraceinit and the dispatch's trace calls do
// nothing.
#pragma once

#include <cstdint>

extern "C" {

void qvtraceinit(const char* name, int who, int32_t* tracelvl);
// The dispatch's trace of one request (debug build): the start hands back
// the timing record (null when timing is off), the end takes it.
void ryxo_server_log_start(int32_t tracelvl, int id, void** loghdl);
void ryxo_server_log_end(int32_t tracelvl, int id, void* loghdl);

}  // extern "C"
