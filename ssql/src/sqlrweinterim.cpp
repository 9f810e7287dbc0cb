// Stand-ins for the query rewrite engine until it is built: no statement is
// rewritten, the FEEDBACK text of a statement is empty, and groups have no
// node fixups.
#include "sqlrwe.h"
#include "sqlrweg.h"

int32_t sqlrweinspect(SQL_GCB*, SQL_RWE**) { return 0; }
void sqltext(SQL_GCB*, SQLOP*) {}

// Node fixups are not made yet: nothing is on a group's list.

int32_t sqlrwe_dofixups(SQL_RWESG*, HS_LIST* fixups, SQL_RWEFIXUP*) {
  return hslempty(fixups) ? 0 : SQL_RWE_RC_INVALID;
}
void sqlrwe_delfixups(SQL_RWESG*, HS_LIST* fixups) { hslinit(fixups); }
