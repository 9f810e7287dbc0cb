// Private helpers of the row-list code.
#pragma once

#include "ixlist.h"

// Clears the bits past the segsize-th of a bitmap of that segment size:
// bitmaps of lists keep them clear, so that counts and reads never see rows
// past the segment.
void ixcleartail(uint32_t* bitmap, hs_obsno_t segsize);

// A segment of `base` with a zeroed, loaded bitmap of `size` bytes, from the
// thread's spares (the segments of lists cleared or freed on the thread)
// when it has one of that size; null when memory is short.
IX_BITMAP_SEGMENT_R* ixnewseg(int64_t base, int32_t size);
