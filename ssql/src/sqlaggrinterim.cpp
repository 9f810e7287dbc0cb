// Stand-ins for the aggregate and subquery passes and the evaluation-list
// services until they are built: each leaves the tree as it is.
#include "sqldfrint.h"
#include "sqlsem.h"

void sqlaggr(SQL_GCB*) {}

void sqlsubq(SQL_GCB* gcb) { gcb->subq = nullptr; }

void dfr_sym(SQL_GCB*, SQLOP*, int32_t, int32_t, int32_t) {}
void dfr_eval(SQL_GCB*, SQLOP*, SQLOP*, SQLOP**, int32_t, int32_t) {}
void dfr_expr(SQL_GCB*, SQLOP*, SQLOP*, SQLSYM*, int32_t) {}
void dfr_temp(SQL_GCB*, SQLOP*, SQLOP*, double, SQLOP*, int32_t) {}
void dfr_copyobj(SQL_GCB*, SQLOP*) {}
void dfr_cloneobj(SQL_GCB*, SQLOP*, SQLOP*) {}
