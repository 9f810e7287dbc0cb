// Stand-in for the FILEREF statement until the executor's file references
// are built: it does nothing and succeeds.
#include "sqlgcb.h"
#include "sqxstr.h"

int32_t sqxfilr(SQL_GCB*) { return 0; }
