// The instruction listing printer: operand forms, register tables by size,
// condition names, immediates by size, the line layout, and the listing of
// one record at emission and after its final encoding.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "testkit.h"
#include "wgtest.h"

namespace vgprint_test {

// The listing lines written while f runs, without their log heads: each
// is the address (16 hex digits) and the rest of the line.
struct Listed {
  std::string addr, text;
};
// Runs f with stdout captured and returns the listing lines found in it. Output that does not have
// the address form of the pattern is skipped without an error, so callers check the number of
// lines as well as their text.
template <class F>
std::vector<Listed> Capture(F f) {
  testkit::CaptureStdout cap;
  f();
  std::string out = cap.Finish();
  std::vector<Listed> lines;
  // Whatever stands before 0x on a line is dropped. The second group runs up to the newline, so
  // trailing padding is kept and a last line without a newline does not match.
  static const std::regex re("0x([0-9a-f]{16})    ([^\n]*)\n");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
    lines.push_back({(*it)[1].str(), (*it)[2].str()});
  return lines;
}

// The text part of one record's line (the padding to 30 columns removed).
std::string Text(INST in) {
  std::vector<Listed> l = Capture([&] { disasm(nullptr, &in, nullptr, 0); });
  // A wrong count comes back as text such as "<0 lines>", so the caller's comparison fails with a
  // readable message instead of indexing an empty vector.
  if (l.size() != 1) return "<" + std::to_string(l.size()) + " lines>";
  std::string t = l[0].text;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

OPERAND Reg(int r) { return OPERAND{OP_REG, (uint8_t)r, 0, 0}; }
// The ModRM and SIB bytes are passed as encoded: 0x45 is mod 1, rm 5, an 8-bit displacement from
// RBP. ext holds the OPX_ bits that select the upper registers.
OPERAND Mem(int modrm, int ext = 0, int sib = 0) {
  return OPERAND{OP_MEM, (uint8_t)ext, (uint8_t)modrm, (uint8_t)sib};
}
OPERAND Imm() { return OPERAND{OP_IMM, 0, 0, 0}; }
OPERAND Acc() { return OPERAND{OP_ACC, 0, 0, 0}; }

// Fields not set here stay zero. For the rows with a condition, imm carries the condition number.
INST Rec(int op, int flags, OPERAND dest, OPERAND src, int32_t disp = 0, int64_t imm = 0) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  in.dest = dest;
  in.source = src;
  in.add_disp = disp;
  in.d.imm_data = imm;
  return in;
}

constexpr int kRowFcmovcc = 223;
constexpr int kXmm = 32;
// Scale is the power of two, so Sib(2, 1, 0) is 0x88: RCX times 4 on base RAX. Masking to three
// bits drops the fourth bit of an upper register, which goes in ext.
constexpr int Sib(int scale, int index, int base) { return scale << 6 | (index & 7) << 3 | (base & 7); }

using VgPrint = ProcessBlock;

struct Case {
  const char* what;
  INST in;
  const char* text;
};

TEST_F(VgPrint, OperandFormsAndNames) {
  const OPERAND none{};
  // The mod bits, not the value, set the displacement width: -8 prints as f8 under 0x45 and as
  // fffffff8 under 0x85. Immediates are cut to the operand size, so 0x12345 in a word ADD prints
  // as 2345. In a SIB, index 4 means no index, and base 5 with mod 0 means a displacement without
  // a base.
  const Case cases[] = {
      {"disp8 -8 from RBP", Rec(I_MOV, IF_DWORD, Reg(0), Mem(0x45), -8),
       "MOV       EAX,DWORD PTR f8[RBP]"},
      {"disp32 -8 from RBP", Rec(I_MOV, IF_DWORD, Reg(0), Mem(0x85), -8),
       "MOV       EAX,DWORD PTR fffffff8[RBP]"},
      {"MOV RAX,constant: accumulator, low 32 bits",
       Rec(I_MOV, IF_QWORD | IF_DWORD, Acc(), Imm(), 0, 0x123456789LL), "MOV       EAX,23456789"},
      {"RIP-relative", Rec(I_MOV, IF_QWORD | IF_DWORD, Reg(1), Mem(0x05), 0x40),
       "MOV       RCX,QWORD PTR [00000040]"},
      {"store, base and index", Rec(I_MOV, IF_DWORD, Mem(0x04, 0, Sib(2, 1, 0)), Reg(2)),
       "MOV       DWORD PTR [RAX][RCX*4],EDX"},
      {"upper base and index, disp8",
       Rec(I_MOV, IF_QWORD | IF_DWORD, Reg(9), Mem(0x44, OPX_B | OPX_X, Sib(3, 1, 4)), 16),
       "MOV       R9,QWORD PTR 10[R12][R9*8]"},
      {"SIB without index, LEA without a size keyword", Rec(I_LEA, IF_QWORD | IF_DWORD, Reg(7), Mem(0x84, 0, Sib(0, 4, 4)), 0x100),
       "LEA       RDI,00000100[RSP]"},
      {"SIB with no base", Rec(I_MOV, IF_DWORD, Reg(0), Mem(0x04, 0, Sib(1, 6, 5)), 0x2000),
       "MOV       EAX,DWORD PTR 00002000[RSI*2]"},
      {"word registers and immediate", Rec(I_ADD, IF_WORD, Reg(3), Imm(), 0, 0x12345),
       "ADD       BX,2345"},
      {"imm8", Rec(I_ADD, IF_DWORD | IF_IMM8, Reg(1), Imm(), 0, -3), "ADD       ECX,fd"},
      {"byte registers, high source", Rec(I_MOV, IF_SRCHI, Reg(1), Reg(0)), "MOV       CL,AH"},
      {"byte memory", Rec(I_MOV, 0, Mem(0x00), Reg(2)), "MOV       BYTE PTR [RAX],DL"},
      // Both operands of MOVZX and MOVSX take the 32-bit names.
      {"MOVZX uses 32-bit names", Rec(I_MOVZX, 0, Reg(2), Reg(1)), "MOVZX     EDX,ECX"},
      {"XMM registers", Rec(I_ADDSD, IF_M64, Reg(kXmm + 1), Reg(kXmm + 10)), "ADDSD     XMM1,XMM10"},
      {"scalar double memory", Rec(I_MOVSD, IF_M64, Reg(kXmm + 3), Mem(0x43), 8),
       "MOVSD     XMM3,QWORD PTR 08[RBX]"},
      {"register as r/m operand", Rec(I_MOV, IF_DWORD, Reg(0), Mem(0xC1, OPX_B)),
       "MOV       EAX,R9"},
      {"JCC condition 4", Rec(I_JCC, 0, none, Imm(), 0, 4), "JE"},
      {"JCC condition 131", Rec(I_JCC, 0, none, Imm(), 0, 131), "JCXZ"},
      {"JCC other condition", Rec(I_JCC, 0, none, Imm(), 0, 40), "JCC"},
      {"CMOVCC", Rec(I_CMOVCC, IF_DWORD, Reg(1), Reg(2), 0, 15), "CMOVG     ECX,EDX"},
      {"FCMOVCC 131", Rec(kRowFcmovcc, 0, none, none, 0, 131), "FCMOVCXZ"},
      {"SETCC keeps its row name", Rec(I_SETCC, 0, Reg(1), Imm(), 0, 5), "SETCC     CL"},
      {"RET imm16", Rec(I_RET, IF_WORD, none, none, 0, 8), "RET       0008"},
      {"plain RET", Rec(I_RET, 0, none, none), "RET"},
      {"push immediate", Rec(I_PUSH, IF_DWORD, Imm(), none, 0, 0x1234), "PUSH      00001234"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.in), c.text) << c.what;
}

TEST_F(VgPrint, NoLineBelowRowOne) {
  // Row 0, a negative row, VG_NINSTS itself and a larger number must each print nothing and return
  // 0.
  for (int op : {0, -1, VG_NINSTS, 30000}) {
    INST in = Rec(I_NOT, 0, Reg(0), OPERAND{});
    in.opcode = (int16_t)op;
    EXPECT_EQ(Capture([&] { EXPECT_EQ(disasm(nullptr, &in, nullptr, 0), 0); }).size(), 0u) << op;
  }
}

TEST_F(VgPrint, LineLayout) {
  INST in = Rec(I_MOV, IF_DWORD, Reg(1), Imm(), 0, 1);
  unsigned char b[5] = {0xB9, 0x01, 0x00, 0x00, 0x00};
  std::vector<Listed> l = Capture([&] { disasm(nullptr, &in, b, 5); });
  ASSERT_EQ(l.size(), 1u);
  char addr[32];
  snprintf(addr, sizeof addr, "%016lx", (unsigned long)(uintptr_t)b);
  EXPECT_EQ(l[0].addr, addr);
  // The instruction fills 30 columns, then come "; " and the bytes. Each byte is followed by a
  // blank, the last one too.
  EXPECT_EQ(l[0].text, "MOV       ECX,00000001        ; b9 01 00 00 00 ");
}

class VgPrintPasses : public StreamTest {};

// The shortened constant load lists its 64-bit register at emission and
// its 32-bit form, with the bytes written, in the final pass.
TEST_F(VgPrintPasses, ShortenedConstantLoad) {
  // Emptying the record buffer makes the next record cbuf[0].
  root_->cblk.nloc = 0;
  root_->diss = 2;
  std::vector<Listed> emitted = Capture([&] { emit_r_i(root_, I_MOV, 1, 1, IF_QWORD); });
  ASSERT_EQ(emitted.size(), 1u);
  // Only the 30 instruction columns are compared at emission; the rest of the line is left open.
  EXPECT_EQ(emitted[0].text.substr(0, 30), "MOV       RCX,00000001        ");
  ASSERT_EQ(root_->cblk.nloc, 1);
  INST in = root_->cbuf[0];
  root_->cblk.nloc = 0;
  root_->diss = 1;
  unsigned char buf[16];
  std::vector<Listed> fin;
  int n = 0;
  fin = Capture([&] { n = gencode(root_, &in, GC_FINAL, buf); });
  // One opcode byte and a four-byte constant. Writing ECX clears the upper half of RCX, so the
  // short form loads the same value.
  EXPECT_EQ(n, 5);
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0].text, "MOV       ECX,00000001        ; b9 01 00 00 00 ");
  char addr[32];
  snprintf(addr, sizeof addr, "%016lx", (unsigned long)(uintptr_t)buf);
  EXPECT_EQ(fin[0].addr, addr);
  // Listing off: no line.
  root_->diss = 0;
  EXPECT_EQ(Capture([&] { gencode(root_, &in, GC_FINAL, buf); }).size(), 0u);
}

}  // namespace vgprint_test
