// Private helpers of the host file layer shared by its source files.
#pragma once

#include "hx.h"

namespace hxint {

// The calling thread's block with its lock taken, or null (no lock).
void Unlock(HX_GCB* g);
// The base method's pool of the block.
XMPOOL* Pool(HX_GCB* g);
// The record of a handle (the lock held), or null for a handle out of
// range or an empty slot.
HX_FCB* Fcb(HX_GCB* g, int32_t fh);
// Reopens a reclaimed record at its saved position, reclaiming other
// files while the process is out of descriptors (the lock held): 0 or the
// error number.
int32_t ReopenLocked(HX_GCB* g, HX_FCB* f);
// Closes the descriptors parked for the lock on file (dev, ino) (the lock
// held).
void ClosePark(HX_GCB* g, int64_t dev, int64_t ino);
// Gives the handle's descriptor for one use: reopens a reclaimed file and
// marks the record busy (the lock is taken and released here).  0 with the
// descriptor and record, or an error number.
int32_t Use(HX_GCB* g, int32_t fh, int32_t* fd, HX_FCB** fcb);
// Ends the use that Use began.
void Done(HX_GCB* g, HX_FCB* fcb);

}  // namespace hxint
