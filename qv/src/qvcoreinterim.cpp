// INTERIM: the request trace, as far as start-up and the
// dispatch need them until their real versions are in.  See qvaudit.h and
// qvtrace.h.
#include "qvaudit.h"
#include "qvtrace.h"

extern "C" {


void qvtraceinit(const char*, int, int32_t*) {}

void ryxo_server_log_start(int32_t, int, void** loghdl) { *loghdl = nullptr; }

void ryxo_server_log_end(int32_t, int, void*) {}

}  // extern "C"
