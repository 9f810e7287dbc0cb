// Private to the parallel multi-key sort: what the handle code
// (hspps.cpp) and the threads (hsppsthr.cpp) share.
#pragma once

#include "pps.h"

// Logs the assertion line with the source line; 0x80000408.
int PpsAssert(int line);
#define PPSASSERT() PpsAssert(__LINE__)

// Plans parts, threads and memory and opens the per-thread sorts.
int PpsSetup(PPS* h, PPS_PARMS** parms);
// The two waves of threads over a planned handle.
int PpsRun(PPS* h);
// Joins threads still recorded, frees the thread blocks, closes every
// per-thread sort and frees the sort lists.
void FreeWorkRes(PPS* h);

extern "C" int ppssort(PPS* h);
