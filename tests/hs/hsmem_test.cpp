/*
 * Checks page-granular memory requests, the store of kept blocks and executable memory by looking
 * at addresses, contents and logged text. The module's state outlives a single test, so tests set
 * the mode through a guard object, empty the kept store before counting, and put a swapped global
 * pointer back. Sizes are written in terms of the system's page size, since requests are rounded
 * up to whole pages. Blocks are given back with the size they were asked for.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "hs.h"
#include "hsmem.h"
#include "testkit.h"

namespace hsmem_test {

long PageSize() { return sysconf(_SC_PAGESIZE); }

// The texts of log lines, each without its prefix "<stamp>(<pid>) <tag>- ".
std::string LogTexts(const std::string& log) {
  // Stamp and process id differ from run to run, so they are cut off before comparing. A line
  // without the prefix adds nothing to the result.
  std::string texts;
  size_t at = 0;
  while (at < log.size()) {
    size_t eol = log.find('\n', at);
    // A last line without a newline ends at its final character, so the substr below still
    // includes that character.
    if (eol == std::string::npos) eol = log.size() - 1;
    size_t pid = log.find(") ", at);
    // Searching from the process id on keeps a dash in the stamp from being taken for the
    // separator; the bound by eol keeps a match in a later line out.
    size_t dash = pid < eol ? log.find("- ", pid) : std::string::npos;
    if (dash < eol) texts += log.substr(dash + 2, eol + 1 - (dash + 2));
    at = eol + 1;
  }
  return texts;
}

// Sets the page-memory mode for one test and has it read again afterwards.
struct Mode {
  explicit Mode(int mode) { hsmemsetmode(mode); }
  // Runs also when an ASSERT leaves the test early, so no mode carries over into the next test.
  ~Mode() { hsmemsetmode(-1); }
};

TEST(HsMem, StartHangsInHostSupportBlock) {
  HS_GCB* saved = HSGCB;
  HS_GCB local{};
  // A local block stands in so that the hook-up can be seen. It dies with this test, so HSGCB has
  // to be put back; the checks between are EXPECTs, which do not return early.
  HSGCB = &local;
  hsmemgcb_t* gcb = hsmeminit();
  EXPECT_EQ(gcb, &HSMEMGCB);
  EXPECT_EQ(local.hsmemgcb, &HSMEMGCB);
  EXPECT_EQ(gcb->inited, 1);
  // The field holds the page size less one, 4095 for pages of 4096 bytes.
  EXPECT_EQ(gcb->pagesize, PageSize() - 1);
  EXPECT_EQ(hsmeminit(), gcb);
  HSGCB = saved;
}

TEST(HsMem, ModeIsUnknownUntilTheFirstRequest) {
  Mode unread(-1);
  // Asking does not settle the mode; the first hshimalloc does, as the answer 1 further down
  // shows.
  EXPECT_EQ(hshimemenabled(), 0);
  // No option block: mappings.
  void* p = hshimalloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(hshimemenabled(), 1);
  EXPECT_EQ(HSMEMGCB.himemenable, 1);
  hshifree(p, 100);
}

TEST(HsMem, ModeZeroUsesTheHeap) {
  Mode heap(0);
  testkit::CaptureStdout out;
  char* p = static_cast<char*>(hshimalloc(10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(hshimemenabled(), 0);
  // malloc_usable_size may be called only on a heap pointer, so this holds for mode 0 alone.
  EXPECT_GE(malloc_usable_size(p), 10u);  // a heap block
  memset(p, 1, 10);
  hshifree(p, 10);
  EXPECT_EQ(out.Finish(), "");
}

TEST(HsMem, OneByteMapsAWholePage) {
  Mode mapped(1);
  testkit::CaptureStdout out;
  char* p = static_cast<char*>(hshimalloc(1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % PageSize(), 0u);
  // Only one byte was asked for, yet the last byte of the page is readable, zero and writable.
  EXPECT_EQ(p[PageSize() - 1], 0);
  p[PageSize() - 1] = 1;
  hshifree(p, 1);
  EXPECT_EQ(out.Finish(), "") << "mode 1 does not log";
}

TEST(HsMem, ModeTwoLogsEveryMapAndUnmap) {
  Mode logged(2);
  testkit::CaptureStdout out;
  void* a = hshimalloc(1);
  // One byte over a page rounds up to two, so 4097 becomes 8192 with 4096-byte pages. The log
  // shows rounded sizes for both mapping and unmapping.
  void* b = hshimalloc(PageSize() + 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  hshifree(a, 1);
  hshifree(b, PageSize() + 1);
  std::string text = out.Finish();
  char expect[512];
  snprintf(expect, sizeof expect,
           "hshimalloc: maddr=0x%lx msize=%ld\n"
           "hshimalloc: maddr=0x%lx msize=%ld\n"
           "hshifree: maddr=0x%lx msize=%ld\n"
           "hshifree: maddr=0x%lx msize=%ld\n",
           (unsigned long)a, PageSize(), (unsigned long)b, 2 * PageSize(), (unsigned long)a, PageSize(),
           (unsigned long)b, 2 * PageSize());
  // Each line behind the log prefix "<date> <time>:(<pid>) <tag>- ".
  EXPECT_EQ(LogTexts(text), expect) << text;
}

TEST(HsMem, RefusedMappingIsNullAndLoggedInModeTwo) {
  Mode logged(2);
  testkit::CaptureStdout out;
  // 2^62 bytes exceed the address space, so the system refuses. The size is already a multiple of
  // the page, so the log shows it unchanged; the error number after it is left open.
  EXPECT_EQ(hshimalloc((size_t)1 << 62), nullptr);
  std::string text = out.Finish();
  EXPECT_NE(text.find("hshimalloc: allocation failed: msize=4611686018427387904 error="), std::string::npos)
      << text;
}

TEST(HsMem, ModeAboveTwoActsAsOne) {
  Mode other(7);
  testkit::CaptureStdout out;
  EXPECT_EQ(hshimemenabled(), 1);
  void* p = hshimalloc(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % PageSize(), 0u);
  hshifree(p, 1);
  EXPECT_EQ(out.Finish(), "");
}

TEST(HsMem, TermThenFirstUseStartsAgain) {
  hsmeminit();
  hsmemterm(&HSMEMGCB);
  EXPECT_EQ(HSMEMGCB.inited, 0);
  // Ending the block also forgets the mode, so the answer is 0 until the request below starts
  // everything again.
  EXPECT_EQ(hshimemenabled(), 0);
  void* p = hshimalloc(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(HSMEMGCB.inited, 1);
  hshifree(p, 1);
}

TEST(HsKeep, BlocksGivenBackServeTheNextRequestOfTheSameSize) {
  const size_t page = (size_t)PageSize();
  // The kept blocks are shared by the whole process, so counting starts from an empty store.
  hskeepdrop();
  ASSERT_EQ(hskeepheld(), 0u);
  // A block is handed out again for any request of its page-rounded size,
  // with the contents it was given back with.
  char* a = static_cast<char*>(hskeepget(2 * page + 1));
  ASSERT_NE(a, nullptr);
  // 2 * page + 1 rounds up to three pages, so this is the last byte of the block.
  a[3 * page - 1] = 'k';
  hskeepput(a, 2 * page + 1);
  EXPECT_EQ(hskeepheld(), 3 * page);
  char* b = static_cast<char*>(hskeepget(3 * page));
  EXPECT_EQ(b, a);
  // Kept blocks are not cleared, so a caller cannot count on zeros from hskeepget.
  EXPECT_EQ(b[3 * page - 1], 'k');
  EXPECT_EQ(hskeepheld(), 0u);
  // Another size gets a block of its own; the kept one stays.
  hskeepput(b, 3 * page);
  char* c = static_cast<char*>(hskeepget(page));
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a);
  EXPECT_EQ(hskeepheld(), 3 * page);
  hskeepput(c, page);
  EXPECT_EQ(hskeepheld(), 4 * page);
  hskeepdrop();
  EXPECT_EQ(hskeepheld(), 0u);
}

TEST(HsKeep, TheOldestGoBeyondTheBlockLimit) {
  const size_t page = (size_t)PageSize();
  hskeepdrop();
  const int n = kHsKeepBlocks + 8;
  void* blocks[kHsKeepBlocks + 8];
  // Every block is taken before one is given back; otherwise the same block would be handed out
  // again and again.
  for (int i = 0; i < n; i++) ASSERT_NE(blocks[i] = hskeepget(page), nullptr);
  for (int i = 0; i < n; i++) hskeepput(blocks[i], page);
  // Of the limit plus 8 given back, the first 8 have been let go.
  EXPECT_EQ(hskeepheld(), (size_t)kHsKeepBlocks * page);
  // The newest come back first.
  EXPECT_EQ(hskeepget(page), blocks[n - 1]);
  hskeepput(blocks[n - 1], page);
  hskeepdrop();
  EXPECT_EQ(hskeepheld(), 0u);
}

TEST(HsMemDeath, TermOfAForeignBlockAborts) {
  // In this style the child process starts the test program afresh instead of continuing from a
  // bare fork, which matters when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto foreign = [] {
    // EXPECT_DEATH matches the child's standard error, so standard output is pointed there. This
    // happens in the child only.
    dup2(2, 1);  // the log line goes to standard output
    hsmemgcb_t other{};
    hsmemterm(&other);
  };
  EXPECT_DEATH(foreign(), "Aborting from invalid hsmemterm request\n");
}

TEST(HsCodeMem, ExecutableMemoryRunsCode) {
  int zeroed = 0;
  unsigned char* code = static_cast<unsigned char*>(hscgmalloc(100, &zeroed));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(zeroed, 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(code) % PageSize(), 0u);
  // The zeroed flag covers the whole page, not just the 100 bytes asked for.
  for (long i = 0; i < PageSize(); i++) ASSERT_EQ(code[i], 0) << i;
  const unsigned char ret42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 42; ret
  memcpy(code, ret42, sizeof ret42);
  using Fn = int (*)();
  // Where memory is not writable and executable at once, the code may run only after hscgmkexec.
  if (hscgrwx()) {
    EXPECT_EQ(reinterpret_cast<Fn>(code)(), 42);
  }
  ASSERT_EQ(hscgmkexec(code, sizeof ret42), 0);
  EXPECT_EQ(reinterpret_cast<Fn>(code)(), 42);
  // Writable again for patching: mov eax, 7.
  ASSERT_EQ(hscgmkwrite(code, sizeof ret42), 0);
  // Byte 1 is the low byte of the little-endian operand, so 42 becomes 7 and the opcode stays.
  code[1] = 7;
  ASSERT_EQ(hscgmkexec(code, sizeof ret42), 0);
  EXPECT_EQ(reinterpret_cast<Fn>(code)(), 7);
  hscgfree(code, 100);
}

}  // namespace hsmem_test
