// Stand-ins for the services of the join strategies and the parallel
// group-select that the planner calls, until they are built: no join is
// taken as a star join, and a group-select handle has no information.
#include "sqlplnint.h"

int32_t sqlstarjoinprep(SQL_GCB*, SQLOP*, int32_t* accepted) {
  *accepted = 0;
  return 0;
}

void* SQLpgb_getinfo(void*, int32_t) { return nullptr; }

// The sources of a parallel join are not printed.
void SQLpllj_src(SQLOP*, int32_t, int32_t) {}

// No parallel join is offered.
int32_t SQLpllj_check(SQL_GCB*, SQLOP*, void** newpllj) {
  *newpllj = nullptr;
  return 0;
}
int32_t SQLpllj_prep(SQL_GCB*, SQLOP*) { return 0; }
