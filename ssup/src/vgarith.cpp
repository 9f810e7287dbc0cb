// Arithmetic of generated routines: ADD_, SUB_, MUL_, DIV_, MOD_, NEG_,
// MISS_, SUM_, MIN_, MAX_, the bit operations, ALIGN_, PTRDIF_ and ADDR_,
// with the two mechanisms that keep double arithmetic safe: the test that
// sends a missing operand to the routine's missing-value exit (`missex`)
// and the restart point that a floating-point fault resumes at (`ldrst`).
//
// A missing value is a double whose top 16 bits are all ones; the byte
// below them tells the special missing values apart ("._" 0xFF, "." 0xFE,
// ".A" 0xFD down to ".Z" 0xE4).  Missing values are told apart by their
// bits, never by floating-point compares.
//
// Sequences that refuse to give a sound result are internal errors: DIV_
// and MOD_ on `byte`, DIV_ and MOD_ on `short`, MOD_ on `double`.
//
// Everything here runs under the code generator's lock during generation;
// inconsistencies end generation through vvgassert.
#include <cstdint>
#include <cstring>

#include "vg.h"
#include "vggen.h"
#include "vginst.h"
#include "vgops.h"
#include "vgreg.h"
#include "vvgrt.h"
#include "ztrans.h"

extern "C" {
static void rstend(VGSEGHD* root);
}

// Ends generation and reports the line. The switches below rely on it not coming back: after
// `default: BAD(root)` a variable such as `op` would be used without a value.
#define BAD(root) vvgassert((root), __LINE__)

using namespace vgops;

namespace {

// Bytes that one index step covers, handed to mkbaseind by vvgaddr: three WG_INT elements span 12
// bytes, three string elements 48. WG_BYTE takes the default of 1.
int ElementSize(int type) {
  switch (type) {
    case WG_CHAR:
    case WG_CHARV: return 16;
    case WG_PTR:
    case WG_DOUBLE:
    case WG_LABEL:
    case WG_LONG: return 8;
    case WG_INT: return 4;
    case WG_SHORT: return 2;
    default: return 1;
  }
}

// Looks one instruction ahead for a branch on overflow. IntMulDiv then keeps the IMUL, because a
// shift by more than one place leaves the processor's overflow flag undefined.
bool OverflowBranchFollows(VGSEGHD* root) {
  PINST* n = root->pnext;
  return n && (n->opcode == BTOVFL_ || n->opcode == BFOVFL_);
}

// log2 of a power of two from 2 to 512, else 0.
int ShiftOf(int64_t v) {
  // 8 gives 3. The values 1, 0, negatives and 1024 all give 0, which the caller reads as "no shift
  // possible", so 0 must not be taken as a shift count.
  for (int k = 1; k <= 9; ++k)
    if (v == (int64_t)1 << k) return k;
  return 0;
}

// The register of the list holding op, or op loaded; never XMM0 (locked
// by the caller).
int DoubleReg(VGSEGHD* root, OPDESC* op) { return ldrl(root, rl_double, op); }

// XMM0 = op: a copy of the register that holds it, or a load.
void IntoXmm0(VGSEGHD* root, OPDESC* op) {
  if (schr(root, R_XMM0, op)) return;  // already there
  int r = fndr(root, rl_double, op);
  if (r >= 0) {
    rclr(root, R_XMM0);
    lckr(root, R_XMM0);
    emit_r_r(root, I_MOVSD, R_XMM0, r, IF_M64);
    ulkr(root, r);
  } else {
    load(root, R_XMM0, op);
  }
}

// Computes a op b in XMM0. The missing exits and the restart address all lead to one join behind
// the arithmetic instruction, so a missing operand or a fault skips just that instruction and goes
// on to storing the result.
void DoubleOper(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  int op;
  switch (pinst->opcode) {
    case ADD_: op = I_ADDSD; break;
    case SUB_: op = I_SUBSD; break;
    case MUL_: op = I_MULSD; break;
    case DIV_: op = I_DIVSD; break;
    default: BAD(root);  // MOD_ on double has no sound sequence
  }
  bool restart = root->flags & WG_RESTART;
  TRG* rst = restart ? ldrst(root) : nullptr;
  // Locked before b is loaded, so that b gets another register and survives the load of a into
  // XMM0.
  lckr(root, R_XMM0);
  int rb = DoubleReg(root, b);
  IntoXmm0(root, a);
  Pending join;
  // Both operands are in registers before the first test is emitted, so the paths that skip the
  // operation have passed the same loads as the one that runs it. Each test puts its own resume
  // point in R15 in place of the one from ldrst; that point jumps to the same join, so a fault
  // still lands behind the operation.
  if (CanMiss(a)) join.Add(missex(root, a));
  if (CanMiss(b)) join.Add(missex(root, b));
  bool exits = !join.Empty();
  emit_r_r(root, op, R_XMM0, rb, IF_M64);
  if (rst) join.Add(rst);
  join.Here(root);
  // The join can also be reached by way of the missing-value exit, where the registers need not
  // hold what the generator has noted for them, so all of it is forgotten.
  if (exits && restart) rclrall(root);
  rstend(root);
  rclr(root, R_XMM0);
  rslt(root, R_XMM0);
}

void IntAddSub(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  int type = a->type;
  const int* list = type == WG_SHORT ? rl_short : rl_int;
  int w = vgwidth(type);
  int op = pinst->opcode == ADD_ ? I_ADD : I_SUB;
  int c = ldrl(root, list, a);
  // x86-64 ADD and SUB take at most a 32-bit immediate, which is sign-extended. A constant such as
  // 5000000000 therefore goes through a register.
  if (Known(b) && b->value.l >= INT32_MIN && b->value.l <= INT32_MAX) {
    emit_r_i(root, op, c, b->value.l, w);
  } else {
    int f = ldrl(root, list, b);
    emit_r_r(root, op, c, f, w);
    ulkr(root, f);
  }
  // The register held a and now holds the sum or difference; if a's entry stayed, later code could
  // take the result for a.
  rclr(root, c);
  rclr(root, R_FLAGS);
  rslt(root, c);
  // ADD and SUB set the zero flag from their result, so NE stands for a nonzero result.
  cc(root, &root->opr, kCondNE);
}

void IntMulDiv(VGSEGHD* root, PINST* pinst) {
  int type = root->opa.type;
  int opcode = pinst->opcode;
  if ((type == WG_BYTE || type == WG_SHORT) && opcode != MUL_) BAD(root);
  // Multiplication commutes, so a lone constant is moved to b, where the shift test below looks
  // for it.
  if (opcode == MUL_ && Known(&root->opa) && !Known(&root->opb)) swap(root);
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  int w = vgwidth(type);
  // Multiplying by 8 becomes SHL RAX, 3. The 64-bit shift also serves narrower types, because the
  // low bits of a left shift depend on the low bits of the operand alone.
  if (opcode == MUL_ && !OverflowBranchFollows(root) && Known(b)) {
    int k = ShiftOf(b->value.l);
    if (k) {
      load(root, R_RAX, a);
      emit_r_i(root, I_SHL, R_RAX, k, IF_QWORD);
      rclr(root, R_RAX);
      rclr(root, R_FLAGS);
      rslt(root, R_RAX);
      return;
    }
  }
  // IDIV divides RDX:RAX and CDQ overwrites RDX. Both registers are locked before b is loaded, so
  // the divisor is not placed where the dividend or its sign extension goes.
  rclr(root, R_RDX);
  lckr(root, R_RAX);
  lckr(root, R_RDX);
  if (type == WG_SHORT) {
    emit_r_r(root, I_XOR, R_RDX, R_RDX, IF_QWORD);
    rclr(root, R_FLAGS);
  }
  int c = ldrl(root, type == WG_SHORT ? rl_short : rl_int, b);
  load(root, R_RAX, a);
  if (opcode == MUL_) {
    emit_r_r(root, I_IMUL, R_RAX, c, w);
  } else {
    // Spreads the sign of the dividend into RDX, as a signed division needs. The quotient is left
    // in RAX and the remainder in RDX, truncated toward zero: -7 by 2 gives -3 and -1.
    emit_none(root, I_CDQ, w == IF_QWORD ? IF_QWORD : IF_DWORD);
    emit_a_r(root, I_IDIV, c, w);
  }
  ulkr(root, c);
  rclr(root, R_RDX);
  rclr(root, R_RAX);
  rclr(root, R_FLAGS);
  rslt(root, opcode == MOD_ ? R_RDX : R_RAX);
}

void MinMaxInt(VGSEGHD* root, bool min) {
  prefer(root, 0x1, 0x8, 0);
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  int type = a->type;
  const int* list = vgrlist(type);
  // Bytes and pointers compare as unsigned: a byte of 200 read as signed would be -56 and lose to
  // 100.
  bool uns = type == WG_BYTE || type == WG_PTR;
  int e = ldrl(root, list, a);
  int f = ldrl(root, list, b);
  emit_r_r(root, I_CMP, e, f, vgwidth(type));
  Pending keep;
  // Keeps a when it is strictly smaller (or larger for max), otherwise copies b over it. For min
  // of 3 and 5 the compare gives "less", the jump is taken and 3 stays; on equal values the copy
  // changes nothing.
  keep.Jcc(root, min ? (uns ? kCondB : kCondL) : (uns ? kCondA : kCondG));
  emit_r_r(root, I_MOV, e, f, IF_QWORD);
  keep.Here(root);
  rclr(root, e);
  rclr(root, R_FLAGS);
  rslt(root, e);
}

// Leaves the result in a's register c: a jump to `done` keeps a, a jump to `takeb` copies b. A
// missing value ranks below every number. It has to be found by its bits first, since it is a NaN
// and UCOMISD would report it as unordered.
void MinMaxDouble(VGSEGHD* root, bool min) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  bool am = CanMiss(a), bm = CanMiss(b);
  // The tests for missing read the operands from memory, so an operand that can be missing needs
  // its address in a register as well as its value.
  int ga = am ? vgopaddr(root, a, 0) : -1;
  int gb = bm ? vgopaddr(root, b, 0) : -1;
  int c = ldrl(root, rl_double, a);
  int d = ldrl(root, rl_double, b);
  if (c == d) BAD(root);
  rclr(root, c);
  int saved = root->dont_track_regs;
  Pending takeb, done, aok;
  auto final_compare = [&] {
    // Falls through to `takeb` when the jump is not taken, so this must stay the last code emitted
    // before that label. Equal values take b.
    emit_r_r(root, I_UCOMISD, c, d, IF_M64);
    done.Jcc(root, min ? kCondB : kCondA);
  };
  if (am && bm) {
    vgmisstst(root, ga, 4);
    aok.Jcc(root, kCondNE);
    // What follows is skipped on some paths. Register contents noted here would not hold behind
    // the join, so tracking stays off until `done`, where the saved setting returns.
    root->dont_track_regs = 1;
    vgmisstst(root, gb, 4);
    // Here a is missing. If b is a number, a is the minimum and b the maximum.
    if (min)
      done.Jcc(root, kCondNE);
    else
      takeb.Jcc(root, kCondNE);
    int m1 = selr(root, rl_byte);
    int s;
    // Both are missing, so the byte at offset 5, just below the top 16 bits, decides. A higher
    // byte ranks lower: for min of "." (0xFE) and ".A" (0xFD) the compare gives "above" and "." is
    // kept.
    int m = vgmem(ga, -1, 0, 5, &s);
    emit_r_m(root, I_MOV, m1, m, s, 5, 0);
    m = vgmem(gb, -1, 0, 5, &s);
    emit_r_m(root, I_CMP, m1, m, s, 5, 0);
    ulkr(root, m1);
    rclr(root, m1);
    done.Jcc(root, min ? kCondA : kCondB);
    takeb.Jmp(root);
    aok.Here(root);
    // Here a is a number. A missing b is then the minimum, while for max a stays.
    vgmisstst(root, gb, 4);
    if (min)
      takeb.Jcc(root, kCondE);
    else
      done.Jcc(root, kCondE);
    final_compare();
  } else if (bm) {
    vgmisstst(root, gb, 4);
    if (min)
      takeb.Jcc(root, kCondE);
    else
      done.Jcc(root, kCondE);
    root->dont_track_regs = 1;
    final_compare();
  } else if (am) {
    vgmisstst(root, ga, 4);
    if (min)
      done.Jcc(root, kCondE);
    else
      takeb.Jcc(root, kCondE);
    root->dont_track_regs = 1;
    final_compare();
  } else {
    final_compare();
  }
  takeb.Here(root);
  emit_r_r(root, I_MOVSD, c, d, IF_M64);
  done.Here(root);
  root->dont_track_regs = saved;
  rclr(root, c);
  rclr(root, R_FLAGS);
  rslt(root, c);
}

}  // namespace

extern "C" {

// Returns a register with the address of op plus `extra`. The operand must be in memory; a
// constant has no address and ends generation. vvgsum and missex unlock the register once they are
// done with it.
int vgopaddr(VGSEGHD* root, OPDESC* op, int64_t extra) {
  switch (op->addrmode) {
    case AM_ABS: return lcnsrl(root, rl_int, op->offset + extra);
    case AM_BASED: return ladr(root, selr(root, rl_int), op, extra);
    default: BAD(root);
  }
}

// Emits a test that leaves "equal" when the double at g is missing, given disp 4, its upper half.
// "." has 0xFFFFFE00 there, which masks to 0xFFFF0000 and matches; 1.0 has 0x3FF00000 and does
// not. The caller must use the flags before emitting anything that changes them.
void vgmisstst(VGSEGHD* root, int g, int disp) {
  int t = selr(root, rl_int);
  int s;
  int m = vgmem(g, -1, 0, disp, &s);
  emit_r_m(root, I_MOV, t, m, s, disp, IF_DWORD);
  emit_r_i(root, I_AND, t, 0xFFFF0000LL, IF_DWORD);
  emit_r_i(root, I_CMP, t, 0xFFFF0000LL, IF_DWORD);
  rclr(root, t);
  ulkr(root, t);
  rclr(root, R_FLAGS);
}

// Ends an operation that loaded a restart address: R15 = 0 again in a
// stream with restart points (the flags are changed and forgotten).
static void rstend(VGSEGHD* root) {
  if (!(root->flags & WG_RESTART)) return;
  emit_r_i(root, I_MOV, R_R15, 0, IF_DWORD);  // leaves the flags alone
  rclr(root, R_R15);
  rclr(root, R_RAX);  // the resume block passes through RAX
}

// Emits the test of op ahead of an operation. A missing operand goes to blk_miss with R15 holding
// the address of L1; a present one falls into the operation. The returned jump has no target yet:
// the caller must bind it behind the operation.
TRG* missex(VGSEGHD* root, OPDESC* op) {
  if (op->type != WG_DOUBLE || !CanMiss(op)) BAD(root);
  if (!root->blk_miss) BAD(root);  // the stream has no missing-value exit
  rclr(root, R_R15);
  lckr(root, R_R15);
  TRG* l1 = bout(root, TRG_LEA, 7, I_LEA, R_R15);
  int t1 = selr(root, rl_int);
  emit_r_m(root, I_LEA, t1, 0x05, 0, 0, IF_QWORD);  // LEA t1, [RIP+0]
  // The address just behind the LEA is stored in root->fault_addr. The generated code carries the
  // address of that field as a constant, so root must stay in place while the routine can run.
  int t2 = lcnsrl(root, rl_int, (int64_t) reinterpret_cast<intptr_t>(&root->fault_addr));
  int s;
  int m = vgmem(t2, -1, 0, 0, &s);
  emit_m_r(root, I_MOV, m, s, 0, t1, IF_QWORD);
  int t3 = vgopaddr(root, op, 0);
  m = vgmem(t3, -1, 0, 4, &s);
  emit_r_m(root, I_MOV, t1, m, s, 4, IF_DWORD);
  emit_r_i(root, I_AND, t1, 0xFFFF0000LL, IF_DWORD);
  emit_r_i(root, I_CMP, t1, 0xFFFF0000LL, IF_DWORD);
  rclr(root, R_FLAGS);
  TRG* l2 = bout(root, TRG_JCC, 6, I_JCC, kCondNE);
  bout(root, TRG_JMP, 5, I_JMP, 0)->block = root->blk_miss;
  // cbn is read straight after a jump is emitted, when it names the block starting there. L1 thus
  // becomes the jump emitted next, and L2 the code behind that jump, so these statements cannot be
  // reordered.
  l1->block = root->cbn;  // L1: on past the operation
  TRG* after = bout(root, TRG_JMP, 5, I_JMP, 0);
  l2->block = root->cbn;  // L2: the operation
  rclr(root, t1);
  ulkr(root, t1);
  ulkr(root, t2);
  ulkr(root, t3);
  return after;
}

// Loads R15 with an address that is still open; the caller must bind the returned entry to the
// place where execution goes on after a fault.
TRG* ldrst(VGSEGHD* root) {
  rclr(root, R_R15);
  lckr(root, R_R15);
  return bout(root, TRG_LEA, 7, I_LEA, R_R15);
}

void vvgoper(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  if (!Present(a) || !Present(b) || !Present(&root->opr)) BAD(root);
  int type = pinst->type;
  if (type == WG_DOUBLE) {
    DoubleOper(root, pinst);
    return;
  }
  // The integer routines take width and registers from a, so an operand type that differs from the
  // instruction's is refused.
  if (!IntType(type) || a->type != type) BAD(root);
  switch (pinst->opcode) {
    case ADD_:
    case SUB_: IntAddSub(root, pinst); return;
    case MUL_:
    case DIV_:
    case MOD_: IntMulDiv(root, pinst); return;
    default: BAD(root);
  }
}

void vvgneg(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  if (!Present(a) || !Present(&root->opr)) BAD(root);
  int type = pinst->type;
  if (type == WG_DOUBLE) {
    // XMM0 is zeroed below before a is subtracted from it, so it is locked to make a load
    // elsewhere. Computing 0 - a turns 0.0 into +0.0, where flipping the sign bit would give -0.0.
    lckr(root, R_XMM0);
    int c = ldrl(root, rl_double, a);
    TRG* ex = CanMiss(a) ? missex(root, a) : nullptr;
    rclr(root, R_XMM0);
    emit_r_r(root, I_XORPD, R_XMM0, R_XMM0, IF_M64);
    emit_r_r(root, I_SUBSD, R_XMM0, c, IF_M64);
    if (ex) {
      cpyb(root);
      ex->block = root->cbn;
      if (root->flags & WG_RESTART) rclrall(root);
      rstend(root);
    }
    rclr(root, R_XMM0);
    rslt(root, R_XMM0);
    return;
  }
  if (!IntType(type)) BAD(root);
  int c = ldrl(root, type == WG_SHORT ? rl_short : rl_int, a);
  emit_r(root, I_NEG, c, vgwidth(type));
  rclr(root, c);
  rclr(root, R_FLAGS);
  rslt(root, c);
  cc(root, &root->opr, kCondNE);
}

void vvgmiss(VGSEGHD* root, PINST*) {
  OPDESC* a = &root->opa;
  OPDESC* r = &root->opr;
  if (!Present(a) || !Present(r) || a->type != WG_DOUBLE) BAD(root);
  // The constant's bits are at hand, so the answer is settled during generation and no test is
  // emitted.
  if (a->addrmode == AM_VALUE) {
    // Known now.
    int t = lcnsrl(root, rl_int, MissingBits((uint64_t)a->value.l) ? 1 : 0);
    rslt(root, t);
    return;
  }
  int t1 = selr(root, rl_int);
  int t2 = selr(root, rl_int);
  int t3 = vgopaddr(root, a, 0);
  emit_r_i(root, I_MOV, t1, 1, IF_QWORD);
  // Must come before the ADD, because XOR clears the carry that ADC collects. A top word of 0xFFFF
  // plus 1 carries and t2 becomes 1; 1.0 has 0x3FF0 there, gives no carry and t2 stays 0.
  emit_r_r(root, I_XOR, t2, t2, IF_QWORD);
  int s;
  int m = vgmem(t3, -1, 0, 6, &s);
  emit_r_m(root, I_ADD, t1, m, s, 6, IF_WORD | IF_DWORD);  // carries out when the top 16 bits are ones
  emit_r_r(root, I_ADC, t2, t2, IF_QWORD);
  rclr(root, t1);
  rclr(root, t2);
  rclr(root, R_FLAGS);
  rslt(root, t2);
  cc(root, r, kCondTested);
}

// Adds while leaving missing operands out: "." and 5 give 5, 5 and "." give 5, and two missing
// values give ".", whichever special values they were.
void vvgsum(VGSEGHD* root, PINST*) {
  if (!Present(&root->opa) || !Present(&root->opb) || !Present(&root->opr)) BAD(root);
  if (root->opa.type != WG_DOUBLE || root->opb.type != WG_DOUBLE) BAD(root);
  prefer(root, 0x80, 0x1, 0);
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  bool am = CanMiss(a), bm = CanMiss(b);
  int saved = root->dont_track_regs;
  int mreg = -1;
  lckr(root, R_XMM0);
  if (am) {
    mreg = selr(root, rl_byte);
    int g = vgopaddr(root, a, 0);
    vgmisstst(root, g, 4);
    ulkr(root, g);
    // Remembers whether a was missing, since XMM0 will hold a plain 0 by the time b is tested.
    // SETcc leaves the flags alone, so the jump below still sees the same test.
    emit_r_i(root, I_SETCC, mreg, kCondE, 0);
    Pending load_a, have_a;
    load_a.Jcc(root, kCondNE);
    root->dont_track_regs = 1;
    rclr(root, R_XMM0);
    emit_r_r(root, I_XORPD, R_XMM0, R_XMM0, IF_M64);
    have_a.Jmp(root);
    load_a.Here(root);
    IntoXmm0(root, a);
    have_a.Here(root);
    rclr(root, R_XMM0);
  } else {
    IntoXmm0(root, a);
  }
  Pending done;
  if (bm) {
    int g = vgopaddr(root, b, 0);
    vgmisstst(root, g, 4);
    ulkr(root, g);
    root->dont_track_regs = 1;
    if (!am) {
      done.Jcc(root, kCondE);  // b missing: the sum is a
    } else {
      // With b missing, mreg tells the two cases apart: 0 leaves a in XMM0 as the sum, 1 means
      // both are missing.
      Pending add;
      add.Jcc(root, kCondNE);
      emit_r_i(root, I_CMP, mreg, 1, 0);
      done.Jcc(root, kCondNE);  // only b missing: the sum is a
      int t = selr(root, rl_int);
      emit_r_i(root, I_MOV, t, (int64_t) reinterpret_cast<intptr_t>(&missing_tbl.value[(unsigned char)'.']),
               IF_QWORD);
      int s;
      int m = vgmem(t, -1, 0, 0, &s);
      emit_r_m(root, I_MOVSD, R_XMM0, m, s, 0, IF_M64);  // both missing: "."
      rclr(root, t);
      ulkr(root, t);
      done.Jmp(root);
      add.Here(root);
    }
  }
  if (mreg >= 0) {
    rclr(root, mreg);
    ulkr(root, mreg);
  }
  // The restart address is loaded behind the tests, so just the path that adds carries it; rstend
  // behind the join clears R15 for all paths.
  if (root->flags & WG_RESTART) done.Add(ldrst(root));
  int e = ldrl(root, rl_double, b);
  rclr(root, R_XMM0);
  emit_r_r(root, I_ADDSD, R_XMM0, e, IF_M64);
  done.Here(root);
  root->dont_track_regs = saved;
  if (am || bm) {
    rclr(root, e);  // not loaded on every path
    rclr(root, R_FLAGS);
  }
  rstend(root);
  rclr(root, R_XMM0);
  rslt(root, R_XMM0);
}

void vvgminmax(VGSEGHD* root, PINST* pinst) {
  if (!Present(&root->opa) || !Present(&root->opb) || !Present(&root->opr)) BAD(root);
  bool min = pinst->opcode == MIN_;
  switch (pinst->type) {
    case WG_INT:
    case WG_LONG:
    case WG_SHORT:
    case WG_BYTE:
    case WG_PTR:
      MinMaxInt(root, min);
      return;
    case WG_DOUBLE:
      MinMaxDouble(root, min);
      return;
    case WG_CHAR:
    case WG_CHARV: {
      bool vary = root->opr.modifier & OPC_VARY;
      // Strings are left to a runtime routine chosen by operation and by whether the result has
      // varying length. It is handed opr itself, so rslt gets -2 in place of a register.
      void* f = min ? (vary ? (void*)vvgminv : (void*)vvgminf) : (vary ? (void*)vvgmaxv : (void*)vvgmaxf);
      call_strdesc3(root, f, &root->opa, &root->opb, &root->opr);
      rslt(root, -2);
      return;
    }
    default:
      BAD(root);
  }
}

void vvgbitop(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  if (!Present(a) || !Present(b) || !Present(&root->opr)) BAD(root);
  if (!IntType(a->type) || !IntType(b->type)) BAD(root);
  int op;
  switch (pinst->opcode) {
    case ANDB_: op = I_AND; break;
    case ORB_: op = I_OR; break;
    case XORB_: op = I_XOR; break;
    default: BAD(root);
  }
  // Each operand is loaded by its own type, but the operation runs in the width of a; the two
  // types need not match.
  int c = ldrl(root, vgrlist(a->type), a);
  int f = ldrl(root, vgrlist(b->type), b);
  emit_r_r(root, op, c, f, vgwidth(a->type));
  ulkr(root, f);
  rclr(root, c);
  rclr(root, R_FLAGS);
  rslt(root, c);
}

// Rounds a up to a multiple of an alignment by (a + m) & ~m, with m one less than the alignment.
// For 13 and m = 7 that is 20 & ~7 = 16; with m = 0 the value is unchanged.
void vvgalign(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  if (!Present(a) || !Present(&root->opr)) BAD(root);
  int c = ldrl(root, rl_int, a);
  int m;
  switch (pinst->type) {
    case WG_INT: m = lcnsrl(root, rl_int, 3); break;
    case WG_CHAR:
    case WG_BYTE: m = lcnsrl(root, rl_int, 0); break;
    case WG_SHORT: m = lcnsrl(root, rl_int, 1); break;
    // The alignment comes from b at run time and must be a power of two, or the mask does not
    // round to a multiple. DEC changes the register, so its link with b is dropped first.
    case WG_VOID:
      if (!Present(&root->opb)) BAD(root);
      m = ldrl(root, rl_int, &root->opb);
      rclr(root, m);
      emit_r(root, I_DEC, m, IF_QWORD);
      break;
    default: m = lcnsrl(root, rl_int, 7); break;
  }
  rclr(root, c);
  rclr(root, m);
  emit_r_r(root, I_ADD, c, m, IF_QWORD);
  emit_r(root, I_NOT, m, IF_QWORD);
  emit_r_r(root, I_AND, c, m, IF_QWORD);
  rclr(root, R_FLAGS);
  ulkr(root, m);
  rslt(root, c);
}

// The difference is in bytes and is not divided by an element size: 0x1010 less 0x1000 gives 16.
void vvgptrdif(VGSEGHD* root, PINST*) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  if (!Present(a) || !Present(b) || !Present(&root->opr)) BAD(root);
  int c = ldrl(root, rl_int, a);
  int f = ldrl(root, rl_int, b);
  emit_r_r(root, I_SUB, c, f, IF_QWORD);
  ulkr(root, f);
  rclr(root, c);
  rclr(root, R_FLAGS);
  rslt(root, c);
}

void vvgaddr(VGSEGHD* root, PINST* pinst) {
  OPDESC* r = &root->opr;
  // Unlike the other operations, an absent result is accepted here and no code is emitted.
  if (!Present(r)) return;
  OPDESC el;
  mkbaseind(root, pinst->type, &root->opa, &root->opb, ElementSize(pinst->type), &el);
  int t = ladr(root, selr(root, rl_int), &el, 0);
  rclr(root, t);
  rslt(root, t);
  ulkr(root, t);
  // The base and index operands are released after the address has been formed from them.
  frop(root, el.base);
  frop(root, el.index);
}

}  // extern "C"
