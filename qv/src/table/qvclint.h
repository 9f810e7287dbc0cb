// What the cluster requests keep to themselves and their tests: the size
// of a member scan's buffer and the test's view of a modify.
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

// The points of a modify that a test may watch (and make fail), called on
// the client thread: before the scan thread of member `member` is started
// (a non-zero answer is taken as the thread library's error number: the
// start fails), after that thread has been joined, and before the cluster
// is made again (a negative answer fails the creation with that status;
// `member` is 0 for the new cluster, 1 for the restore of the old one).
enum class Probe { kStart, kJoined, kCreate };
typedef int32_t (*ProbeFn)(Probe what, int32_t member);
// Null outside tests.
extern ProbeFn probe;

}  // namespace qvcl
