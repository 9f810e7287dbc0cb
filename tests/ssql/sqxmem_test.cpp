// Paged work memory, row buffers and keyed dictionaries of a statement,
// over the test engine's byte-stream members (the dump file) and the index
// layer's temporary key files.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../ssupio/xdskit.h"
#include "../ssup/vvtest.h"
#include "hs.h"
#include "sqlgcb.h"
#include "sqxkit.h"
#include "sqxstr.h"

namespace sqxmem_test {

// Checks the work memory of one statement from the bottom up: single pages under a budget,
// dump-file slots tracked in a bitmap, row buffers that spill pages into those slots, and keyed
// dictionaries. The tests call these routines directly on the fixture's control block, and no plan
// is run. Most tests begin with Start, because the page size and page budget are settled once per
// statement. Failures are injected through the test engine's Block() or by naming a library that
// does not exist, and messages are caught with HookLines. Block(), the buffer size cap and the
// debug switch outlive a statement, so a test that changes them sets them back.
class WorkMemory : public sqxkit::Steps {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // lines below would go on with a control block that may not be there.
    ASSERT_NO_FATAL_FAILURE(sqxkit::Steps::SetUp());
    // Row buffers are given a step and no control block, so this bare record, which belongs to no
    // plan, has to carry the pointer.
    step.gcb = gcb;
    step.stepid = 7;
  }
  // A new statement with these options, its work memory started.
  void Start(int64_t bufsiz, const char* details = "") {
    // The fixture has already started a statement. It is ended first so that the page size, budget
    // and dump file of the last one do not carry over.
    sqlstt(gcb);
    ASSERT_EQ(sqlsti(gcb), 0);
    gcb->opt.bufsiz = bufsiz;
    snprintf(gcb->opt.details, sizeof gcb->opt.details, "%s", details);
    // Must come after the options are set: it reads the buffer size and the details text, and a
    // second call in the same statement does not change the page size.
    sqxmini(gcb);
  }
  SQXMEMFILE* Mf() const { return static_cast<SQXMEMFILE*>(gcb->xmemfid); }
  // Counts the dump-file slots in use, one bit each. The length of the bitmap is in bytes, so 64
  // bytes stand for 512 slots. It needs started work memory: after sqxmend the bitmap pointer is
  // null.
  int Reserved() const {
    int n = 0;
    auto* map = static_cast<const uint8_t*>(gcb->xmemused);
    for (int64_t i = 0; i < Mf()->bitmaplen; ++i) n += __builtin_popcount(map[i]);
    return n;
  }

  SQSTEP step{};
};

// Runs `body` under an abort jump buffer; the status hsabort gave, or 0.
template <class F>
int UnderAbort(F body) {
  // Each lambda has its own type and so its own copy of this static. Being static, the pointer
  // does not depend on what the jump does to locals and registers.
  static F* fn;
  fn = &body;
  jmp_buf jb;
  jmp_buf* old = nullptr;
  // -999 tells a jump buffer that could not be installed from a status given by the abort itself.
  if (hssetabort(&jb, &old) != 0) return -999;
  // Reached a second time when the body aborts, then with the abort's status. The jump runs no
  // destructors, so the body should own no objects that need them.
  int v = setjmp(jb);
  if (v == 0) (*fn)();
  // Both ways out pass here, so the earlier jump buffer is back before this frame, and jb with it,
  // goes away.
  hssetabort(old, nullptr);
  return v;
}

bool Logged(const HookLines& hook, const std::string& text) {
  for (const std::string& t : hook.Texts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

// ------------------------------------------------------------ page size

TEST_F(WorkMemory, ThePageSizeFollowsBufferSize) {
  // The effective size is 32767 or a multiple of 65535, and a page is 4 bytes less. So 1000 rises
  // to 32767 with pages of 32763, 32768 already needs 65535, and 65536 needs 131070 with pages of
  // 131066. Zero and negative sizes take 65535. A row buffer's payload is another 8 bytes smaller.
  const struct {
    int64_t bufsiz;
    int64_t page;
    int64_t effective;
  } cases[] = {{0, 65531, 65535},       {-5, 65531, 65535},       {1000, 32763, 32767},
               {32767, 32763, 32767},   {32768, 65531, 65535},    {65536, 2 * 65535 - 4, 2 * 65535},
               {100000, 2 * 65535 - 4, 2 * 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bufsiz);
    Start(c.bufsiz);
    EXPECT_EQ(sqxmsiz(gcb), c.page);
    EXPECT_EQ(gcb->opt.bufsiz, c.effective);
    EXPECT_EQ(sqxbsiz(gcb), c.page - 8);
  }
  // Fixed for the statement once set.
  Start(1000);
  gcb->opt.bufsiz = 100000;
  sqxmini(gcb);
  EXPECT_EQ(sqxmsiz(gcb), 32763);
}

TEST_F(WorkMemory, TheServerCapsBufferSize) {
  EXPECT_EQ(sqxmcap(), SQX_BUFSIZE_CAP_DEFAULT);
  Start(int64_t{1} << 40);
  EXPECT_EQ(gcb->opt.bufsiz, SQX_BUFSIZE_CAP_DEFAULT) << "a client asked for a terabyte page";
  ASSERT_EQ(sqxmcapset(100000), 0);
  Start(int64_t{1} << 40);
  // The cap limits the request and not the rounded result: 2^40 is cut to 100000, which then
  // rounds up to 131070 as in the table above, giving a page of 131066.
  EXPECT_EQ(sqxmsiz(gcb), 2 * 65535 - 4);
  Start(0);
  EXPECT_EQ(sqxmsiz(gcb), 65531) << "the default is below any cap";
  EXPECT_EQ(sqxmcapset(SQX_BUFSIZE_CAP_MIN - 1), 1);
  EXPECT_EQ(sqxmcapset(SQX_BUFSIZE_CAP_MAX + 1), 1);
  EXPECT_EQ(sqxmcap(), 100000) << "a refused cap changes nothing";
  // The cap is set without a control block and so is shared by all statements; left at 100000 it
  // would change the sizes later tests see.
  ASSERT_EQ(sqxmcapset(SQX_BUFSIZE_CAP_DEFAULT), 0);
}

// ------------------------------------------------------------ pages

TEST_F(WorkMemory, TheDetailsBudgetLimitsPagesInMemory) {
  Start(1000, "xmempages=0");
  EXPECT_EQ(sqxmem(gcb, 1, 0), nullptr);
  // The setting is found between other words of the details text. Each page taken lowers the
  // budget by one, and a null answer, not an abort, says that it is used up.
  Start(1000, "abc xmempages=2 def");
  void* a = sqxmem(gcb, 1, 0);
  void* b = sqxmem(gcb, 1, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(sqxmem(gcb, 1, 0), nullptr);
  EXPECT_EQ(sqxmfre(gcb, a), 0);
  void* c = sqxmem(gcb, 1, 0);
  ASSERT_NE(c, nullptr) << "a page given back may be taken again";
  EXPECT_EQ(sqxmem(gcb, 1, 0), nullptr);
  // The whole page proper is the caller's (page size and 8 bytes).
  memset(c, 0x5A, (size_t)sqxmsiz(gcb) + 8);
  sqxmfre(gcb, b);
  sqxmfre(gcb, c);
  Start(1000);
  // -1 stands for no limit. It must not be counted down or up, or five pages taken and returned
  // could turn it into a real budget.
  EXPECT_EQ(gcb->xmempages, -1);
  std::vector<void*> pages;
  for (int i = 0; i < 5; ++i) pages.push_back(sqxmem(gcb, 1, 0));
  for (void* p : pages) {
    ASSERT_NE(p, nullptr);
    sqxmfre(gcb, p);
  }
  EXPECT_EQ(gcb->xmempages, -1) << "an unlimited budget stays unlimited";
}

TEST_F(WorkMemory, TheSlotBitmapDoublesWhenFull) {
  Start(0);
  // Slots are handed out from 0 upwards. The first 512 fill the 64 bytes of the bitmap exactly, so
  // the next one forces the doubling to 128 bytes, or 1024 slots.
  for (int i = 0; i < 512; ++i) ASSERT_EQ(sqxmrsv(gcb), i);
  EXPECT_EQ(Mf()->bitmaplen, 64);
  EXPECT_EQ(sqxmrsv(gcb), 512);
  EXPECT_EQ(Mf()->bitmaplen, 128);
  EXPECT_EQ(Reserved(), 513) << "the old slots are kept";
  // Slot 600 lies inside the doubled bitmap but was never reserved, while 5000 and -1 lie outside
  // it. All answer 0 and leave the count alone.
  EXPECT_EQ(sqxmrls(gcb, 600, 1), 0) << "a free slot";
  EXPECT_EQ(sqxmrls(gcb, 5000, 1), 0) << "beyond the bitmap";
  EXPECT_EQ(sqxmrls(gcb, -1, 1), 0);
  EXPECT_EQ(Reserved(), 513);
  // With a last argument of 0 the call only asks whether the slot is reserved; with 1 it also
  // frees it. Hence the answers 1, 1 and then 0 for slot 5.
  EXPECT_EQ(sqxmrls(gcb, 5, 0), 1);
  EXPECT_EQ(sqxmrls(gcb, 5, 1), 1);
  EXPECT_EQ(sqxmrls(gcb, 5, 0), 0);
  EXPECT_EQ(sqxmrsv(gcb), 5) << "the lowest free slot";
}

// Pages are not zeroed (their users fill them), but every page comes with
// a clear head, the paged buffer's slot record and the count after it,
// also a page given back full of other bytes and taken again.
TEST_F(WorkMemory, APageTakenAgainComesWithAClearHead) {
  Start(1000);
  const size_t ps = (size_t)sqxmsiz(gcb);
  std::vector<char*> pages;
  for (int i = 0; i < 6; ++i) pages.push_back(static_cast<char*>(sqxmem(gcb, 1, 0)));
  for (char* p : pages) {
    ASSERT_NE(p, nullptr);
    memset(p, 0xA5, ps + 8);
  }
  // All six go back before any is taken again, so that the second round has the chance to get the
  // dirty memory.
  for (char* p : pages) sqxmfre(gcb, p);
  for (int i = 0; i < 6; ++i) {
    char* p = static_cast<char*>(sqxmem(gcb, 1, 0));
    ASSERT_NE(p, nullptr);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(p[k], 0) << i << " " << k;
    pages[(size_t)i] = p;
  }
  for (char* p : pages) sqxmfre(gcb, p);
}

TEST_F(WorkMemory, PagesGoToTheDumpFileAndBack) {
  Start(1000);
  const size_t ps = (size_t)sqxmsiz(gcb);
  char* a = static_cast<char*>(sqxmem(gcb, 1, 0));
  char* b = static_cast<char*>(sqxmem(gcb, 1, 0));
  for (size_t i = 0; i < ps; ++i) a[i] = (char)(i * 7 + 1);
  // The engine's counters are compared with their values from before, so opens and closes made
  // earlier do not matter.
  const int32_t opens = Block()->bs_opens, closes = Block()->bs_closes;
  const int32_t s1 = sqxmput(gcb, a);
  ASSERT_GE(s1, 0);
  // Overwriting the page after the save shows that slot s1 holds its own copy: the old pattern
  // must come back from the file, not from memory.
  memset(a, 'x', ps);
  const int32_t s2 = sqxmput(gcb, a);
  EXPECT_EQ(s2, s1 + 1);
  EXPECT_EQ(Block()->bs_opens, opens + 1) << "one dump file";
  // A slot starts at its number times the page size, without gaps, so slot 1 with pages of 32763
  // bytes starts at byte 32763.
  EXPECT_EQ(Block()->last_point, (int64_t)s2 * (int64_t)ps);
  ASSERT_EQ(sqxmget(gcb, b, s1), 0);
  for (size_t i = 0; i < ps; ++i) ASSERT_EQ(b[i], (char)(i * 7 + 1)) << i;
  ASSERT_EQ(sqxmget(gcb, b, s2), 0);
  EXPECT_EQ(b[0], 'x');
  sqxmend(gcb, 0);
  EXPECT_EQ(Block()->bs_closes, closes + 1) << "closed at the end";
  EXPECT_EQ(gcb->xmemused, nullptr);
}

TEST_F(WorkMemory, AnUnreservedSlotIsNotRead) {
  Start(1000);
  char* page = static_cast<char*>(sqxmem(gcb, 1, 0));
  memset(page, 'p', (size_t)sqxmsiz(gcb));
  const int32_t s = sqxmput(gcb, page);
  ASSERT_GE(s, 0);
  ASSERT_EQ(sqxmrls(gcb, s, 1), 1);
  memset(page, 'q', (size_t)sqxmsiz(gcb));
  // Four ways to be unreserved: freed again, never taken, negative, and far beyond the bitmap. The
  // first and last bytes of the page must still be 'q', since a refused read may not touch the
  // caller's page.
  for (int32_t slot : {s, s + 1, -1, 1 << 20}) {
    SCOPED_TRACE(slot);
    HookLines hook;
    EXPECT_EQ(sqxmget(gcb, page, slot), -1);
    EXPECT_TRUE(Logged(hook, "is not reserved")) << "message 456";
    EXPECT_EQ(page[0], 'q');
    EXPECT_EQ(page[sqxmsiz(gcb) - 1], 'q');
  }
}

TEST_F(WorkMemory, ADumpFileThatCannotBeOpenedAbandonsTheRequest) {
  Start(1000);
  void* page = sqxmem(gcb, 1, 0);
  xhdeflib("NOLIB   ");  // the temporary library is not there
  HookLines hook;
  SQL_GCB* g = gcb;
  // The dump file is opened by the first save, so that is where the missing library shows. The
  // save does not return an error here but aborts, which is why it runs under a jump buffer.
  EXPECT_EQ(UnderAbort([g, page] { sqxmput(g, page); }), (int)SQX_RC_DUMPOPEN);
  xhdeflib("LIBA    ");
  EXPECT_TRUE(Logged(hook, "could not be saved")) << "message 602";
  // No file block stays behind that a later end of the statement would try to close.
  EXPECT_EQ(Mf()->xcb, nullptr);
}

TEST_F(WorkMemory, TheStatementsEndClosesADumpFileLeftOpen) {
  Start(1000);
  ASSERT_GE(sqxmput(gcb, sqxmem(gcb, 1, 0)), 0);
  int32_t closes = Block()->bs_closes;
  sqlstt(gcb);
  EXPECT_EQ(Block()->bs_closes, closes + 1);
  ASSERT_EQ(sqlsti(gcb), 0);
  EXPECT_EQ(Block()->bs_closes, closes + 1) << "nothing more to close";
  // A statement started again before it was ended.
  sqxmini(gcb);
  ASSERT_GE(sqxmput(gcb, sqxmem(gcb, 1, 0)), 0);
  closes = Block()->bs_closes;
  // No sqlstt comes first: starting a statement must itself close the dump file that the previous
  // one left open.
  ASSERT_EQ(sqlsti(gcb), 0);
  EXPECT_EQ(Block()->bs_closes, closes + 1);
}

TEST_F(WorkMemory, APageTakenBeforeTheStartStartsWorkMemory) {
  Start(1000);
  sqlstt(gcb);
  ASSERT_EQ(sqlsti(gcb), 0);
  // Here 0 means not started yet, so sqxmem starts work memory itself and the budget becomes -1. A
  // 0 asked for through the details text is a real limit and gives no page.
  gcb->xmempages = 0;  // as a new control block has it
  void* page = sqxmem(gcb, 1, 0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(gcb->xmempages, -1);
  EXPECT_EQ(sqxmfre(gcb, page), 0);
}

// ------------------------------------------------------------ row buffers

// Fills a payload with the pattern of page p.
void Fill(char* payload, int64_t n, int p) {
  for (int64_t i = 0; i < n; ++i) payload[i] = (char)(p * 31 + i % 251);
}

bool Holds(const char* payload, int64_t n, int p) {
  if (!payload) return false;
  for (int64_t i = 0; i < n; ++i)
    if (payload[i] != (char)(p * 31 + i % 251)) return false;
  return true;
}

// Writes pages 1 to n, each with its pattern; false when a page was refused.
bool WritePages(SQXBCTL* ctl, int64_t size, int n, int32_t wrap, int base = 0) {
  char* p = sqxbw1(ctl, wrap);
  for (int i = 1; i <= n; ++i) {
    if (i > 1) p = sqxbwnx(ctl);
    if (!p) return false;
    Fill(p, size, base + i);
    sqxbwrt(ctl);
  }
  sqxbwfn(ctl);
  return true;
}

TEST_F(WorkMemory, AOneSlotBufferSpillsAndReadsBackEveryPage) {
  Start(1000);
  int64_t size = 0;
  SQXBCTL* ctl = sqxbini(&step, 1, &size);
  ASSERT_NE(ctl, nullptr);
  EXPECT_EQ(size, 32763 - 8);
  EXPECT_EQ(ctl->nhandle, 20);
  char* p = sqxbw1(ctl, 1);
  for (int i = 1; i <= 25; ++i) {
    if (i > 1) p = sqxbwnx(ctl);
    ASSERT_NE(p, nullptr) << i;
    // With one slot, a page is saved only when the next one is asked for. Asking for page 22 saves
    // page 21, which needs a 21st handle, so the table grows from 20 to 40; while page 21 is being
    // written 20 are still enough.
    if (i == 22) {
      EXPECT_EQ(ctl->nhandle, 40) << "page 21 was saved";
    }
    Fill(p, size, i);
    sqxbwrt(ctl);
    if (i == 21) {
      EXPECT_EQ(ctl->nhandle, 20) << "page 21 is not saved yet";
    }
  }
  EXPECT_EQ(ctl->serial, 25);
  p = sqxbr1(ctl);
  int noted = 0;
  for (int i = 1; i <= 25; ++i) {
    ASSERT_TRUE(Holds(p, size, i)) << i;
    // Noting gives the number of the current page, which sqxbpnt later takes to return to it and
    // to continue from there.
    if (i == 7) noted = sqxbnot(ctl);
    p = sqxbrnx(ctl);
  }
  EXPECT_EQ(p, nullptr) << "past the last page";
  EXPECT_EQ(noted, 7);
  EXPECT_TRUE(Holds(sqxbpnt(ctl, noted), size, 7));
  EXPECT_TRUE(Holds(sqxbrnx(ctl), size, 8)) << "reading goes on after the noted page";
  EXPECT_EQ(sqxbpnt(ctl, 26), nullptr);
  EXPECT_EQ(sqxbpnt(ctl, 0), nullptr);
  EXPECT_EQ(sqxbpnt(ctl, -3), nullptr);
  const int reserved = Reserved();
  // Writing saved pages 1 to 24. Page 25 got its slot when reading page 1 pushed it out of memory.
  EXPECT_EQ(reserved, 25);
  sqxbtrm(ctl);
  EXPECT_EQ(Reserved(), 0) << "every slot of the buffer is freed";
}

TEST_F(WorkMemory, ABufferWithoutWrapEndsWhenItsSlotsAreFull) {
  Start(1000);
  int64_t size = 0;
  SQXBCTL* ctl = sqxbini(&step, 3, &size);
  EXPECT_TRUE(WritePages(ctl, size, 3, 0));
  // Without wrapping a slot is never reused for a later page, so the writer gets null and the
  // three pages stay in memory, with no dump file opened.
  EXPECT_EQ(sqxbwnx(ctl), nullptr) << "a fourth page";
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(Holds(sqxbpnt(ctl, i), size, i)) << i;
  EXPECT_EQ(Mf()->xcb, nullptr) << "nothing spilled";
  sqxbtrm(ctl);
}

TEST_F(WorkMemory, NoSecondPageFromTheBudgetShrinksTheBuffer) {
  Start(1000, "xmempages=2");
  int64_t size = 0;
  SQXBCTL* ctl = sqxbini(&step, 5, &size);
  // Five slots are asked for but the budget pays for two, so page 3 is refused and maxx drops to
  // 2. The same buffer then holds six pages once wrapping lets those two slots be reused.
  EXPECT_FALSE(WritePages(ctl, size, 3, 0)) << "two pages from the budget";
  EXPECT_EQ(ctl->maxx, 2);
  EXPECT_TRUE(WritePages(ctl, size, 6, 1)) << "with wrapping the two slots spill";
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(Holds(sqxbpnt(ctl, i), size, i)) << i;
  sqxbtrm(ctl);
  EXPECT_EQ(gcb->xmempages, 2) << "every page given back";
}

TEST_F(WorkMemory, ReadingAnEmptyBufferOrTheCurrentPage) {
  Start(1000);
  int64_t size = 0;
  SQXBCTL* ctl = sqxbini(&step, 1, &size);
  // Page 1 is handed out but never marked with sqxbwrt, so for the reader the buffer is still
  // empty.
  sqxbw1(ctl, 1);
  EXPECT_EQ(sqxbr1(ctl), nullptr) << "nothing marked written";
  ASSERT_TRUE(WritePages(ctl, size, 3, 1));
  EXPECT_EQ(sqxbpnt(ctl, 4), nullptr);
  // The current page answers without I/O: reads fail now.
  Block()->fail_bsread = TSTENG_RC_SHORT;
  EXPECT_TRUE(Holds(sqxbpnt(ctl, 3), size, 3));
  Block()->fail_bsread = 0;
  sqxbtrm(ctl);
}

TEST_F(WorkMemory, ARewriteFromPageOneReusesTheSavedSlots) {
  Start(1000);
  int64_t size = 0;
  SQXBCTL* ctl = sqxbini(&step, 1, &size);
  ASSERT_TRUE(WritePages(ctl, size, 4, 1));
  const int reserved = Reserved();
  // Handle i belongs to page i + 1. Pages 1 to 3 have been saved and page 4 is still in the only
  // slot, so three handles are compared.
  std::vector<int32_t> before(ctl->handles, ctl->handles + 3);
  ASSERT_TRUE(WritePages(ctl, size, 4, 1, 100));
  // The old page 4 is dropped and not saved when writing restarts; a save would have taken one
  // more slot.
  EXPECT_EQ(Reserved(), reserved);
  EXPECT_EQ(std::vector<int32_t>(ctl->handles, ctl->handles + 3), before);
  char* p = sqxbr1(ctl);
  for (int i = 1; i <= 4; ++i, p = sqxbrnx(ctl)) EXPECT_TRUE(Holds(p, size, 100 + i)) << i;
  sqxbtrm(ctl);
}

TEST_F(WorkMemory, AFailedSaveOrReadAnswersNoneAndLosesNothing) {
  Start(1000);
  int64_t size = 0;
  SQXBCTL* ctl = sqxbini(&step, 1, &size);
  ASSERT_TRUE(WritePages(ctl, size, 2, 1));  // page 1 saved, page 2 in memory
  {
    HookLines hook;
    Block()->fail_bswrite = TSTENG_RC_SHORT;
    // All three calls need the only slot, which holds the unsaved page 2. As it cannot be saved
    // they answer null and leave it in place.
    EXPECT_EQ(sqxbwnx(ctl), nullptr) << "page 2 cannot be saved";
    EXPECT_EQ(sqxbr1(ctl), nullptr);
    EXPECT_EQ(sqxbpnt(ctl, 1), nullptr);
    EXPECT_TRUE(Logged(hook, "could not be saved"));
  }
  Block()->fail_bswrite = 0;
  Block()->fail_bsread = TSTENG_RC_SHORT;
  // Now page 2 is saved and leaves the slot, but page 1 does not arrive. The slot must then count
  // as empty: page 2 has to be read from the file and fails too, where trusting the slot would
  // return wrong bytes.
  EXPECT_EQ(sqxbr1(ctl), nullptr) << "page 1 cannot be read";
  EXPECT_EQ(sqxbpnt(ctl, 2), nullptr) << "the slot holds no page after a failed read";
  Block()->fail_bsread = 0;
  EXPECT_TRUE(Holds(sqxbr1(ctl), size, 1));
  EXPECT_TRUE(Holds(sqxbrnx(ctl), size, 2));
  // Writing goes on where it stopped.
  char* p = sqxbwnx(ctl);
  ASSERT_NE(p, nullptr);
  Fill(p, size, 3);
  sqxbwrt(ctl);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(Holds(sqxbpnt(ctl, i), size, i)) << i;
  sqxbtrm(ctl);
}

TEST_F(WorkMemory, APageWithoutADumpSlotIsNotRead) {
  Start(1000);
  int64_t size = 0;
  SQXBCTL* ctl = sqxbini(&step, 1, &size);
  ASSERT_TRUE(WritePages(ctl, size, 2, 1));
  // The slot is freed along with the handle, so that the bitmap and the handle table still agree
  // when the buffer is terminated.
  sqxmrls(gcb, ctl->handles[0], 1);
  ctl->handles[0] = -1;  // page 1 as if it had never been saved
  HookLines hook;
  EXPECT_EQ(sqxbr1(ctl), nullptr);
  EXPECT_FALSE(Logged(hook, "is not reserved")) << "no slot -1 is looked up";
  EXPECT_TRUE(Holds(sqxbpnt(ctl, 2), size, 2));
  sqxbtrm(ctl);
}

TEST_F(WorkMemory, OnlyARowBufferIsFreedAsOne) {
  Start(1000);
  int64_t size = 0;
  SQXBCTL* ctl = sqxbini(&step, 1, &size);
  memcpy(ctl->ike, "XBUG", 4);
  HookLines hook;
  sqxbtrm(ctl);
  sqxbtrm(nullptr);
  // One line for the spoiled tag and one for the null pointer: both are reported and neither is
  // freed.
  EXPECT_EQ(hook.lines.size(), 2u);
  EXPECT_TRUE(Logged(hook, "is not a row buffer"));
  EXPECT_EQ(sqxbini(&step, 0, &size), nullptr);
}

// The debug build keeps the pages in memory on a list: a page a step did
// not give back is named at the end, one that is not on the list is not
// freed, and a traced buffer tells what it saves.
TEST_F(WorkMemory, TheDebugBuildAccountsForEveryPage) {
  hsdebugbuild = 1;
  Start(1000, "xbuf$");
  gcb->opt.dbg |= SQL_DBG_VERBOSE;
  HookLines hook;
  // The number 42 is the step the page is charged to; it comes back in the message at the end.
  void* kept = sqxmem(gcb, 42, 0);
  ASSERT_NE(kept, nullptr);
  char stranger[64] = {};
  // A page's header lies just before the address the caller holds. The offset puts that supposed
  // header at the start of the local array, so the search for it stays within valid memory.
  sqxmfre(gcb, stranger + sizeof(SQXMHDR));
  EXPECT_TRUE(Logged(hook, "is not in memory; it is not freed"));
  int64_t size = 0;
  SQXBCTL* ctl = sqxbini(&step, 1, &size);
  ASSERT_TRUE(WritePages(ctl, size, 2, 1));
  EXPECT_TRUE(Logged(hook, "page 1 saved in dump-file slot 0"));
  // Page 1 is in slot 0 and page 2 is still only in memory, so its handle, like the unused ones,
  // is -1.
  EXPECT_TRUE(Logged(hook, "20 handles: 0, -1"));
  sqxbtrm(ctl);
  sqxmend(gcb, 0);
  // Set back before the last checks, as the switch is global and would otherwise stay on for the
  // following tests.
  hsdebugbuild = 0;
  EXPECT_TRUE(Logged(hook, "Step 42 did not give back a work memory page."));
  EXPECT_EQ(gcb->xmemhead, nullptr);
}

// ------------------------------------------------------------ dictionaries

TEST_F(WorkMemory, ADictionaryKeepsTheFirstDataOfAKey) {
  Start(0);
  DICT* d = sqxdcre(gcb, 4, 6, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(sqxdput(d, "key1", "first "), 0);
  EXPECT_EQ(sqxdput(d, "key1", "second"), 0) << "a duplicate is not an error";
  EXPECT_EQ(sqxdput(d, "key2", "other "), 0);
  char* data = nullptr;
  EXPECT_EQ(sqxdfnd(d, "key1", &data), 0);
  ASSERT_EQ(data, d->buff);
  EXPECT_EQ(std::string(data, 6), "first ");
  EXPECT_EQ(sqxdfnd(d, "none", &data), -1);
  EXPECT_EQ(data, d->buff);
  EXPECT_EQ(std::string(data, 6), "first ") << "an absent key leaves the buffer";
  EXPECT_EQ(sqxddel(d, "key1"), 0);
  EXPECT_EQ(sqxddel(d, "key1"), -1);
  EXPECT_EQ(sqxdfnd(d, "key2", &data), 0);
  EXPECT_EQ(sqxdclr(d), d);
  EXPECT_EQ(sqxdfnd(d, "key2", &data), -1) << "cleared";
  EXPECT_EQ(sqxdput(d, "key2", "again "), 0);
  EXPECT_EQ(sqxdfnd(d, "key2", &data), 0);
  EXPECT_EQ(std::string(data, 6), "again ");
  EXPECT_EQ(sqxdtrm(d), 1);
}

TEST_F(WorkMemory, ADictionaryWithoutKeyLengthHoldsOneEntry) {
  Start(0);
  DICT* d = sqxdcre(gcb, 0, 3, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(sqxdput(d, "a", "one"), 0);
  // With a key length of 0 all keys are equal, so "b" is a duplicate of "a" and the first data
  // stays. For the same reason the lookup of "zzz" succeeds and a null key can be deleted.
  EXPECT_EQ(sqxdput(d, "b", "two"), 0);
  char* data = nullptr;
  EXPECT_EQ(sqxdfnd(d, "zzz", &data), 0);
  EXPECT_EQ(std::string(data, 3), "one");
  EXPECT_EQ(sqxddel(d, nullptr), 0);
  EXPECT_EQ(sqxdfnd(d, "a", &data), -1);
  EXPECT_EQ(sqxdtrm(d), 1);
  // No data part: lookups answer presence only.
  d = sqxdcre(gcb, 2, 0, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->buff, nullptr);
  EXPECT_EQ(sqxdput(d, "ab", nullptr), 0);
  EXPECT_EQ(sqxdfnd(d, "ab", nullptr), 0);
  EXPECT_EQ(sqxdfnd(d, "ba", nullptr), -1);
  EXPECT_EQ(sqxdtrm(d), 1);
}

TEST_F(WorkMemory, ATerminatedDictionaryFreesItsOpenFileEntry) {
  Start(0);
  DICT* d1 = sqxdcre(gcb, 8, 8, 1);
  DICT* d2 = sqxdcre(gcb, 8, 8, 1);
  ASSERT_NE(d1, nullptr);
  ASSERT_NE(d2, nullptr);
  SQL_XCOPEN* e1 = sqxcfil(gcb, d1->xcp);
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(e1->type, SQX_XC_KEYFILE);
  EXPECT_EQ(sqxcfil(gcb, d2->xcp)->type, SQX_XC_KEYFILE);
  EXPECT_EQ(sqxdtrm(d1), 1);
  // Terminating marks the entry as free but keeps it in the list, so e1 can still be read here and
  // is handed to the next dictionary.
  EXPECT_EQ(e1->type, SQX_XC_FREE);
  DICT* d3 = sqxdcre(gcb, 8, 8, 1);
  ASSERT_NE(d3, nullptr);
  EXPECT_EQ(sqxcfil(gcb, d3->xcp), e1) << "the freed entry is taken again";
  EXPECT_EQ(sqxdtrm(d2), 1);
  EXPECT_EQ(sqxdtrm(d3), 1);
  EXPECT_EQ(sqxdtrm(nullptr), 1);
  // -2 for a missing dictionary is kept apart from -1 for an absent key, while terminating a null
  // one counts as success.
  EXPECT_EQ(sqxdfnd(nullptr, "k", nullptr), -2);
  EXPECT_EQ(sqxdput(nullptr, "k", nullptr), -2);
  EXPECT_EQ(sqxddel(nullptr, "k"), -2);
  EXPECT_EQ(sqxdclr(nullptr), nullptr);
}

TEST_F(WorkMemory, ALengthOfTwoToThe31IsRefused) {
  Start(0);
  const struct {
    int64_t keylen, datalen;
    const char* line;
  } cases[] = {{int64_t{1} << 31, 4, "FATAL: sqxdcre() -- keylen > MACINT"},
               {4, int64_t{1} << 31, "FATAL: sqxdcre() -- datalen > MACINT"},
               {int64_t{1} << 40, 0, "FATAL: sqxdcre() -- keylen > MACINT"},
               {-1, 4, "-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    HookLines hook;
    EXPECT_EQ(sqxdcre(gcb, c.keylen, c.datalen, 1), nullptr);
    EXPECT_TRUE(Logged(hook, c.line));
    // The lengths are checked before anything is registered, so a refusal leaves nothing to clean
    // up.
    EXPECT_EQ(gcb->xc_list, nullptr) << "no open-file entry";
  }
}

}  // namespace sqxmem_test
