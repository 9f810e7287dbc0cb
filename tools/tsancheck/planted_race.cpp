// A test program with a planted data race: two threads add to a global
// counter without a lock.  Built only for the thread checks; its run under
// ThreadSanitizer must fail (tests/CMakeLists.txt, expect_race.cmake).
#include <gtest/gtest.h>
#include <pthread.h>

namespace {

long gCounter = 0;  // the race: no lock, no atomic

void* AddMany(void*) {
  for (int i = 0; i < 100000; ++i) gCounter = gCounter + 1;
  return nullptr;
}

TEST(PlantedRace, TwoThreadsShareACounter) {
  pthread_t a, b;
  ASSERT_EQ(pthread_create(&a, nullptr, AddMany, nullptr), 0);
  ASSERT_EQ(pthread_create(&b, nullptr, AddMany, nullptr), 0);
  pthread_join(a, nullptr);
  pthread_join(b, nullptr);
  EXPECT_GT(gCounter, 0);
}

}  // namespace
