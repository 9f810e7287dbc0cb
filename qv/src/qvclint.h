// What the cluster requests keep to themselves and their tests: the size
// of a member scan's buffer.
#pragma once

#include <cstdint>

#include "damdf.h"

namespace qvcl {

// The cursor size and the buffer size of the scan of a member with row
// header `x` and `blockfactor` rows per block, the buffer being about
// `maxobsbuf` bytes: a whole number of blocks, at least one row, never
// more rows than the member holds (but at least one, so that an empty
// member still gets a cursor).
struct ScanSize {
  int64_t cursize;
  int64_t bufsize;
};
ScanSize ScanBuffer(const DA_XOEHEAD* x, int32_t blockfactor, int64_t maxobsbuf);

}  // namespace qvcl
