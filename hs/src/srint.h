// Private to the sort library: the option and memory helpers that the
// sort, the merge and the parallel sort share.
#pragma once

#include <cstddef>

// The largest memory one request takes when SORTSIZE is not set: a quarter
// of the physical memory.
size_t SrPhysCap();
