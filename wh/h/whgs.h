// Grouped aggregation inside parallel scans: its global state, the
// floating-point fault check the process's fault handler asks first, and
// the metascan question the WHERE planner asks.  For now the implementation
// is interim (wh/src/whinterim.cpp) and goes when grouped aggregation is in.
#pragma once

#include <atomic>
#include <cstdint>

struct WHGS_HANDLE;
struct WH_HANDLE;

extern "C" {

// Start and end of the grouped-aggregation globals; 0 or a status.  The
// stand-ins answer 0.
int32_t gsinit(void);
int32_t gsterm(void);
// Offered a SIGFPE of the calling thread: 1 when the thread's grouped
// aggregation takes the fault, else 0.  The stand-in answers 0.
int whgsfpexc(void);
// Asked by the WHERE planner with the read's grouping handle once the
// clause is split: 1 when the summary will be answered by metascan, else
// 0.  The stand-in answers 0, or what the test hook below answers.
int whgsplanmetascan(WHGS_HANDLE* gshandle, WH_HANDLE* wh_handle);

// TEST HOOK of the stand-in: when set, whgsplanmetascan answers with it.
typedef int (*whgs_interim_hook_t)(WHGS_HANDLE* gshandle, WH_HANDLE* wh_handle);
extern std::atomic<whgs_interim_hook_t> whgsinterim_hook;

}  // extern "C"
