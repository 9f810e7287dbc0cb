// The sync of access-control tables as their cursor uses it (daacl.h).
#pragma once

#include "daacl.h"
#include "dacur.h"

// Begins a sync (DA_FDSYNCWR or DA_FDSYNCRD) as daaclkm does.
hs_int32_t daacbegin(DA_FIDP* fid, int32_t cmd);
// Ends it: the end request (storing the change stamp of a write sync when
// stamp is set; a sync under which nothing was written ends without), the
// lock, the exit hook.  Returns the end request's status.
hs_int32_t daacend(DA_FIDP* fid, bool stamp);
// The cursor keeps the table after its call returns.
void daackeep(DA_FIDP* fid, void* cursor);
// The cursor's next call takes its kept table back: 0, or 0x80000220 when
// the keep was taken over meanwhile (the cursor then has nothing), or the
// failure of the exit hook (after which the table is given back).
hs_int32_t daacresume(DA_FIDP* fid, void* cursor);
