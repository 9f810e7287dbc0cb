// The listing disassembler: lists ranges of finished machine code by
// decoding their bytes, independently of the records that produced them.
//
// The decoder reads 32-bit code (the 8086 to 80386 one- and two-byte maps,
// the x87 instructions and a few fixed SSE and MMX moves).  It knows no
// REX prefix, so in 64-bit code each REX byte lists as an INC or DEC of its
// own and the instruction after it lists with its 32-bit names.
//
// dsi writes the text "MNEMONIC\tOPERANDS"; a displacement or immediate is
// not written but marked by a field character 1-4 whose offset and length
// in the instruction go to the caller's arrays; pdline prints each field
// from the instruction bytes in hexadecimal.  A prefix LOCK, REP or REPNE
// takes the mnemonic column ("REP\tMOVSD"); the tab after the instruction
// it prefixes is shown as a blank, never read as a field.
//
// Line: address (8 hex digits), the bytes (seven fit; the rest go to a
// continuation line), the mnemonic at column 32, the operands at column 41.
// Each instruction is decoded from a zero-padded copy of at most 16 bytes
// of the range, so a range that ends inside an instruction is never read
// beyond; such a tail lists byte by byte as "???".
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vginst.h"
#include "yp.h"

namespace {

// The index is the segment-register field of the instruction. dsi stores a segment prefix as this
// index plus one, so that 0 can mean no prefix; reordering the names breaks both uses.
const char* const srnam[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
// Without REX prefixes, byte register numbers 4 to 7 are the high halves AH to BH.
const char* const brnam[8] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};
const char* const wrnam[8] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
const char* const ernam[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
// The 16-bit base forms, by the r/m field. "BP" alone is reached only with a displacement, because
// Ea takes mod 0 with r/m 6 as a bare 16-bit address.
const char* const rmtab[8] = {"BX+SI", "BX+DI", "BP+SI", "BP+DI", "SI", "DI", "BP", "BX"};
// Indexed by bits 3-5 of the opcode for 00 to 3D and by the ModRM reg field for 80 to 83; both use
// the same order.
const char* const immins[8] = {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"};
const char* const brins[16] = {"JO", "JNO", "JB", "JAE", "JZ", "JNZ", "JBE", "JA",
                               "JS", "JNS", "JP", "JNP", "JL", "JGE", "JLE", "JG"};
const char* const bitins[16] = {"SETO", "SETNO", "SETB",  "SETNB",  "SETZ", "SETNZ", "SETBE", "SETNBE",
                                "SETS", "SETNS", "SETP",  "SETNP",  "SETL", "SETNL", "SETLE", "SETNLE"};
const char* const crnam[8] = {"CR0", "CR??", "CR2", "CR3", "CR??", "CR??", "CR??", "CR??"};
const char* const drnam[8] = {"DR0", "DR1", "DR2", "DR3", "DR??", "DR??", "DR6", "DR7"};
const char* const trnam[8] = {"TR??", "TR??", "TR??", "TR??", "TR??", "TR??", "TR6", "TR7"};
const char* const shiftins[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "???", "SAR"};
const char* const grp3ins[8] = {"TEST", "???", "NOT", "NEG", "MUL", "IMUL", "DIV", "IDIV"};
// x87 memory forms by the low opcode bits plus the reg field times 8
// (mnemonics without their leading "F"); empty: no instruction.  The
// 80-bit keyword is "TBYTE PTR", as the record printer writes it.
const char* const ndpmem[64] = {
    "ADD\tDWORD PTR ",  "LD\tDWORD PTR ",   "IADD\tDWORD PTR ",  "ILD\tDWORD PTR ",
    "ADD\tQWORD PTR ",  "LD\tQWORD PTR ",   "IADD\tWORD PTR ",   "ILD\tWORD PTR ",
    "MUL\tDWORD PTR ",  "",                 "IMUL\tDWORD PTR ",  "",
    "MUL\tQWORD PTR ",  "",                 "IMUL\tWORD PTR ",   "",
    "COM\tDWORD PTR ",  "ST\tDWORD PTR ",   "ICOM\tDWORD PTR ",  "IST\tDWORD PTR ",
    "COM\tQWORD PTR ",  "ST\tQWORD PTR ",   "ICOM\tWORD PTR ",   "IST\tWORD PTR ",
    "COMP\tDWORD PTR ", "STP\tDWORD PTR ",  "ICOMP\tDWORD PTR ", "ISTP\tDWORD PTR ",
    "COMP\tQWORD PTR ", "STP\tQWORD PTR ",  "ICOMP\tWORD PTR ",  "ISTP\tWORD PTR ",
    "SUB\tDWORD PTR ",  "LDENV\t",          "ISUB\tDWORD PTR ",  "",
    "SUB\tQWORD PTR ",  "RSTOR\t",          "ISUB\tWORD PTR ",   "BLD\t",
    "SUBR\tDWORD PTR ", "LDCW\t",           "ISUBR\tDWORD PTR ", "LD\tTBYTE PTR ",
    "SUBR\tQWORD PTR ", "",                 "ISUBR\tWORD PTR ",  "ILD\tQWORD PTR ",
    "DIV\tDWORD PTR ",  "STENV\t",          "IDIV\tDWORD PTR ",  "",
    "DIV\tQWORD PTR ",  "SAVE\t",           "IDIV\tWORD PTR ",   "BSTP\t",
    "DIVR\tDWORD PTR ", "STCW\t",           "IDIVR\tDWORD PTR ", "STP\tTBYTE PTR ",
    "DIVR\tQWORD PTR ", "STSW\t",           "IDIVR\tWORD PTR ",  "ISTP\tQWORD PTR "};
// Indexed by the ModRM reg field. ndp swaps the subtract and divide names itself where the
// destination is ST(i).
const char* const ndparith[8] = {"ADD", "MUL", "COM", "COMP", "SUB", "SUBR", "DIV", "DIVR"};
// D9 E0-FF: the constant, control and transcendental instructions.
const char* const ndpd9[32] = {"CHS",    "ABS",   "",      "",      "TST",     "XAM",   "",     "",
                               "LD1",    "LDL2T", "LDL2E", "LDPI",  "LDLG2",   "LDLN2", "LDZ",  "",
                               "2XM1",   "YL2X",  "PTAN",  "PATAN", "XTRACT",  "PREM1", "DECSTP", "INCSTP",
                               "PREM",   "YL2XP1", "SQRT", "SINCOS", "RNDINT", "SCALE", "SIN",  "COS"};
const char hexdig[] = "0123456789ABCDEF";

constexpr int kDesc = 128;     // the instruction text
// The longest decode is 13 prefixes, opcode, ModRM, SIB, a 4-byte displacement and a 4-byte
// immediate: 24 bytes. A longer form added to the maps must still fit here, since Byte and Peek
// check no bound.
constexpr int kWindow = 32;    // bytes dsi may read at itext
constexpr int kMaxPrefix = 14; // more prefixes: not an instruction
constexpr int kLineMax = 128;

// The decoding state of one instruction.
struct Dis {
  const unsigned char* it;
  int cur = 0;  // bytes consumed
  char* out;
  int p = 0;    // text cursor
  // Starts at 1 because the number itself is stored in the text as a character, and 0 would end
  // the string.
  int nd = 1;   // next field number
  int* doff;
  int* dlen;
  bool o16 = false, a16 = false;
  int seg = 0;  // 0, or 1 + index into srnam
  // Address at which the instruction really lies, not that of the copy being decoded; branch
  // targets are computed from it.
  uintptr_t ploc;

  unsigned Byte() { return it[cur++]; }
  unsigned Peek() const { return it[cur]; }
  // Appends at the cursor and keeps the text terminated. Text beyond kDesc - 1 characters is
  // dropped silently.
  void Copy(const char* s) {
    while (*s && p < kDesc - 1) out[p++] = *s++;
    out[p] = 0;
  }
  // "???" at the cursor, not advancing: what a prefix is followed by until
  // the instruction after it decodes.
  void Copyp(const char* s) {
    int q = p;
    while (*s && q < kDesc - 1) out[q++] = *s++;
    out[q] = 0;
  }
  // The x87 tables leave out the leading F that all their mnemonics share; "2XM1" comes out as
  // F2XM1.
  void Fcopy(const char* s) {
    Copy("F");
    Copy(s);
  }
  void Sstack(int n) {
    char b[8];
    snprintf(b, sizeof b, "ST(%d)", n & 7);
    Copy(b);
  }
  void Hex32(uint32_t v) {
    char b[12];
    snprintf(b, sizeof b, "%08X", v);
    Copy(b);
  }
  // A field of n bytes at the cursor of the instruction, consumed.
  void Field(int n) {
    // Records offset and length and leaves one marker character in the text. The markers 1 to 4
    // cannot be mistaken for a tab (9) or for a printable character, which is how pdline tells
    // them apart. Since the field is taken at the cursor, operands with fields have to be written
    // in the order of their bytes.
    if (nd <= 4 && p < kDesc - 1) {
      doff[nd - 1] = cur;
      dlen[nd - 1] = n;
      out[p++] = (char)nd++;
      out[p] = 0;
    } else {
      // Never more than four fields; printed in place should it happen.
      char b[12];
      snprintf(b, sizeof b, "%0*X", 2 * (n > 4 ? 4 : n), (unsigned)getint(it + cur, n > 4 ? 4 : n));
      Copy(b);
    }
    // The bytes are consumed whichever way the field was written; otherwise the next instruction
    // would start inside this one.
    cur += n;
  }
  int Osize() const { return o16 ? 2 : 4; }
  const char* RegName(int size, int r) const {
    return size == 1 ? brnam[r & 7] : size == 2 ? wrnam[r & 7] : ernam[r & 7];
  }
  // Called only where a memory operand is written. For an instruction without one, a segment
  // prefix is consumed and counted in the length but does not appear in the text.
  void SegPrefix() {
    if (seg) {
      Copy(srnam[seg - 1]);
      Copy(":");
    }
  }
  // Assembles n bytes little-endian without sign extension: FE with n = 1 gives 254. Target does
  // the sign extension itself.
  static long getint(const unsigned char* q, int n) {
    unsigned long v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | q[i];
    return (long)v;
  }
};

// The memory or register operand of the ModRM byte at the cursor; `size`
// names a register operand (1, 2, 4), `kw` is written before a memory
// operand.  Consumes the ModRM, SIB and displacement bytes.
void Ea(Dis& d, int size, const char* kw) {
  // Example: 8B 44 8B 10. ModRM 44 has mod 1 and r/m 4, so a SIB byte follows; 8B there means
  // scale 4, index ECX, base EBX, and the one-byte displacement is 10. The line reads MOV
  // EAX,[EBX+ECX*4+10].
  unsigned m = d.Byte();
  int mod = m >> 6, rm = m & 7;
  if (mod == 3) {
    d.Copy(d.RegName(size, rm));
    return;
  }
  d.Copy(kw);
  d.SegPrefix();
  d.Copy("[");
  if (d.a16) {
    // In 16-bit addressing this combination has no base register, only a two-byte address.
    if (mod == 0 && rm == 6) {
      d.Field(2);
    } else {
      d.Copy(rmtab[rm]);
      if (mod) {
        d.Copy("+");
        // Displacements are shown as raw hexadecimal, without a sign: -8 in one byte appears as
        // +F8.
        d.Field(mod == 1 ? 1 : 2);
      }
    }
    d.Copy("]");
    return;
  }
  bool any = false;
  if (rm == 4) {
    unsigned s = d.Byte();
    int base = s & 7, index = s >> 3 & 7, scale = s >> 6;
    // Base 5 with mod 0 means no base register but a four-byte displacement, which is written
    // after the index. With mod 1 or 2 the same number is EBP.
    if (!(base == 5 && mod == 0)) {
      d.Copy(ernam[base]);
      any = true;
    }
    // Index 4 stands for no index, so ESP is never shown as one.
    if (index != 4) {
      if (any) d.Copy("+");
      d.Copy(ernam[index]);
      if (scale) d.Copy(scale == 1 ? "*2" : scale == 2 ? "*4" : "*8");
      any = true;
    }
    if (base == 5 && mod == 0) {
      if (any) d.Copy("+");
      d.Field(4);
      d.Copy("]");
      return;
    }
  } else if (mod == 0 && rm == 5) {
    d.Field(4);
    d.Copy("]");
    return;
  } else {
    d.Copy(ernam[rm]);
  }
  if (mod) {
    d.Copy("+");
    // Reached by the SIB and the plain forms alike. The SIB byte has been consumed by now, so the
    // cursor is at the displacement in both cases.
    d.Field(mod == 1 ? 1 : 4);
  }
  d.Copy("]");
}

// Only byte and word operands get a keyword. Memory operands written without one are to be read as
// 32-bit or as sized by the mnemonic.
const char* SizeKw(int size) { return size == 1 ? "BYTE PTR " : size == 2 ? "WORD PTR " : ""; }

// The ModRM pair: the reg-field register and the r/m operand, the register
// first when `regfirst`; returns the bytes used.
int soai(Dis& d, int size, bool regfirst) {
  int start = d.cur;
  // Peeked, not consumed: Ea reads the same ModRM byte again for its mod and r/m fields and moves
  // past it.
  int reg = d.Peek() >> 3 & 7;
  if (regfirst) {
    d.Copy(d.RegName(size, reg));
    d.Copy(",");
    Ea(d, size, "");
  } else {
    Ea(d, size, "");
    d.Copy(",");
    d.Copy(d.RegName(size, reg));
  }
  return d.cur - start;
}

// Reads a signed displacement of 1, 2 or 4 bytes and writes the address it leads to, which counts
// from the end of the instruction. EB FE at 1000 has cur 2 and displacement -2, so it prints
// 00001000. The cursor has to be advanced before the sum, and the displacement must be the last
// part of the instruction.
void Target(Dis& d, int n) {
  long disp = Dis::getint(d.it + d.cur, n);
  if (n == 1) disp = (signed char)disp;
  else if (n == 2) disp = (int16_t)disp;
  else disp = (int32_t)disp;
  d.cur += n;
  // Only the low 32 bits are printed, in line with the address column of pdline.
  d.Hex32((uint32_t)(d.ploc + (uintptr_t)d.cur + (uintptr_t)disp));
}

// x87 register forms (ModRM 0xC0 and above); false when not an
// instruction.
bool ndp(Dis& d, int op, int rm) {
  int reg = rm >> 3 & 7, i = rm & 7;
  switch (op & 7) {
    case 0:  // D8: arithmetic ST,ST(i)
      d.Fcopy(ndparith[reg]);
      d.Copy("\t");
      // The compare forms name just ST(i); ST is implied.
      if (reg == 2 || reg == 3) {
        d.Sstack(i);
      } else {
        d.Copy("ST,");
        d.Sstack(i);
      }
      return true;
    case 1:  // D9
      if (reg == 0 || reg == 1) {
        d.Fcopy(reg == 0 ? "LD\t" : "XCH\t");
        d.Sstack(i);
        return true;
      }
      if (rm == 0xD0) {
        d.Fcopy("NOP");
        return true;
      }
      // An empty table entry marks a code with no instruction; X87 then falls back to Esc.
      if (rm >= 0xE0 && ndpd9[rm - 0xE0][0]) {
        d.Fcopy(ndpd9[rm - 0xE0]);
        return true;
      }
      return false;
    case 2:  // DA
      if (rm == 0xE9) {
        d.Fcopy("UCOMPP");
        return true;
      }
      return false;
    case 3:  // DB
      if (rm == 0xE2 || rm == 0xE3) {
        d.Fcopy(rm == 0xE2 ? "CLEX" : "INIT");
        return true;
      }
      return false;
    case 4:  // DC: ST(i),ST; the reversed forms swap their names
      if (reg == 2 || reg == 3) return false;
      d.Fcopy(reg == 4 ? "SUBR" : reg == 5 ? "SUB" : reg == 6 ? "DIVR" : reg == 7 ? "DIV" : ndparith[reg]);
      d.Copy("\t");
      d.Sstack(i);
      d.Copy(",ST");
      return true;
    case 5:  // DD
      if (reg == 0 || reg == 2 || reg == 3 || reg == 4 || reg == 5) {
        d.Fcopy(reg == 0 ? "FREE\t" : reg == 2 ? "ST\t" : reg == 3 ? "STP\t" : reg == 4 ? "UCOM\t" : "UCOMP\t");
        d.Sstack(i);
        return true;
      }
      return false;
    case 6:  // DE
      if (rm == 0xD9) {
        d.Fcopy("COMPP");
        return true;
      }
      if (reg == 2 || reg == 3) return false;
      d.Fcopy(reg == 0 ? "ADDP" : reg == 1 ? "MULP" : reg == 4 ? "SUBRP" : reg == 5 ? "SUBP"
                                                      : reg == 6 ? "DIVRP" : "DIVP");
      d.Copy("\t");
      d.Sstack(i);
      d.Copy(",ST");
      return true;
    default:  // DF
      if (rm == 0xE0) {
        d.Fcopy("STSW\tAX");
        return true;
      }
      if (reg == 0) {
        d.Fcopy("FREEP\t");
        d.Sstack(i);
        return true;
      }
      return false;
  }
}

// Fallback for coprocessor codes the tables do not name. The number joins the low three opcode
// bits and the reg field: D9 D1 gives 1 * 8 + 2 and lists as ESC 0A,ST(1). The operand is still
// decoded, so the length stays right.
void Esc(Dis& d, int op, int m) {
  char b[16];
  snprintf(b, sizeof b, "ESC\t%02X,", (op & 7) << 3 | (m >> 3 & 7));
  d.Copy(b);
  if (m >= 0xC0) {
    d.cur++;
    d.Sstack(m & 7);
  } else {
    Ea(d, 4, "");
  }
}

void X87(Dis& d, int op) {
  int m = (int)d.Peek();
  int save = d.p;
  if (m >= 0xC0) {
    if (ndp(d, op, m)) {
      d.cur++;
      return;
    }
    d.p = save;
    d.out[d.p] = 0;
    Esc(d, op, m);
    return;
  }
  const char* e = ndpmem[(op & 7) + (m >> 3 & 7) * 8];
  if (!*e) {
    Esc(d, op, m);
    return;
  }
  d.Fcopy(e);
  Ea(d, 4, "");
}

// The fixed XMM and MM moves: register 0-7 with one base register and no
// displacement; anything else is not decoded.
bool FixedMove(Dis& d, const char* mn, const char* regpfx, bool tomem) {
  unsigned m = d.Peek();
  int mod = m >> 6, rm = m & 7;
  // r/m 4 would need a SIB byte, and r/m 5 with mod 0 a four-byte address. Refusing them means the
  // operand is exactly the one ModRM byte consumed below.
  if (mod != 0 || rm == 4 || rm == 5 || d.a16) return false;
  char b[40];
  if (tomem)
    snprintf(b, sizeof b, "%s\t[%s],%s%d", mn, ernam[rm], regpfx, (int)(m >> 3 & 7));
  else
    snprintf(b, sizeof b, "%s\t%s%d,[%s]", mn, regpfx, (int)(m >> 3 & 7), ernam[rm]);
  d.Copy(b);
  d.cur++;
  return true;
}

// The two-byte map; false when not an instruction.
bool TwoByte(Dis& d) {
  unsigned op = d.Byte();
  int os = d.Osize();
  // Read ahead even for opcodes that have no ModRM byte; the zero-filled window makes that
  // harmless, and only a consuming call changes the length.
  unsigned m = d.Peek();
  int reg = m >> 3 & 7;
  switch (op) {
    case 0x00: {
      static const char* const g[8] = {"SLDT", "STR", "LLDT", "LTR", "VERR", "VERW", nullptr, nullptr};
      // In the group opcodes the reg field selects the instruction, not a register; a null entry
      // is not an instruction.
      if (!g[reg]) return false;
      d.Copy(g[reg]);
      d.Copy("\t");
      Ea(d, 2, "");
      return true;
    }
    case 0x01: {
      static const char* const g[8] = {"SGDT", "SIDT", "LGDT", "LIDT", "SMSW", nullptr, "LMSW", nullptr};
      // The four descriptor-table instructions work on memory only, while SMSW and LMSW may name a
      // register too.
      if (!g[reg] || (reg < 4 && (m >> 6) == 3)) return false;
      d.Copy(g[reg]);
      d.Copy("\t");
      Ea(d, 2, "");
      return true;
    }
    case 0x02:
    case 0x03:
      d.Copy(op == 2 ? "LAR\t" : "LSL\t");
      soai(d, os, true);
      return true;
    case 0x06:
      d.Copy("CLTS");
      return true;
    case 0x10:
    case 0x11:
      return FixedMove(d, "MOVUPS", "XMM", op == 0x11);
    case 0x28:
    case 0x29:
      return FixedMove(d, "MOVAPS", "XMM", op == 0x29);
    case 0x6F:
    case 0x7F:
      if (reg != 0) return false;
      return FixedMove(d, "MOVQ", "MM", op == 0x7F);
    case 0x77:
      d.Copy("EMMS");
      return true;
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x26: {
      if ((m >> 6) != 3) return false;
      const char* const* t = op == 0x20 || op == 0x22 ? crnam : (op == 0x21 || op == 0x23) ? drnam : trnam;
      d.cur++;
      d.Copy("MOV\t");
      // Bit 1 of the opcode gives the direction: 20 reads CR into a general register, 22 writes
      // it.
      if (op & 2) {
        d.Copy(t[reg]);
        d.Copy(",");
        d.Copy(ernam[m & 7]);
      } else {
        d.Copy(ernam[m & 7]);
        d.Copy(",");
        d.Copy(t[reg]);
      }
      return true;
    }
    case 0xA0:
    case 0xA8:
      d.Copy(op == 0xA0 ? "PUSH\tFS" : "PUSH\tGS");
      return true;
    case 0xA1:
    case 0xA9:
      d.Copy(op == 0xA1 ? "POP\tFS" : "POP\tGS");
      return true;
    case 0xA3:
    case 0xAB:
    case 0xB3:
    case 0xBB:
      d.Copy(op == 0xA3 ? "BT\t" : op == 0xAB ? "BTS\t" : op == 0xB3 ? "BTR\t" : "BTC\t");
      soai(d, os, false);
      return true;
    case 0xBA: {
      static const char* const g[8] = {nullptr, nullptr, nullptr, nullptr, "BT\t", "BTS\t", "BTR\t", "BTC\t"};
      if (!g[reg]) return false;
      d.Copy(g[reg]);
      Ea(d, os, SizeKw(os));
      d.Copy(",");
      d.Field(1);
      return true;
    }
    case 0xA4:
    case 0xA5:
    case 0xAC:
    case 0xAD:
      d.Copy(op < 0xA8 ? "SHLD\t" : "SHRD\t");
      soai(d, os, false);
      // Odd opcodes take the count from CL, even ones from an immediate byte that follows the
      // ModRM operand.
      if (op & 1) {
        d.Copy(",CL");
      } else {
        d.Copy(",");
        d.Field(1);
      }
      return true;
    case 0xAF:
      d.Copy("IMUL\t");
      soai(d, os, true);
      return true;
    case 0xB2:
    case 0xB4:
    case 0xB5:
      // These load a far pointer, which can only come from memory.
      if ((m >> 6) == 3) return false;
      d.Copy(op == 0xB2 ? "LSS\t" : op == 0xB4 ? "LFS\t" : "LGS\t");
      soai(d, os, true);
      return true;
    case 0xB6:
    case 0xB7:
    case 0xBE:
    case 0xBF: {
      // The low opcode bit sizes the source, the operand-size prefix the destination: 0F B6 C1 is
      // MOVZX EAX,CL.
      int ss = (op & 1) ? 2 : 1;
      d.Copy(op < 0xB8 ? "MOVZX\t" : "MOVSX\t");
      d.Copy(d.RegName(os, reg));
      d.Copy(",");
      Ea(d, ss, SizeKw(ss));
      return true;
    }
    case 0xBC:
    case 0xBD:
      d.Copy(op == 0xBC ? "BSF\t" : "BSR\t");
      soai(d, os, true);
      return true;
    default:
      break;
  }
  if (op >= 0x80 && op <= 0x8F) {
    d.Copy(brins[op & 15]);
    d.Copy("\t");
    // The near form carries a displacement of operand size, unlike the one-byte form of 70 to 7F.
    Target(d, d.o16 ? 2 : 4);
    return true;
  }
  if (op >= 0x90 && op <= 0x9F) {
    d.Copy(bitins[op & 15]);
    d.Copy("\t");
    Ea(d, 1, SizeKw(1));
    return true;
  }
  return false;
}

// The one-byte map; false when not an instruction.
bool OneByte(Dis& d, unsigned op) {
  int os = d.Osize();
  // Eight operations with six operand forms each: bits 3-5 pick the operation, the low three bits
  // the form. 2B gives index 5 and form 3, SUB register,r/m. Low bits 6 and 7 are left to the
  // switch below, including 0F, which leads to TwoByte.
  if (op < 0x40 && (op & 7) < 6) {
    d.Copy(immins[op >> 3]);
    d.Copy("\t");
    switch (op & 7) {
      case 0: soai(d, 1, false); break;
      case 1: soai(d, os, false); break;
      case 2: soai(d, 1, true); break;
      case 3: soai(d, os, true); break;
      case 4: d.Copy("AL,"); d.Field(1); break;
      default: d.Copy(d.RegName(os, 0)); d.Copy(","); d.Field(os); break;
    }
    return true;
  }
  // REX bytes fall in here too. 48 89 E5 lists as DEC EAX followed by MOV EBP,ESP.
  if (op >= 0x40 && op <= 0x5F) {
    static const char* const n[4] = {"INC\t", "DEC\t", "PUSH\t", "POP\t"};
    d.Copy(n[(op - 0x40) >> 3]);
    d.Copy(d.RegName(os, op & 7));
    return true;
  }
  if (op >= 0x70 && op <= 0x7F) {
    d.Copy(brins[op & 15]);
    d.Copy("\t");
    Target(d, 1);
    return true;
  }
  if (op >= 0x91 && op <= 0x97) {
    d.Copy("XCHG\t");
    d.Copy(d.RegName(os, 0));
    d.Copy(",");
    d.Copy(d.RegName(os, op & 7));
    return true;
  }
  if (op >= 0xB0 && op <= 0xBF) {
    int s = op < 0xB8 ? 1 : os;
    d.Copy("MOV\t");
    d.Copy(d.RegName(s, op & 7));
    d.Copy(",");
    d.Field(s);
    return true;
  }
  if (op >= 0xD8 && op <= 0xDF) {
    X87(d, (int)op);
    return true;
  }
  unsigned m = d.Peek();
  int reg = m >> 3 & 7;
  switch (op) {
    case 0x06: case 0x0E: case 0x16: case 0x1E:
      d.Copy("PUSH\t");
      // 06, 0E, 16 and 1E shifted right by three give 0 to 3, which are ES, CS, SS and DS.
      d.Copy(srnam[op >> 3]);
      return true;
    case 0x07: case 0x17: case 0x1F:
      d.Copy("POP\t");
      d.Copy(srnam[op >> 3]);
      return true;
    case 0x27: d.Copy("DAA"); return true;
    case 0x2F: d.Copy("DAS"); return true;
    case 0x37: d.Copy("AAA"); return true;
    case 0x3F: d.Copy("AAS"); return true;
    case 0x60: d.Copy(d.o16 ? "PUSHA" : "PUSHAD"); return true;
    case 0x61: d.Copy(d.o16 ? "POPA" : "POPAD"); return true;
    case 0x62:
      if ((m >> 6) == 3) return false;
      d.Copy("BOUND\t");
      soai(d, os, true);
      return true;
    case 0x63: d.Copy("ARPL\t"); soai(d, 2, false); return true;
    case 0x68: d.Copy("PUSH\t"); d.Field(os); return true;
    case 0x6A: d.Copy("PUSH\t"); d.Field(1); return true;
    case 0x69:
    case 0x6B:
      d.Copy("IMUL\t");
      soai(d, os, true);
      d.Copy(",");
      d.Field(op == 0x6B ? 1 : os);
      return true;
    case 0x6C: d.Copy("INSB"); return true;
    case 0x6D: d.Copy(d.o16 ? "INSW" : "INSD"); return true;
    case 0x6E: d.Copy("OUTSB"); return true;
    case 0x6F: d.Copy(d.o16 ? "OUTSW" : "OUTSD"); return true;
    case 0x80: case 0x81: case 0x82: case 0x83: {
      int s = (op & 1) ? os : 1;
      d.Copy(immins[reg]);
      d.Copy("\t");
      Ea(d, s, SizeKw(s));
      d.Copy(",");
      // 83 has a one-byte immediate for a full-size operand. The byte is shown as encoded, without
      // its sign extension.
      d.Field(op == 0x81 ? os : 1);
      return true;
    }
    case 0x84: case 0x85: d.Copy("TEST\t"); soai(d, op & 1 ? os : 1, false); return true;
    case 0x86: case 0x87: d.Copy("XCHG\t"); soai(d, op & 1 ? os : 1, false); return true;
    case 0x88: case 0x89: d.Copy("MOV\t"); soai(d, op & 1 ? os : 1, false); return true;
    case 0x8A: case 0x8B: d.Copy("MOV\t"); soai(d, op & 1 ? os : 1, true); return true;
    case 0x8C:
    case 0x8E:
      // srnam has six entries; this test keeps reg values 6 and 7 from reading past its end.
      if (reg > 5) return false;
      d.Copy("MOV\t");
      if (op == 0x8E) {
        d.Copy(srnam[reg]);
        d.Copy(",");
        Ea(d, 2, "");
      } else {
        Ea(d, 2, "");
        d.Copy(",");
        d.Copy(srnam[reg]);
      }
      return true;
    case 0x8D:
      if ((m >> 6) == 3) return false;
      d.Copy("LEA\t");
      soai(d, os, true);
      return true;
    case 0x8F:
      if (reg != 0) return false;
      d.Copy("POP\t");
      Ea(d, os, SizeKw(os));
      return true;
    case 0x90: d.Copy("NOP"); return true;
    case 0x98: d.Copy(d.o16 ? "CBW" : "CWDE"); return true;
    case 0x99: d.Copy(d.o16 ? "CWD" : "CDQ"); return true;
    case 0x9A:
    case 0xEA:
      d.Copy(op == 0x9A ? "CALL\t(FAR) " : "JMP\t(FAR) ");
      // Offset plus a two-byte selector: 6 bytes, or 4 under an operand-size prefix. All of them
      // are consumed so that decoding resumes after the pointer.
      d.Field(os + 2);
      return true;
    case 0x9B: d.Copy("WAIT"); return true;
    case 0x9C: d.Copy(d.o16 ? "PUSHF" : "PUSHFD"); return true;
    case 0x9D: d.Copy(d.o16 ? "POPF" : "POPFD"); return true;
    case 0x9E: d.Copy("SAHF"); return true;
    case 0x9F: d.Copy("LAHF"); return true;
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: {
      const char* r = (op & 1) ? d.RegName(os, 0) : "AL";
      d.Copy("MOV\t");
      if (op & 2) {
        d.SegPrefix();
        d.Copy("[");
        // The address has the size of the address mode, not of the operand: a 66 prefix changes
        // the register name but not this length.
        d.Field(d.a16 ? 2 : 4);
        d.Copy("],");
        d.Copy(r);
      } else {
        d.Copy(r);
        d.Copy(",");
        d.SegPrefix();
        d.Copy("[");
        d.Field(d.a16 ? 2 : 4);
        d.Copy("]");
      }
      return true;
    }
    case 0xA4: d.Copy("MOVSB"); return true;
    case 0xA5: d.Copy(d.o16 ? "MOVSW" : "MOVSD"); return true;
    case 0xA6: d.Copy("CMPSB"); return true;
    case 0xA7: d.Copy(d.o16 ? "CMPSW" : "CMPSD"); return true;
    case 0xA8: d.Copy("TEST\tAL,"); d.Field(1); return true;
    case 0xA9: d.Copy("TEST\t"); d.Copy(d.RegName(os, 0)); d.Copy(","); d.Field(os); return true;
    case 0xAA: d.Copy("STOSB"); return true;
    case 0xAB: d.Copy(d.o16 ? "STOSW" : "STOSD"); return true;
    case 0xAC: d.Copy("LODSB"); return true;
    case 0xAD: d.Copy(d.o16 ? "LODSW" : "LODSD"); return true;
    case 0xAE: d.Copy("SCASB"); return true;
    case 0xAF: d.Copy(d.o16 ? "SCASW" : "SCASD"); return true;
    case 0xC0: case 0xC1: case 0xD0: case 0xD1: case 0xD2: case 0xD3: {
      if (reg == 6) return false;
      int s = (op & 1) ? os : 1;
      d.Copy(shiftins[reg]);
      d.Copy("\t");
      Ea(d, s, SizeKw(s));
      // C0 and C1 carry an immediate count, D0 and D1 shift by one, D2 and D3 by CL.
      if (op < 0xD0) {
        d.Copy(",");
        d.Field(1);
      } else {
        d.Copy(op < 0xD2 ? ",1" : ",CL");
      }
      return true;
    }
    case 0xC2: d.Copy("RET\t"); d.Field(2); return true;
    case 0xC3: d.Copy("RET"); return true;
    case 0xCA: d.Copy("RETF\t"); d.Field(2); return true;
    case 0xCB: d.Copy("RETF"); return true;
    case 0xC4:
    case 0xC5:
      if ((m >> 6) == 3) return false;
      d.Copy(op == 0xC4 ? "LES\t" : "LDS\t");
      soai(d, os, true);
      return true;
    case 0xC6:
    case 0xC7: {
      if (reg != 0) return false;
      int s = (op & 1) ? os : 1;
      d.Copy("MOV\t");
      Ea(d, s, SizeKw(s));
      d.Copy(",");
      // The immediate follows any displacement, so Ea must run first. With a displacement present
      // this is field 2, otherwise field 1.
      d.Field(s);
      return true;
    }
    case 0xC8: d.Copy("ENTER\t"); d.Field(2); d.Copy(","); d.Field(1); return true;
    case 0xC9: d.Copy("LEAVE"); return true;
    case 0xCC: d.Copy("INT\t3"); return true;
    case 0xCD: d.Copy("INT\t"); d.Field(1); return true;
    case 0xCE: d.Copy("INTO"); return true;
    case 0xCF: d.Copy(d.o16 ? "IRET" : "IRETD"); return true;
    case 0xD4:
    case 0xD5:
      d.Copy(op == 0xD4 ? "AAM" : "AAD");
      // 0A is the usual decimal base, which the bare mnemonic implies; it is consumed but not
      // written. Another base is shown as an operand.
      if (m == 0x0A) {
        d.cur++;
      } else {
        d.Copy("\t");
        d.Field(1);
      }
      return true;
    case 0xD7: d.Copy("XLAT"); return true;
    case 0xE0: case 0xE1: case 0xE2: case 0xE3:
      d.Copy(op == 0xE0 ? "LOOPNZ\t" : op == 0xE1 ? "LOOPZ\t" : op == 0xE2 ? "LOOP\t" : d.a16 ? "JCXZ\t" : "JECXZ\t");
      Target(d, 1);
      return true;
    case 0xE4: case 0xE5:
      d.Copy("IN\t");
      d.Copy(op & 1 ? d.RegName(os, 0) : "AL");
      d.Copy(",");
      d.Field(1);
      return true;
    case 0xE6: case 0xE7:
      d.Copy("OUT\t");
      d.Field(1);
      d.Copy(",");
      d.Copy(op & 1 ? d.RegName(os, 0) : "AL");
      return true;
    case 0xEC: case 0xED:
      d.Copy("IN\t");
      d.Copy(op & 1 ? d.RegName(os, 0) : "AL");
      d.Copy(",DX");
      return true;
    case 0xEE: case 0xEF:
      d.Copy("OUT\tDX,");
      d.Copy(op & 1 ? d.RegName(os, 0) : "AL");
      return true;
    case 0xE8:
    case 0xE9: {
      int n = d.o16 ? 2 : 4;
      d.Copy(op == 0xE8 ? "CALL\t" : "JMPL\t");
      // A zero displacement prints as 00000000, not as the address of the next instruction.
      if (Dis::getint(d.it + d.cur, n) == 0)
        d.Field(n);  // not yet resolved: the raw field
      else
        Target(d, n);
      return true;
    }
    case 0xEB: d.Copy("JMP\t"); Target(d, 1); return true;
    case 0xF4: d.Copy("HLT"); return true;
    case 0xF5: d.Copy("CMC"); return true;
    case 0xF6:
    case 0xF7: {
      if (reg == 1) return false;
      int s = (op & 1) ? os : 1;
      d.Copy(grp3ins[reg]);
      d.Copy("\t");
      Ea(d, s, SizeKw(s));
      // In this group TEST alone has an immediate; the other instructions end with the r/m
      // operand.
      if (reg == 0) {
        d.Copy(",");
        d.Field(s);
      }
      return true;
    }
    case 0xF8: d.Copy("CLC"); return true;
    case 0xF9: d.Copy("STC"); return true;
    case 0xFA: d.Copy("CLI"); return true;
    case 0xFB: d.Copy("STI"); return true;
    case 0xFC: d.Copy("CLD"); return true;
    case 0xFD: d.Copy("STD"); return true;
    case 0xFE:
      if (reg > 1) return false;
      d.Copy(reg == 0 ? "INC\t" : "DEC\t");
      Ea(d, 1, SizeKw(1));
      return true;
    case 0xFF: {
      static const char* const g[8] = {"INC\t", "DEC\t", "CALL\t", "CALL\tF,", "JMP\t", "JMP\tF,", "PUSH\t", nullptr};
      if (!g[reg]) return false;
      // Far calls and jumps take their pointer from memory, so a register operand is refused.
      if ((reg == 3 || reg == 5) && (m >> 6) == 3) return false;
      d.Copy(g[reg]);
      Ea(d, os, reg < 2 || reg == 6 ? SizeKw(os) : "");
      return true;
    }
    case 0x0F:
      return TwoByte(d);
    default:
      return false;
  }
}

// Where the last listed range ended.
std::atomic<uintptr_t> lastinst{0};

char* Put(char* q, char* end, const char* s) {
  while (*s && q < end) *q++ = *s++;
  return q;
}

}  // namespace

extern "C" {

// Decodes one instruction and returns its length, at least 1. The caller must provide kWindow
// readable bytes at itext, four entries each in doff and dlen, and kDesc characters at desc.
// Prefixes are gathered first, because they alter how the opcode and its operands are read; then
// OneByte does the rest.
int dsi(const unsigned char* itext, int* doff, int* dlen, char* desc, uintptr_t ploc) {
  Dis d;
  d.it = itext;
  d.out = desc;
  d.doff = doff;
  d.dlen = dlen;
  d.ploc = ploc;
  for (int i = 0; i < 4; ++i) doff[i] = dlen[i] = 0;
  desc[0] = 0;
  d.Copyp("???");
  // Prefixes.
  for (;;) {
    unsigned b = d.Peek();
    int s = b == 0x26 ? 1 : b == 0x2E ? 2 : b == 0x36 ? 3 : b == 0x3E ? 4 : b == 0x64 ? 5 : b == 0x65 ? 6 : 0;
    if (d.cur >= kMaxPrefix) {
      d.p = 0;
      d.out[0] = 0;
      d.Copy("???");
      return 1;
    }
    if (s) {
      if (d.seg) {
        d.p = 0;
        d.out[0] = 0;
        d.Copy("???");
        return 1;
      }
      d.seg = s;
    } else if (b == 0x66) {
      d.o16 = !d.o16;
    } else if (b == 0x67) {
      d.a16 = !d.a16;
    } else if (b == 0xF0 || b == 0xF2 || b == 0xF3) {
      d.Copy(b == 0xF0 ? "LOCK\t" : b == 0xF2 ? "REPNE\t" : "REP\t");
      d.Copyp("???");
    } else {
      break;
    }
    d.cur++;
  }
  // Where the text of LOCK or REP ends, so that a failed decode can drop what it wrote and keep
  // those.
  int textstart = d.p;
  unsigned op = d.Byte();
  if (!OneByte(d, op)) {
    // Not an instruction of the maps: "???" after what the prefixes wrote,
    // the prefixes and the opcode bytes read so far consumed, no fields.
    d.p = textstart;
    d.out[d.p] = 0;
    d.Copyp("???");
    d.nd = 1;
    for (int i = 0; i < 4; ++i) doff[i] = dlen[i] = 0;
    // The maps refuse an opcode before consuming its ModRM byte, so that byte is taken as the
    // start of the next instruction.
    return d.cur;
  }
  return d.cur;
}

void pdline(uintptr_t lctr, const unsigned char* itext, int nib, const int* doff, const int* dlen,
            const char* desc) {
  char line[kLineMax + 1], cont[kLineMax + 1];
  char* end = line + kLineMax;
  char* q = line;
  char* c = cont;
  bool over = false;
  char b[16];
  snprintf(b, sizeof b, "%08X ", (unsigned)(lctr & 0xFFFFFFFFu));
  q = Put(q, end, b);
  for (int i = 0; i < nib; ++i) {
    unsigned v = itext[i];
    // The address and its blank take 9 columns and each byte 3, so bytes start at columns 9, 12
    // and so on up to 27. The seventh ends at column 30, short of the mnemonic column.
    if (q - line < 28) {
      char t[4] = {' ', hexdig[v >> 4], hexdig[v & 15], 0};
      q = Put(q, end, t);
    } else if (c + 3 <= cont + kLineMax) {
      *c++ = hexdig[v >> 4];
      *c++ = hexdig[v & 15];
      *c++ = ' ';
    } else {
      over = true;
    }
  }
  while (q - line < 32 && q < end) *q++ = ' ';
  const char* s = desc;
  while (*s && *s != '\t') {
    if (q < end) *q++ = *s;
    else over = true;
    ++s;
  }
  if (*s == '\t') {
    ++s;
    // A mnemonic that already reaches the operand column gets one blank, so that the two do not
    // run together.
    if (q - line >= 41 && q < end) *q++ = ' ';
    while (q - line < 41 && q < end) *q++ = ' ';
    for (; *s; ++s) {
      char t[12];
      if (*s >= 1 && *s <= 4) {
        int k = *s - 1, n = dlen[k] > 4 || dlen[k] < 0 ? 4 : dlen[k];
        if (doff[k] < 0 || doff[k] + n > nib) {
          snprintf(t, sizeof t, "??");
        } else {
          unsigned long v = 0;
          // Fields are little-endian, so the highest byte is taken first: 34 12 00 00 prints as
          // 00001234.
          for (int i = n - 1; i >= 0; --i) v = v << 8 | itext[doff[k] + i];
          snprintf(t, sizeof t, "%0*lX", 2 * n, v);
        }
      } else {
        // A second tab follows a LOCK, REP or REPNE prefix: a blank.
        t[0] = *s == '\t' ? ' ' : *s;
        t[1] = 0;
      }
      for (const char* u = t; *u; ++u) {
        if (q < end) *q++ = *u;
        else over = true;
      }
    }
  }
  *q = 0;
  *c = 0;
  // The line is still listed, cut at kLineMax; this only reports that something was dropped.
  if (over) xpslog("A64 DISASM ERROR: %s", "Line buffer overflow");
  xpslog("      | %s", line);
  if (c != cont) xpslog("      |           %s", cont);
}

void vgdisasm(VGSEGHD*, const unsigned char* from, long len) {
  if (!from || len <= 0) return;
  // A range that begins where the last one ended continues the listing without a new heading. The
  // value affects nothing else, so relaxed ordering is enough.
  if ((uintptr_t)from != lastinst.load(std::memory_order_relaxed))
    xpslog("      | ********  Start of new instruction sequence");
  long at = 0;
  while (at < len) {
    unsigned char win[kWindow];
    long left = len - at;
    int have = left < 16 ? (int)left : 16;
    memset(win, 0, sizeof win);
    memcpy(win, from + at, (size_t)have);
    int doff[4], dlen[4];
    char desc[kDesc];
    // The bytes come from the copy, but the address passed is that of the original code; with the
    // address of win, every branch target would be wrong.
    int n = dsi(win, doff, dlen, desc, (uintptr_t)(from + at));
    // The zeros after a cut-off tail can decode as operand bytes, which shows as a length above
    // have. Taking one byte instead guarantees progress and never steps beyond the range. The
    // replaced text has no field markers, so what dsi left in doff and dlen is not used.
    if (n < 1 || n > have) {
      // The instruction runs past the range (or past what can be one).
      n = 1;
      snprintf(desc, sizeof desc, "???");
    }
    pdline((uintptr_t)(from + at), win, n, doff, dlen, desc);
    at += n;
  }
  lastinst.store((uintptr_t)(from + len), std::memory_order_relaxed);
}

}  // extern "C"
