// Private helpers of the row-list code.
#pragma once

#include "ixlist.h"

// Clears the bits past the segsize-th of a bitmap of that segment size:
// bitmaps of lists keep them clear, so that counts and reads never see rows
// past the segment.
void ixcleartail(uint32_t* bitmap, hs_obsno_t segsize);
