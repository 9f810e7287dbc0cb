// Stand-in for the pass-through layer until it is built: no CONNECTION TO
// node is rewritten, and the pre-pass goes on as with a rewritten one.
#include "sqp.h"

int sqprsem(SQL_GCB*, SQLOP*) { return 1; }
