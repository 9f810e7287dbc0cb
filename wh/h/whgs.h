// Grouped aggregation inside parallel scans: its global state and the
// floating-point fault check the process's fault handler asks first.  For
// now the implementation is interim (wh/src/whinterim.cpp) and goes when
// grouped aggregation is in.
#pragma once

#include <cstdint>

extern "C" {

// Start and end of the grouped-aggregation globals; 0 or a status.  The
// stand-ins answer 0.
int32_t gsinit(void);
int32_t gsterm(void);
// Offered a SIGFPE of the calling thread: 1 when the thread's grouped
// aggregation takes the fault, else 0.  The stand-in answers 0.
int whgsfpexc(void);

}  // extern "C"
