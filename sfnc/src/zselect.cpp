// Selection of the k-th smallest of a list of doubles for ORDINAL: a
// quickselect over an index array of 32-bit positions, so the values stay
// where they are.  Each pass takes the middle element as pivot and splits
// the range three ways (below, equal to, above the pivot), so many equal
// values (missing ones, say) cost no more than distinct ones.
#include <cstdint>

#include "fnc.h"
#include "xm.h"
#include "zstr.h"

namespace {

inline void swap(int32_t* tags, long l, long u) {
  const int32_t t = tags[l];
  tags[l] = tags[u];
  tags[u] = t;
}

}  // namespace

extern "C" int zselect(const double* array, int n, int ord) {
  const long k = (long)ord - 1;
  if (n < 1 || k < 0 || k >= n) return -1;
  int32_t* tags = (int32_t*)xmalloc(XM_THREAD_POOL, (long)n * (long)sizeof(int32_t), 0);
  if (!tags) return -2;
  for (int i = 0; i < n; ++i) tags[i] = i;
  long lo = 0, hi = (long)n - 1;
  int pos = -1;
  while (pos < 0) {
    if (lo >= hi) {
      pos = tags[k];
      break;
    }
    swap(tags, lo, lo + (hi - lo) / 2);
    const double pivot = array[tags[lo]];
    // [lo, lt) below the pivot, [lt, i) equal, (gt, hi] above.
    long lt = lo, i = lo + 1, gt = hi;
    while (i <= gt) {
      const int c = zcomoff(&array[tags[i]], &pivot, -8, 0);
      if (c < 0) {
        swap(tags, lt++, i++);
      } else if (c > 0) {
        swap(tags, i, gt--);
      } else {
        ++i;
      }
    }
    if (k < lt)
      hi = lt - 1;
    else if (k > gt)
      lo = gt + 1;
    else
      pos = tags[k];
  }
  xmfree(XM_THREAD_POOL, tags, (long)n * (long)sizeof(int32_t));
  return pos;
}
