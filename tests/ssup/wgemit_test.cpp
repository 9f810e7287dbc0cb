// Emission of the intermediate code: record sizes, block growth, the
// instructions kept together, dropped branches, statement ids, the walk in
// emission order, exhaustion, and the dump lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wgtest.h"
#include "xm.h"

namespace wgemit_test {

// Drives the intermediate-code emitter and checks the records it leaves in the segment's chained
// blocks. Tests write through Emit, or wgemit directly when type or modifier matters, then read
// back with Walk or by casting raw block memory to PINST. Both helpers work on root_, so a test
// that swaps that pointer redirects them too. Several cases depend on exact fill counts, because
// 150 full-size records exactly fill the first block and the next one forces a new block.
class WgEmitTest : public StreamTest {
 protected:
  // Starts vgnexti from a null cursor and passes the same cursor back until it comes back null, so
  // the result is in emission order across blocks.
  std::vector<PINST*> Walk() {
    std::vector<PINST*> v;
    PINST* p = nullptr;
    for (;;) {
      EXPECT_EQ(vgnexti(root_, &p), 0);
      if (!p) break;
      v.push_back(p);
    }
    return v;
  }
  // The result operand comes first here but last in wgemit. A failed ASSERT_EQ returns only from
  // this helper, so the calling test carries on.
  void Emit(int op, objloc r = 0, objloc a = 0, objloc b = 0) {
    ASSERT_EQ(wgemit(root_, op, WG_LONG, 0, a, b, r), 0);
  }
};

TEST_F(WgEmitTest, OpcodeTableShapes) {
  // sizeop follows the operands each opcode has.
  struct {
    int op;
    int sizeop;
  } rows[] = {{INVALID_, 0}, {ADD_, 24}, {BF_, 16},  {BR_, 8},     {FUNC_, 16},  {LABEL_, 8},
              {MOV_, 24},    {OPID_, 8}, {RET_, 0},  {STMTID_, 8}, {TERM_, 16},  {IPARM_, 24},
              {MOVEGEN_, 0}, {CMPGEN_, 8}, {TRANS_, 16}, {RESET_, 16}, {PAD_, 8}, {PTRDIF_, 24}};
  // sizeop is in bytes, 8 per operand slot: 0, 8, 16 or 24.
  for (const auto& r : rows) EXPECT_EQ(iinfo[r.op].sizeop, r.sizeop) << opname[r.op];
  EXPECT_STREQ(opname[0], "INVALID  ");  // padded to 9
  EXPECT_STREQ(opname[PTRDIF_], "PTRDIF_  ");
  // IIF_RTYPE masks a multi-bit field holding a type code, so it is compared by value; the other
  // flags below are only tested for being set.
  EXPECT_EQ(iinfo[ADDR_].flags & IIF_RTYPE, (uint64_t)WG_PTR);
  EXPECT_TRUE(iinfo[MOV_].flags & IIF_BLONG);
  EXPECT_TRUE(iinfo[STMTID_].flags & IIF_RLIT);
  EXPECT_TRUE(iinfo[RESET_].flags & IIF_ALIT);
  EXPECT_TRUE(iinfo[TRANS_].flags & IIF_APTR);
  EXPECT_EQ(iinfo[CVS_].flags & IIF_RTYPE, (uint64_t)WG_SHORT);
}

TEST_F(WgEmitTest, RecordsTakeSixteenBytesPlusTheirOperands) {
  char* start = root_->icodes.curpos;
  ASSERT_EQ(wgemit(root_, BR_, WG_LABEL, WGRLIT, 111, 222, 333), 0);
  EXPECT_EQ(root_->icodes.curpos - start, 24);
  PINST* p = reinterpret_cast<PINST*>(start);
  EXPECT_EQ(p->opcode, BR_);
  EXPECT_EQ(p->type, WG_LABEL);
  EXPECT_EQ(p->modifier, WGRLIT);
  EXPECT_EQ(p->r, 333u);
  // Three operands give 16 + 24 = 40 bytes. RET_ below has a sizeop of 0, so its operands are
  // discarded and it adds only the 16-byte header.
  ASSERT_EQ(wgemit(root_, SUB_, WG_INT, 0, 1, 2, 3), 0);
  EXPECT_EQ(root_->icodes.curpos - start, 24 + 40);
  ASSERT_EQ(wgemit(root_, RET_, 0, 0, 1, 2, 3), 0);
  EXPECT_EQ(root_->icodes.curpos - start, 24 + 40 + 16);
  EXPECT_EQ(root_->icode_count, 3);
  EXPECT_EQ(root_->codesize, iinfo[BR_].codesize + iinfo[SUB_].codesize + iinfo[RET_].codesize);
  EXPECT_EQ(root_->maxsize, iinfo[BR_].maxsize + iinfo[SUB_].maxsize + iinfo[RET_].maxsize);
  std::vector<PINST*> w = Walk();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1]->a, 1u);
  EXPECT_EQ(w[1]->b, 2u);
  EXPECT_EQ(w[2]->opcode, RET_);
}

TEST_F(WgEmitTest, TheHundredFiftyFirstInstructionOpensA300SlotBlock) {
  for (int i = 0; i < 150; ++i) Emit(ADD_, (objloc)i + 1);
  EXPECT_EQ(root_->cur_icodes, &root_->icodes);
  Emit(ADD_, 151);
  ASSERT_NE(root_->cur_icodes, &root_->icodes);
  VGCHAIN* b = root_->cur_icodes;
  EXPECT_EQ(root_->num_icodes, 300);
  // endpos marks the start of the last of the 300 slots, not the end of the memory.
  EXPECT_EQ(b->endpos - b->memblock, 299 * (long)sizeof(PINST));
  EXPECT_EQ(b->prev, &root_->icodes);
  EXPECT_EQ(reinterpret_cast<PINST*>(b->memblock)->r, 151u);
  // The total of 451 exceeds 150 + 300, so a third block is needed. Walk must then cross two block
  // boundaries without losing or repeating a record.
  for (int i = 151; i < 451; ++i) Emit(ADD_, (objloc)i + 1);
  EXPECT_EQ(root_->num_icodes, 600);
  std::vector<PINST*> w = Walk();
  ASSERT_EQ(w.size(), 451u);
  for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i]->r, i + 1);
}

TEST_F(WgEmitTest, OverflowBranchStaysWithItsInstruction) {
  // 149 ADD_ plus the MUL_ fill the block, so the BTOVFL_ is what overflows it and the MUL_ has to
  // move along.
  for (int i = 0; i < 149; ++i) Emit(ADD_, (objloc)i + 1);
  Emit(MUL_, 150, 7, 8);
  char* oldpos = root_->icodes.curpos;
  Emit(BTOVFL_, 999);
  VGCHAIN* b = root_->cur_icodes;
  ASSERT_NE(b, &root_->icodes);
  PINST* first = reinterpret_cast<PINST*>(b->memblock);
  EXPECT_EQ(first->opcode, MUL_);
  EXPECT_EQ(first->r, 150u);
  EXPECT_EQ(first->a, 7u);
  EXPECT_EQ(first->b, 8u);
  PINST* second = reinterpret_cast<PINST*>(b->memblock + 40);
  EXPECT_EQ(second->opcode, BTOVFL_);
  // The old block gives back the 40 bytes of the moved MUL_ and has INVALID_ written there. Walk
  // does not return that marker, and icode_count stays at 151 because a move is not a second
  // emission.
  EXPECT_EQ(root_->icodes.curpos, oldpos - 40);
  EXPECT_EQ(reinterpret_cast<PINST*>(root_->icodes.curpos)->opcode, INVALID_);
  EXPECT_EQ(root_->icode_count, 151);
  std::vector<PINST*> w = Walk();
  ASSERT_EQ(w.size(), 151u);
  EXPECT_EQ(w[149], first);
  EXPECT_EQ(w[150], second);
  EXPECT_EQ(root_->last, second);
}

TEST_F(WgEmitTest, ChainedAddrMovesOneBack) {
  // With 149 SUB_ first, ADDR_ 150 takes the last slot and ADDR_ 151 overflows, which carries the
  // earlier ADDR_ into the new block ahead of it.
  for (int i = 0; i < 149; ++i) Emit(SUB_, (objloc)i + 1);
  Emit(ADDR_, 150);
  Emit(ADDR_, 151);
  VGCHAIN* b = root_->cur_icodes;
  ASSERT_NE(b, &root_->icodes);
  EXPECT_EQ(reinterpret_cast<PINST*>(b->memblock)->r, 150u);
  EXPECT_EQ(reinterpret_cast<PINST*>(b->memblock + 40)->r, 151u);
  // An ADDR_ after another instruction starts the new block alone.
  VGSEGHD* s = root_;
  // wgopen overwrites root_, so the fixture's segment is kept in s. The second segment must go to
  // wgexect before root_ is restored, as its pointer is lost after that.
  ASSERT_EQ(wgopen(&root_, 0, nullptr, 0), 0);
  for (int i = 0; i < 150; ++i) Emit(SUB_, (objloc)i + 1);
  Emit(ADDR_, 151);
  EXPECT_EQ(reinterpret_cast<PINST*>(root_->cur_icodes->memblock)->opcode, ADDR_);
  wgexect(root_);
  root_ = s;
}

TEST_F(WgEmitTest, BranchToTheFollowingLabelIsDropped) {
  const objloc l = wgmkloc(5, 16), m = wgmkloc(5, 24);
  Emit(BR_, l);
  Emit(LABEL_, l);
  Emit(BR_, l);
  Emit(LABEL_, m);
  std::vector<PINST*> w = Walk();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0]->opcode, BR_);
  // Dropping a branch zeroes its r but leaves the record in place, which is why the walk still
  // finds four instructions.
  EXPECT_EQ(w[0]->r, 0u);
  EXPECT_EQ(w[1]->r, l);
  EXPECT_EQ(w[2]->r, l);  // another label follows: kept
}

TEST_F(WgEmitTest, StatementIdsAreCounted) {
  Emit(STMTID_, 1);
  Emit(ADD_, 8);
  Emit(STMTID_, 2);
  Emit(OPID_, 3);
  Emit(STMTID_, 4);
  // Five records give 6, so stmtid_cnt is not a plain tally of instructions.
  EXPECT_EQ(root_->stmtid_cnt, 6);
}

TEST_F(WgEmitTest, ExhaustionResumesAtTheClientsSetjmp) {
  XMGCB* g = xminit();
  unsigned long saved = g->memsize;
  // Leaves 256 bytes of headroom, far less than a 300-slot block needs, so the first 150 records
  // fit and the 151st fails.
  xmemsize(g->cur_usage + 256);
  // Volatile so that the count is still reliable after the long jump out of the lambda. It is
  // raised only after wgemit returns, so the failing call is not counted.
  volatile int emitted = 0;
  int32_t rc = Jumped(root_, [&] {
    for (int i = 0; i < 100000; ++i) {
      wgemit(root_, ADD_, WG_LONG, 0, 1, 2, 3);
      emitted = emitted + 1;
    }
  });
  int32_t ret = wgemit(root_, ADD_, WG_LONG, 0, 1, 2, 3);
  // The limit is put back before the checks, and the later wgemit needs it to obtain its block.
  // That call succeeding shows that the two failures left the stream usable at 150 records.
  xmemsize(saved);
  EXPECT_EQ(rc, WG_RC_NOMEM);
  EXPECT_EQ(emitted, 150);
  EXPECT_EQ(ret, WG_RC_NOMEM);  // without a buffer the status is returned
  EXPECT_EQ(root_->icode_count, 150);
  EXPECT_EQ(wgemit(root_, ADD_, WG_LONG, 0, 1, 2, 3), 0);
  EXPECT_EQ(Walk().size(), 151u);
}

TEST_F(WgEmitTest, DumpLines) {
  HookLines hook;
  const objloc seg = wgmkloc(4, 0x28);
  ASSERT_EQ(wgemit(root_, ADD_, WG_DOUBLE, WGBLIT | WGANOMIS | WGRFIXED, seg, 0x4059000000000000ULL,
                   wgmkloc(3, 0x1234567)), 0);
  ASSERT_EQ(wgemit(root_, BR_, WG_LABEL, 0, 0, 0, wgmkloc(7, 8)), 0);
  ASSERT_EQ(wgemit(root_, STMTID_, WG_INT, 0, 0, 0, 17), 0);
  ASSERT_EQ(wgemit(root_, MOV_, WG_LONG, 0x8000000, 0x1000, 0, seg), 0);
  std::vector<PINST*> w = Walk();
  ASSERT_EQ(w.size(), 4u);
  char* where = reinterpret_cast<char*>(0x7F00AB001000ULL);
  // The return value is the record's size in bytes: 16 plus the opcode's sizeop, so 40 for ADD_
  // and 24 for BR_.
  EXPECT_EQ(vvgdmpicode(1, w[0], where), 40);
  EXPECT_EQ(vvgdmpicode(2, w[1], nullptr), 24);
  EXPECT_EQ(vvgdmpicode(3, w[2], nullptr), 24);
  EXPECT_EQ(vvgdmpicode(4, w[3], nullptr), 40);
  std::vector<std::string> t = hook.Texts();
  // Four calls give six lines because the two heading lines appear only once, ahead of instruction
  // 1.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0],
            "#      Address            Inst      Type   A                  B                  R    "
            "              Modifiers");
  EXPECT_EQ(t[1],
            "------ ------------------ --------- ------ ------------------ ------------------ "
            "------------------ ---------");
  // As wide as "0x" plus 16 digits, so columns stay aligned when the address is null or the opcode
  // has no such operand.
  const std::string none(18, ' ');
  // Modifier names come out in the dumper's own order, not the order they were combined in above.
  EXPECT_EQ(t[2], "    1) 0x00007F00AB001000 ADD_      double         04/0000028 0x4059000000000000 "
                  "        03/1234567 WGANOMIS WGRFIXED WGBLIT ");
  EXPECT_EQ(t[3], "    2) " + none + " BR_        label " + none + " " + none +
                      "         07/0000008 ");
  EXPECT_EQ(t[4], "    3) " + none + " STMTID_      int " + none + " " + none +
                      " 0x0000000000000011 ");
  // MOV_ stores a b operand, so its zero is printed in full instead of left blank as for BR_. The
  // modifier bit passed here adds no name to the line.
  EXPECT_EQ(t[5], "    4) " + none + " MOV_        long 0x0000000000001000 0x0000000000000000 "
                  "        04/0000028 ");
}

}  // namespace wgemit_test
