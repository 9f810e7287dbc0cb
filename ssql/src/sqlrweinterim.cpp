// Stand-ins for the query rewrite engine until it is built: no statement is
// rewritten, and the FEEDBACK text of a statement is empty.
#include "sqlrwe.h"

int32_t sqlrweinspect(SQL_GCB*, SQL_RWE**) { return 0; }
void sqltext(SQL_GCB*, SQLOP*) {}
