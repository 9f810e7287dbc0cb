// Stand-in for the part of the query rewrite engine not built yet: the
// FEEDBACK text of a statement is empty.
#include "sqlrwe.h"

void sqltext(SQL_GCB*, SQLOP*) {}
