// What start-up and the fault handler use of WHERE planning and grouped
// aggregation.  For now the implementation is interim
// (wh/src/whinterim.cpp) and goes when those subsystems are in.
#pragma once

#include <cstdint>

extern "C" {

// Makes the WHERE planner's global state; 0 or a status.  The stand-in
// answers 0.
int32_t whgblinit(void);
// Offered a SIGFPE of the calling thread: 1 when the thread's grouped
// aggregation takes the fault, else 0.  The stand-in answers 0.
int whgsfpexc(void);

}  // extern "C"
