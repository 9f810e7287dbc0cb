// A test program whose file is not marked as running threads, with one test
// that starts a thread: built only outside the ThreadSanitizer build, its
// run must fail and name that test (tests/CMakeLists.txt,
// expect_unmarked.cmake); the test that starts none passes alone.
#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Unmarked, StartsAThread) {
  int seen = 0;
  std::thread t([&] { seen = 1; });
  t.join();
  EXPECT_EQ(seen, 1);
}

TEST(Unmarked, StartsNoThread) { EXPECT_EQ(1 + 1, 2); }

}  // namespace
