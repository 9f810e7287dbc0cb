// The executor's common services: statement memory and its unwinding, the
// DETAILS tokens, children and the spare slot across blocks of 13, node
// copies, the row-limit check, the open-file list and the debug dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sqlgcb.h"
#include "sqltest.h"
#include "sqxstr.h"
#include "sqxval.h"

namespace sqxutil_test {

// Checks the services that statement code reaches through gcb, comparing results, the return code
// in gcb->preprc and the logged lines. The class helpers prepare the state a test needs: a pool
// too small to serve a request, a details text, or a node whose blocks are laid out by hand. A
// HookLines object has to exist before the call whose log lines it collects. hsdebugbuild and
// gcb->opt.dbg turn on extra output, so the tests set them just around the calls meant to log and
// then put them back to 0. Calls that may unwind run inside UnderAbort, which returns the status,
// or 0 when the body came back normally.
class Services : public sqltest::Statement {
 protected:
  // A statement pool that never grows past its first 1 KiB.
  void DryPool() {
    // sqlmem receives only gcb, so the small pool has to take the place of gcb->sqlpool. Call this
    // before taking statement memory in a test, since the earlier pool is given up here.
    xmpoold(gcb->sqlpool);
    gcb->sqlpool = xmpoolc(1024, 0, XM_ZERO);
    ASSERT_NE(gcb->sqlpool, nullptr);
  }

  void Details(const char* text) {
    // The whole field is cleared first, so a shorter text leaves no tail of a longer one behind.
    // No NUL is copied and no length is checked: the text must fit the field.
    memset(gcb->opt.details, 0, sizeof gcb->opt.details);
    memcpy(gcb->opt.details, text, strlen(text));
  }

  // An inner node with n numbered children in blocks of 13 (the blocks
  // made by hand, so that the layout is the one the services must read).
  SQLOP* Wide(int n, std::vector<SQLOP*>* blocks) {
    SQLOP* head = sqlaloc(gcb, SQL_LAND);
    // Only the head carries the child count; the further blocks are allocated with operator 0 and
    // are reached through ext alone.
    head->u.node.narg = n;
    blocks->assign(1, head);
    for (int i = 0; i < n; ++i) {
      // A further block is made only when a child needs it. With 13 children the head is full and
      // its ext stays unset; the 14th child, i = 13, opens the second block and takes position 13
      // % 13 = 0.
      if (i > 0 && i % SQL_NARG == 0) {
        SQLOP* ext = sqlaloc(gcb, 0);
        blocks->back()->u.node.ext = ext;
        blocks->push_back(ext);
      }
      SQLOP* kid = sqlaloc(gcb, SQL_LITN);
      // The child's number is its index, so a lookup that lands in the wrong block or slot shows
      // up as a wrong number.
      kid->u.nleaf.nbr = i;
      blocks->back()->u.node.arg[i % SQL_NARG] = kid;
    }
    return head;
  }
};

// ------------------------------------------------------------ memory

TEST_F(Services, StatementMemoryIsZeroFilled) {
  // Each round dirties its memory with 0xAB after the check, so a later request cannot pass merely
  // because the pool was fresh.
  for (int i = 0; i < 3; ++i) {
    auto* p = static_cast<unsigned char*>(sqlmem(gcb, 4096, 0));
    ASSERT_NE(p, nullptr);
    for (int k = 0; k < 4096; ++k) ASSERT_EQ(p[k], 0) << k;
    memset(p, 0xAB, 4096);
  }
  HookLines hook;
  // A size of zero or less gives null without touching preprc. It is silent unless hsdebugbuild is
  // on, and then the size is logged.
  EXPECT_EQ(sqlmem(gcb, 0, 0), nullptr);
  EXPECT_EQ(sqlmem(gcb, -8, 0), nullptr);
  EXPECT_TRUE(hook.lines.empty());
  hsdebugbuild = 1;
  EXPECT_EQ(sqlmem(gcb, -8, 0), nullptr);
  hsdebugbuild = 0;
  EXPECT_EQ(hook.Texts(), (std::vector<std::string>{"sqlmem: -8 bytes of statement memory were asked for."}));
  EXPECT_EQ(gcb->preprc, 0);
}

// Asks for 4096 bytes without the may-fail flag, four times what the dry pool holds. It has the
// one void* parameter that UnderAbort passes on to its body.
void AskTooMuch(void* g) { sqlmem(static_cast<SQL_GCB*>(g), 4096, 0); }

TEST_F(Services, OutOfMemoryUnwindsToTheRecoveryPoint) {
  DryPool();
  EXPECT_EQ(sqltest::UnderAbort(AskTooMuch, gcb), (int)0x80010003);
  EXPECT_EQ(gcb->preprc, 0x10);
}

TEST_F(Services, OutOfMemoryWithTheMayFailFlagGivesNoMemory) {
  DryPool();
  // Starts as a non-null value, so the null found in args[0] later can only come from the body's
  // assignment.
  void* p = reinterpret_cast<void*>(1);
  auto body = [](void* arg) {
    auto** out = static_cast<void**>(arg);
    *out = sqlmem(static_cast<SQL_GCB*>(out[1]), 4096, SQL_MEM_MAYFAIL);
  };
  // The body gets a single pointer, so the array carries both ways: slot 1 brings gcb in, slot 0
  // takes the result out.
  void* args[2] = {p, gcb};
  EXPECT_EQ(sqltest::UnderAbort(body, args), 0);
  EXPECT_EQ(args[0], nullptr);
  EXPECT_EQ(gcb->preprc, 0);
}

TEST_F(Services, StatusChecks) {
  EXPECT_EQ(sqlxver(0), 0);
  // 65537 is 0x00010001: nonzero, but without the high bit that the failing statuses here have, so
  // it passes as good.
  EXPECT_EQ(sqlxver(65537), 0);
  HookLines hook;
  EXPECT_EQ(sqlxver((int32_t)0x8001000E), 1);
  EXPECT_EQ(hook.lines.size(), 1u) << "the status is logged once";
  // sqlxvmm treats two bad statuses differently: 0x8001000E is handed back as 1 with preprc
  // untouched, while 0x80010003, the out-of-memory status, unwinds and sets preprc to 0x10. That
  // is why only the second call needs UnderAbort.
  EXPECT_EQ(sqlxvmm(gcb, (int32_t)0x8001000E), 1);
  EXPECT_EQ(gcb->preprc, 0);
  int rc = sqltest::UnderAbort([](void* g) { sqlxvmm(static_cast<SQL_GCB*>(g), (int32_t)0x80010003); }, gcb);
  EXPECT_EQ(rc, (int)0x80010003);
  EXPECT_EQ(gcb->preprc, 0x10);
}

// ------------------------------------------------------------ DETAILS

TEST_F(Services, DetailsTokens) {
  Details("");
  EXPECT_EQ(sqldbg(gcb, "$all$"), 0);
  EXPECT_EQ(sqldbg(gcb, "xdisp$"), 0);
  // Exactly the 200 searched characters become blanks.
  memset(gcb->opt.details, ' ', 200);
  EXPECT_EQ(sqldbg(gcb, "$all$"), 0) << "blanks are an empty text";
  // $all$ in the text answers for any token asked, even one that does not occur in it.
  Details("$all$");
  EXPECT_EQ(sqldbg(gcb, "xdisp$"), 1);
  EXPECT_EQ(sqldbg(gcb, "anything"), 1);
  Details("util$ xdisp$");
  EXPECT_EQ(sqldbg(gcb, "xdisp$"), 1);
  EXPECT_EQ(sqldbg(gcb, "trace$"), 0);
}

TEST_F(Services, ADetailsTextOfTwoHundredCharactersIsSearchedWithinThem) {
  // 200 characters without a NUL, a token cut by the end of the text and
  // its end lying just behind it.
  memset(gcb->opt.details, 'x', sizeof gcb->opt.details);
  // Characters 195 to 199 hold the token, so it ends on the last one searched; the '$' at index
  // 200 is already outside.
  memcpy(gcb->opt.details + 195, "trace", 5);
  gcb->opt.details[200] = '$';
  EXPECT_EQ(sqldbg(gcb, "trace"), 1);
  EXPECT_EQ(sqldbg(gcb, "trace$"), 0) << "the token runs past the 200 characters";
  // The ten characters fill 190 to 199, which leaves the 7 at index 200 out of reach and makes the
  // default 4 the answer.
  memcpy(gcb->opt.details + 190, "xmempages=", 10);
  gcb->opt.details[200] = '7';
  EXPECT_EQ(sqldbgi(gcb, "xmempages=", 4), 4) << "the digit lies past the text";
}

TEST_F(Services, DetailsIntegers) {
  Details("util$ xmempages=3 more$");
  // The last argument is the default, returned when the token is missing or no digit follows it.
  // Here the number stops at the blank, giving 3 and not 9.
  EXPECT_EQ(sqldbgi(gcb, "xmempages=", 9), 3);
  Details("xmempages=");
  EXPECT_EQ(sqldbgi(gcb, "xmempages=", 9), 9);
  Details("xmempages=abc");
  EXPECT_EQ(sqldbgi(gcb, "xmempages=", 9), 9);
  Details("util$");
  EXPECT_EQ(sqldbgi(gcb, "xmempages=", 9), 9);
  Details("");
  EXPECT_EQ(sqldbgi(gcb, "xmempages=", 9), 9);
}

// ------------------------------------------------------------ nodes

TEST_F(Services, ChildrenAndTheSpareSlotAcrossBlocks) {
  struct Case {
    int n;
    size_t block;  // the block holding the spare slot
    int slot;      // its position there (13: the link slot)
  };
  // The spare slot is the one after the last child. 14 children put one child in block 1, so slot
  // 1 there is free; 26 fill blocks 0 and 1, so the link of block 1 is used; 27 leave one child in
  // block 2.
  const Case cases[] = {{12, 0, 12}, {13, 0, 13}, {14, 1, 1}, {26, 1, 13}, {27, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<SQLOP*> blocks;
    SQLOP* t = Wide(c.n, &blocks);
    for (int i = 0; i < c.n; ++i) {
      SQLOP* k = sqwget(t, i);
      ASSERT_NE(k, nullptr) << i;
      EXPECT_EQ(k->u.nleaf.nbr, i);
    }
    EXPECT_EQ(sqwget(t, c.n), nullptr);
    EXPECT_EQ(sqwget(t, -1), nullptr);
    int marker = 0;
    sqlsetx(t, &marker);
    EXPECT_EQ(sqlgetx(t), &marker);
    ASSERT_LT(c.block, blocks.size());
    const SQLNODELF& b = blocks[c.block]->u.node;
    // arg ends at index 12, so position 13 has to be compared through ext instead of arg[13].
    EXPECT_EQ(c.slot == SQL_NARG ? static_cast<void*>(b.ext) : static_cast<void*>(b.arg[c.slot]), &marker);
    // With 13 or 26 children the last block's ext now holds the marker, which is no block; the
    // lookups must still find the children without following it.
    for (int i = 0; i < c.n; ++i) ASSERT_EQ(sqwget(t, i)->u.nleaf.nbr, i) << "a child overwritten";
  }
}

TEST_F(Services, LeavesAndMissingNodesHaveNoChildren) {
  SQLOP* leaf = Num(5);
  EXPECT_EQ(sqwget(leaf, 0), nullptr);
  EXPECT_EQ(sqwget(nullptr, 0), nullptr);
  EXPECT_EQ(sqlgetx(leaf), nullptr);
  sqlsetx(leaf, gcb);
  // The number is unchanged, which shows that storing a spare pointer on a leaf is dropped rather
  // than written into the node.
  EXPECT_EQ(leaf->u.nleaf.nbr, 5);
  HookLines hook;
  // The same misuses, silent so far, now log one line apiece, in call order and naming the
  // service.
  hsdebugbuild = 1;
  sqwget(leaf, 0);
  sqlsetx(nullptr, gcb);
  sqlgetx(leaf);
  hsdebugbuild = 0;
  const std::vector<std::string> texts = hook.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[0].find("sqwget"), std::string::npos);
  EXPECT_NE(texts[1].find("sqlsetx"), std::string::npos);
  EXPECT_NE(texts[2].find("sqlgetx"), std::string::npos);
}

TEST_F(Services, ACopyOfALiteralPointsAtItsOwnText) {
  SQLOP* lit = sqlaloc(gcb, SQL_LITC);
  memcpy(lit->u.cleaf.string, "inline", 6);
  // The text pointer refers into the node itself. Copied as it is, it would leave the copy reading
  // the original's buffer, so sqlcopo must redirect it; a pointer to text outside the node, tried
  // further down, is kept.
  lit->u.cleaf.c = lit->u.cleaf.string;
  lit->u.cleaf.leng = 6;
  SQLOP copy;
  EXPECT_EQ(sqlcopo(lit, &copy), SQL_LITC);
  EXPECT_EQ(copy.u.cleaf.c, copy.u.cleaf.string);
  EXPECT_EQ(std::string(copy.u.cleaf.c, 6), "inline");
  char outside[] = "outside";
  lit->u.cleaf.c = outside;
  sqlcopo(lit, &copy);
  EXPECT_EQ(copy.u.cleaf.c, outside);
  // Source and destination may be the same node.
  EXPECT_EQ(sqlcopo(lit, lit), SQL_LITC);
}

// ------------------------------------------------------------ limits

TEST_F(Services, TheLimitLetsExactlyNItemsPass) {
  for (int64_t option : {0, 1, 2, 5}) {
    SCOPED_TRACE(option);
    SQXLIMIT lim{0, 0};
    // The previous option left 0x1 here, which would hide a missing return code.
    gcb->preprc = 0;
    int passed = 0;
    for (int item = 0; item < 10; ++item) {
      int64_t taken = lim.count++;
      // max starts at 0, so the first item already consults sqxpaus, which gets the option and
      // lim. With option 2, items 0 and 1 pass and item 2 is refused. By then count is 3, and the
      // expected 2 means that sqxpaus takes the refused item back out.
      if (taken >= lim.max && sqxpaus(gcb, "OUTOBS", option, &lim)) break;
      ++passed;
    }
    EXPECT_EQ(passed, option);
    EXPECT_EQ(lim.count, option);
    EXPECT_EQ(gcb->preprc, 0x1);
  }
}

// ------------------------------------------------------------ open files

TEST_F(Services, TheOpenFileListReusesFreedEntries) {
  int a = 0, b = 0;
  SQL_XCOPEN* e1 = sqxcfil(gcb, nullptr);
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(gcb->xc_list, e1);
  // The caller marks an entry as used by filling in type and fid; sqxcfil only hands the entry
  // out. A null fid asks for a free entry, any other fid searches for its owner.
  e1->type = SQX_XC_UTILITY;
  e1->fid = &a;
  SQL_XCOPEN* e2 = sqxcfil(gcb, nullptr);
  EXPECT_NE(e2, e1);
  EXPECT_EQ(e1->next, e2) << "a new entry goes at the end";
  e2->type = SQX_XC_KEYFILE;
  e2->fid = &b;
  EXPECT_EQ(sqxcfil(gcb, &b), e2);
  EXPECT_EQ(sqxcfil(gcb, &a), e1);
  // Clearing type and fid is what frees an entry. It stays in the list, and the next request gets
  // e1 again instead of a third entry.
  e1->type = SQX_XC_FREE;
  e1->fid = nullptr;
  EXPECT_EQ(sqxcfil(gcb, nullptr), e1);
  HookLines hook;
  hsdebugbuild = 1;
  int c = 0;
  EXPECT_EQ(sqxcfil(gcb, &c), nullptr);
  hsdebugbuild = 0;
  EXPECT_EQ(hook.Texts(), (std::vector<std::string>{"sqxcfil: fid not on fid list."}));
}

TEST_F(Services, ClosingNothing) {
  void* fid = nullptr;
  HookLines hook;
  // A fid that is already null yields 1, whereas sqxclom with a null first argument yields 0;
  // neither logs.
  EXPECT_EQ(sqxcclo(gcb, &fid, 0), 1);
  EXPECT_EQ(sqxclom(nullptr, 0, 5), 0);
  EXPECT_TRUE(hook.lines.empty());
}

// ------------------------------------------------------------ dumps

TEST_F(Services, HexDumpLines) {
  // Twenty bytes make one full line of 16 and a short one of 4. The T after \x01 is no hex digit,
  // so it ends the escape and is a byte of its own.
  const char bytes[] = "ABCDEFGHIJKLMNOP0R\x01T";
  HookLines hook;
  sqxdump("head", bytes, 20);
  sqxdump("none", nullptr, 4);
  const std::vector<std::string> t = hook.Texts();
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0], "head");
  EXPECT_NE(t[1].find(":  41424344 45464748  494A4B4C 4D4E4F50"), std::string::npos) << t[1];
  EXPECT_NE(t[1].find(">> ABCDEFGH IJKLMNOP <<"), std::string::npos) << t[1];
  EXPECT_NE(t[2].find(": 30520154 "), std::string::npos) << t[2];
  EXPECT_EQ(t[2].find(">>"), 49u) << "the characters start at column 50";
  EXPECT_NE(t[2].find(">>.R.T <<"), std::string::npos) << t[2];
  EXPECT_EQ(t[3], "none");
  EXPECT_EQ(t[4], "NULL!!");
}

TEST_F(Services, ValueAndRowDumps) {
  HookLines hook;
  VALSTACK v{};
  v.type = 1;
  v.u.nbr = 2.5;
  sqxdval("num", &v);
  char text[] = "abc   ";
  v.type = 2;
  v.u.c.data = text;
  // The current length is 3 of at most 6, so the blanks after abc must not appear between the
  // quotes.
  v.u.c.curlen = 3;
  v.u.c.maxlen = 6;
  sqxdval("chr", &v);
  const std::vector<std::string> t = hook.Texts();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], "num");
  EXPECT_NE(t[1].find("2.5"), std::string::npos) << t[1];
  EXPECT_EQ(t[2], "chr");
  EXPECT_NE(t[3].find("'abc'"), std::string::npos) << t[3];
}

TEST_F(Services, StepLayoutAndRowDumps) {
  SQLSYM* sym = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
  memcpy(sym->name, "AGE", 3);
  sym->namelen = 3;
  SQXSYM cols[2] = {};
  cols[0].sym = sym;
  // Read against the expected dump, the four values are offset, source, length and type.
  cols[0].l = SQLOC{8, 1, 8, 1};
  cols[0].buf_off = 0;
  // This column has no symbol, so the dumps show question marks for its name. Its 4 bytes follow
  // the 8-byte number, which makes the row length 12.
  cols[1].l = SQLOC{0, 1, 4, 2};
  cols[1].buf_off = 8;
  SQSTEP parent{};
  parent.stepid = 3;
  SQSTEP* s = sqxstep(gcb, sqlaloc(gcb, 122));
  s->stepid = 4;
  s->stepscope = 2;
  s->parent = &parent;
  s->bufleng = 12;
  s->xsym = cols;
  s->xsymn = 2;
  HookLines hook;
  sqxdst(s);
  EXPECT_TRUE(hook.lines.empty()) << "only with the _UTIL bit";
  gcb->opt.dbg = 0x400;
  sqxdst(s);
  gcb->opt.dbg = 0;
  EXPECT_EQ(hook.Texts(), (std::vector<std::string>{
                              "Step 4 of scope 2, parent step 3:",
                              "row length 12",
                              "column AGE: source 1, offset 8, length 8, type 1, row offset 0",
                              "column ????????: source 1, offset 0, length 4, type 2, row offset 8"}));
  hook.lines.clear();
  char row[12];
  double v = 2.5;
  memcpy(row, &v, 8);
  memcpy(row + 8, "ab  ", 4);
  // Runs with opt.dbg back at 0: unlike sqxdst, this dump does not depend on that bit.
  sqxdbuf("row", cols, 2, row);
  std::string log;
  // The '|' marks line ends, so a search for 2.5| also proves that nothing follows the value on
  // its line. 'ab'| likewise shows that the column's two trailing blanks were cut.
  for (const std::string& t : hook.Texts()) log += t + "|";
  EXPECT_NE(log.find("row|"), std::string::npos) << log;
  EXPECT_NE(log.find("AGE:|"), std::string::npos) << log;
  EXPECT_NE(log.find("2.5|"), std::string::npos) << log;
  EXPECT_NE(log.find("'ab'|"), std::string::npos) << log;
  EXPECT_NE(log.find("????????:|"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 2), ".|");
}

}  // namespace sqxutil_test
