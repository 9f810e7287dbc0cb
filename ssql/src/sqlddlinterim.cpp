// Stand-ins for the definition statements until they are built: each one
// does nothing and succeeds.
#include "sqlddl.h"

int32_t sqlcrea(SQL_GCB*) { return 0; }
void sqldrop(SQL_GCB*) {}
void sqldesc(SQL_GCB*) {}
