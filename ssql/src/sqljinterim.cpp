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

// The sources of a parallel join are not printed.
void SQLpllj_src(SQLOP*, int32_t, int32_t) {}

namespace {
std::atomic<int32_t> gPlljCheck{0};
std::atomic<int32_t> gPlljPrep{0};
char gPlljToken;
}  // namespace

void sqlplljtest(int32_t check_rc, int32_t prep_rc) {
  gPlljCheck.store(check_rc, std::memory_order_relaxed);
  gPlljPrep.store(prep_rc, std::memory_order_relaxed);
}

// No parallel join is offered, but under the PLLJOIN option as the test
// hook says.
int32_t SQLpllj_check(SQL_GCB* gcb, SQLOP*, void** newpllj) {
  *newpllj = nullptr;
  if (!(gcb->opt.opt & 0x80000)) return 0;
  const int32_t rc = gPlljCheck.load(std::memory_order_relaxed);
  if (rc < 0) return rc;
  if (rc > 0) *newpllj = &gPlljToken;
  return 0;
}
int32_t SQLpllj_prep(SQL_GCB*, SQLOP*) { return gPlljPrep.load(std::memory_order_relaxed); }
