// Operand descriptors and the register tracker of the code generator.
//
// The driver decodes the operands A, B and R of every intermediate
// instruction into OPDESC records; the per-opcode generators place them in
// machine registers through the tracker, which keeps no value in a register
// across instructions but remembers, for every register, which operand
// values, object addresses and constants it holds, so that straight-line
// code loads each of them once.  Every result is stored at once: nothing is
// ever spilled.  Register contents are forgotten at labels, after calls out
// of generated code and after stores through pointers.
//
// Register numbers: 0-15 RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8-R15
// (hardware order), 32-47 XMM0-XMM15, 64 the condition flags (its contents
// are the operand the flags currently test).  RSP and RBP are never tracked.
//
// Failures: an inconsistency (a bad register, no free register, a bad
// operand) ends code generation through vvgassert; an exhausted operand
// pool only means that a value is not tracked.  Everything here runs under
// the code generator's lock (cglock), one stream at a time; the state lives
// in the stream.
#pragma once

#include <cstdint>

#include "wg.h"

struct VGSEGHD;

union OPVALUE {
  int64_t l;
  double d;
  void* p;
};
static_assert(sizeof(OPVALUE) == 8);

// An operand: what the driver decodes, and the copies the tracker keeps.
struct OPDESC {
  objloc object;      // the operand as emitted
  int32_t lasticode;  // the instruction that last used this copy
  uint16_t type;      // WG_* data type
  uint16_t modifier;  // OPC_* class bits
  int32_t addrmode;   // AM_*
  OPDESC* base;       // based operands: the pointer operand
  OPDESC* index;      // based operands: the index operand
  int64_t offset;     // absolute address (AM_ABS), displacement (AM_BASED), constant (AM_VALUE)
  char* addr;         // where the data lies at generation time (char: its descriptor)
  OPVALUE value;      // the value when known at generation time
  OPDESC* next;       // list link (register contents, parameters)
  int32_t scale;      // index multiplier of a based operand: 1, 2, 4, 8 or 16
  int32_t basereg;    // -1: no register assigned
  int32_t alctag;     // VG_ALCTAG in a copy the tracker made
};

// Class bits (OPDESC.modifier).
#define OPC_PRESENT 0x1
#define OPC_DEREF 0x2   // the object holds the operand's address
#define OPC_LIT 0x4     // literal
#define OPC_LITA 0x8    // literal address
#define OPC_ADDR 0x10   // the object's address is the value
#define OPC_NOMIS 0x20  // never a missing value
#define OPC_FIXED 0x40  // fixed-length char
#define OPC_VARY 0x80   // varying char
#define OPC_STAR 0x100  // star object
#define OPC_KNOWN 0xE00 // value known at generation time (in `value`)

// Addressing modes.
#define AM_VALUE 0      // value known
#define AM_ABS 1        // memory at the absolute address `offset`
#define AM_BASED 2      // memory at base + index * scale + offset
#define AM_RESV 4       // reserved object numbers: no generator uses them
#define AM_RESVDEREF 5

#define VG_ALCTAG 3771

// Register numbers.
#define R_RAX 0
#define R_RCX 1
#define R_RDX 2
#define R_RBX 3
#define R_RSP 4
#define R_RBP 5
#define R_RSI 6
#define R_RDI 7
#define R_R8 8
#define R_R9 9
#define R_R10 10
#define R_R11 11
#define R_R12 12
#define R_R13 13
#define R_R14 14
#define R_R15 15
#define R_XMM0 32
#define R_XMM8 40
#define R_FLAGS 64
#define VG_NREGS 66

inline bool vgisgpr(int r) { return r >= 0 && r < 16; }
inline bool vgisxmm(int r) { return r >= 32 && r < 48; }

struct REGDESC {
  uint32_t flags;  // bit 0: holds at least one tracked value
  OPDESC ophead;   // head of the list of operands held (through `next`)
  uint32_t usage;  // 1 while locked by the current instruction
  int32_t cond;    // register 64: the condition under which the tracked operand is true
};

// A queued PARM_ argument.
struct WG_PARM_LIST {
  WG_PARM_LIST* next;
  OPDESC* op;         // a tracker copy
  uint64_t modifier;  // the PARM_ instruction's modifiers
};

extern "C" {

// Register lists, in order of preference, ending with -1.
extern const int rl_all[];
extern const int rl_int[];
extern const int rl_short[];
extern const int rl_byte[];
extern const int rl_double[];
extern const int parm_regs[];  // RDI, RSI, RDX, RCX, R8, R9 (no -1)

// The list for an operand type: byte, short, double, else the integers.
const int* vgrlist(int type);

// Allocates a register of the list: the first that holds nothing and is
// unlocked, else the first unlocked; its contents are forgotten; locked.
int selr(VGSEGHD* root, const int* rlist);
// The first unlocked register of the list that holds op (locked on a hit),
// or -1.
int fndr(VGSEGHD* root, const int* rlist, OPDESC* op);
// The copy of op that register reg holds (reg locked on a hit), or null.
OPDESC* schr(VGSEGHD* root, int reg, OPDESC* op);
// fndr, else load into selr.
int ldrl(VGSEGHD* root, const int* rlist, OPDESC* op);
// Loads op's value into reg; reg is locked and records op.
int load(VGSEGHD* root, int reg, OPDESC* op);
// Loads op's address plus offset into reg; locked.
int ladr(VGSEGHD* root, int reg, OPDESC* op, int64_t offset);
// Loads a constant into reg (XOR for 0); recorded and locked.
int lcns(VGSEGHD* root, int reg, int64_t value);
// The register of the list that holds the constant, else lcns on selr.
int lcnsrl(VGSEGHD* root, const int* rlist, int64_t value);
// The memory form of an operand of mode 1 or 2: returns the ModRM mod and
// rm bits (plus 0x100 for a base R8-R15) and sets *disp and *sib as the
// emit_* constructors take them.  The registers it uses stay locked.
int makeaddr(VGSEGHD* root, OPDESC* op, int* disp, int* sib);
// Stores reg into the instruction's result operand r; -2: the result was
// stored by a called routine.
void rslt(VGSEGHD* root, int reg);

void rclr(VGSEGHD* root, int reg);
void rlclr(VGSEGHD* root, const int* rlist);
// Forgets every register and the flags.
void rclrall(VGSEGHD* root);
// The flags test op under condition cond.
void cc(VGSEGHD* root, OPDESC* op, int cond);
// Forgets what a call may change: RAX, RCX, RDX, RSI, RDI, R8-R11, every
// XMM register and the flags.
void rclr_scratch(VGSEGHD* root);
void lckr(VGSEGHD* root, int reg);
void ulkr(VGSEGHD* root, int reg);
// Unlocks R10-R15 and XMM8-XMM11, the temporaries of argument loading.
void ulkscratchargs(VGSEGHD* root);
// Records that reg holds op.
void addr(VGSEGHD* root, int reg, OPDESC* op);
// Forgets every tracked value that a store to op may change.
void delalias(VGSEGHD* root, OPDESC* op);
// Forgets every tracked copy last used before instruction icode.
void delold(VGSEGHD* root, int icode);
// A deep copy of op (base and index chains included) from the operand pool,
// or null when the pool is exhausted; frop frees such a copy.
OPDESC* newop(VGSEGHD* root, OPDESC* op);
void frop(VGSEGHD* root, OPDESC* op);
// 1 when both operands have the same mode and offset and equal base and
// index chains.
int eqop(OPDESC* op1, OPDESC* op2);
// Operand order of commutative operations (criteria bits 0x1-0x80); 1 when
// it swapped A and B.
int prefer(VGSEGHD* root, int primary, int secondary, int tertiary);
void swap(VGSEGHD* root);
// A based operand of the type from two operands.
OPDESC* mkbaseind(VGSEGHD* root, int type, OPDESC* base, OPDESC* index, int scale,
                  OPDESC* result);
// An area operand at an absolute address.
OPDESC* mkabslong(VGSEGHD* root, int64_t address, OPDESC* result);

// Generation memory: hggtmem starts it (status 0 or 0x80010003), hgcginit
// sets the limits and clears the usage counts, hgrlsmem ends it.
int32_t hggtmem(VGSEGHD* root);
void hgcginit(VGSEGHD* root);
void hgrlsmem(VGSEGHD* root);

// The operand width flags of the encoder for a type: byte 0, short 16-bit,
// int 32-bit, all others 64-bit.
int vgwidth(int type);
// A memory form [base + index * 2^factor + disp] for the emit_* constructors
// (index -1: none).
int vgmem(int base, int index, int factor, int64_t disp, int* sib);

}  // extern "C"
