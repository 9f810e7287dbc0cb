// Stand-ins for the planner's passes that are not built yet: each does
// nothing and succeeds.

#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqxstr.h"

int32_t do_pgbcheck(SQL_GCB*) { return 0; }

int32_t do_setop(SQL_GCB*, SQLOP*, sqllstf*) { return 0; }
int32_t do_join(SQL_GCB*, SQLOP*, sqllstf*, int32_t*, int32_t*, int32_t) { return 0; }
int32_t plan_otrj(SQL_GCB*, SQLOP*, sqllstf*, int32_t*, int32_t*, int32_t) { return 0; }
int32_t rmdetected(SQL_GCB*, SQLOP*, int32_t* refs_sfnc) {
  *refs_sfnc = 0;
  return 0;
}
int32_t do_aggr(SQL_GCB*, SQLOP*, sqllstf*) { return 0; }
int32_t do_anyall(SQL_GCB*, SQLOP*, SQLOP*) { return 0; }
// Only the subquery's step record, with the enclosing subquery step.
int32_t do_subcall(SQL_GCB* gcb, SQLOP* step, SQSTEP* outer, sqllstf*) {
  sqxstep(gcb, step)->subq = outer;
  return 0;
}
void adorn_pgb(SQL_GCB*, SQSTEP*, sqllstf*) {}

// Code generation: nothing is generated, and it succeeds.
