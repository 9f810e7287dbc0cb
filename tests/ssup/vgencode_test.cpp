// The instruction encoder: the encodings of the rows the generators use,
// each checked against an independent disassembler; size mode against the
// final mode on random operands; normalisation; refused forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "testkit.h"
#include "wgtest.h"

namespace vgencode_test {

using Emit = std::function<void(VGSEGHD*)>;

// Emits one instruction, then sizes and encodes its stored record (the
// final pass runs on the record the sizing pass saw).
std::vector<uint8_t> Encode(VGSEGHD* root, const Emit& emit) {
  // Emission appends at nloc, so the count is reset first and the new record lands in cbuf[0],
  // where it is picked up below.
  root->cblk.nloc = 0;
  emit(root);
  EXPECT_EQ(root->cblk.nloc, 1);
  // Works on a copy, so what gencode does to the record leaves the stream's own entry alone, and
  // the same copy then goes through both passes.
  INST in = root->cbuf[0];
  root->cblk.nloc = 0;
  // Sizing needs no buffer, hence the null pointer. The length it reports has to match what the
  // final pass really writes, because code offsets are laid out from sizes before any byte exists.
  int size = gencode(root, &in, GC_SIZE, nullptr);
  unsigned char buf[32];
  // The buffer is longer than the 15 bytes an x86 instruction can have, and the 0xCC fill makes a
  // byte that was counted but not written stand out in the comparison.
  memset(buf, 0xCC, sizeof buf);
  int n = gencode(root, &in, GC_FINAL, buf);
  EXPECT_EQ(size, n);
  // Returns just the n bytes the final pass counted; the filler behind them is dropped.
  return std::vector<uint8_t>(buf, buf + n);
}

// One row of the encoding table. The bytes are compared with gencode's output, and dis with what
// objdump makes of that same output, so a mistake in the expected bytes also shows up as a text
// that does not fit.
struct EncCase {
  const char* what;
  Emit emit;
  std::vector<uint8_t> bytes;
  const char* dis;  // objdump's Intel text
};

// mod/rm and SIB arguments of the constructors.
constexpr int kMod1 = 0x40, kHiBase = 0x100, kHiIndex = 0x200;
// Packs a SIB byte. The scale is the power of two (3 means times 8), and index and base keep their
// low three bits only; bit 3 of each travels apart as kHiIndex or kHiBase. Sib(3, 12, 8) gives
// 0xC0 | 0x20 | 0 = 0xE0, and Sib(0, 4, 4) gives 0x24, which is base RSP with no index.
constexpr int Sib(int scale, int index, int base) { return scale << 6 | (index & 7) << 3 | (base & 7); }
// XMM registers share the register number space with the general ones: XMM n is passed as 32 + n,
// so XMM9 is 41.
constexpr int kXmm = 32;

// Branch rows read oddly because the operand is a displacement while objdump prints a target,
// counted from the end of an instruction that starts at 0. JMP 127 takes 2 bytes, so it shows 2 +
// 127 = 0x81; JMP 128 no longer fits a signed byte, takes 5 bytes and shows 5 + 128 = 0x85. The
// RIP-relative LEA follows the same rule: 7 + 16 = 0x17.
const std::vector<EncCase>& Cases() {
  // Built on the first call and kept for the whole run, so the reference handed out stays valid.
  static const std::vector<EncCase> cases = {
      {"ADD RSP,8 qword: no imm8 form without 0x1",
       [](VGSEGHD* r) { emit_r_i(r, I_ADD, 4, 8, IF_QWORD); },
       {0x48, 0x81, 0xC4, 0x08, 0x00, 0x00, 0x00}, "add rsp,0x8"},
      {"ADD ECX,8", [](VGSEGHD* r) { emit_r_i(r, I_ADD, 1, 8, IF_DWORD); }, {0x83, 0xC1, 0x08},
       "add ecx,0x8"},
      {"ADD EAX,5: imm8 beats the accumulator form",
       [](VGSEGHD* r) { emit_r_i(r, I_ADD, 0, 5, IF_DWORD); }, {0x83, 0xC0, 0x05}, "add eax,0x5"},
      {"MOV EAX,[RBP+16]: empty REX kept",
       [](VGSEGHD* r) { emit_r_m(r, I_MOV, 0, kMod1 | 5, 0, 16, IF_DWORD); },
       {0x40, 0x8B, 0x45, 0x10}, "mov eax,DWORD PTR [rbp+0x10]"},
      {"PUSH RBP", [](VGSEGHD* r) { emit_r(r, I_PUSH, 5, IF_QWORD); }, {0x55}, "push rbp"},
      {"POP RBP", [](VGSEGHD* r) { emit_r(r, I_POP, 5, IF_QWORD); }, {0x48, 0x5D}, "pop rbp"},
      {"PUSH R12", [](VGSEGHD* r) { emit_r(r, I_PUSH, 12, IF_QWORD); }, {0x49, 0x54}, "push r12"},
      {"MOVSD XMM1,[RAX]: REX after F2",
       [](VGSEGHD* r) { emit_r_m(r, I_MOVSD, kXmm + 1, 0, 0, 0, IF_M64); },
       {0xF2, 0x40, 0x0F, 0x10, 0x08}, "movsd xmm1,QWORD PTR [rax]"},
      {"MOVSD [RSP+8],XMM0",
       [](VGSEGHD* r) { emit_m_r(r, I_MOVSD, kMod1 | 4, Sib(0, 4, 4), 8, kXmm, IF_M64); },
       {0xF2, 0x40, 0x0F, 0x11, 0x44, 0x24, 0x08}, "movsd QWORD PTR [rsp+0x8],xmm0"},
      {"MOV RCX,1 becomes the 32-bit form", [](VGSEGHD* r) { emit_r_i(r, I_MOV, 1, 1, IF_QWORD); },
       {0xB9, 0x01, 0x00, 0x00, 0x00}, "mov ecx,0x1"},
      {"MOV RCX,-1", [](VGSEGHD* r) { emit_r_i(r, I_MOV, 1, -1, IF_QWORD); },
       {0x48, 0xC7, 0xC1, 0xFF, 0xFF, 0xFF, 0xFF}, "mov rcx,0xffffffffffffffff"},
      {"MOV RCX,0x100000000", [](VGSEGHD* r) { emit_r_i(r, I_MOV, 1, 0x100000000LL, IF_QWORD); },
       {0x48, 0xB9, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, "movabs rcx,0x100000000"},
      {"MOV RAX,1: the accumulator form keeps 8 bytes",
       [](VGSEGHD* r) { emit_r_i(r, I_MOV, 0, 1, IF_QWORD); },
       {0x48, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "movabs rax,0x1"},
      {"JMP 127", [](VGSEGHD* r) { emit_i(r, I_JMP, 127, 0); }, {0xEB, 0x7F}, "jmp 0x81"},
      {"JMP 128", [](VGSEGHD* r) { emit_i(r, I_JMP, 128, 0); }, {0xE9, 0x80, 0x00, 0x00, 0x00},
       "jmp 0x85"},
      {"JMP 127 forced long", [](VGSEGHD* r) { emit_i(r, I_JMP, 127, IF_LONG); },
       {0xE9, 0x7F, 0x00, 0x00, 0x00}, "jmp 0x84"},
      {"JE -2", [](VGSEGHD* r) { emit_cc_i(r, I_JCC, 4, -2); }, {0x74, 0xFE}, "je 0x0"},
      {"JE -2 forced long",
       [](VGSEGHD* r) {
         emit_cc_i(r, I_JCC, 4, -2);
         // emit_cc_i is given no flags here, so the long form is requested on the record just
         // stored, at nloc - 1. The same displacement of -2 then takes 6 bytes instead of 2, and
         // the target moves from 0 to 6 - 2 = 4.
         r->cbuf[r->cblk.nloc - 1].flags |= IF_LONG;
       },
       {0x0F, 0x84, 0xFE, 0xFF, 0xFF, 0xFF}, "je 0x4"},
      {"CMP EAX,0x7FFF: accumulator form", [](VGSEGHD* r) { emit_r_i(r, I_CMP, 0, 0x7FFF, IF_DWORD); },
       {0x3D, 0xFF, 0x7F, 0x00, 0x00}, "cmp eax,0x7fff"},
      {"CMP ECX,5", [](VGSEGHD* r) { emit_r_i(r, I_CMP, 1, 5, IF_DWORD); }, {0x83, 0xF9, 0x05},
       "cmp ecx,0x5"},
      {"SETNE CL", [](VGSEGHD* r) { emit_r_i(r, I_SETCC, 1, 5, 0); }, {0x40, 0x0F, 0x95, 0xC1},
       "setne cl"},
      {"base R12 gets SIB 0x24", [](VGSEGHD* r) { emit_r_m(r, I_MOV, 0, kHiBase | 4, 0, 0, IF_QWORD); },
       {0x49, 0x8B, 0x04, 0x24}, "mov rax,QWORD PTR [r12]"},
      {"base R13 with mod 0 becomes disp8 0",
       [](VGSEGHD* r) { emit_r_m(r, I_MOV, 0, kHiBase | 5, 0, 0, IF_QWORD); },
       {0x49, 0x8B, 0x45, 0x00}, "mov rax,QWORD PTR [r13+0x0]"},
      {"MOV [R8+R12*8-8],RDX",
       [](VGSEGHD* r) { emit_m_r(r, I_MOV, kMod1 | 4, Sib(3, 12, 8) | kHiBase | kHiIndex, -8, 2, IF_QWORD); },
       {0x4B, 0x89, 0x54, 0xE0, 0xF8}, "mov QWORD PTR [r8+r12*8-0x8],rdx"},
      {"MOVZX ECX,BYTE [RSI+RDI*2+8]",
       [](VGSEGHD* r) { emit_r_m(r, I_MOVZX, 1, kMod1 | 4, Sib(1, 7, 6), 8, 0); },
       {0x40, 0x0F, 0xB6, 0x4C, 0x7E, 0x08}, "movzx ecx,BYTE PTR [rsi+rdi*2+0x8]"},
      {"MOVSX RAX,WORD [RCX]", [](VGSEGHD* r) { emit_r_m(r, I_MOVSX, 0, 1, 0, 0, IF_QWORD); },
       {0x48, 0x0F, 0xBF, 0x01}, "movsx rax,WORD PTR [rcx]"},
      {"MOVSXD RAX,ECX", [](VGSEGHD* r) { emit_r_r(r, I_MOVSXD, 0, 1, IF_QWORD); },
       {0x48, 0x63, 0xC1}, "movsxd rax,ecx"},
      {"MOV CX,DX", [](VGSEGHD* r) { emit_r_r(r, I_MOV, 1, 2, IF_WORD | IF_DWORD); },
       {0x66, 0x89, 0xD1}, "mov cx,dx"},
      {"MOV BYTE [RDI],0x20", [](VGSEGHD* r) { emit_m_i(r, I_MOV, 7, 0, 0, 0x20, 0); },
       {0x40, 0xC6, 0x07, 0x20}, "mov BYTE PTR [rdi],0x20"},
      {"MOV QWORD [RAX+8],-1", [](VGSEGHD* r) { emit_m_i(r, I_MOV, kMod1, 0, 8, -1, IF_QWORD); },
       {0x48, 0xC7, 0x40, 0x08, 0xFF, 0xFF, 0xFF, 0xFF},
       "mov QWORD PTR [rax+0x8],0xffffffffffffffff"},
      {"LEA RAX,[RIP+16]", [](VGSEGHD* r) { emit_r_m(r, I_LEA, 0, 5, 0, 16, IF_QWORD); },
       {0x48, 0x8D, 0x05, 0x10, 0x00, 0x00, 0x00}, "lea rax,[rip+0x10] # 0x17"},
      {"REP MOVS qword", [](VGSEGHD* r) { emit_none(r, I_REP_MOVS, IF_QWORD); }, {0xF3, 0x48, 0xA5},
       "rep movs QWORD PTR es:[rdi],QWORD PTR ds:[rsi]"},
      {"REPE CMPS byte", [](VGSEGHD* r) { emit_none(r, I_REPE_CMPS, 0); }, {0xF3, 0xA6},
       "repz cmps BYTE PTR ds:[rsi],BYTE PTR es:[rdi]"},
      {"STOS dword", [](VGSEGHD* r) { emit_none(r, I_STOS, IF_DWORD); }, {0xAB},
       "stos DWORD PTR es:[rdi],eax"},
      {"CDQ", [](VGSEGHD* r) { emit_none(r, I_CDQ, IF_DWORD); }, {0x99}, "cdq"},
      {"CQO", [](VGSEGHD* r) { emit_none(r, I_CDQ, IF_QWORD); }, {0x48, 0x99}, "cqo"},
      {"IDIV R9", [](VGSEGHD* r) { emit_a_r(r, I_IDIV, 9, IF_QWORD); }, {0x49, 0xF7, 0xF9}, "idiv r9"},
      {"IMUL RCX,RDX", [](VGSEGHD* r) { emit_r_r(r, I_IMUL, 1, 2, IF_QWORD); },
       {0x48, 0x0F, 0xAF, 0xCA}, "imul rcx,rdx"},
      {"IMUL R8,[RAX+8],3 qword: four-byte immediate",
       [](VGSEGHD* r) { emit_r_m_i(r, I_IMUL, 8, kMod1, 0, 8, 3, IF_QWORD); },
       {0x4C, 0x69, 0x40, 0x08, 0x03, 0x00, 0x00, 0x00}, "imul r8,QWORD PTR [rax+0x8],0x3"},
      {"IMUL ECX,EDX,3", [](VGSEGHD* r) { emit_r_r_i(r, I_IMUL, 1, 2, 3, IF_DWORD); },
       {0x6B, 0xCA, 0x03}, "imul ecx,edx,0x3"},
      {"IMUL RAX,R10: one-operand form", [](VGSEGHD* r) { emit_r_r(r, I_IMUL, 0, 10, IF_QWORD); },
       {0x49, 0xF7, 0xEA}, "imul r10"},
      {"CVTSI2SD XMM9,RCX", [](VGSEGHD* r) { emit_r_r(r, I_CVTSI2SD, kXmm + 9, 1, IF_QWORD); },
       {0xF2, 0x4C, 0x0F, 0x2A, 0xC9}, "cvtsi2sd xmm9,rcx"},
      {"CVTTSD2SI RAX,XMM9", [](VGSEGHD* r) { emit_r_r(r, I_CVTTSD2SI, 0, kXmm + 9, IF_QWORD); },
       {0xF2, 0x49, 0x0F, 0x2C, 0xC1}, "cvttsd2si rax,xmm9"},
      {"XORPD XMM0,XMM0", [](VGSEGHD* r) { emit_r_r(r, I_XORPD, kXmm, kXmm, 0); },
       {0x66, 0x40, 0x0F, 0x57, 0xC0}, "xorpd xmm0,xmm0"},
      {"COMISD XMM1,[RAX]", [](VGSEGHD* r) { emit_r_m(r, I_COMISD, kXmm + 1, 0, 0, 0, IF_M64); },
       {0x66, 0x40, 0x0F, 0x2F, 0x08}, "comisd xmm1,QWORD PTR [rax]"},
      {"ADDSD XMM0,XMM15", [](VGSEGHD* r) { emit_r_r(r, I_ADDSD, kXmm, kXmm + 15, IF_M64); },
       {0xF2, 0x41, 0x0F, 0x58, 0xC7}, "addsd xmm0,xmm15"},
      {"SHL RAX,4", [](VGSEGHD* r) { emit_r_i(r, I_SHL, 0, 4, IF_QWORD); }, {0x48, 0xC1, 0xE0, 0x04},
       "shl rax,0x4"},
      {"SHR ECX,CL", [](VGSEGHD* r) { emit_r_r(r, I_SHR, 1, 1, IF_DWORD); }, {0xD3, 0xE9},
       "shr ecx,cl"},
      {"ROR RAX,1", [](VGSEGHD* r) { emit_r_i(r, I_ROR, 0, 1, IF_QWORD); }, {0x48, 0xD1, 0xC8},
       "ror rax,1"},
      {"CALL R10", [](VGSEGHD* r) { emit_r(r, I_CALL, 10, IF_QWORD); }, {0x49, 0xFF, 0xD2},
       "call r10"},
      {"TEST ECX,ECX", [](VGSEGHD* r) { emit_r_r(r, I_TEST, 1, 1, IF_DWORD); }, {0x85, 0xC9},
       "test ecx,ecx"},
      {"NEG RAX", [](VGSEGHD* r) { emit_r(r, I_NEG, 0, IF_QWORD); }, {0x48, 0xF7, 0xD8}, "neg rax"},
      {"INC DWORD [RAX]", [](VGSEGHD* r) { emit_m(r, I_INC, 0, 0, 0, IF_DWORD); }, {0x40, 0xFF, 0x00},
       "inc DWORD PTR [rax]"},
      {"RET", [](VGSEGHD* r) { emit_none(r, I_RET, 0); }, {0xC3}, "ret"},
      {"RET 16", [](VGSEGHD* r) { emit_i(r, I_RET, 16, IF_DWORD); }, {0xC2, 0x10, 0x00}, "ret 0x10"},
  };
  return cases;
}

// Adds nothing to the stream fixture; it only gives these tests a name of their own. They work on
// root_, the code generation state that the constructors append to.
class EncodeTest : public StreamTest {};

// Checks every row twice: against the bytes written down in the table, and against a disassembly
// of the bytes gencode produced.
TEST_F(EncodeTest, TableOfEncodingsAgreesWithAnIndependentDisassembler) {
  for (const EncCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = Encode(root_, c.emit);
    EXPECT_EQ(Hex(b), Hex(c.bytes));
    std::vector<DisLine> d = Objdump(b);
    // Must be an assertion that ends the test, since d[0] is read right after it. More than one
    // line means that objdump saw the bytes as several instructions.
    ASSERT_EQ(d.size(), 1u) << Hex(b);
    // The one instruction has to use up all the bytes, so no stray prefix or trailing byte goes
    // unnoticed.
    EXPECT_EQ(d[0].len, (int)b.size());
    EXPECT_EQ(d[0].text, c.dis);
  }
}

// GC_EMIT differs from GC_FINAL for the same record: the table expects 40 8B 45 10 for this load,
// while the emission mode leaves out the REX byte and returns 3 instead of 4.
TEST_F(EncodeTest, EmissionListingHasNoRexByte) {
  root_->cblk.nloc = 0;
  emit_r_m(root_, I_MOV, 0, kMod1 | 5, 0, 16, IF_DWORD);
  INST in = root_->cbuf[0];
  unsigned char b[32];
  ASSERT_EQ(gencode(root_, &in, GC_EMIT, b), 3);
  // The braces build a byte vector from the pointer pair, so exactly the three written bytes are
  // compared.
  EXPECT_EQ(Hex({b, b + 3}), "8B 45 10");
  // Nor the 32-bit shortening: the record keeps its 64-bit form.
  root_->cblk.nloc = 0;
  // In the final mode this MOV shrinks to B9 with a four-byte immediate, 5 bytes in all. In the
  // emission mode it stays C7 C1 plus four bytes, here without its REX prefix, which makes 6.
  emit_r_i(root_, I_MOV, 1, 1, IF_QWORD);
  in = root_->cbuf[0];
  ASSERT_EQ(gencode(root_, &in, GC_EMIT, b), 6);
  EXPECT_EQ(Hex({b, b + 6}), "C7 C1 01 00 00 00");
  // gencode gets a pointer to the record, so this checks that the emission pass did not clear the
  // 64-bit flag in it.
  EXPECT_TRUE(in.flags & IF_QWORD);
}

// Covers records that are not ordinary instructions: opcode 0 and a negative opcode take no space,
// a data byte takes one, and so does a placeholder row when sized.
TEST_F(EncodeTest, NoInstructionAndPlaceholderRows) {
  INST in{};
  unsigned char b[32];
  memset(b, 0xCC, sizeof b);
  EXPECT_EQ(gencode(root_, &in, GC_FINAL, b), 0);
  in.opcode = -3;
  EXPECT_EQ(gencode(root_, &in, GC_FINAL, b), 0);
  // A length of 0 also has to mean that nothing was stored, so the first filler byte must still be
  // there.
  EXPECT_EQ(b[0], 0xCC);
  in.opcode = I_DCB;
  // The size flags must not widen a data byte: with both set the record still yields one byte, the
  // low one of 0x1290, which is 0x90.
  in.flags = IF_QWORD | IF_WORD;
  in.d.imm_data = 0x1290;
  EXPECT_EQ(gencode(root_, &in, GC_FINAL, b), 1);
  EXPECT_EQ(b[0], 0x90);
  in.opcode = 399;  // a placeholder row
  EXPECT_EQ(gencode(root_, &in, GC_SIZE, nullptr), 1);
}

// A record tagged REL_FRAMESIZE carries an immediate that is relative to the frame size. The frame
// size is added when bytes are produced, not when the record is sized.
TEST_F(EncodeTest, FrameSizeFixUpOnlyInTheEncodingModes) {
  root_->stack_size = 40;
  root_->cblk.nloc = 0;
  // The tag has to be set before the emission, because it is attached to the next record that is
  // stored.
  prel(root_, REL_FRAMESIZE);
  emit_r_i(root_, I_ADD, 4, 8, IF_QWORD);
  INST in = root_->cbuf[0];
  EXPECT_EQ(in.rel_type, REL_FRAMESIZE);
  // The 7 bytes are REX, opcode, mod/rm and a four-byte immediate, so the later addition cannot
  // change the length.
  EXPECT_EQ(gencode(root_, &in, GC_SIZE, nullptr), 7);
  // Checked between the two passes: if sizing had already added the frame size, the final pass
  // would add it a second time.
  EXPECT_EQ(in.d.imm_data, 8);
  unsigned char b[32];
  EXPECT_EQ(gencode(root_, &in, GC_FINAL, b), 7);
  // The immediate is now 40 + 8 = 48, which is 0x30.
  EXPECT_EQ(Hex({b, b + 7}), "48 81 C4 30 00 00 00");
}

// The constructors already settle some encoding choices when they store a record. This test reads
// the stored fields directly and never calls gencode.
TEST_F(EncodeTest, NormalisationOfStoredRecords) {
  root_->cblk.nloc = 0;
  // 0x7FFF does not fit a signed byte, so the compare with register 0 is stored with the
  // accumulator operand type. The next call uses 0x7F, which fits, and the operand goes back to a
  // plain register with IF_IMM8 set, as that form is shorter.
  emit_r_i(root_, I_CMP, 0, 0x7FFF, IF_DWORD);   // accumulator
  emit_r_i(root_, I_CMP, 0, 0x7F, IF_DWORD);     // imm8, back to a register
  emit_r_i(root_, I_ADD, 1, 5, IF_QWORD);        // 64-bit only: no imm8
  emit_r(root_, 177, 3, 0);                       // FLD ST(3)
  // The low three bits of R12 are 4, which in mod/rm means that a SIB byte follows. The caller
  // passes none, so the record must receive 0x24, meaning no index and base 4.
  emit_r_m(root_, I_MOV, 1, kHiBase | 4, 0, 7, IF_DWORD);      // [R12+...] mod 0
  // The low three bits of R13 are 5, which with mod 0 would mean RIP-relative. The record is
  // turned into mod 1 (0x45) with displacement 0, and the 99 passed here must vanish, since mod 0
  // asked for no displacement.
  emit_r_m(root_, I_MOV, 1, kHiBase | 5, 0, 99, IF_DWORD);     // [R13] mod 0
  emit_r_m(root_, I_MOV, 1, 4, Sib(0, 4, 4), 0, IF_DWORD);     // [RSP] with its SIB
  INST* c = root_->cbuf;
  EXPECT_EQ(c[0].dest.type, OP_ACC);
  EXPECT_FALSE(c[0].flags & IF_IMM8);
  EXPECT_EQ(c[1].dest.type, OP_REG);
  EXPECT_TRUE(c[1].flags & IF_IMM8);
  EXPECT_FALSE(c[2].flags & IF_IMM8);
  // The register number 3 is stored as 0x13, so a stored register field need not equal the
  // argument given to the constructor.
  EXPECT_EQ(c[3].dest.reg, 0x13);
  EXPECT_EQ(c[4].source.sib, 0x24);
  EXPECT_EQ(c[5].source.mod_r_m, 0x45);
  EXPECT_EQ(c[5].add_disp, 0);
  EXPECT_EQ(c[6].source.reg, OPX_SIB);
  EXPECT_EQ(c[6].source.sib, 0x24);
  // The high register bits are collected apart from the mod/rm and SIB bytes. A plain base R10 to
  // R15 style operand gives OPX_B alone; with r/m 4 the SIB marker is added, and the two high
  // flags in the SIB argument become OPX_B and OPX_X.
  EXPECT_EQ(gethighregbits(kHiBase | 4, 0), OPX_B);
  EXPECT_EQ(gethighregbits(4, Sib(0, 1, 2) | kHiBase | kHiIndex), OPX_SIB | OPX_B | OPX_X);
}

// Refused forms write nothing and stop code generation.
struct Refused {
  // One form that gencode has to reject, with a piece of the message expected on standard output.
  const char* what;
  Emit emit;
  const char* out;  // what standard output shows
};

TEST_F(EncodeTest, RefusedFormsWriteNothingAndStopGeneration) {
  const std::vector<Refused> cases = {
      {"IMUL with an immediate source only", [](VGSEGHD* r) { emit_r_i(r, I_IMUL, 1, 3, IF_DWORD); },
       "Unknown IMUL form\n"},
      {"MUL into RCX", [](VGSEGHD* r) { emit_r_r(r, I_MUL, 1, 2, IF_DWORD); },
       "MUL with dest in reg other than accumulator not yet supported\n"},
      {"TEST into memory", [](VGSEGHD* r) { emit_m_r(r, I_TEST, 0, 0, 0, 1, IF_DWORD); },
       "Bad TEST inst"},
      {"MOV of a 64-bit constant to memory",
       [](VGSEGHD* r) { emit_m_i(r, I_MOV, 0, 0, 0, 0x100000000LL, IF_QWORD); }, ""},
      {"an index beyond the table", [](VGSEGHD* r) { emit_none(r, VG_NINSTS, 0); }, ""},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    root_->cblk.nloc = 0;
    // Emission runs outside Jumped: storing such a record is allowed, and the refusal is expected
    // from gencode alone.
    c.emit(root_);
    INST in = root_->cbuf[0];
    root_->cblk.nloc = 0;
    // Both modes have to refuse. If sizing accepted a form that encoding rejects, the error would
    // come only after the layout was done.
    for (int mode : {GC_SIZE, GC_FINAL}) {
      unsigned char b[32];
      // A buffer is passed even for sizing, so that the loop at the end can show that neither mode
      // touched it.
      memset(b, 0xCC, sizeof b);
      // A new capture for each mode means that the message has to appear in both passes, not just
      // in the first.
      testkit::CaptureStdout cap;
      // A refusal leaves gencode by a jump instead of a return. Jumped catches it and hands back
      // the code, which must be WG_RC_INTERNAL.
      int32_t rc = Jumped(root_, [&] { gencode(root_, &in, mode, b); });
      std::string out = cap.Finish();
      EXPECT_EQ(rc, WG_RC_INTERNAL);
      EXPECT_NE(out.find(c.out), std::string::npos) << out;
      for (unsigned char v : b) EXPECT_EQ(v, 0xCC);
    }
  }
}

// Unlike the refused forms, this one goes on after its message: the hardware takes a variable
// count in CL only, so a count in register 2 is reported and the CL form D3 E0 is still produced.
TEST_F(EncodeTest, ShiftByAnotherRegisterIsReportedAndEncodedByCl) {
  // Has to be in place before Encode runs, since the message is printed during that call.
  testkit::CaptureStdout cap;
  std::vector<uint8_t> b = Encode(root_, [](VGSEGHD* r) { emit_r_r(r, I_SHL, 0, 2, IF_DWORD); });
  EXPECT_NE(cap.Finish().find("Bad Reg for source to shift inst\n"), std::string::npos);
  EXPECT_EQ(Hex(b), "D3 E0");
}

// Random operands for the rows the generators use.
class Forms {
 public:
  // A given seed starts the same generator sequence each time, so a failing instance can be
  // reached again.
  explicit Forms(unsigned seed) : rng_(seed) {}

  int Gpr() { return Pick(16); }
  int Xmm() { return kXmm + Pick(16); }
  // The four operand sizes as flag sets. No flag means a byte, and the 16-bit size is IF_WORD
  // together with IF_DWORD, as in the MOV CX,DX row of the table.
  int Size() {
    static const int s[] = {0, IF_WORD | IF_DWORD, IF_DWORD, IF_QWORD};
    return s[Pick(4)];
  }
  // For rows that are drawn with 32-bit and 64-bit operands only.
  int Wide() { return Pick(2) ? IF_DWORD : IF_QWORD; }
  // Mixes ranges so that each immediate width is hit often: signed bytes from -128 to 127,
  // sign-extended 32-bit values, the small values -1, 0 and 1, and full 64-bit values. A uniform
  // 64-bit draw would almost never give a short form.
  RANGE Imm() {
    switch (Pick(4)) {
      case 0: return Pick(256) - 128;
      case 1: return (RANGE)(int32_t)rng_();
      case 2: return Pick(3) - 1;
      default: return (RANGE)(((uint64_t)rng_() << 32) | rng_());
    }
  }
  // For instructions whose immediate is at most 32 bits, sign-extended. A wider constant stored to
  // memory is one of the refused forms, so it must not be drawn here.
  RANGE Imm32() { return Pick(2) ? Pick(256) - 128 : (RANGE)(int32_t)rng_(); }
  // The displacement has to fit the width that mod selects: a signed byte for mod 1, 32 bits
  // otherwise.
  int Disp(int mod) { return mod == 1 ? Pick(256) - 128 : (int32_t)rng_(); }

  // A memory operand: m, s and the displacement.
  void Mem(int* m, int* s, int* a) {
    int base = Gpr();
    // Only 0, 1 and 2 are memory forms; mod 3 would name a register.
    int mod = Pick(3);
    bool index = Pick(2);
    *a = Disp(mod == 0 ? 2 : mod);
    // Without an index a SIB byte can be left out, unless the low bits of the base are 4. RSP and
    // R12 have that pattern, and they go on to the SIB path below with index 4, meaning none.
    if (!index && (base & 7) != 4) {
      *m = mod << 6 | (base & 7) | (base >= 8 ? kHiBase : 0);
      *s = 0;
      return;
    }
    int idx = 4;  // none
    if (index) {
      // Index number 4 means no index, so it is drawn again. Number 12 may stay: its low bits are
      // also 4, but the high bit tells it apart.
      do idx = Gpr();
      while (idx == 4);
    }
    *m = mod << 6 | 4;
    *s = Pick(4) << 6 | (idx & 7) << 3 | (base & 7) | (base >= 8 ? kHiBase : 0) |
         (idx >= 8 ? kHiIndex : 0);
  }

  // Gives 0 to n - 1, so n must be positive. Taking the remainder of the raw output avoids the
  // library distributions, whose results may differ between implementations.
  int Pick(int n) { return (int)(rng_() % (unsigned)n); }

 private:
  // One generator feeds all the draws, so adding or removing a draw anywhere changes every
  // instance after it.
  std::mt19937 rng_;
};

// Emits one random instance of a row the generators use.
void EmitRandom(VGSEGHD* r, Forms& f) {
  static const int alu[] = {I_ADC, I_ADD, I_AND, I_CMP, I_OR, I_SBB, I_SUB, I_XOR};
  static const int unary[] = {I_DEC, I_INC, I_NEG, I_NOT};
  static const int strs[] = {I_CMPS, I_LODS, I_MOVS, I_SCAS, I_STOS, I_REP_LODS,
                             I_REP_MOVS, I_REP_STOS, I_REPE_CMPS, I_REPE_SCAS};
  static const int sse[] = {I_ADDSD, I_COMISD, I_DIVSD, I_MULSD, I_SUBSD, I_XORPD};
  static const int shifts[] = {I_ROR, I_SHL, I_SHR};
  int m, s, a;
  // The memory operand is drawn on each call, also when the chosen form ends up using registers
  // only.
  f.Mem(&m, &s, &a);
  // The arithmetic group and MOV own two of the 20 values each, so they come up twice as often as
  // the other groups.
  switch (f.Pick(20)) {
    case 0:
    case 1: {
      int op = alu[f.Pick(8)];
      int sz = f.Size();
      switch (f.Pick(5)) {
        case 0: emit_r_r(r, op, f.Gpr(), f.Gpr(), sz); break;
        case 1: emit_r_m(r, op, f.Gpr(), m, s, a, sz); break;
        case 2: emit_m_r(r, op, m, s, a, f.Gpr(), sz); break;
        case 3:
          // Now and then a 64-bit immediate is marked as relative to the frame size. prel has to
          // come before the emission it applies to.
          if (f.Pick(4) == 0 && sz == IF_QWORD && op != I_CMP) prel(r, REL_FRAMESIZE);
          emit_r_i(r, op, f.Gpr(), f.Imm32(), sz);
          break;
        default: emit_m_i(r, op, m, s, a, f.Imm32(), sz); break;
      }
      break;
    }
    case 2:
    case 3: {
      int sz = f.Size();
      switch (f.Pick(5)) {
        case 0: emit_r_r(r, I_MOV, f.Gpr(), f.Gpr(), sz); break;
        case 1: emit_r_m(r, I_MOV, f.Gpr(), m, s, a, sz); break;
        case 2: emit_m_r(r, I_MOV, m, s, a, f.Gpr(), sz); break;
        // MOV to a register is the one place that draws from Imm, because it alone can carry a
        // full 64-bit constant.
        case 3: emit_r_i(r, I_MOV, f.Gpr(), f.Imm(), sz); break;
        default: emit_m_i(r, I_MOV, m, s, a, f.Imm32(), sz); break;
      }
      break;
    }
    case 4:
      emit_r_m(r, I_LEA, f.Gpr(), m, s, a, f.Wide());
      break;
    case 5: {
      int sz = f.Size();
      switch (f.Pick(4)) {
        case 0: emit_r_r(r, I_TEST, f.Gpr(), f.Gpr(), sz); break;
        case 1: emit_r_m(r, I_TEST, f.Gpr(), m, s, a, sz); break;
        case 2: emit_r_i(r, I_TEST, f.Gpr(), f.Imm32(), sz); break;
        default: emit_m_i(r, I_TEST, m, s, a, f.Imm32(), sz); break;
      }
      break;
    }
    case 6: {
      int op = unary[f.Pick(4)];
      if (f.Pick(2))
        emit_r(r, op, f.Gpr(), f.Size());
      else
        emit_m(r, op, m, s, a, f.Size());
      break;
    }
    case 7:
      switch (f.Pick(6)) {
        case 0: emit_r(r, I_PUSH, f.Gpr(), f.Pick(2) ? IF_QWORD : 0); break;
        case 1: emit_r(r, I_POP, f.Gpr(), f.Pick(2) ? IF_QWORD : 0); break;
        case 2: emit_m(r, I_PUSH, m, s, a, IF_QWORD); break;
        case 3: emit_m(r, I_POP, m, s, a, 0); break;
        case 4: emit_i(r, I_PUSH, f.Imm32(), IF_DWORD); break;
        default: emit_r(r, I_CALL, f.Gpr(), IF_QWORD); break;
      }
      break;
    case 8:
      switch (f.Pick(3)) {
        case 0: emit_m(r, I_CALL, m, s, a, f.Pick(2) ? IF_QWORD : 0); break;
        case 1: emit_i(r, I_CALL, f.Imm32(), 0); break;
        default:
          if (f.Pick(2))
            emit_a_r(r, I_IDIV, f.Gpr(), f.Size());
          else
            emit_a_m(r, I_IDIV, m, s, a, f.Size());
          break;
      }
      break;
    case 9: {
      int sz = f.Pick(3) == 0 ? (IF_WORD | IF_DWORD) : f.Wide();
      int d = f.Gpr();
      // Register 0 as the target selects the one-operand form of IMUL, so it is replaced here and
      // tried on purpose in cases 4 and 5.
      if (d == 0) d = 3;
      switch (f.Pick(6)) {
        case 0: emit_r_r(r, I_IMUL, d, f.Gpr(), sz); break;
        // The | 1 makes the immediate odd, so it is never zero; for instance -128 becomes -127.
        case 1: emit_r_r_i(r, I_IMUL, f.Gpr(), f.Gpr(), f.Imm32() | 1, sz); break;
        case 2: emit_r_m(r, I_IMUL, d, m, s, a, sz); break;
        case 3: emit_r_m_i(r, I_IMUL, f.Gpr(), m, s, a, f.Imm32() | 1, sz); break;
        case 4: emit_r_r(r, I_IMUL, 0, f.Gpr(), sz); break;
        default: emit_r_m(r, I_IMUL, 0, m, s, a, sz); break;
      }
      break;
    }
    case 10:
      if (f.Pick(2)) {
        // Half of the displacements lie between -150 and 149, just around the limits of the short
        // form at -128 and 127, where a wrong choice of length is most likely to show.
        emit_cc_i(r, I_JCC, f.Pick(16), f.Pick(2) ? f.Pick(300) - 150 : (int32_t)f.Imm32());
        if (f.Pick(4) == 0) r->cbuf[r->cblk.nloc - 1].flags |= IF_LONG;
      } else {
        emit_i(r, I_JMP, f.Pick(2) ? f.Pick(300) - 150 : f.Imm32(), f.Pick(4) ? 0 : IF_LONG);
      }
      break;
    case 11:
      if (f.Pick(2))
        emit_r(r, I_JMP, f.Gpr(), IF_QWORD);
      else
        emit_m(r, I_JMP, m, s, a, IF_QWORD);
      break;
    case 12: {
      int op = f.Pick(2) ? I_MOVSX : I_MOVZX;
      int sz = f.Pick(3) == 0 ? 0 : f.Wide();
      // One time in three the draw is replaced by MOVSXD, which is used with the 64-bit size only.
      if (f.Pick(3) == 0) {
        op = I_MOVSXD;
        sz = IF_QWORD;
      }
      if (f.Pick(2))
        emit_r_r(r, op, f.Gpr(), f.Gpr(), sz);
      else
        emit_r_m(r, op, f.Gpr(), m, s, a, sz);
      break;
    }
    case 13:
      // The condition code, 0 to 15, travels as the immediate operand of SETCC.
      if (f.Pick(2))
        emit_r_i(r, I_SETCC, f.Gpr(), f.Pick(16), 0);
      else
        emit_m_i(r, I_SETCC, m, s, a, f.Pick(16), 0);
      break;
    case 14: {
      int op = shifts[f.Pick(3)];
      int sz = f.Size();
      bool mem = f.Pick(2);
      // Picks the kind of count: 0 shifts by CL, 1 shifts by one, which has an opcode of its own,
      // and 2 uses an immediate from 2 to 64.
      int k = f.Pick(3);
      if (mem) {
        if (k == 0) {
          // A memory operand shifted by CL is built by hand and stored with emit_inst. The casts
          // to uint8_t cut off the high flags at 0x100 and above, so gethighregbits has to save
          // them in dest.reg first.
          INST in{};
          in.opcode = (int16_t)op;
          in.flags = sz;
          in.dest.type = OP_MEM;
          in.dest.reg = (uint8_t)gethighregbits(m, s);
          in.dest.mod_r_m = (uint8_t)m;
          in.dest.sib = (uint8_t)s;
          in.add_disp = a;
          in.source.type = OP_REG;
          // Register 1 is CL, the only register the shift accepts as its count.
          in.source.reg = 1;
          emit_inst(r, &in);
        } else {
          emit_m_i(r, op, m, s, a, k == 1 ? 1 : f.Pick(63) + 2, sz);
        }
      } else if (k == 0) {
        emit_r_r(r, op, f.Gpr(), 1, sz);
      } else {
        emit_r_i(r, op, f.Gpr(), k == 1 ? 1 : f.Pick(63) + 2, sz);
      }
      break;
    }
    case 15:
      if (f.Pick(2))
        emit_none(r, strs[f.Pick(10)], f.Size());
      else if (f.Pick(2))
        emit_none(r, I_CDQ, f.Wide());
      else if (f.Pick(2))
        emit_none(r, I_RET, 0);
      else
        emit_i(r, I_RET, f.Pick(65536), IF_DWORD);
      break;
    case 16:
      switch (f.Pick(3)) {
        case 0: emit_r_r(r, I_MOVSD, f.Xmm(), f.Xmm(), IF_M64); break;
        case 1: emit_r_m(r, I_MOVSD, f.Xmm(), m, s, a, IF_M64); break;
        default: emit_m_r(r, I_MOVSD, m, s, a, f.Xmm(), IF_M64); break;
      }
      break;
    case 17: {
      int op = sse[f.Pick(6)];
      if (f.Pick(2))
        emit_r_r(r, op, f.Xmm(), f.Xmm(), f.Pick(2) ? IF_M64 : 0);
      else
        emit_r_m(r, op, f.Xmm(), m, s, a, IF_M64);
      break;
    }
    case 18:
      if (f.Pick(2))
        emit_r_r(r, I_CVTSI2SD, f.Xmm(), f.Gpr(), f.Wide());
      else
        emit_r_m(r, I_CVTSI2SD, f.Xmm(), m, s, a, f.Wide());
      break;
    default:
      if (f.Pick(2))
        emit_r_r(r, I_CVTTSD2SI, f.Gpr(), f.Xmm(), f.Wide());
      else
        emit_r_m(r, I_CVTTSD2SI, f.Gpr(), m, s, a, f.Wide());
      break;
  }
}

// Sizes and encodes 4000 random instructions one by one, then disassembles them as a single run of
// code to see whether the lengths agree with the real instruction boundaries.
TEST_F(EncodeTest, SizeModeGivesTheFinalLengthOnRandomOperands) {
  // Large enough that adding the frame size changes a tagged immediate a great deal, while the
  // length must stay as sized.
  root_->stack_size = 1 << 20;
  Forms f(20261213);
  std::vector<uint8_t> code;
  std::vector<std::pair<int, int>> bounds;  // offset, length
  for (int i = 0; i < 4000; ++i) {
    root_->cblk.nloc = 0;
    EmitRandom(root_, f);
    ASSERT_EQ(root_->cblk.nloc, 1);
    INST in = root_->cbuf[0];
    int size = gencode(root_, &in, GC_SIZE, nullptr);
    unsigned char b[32];
    int n = gencode(root_, &in, GC_FINAL, b);
    ASSERT_EQ(size, n) << "instance " << i << ": row " << in.opcode << " " << Hex({b, b + n});
    // A zero length would put an entry into bounds that objdump can never list.
    ASSERT_GT(n, 0);
    // Stores the offset before the bytes are appended, so code.size() is still the start of this
    // instruction.
    bounds.emplace_back((int)code.size(), n);
    code.insert(code.end(), b, b + n);
  }
  // The independent disassembler finds the same instruction boundaries.
  std::vector<DisLine> d = Objdump(code);
  // The counts must agree before the loop indexes both lists side by side.
  ASSERT_EQ(d.size(), bounds.size());
  for (size_t i = 0; i < d.size(); ++i) {
    // One wrongly decoded length shifts everything behind it, so the loop stops at the first
    // mismatch, which is the instruction at fault.
    ASSERT_EQ(d[i].off, bounds[i].first) << i;
    ASSERT_EQ(d[i].len, bounds[i].second)
        << i << ": " << Hex({code.begin() + bounds[i].first, code.begin() + bounds[i].first + bounds[i].second})
        << " " << d[i].text;
    // objdump prints "(bad)" where it finds no valid instruction; such bytes could still have the
    // expected length.
    ASSERT_EQ(d[i].text.find("(bad)"), std::string::npos) << i << " " << d[i].text;
  }
}

}  // namespace vgencode_test
