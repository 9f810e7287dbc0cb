// The instruction record constructors and the x86-64 encoder.
//
// gencode encodes a record into a scratch area of its own and copies the
// bytes out only when the whole instruction could be encoded: a form that
// a case routine refuses writes nothing, so no partial instruction ever
// merges with the next one, and code generation stops (vvgassert).
//
// The size mode makes the same REX decisions and the same short and long
// choices as the final mode, and changes the record the same way (the
// 32-bit form of a MOV of a small constant), so the final pass on the same
// records writes exactly the sizes measured.
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "vg.h"
#include "vginst.h"

namespace {

// Builds x86-64 machine code one instruction at a time from symbolic records. The emit
// constructors fill a zeroed INST and hand it to emit_inst, which settles the operand form, marks
// short immediates and repairs bases that need a SIB or displacement byte, then passes it to
// putinst. gencode takes such a record, works out REX and prefixes, and lets EncodeCase choose a
// routine by the row's inst_case. The routines share an Enc, which collects the bytes and tells
// gencode whether REX.R and REX.B must be exchanged. Records go through emit_inst first, because
// the encoder relies on its changes.
constexpr int kScratch = 32;

// Rows the encoder looks at by index.
constexpr int kJcxz = 49, kJecxz = 50, kLoop = 69, kLoopnz = 71, kCmpxchg8b = 31, kFild = 169,
              kFistp = 174, kFst = 201, kFstp = 204, kMovd = 280, kXchg = 134, kX87First = 146,
              kX87Last = 227;

// Working state of one gencode call. The record behind in belongs to the caller and can be changed
// through it, as Case2 does when it clears IF_IMM8.
struct Enc {
  unsigned char b[kScratch];
  // Index of the next free byte. It starts at 1 when gencode reserves b[0] for a REX byte.
  int n = 0;
  INST* in = nullptr;
  const INSTINFO* row = nullptr;
  // Copy of the record's flags, taken after gencode has adjusted them, so a later change to the
  // record must be made in both places.
  int flags = 0;
  bool swap = false;  // destination in the ModRM reg field, source in rm
};

inline void Put(Enc& e, unsigned v) {
  // Bytes past the scratch size are dropped. An x86 instruction has at most 15 bytes, so a valid
  // one fits.
  if (e.n < kScratch) e.b[e.n++] = (unsigned char)v;
}

inline void PutN(Enc& e, uint64_t v, int len) {
  // Low byte first, as x86 wants: 0x1234 with len 2 gives 34 12. A negative value cast to 64 bits
  // keeps its sign in whatever length is written.
  for (int i = 0; i < len; ++i) Put(e, (unsigned)(v >> (8 * i)) & 0xFF);
}

// A record has one immediate slot, whichever operand is marked OP_IMM. Condition codes and the
// displacements of CALL and JMP travel in it too.
inline RANGE D(const Enc& e) { return e.in->d.imm_data; }
// IF_DWORD is bit 0, so the result can be ORed straight into an opcode as its w bit.
inline int W(const Enc& e) { return e.flags & IF_DWORD; }

// An immediate by the size flags: 1 byte with 0x2, 2 with 0x4, 8 with
// 0x40000, 4 with 0x1, else 1.
int CopyData(Enc& e, int flags, RANGE v) {
  // The order of the tests matters: gencode adds IF_DWORD to 64-bit records, so IF_QWORD must be
  // seen before it, or an eight-byte constant would be cut to four.
  int len = (flags & IF_IMM8) ? 1 : (flags & IF_WORD) ? 2 : (flags & IF_QWORD) ? 8 : (flags & IF_DWORD) ? 4 : 1;
  PutN(e, (uint64_t)v, len);
  return len;
}

// The immediate of the ALU, TEST, IMUL and PUSH forms: never eight bytes.
void ImmAlu(Enc& e, int flags) { CopyData(e, flags & ~IF_QWORD, D(e)); }

// The accumulator form counts as a register; Src and Dst give it number 0.
inline bool IsReg(const OPERAND& o) { return o.type == OP_REG || o.type == OP_ACC; }

// The 3-bit field of a register operand (a high-byte register adds 4).
int Src(const Enc& e) {
  const OPERAND& o = e.in->source;
  if (o.type == OP_ACC) return 0;
  // Bit 3 of the number is lost here and comes back through RexBits: R10 gives 2 plus a REX bit.
  // With the high-byte flag, register 3 gives 7, which is BH.
  return (o.reg & 7) + ((e.flags & IF_SRCHI) ? 4 : 0);
}
int Dst(const Enc& e) {
  const OPERAND& o = e.in->dest;
  if (o.type == OP_ACC) return 0;
  return (o.reg & 7) + ((e.flags & IF_DSTHI) ? 4 : 0);
}

// ModRM with mod 3, x in the reg field and y in rm: R(5, 1) is 0xC0 | 0x28 | 1 = 0xE9.
inline unsigned R(int x, int y) { return 0xC0u | (unsigned)(x & 7) << 3 | (unsigned)(y & 7); }

void DoSib(Enc& e, const OPERAND& o) {
  // An rm of 4 announces a SIB byte, except with mod 3, where it is simply register 4.
  if ((o.mod_r_m & 7) == 4 && (o.mod_r_m >> 6) != 3) Put(e, o.sib);
}

void DoAddDisp(Enc& e, const OPERAND& o) {
  // The length follows the ModRM the caller built, not the value: mod 1 writes one byte, so
  // add_disp must fit it. With mod 0 a displacement is written only for rm 5 or a SIB base of 5,
  // which mean disp32 without a base register; otherwise add_disp is ignored.
  int mod = o.mod_r_m >> 6, rm = o.mod_r_m & 7;
  if (mod == 1)
    PutN(e, (uint64_t)(int64_t)e.in->add_disp, 1);
  else if (mod == 2 || (mod == 0 && (rm == 5 || (rm == 4 && (o.sib & 7) == 5))))
    PutN(e, (uint64_t)(int64_t)e.in->add_disp, 4);
}

// ModRM of a memory operand with reg field x, its SIB and displacement.
void M(Enc& e, const OPERAND& o, int x) {
  // The mask 0xC7 clears the reg field and keeps mod and rm: 0x45 with x = 3 gives 0x5D.
  Put(e, (o.mod_r_m & 0xC7u) | (unsigned)(x & 7) << 3);
  DoSib(e, o);
  DoAddDisp(e, o);
}

// ModRM of the one operand of a single-operand form, register or memory.
bool RM(Enc& e, const OPERAND& o, int x, int reg) {
  // The reg argument counts only for a register. Callers pass Dst even for memory, where o.reg
  // holds address extension bits and the value goes unused.
  if (IsReg(o))
    Put(e, R(x, reg));
  else if (o.type == OP_MEM)
    M(e, o, x);
  else
    return false;
  return true;
}

// These are the byte forms of MOVS, CMPS, STOS, LODS and SCAS; setting bit 0 selects the wider
// form.
bool IsStringOp(unsigned b) { return b == 0xA4 || b == 0xA6 || b == 0xAA || b == 0xAC || b == 0xAE; }

// Case 1: the fixed bytes; w goes into the opcode of the string forms.
bool Case1(Enc& e) {
  const unsigned ops[3] = {e.row->op1, e.row->op2, e.row->op3};
  int k = e.row->num_op > 3 ? 3 : e.row->num_op;
  for (int i = 0; i < k; ++i) Put(e, ops[i]);
  // The test looks at the last byte, so a repeat prefix may come first: F3 A4 with IF_DWORD
  // becomes F3 A5.
  if (k >= 1 && k <= 2 && IsStringOp(ops[k - 1]) && W(e)) e.b[e.n - 1] |= 1;
  return true;
}

// Case 2: the ALU group, LEA, XCHG.
bool Case2(Enc& e) {
  INST* in = e.in;
  const OPERAND &ds = in->dest, &sr = in->source;
  unsigned op1 = e.row->op1;
  int w = W(e);
  int row = in->opcode;
  if (sr.type == OP_IMM) {
    if (ds.type == OP_ACC) {
      // emit_a_i records can carry IF_IMM8 from emit_inst, but the accumulator opcode has no
      // sign-extended short immediate. The flag is cleared in the record as well, so that later
      // passes and the listing agree with the bytes.
      e.flags &= ~IF_IMM8;
      in->flags &= ~IF_IMM8;
      Put(e, op1 | 4 | w);
    } else {
      // Gives 80 for bytes, 81 for a full immediate and 83 for a sign-extended byte. The operation
      // moves into the reg field: an op1 of 0x28, SUB, becomes digit 5.
      Put(e, 0x80 | w | ((e.flags & IF_IMM8) ? 2 : 0));
      if (ds.type == OP_REG)
        Put(e, R(op1 >> 3, Dst(e)));
      else if (ds.type == OP_MEM)
        M(e, ds, op1 >> 3);
      else
        return false;
    }
    // For a 64-bit operation this writes four bytes, which the processor sign-extends.
    ImmAlu(e, e.flags);
    return true;
  }
  if (sr.type == OP_MEM) {
    if (!IsReg(ds)) return false;
    // Bit 1 turns the store opcode into the load opcode. LEA goes without it, since 8D with that
    // bit set is 8F, a different instruction.
    Put(e, op1 | w | (row == I_LEA ? 0 : 2));
    M(e, sr, Dst(e));
    return true;
  }
  if (!IsReg(sr)) return false;
  if (ds.type == OP_MEM) {
    Put(e, op1 | w);
    M(e, ds, Src(e));
    return true;
  }
  if (!IsReg(ds)) return false;
  // The one-byte exchange names just the other register: the accumulator with register 3 is 0x93.
  if (row == kXchg && (ds.type == OP_ACC || sr.type == OP_ACC)) {
    Put(e, 0x90 | (ds.type == OP_ACC ? Src(e) : Dst(e)));
    return true;
  }
  // Register to register uses the store layout, source in reg and destination in rm. This is the
  // layout RexBits assumes, so swap stays false.
  Put(e, op1 | w);
  Put(e, R(Src(e), Dst(e)));
  return true;
}

// Case 3: BSF, BSR, INVLPG.
bool Case3(Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  if (!IsReg(ds)) return false;
  Put(e, e.row->op1);
  Put(e, e.row->op2);
  if (sr.type == OP_MEM) {
    M(e, sr, Dst(e));
  } else if (IsReg(sr)) {
    Put(e, R(Dst(e), Src(e)));
    // RexBits puts a register destination in B and a register source in R. Here the destination
    // sits in the reg field, so gencode has to exchange the two bits.
    e.swap = true;
  } else {
    return false;
  }
  return true;
}

// Case 4: BSWAP.
bool Case4(Enc& e) {
  if (!IsReg(e.in->dest)) return false;
  Put(e, e.row->op1);
  // The register number is part of the opcode itself, so there is no ModRM byte.
  Put(e, e.row->op2 | Dst(e));
  return true;
}

// Case 5: the bit tests, CMPXCHG, CMPXCHG8B, XADD.
bool Case5(Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  if (e.in->opcode == kCmpxchg8b) {
    // The memory operand is accepted in either slot, so the record may come from a constructor
    // that fills the source.
    const OPERAND& m = ds.type == OP_MEM ? ds : sr;
    if (m.type != OP_MEM) return false;
    Put(e, 0x0F);
    Put(e, 0xC7);
    M(e, m, 1);
    return true;
  }
  Put(e, e.row->op1);
  if (sr.type == OP_IMM) {
    // An op2 of 0xA2 becomes 0xBA, the immediate group, where op3 is the digit that selects the
    // operation. The same op2 in the register form below becomes 0xA3.
    Put(e, e.row->op2 | 0x18);
    if (!RM(e, ds, e.row->op3, Dst(e))) return false;
    Put(e, (unsigned)D(e) & 0xFF);
    return true;
  }
  if (!IsReg(sr)) return false;
  Put(e, e.row->op2 | 1);
  return RM(e, ds, Src(e), Dst(e));
}

// Case 6: CALL.
bool Case6(Enc& e) {
  const OPERAND& ds = e.in->dest;
  unsigned op1 = e.row->op1;
  if (ds.type == OP_IMM) {
    // op1 serves both forms: 2 gives E8 here and the digit of FF /2 below.
    Put(e, 0xE0 | op1 << 2);
    PutN(e, (uint64_t)D(e), 4);
    return true;
  }
  Put(e, 0xFF);
  return RM(e, ds, (int)op1, Dst(e));
}

// Case 7: INC, DEC, PUSH, POP.
bool Case7(Enc& e) {
  const OPERAND& ds = e.in->dest;
  if (ds.type == OP_IMM) {
    if (e.in->opcode != I_PUSH) return false;
    // Bit 1 turns 68 into 6A, the form with a one-byte immediate that the processor sign-extends.
    Put(e, 0x68 | ((e.flags & IF_IMM8) ? 2 : 0));
    PutN(e, (uint64_t)D(e), (e.flags & IF_IMM8) ? 1 : (e.flags & IF_WORD) ? 2 : 4);
    return true;
  }
  // The short form holds the register in the opcode and needs IF_DWORD. II_NOSHORTREG keeps a row
  // out of it; in 64-bit mode, for example, the old one-byte INC and DEC codes 40 to 4F are REX
  // prefixes.
  if (!(e.flags & IF_DWORD) || (e.row->flags & II_NOSHORTREG) || ds.type == OP_MEM) {
    Put(e, e.row->op1 | W(e));
    return RM(e, ds, e.row->op2 >> 3, Dst(e));
  }
  if (!IsReg(ds)) return false;
  Put(e, e.row->op3 | Dst(e));
  return true;
}

// Case 8: MUL, DIV, IDIV of the accumulator.
bool Case8(Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  // The destination is implied by the opcode and never encoded, so it is checked here. Register 0
  // is accepted too, because emit_inst rewrites it to OP_ACC only for rows with II_ACC.
  if (!(ds.type == OP_ACC || (ds.type == OP_REG && ds.reg == 0))) {
    printf("MUL with dest in reg other than accumulator not yet supported\n");
    fflush(stdout);
    return false;
  }
  Put(e, e.row->op1 | W(e));
  int x = e.row->op2 >> 3;
  if (IsReg(sr)) {
    Put(e, R(x, Src(e)));
    // The source register sits in rm, where its high bit must go to REX.B rather than REX.R.
    e.swap = true;
  } else if (sr.type == OP_MEM) {
    M(e, sr, x);
  } else {
    return false;
  }
  return true;
}

// Case 9: ENTER.
bool Case9(Enc& e) {
  RANGE d = D(e);
  Put(e, e.row->op1);
  PutN(e, (uint64_t)(int64_t)(int8_t)((d >> 8) & 0xFF), 2);
  Put(e, (unsigned)d & 0xFF);
  return true;
}

// Case 10: INT.
bool Case10(Enc& e) {
  Put(e, e.row->op1);
  Put(e, (unsigned)D(e) & 0xFF);
  return true;
}

// Case 11: JCC (short or rel32), JCXZ and JECXZ (short only).
bool Case11(Enc& e) {
  // The distance comes from add_disp, because the immediate slot holds the condition code;
  // emit_cc_i fills both.
  int32_t disp = e.in->add_disp;
  if (e.in->opcode == kJcxz || e.in->opcode == kJecxz) {
    Put(e, e.row->op1);
    // One byte is written whatever the distance, so the caller must keep it within -128 to 127.
    Put(e, (unsigned)disp & 0xFF);
    return true;
  }
  RANGE cc = D(e);
  // A larger code would spill into the upper half of the opcode byte and name another instruction.
  if (cc < 0 || cc > 15) return false;
  // A distance of 127 takes two bytes in the short form, 128 takes six. IF_LONG forces the long
  // form even for a near target, which keeps the length independent of the distance.
  if (disp < -128 || disp > 127 || (e.flags & IF_LONG)) {
    Put(e, e.row->op2);
    Put(e, e.row->op3 | (unsigned)cc);
    PutN(e, (uint64_t)(int64_t)disp, 4);
  } else {
    Put(e, e.row->op1 | (unsigned)cc);
    Put(e, (unsigned)disp & 0xFF);
  }
  return true;
}

// Case 12: JMP (short or rel32, register, memory); LOOP forms (short).
bool Case12(Enc& e) {
  const OPERAND& ds = e.in->dest;
  // Unlike the conditional jumps, JMP and LOOP carry their distance in the immediate slot, as
  // emit_i stores it.
  RANGE d = D(e);
  if (e.in->opcode >= kLoop && e.in->opcode <= kLoopnz) {
    if (ds.type != OP_IMM) return false;
    Put(e, e.row->op1);
    Put(e, (unsigned)d & 0xFF);
    return true;
  }
  if (ds.type == OP_IMM) {
    if (d < -128 || d > 127 || (e.flags & IF_LONG)) {
      Put(e, e.row->op1);
      PutN(e, (uint64_t)d, 4);
    } else {
      // Bit 1 turns E9 into EB: two bytes instead of five.
      Put(e, e.row->op1 | 2);
      Put(e, (unsigned)d & 0xFF);
    }
    return true;
  }
  Put(e, 0xFF);
  // op2 is the digit itself here, not a value to shift as in Case7.
  return RM(e, ds, e.row->op2, Dst(e));
}

// Case 13: MOVSX, MOVZX, MOVSXD and the other two-operand loads.
bool Case13(Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  if (!IsReg(ds)) return false;
  Put(e, e.row->op1);
  if (e.row->num_op > 1) {
    // For MOVZX and MOVSX, w gives the width of the source: 0F B6 reads a byte, 0F B7 a word. In
    // the other rows op2 stands as it is.
    bool ext = e.in->opcode == I_MOVSX || e.in->opcode == I_MOVZX;
    Put(e, e.row->op2 | (ext ? W(e) : 0));
  }
  if (IsReg(sr)) {
    Put(e, R(Dst(e), Src(e)));
    e.swap = true;
  } else if (sr.type == OP_MEM) {
    M(e, sr, Dst(e));
  } else {
    return false;
  }
  return true;
}

// Case 14: the system-table group (0F 00, 0F 01 /digit).
bool Case14(Enc& e) {
  // The single operand may sit in either slot; the destination is preferred when it is filled.
  const OPERAND& o = e.in->dest.type ? e.in->dest : e.in->source;
  Put(e, e.row->op1);
  Put(e, e.row->op2);
  return RM(e, o, e.row->op3, o.type == OP_ACC ? 0 : o.reg & 7);
}

// Case 15: MOV.
bool Case15(VGSEGHD* root, Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  int w = W(e);
  if (IsReg(sr)) {
    // 88 or 89 stores from the reg field; 8A or 8B below loads into it.
    Put(e, 0x88 | w);
    if (ds.type == OP_REG)
      Put(e, R(Src(e), Dst(e)));
    else if (ds.type == OP_ACC)
      Put(e, R(Src(e), 0));
    else if (ds.type == OP_MEM)
      M(e, ds, Src(e));
    else
      return false;
    return true;
  }
  if (sr.type == OP_MEM) {
    if (!IsReg(ds)) return false;
    Put(e, 0x8A | w);
    M(e, sr, Dst(e));
    return true;
  }
  if (sr.type != OP_IMM) return false;
  RANGE d = D(e);
  if (ds.type == OP_REG) {
    if (!(e.flags & IF_QWORD)) {
      // The register is part of the opcode: with w = 1, register 1 gives B9 and a four-byte
      // constant, while bytes start at B0. CopyData tests IF_WORD before IF_DWORD, so a word
      // constant takes two bytes even with both flags set.
      Put(e, 0xB0 | w << 3 | Dst(e));
      CopyData(e, e.flags, d);
    } else if (d > INT32_MIN && d <= INT32_MAX) {
      // The processor sign-extends these four bytes. With its REX byte, -1 takes seven bytes here,
      // while 0x100000000 needs the ten of the full form below.
      Put(e, 0xC7);
      Put(e, R(0, Dst(e)));
      PutN(e, (uint64_t)d, 4);
    } else {
      Put(e, 0xB8 | Dst(e));
      PutN(e, (uint64_t)d, 8);
    }
    return true;
  }
  if (ds.type == OP_MEM) {
    // x86-64 has no store of an eight-byte constant to memory. A wider value is refused, so
    // callers must load it into a register first.
    if ((e.flags & IF_QWORD) && (d < INT32_MIN || d > INT32_MAX)) {
      if (root) vvgassert(root, __LINE__);
      return false;
    }
    Put(e, 0xC6 | w);
    M(e, ds, 0);
    CopyData(e, e.flags & ~IF_QWORD, d);
    return true;
  }
  if (ds.type == OP_ACC) {
    // This is the register form with number 0. The 32-bit shortening in gencode looks at OP_REG
    // alone, so a 64-bit constant keeps eight bytes here.
    Put(e, 0xB0 | (w ? 8 : 0));
    CopyData(e, e.flags, d);
    return true;
  }
  return false;
}

// Case 16: NEG, NOT.
bool Case16(Enc& e) {
  Put(e, e.row->op1 | W(e));
  // op2 holds the digit already in reg field position: 0x18 gives 3, which is NEG.
  return RM(e, e.in->dest, e.row->op2 >> 3, Dst(e));
}

// Case 17: SETCC.
bool Case17(Enc& e) {
  RANGE cc = D(e);
  if (cc < 0 || cc > 15) return false;
  Put(e, e.row->op1);
  // The condition fills the low four bits of the opcode: an op2 of 0x90 with code 4 gives 94,
  // SETE.
  Put(e, e.row->op2 | (unsigned)cc);
  return RM(e, e.in->dest, 0, Dst(e));
}

// Case 18: TEST.
bool Case18(Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  int w = W(e);
  if (sr.type == OP_IMM) {
    if (ds.type == OP_REG) {
      Put(e, 0xF6 | w);
      Put(e, R(0, Dst(e)));
    } else if (ds.type == OP_ACC) {
      Put(e, 0xA8 | w);
    } else if (ds.type == OP_MEM) {
      Put(e, 0xF6 | w);
      M(e, ds, 0);
    } else {
      return false;
    }
    // TEST has no sign-extended short immediate, so IF_IMM8 must not be set on a dword TEST: one
    // byte would be written where the processor reads four.
    ImmAlu(e, e.flags);
    return true;
  }
  if (!IsReg(ds)) {
    hsprint("%s\n", "Bad TEST inst");
    return false;
  }
  if (IsReg(sr)) {
    Put(e, 0x84 | w);
    Put(e, R(Src(e), Dst(e)));
  } else if (sr.type == OP_MEM) {
    // TEST gives the same flags in either operand order, so one opcode covers memory on the source
    // side.
    Put(e, 0x84 | w);
    M(e, sr, Dst(e));
  } else {
    return false;
  }
  return true;
}

// The operand of an x87 instruction and its stack register.
const OPERAND& X87Op(const Enc& e) { return e.in->dest.type ? e.in->dest : e.in->source; }

// Cases 19, 23 and 26 share the memory form.
bool X87Mem(Enc& e, const OPERAND& o) {
  // IF_M64 adds 4, turning D8 into DC, the form with a 64-bit memory operand.
  Put(e, e.row->op1 | ((e.flags & IF_M64) ? 4 : (e.flags & IF_M80) ? 2 : 0));
  M(e, o, e.row->op2 >> 3);
  return true;
}

// Case 19: x87 operations with a register or a memory operand.
bool Case19(Enc& e) {
  const OPERAND& o = X87Op(e);
  if (o.type == OP_MEM) return X87Mem(e, o);
  if (o.type != OP_REG && o.type != OP_NONE) return false;
  // IF_STIDEST turns D8 into DC, so the result goes to ST(i) instead of ST(0).
  Put(e, e.row->op1 | ((e.flags & IF_STIDEST) ? 4 : 0));
  // An empty operand has reg 0 from the zeroed record and encodes ST(0). The mask drops the 0x10
  // mark that emit_inst adds.
  Put(e, e.row->op2 | 0xC0 | (o.reg & 7));
  return true;
}

// Case 20: x87 loads, stores and integer operations.
bool Case20(Enc& e) {
  const OPERAND& o = X87Op(e);
  int row = e.in->opcode;
  unsigned base = e.row->op1 | ((e.flags & (IF_I64 | IF_M64 | IF_WORD)) ? 4 : 0);
  if (o.type == OP_MEM) {
    Put(e, base);
    // The first byte alone cannot tell the integer widths apart: FILD of 16 bits is DF /0 and of
    // 64 bits DF /5. The op3 bits supply the other digit.
    bool wide = (e.flags & IF_M80) || ((row == kFild || row == kFistp) && (e.flags & (IF_I64 | IF_M64)));
    M(e, o, (wide ? (e.row->op2 | e.row->op3) : e.row->op2) >> 3);
    return true;
  }
  if (o.type != OP_REG && o.type != OP_NONE) return false;
  // The register form of these two stores lives under DD, while D9 serves the 32-bit memory form.
  if (row == kFst || row == kFstp) base |= 4;
  Put(e, base);
  Put(e, e.row->op2 | 0xC0 | (o.reg & 7));
  return true;
}

// Case 23: FCOM, FCOMP.
bool Case23(Enc& e) {
  const OPERAND& o = X87Op(e);
  if (o.type == OP_MEM) {
    Put(e, e.row->op1 | ((e.flags & IF_M64) ? 4 : 0));
    M(e, o, e.row->op2 >> 3);
    return true;
  }
  if (o.type != OP_REG && o.type != OP_NONE) return false;
  // The compare has no variant with ST(i) as destination, so IF_STIDEST is not consulted.
  Put(e, e.row->op1);
  Put(e, e.row->op2 | 0xC0 | (o.reg & 7));
  return true;
}

// Case 26: x87 subtract and divide, with the reversed ST(i) forms.
bool Case26(Enc& e) {
  const OPERAND& o = X87Op(e);
  if (o.type == OP_MEM) return X87Mem(e, o);
  if (o.type != OP_REG && o.type != OP_NONE) return false;
  bool sti = e.flags & IF_STIDEST;
  Put(e, e.row->op1 | (sti ? 4 : 0));
  unsigned v = e.row->op2 | 0xC0 | (o.reg & 7);
  // Under DC the codes for subtract and reverse subtract trade places, as do those for divide, so
  // bit 3 is flipped. With op2 0x20 and ST(1), E1 becomes E9.
  Put(e, sti ? v ^ 8 : v);
  return true;
}

// Case 21: IMUL.
bool Case21(Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  // Zero means that there is no immediate, so a multiplication by the constant 0 cannot be
  // expressed in a record.
  RANGE d = D(e);
  bool ok = true;
  if ((ds.type == OP_REG && ds.reg == 0 && d == 0) || ds.type == OP_ACC) {
    // The one-operand form multiplies the accumulator, so the destination is implied and only the
    // source is encoded.
    Put(e, 0xF6 | W(e));
    if (IsReg(sr)) {
      Put(e, R(5, Src(e)));
      e.swap = true;
    } else if (sr.type == OP_MEM) {
      M(e, sr, 5);
    } else {
      ok = false;
    }
  } else if (ds.type == OP_REG && (IsReg(sr) || sr.type == OP_MEM)) {
    if (d != 0) {
      // A dword multiplier of 10 was marked IF_IMM8 by emit_inst if the row has II_IMM8, and takes
      // 6B with one byte; 1000 takes 69 with four.
      Put(e, (e.flags & IF_IMM8) ? 0x6B : 0x69);
    } else {
      Put(e, 0x0F);
      Put(e, 0xAF);
    }
    if (IsReg(sr)) {
      Put(e, R(Dst(e), Src(e)));
      e.swap = true;
    } else {
      M(e, sr, Dst(e));
    }
    // The immediate follows the ModRM, SIB and displacement bytes.
    if (d != 0) ImmAlu(e, e.flags);
  } else {
    ok = false;
  }
  if (!ok) {
    printf("Unknown IMUL form\n");
    fflush(stdout);
  }
  return ok;
}

// Case 22: shifts and rotates by CL, by 1 or by a count.
bool Case22(Enc& e) {
  const OPERAND& sr = e.in->source;
  // With an op1 of 0xC0 and a dword operand the three forms come out as C1 for a count, D1 for a
  // shift by one and D3 for CL.
  unsigned opc = e.row->op1;
  bool count = false;
  if (IsReg(sr)) {
    if (sr.type != OP_REG || sr.reg != 1) {
      printf("Bad Reg for source to shift inst\n");
      fflush(stdout);
    }
    opc |= 2 | 0x10;
  } else if (sr.type == OP_IMM && D(e) == 1) {
    opc |= 0x10;
  } else if (sr.type == OP_IMM) {
    count = true;
  } else {
    return false;
  }
  Put(e, opc | W(e));
  // op2 is the operation digit, used unshifted. The count byte must come after the whole operand.
  if (!RM(e, e.in->dest, e.row->op2, Dst(e))) return false;
  if (count) Put(e, (unsigned)D(e) & 0xFF);
  return true;
}

// Case 25: RET.
bool Case25(Enc& e) {
  // IF_LONG means something else here than in the jumps: it selects the second opcode.
  unsigned opc = (e.flags & IF_LONG) ? e.row->op2 : e.row->op1;
  // Without a size flag this is the plain return, C2 | 1 = C3. With one, a 16-bit count of stack
  // bytes to release follows.
  if (!(e.flags & (IF_DWORD | IF_WORD))) {
    Put(e, opc | 1);
  } else {
    Put(e, opc);
    PutN(e, (uint64_t)D(e), 2);
  }
  return true;
}

// Case 27: MOVSD, MOVSS.
bool Case27(Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  Put(e, e.row->op1);
  Put(e, e.row->op2);
  if (IsReg(ds)) {
    // 0x10 loads a register and 0x11 stores one, so the operand kinds decide the last opcode byte.
    Put(e, 0x10);
    if (IsReg(sr)) {
      Put(e, R(Dst(e), Src(e)));
      e.swap = true;
    } else if (sr.type == OP_MEM) {
      M(e, sr, Dst(e));
    } else {
      return false;
    }
    return true;
  }
  if (ds.type != OP_MEM || !IsReg(sr)) return false;
  Put(e, 0x11);
  M(e, ds, Src(e));
  return true;
}

// Register destination and register (swap) or memory source after the
// opcode bytes: cases 28, 29, 32 and 33.
bool RegSource(Enc& e) {
  // Both source kinds put the destination in the reg field. A memory source needs no swap, because
  // RexBits already puts the destination in R for loads.
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  if (!IsReg(ds)) return false;
  if (IsReg(sr)) {
    Put(e, R(Dst(e), Src(e)));
    e.swap = true;
  } else if (sr.type == OP_MEM) {
    M(e, sr, Dst(e));
  } else {
    return false;
  }
  return true;
}

// Case 28: SHUFPS.
bool Case28(Enc& e) {
  Put(e, e.row->op1);
  Put(e, e.row->op2);
  if (!RegSource(e)) return false;
  // The selector byte comes last, after any displacement.
  Put(e, (unsigned)D(e) & 0xFF);
  return true;
}

// Case 29: MOVAPS, MOVUPS.
bool Case29(Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  if (ds.type == OP_MEM) {
    if (!IsReg(sr)) return false;
    Put(e, e.row->op1);
    // The store opcode is one above the load opcode: 28 and 29 for MOVAPS, 10 and 11 for MOVUPS.
    Put(e, e.row->op2 + 1);
    M(e, ds, Src(e));
    return true;
  }
  Put(e, e.row->op1);
  Put(e, e.row->op2);
  return RegSource(e);
}

// Case 30: MOVNTPS.
bool Case30(Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  // The instruction exists only as a store, so other operand kinds are refused.
  if (ds.type != OP_MEM || !IsReg(sr)) return false;
  Put(e, e.row->op1);
  Put(e, e.row->op2);
  M(e, ds, Src(e));
  return true;
}

// Case 31: SHLD, SHRD (by CL when flagged 0x40000, else by a count).
bool Case31(Enc& e) {
  bool cl = e.flags & IF_QWORD;
  if (!IsReg(e.in->source)) return false;
  Put(e, e.row->op1);
  Put(e, e.row->op2 + (cl ? 1 : 0));
  // The source register goes into the reg field and the shifted operand into rm, which is the
  // RexBits default.
  if (!RM(e, e.in->dest, Src(e), Dst(e))) return false;
  if (!cl) Put(e, (unsigned)D(e) & 0xFF);
  return true;
}

// Case 32: the SSE arithmetic, compare and conversion rows.
bool Case32(Enc& e) {
  // A mandatory 66, F2 or F3 counts as an opcode byte in these rows. It lands first in the buffer,
  // where gencode can still move REX behind it.
  const unsigned ops[3] = {e.row->op1, e.row->op2, e.row->op3};
  int k = e.row->num_op > 3 ? 3 : e.row->num_op;
  for (int i = 0; i < k; ++i) Put(e, ops[i]);
  return RegSource(e);
}

// Case 33: CMOVCC.
bool Case33(Enc& e) {
  // The condition is in the immediate slot, which emit_r_r_i and emit_r_m_i fill without marking
  // an operand as OP_IMM. Code 4 on an op2 of 0x40 gives 44, CMOVE.
  RANGE cc = D(e);
  if (cc < 0 || cc > 15) return false;
  Put(e, e.row->op1);
  Put(e, e.row->op2 | (unsigned)cc);
  return RegSource(e);
}

// Case 34: MOVD, MOVQ.
bool Case34(Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  bool movd = e.in->opcode == kMovd;
  if (ds.type == OP_MEM) {
    if (!IsReg(sr)) return false;
    Put(e, 0x66);
    Put(e, 0x0F);
    // MOVQ uses different opcodes by direction: 66 0F D6 stores and F3 0F 7E loads. MOVD uses 7E
    // and 6E, both after 66.
    Put(e, movd ? 0x7E : 0xD6);
    M(e, ds, Src(e));
    return true;
  }
  if (!IsReg(ds)) return false;
  if (sr.type == OP_MEM) {
    Put(e, movd ? 0x66 : 0xF3);
    Put(e, 0x0F);
    Put(e, movd ? 0x6E : 0x7E);
    M(e, sr, Dst(e));
    return true;
  }
  if (!IsReg(sr)) return false;
  // Bit 0x20 marks an XMM register number. The XMM register always occupies the reg field, so
  // moving out of one puts the source there and needs no swap.
  if (movd && (sr.reg & 0x20)) {  // from an XMM register
    Put(e, 0x66);
    Put(e, 0x0F);
    Put(e, 0x7E);
    Put(e, R(Src(e), Dst(e)));
    return true;
  }
  Put(e, movd ? 0x66 : 0xF3);
  Put(e, 0x0F);
  Put(e, movd ? 0x6E : 0x7E);
  Put(e, R(Dst(e), Src(e)));
  e.swap = true;
  return true;
}

// Case 35: MOVDQA.
bool Case35(Enc& e) {
  const OPERAND &ds = e.in->dest, &sr = e.in->source;
  Put(e, 0x66);
  Put(e, 0x0F);
  // Exactly one operand must be memory; a move between two registers is refused.
  if (ds.type == OP_MEM && IsReg(sr)) {
    Put(e, 0x7F);
    M(e, ds, Src(e));
  } else if (IsReg(ds) && sr.type == OP_MEM) {
    Put(e, 0x6F);
    M(e, sr, Dst(e));
  } else {
    return false;
  }
  return true;
}

// Dispatches on the row's inst_case. A new case needs an entry here, since an unlisted number is
// refused and makes gencode assert. Case 24 is handled in gencode before this point.
bool EncodeCase(VGSEGHD* root, Enc& e) {
  switch (e.row->inst_case) {
    case 1: return Case1(e);
    case 2: return Case2(e);
    case 3: return Case3(e);
    case 4: return Case4(e);
    case 5: return Case5(e);
    case 6: return Case6(e);
    case 7: return Case7(e);
    case 8: return Case8(e);
    case 9: return Case9(e);
    case 10: return Case10(e);
    case 11: return Case11(e);
    case 12: return Case12(e);
    case 13: return Case13(e);
    case 14: return Case14(e);
    case 15: return Case15(root, e);
    case 16: return Case16(e);
    case 17: return Case17(e);
    case 18: return Case18(e);
    case 19: return Case19(e);
    case 20: return Case20(e);
    case 21: return Case21(e);
    case 22: return Case22(e);
    case 23: return Case23(e);
    case 25: return Case25(e);
    case 26: return Case26(e);
    case 27: return Case27(e);
    case 28: return Case28(e);
    case 29: return Case29(e);
    case 30: return Case30(e);
    case 31: return Case31(e);
    case 32: return Case32(e);
    case 33: return Case33(e);
    case 34: return Case34(e);
    case 35: return Case35(e);
    default: return false;
  }
}

// Prefixes REX must follow, so that it stands directly before the opcode.
bool IsPrefix(unsigned char b) {
  // 66, F2 and F3 may be operand prefixes or mandatory opcode bytes; REX has to follow them either
  // way. The rest are segment overrides.
  return b == 0x66 || b == 0xF2 || b == 0xF3 || b == 0x2E || b == 0x26 || b == 0x36;
}

// The REX bits of a record and whether a REX byte is needed regardless.
int RexBits(const INST* in, const INSTINFO* row, bool* needed) {
  const OPERAND &ds = in->dest, &sr = in->source;
  // The row's flags, not the record, decide which operands count. A byte operation on a register
  // asks for REX because without one the numbers 4 to 7 mean AH, CH, DH and BH instead of SPL,
  // BPL, SIL and DIL.
  bool hasd = row->flags & II_DST, hass = row->flags & II_SRC;
  int bits = 0;
  *needed = !(in->flags & (IF_DWORD | IF_WORD | IF_QWORD)) &&
            ((hasd && ds.type == OP_REG) || (hass && sr.type == OP_REG));
  if (!hasd) return bits;
  if (IsReg(ds)) {
    int dhi = ds.type == OP_REG ? (ds.reg >> 3) & 1 : 0;
    if (!hass) {
      bits |= dhi;  // B
    } else if (IsReg(sr)) {
      int shi = sr.type == OP_REG ? (sr.reg >> 3) & 1 : 0;
      // Assumes the source in reg and the destination in rm; routines that encode the reverse set
      // swap.
      bits |= shi << 2 | dhi;  // R, B
    } else if (sr.type == OP_MEM) {
      *needed = true;
      // The destination of a load sits in the reg field, hence R, while the address supplies B for
      // its base and X for its index.
      bits |= dhi << 2 | (sr.reg & OPX_B ? 1 : 0) | (sr.reg & OPX_X ? 2 : 0);
    } else {
      bits |= dhi;
    }
  } else if (ds.type == OP_MEM) {
    *needed = true;
    // A memory operand keeps its REX byte even when no bit is set, and the size mode counts it.
    bits |= (ds.reg & OPX_B ? 1 : 0) | (ds.reg & OPX_X ? 2 : 0);
    if (hass && sr.type == OP_REG) bits |= ((sr.reg >> 3) & 1) << 2;
  }
  return bits;
}

void FixBase(INST* in, OPERAND& o) {
  // What passes this test is an extended base register given without a SIB byte.
  if (o.type != OP_MEM || o.reg == 0 || (o.reg & OPX_SIB) || o.sib != 0) return;
  int rm = o.mod_r_m & 7, mod = o.mod_r_m >> 6;
  if (rm == 4) {
    // R12 has the low bits 4, which in ModRM announce a SIB byte. The value 0x24 names base 4 and
    // no index.
    o.sib = (uint8_t)(rm | 0x20);  // base only, no index
  } else if (rm == 5 && mod == 0) {
    // R13 with mod 0 would be read as an address relative to RIP, so 0x05 becomes 0x45 with a zero
    // displacement byte.
    o.mod_r_m = (uint8_t)((o.mod_r_m & 0x3F) | 0x40);  // [R13] is [R13+0]
    in->add_disp = 0;
  }
}

// m and s are a ModRM and a SIB byte with register extension bits above bit 7. The casts drop
// those bits, so gethighregbits keeps them in o.reg. The displacement is set separately by the
// constructor.
void SetMem(OPERAND& o, int m, int s) {
  o.type = OP_MEM;
  o.reg = (uint8_t)gethighregbits(m, s);
  o.mod_r_m = (uint8_t)(m & 0xFF);
  o.sib = (uint8_t)(s & 0xFF);
}

void SetReg(OPERAND& o, int r) {
  o.type = OP_REG;
  o.reg = (uint8_t)r;
}

void SetAcc(OPERAND& o) {
  o.type = OP_ACC;
  o.reg = 0;
}

// Marks the operand but stores the value in the record's shared slot, so a record can hold one
// immediate.
void SetImm(INST& in, OPERAND& o, RANGE i) {
  o.type = OP_IMM;
  in.d.imm_data = i;
}

}  // namespace

extern "C" {

// Without a SIB, bit 8 of m extends the base. With one, s supplies both: bit 8 for the base, bit 9
// for the index, and bit 8 of m is ignored. An s of 0 always means that there is no SIB byte.
int gethighregbits(int m, int s) {
  if (s == 0) return (m & 0x100) ? OPX_B : 0;
  return OPX_SIB | ((s & 0x100) ? OPX_B : 0) | ((s & 0x200) ? OPX_X : 0);
}

// Brings a record into the form the encoder expects, before it is listed or stored. Opcodes
// outside the table skip the changes but are still passed on.
void emit_inst(VGSEGHD* root, INST* in) {
  if (in->opcode >= 1 && in->opcode < VG_NINSTS) {
    const INSTINFO* row = &insts[in->opcode];
    // 1. The accumulator form.
    bool toacc = false;
    // AH also has register number 0, so IF_DSTHI has to rule out the accumulator form.
    if (in->dest.type == OP_REG && in->dest.reg == 0 && !(in->flags & IF_DSTHI) && (row->flags & II_ACC)) {
      in->dest.type = OP_ACC;
      toacc = true;
    }
    // 2. The sign-extended imm8 form, shorter than the accumulator form.
    if ((row->flags & II_IMM8) && (in->flags & IF_DWORD) &&
        (in->source.type == OP_IMM || in->dest.type == OP_IMM ||
         (in->opcode == I_IMUL && in->d.imm_data != 0))) {
      int32_t v = (int32_t)(uint32_t)(uint64_t)in->d.imm_data;
      if (v >= -128 && v <= 127) {
        in->flags |= IF_IMM8;
        // For ADD of 5 to EAX, 83 C0 05 takes three bytes and the accumulator form five. Only a
        // conversion made above is undone; a destination passed in as OP_ACC stays.
        if (toacc) in->dest.type = OP_REG;
      }
    }
    // 3. x87 stack registers.
    if (in->opcode >= kX87First && in->opcode <= kX87Last) {
      // The mark sits above the low three bits, so the stack register number and the REX bit are
      // unaffected.
      if (in->dest.type == OP_REG) in->dest.reg |= 0x10;
      if (in->source.type == OP_REG) in->source.reg |= 0x10;
    }
    // 4. Bases R12 and R13.
    FixBase(in, in->dest);
    FixBase(in, in->source);
  }
  // gencode works on this same record, so changes it makes here, such as adding IF_DWORD to a
  // 64-bit record, are passed to putinst too.
  if (root->diss & 2) gencode(root, in, GC_EMIT, nullptr);
  // The constructors pass a local record, so its address must not be kept after this call.
  putinst(root, in);
}

void emit_none(VGSEGHD* root, int op, int flags) {
  // The zeroed record leaves both operands empty and the immediate and displacement at 0; the
  // other constructors rely on this too.
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  emit_inst(root, &in);
}

void emit_r(VGSEGHD* root, int op, int r, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetReg(in.dest, r);
  emit_inst(root, &in);
}

void emit_i(VGSEGHD* root, int op, RANGE i, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  // The immediate goes in the destination slot, where the CALL, PUSH and JMP routines look for it.
  SetImm(in, in.dest, i);
  emit_inst(root, &in);
}

void emit_m(VGSEGHD* root, int op, int m, int s, int a, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetMem(in.dest, m, s);
  in.add_disp = a;
  emit_inst(root, &in);
}

void emit_r_r(VGSEGHD* root, int op, int r1, int r2, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetReg(in.dest, r1);
  SetReg(in.source, r2);
  emit_inst(root, &in);
}

void emit_r_r_i(VGSEGHD* root, int op, int r1, int r2, RANGE i, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetReg(in.dest, r1);
  SetReg(in.source, r2);
  // Set directly instead of through SetImm, which would overwrite the source's register type.
  in.d.imm_data = i;
  emit_inst(root, &in);
}

void emit_r_m_i(VGSEGHD* root, int op, int r1, int m, int s, int a, RANGE i, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetReg(in.dest, r1);
  SetMem(in.source, m, s);
  in.add_disp = a;
  in.d.imm_data = i;
  emit_inst(root, &in);
}

void emit_a_r(VGSEGHD* root, int op, int r, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  // The accumulator form is fixed here, so emit_inst will not turn it back into OP_REG for a short
  // immediate.
  SetAcc(in.dest);
  SetReg(in.source, r);
  emit_inst(root, &in);
}

void emit_m_r(VGSEGHD* root, int op, int m, int s, int a, int r, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetMem(in.dest, m, s);
  SetReg(in.source, r);
  in.add_disp = a;
  emit_inst(root, &in);
}

void emit_r_m(VGSEGHD* root, int op, int r, int m, int s, int a, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetReg(in.dest, r);
  SetMem(in.source, m, s);
  in.add_disp = a;
  emit_inst(root, &in);
}

void emit_a_m(VGSEGHD* root, int op, int m, int s, int a, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetAcc(in.dest);
  SetMem(in.source, m, s);
  in.add_disp = a;
  emit_inst(root, &in);
}

void emit_m_a(VGSEGHD* root, int op, int m, int s, int a, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetMem(in.dest, m, s);
  SetAcc(in.source);
  in.add_disp = a;
  emit_inst(root, &in);
}

void emit_r_i(VGSEGHD* root, int op, int r, RANGE i, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetReg(in.dest, r);
  SetImm(in, in.source, i);
  emit_inst(root, &in);
}

void emit_a_i(VGSEGHD* root, int op, RANGE i, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetAcc(in.dest);
  SetImm(in, in.source, i);
  emit_inst(root, &in);
}

void emit_cc_i(VGSEGHD* root, int op, int cc, RANGE i) {
  INST in{};
  in.opcode = (int16_t)op;
  in.source.type = OP_IMM;
  // The condition takes the immediate slot, so the distance goes to add_disp and must fit in 32
  // bits.
  in.d.imm_data = cc;
  in.add_disp = (int32_t)i;
  emit_inst(root, &in);
}

void emit_m_i(VGSEGHD* root, int op, int m, int s, int a, RANGE i, int flags) {
  INST in{};
  in.opcode = (int16_t)op;
  in.flags = flags;
  SetMem(in.dest, m, s);
  // Displacement and constant have separate fields, so both can be present; the constant is
  // written after the displacement.
  in.add_disp = a;
  SetImm(in, in.source, i);
  emit_inst(root, &in);
}

// Returns the length in bytes, or 0 when nothing was encoded. The plain and final modes add the
// frame size to the record itself, so a REL_FRAMESIZE record must pass through them once;
// relisting leaves the value alone.
int gencode(VGSEGHD* root, INST* in, int mode, unsigned char* bytes) {
  if (in->opcode < 1) return 0;
  if (in->opcode >= VG_NINSTS) {
    if (root) vvgassert(root, __LINE__);
    return 0;
  }
  const INSTINFO* row = &insts[in->opcode];
  // 1. The frame-size fix-up.
  if ((mode == GC_PLAIN || mode == GC_FINAL) && in->rel_type == REL_FRAMESIZE && root)
    in->d.imm_data += root->stack_size;

  Enc e;
  e.in = in;
  e.row = row;
  // This case is a raw data byte: no REX, no prefix, just the low byte of the immediate.
  if (row->inst_case == 24) {
    Put(e, (unsigned)in->d.imm_data & 0xFF);
  } else {
    // 2. REX: W, R, X, B and whether the byte is needed.
    int rex = 0x40;
    if (in->flags & IF_QWORD) {
      rex = 0x48;
      // 64-bit forms use the 32-bit opcodes plus REX.W, so the w bit must be set as well.
      in->flags |= IF_DWORD;
    }
    bool needed;
    rex |= RexBits(in, row, &needed);
    // 3. Drop an empty REX (PUSH is 64-bit anyway); the 32-bit form of a
    // MOV of a constant that fits.  Nothing of this at emission.
    if (mode != GC_EMIT) {
      // W alone is enough to keep the byte, except for PUSH. A register such as R12 sets one of
      // the low three bits and keeps it there too.
      if (!needed && !(rex & 7) && (!(rex & 8) || in->opcode == I_PUSH)) rex = 0;
      RANGE d = in->d.imm_data;
      if (in->opcode == I_MOV && in->source.type == OP_IMM && in->dest.type == OP_REG &&
          (rex & 8) && d >= 0 && d <= 0xFFFFFFFFLL) {
        // Writing a 32-bit register clears the upper half, so 5 can be loaded with B8+r and four
        // bytes. Negative values are left out, because they need the sign extension.
        rex &= ~8;
        // IF_DWORD must remain, or Case15 would choose the byte opcode. The change stays in the
        // record, so the next pass makes the same choice.
        in->flags = (in->flags & ~IF_QWORD) | IF_DWORD;
        if (!(rex & 7)) rex = 0;
      }
    } else {
      // Without REX these bytes serve the listing; their length can differ from that of the final
      // mode.
      rex = 0;
    }
    // Must come after the changes above, since the case routines read this copy.
    e.flags = in->flags;
    // Reserves the first byte; its value is settled only once the routine has reported swap.
    if (rex) e.n = 1;
    // 4. Prefixes.
    if (e.flags & IF_CS) Put(e, 0x2E);
    if (e.flags & IF_ES) Put(e, 0x26);
    if (e.flags & IF_SS) Put(e, 0x36);
    if ((e.flags & IF_WORD) && !(row->flags & II_NOWORDPFX)) Put(e, insts[I_OPSIZE].op1);
    // 5. The case routine; a refused form writes nothing.
    if (!EncodeCase(root, e)) {
      if (root) vvgassert(root, __LINE__);
      return 0;
    }
    // 6. REX fix-up: R and B exchanged for swapped forms; REX directly
    // before the opcode.
    if (rex) {
      // Clears R and B and sets them crosswise, keeping W and X: 0x44 becomes 0x41.
      if (e.swap) rex = (rex & ~5) | ((rex & 4) ? 1 : 0) | ((rex & 1) ? 4 : 0);
      e.b[0] = (unsigned char)rex;
      // Moves REX to the right past the prefixes: 44 F2 0F 10 becomes F2 44 0F 10. The processor
      // ignores a REX byte that is followed by another prefix.
      for (int i = 0; i + 1 < e.n && IsPrefix(e.b[i + 1]); ++i) {
        unsigned char t = e.b[i];
        e.b[i] = e.b[i + 1];
        e.b[i + 1] = t;
      }
    }
  }
  unsigned char scratch[kScratch];
  // Without a caller's buffer the bytes land in a local one, so measuring and listing still work.
  unsigned char* out = bytes ? bytes : scratch;
  memcpy(out, e.b, (size_t)e.n);
  // 7. Listing.
  if (root && ((mode == GC_FINAL && (root->diss & 1)) || (mode == GC_EMIT && (root->diss & 2)) ||
               (mode == GC_RELIST && (root->diss & 1))))
    disasm(root, in, out, e.n);
  return e.n;
}

}  // extern "C"
