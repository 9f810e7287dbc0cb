// Stand-in for the pass-through layer until it is built: no CONNECTION TO
// node is rewritten, and the pre-pass goes on as with a rewritten one;
// the table pass leaves a CONNECTION TO query undescribed, so none of its
// columns is found; closing a pass-through table does nothing.
#include "sqp.h"

int sqprsem(SQL_GCB*, SQLOP*) { return 1; }
void sqprslv(SQL_GCB*, SQLOP*) {}
void sqpclos(SQL_GCB*, SQPTABLE*) {}
