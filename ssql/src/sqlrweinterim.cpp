// Stand-ins for the parts of the query rewrite engine not built yet: the
// rules find nothing, the FEEDBACK text of a statement is empty, and groups
// have no node fixups.
#include "sqlrwe.h"
#include "sqlrweg.h"

int32_t sqlrwi_insel(SQL_GCB*, SQL_RWG** rwg) {
  *rwg = nullptr;
  return 0;
}
int32_t sqlrwi_exsel(SQL_GCB*, SQL_RWG** rwg) {
  *rwg = nullptr;
  return 0;
}
int32_t sqlrwi_ema1(SQL_GCB*, SQL_RWG** rwg) {
  *rwg = nullptr;
  return 0;
}

// Nothing is on a group's fixup list yet.
int32_t sqlrwe_dofixups(SQL_RWESG*, HS_LIST* fixups, SQL_RWEFIXUP*) {
  return hslempty(fixups) ? 0 : SQL_RWE_RC_INVALID;
}
void sqlrwe_delfixups(SQL_RWESG*, HS_LIST* fixups) { hslinit(fixups); }
