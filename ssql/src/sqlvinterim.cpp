// Stand-in for the stored views until the view subsystem is built: no
// member is a view, so every table reference is opened as a table.
#include "sqlrslv.h"

int32_t sqlvin(SQL_GCB*, SQLOP*, SQLDS*, XMPOOL*, void**, int32_t) { return SQL_RC_NOTVIEW; }
