// Code memory given back is kept for the next code of its size: no mapping
// and unmapping each time a statement compiles a move again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hsmem.h"

namespace hscgkeep_test {

size_t Page() { return (size_t)sysconf(_SC_PAGESIZE); }

using Fn = int (*)();

// Writes "mov eax, v; ret" and runs it read-execute.
int RunCode(unsigned char* code, unsigned char v) {
  const unsigned char ret[] = {0xB8, v, 0x00, 0x00, 0x00, 0xC3};
  memcpy(code, ret, sizeof ret);
  if (hscgmkexec(code, sizeof ret) != 0) return -1;
  return reinterpret_cast<Fn>(code)();
}

bool AllZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i] != 0) return false;
  return true;
}

TEST(HsCodeKeep, FreedCodeComesBackForItsSizeWritableAndZeroed) {
  hscgdrop();
  ASSERT_EQ(hscgheld(), 0u);
  const size_t n = 3 * Page();
  int zeroed = 0;
  auto* a = static_cast<unsigned char*>(hscgmalloc(n, &zeroed));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(RunCode(a, 42), 42);
  hscgfree(a, n);  // freed while read-execute
  EXPECT_EQ(hscgheld(), n);

  // Another size: a new mapping; the kept block stays.
  auto* other = static_cast<unsigned char*>(hscgmalloc(Page(), nullptr));
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, a);
  EXPECT_EQ(hscgheld(), n);

  // The same page-rounded size: the kept block, cleared and writable.
  zeroed = 0;
  auto* b = static_cast<unsigned char*>(hscgmalloc(n - 100, &zeroed));
  EXPECT_EQ(b, a);
  EXPECT_EQ(zeroed, 1);
  EXPECT_TRUE(AllZero(b, n));
  EXPECT_EQ(hscgheld(), 0u);
  EXPECT_EQ(RunCode(b, 7), 7);

  hscgfree(b, n);
  hscgfree(other, Page());
  EXPECT_EQ(hscgheld(), n + Page());
  hscgdrop();
  EXPECT_EQ(hscgheld(), 0u);
}

TEST(HsCodeKeep, BeyondTheLimitsCodeGoesBackToTheSystem) {
  hscgdrop();
  // More blocks than are kept: the rest are unmapped.
  std::vector<void*> blocks;
  for (int i = 0; i < kHsCodeKeepBlocks + 3; i++) {
    void* p = hscgmalloc(Page(), nullptr);
    ASSERT_NE(p, nullptr);
    blocks.push_back(p);
  }
  for (void* p : blocks) hscgfree(p, Page());
  EXPECT_EQ(hscgheld(), (size_t)kHsCodeKeepBlocks * Page());
  hscgdrop();

  // A block larger than all that is kept is never kept.
  void* big = hscgmalloc(kHsCodeKeepBytes + Page(), nullptr);
  ASSERT_NE(big, nullptr);
  hscgfree(big, kHsCodeKeepBytes + Page());
  EXPECT_EQ(hscgheld(), 0u);

  // Blocks up to the byte limit: the one beyond it is unmapped.
  const size_t quarter = kHsCodeKeepBytes / 4;
  blocks.clear();
  for (int i = 0; i < 5; i++) blocks.push_back(hscgmalloc(quarter, nullptr));
  for (void* p : blocks) hscgfree(p, quarter);
  EXPECT_EQ(hscgheld(), kHsCodeKeepBytes);
  hscgdrop();
}

}  // namespace hscgkeep_test
