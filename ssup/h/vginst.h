// Machine instruction records of the code generator, the x86-64 encoder
// and the block store.
//
// The per-opcode generators describe each instruction as an INST record
// through the emit_* constructors; emit_inst normalises the record (short
// immediates, accumulator forms, x87 register marks, R12/R13 base fixes)
// and stores it in the block being filled.  Nothing is encoded then: the
// driver sizes every block (gencode mode 4), lays the blocks out and
// encodes them (mode 1).  The size mode gives exactly the length the final
// mode writes, on the same records.
//
// Blocks: a block holds at most 60 records and ends with an exit branch
// (TRG) or falls through into the next.  Branch targets are block numbers.
//
// Register numbers: 0-15 RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8-R15
// (hardware order), 16-23 ST(0)-ST(7), 32-47 XMM0-XMM15.
//
// Failures: a refused instruction form emits no bytes and stops code
// generation (vvgassert: the client's jump buffer with 0x8004009f); pool
// exhaustion stops it with 0x80010003.  Everything here runs under the
// code generator's lock, one stream at a time; the tables are read-only.
#pragma once

#include <cstdint>

struct VGSEGHD;

typedef int64_t RANGE;

// Operand kinds.
#define OP_NONE 0
#define OP_REG 1
#define OP_MEM 2
#define OP_IMM 3
#define OP_ACC 4  // the implicit AL/AX/EAX/RAX of the short accumulator forms

struct OPERAND {
  uint8_t type;     // OP_*
  uint8_t reg;      // register number; memory: extension bits (below)
  uint8_t mod_r_m;  // memory: mod and rm (reg field zero)
  uint8_t sib;      // memory: the SIB byte
};
static_assert(sizeof(OPERAND) == 4);

// Extension bits of a memory operand's `reg`.
#define OPX_B 0x01    // high bit of the base / rm register
#define OPX_X 0x10    // high bit of the index register
#define OPX_SIB 0x80  // a SIB byte was given

struct REL;  // relocation notes: never made in this system

struct INST {
  int16_t opcode;    // row of insts; below 1: no instruction
  int16_t rel_type;  // fix-up tag; 50: add the frame size to the immediate
  int32_t flags;     // IF_*
  OPERAND source;
  OPERAND dest;
  int32_t add_disp;  // memory displacement; JCC: the branch displacement
  REL* rel;
  union {
    RANGE imm_data;
    double d_data;
    float f_data;
  } d;  // the immediate; JCC, SETCC, CMOVCC: the condition code
};
static_assert(sizeof(INST) == 40);

// Bits of INST.flags.
#define IF_DWORD 0x1      // 32-bit operand size; the w bit
#define IF_IMM8 0x2       // one-byte sign-extended immediate
#define IF_WORD 0x4       // 16-bit operand size (0x66)
#define IF_LONG 0x8       // rel32 form of JMP/JCC; RET: far return
#define IF_M64 0x10       // 64-bit memory operand (x87); scalar double (SSE)
#define IF_M80 0x20       // 80-bit memory operand
#define IF_STIDEST 0x40   // x87 register form with ST(i) as destination
#define IF_I64 0x80       // x87 64-bit integer memory operand
#define IF_CS 0x100       // segment override prefixes
#define IF_ES 0x200
#define IF_SS 0x400
#define IF_SRCHI 0x2000   // the source register is AH, CH, DH or BH
#define IF_DSTHI 0x4000   // the destination register is AH, CH, DH or BH
#define IF_QWORD 0x40000  // 64-bit operand size (REX.W)

#define REL_FRAMESIZE 50

struct INSTINFO {
  const char* name;
  uint8_t num_op;  // fixed opcode bytes
  uint8_t op1, op2, op3;
  int16_t inst_case;  // encoding case 1-35
  int64_t flags;      // II_*
};

// Property bits of INSTINFO.flags.
#define II_SRC 0x1           // has a source operand
#define II_DST 0x2           // has a destination operand
#define II_NOSIZE 0x8        // memory operands listed without a size keyword
#define II_IMM8 0x10         // has a sign-extended imm8 form
#define II_ACC 0x20          // has a short accumulator form
#define II_NOWORDPFX 0x20000 // a WORD operation gets no 0x66 prefix
#define II_NOSHORTREG 0x4000000  // never the one-byte register form (0x40+r)

#define VG_NINSTS 401
extern "C" const INSTINFO insts[VG_NINSTS];

// Rows of insts that the generators use (the numbering is an interface).
enum {
  I_ADC = 5, I_ADD = 6, I_AND = 7, I_CALL = 17, I_CMP = 25, I_CMPS = 26, I_CDQ = 33,
  I_DEC = 36, I_DIV = 37, I_IDIV = 40, I_IMUL = 41, I_INC = 42, I_JCC = 48, I_JMP = 51,
  I_LEA = 55, I_LODS = 65, I_MOV = 75, I_MOVS = 76, I_MOVSX = 80, I_MOVZX = 81,
  I_MUL = 82, I_NEG = 83, I_NOT = 85, I_OR = 86, I_POP = 87, I_PUSH = 90,
  I_REP_LODS = 96, I_REP_MOVS = 97, I_REP_STOS = 98, I_REPE_CMPS = 99, I_REPE_SCAS = 100,
  I_RET = 103, I_ROR = 105, I_SBB = 110, I_SCAS = 111, I_SETCC = 112, I_SHL = 114,
  I_SHR = 116, I_STOS = 124, I_SUB = 126, I_TEST = 127, I_XOR = 136, I_OPSIZE = 139,
  I_DCB = 220, I_ADDSD = 230, I_CMOVCC = 234, I_COMISD = 238, I_CVTSI2SD = 252, I_MOVD = 280,
  I_CVTTSD2SI = 259, I_DIVSD = 263, I_MOVSD = 299, I_MULSD = 305, I_SUBSD = 390,
  I_UCOMISD = 392, I_XORPD = 398, I_MOVSXD = 400
};

// A closed block: the header, then `nloc` INST records.
struct TRG;
struct BLK {
  BLK* link;       // next closed block
  int16_t nloc;    // records that follow (0-60)
  int16_t nbytes;  // their encoded size (the driver's sizing pass)
  TRG* out;        // exit branch, or null for a fall-through
};
static_assert(sizeof(BLK) % 8 == 0);
inline INST* blkinst(BLK* b) { return reinterpret_cast<INST*>(b + 1); }

#define VG_BLKINST 60

// Kinds of exit branches.
#define TRG_JMP 0
#define TRG_JCC 1
#define TRG_CALL 3
#define TRG_LEA 4

struct TRG {
  uint8_t type;       // TRG_*
  uint8_t flags;
  int16_t maxlen;     // bytes reserved: 5 JMP and CALL, 6 JCC, 7 LEA
  int32_t actlen;
  int16_t opcode;     // insts row: 51 JMP, 48 JCC, 17 CALL, 55 LEA
  int16_t cc;         // JCC: the condition; LEA: the destination register
  int32_t block;      // target block number
  int64_t litoffset;
  TRG* link;          // free for the generators
};

// Encoding modes of gencode.
#define GC_PLAIN 0
#define GC_FINAL 1  // into code memory; listed with listing bit 1
#define GC_EMIT 2   // listing at emission: no REX byte; listed with bit 2
#define GC_RELIST 3
#define GC_SIZE 4   // size only

extern "C" {

// Constructors: fill a zeroed record and hand it to emit_inst.  m: mod and
// rm bits plus 0x100 for a base R8-R15; s: 0, or the SIB byte plus 0x100
// for a base R8-R15 and 0x200 for an index R8-R15; a: the displacement.
void emit_none(VGSEGHD* root, int op, int flags);
void emit_r(VGSEGHD* root, int op, int r, int flags);
void emit_i(VGSEGHD* root, int op, RANGE i, int flags);
void emit_m(VGSEGHD* root, int op, int m, int s, int a, int flags);
void emit_r_r(VGSEGHD* root, int op, int r1, int r2, int flags);
void emit_r_r_i(VGSEGHD* root, int op, int r1, int r2, RANGE i, int flags);
void emit_r_m_i(VGSEGHD* root, int op, int r1, int m, int s, int a, RANGE i, int flags);
void emit_a_r(VGSEGHD* root, int op, int r, int flags);
void emit_m_r(VGSEGHD* root, int op, int m, int s, int a, int r, int flags);
void emit_r_m(VGSEGHD* root, int op, int r, int m, int s, int a, int flags);
void emit_a_m(VGSEGHD* root, int op, int m, int s, int a, int flags);
void emit_m_a(VGSEGHD* root, int op, int m, int s, int a, int flags);
void emit_r_i(VGSEGHD* root, int op, int r, RANGE i, int flags);
void emit_a_i(VGSEGHD* root, int op, RANGE i, int flags);
void emit_cc_i(VGSEGHD* root, int op, int cc, RANGE i);
void emit_m_i(VGSEGHD* root, int op, int m, int s, int a, RANGE i, int flags);

// The `reg` byte of a memory operand from the constructors' m and s.
int gethighregbits(int m, int s);
// Normalises the record, lists it (listing bit 2) and stores it.
void emit_inst(VGSEGHD* root, INST* inst);

// Encodes the record into bytes (a scratch area of its own when null) and
// returns its length; see the modes above.
int gencode(VGSEGHD* root, INST* inst, int mode, unsigned char* bytes);

// Block store.
// Bytes from the stream's code-generation pool; on exhaustion the failure
// jump (0x80010003) when the stream has a jump buffer, else null.
void* alcmem(VGSEGHD* root, long length);
// The fix-up tag of the next stored record.
void prel(VGSEGHD* root, int type);
// Stores a record in the block being filled; the 60th closes the block.
void putinst(VGSEGHD* root, INST* inst);
// Closes the block being filled (nothing when it is empty and has no exit).
void cpyb(VGSEGHD* root);
// Makes an exit branch for the block being filled and closes it.
TRG* bout(VGSEGHD* root, int type, int maxlen, int opcode, int cc);
// The encoded size of the block's records (its exit not included).
int get_codesize_for_block(VGSEGHD* root, BLK* blk);

// The instruction listing: one line for a record and its `len` encoded
// bytes at `bytes`; 0.
int disasm(VGSEGHD* root, INST* inst, unsigned char* bytes, int len);
// A memory operand of the record as listed ("DWORD PTR f8[RBP]"); the
// length written.  buf holds at least 96 characters.
int print_mem_type(const INST* inst, const OPERAND* operand, char* buf);
// The record's immediate in hexadecimal by the operation's size; the
// length written.  buf holds at least 24 characters.
int printimm(const INST* inst, char* buf);

// The listing disassembler: lists `len` bytes of finished code at `from`
// by decoding them as 32-bit code, one log line per instruction.
void vgdisasm(VGSEGHD* root, const unsigned char* from, long len);
// Decodes the instruction at itext (listed at address ploc) into desc
// (mnemonic, a tab, the operands with field markers 1-4; desc holds 128
// characters), the field offsets and lengths into doff and dlen (4 entries
// each); its length, at least 1.  Reads at most 32 bytes at itext.
int dsi(const unsigned char* itext, int* doff, int* dlen, char* desc, uintptr_t ploc);
// Formats and logs the listing line of the nib bytes at itext.
void pdline(uintptr_t lctr, const unsigned char* itext, int nib, const int* doff,
            const int* dlen, const char* desc);

}  // extern "C"
