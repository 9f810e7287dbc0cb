// Stand-ins for the services of the join strategies that the planner
// calls, until they are built: no join is taken as a star join.
#include "sqlgcb.h"
#include "sqlplnint.h"

int32_t sqlstarjoinprep(SQL_GCB*, SQLOP*, int32_t* accepted) {
  *accepted = 0;
  return 0;
}
