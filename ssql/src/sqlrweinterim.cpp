// Stand-ins for the parts of the query rewrite engine not built yet: the
// rules find nothing, and the FEEDBACK text of a statement is empty.
#include "sqlrwe.h"
#include "sqlrweg.h"

int32_t sqlrwi_ema1(SQL_GCB*, SQL_RWG** rwg) {
  *rwg = nullptr;
  return 0;
}

void sqltext(SQL_GCB*, SQLOP*) {}
