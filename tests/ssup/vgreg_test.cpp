// The register tracker: register choice and locks, loads, addresses and
// stores with what they remember and forget, based operands, operand
// order, and the inconsistencies that stop generation.  The instructions
// emitted are checked as objdump lists them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vggen.h"
#include "vgreg.h"
#include "wgtest.h"

namespace vgreg_test {

class RegTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    ASSERT_EQ(hggtmem(root_), 0);
    root_->Icnt = 1;
  }
  // The records stored since the last call, as objdump lists them.
  std::vector<std::string> Emitted() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < root_->cblk.nloc; ++i) {
      INST in = root_->cbuf[i];
      unsigned char b[32];
      int n = gencode(root_, &in, GC_PLAIN, b);
      bytes.insert(bytes.end(), b, b + n);
    }
    root_->cblk.nloc = 0;
    std::vector<std::string> v;
    if (bytes.empty()) return v;
    for (const DisLine& d : Objdump(bytes)) v.push_back(d.text);
    return v;
  }
  // The end of an intermediate instruction: every lock released.
  void EndInstruction() {
    for (int r = 0; r < VG_NREGS; ++r) root_->regs[r].usage = 0;
    ++root_->Icnt;
  }
  static OPDESC Abs(int type, const void* a) {
    OPDESC o;
    memset(&o, 0, sizeof o);
    o.type = (uint16_t)type;
    o.modifier = OPC_PRESENT;
    o.addrmode = AM_ABS;
    o.offset = (int64_t) reinterpret_cast<intptr_t>(a);
    o.addr = const_cast<char*>(static_cast<const char*>(a));
    o.basereg = -1;
    return o;
  }
  static OPDESC Known(int type, int64_t v) {
    OPDESC o;
    memset(&o, 0, sizeof o);
    o.type = (uint16_t)type;
    o.modifier = OPC_PRESENT | OPC_LIT | OPC_KNOWN;
    o.addrmode = AM_VALUE;
    o.offset = o.value.l = v;
    o.basereg = -1;
    return o;
  }
  bool Holds(int reg) { return root_->regs[reg].flags & 1; }
  static std::string Hex(const void* p) {
    char b[32];
    snprintf(b, sizeof b, "0x%lx", (unsigned long)reinterpret_cast<uintptr_t>(p));
    return b;
  }
  long cell_[4] = {};
};

TEST_F(RegTest, SelrTakesTheFirstEmptyThenTheFirstUnlocked) {
  EXPECT_EQ(selr(root_, rl_int), R_R10);
  EXPECT_EQ(selr(root_, rl_int), R_R11);  // R10 is locked
  EXPECT_EQ(selr(root_, rl_double), 40);  // XMM8 first
  EXPECT_EQ(selr(root_, rl_double), 41);
  EXPECT_EQ(Emitted().size(), 0u);
  EndInstruction();
  OPDESC x = Abs(WG_LONG, &cell_[0]);
  addr(root_, R_R10, &x);
  addr(root_, R_R11, &x);
  EXPECT_EQ(selr(root_, rl_int), R_R12);  // the first that holds nothing
  EndInstruction();
  for (const int* p = rl_int; *p >= 0; ++p) addr(root_, *p, &x);
  EXPECT_EQ(selr(root_, rl_int), R_R10);  // all hold something: the first unlocked
  EXPECT_FALSE(Holds(R_R10));             // and it is emptied
  // No unlocked register left: generation stops.
  EXPECT_EQ(Jumped(root_, [&] {
              for (int i = 0; i < 15; ++i) selr(root_, rl_int);
            }),
            WG_RC_INTERNAL);
}

TEST_F(RegTest, LoadsAreRememberedUntilAStoreChangesThem) {
  OPDESC col = Abs(WG_LONG, &cell_[0]);
  int r = ldrl(root_, rl_int, &col);
  EXPECT_EQ(r, R_R10);
  std::vector<std::string> want = {"movabs r11," + Hex(&cell_[0]), "mov r10,QWORD PTR [r11]"};
  EXPECT_EQ(Emitted(), want);
  EndInstruction();
  // The same column again: nothing to load.
  EXPECT_EQ(ldrl(root_, rl_int, &col), R_R10);
  EXPECT_EQ(Emitted().size(), 0u);
  EndInstruction();
  // A called routine stored into it: the value is loaded again, its address
  // is not.
  root_->opr = col;
  rslt(root_, -2);
  EndInstruction();
  EXPECT_EQ(ldrl(root_, rl_int, &col), R_R10);
  want = {"mov r10,QWORD PTR [r11]"};
  EXPECT_EQ(Emitted(), want);
}

TEST_F(RegTest, AValueIsNotReusedAtAnotherWidth) {
  OPDESC i = Abs(WG_INT, &cell_[0]);
  OPDESC l = Abs(WG_LONG, &cell_[0]);
  int ri = ldrl(root_, rl_int, &i);
  EndInstruction();
  Emitted();
  int rl = ldrl(root_, rl_int, &l);
  EXPECT_NE(ri, rl);
  std::vector<std::string> e = Emitted();
  ASSERT_EQ(e.size(), 1u);  // the address is reused, the value is not
  EXPECT_EQ(e[0].compare(0, 4, "mov "), 0) << e[0];
}

TEST_F(RegTest, StoresForgetWhatTheyMayChange) {
  OPDESC a = Abs(WG_INT, &cell_[0]);
  OPDESC b = Abs(WG_INT, &cell_[1]);
  int ra = ldrl(root_, rl_int, &a);
  int rb = ldrl(root_, rl_int, &b);
  EndInstruction();
  // A byte inside a: a is forgotten, b is not.
  root_->opr = Abs(WG_BYTE, reinterpret_cast<char*>(&cell_[0]) + 2);
  rslt(root_, -2);
  EXPECT_EQ(fndr(root_, rl_int, &a), -1);
  EXPECT_EQ(fndr(root_, rl_int, &b), rb);
  EndInstruction();
  (void)ra;
  // A store through a pointer forgets every register.
  OPDESC viap = Abs(WG_INT, &cell_[2]);
  viap.modifier |= OPC_DEREF;
  root_->opr = viap;
  int v = lcns(root_, selr(root_, rl_int), 7);
  rslt(root_, v);
  for (int r = 0; r < VG_NREGS; ++r) EXPECT_FALSE(Holds(r)) << r;
  EndInstruction();
  // A plain store records the stored register as holding the result.
  root_->opr = b;
  int w = lcns(root_, selr(root_, rl_int), 9);
  rslt(root_, w);
  EndInstruction();
  EXPECT_EQ(fndr(root_, rl_int, &b), w);
}

// Labels (code may arrive there from anywhere) and calls (the callee may
// change any register) forget every register; an instruction without
// either keeps them.
TEST_F(RegTest, LabelsAndCallsForgetEveryRegister) {
  struct Case {
    const char* what;
    void (*between)(VGSEGHD* root, void* slot);
    bool kept;
  };
  const Case cases[] = {
      {"nothing between", [](VGSEGHD*, void*) {}, true},
      {"a label",
       [](VGSEGHD* root, void* slot) {
         root->opr = Abs(WG_LABEL, slot);
         vvglabel(root, nullptr);
       },
       false},
      {"a call",
       [](VGSEGHD* root, void* slot) {
         root->opa = Known(WG_PTR, (int64_t) reinterpret_cast<intptr_t>(slot));
         memset(&root->opr, 0, sizeof root->opr);
         vvgfunc(root, nullptr);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OPDESC col = Abs(WG_LONG, &cell_[0]);
    int r = ldrl(root_, rl_int, &col);
    Emitted();
    EndInstruction();
    void* slot = nullptr;
    c.between(root_, &slot);
    Emitted();
    EndInstruction();
    EXPECT_EQ(fndr(root_, rl_int, &col), c.kept ? r : -1);
    EndInstruction();
    ldrl(root_, rl_int, &col);
    std::vector<std::string> e = Emitted();
    EXPECT_EQ(e.size(), c.kept ? 0u : 2u) << ::testing::PrintToString(e);  // the address and the value again
    EndInstruction();
    rclrall(root_);
  }
}

TEST_F(RegTest, ConstantsAndLiterals) {
  OPDESC zero = Known(WG_INT, 0);
  OPDESC five = Known(WG_INT, 5);
  load(root_, R_R12, &zero);
  load(root_, R_R13, &five);
  std::vector<std::string> want = {"xor r12,r12", "mov r13d,0x5"};
  EXPECT_EQ(Emitted(), want);
  EndInstruction();
  EXPECT_EQ(lcnsrl(root_, rl_int, 0x1234567890LL), R_R10);
  EXPECT_EQ(lcnsrl(root_, rl_int, 0x1234567890LL), R_R11);  // R10 holds it, but is locked
  EndInstruction();
  Emitted();
  EXPECT_EQ(lcnsrl(root_, rl_int, 0x1234567890LL), R_R10);  // found
  EXPECT_EQ(Emitted().size(), 0u);
}

TEST_F(RegTest, DoublesLoadIntoXmmRegisters) {
  double d = 2.5;
  OPDESC x = Abs(WG_DOUBLE, &d);
  int r = ldrl(root_, rl_double, &x);
  EXPECT_EQ(r, 40);
  std::vector<std::string> want = {"movabs r10," + Hex(&d), "movsd xmm8,QWORD PTR [r10]"};
  EXPECT_EQ(Emitted(), want);
  EndInstruction();
  OPDESC k = Known(WG_DOUBLE, 0x4004000000000000LL);
  load(root_, 33, &k);
  want = {"movabs r11,0x4004000000000000", "movq xmm1,r11"};
  EXPECT_EQ(Emitted(), want);
}

TEST_F(RegTest, BasedOperandsAndScales) {
  long* ptr = &cell_[0];
  OPDESC base = Abs(WG_PTR, &ptr);
  OPDESC index = Abs(WG_LONG, &cell_[1]);
  OPDESC op;
  mkbaseind(root_, WG_LONG, &base, &index, 16, &op);
  EXPECT_EQ(op.addrmode, AM_BASED);
  EXPECT_EQ(op.scale, 16);
  ladr(root_, R_RAX, &op, 0);
  std::vector<std::string> e = Emitted();
  bool shl = false, lea = false;
  for (const std::string& l : e) {
    if (l.find("shl") == 0 && l.find(",0x4") != std::string::npos) shl = true;
    if (l.find("lea rax,[") == 0 && l.find("*1]") != std::string::npos) lea = true;
  }
  EXPECT_TRUE(shl) << ::testing::PrintToString(e);
  EXPECT_TRUE(lea) << ::testing::PrintToString(e);
  EndInstruction();
  OPDESC bad = op;
  bad.scale = 3;
  EXPECT_EQ(Jumped(root_, [&] { ladr(root_, R_RAX, &bad, 0); }), WG_RC_INTERNAL);
}

TEST_F(RegTest, LargeDisplacementsGoToARegister) {
  long* ptr = &cell_[0];
  OPDESC base = Abs(WG_PTR, &ptr);
  OPDESC zero = Known(WG_LONG, 0);
  OPDESC op;
  mkbaseind(root_, WG_LONG, &base, &zero, 1, &op);
  op.offset = 2147483647;
  ladr(root_, R_RAX, &op, 0);
  std::vector<std::string> e = Emitted();
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e.back(), "lea rax,[r10+0x7fffffff]");
  EndInstruction();
  op.offset = 2147483648LL;
  ladr(root_, R_RAX, &op, 0);
  e = Emitted();
  ASSERT_EQ(e.size(), 2u);
  // Materialised in a fresh register (the encoder's short form of the
  // constant), which serves as the index.
  ASSERT_EQ(e[0].compare(0, 4, "mov "), 0) << e[0];
  size_t comma = e[0].find(',');
  EXPECT_EQ(e[0].substr(comma), ",0x80000000");
  std::string reg = e[0].substr(4, comma - 4);
  ASSERT_EQ(reg.back(), 'd');
  reg.pop_back();
  EXPECT_EQ(e[1], "lea rax,[r10+" + reg + "*1]");
}

TEST_F(RegTest, MkbaseindFoldsWhatIsKnown) {
  long* ptr = &cell_[0];
  OPDESC base = Abs(WG_PTR, &ptr);
  OPDESC three = Known(WG_LONG, 3);
  OPDESC op;
  mkbaseind(root_, WG_INT, &base, &three, 8, &op);
  EXPECT_EQ(op.addrmode, AM_BASED);
  EXPECT_EQ(op.offset, 24);
  ASSERT_NE(op.base, nullptr);
  EXPECT_EQ(op.index, nullptr);
  OPDESC at = Known(WG_PTR, 4096);
  mkbaseind(root_, WG_INT, &at, &three, 4, &op);
  EXPECT_EQ(op.addrmode, AM_ABS);
  EXPECT_EQ(op.offset, 4096 + 12);
  OPDESC idx = Abs(WG_LONG, &cell_[1]);
  mkbaseind(root_, WG_INT, &at, &idx, 1, &op);
  EXPECT_EQ(op.addrmode, AM_BASED);
  ASSERT_NE(op.base, nullptr);  // the index became the base
  EXPECT_EQ(op.base->offset, idx.offset);
  EXPECT_EQ(op.index, nullptr);
  EXPECT_EQ(op.offset, 4096);
  OPDESC absent;
  memset(&absent, 0, sizeof absent);
  absent.offset = 8;
  EXPECT_EQ(Jumped(root_, [&] { mkbaseind(root_, WG_INT, &base, &absent, 1, &op); }),
            WG_RC_INTERNAL);
}

TEST_F(RegTest, PreferOrdersFixedStringsByLength) {
  WGSTRING d5 = {5, 5, nullptr}, d3 = {3, 3, nullptr}, d3b = {3, 3, nullptr};
  auto str = [](WGSTRING* d) {
    OPDESC o = Abs(WG_CHAR, d);
    o.modifier |= OPC_FIXED;
    return o;
  };
  root_->opa = str(&d5);
  root_->opb = str(&d3);
  EXPECT_EQ(prefer(root_, 0x10, 0, 0), 1);
  EXPECT_EQ(root_->opa.addr, reinterpret_cast<char*>(&d3));  // the shorter is a
  root_->opa = str(&d3);
  root_->opb = str(&d3b);
  EXPECT_EQ(prefer(root_, 0x10, 0, 0), 0);
  EXPECT_EQ(root_->opa.addr, reinterpret_cast<char*>(&d3));
  // A literal second (0x8), a register holder first (0x1).
  root_->opa = Known(WG_INT, 4);
  root_->opb = Abs(WG_INT, &cell_[0]);
  EXPECT_EQ(prefer(root_, 0x8, 0, 0), 1);
  EXPECT_EQ(root_->opb.addrmode, AM_VALUE);
  OPDESC c1 = Abs(WG_INT, &cell_[1]);
  root_->opa = Abs(WG_INT, &cell_[0]);
  root_->opb = c1;
  ldrl(root_, rl_int, &c1);
  EndInstruction();
  EXPECT_EQ(prefer(root_, 0x1, 0, 0), 1);
  EXPECT_EQ(root_->opa.offset, c1.offset);
  EXPECT_EQ(root_->regs[R_R10].usage, 0u);  // looked up, not kept locked
}

TEST_F(RegTest, BadRequestsStopGeneration) {
  OPDESC known = Known(WG_INT, 1);
  OPDESC charop = Abs(WG_CHAR, &cell_[0]);
  struct Case {
    const char* what;
    std::function<void()> f;
  };
  std::vector<Case> cases = {
      {"a register number above 65", [&] { rclr(root_, 66); }},
      {"RSP as a tracked register", [&] { addr(root_, R_RSP, &known); }},
      {"the address of a known value", [&] { ladr(root_, R_RAX, &known, 0); }},
      {"a char value loaded", [&] { load(root_, R_RAX, &charop); }},
      {"a double result from an XMM into an int", [&] {
         root_->opr = Abs(WG_INT, &cell_[0]);
         rslt(root_, 32);
       }},
      {"the flags testing a char", [&] { cc(root_, &charop, 5); }},
  };
  for (const Case& c : cases) EXPECT_EQ(Jumped(root_, c.f), WG_RC_INTERNAL) << c.what;
}

}  // namespace vgreg_test
