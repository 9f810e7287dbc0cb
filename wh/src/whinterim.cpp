// INTERIM: the grouped aggregation's global state, floating-point fault
// check and metascan question, until grouped aggregation is in.
#include "whgs.h"

extern "C" {

std::atomic<whgs_interim_hook_t> whgsinterim_hook{nullptr};

int32_t gsinit(void) { return 0; }

int32_t gsterm(void) { return 0; }

int whgsfpexc(void) { return 0; }

int whgsplanmetascan(WHGS_HANDLE* gshandle, WH_HANDLE* wh_handle) {
  whgs_interim_hook_t hook = whgsinterim_hook.load();
  return hook ? hook(gshandle, wh_handle) : 0;
}

}  // extern "C"
