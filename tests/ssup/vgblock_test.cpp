// The block store: closing blocks, exit branches, pending fix-up tags,
// block sizes, and exhaustion of the code-generation pool.
#include <gtest/gtest.h>

#include <vector>

#include "wgtest.h"
#include "xm.h"

namespace vgblock_test {

// Fills the block store through the emit calls and checks what ends up in it. Instructions collect
// in root_->cblk until the sixtieth one, cpyb or bout closes the block; closed blocks join the
// list at root_->fblk in order, and root_->cbn counts them. A test therefore closes its last open
// block before it walks the list with Blocks().
class BlockTest : public StreamTest {
 protected:
  std::vector<BLK*> Blocks() {
    std::vector<BLK*> v;
    for (BLK* b = root_->fblk; b; b = b->link) v.push_back(b);
    return v;
  }
};

TEST_F(BlockTest, SixtiethInstructionClosesTheBlock) {
  for (int i = 0; i < 59; ++i) emit_r(root_, I_INC, i % 16, IF_QWORD);
  EXPECT_EQ(root_->cbn, 0);
  EXPECT_EQ(root_->cblk.nloc, 59);
  emit_r(root_, I_INC, 3, IF_QWORD);
  EXPECT_EQ(root_->cbn, 1);
  EXPECT_EQ(root_->cblk.nloc, 0);
  emit_r(root_, I_DEC, 2, IF_QWORD);  // the 61st: first of block 1
  EXPECT_EQ(root_->cblk.nloc, 1);
  cpyb(root_);
  std::vector<BLK*> b = Blocks();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0]->nloc, 60);
  EXPECT_EQ(b[0]->out, nullptr);
  // Index 59 is the INC of register 3, so the instruction that fills a block is stored in it, not
  // carried into the next.
  EXPECT_EQ(blkinst(b[0])[59].dest.reg, 3);
  EXPECT_EQ(b[1]->nloc, 1);
  EXPECT_EQ(blkinst(b[1])[0].opcode, I_DEC);
  EXPECT_EQ(root_->lblk, b[1]);
  EXPECT_EQ(root_->cbn, 2);
  EXPECT_EQ(get_codesize_for_block(root_, b[0]), 60 * 3);
  EXPECT_EQ(get_codesize_for_block(root_, b[1]), 3);
}

TEST_F(BlockTest, EmptyBlocksAndBranchOnlyBlocks) {
  // With nothing emitted, cpyb adds no block; bout below adds one even with no instructions.
  cpyb(root_);
  EXPECT_EQ(root_->cbn, 0);
  EXPECT_EQ(root_->fblk, nullptr);
  TRG* t = bout(root_, TRG_JCC, 6, I_JCC, 4);
  EXPECT_EQ(root_->cbn, 1);
  std::vector<BLK*> b = Blocks();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]->nloc, 0);
  EXPECT_EQ(b[0]->out, t);
  EXPECT_EQ(t->type, TRG_JCC);
  EXPECT_EQ(t->maxlen, 6);
  EXPECT_EQ(t->opcode, I_JCC);
  EXPECT_EQ(t->cc, 4);
  EXPECT_EQ(t->flags, 0);
  EXPECT_EQ(t->actlen, 0);
  EXPECT_EQ(t->block, 0);
  EXPECT_EQ(t->litoffset, 0);
  EXPECT_EQ(t->link, nullptr);
  EXPECT_EQ(root_->cblk.out, nullptr);
  emit_r_r(root_, I_MOV, 1, 2, IF_QWORD);
  TRG* j = bout(root_, TRG_JMP, 5, I_JMP, 0);
  // cbn is 2 here, the index of the block that RET is about to start.
  j->block = root_->cbn;  // forward branch resolved when its target begins
  emit_none(root_, I_RET, 0);
  cpyb(root_);
  b = Blocks();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1]->out, j);
  EXPECT_EQ(j->block, 2);
  EXPECT_EQ(get_codesize_for_block(root_, b[0]), 0);
}

TEST_F(BlockTest, PendingTagGoesToTheNextStoredInstructionOnly) {
  emit_r(root_, I_PUSH, 5, IF_QWORD);
  // The tag waits in root_->rel_type; PUSH is already stored, so its own rel_type stays 0.
  prel(root_, REL_FRAMESIZE);
  cpyb(root_);  // a block closed in between keeps the tag pending
  emit_r_i(root_, I_SUB, 4, 8, IF_QWORD);
  emit_r_i(root_, I_SUB, 4, 8, IF_QWORD);
  cpyb(root_);
  std::vector<BLK*> b = Blocks();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(blkinst(b[0])[0].rel_type, 0);
  EXPECT_EQ(blkinst(b[1])[0].rel_type, REL_FRAMESIZE);
  EXPECT_EQ(blkinst(b[1])[1].rel_type, 0);
  EXPECT_EQ(root_->rel_type, 0);
}

TEST_F(BlockTest, ExhaustedPoolStopsGeneration) {
  XMGCB* g = xminit();
  unsigned long saved = g->memsize;
  XMPOOL* small = xmpoolc(0, 1024, 0);
  ASSERT_NE(small, nullptr);
  root_->codegen_pool = small;
  // With the limit at current usage, the pool cannot grow to hold a block.
  xmemsize(g->cur_usage);
  emit_r(root_, I_INC, 1, IF_QWORD);
  int32_t rc = Jumped(root_, [&] { cpyb(root_); });
  int32_t rc2 = Jumped(root_, [&] { bout(root_, TRG_JMP, 5, I_JMP, 0); });
  void* p = alcmem(root_, 64);  // no buffer: null
  xmemsize(saved);
  EXPECT_EQ(rc, WG_RC_NOMEM);
  EXPECT_EQ(rc2, WG_RC_NOMEM);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(root_->cbn, 0);
  // Must come before xmpoold, or root_ would keep pointing at a deleted pool.
  root_->codegen_pool = root_->vgpool;
  xmpoold(small);
}

}  // namespace vgblock_test
