// The parallel sort's thread count: two to four sort threads whatever the
// processor count, fewer only when the expected rows would give a thread
// less than 8 MiB of data.
#include <gtest/gtest.h>

#include "srtest.h"

namespace srppthreads_test {

class SrThreads : public srtest::SortEnv {};

TEST_F(SrThreads, TwoToFourSortThreadsWhateverTheProcessors) {
  struct Case {
    int ncpu;
    int64_t nrecs;  // 0: no usable count
    int threads;
  };
  const Case cases[] = {
      {1, 0, 2},          {2, 0, 2},         {8, 0, 4},         {64, 0, 4},
      // 100-byte records: 40 MB of data is enough for four threads...
      {1, 400000, 2},     {2, 400000, 2},    {8, 400000, 4},    {64, 400000, 4},
      // ... 30 MB for three, 10 MB for one only.
      {64, 300000, 3},    {8, 300000, 3},    {64, 100000, 1},   {1, 100000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ncpu << " processors, " << c.nrecs << " records");
    SR_PARMS p = Parms(10, 90);
    p.nrecs = c.nrecs;
    int threads = 0;
    size_t memper = 0;
    srppplan(&p, c.ncpu, &threads, &memper);
    EXPECT_EQ(threads, c.threads);
    EXPECT_GT(memper, 0u);
  }
}

}  // namespace srppthreads_test
