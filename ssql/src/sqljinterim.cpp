// Stand-ins for the services of the join strategies that the planner
// calls, until they are built: the star join has no strategy driver yet,
// so every star join is declined (but under a test's stand-in driver).
#include <atomic>

#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqlstarint.h"

namespace {
std::atomic<vv_thrrtn_t> gStarDrv{nullptr};
}  // namespace

// No strategy has a driver, but the one a test hands in.
void sqlstartest(vv_thrrtn_t drv) { gStarDrv.store(drv, std::memory_order_relaxed); }
vv_thrrtn_t sqlstardrv(sqss_strategy_t) { return gStarDrv.load(std::memory_order_relaxed); }
