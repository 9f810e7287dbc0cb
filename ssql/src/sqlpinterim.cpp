// Stand-ins for the planner's passes that are not built yet: each does
// nothing and succeeds.

#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqxstr.h"

int32_t do_pgbcheck(SQL_GCB*) { return 0; }
int32_t sqlpbrn(SQL_GCB*) { return 0; }

int32_t do_join(SQL_GCB*, SQLOP*, sqllstf*, int32_t*, int32_t*, int32_t) { return 0; }
int32_t plan_otrj(SQL_GCB*, SQLOP*, sqllstf*, int32_t*, int32_t*, int32_t) { return 0; }
void adorn_pgb(SQL_GCB*, SQSTEP*, sqllstf*) {}

// Code generation: nothing is generated, and it succeeds.
