// Code memory given back is kept for the next code of its size: no mapping
// and unmapping each time a statement compiles a move again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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

// The mapping of /proc/self/maps that holds addr: its bounds and its
// permissions ("rw-p", "r-xp", "---p"); an empty permission when none does.
struct Mapping {
  uintptr_t start = 0, end = 0;
  std::string perms;
};

Mapping MappingOf(const void* addr) {
  Mapping m;
  FILE* f = fopen("/proc/self/maps", "r");
  if (!f) return m;
  char line[512];
  const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  while (fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) != 3) continue;
    if (a >= lo && a < hi) {
      m = {lo, hi, perms};
      break;
    }
  }
  fclose(f);
  return m;
}

// Every block of code memory is a mapping of its own between inaccessible
// guard pages, read-write and then read-execute as a whole: switching it
// never cuts a mapping it shares with other memory, and blocks of one page
// and of several, made one after the other, never continue one another.
// Routines in many blocks, some given back and made again in the kept
// ones, all run, the last page of a large block too.
TEST(HsCodeMem, EveryBlockIsAMappingOfItsOwn) {
  hscgdrop();
  const size_t sizes[] = {Page(), 3 * Page(), 100, 2 * Page() + 1};
  struct Block {
    unsigned char* p;
    size_t size;  // page-rounded
  };
  std::vector<Block> blocks;
  for (int i = 0; i < 40; i++) {
    size_t n = sizes[i % 4];
    size_t rounded = (n + Page() - 1) / Page() * Page();
    auto* p = static_cast<unsigned char*>(hscgmalloc(n, nullptr));
    ASSERT_NE(p, nullptr);
    blocks.push_back({p, rounded});
  }
  auto check = [](const Block& b, const char* perms) {
    Mapping m = MappingOf(b.p);
    EXPECT_EQ(m.start, reinterpret_cast<uintptr_t>(b.p));
    EXPECT_EQ(m.end, reinterpret_cast<uintptr_t>(b.p) + b.size);
    EXPECT_EQ(m.perms, perms);
    EXPECT_EQ(MappingOf(b.p - 1).perms, "---p");
    EXPECT_EQ(MappingOf(b.p + b.size).perms, "---p");
  };
  // "mov eax, v; ret" written at `at`, the whole block switched, then run.
  auto run = [](const Block& b, unsigned char* at, unsigned char v) {
    const unsigned char code[] = {0xB8, v, 0x00, 0x00, 0x00, 0xC3};
    memcpy(at, code, sizeof code);
    if (hscgmkexec(b.p, b.size) != 0) return -1;
    return reinterpret_cast<Fn>(at)();
  };
  for (const Block& b : blocks) check(b, "rw-p");
  for (size_t i = 0; i < blocks.size(); i++) {
    const Block& b = blocks[i];
    // The routine at the start of the block, or in its last page.
    unsigned char* at = i % 2 ? b.p + b.size - 16 : b.p;
    EXPECT_EQ(run(b, at, (unsigned char)i), (int)i) << i;
    check(b, "r-xp");
  }
  // Every other block back and made again: the kept blocks come back
  // writable, and new routines in them run.
  for (size_t i = 0; i < blocks.size(); i += 2) hscgfree(blocks[i].p, blocks[i].size);
  for (size_t i = 0; i < blocks.size(); i += 2) {
    auto* p = static_cast<unsigned char*>(hscgmalloc(blocks[i].size, nullptr));
    ASSERT_NE(p, nullptr);
    blocks[i].p = p;
    check(blocks[i], "rw-p");
    EXPECT_EQ(run(blocks[i], p + blocks[i].size - 8, (unsigned char)(100 + i)), (int)(100 + i)) << i;
    check(blocks[i], "r-xp");
  }
  for (size_t i = 1; i < blocks.size(); i += 2) {
    // Read-execute again after a switch back for patching.
    ASSERT_EQ(hscgmkwrite(blocks[i].p, blocks[i].size), 0);
    check(blocks[i], "rw-p");
    EXPECT_EQ(run(blocks[i], blocks[i].p, (unsigned char)(200 + i)), (int)(200 + i)) << i;
    check(blocks[i], "r-xp");
  }
  for (const Block& b : blocks) hscgfree(b.p, b.size);
  hscgdrop();
  // Given back to the system with their guards.
  for (const Block& b : blocks) {
    EXPECT_EQ(MappingOf(b.p).perms, "") << "still mapped";
    EXPECT_EQ(MappingOf(b.p - 1).perms, "") << "guard still mapped";
  }
}

}  // namespace hscgkeep_test
