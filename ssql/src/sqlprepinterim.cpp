// Stand-ins for the deferral pass and the sort sources until they are
// merged: the tree stays as it is, and no sort is handed to a table engine.
#include "sqlprepinterim.h"

void sqldfr(SQL_GCB*) {}
int32_t sqlsortsrc(SQL_GCB*) { return 0; }
