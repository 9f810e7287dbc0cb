// INTERIM: the metascan question of the WHERE planner, until metascan
// planning is in.
#include "whgs.h"

extern "C" {

std::atomic<whgs_interim_hook_t> whgsinterim_hook{nullptr};

int whgsplanmetascan(WHGS_HANDLE* gshandle, WH_HANDLE* wh_handle) {
  whgs_interim_hook_t hook = whgsinterim_hook.load();
  return hook ? hook(gshandle, wh_handle) : 0;
}

}  // extern "C"
