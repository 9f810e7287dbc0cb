// The register tracker of the code generator: choosing registers, loading
// operands and addresses, storing results, and remembering what every
// register holds within straight-line code.
//
// Copies of operands come from the stream's operand pool and go back to a
// free list of the stream; the pool goes with the generation (hgrlsmem).
#include <cstring>
#include <initializer_list>

#include "vg.h"
#include "vginst.h"
#include "vgreg.h"
#include "xm.h"

extern "C" {

// Tracks, while code is generated, which operand values and constants each register holds, so that
// a value already in a register is not loaded again. Requests go through ldrl or lcnsrl: fndr
// looks for a matching copy, and failing that selr picks a register and load or lcns emits the
// instructions and records the new contents with addr. The state sits in the REGDESC entries of
// root: a list of operand copies, a lock, and for the flags a condition. Code that changes a
// register or memory must drop the stale copies through rclr, delalias or rclrall before recording
// anything new. hggtmem must run first, since the copies come from its pool.
const int rl_all[] = {R_R10, R_R11, R_R12, R_R13, R_R14, R_R15, R_RDI, R_RSI, R_RDX, R_RCX,
                      R_R8,  R_R9,  R_RAX, R_RBX, 32,    33,    34,    35,    36,    37,
                      38,    39,    40,    41,    42,    43,    44,    45,    46,    47,    -1};
// The order is the order of preference: selr takes the first unlocked register that tracks
// nothing, so the registers at the end stay free longest.
const int rl_int[] = {R_R10, R_R11, R_R12, R_R13, R_R14, R_R15, R_RDI, R_RSI,
                      R_RDX, R_RCX, R_R8,  R_R9,  R_RAX, R_RBX, -1};
const int rl_short[] = {R_R10, R_R11, R_R12, R_R13, R_R14, R_R15, R_RDI, R_RSI,
                        R_RDX, R_RCX, R_R8,  R_R9,  R_RAX, R_RBX, -1};
const int rl_byte[] = {R_R10, R_R11, R_R12, R_R13, R_R14, R_R15, R_RDI, R_RSI,
                       R_RDX, R_RCX, R_R8,  R_R9,  R_RAX, R_RBX, -1};
// Numbers 32 to 47 are XMM0 to XMM15. The upper eight come first, so values settle there before
// XMM0 to XMM7 are used.
const int rl_double[] = {40, 41, 42, 43, 44, 45, 46, 47, 32, 33, 34, 35, 36, 37, 38, 39, -1};
const int parm_regs[] = {R_RDI, R_RSI, R_RDX, R_RCX, R_R8, R_R9};

}  // extern "C"

namespace {

constexpr long kOpPool = 4400;
constexpr long kParmPool = 720;
constexpr long kGenPool = 16000;

// A macro and not a function, so that __LINE__ gives the line of the check that failed.
#define BAD(root) vvgassert((root), __LINE__)

inline REGDESC* Reg(VGSEGHD* root, int r) {
  if (r < 0 || r >= VG_NREGS) BAD(root);
  return &root->regs[r];
}

// A register that may hold tracked values and be loaded.
inline void CheckLoadable(VGSEGHD* root, int r) {
  if (!(vgisgpr(r) || vgisxmm(r)) || r == R_RSP || r == R_RBP) BAD(root);
}

inline void CheckGpr(VGSEGHD* root, int r) {
  if (!vgisgpr(r) || r == R_RSP || r == R_RBP) BAD(root);
}

// Empties the list but leaves the lock as it was, so a locked register can be cleared and refilled
// by its user. The successor is read before frop, because frop reuses the next field to link the
// copy into the free list.
void ForgetList(VGSEGHD* root, REGDESC* rd) {
  OPDESC* c = rd->ophead.next;
  rd->ophead.next = nullptr;
  rd->flags &= ~1u;
  while (c) {
    OPDESC* n = c->next;
    frop(root, c);
    c = n;
  }
}

// Bytes an operand occupies in memory, or 0 when unknown (an area).
long SizeOf(int type) {
  switch (type) {
    case WG_BYTE: return 1;
    case WG_SHORT: return 2;
    case WG_INT: return 4;
    case WG_CHAR:
    case WG_CHARV: return 16;  // the descriptor
    case WG_PTR:
    case WG_DOUBLE:
    case WG_LABEL:
    case WG_LONG: return 8;
    default: return 0;
  }
}

// The same storage read the same way.  The intermediate object number is
// not compared; the width is, so that a value loaded at one width is never
// reused at another.
bool SameOperand(const OPDESC* c, const OPDESC* op) {
  // For a constant the offset is compared, not value; SetImmed therefore writes the number into
  // both fields.
  if (c->addr != op->addr || c->addrmode != op->addrmode || c->offset != op->offset) return false;
  if ((c->base == nullptr) != (op->base == nullptr) || (c->index == nullptr) != (op->index == nullptr))
    return false;
  if (c->base && !eqop(c->base, op->base)) return false;
  if (c->index && (c->scale != op->scale || !eqop(c->index, op->index))) return false;
  // A constant has no width in memory, so one recorded as WG_INT by SetImmed also serves a WG_LONG
  // request with the same offset.
  if (c->addrmode != AM_VALUE && SizeOf(c->type) != SizeOf(op->type)) return false;
  return true;
}

OPDESC* Holds(REGDESC* rd, OPDESC* op) {
  for (OPDESC* c = rd->ophead.next; c; c = c->next)
    if (SameOperand(c, op)) return c;
  return nullptr;
}

// Takes a returned copy before drawing on the pool. A null result is not fatal for tracking: addr
// and cc then record nothing, which costs a later reload. mkbaseind cannot do without its copies
// and calls vvgnomem.
OPDESC* AllocOp(VGSEGHD* root) {
  OPDESC* c = root->opfree;
  if (c) {
    root->opfree = c->next;
    return c;
  }
  if (!root->oppool) return nullptr;
  return static_cast<OPDESC*>(xmalloc(root->oppool, sizeof(OPDESC), 0));
}

// The lock is a flag and not a count: however often a register was locked, one ulkr frees it.
// usecnt only adds up the locks and is never lowered here.
void Lock(VGSEGHD* root, int r) {
  REGDESC* rd = Reg(root, r);
  rd->usage = 1;
  ++root->usecnt[r];
}

// Drops the copies of a register's list that `drop` selects.
template <class F>
void DropIf(VGSEGHD* root, REGDESC* rd, F drop) {
  // Starting from the list head as predecessor lets the first copy be unlinked like the others.
  OPDESC* prev = &rd->ophead;
  OPDESC* c = prev->next;
  while (c) {
    OPDESC* n = c->next;
    if (drop(c)) {
      prev->next = n;
      frop(root, c);
    } else {
      prev = c;
    }
    c = n;
  }
  // Bit 0 of flags means that the list is not empty. selr relies on it to find a register without
  // tracked values.
  if (!rd->ophead.next) rd->flags &= ~1u;
}

// Fills the one shared slot root->immed, which the next call overwrites. That does no harm to
// tracking, because addr stores a copy made by newop.
void SetImmed(VGSEGHD* root, int64_t value) {
  OPDESC* t = &root->immed;
  memset(t, 0, sizeof *t);
  t->type = WG_INT;
  t->modifier = OPC_PRESENT | OPC_LIT | OPC_KNOWN;
  t->addrmode = AM_VALUE;
  t->lasticode = 0x7FFFFFFF;
  t->basereg = -1;
  t->offset = value;
  t->value.l = value;
}

bool Literal(const OPDESC* op) { return op->modifier & 0x200; }
bool CanBeMissing(const OPDESC* op) { return !(op->modifier & OPC_NOMIS); }
bool FixedString(const OPDESC* op) {
  return (op->modifier & OPC_FIXED) && !(op->modifier & OPC_DEREF) && op->addr;
}
// Reads the descriptor at generation time, so it may be called only after FixedString has
// confirmed that op has an address and is not reached through a pointer.
long FixedLen(const OPDESC* op) {
  WGSTRING d;
  memcpy(&d, op->addr, sizeof d);
  return d.maxlen;
}

// One criterion of prefer: 0 undecided, 1 keep, 2 swap.
int Decide(VGSEGHD* root, int crit, bool ina, bool inb) {
  const OPDESC* a = &root->opa;
  const OPDESC* b = &root->opb;
  bool fixed = (crit & 0x30) && FixedString(a) && FixedString(b);
  long la = fixed ? FixedLen(a) : 0, lb = fixed ? FixedLen(b) : 0;
  bool keep[8] = {ina && !inb,
                  inb && !ina,
                  Literal(a) && !Literal(b),
                  Literal(b) && !Literal(a),
                  fixed && lb >= la,
                  fixed && la >= lb,
                  CanBeMissing(a) && !CanBeMissing(b),
                  CanBeMissing(b) && !CanBeMissing(a)};
  bool swp[8] = {inb && !ina,
                 ina && !inb,
                 Literal(b) && !Literal(a),
                 Literal(a) && !Literal(b),
                 fixed && lb < la,
                 fixed && la < lb,
                 !CanBeMissing(a) && CanBeMissing(b),
                 !CanBeMissing(b) && CanBeMissing(a)};
  // All keep entries are tried before the first swap entry, so when two bits in one mask disagree
  // the present order wins.
  for (int i = 0; i < 8; ++i)
    if ((crit & (1 << i)) && keep[i]) return 1;
  for (int i = 0; i < 8; ++i)
    if ((crit & (1 << i)) && swp[i]) return 2;
  return 0;
}

// Turns an operand into ModRM, SIB and displacement, loading base and index into registers as
// needed. Those registers are still locked on return, so that nothing picked afterwards can
// overwrite them before the address is used.
int MakeAddr(VGSEGHD* root, OPDESC* op, int64_t extra, int* disp, int* sib) {
  int64_t d = op->offset + extra;
  if (op->addrmode == AM_ABS) {
    int b = lcnsrl(root, rl_int, d);
    *disp = 0;
    return vgmem(b, -1, 0, 0, sib);
  }
  if (op->addrmode != AM_BASED) BAD(root);
  if (!op->base && !op->index) BAD(root);
  // An index without a scale, or a scale without an index, is refused; mkbaseind builds its
  // results to fit this.
  if ((op->index != nullptr) != (op->scale != 0)) BAD(root);
  int b = -1, x = -1, f = 0;
  if (op->index) {
    switch (op->scale) {
      case 1: f = 0; break;
      case 2: f = 1; break;
      case 4: f = 2; break;
      case 8: f = 3; break;
      case 16:
        // The SIB byte scales by 8 at most, so for 16 the index is shifted by 4 in its own
        // register: index 3 becomes 48 and is then used with factor 0. A fresh register is taken
        // because the shift destroys the loaded value.
        x = selr(root, rl_int);
        load(root, x, op->index);
        emit_r_i(root, I_SHL, x, 4, IF_QWORD);
        rclr(root, x);  // the index shifted: no longer its value
        rclr(root, R_FLAGS);
        f = 0;
        break;
      default: BAD(root);
    }
    if (x < 0) x = ldrl(root, rl_int, op->index);
  }
  if (op->base) b = ldrl(root, rl_int, op->base);
  // A displacement field is 32 bits and signed, so a larger one goes into a register and takes
  // whichever of the index or base places is free.
  if (d < -2147483647LL || d > 2147483647LL) {
    int r = selr(root, rl_int);
    lcns(root, r, d);
    if (x < 0) {
      x = r;
      f = 0;
    } else if (b < 0) {
      b = r;
    } else {
      // Both places are taken: the base is added to the constant, not the constant to the base, so
      // the base register keeps its tracked value.
      emit_r_r(root, I_ADD, r, b, IF_QWORD);
      rclr(root, r);
      rclr(root, R_FLAGS);
      b = r;
    }
    d = 0;
  }
  if (b < 0) {
    // vgmem needs a base register. An unscaled index without displacement can simply serve as one;
    // otherwise the displacement becomes the base, so index*8 + 16 loads 16 into b and addresses
    // [b + x*8] with displacement 0.
    if (d == 0 && f == 0 && x >= 0) {
      b = x;
      x = -1;
    } else {
      b = lcnsrl(root, rl_int, d);
      d = 0;
    }
  }
  *disp = (int)d;
  return vgmem(b, x, f, d, sib);
}

}  // namespace

extern "C" {

const int* vgrlist(int type) {
  switch (type) {
    case WG_BYTE: return rl_byte;
    case WG_SHORT: return rl_short;
    case WG_DOUBLE: return rl_double;
    default: return rl_int;
  }
}

int vgwidth(int type) {
  switch (type) {
    case WG_BYTE: return 0;
    case WG_SHORT: return IF_WORD | IF_DWORD;
    case WG_INT: return IF_DWORD;
    default: return IF_QWORD;
  }
}

// Returns mod and r/m, with 0x100 added for a base of 8 or above; in the SIB value 0x100 marks
// such a base and 0x200 such an index. The displacement itself is not returned, only its size is
// chosen, so the caller must hand the same value to the emitter.
int vgmem(int base, int index, int factor, int64_t disp, int* sib) {
  int mod;
  // With mod 0 the low bits 5 mean a 32-bit displacement instead of a base, so RBP and R13 need an
  // explicit zero byte. R13 with displacement 0 gives 0x40 | 5 | 0x100 = 0x145.
  if (disp == 0 && (base & 7) != 5)
    mod = 0x00;
  else if (disp >= -128 && disp <= 127)
    mod = 0x40;
  else
    mod = 0x80;
  if (index < 0) {
    // Low bits 4 in r/m announce a SIB byte, so RSP and R12 can be a base only through one. Index
    // field 4 in 0x24 means no index.
    if ((base & 7) == 4) {
      *sib = 0x24 | (base >= 8 ? 0x100 : 0);
      return mod | 4;
    }
    *sib = 0;
    return mod | (base & 7) | (base >= 8 ? 0x100 : 0);
  }
  *sib = (factor << 6) | ((index & 7) << 3) | (base & 7) | (base >= 8 ? 0x100 : 0) |
         (index >= 8 ? 0x200 : 0);
  return mod | 4;
}

// Returns a locked register with an empty list. If each unlocked candidate tracks something, the
// first of them loses its copies; no code is emitted to save the value.
int selr(VGSEGHD* root, const int* rlist) {
  int pick = -1, unlocked = -1;
  // R15 holds the restart address in a stream with restart points.
  bool keep15 = root->flags & WG_RESTART;
  for (const int* p = rlist; *p >= 0; ++p) {
    REGDESC* rd = Reg(root, *p);
    if (rd->usage || (keep15 && *p == R_R15)) continue;
    if (!(rd->flags & 1)) {
      pick = *p;
      break;
    }
    if (unlocked < 0) unlocked = *p;
  }
  if (pick < 0) pick = unlocked;
  if (pick < 0) BAD(root);
  ForgetList(root, Reg(root, pick));
  Lock(root, pick);
  return pick;
}

// Locked registers are passed over, so a value held in one is loaded a second time elsewhere. A
// hit refreshes lasticode, which keeps the copy from being dropped by delold, and locks the
// register.
int fndr(VGSEGHD* root, const int* rlist, OPDESC* op) {
  for (const int* p = rlist; *p >= 0; ++p) {
    REGDESC* rd = Reg(root, *p);
    if (rd->usage) continue;
    OPDESC* c = Holds(rd, op);
    if (c) {
      c->lasticode = root->Icnt;
      Lock(root, *p);
      return *p;
    }
  }
  return -1;
}

// Like fndr for one given register. The returned copy still belongs to the register's list, so the
// caller must not free it.
OPDESC* schr(VGSEGHD* root, int reg, OPDESC* op) {
  REGDESC* rd = Reg(root, reg);
  if (rd->usage) return nullptr;
  OPDESC* c = Holds(rd, op);
  if (c) {
    c->lasticode = root->Icnt;
    Lock(root, reg);
  }
  return c;
}

int ldrl(VGSEGHD* root, const int* rlist, OPDESC* op) {
  int r = fndr(root, rlist, op);
  if (r >= 0) return r;
  return load(root, selr(root, rlist), op);
}

// Loads op into reg, which ends up locked and recorded as holding op. Together with ladr, MakeAddr
// and ldrl it recurses along the base and index operands until it reaches an absolute address or a
// constant.
int load(VGSEGHD* root, int reg, OPDESC* op) {
  CheckLoadable(root, reg);
  if (!(op->modifier & OPC_PRESENT)) BAD(root);
  switch (op->type) {
    case WG_INT:
    case WG_LONG:
    case WG_PTR:
    case WG_DOUBLE:
    case WG_LABEL:
    case WG_BYTE:
    case WG_SHORT:
      break;
    default:
      if (!(op->modifier & OPC_LITA)) BAD(root);
  }
  rclr(root, reg);
  Lock(root, reg);
  int s, m;
  if (vgisxmm(reg)) {
    int t;
    switch (op->addrmode) {
      case AM_ABS:
        // The address is tracked as a constant and only unlocked after use, so a later load from
        // the same address can find it again.
        t = lcnsrl(root, rl_int, op->offset);
        m = vgmem(t, -1, 0, 0, &s);
        emit_r_m(root, I_MOVSD, reg, m, s, 0, IF_M64);
        ulkr(root, t);
        break;
      case AM_BASED:
        t = selr(root, rl_int);
        ladr(root, t, op, 0);
        m = vgmem(t, -1, 0, 0, &s);
        emit_r_m(root, I_MOVSD, reg, m, s, 0, IF_M64);
        ulkr(root, t);
        break;
      case AM_VALUE:
        // There is no move of an immediate into an XMM register, so the bits of the double pass
        // through a general register.
        t = lcnsrl(root, rl_int, op->value.l);
        emit_r_r(root, I_MOVD, reg, t, IF_QWORD);  // MOVQ xmm, r64
        ulkr(root, t);
        break;
      default:
        BAD(root);
    }
  } else {
    int w = vgwidth(op->type);
    if ((op->modifier & OPC_LIT) && op->value.l == 0) {
      emit_r_r(root, I_XOR, reg, reg, IF_QWORD);
      // XOR changes the flags, unlike MOV, so a recorded compare result no longer holds.
      rclr(root, R_FLAGS);
    } else {
      switch (op->addrmode) {
        case AM_VALUE:
          emit_r_i(root, I_MOV, reg, op->value.l, w);
          break;
        case AM_ABS: {
          int t = lcnsrl(root, rl_int, op->offset);
          m = vgmem(t, -1, 0, 0, &s);
          emit_r_m(root, I_MOV, reg, m, s, 0, w);
          ulkr(root, t);
          break;
        }
        case AM_BASED:
          // reg itself carries the address and is then overwritten by the value, which saves a
          // second register for the final step.
          ladr(root, reg, op, 0);
          m = vgmem(reg, -1, 0, 0, &s);
          emit_r_m(root, I_MOV, reg, m, s, 0, w);
          rclr(root, reg);  // no longer the address
          break;
        default:
          BAD(root);
      }
    }
  }
  addr(root, reg, op);
  return reg;
}

int ladr(VGSEGHD* root, int reg, OPDESC* op, int64_t offset) {
  CheckGpr(root, reg);
  // Cleared and locked before the address is built, so that MakeAddr cannot choose reg for a base
  // or index.
  rclr(root, reg);
  Lock(root, reg);
  switch (op->addrmode) {
    case AM_ABS:
      lcns(root, reg, op->offset + offset);
      break;
    case AM_BASED:
      // With no index and a zero total offset the address is just the value of the base, so a load
      // replaces the LEA.
      if (op->offset + offset != 0 || op->index) {
        int disp, sib;
        int m = MakeAddr(root, op, offset, &disp, &sib);
        emit_r_m(root, I_LEA, reg, m, sib, disp, IF_QWORD);
      } else {
        load(root, reg, op->base);
      }
      break;
    default:
      BAD(root);
  }
  return reg;
}

int lcns(VGSEGHD* root, int reg, int64_t value) {
  CheckGpr(root, reg);
  rclr(root, reg);
  Lock(root, reg);
  if (value == 0) {
    emit_r_r(root, I_XOR, reg, reg, IF_QWORD);
    rclr(root, R_FLAGS);
  } else {
    emit_r_i(root, I_MOV, reg, value, IF_QWORD);
  }
  SetImmed(root, value);
  addr(root, reg, &root->immed);
  return reg;
}

int lcnsrl(VGSEGHD* root, const int* rlist, int64_t value) {
  SetImmed(root, value);
  int r = fndr(root, rlist, &root->immed);
  if (r >= 0) return r;
  return lcns(root, selr(root, rlist), value);
}

int makeaddr(VGSEGHD* root, OPDESC* op, int* disp, int* sib) {
  return MakeAddr(root, op, 0, disp, sib);
}

// Stores reg into the result operand opr and brings the tracking up to date. A general register
// must be locked by the caller, or selr below could pick it for the address and destroy the value.
void rslt(VGSEGHD* root, int reg) {
  OPDESC* r = &root->opr;
  if (!(r->modifier & OPC_PRESENT)) BAD(root);
  // -2 stands for no register to store: only the copies that the result's storage overlaps are
  // dropped.
  if (reg == -2) {
    delalias(root, r);
    return;
  }
  if (vgisgpr(reg) && reg != R_RSP && reg != R_RBP) {
    switch (r->type) {
      case WG_PTR:
      case WG_LONG:
      case WG_LABEL:
      case WG_DOUBLE:
      case WG_INT:
      case WG_BYTE:
      case WG_SHORT:
        break;
      default:
        BAD(root);
    }
  } else if (vgisxmm(reg)) {
    if (r->type != WG_DOUBLE) BAD(root);
  } else {
    BAD(root);
  }
  int t = ladr(root, selr(root, rl_int), r, 0);
  int s;
  int m = vgmem(t, -1, 0, 0, &s);
  if (vgisxmm(reg))
    emit_m_r(root, I_MOVSD, m, s, 0, reg, IF_M64);
  else
    emit_m_r(root, I_MOV, m, s, 0, reg, vgwidth(r->type));
  ulkr(root, t);
  // A store through a pointer may hit any tracked storage, so everything is forgotten, reg
  // included.
  if (r->modifier & OPC_DEREF) {
    rclrall(root);
  } else {
    // The order matters: the new copy describes the very storage that delalias clears, so
    // recording it first would lose it again.
    delalias(root, r);
    addr(root, reg, r);
  }
}

void rclr(VGSEGHD* root, int reg) { ForgetList(root, Reg(root, reg)); }

void rlclr(VGSEGHD* root, const int* rlist) {
  for (const int* p = rlist; *p >= 0; ++p) rclr(root, *p);
}

// The locks stay as they are; only the knowledge of contents goes, that of the flags included.
void rclrall(VGSEGHD* root) {
  for (int r = 0; r < VG_NREGS; ++r) ForgetList(root, &root->regs[r]);
}

// Records that the flags now reflect op under cond. Since ForgetList does not reset cond, the
// field means something only while the flags entry has a copy in its list.
void cc(VGSEGHD* root, OPDESC* op, int cond) {
  switch (op->type) {
    case WG_PTR:
    case WG_INT:
    case WG_DOUBLE:
    case WG_LONG:
    case WG_BYTE:
    case WG_SHORT:
      break;
    default:
      BAD(root);
  }
  REGDESC* f = &root->regs[R_FLAGS];
  ForgetList(root, f);
  if (op->addrmode != AM_BASED && !root->dont_track_regs) {
    OPDESC* c = newop(root, op);
    if (c) {
      c->lasticode = root->Icnt;
      f->ophead.next = c;
      f->flags |= 1;
    }
  }
  f->cond = cond;
}

void rclr_scratch(VGSEGHD* root) {
  // The general registers that a System V call may overwrite; RBX and R12 to R15 survive a call
  // and keep their copies.
  static const int scratch[] = {R_RAX, R_RCX, R_RDX, R_RSI, R_RDI, R_R8, R_R9, R_R10, R_R11, -1};
  rlclr(root, scratch);
  for (int r = 32; r < 48; ++r) rclr(root, r);
  rclr(root, R_FLAGS);
}

void lckr(VGSEGHD* root, int reg) { Lock(root, reg); }

void ulkr(VGSEGHD* root, int reg) { Reg(root, reg)->usage = 0; }

// Unlocks R10 to R15 and XMM8 to XMM11 without dropping what they track.
void ulkscratchargs(VGSEGHD* root) {
  for (int r = R_R10; r <= R_R15; ++r) root->regs[r].usage = 0;
  for (int r = 40; r <= 43; ++r) root->regs[r].usage = 0;
}

// Adds to the list and does not replace it, since one register can hold several operands: after a
// is loaded and stored into b, it holds both. If the contents changed, the caller must clear the
// old copies first.
void addr(VGSEGHD* root, int reg, OPDESC* op) {
  REGDESC* rd = Reg(root, reg);
  if (reg == R_RSP || reg == R_RBP) BAD(root);
  if (root->dont_track_regs) return;
  OPDESC* c = newop(root, op);
  if (!c) return;
  c->lasticode = root->Icnt;
  c->next = rd->ophead.next;
  rd->ophead.next = c;
  rd->flags |= 1;
}

// Drops the copies that a store into op may have made stale. Unless op has a known absolute
// address and a type other than WG_AREA, that means every copy in every register.
void delalias(VGSEGHD* root, OPDESC* op) {
  switch (op->type) {
    case WG_PTR:
    case WG_INT:
    case WG_CHAR:
    case WG_CHARV:
    case WG_DOUBLE:
    case WG_LABEL:
    case WG_AREA:
    case WG_LONG:
    case WG_BYTE:
    case WG_SHORT:
      break;
    default:
      BAD(root);
  }
  if (op->modifier & 0x200) BAD(root);
  if (op->type == WG_AREA || op->addrmode != AM_ABS) {
    rclrall(root);
    return;
  }
  int64_t lo = op->offset, hi = lo + SizeOf(op->type);
  for (int r = 0; r < VG_NREGS; ++r) {
    DropIf(root, &root->regs[r], [&](OPDESC* c) {
      // The address of a based copy is known only at run time, so it might overlap; constants are
      // not in memory and stay.
      if (c->addrmode == AM_BASED) return true;
      if (c->addrmode != AM_ABS) return false;
      long sz = SizeOf(c->type);
      if (sz == 0) return true;  // extent unknown
      // Half-open ranges: a store of 8 bytes at 0x1000 drops an int at 0x1004 but keeps one at
      // 0x1008.
      return c->offset < hi && lo < c->offset + sz;
    });
  }
}

void delold(VGSEGHD* root, int icode) {
  // Age is counted from the last use, because fndr and schr renew lasticode on a hit.
  for (int r = 0; r < VG_NREGS; ++r)
    DropIf(root, &root->regs[r], [&](OPDESC* c) { return c->lasticode < icode; });
}

// Copies op with its whole tree of base and index operands, so the copy does not depend on the
// original staying unchanged.
OPDESC* newop(VGSEGHD* root, OPDESC* op) {
  OPDESC* c = AllocOp(root);
  if (!c) return nullptr;
  *c = *op;
  c->next = nullptr;
  // Cleared before the recursion, so that frop after a failure frees only the parts already copied
  // and not the operands of the original.
  c->base = c->index = nullptr;
  c->alctag = VG_ALCTAG;
  if (op->base && !(c->base = newop(root, op->base))) {
    frop(root, c);
    return nullptr;
  }
  if (op->index && !(c->index = newop(root, op->index))) {
    frop(root, c);
    return nullptr;
  }
  return c;
}

void frop(VGSEGHD* root, OPDESC* op) {
  // Only copies made by newop carry the tag, so other operands are ignored. Clearing it below
  // makes a second release of the same copy harmless.
  if (!op || op->alctag != VG_ALCTAG) return;
  frop(root, op->base);
  frop(root, op->index);
  op->alctag = 0;
  op->next = root->opfree;
  root->opfree = op;
}

// Compares base and index trees down to their ends; types are not compared, and scales count only
// where there is an index.
int eqop(OPDESC* op1, OPDESC* op2) {
  if (!op1 || !op2) return op1 == op2;
  if (op1->addrmode != op2->addrmode || op1->offset != op2->offset) return 0;
  if (op1->scale != op2->scale && (op1->index || op2->index)) return 0;
  return eqop(op1->base, op2->base) && eqop(op1->index, op2->index);
}

// Tries the three criteria in turn until one decides, and returns 1 only if opa and opb were
// exchanged.
int prefer(VGSEGHD* root, int primary, int secondary, int tertiary) {
  bool ina = false, inb = false;
  if ((primary | secondary | tertiary) & 3) {
    int ra = fndr(root, rl_all, &root->opa);
    if (ra >= 0) {
      ina = true;
      // fndr was used only to ask, so its lock is undone at once. Otherwise the search for opb
      // would miss a register that holds both operands.
      ulkr(root, ra);
    }
    int rb = fndr(root, rl_all, &root->opb);
    if (rb >= 0) {
      inb = true;
      ulkr(root, rb);
    }
  }
  const int crits[3] = {primary, secondary, tertiary};
  for (int crit : crits) {
    int d = Decide(root, crit, ina, inb);
    if (d == 1) return 0;
    if (d == 2) {
      swap(root);
      return 1;
    }
  }
  return 0;
}

void swap(VGSEGHD* root) {
  OPDESC t = root->opa;
  root->opa = root->opb;
  root->opb = t;
}

// Folds constant parts into the displacement: base 0x1000 and index 3 with scale 8 give the
// absolute address 0x1018, while a variable base with that index gives the base plus 24.
OPDESC* mkbaseind(VGSEGHD* root, int type, OPDESC* base, OPDESC* index, int scale,
                  OPDESC* result) {
  if (!base || !index || !result) BAD(root);
  for (OPDESC* in : {base, index})
    if (!(in->modifier & OPC_PRESENT) && (in->addrmode != 0 || in->offset != 0)) BAD(root);
  bool bm = (base->modifier & OPC_PRESENT) && base->addrmode != AM_VALUE;
  bool xm = (index->modifier & OPC_PRESENT) && index->addrmode != AM_VALUE;
  int64_t disp = 0;
  OPDESC* rb = nullptr;
  OPDESC* rx = nullptr;
  int rs = 0;
  if (bm) {
    if (!(rb = newop(root, base))) vvgnomem(root);
  } else {
    disp += base->offset;
  }
  if (xm) {
    OPDESC* c = newop(root, index);
    if (!c) vvgnomem(root);
    // An unscaled index with a constant base takes the base place, and the scale stays 0 as
    // MakeAddr demands.
    if (!bm && scale == 1) {
      rb = c;
    } else {
      rx = c;
      rs = scale;
    }
  } else {
    disp += (int64_t)scale * index->offset;
  }
  // base and index are not read from here on, so result may be the same object as either of them.
  memset(result, 0, sizeof *result);
  result->type = (uint16_t)type;
  result->modifier = OPC_PRESENT;
  result->basereg = -1;
  result->offset = disp;
  if (!bm && !xm) {
    result->addrmode = AM_ABS;
    result->addr = reinterpret_cast<char*>(disp);
  } else {
    result->addrmode = AM_BASED;
    result->base = rb;
    result->index = rx;
    result->scale = rs;
  }
  return result;
}

OPDESC* mkabslong(VGSEGHD* root, int64_t address, OPDESC* result) {
  (void)root;
  memset(result, 0, sizeof *result);
  result->type = WG_AREA;
  result->modifier = OPC_PRESENT;
  result->addrmode = AM_ABS;
  result->offset = address;
  result->addr = reinterpret_cast<char*>(address);
  result->basereg = -1;
  return result;
}

int32_t hggtmem(VGSEGHD* root) {
  // Releases what an earlier generation left, so the pool pointers in root must be null or valid
  // even at the first call.
  hgrlsmem(root);
  root->codegen_pool = xmpoolc(kGenPool, kGenPool, XM_MARKREL);
  root->oppool = xmpoolc(kOpPool, kOpPool, XM_MARKREL);
  root->parmpool = xmpoolc(kParmPool, kParmPool, XM_MARKREL);
  if (!root->codegen_pool || !root->oppool || !root->parmpool) {
    // If one pool cannot be had, the others are given back, so the caller never sees a partial
    // set.
    hgrlsmem(root);
    return WG_RC_NOMEM;
  }
  root->fblk = root->lblk = nullptr;
  root->cbn = 0;
  memset(&root->cblk, 0, sizeof root->cblk);
  root->rel_type = 0;
  root->labels = nullptr;
  return 0;
}

void hgcginit(VGSEGHD* root) {
  root->fp_max = 2147483647.0;
  root->fp_min = -2147483648.0;
  memset(root->usecnt, 0, sizeof root->usecnt);
}

void hgrlsmem(VGSEGHD* root) {
  // The copies in the registers' lists and the pending arguments live in
  // the pools that go now.
  for (int r = 0; r < VG_NREGS; ++r) {
    // The heads are just cut, not freed one by one, and the locks are not reset.
    root->regs[r].ophead.next = nullptr;
    root->regs[r].flags = 0;
  }
  // codegen_pool can be the same pool as vgpool, which must outlive this call.
  if (root->codegen_pool && root->codegen_pool != root->vgpool) xmpoold(root->codegen_pool);
  xmpoold(root->oppool);
  xmpoold(root->parmpool);
  root->codegen_pool = root->oppool = root->parmpool = nullptr;
  // The free list runs through pool memory, so AllocOp would hand out released storage if it were
  // kept.
  root->opfree = nullptr;
  root->parmfree = nullptr;
  root->parms = nullptr;
  root->labels = nullptr;
  root->blk_offs = nullptr;
  root->fblk = root->lblk = nullptr;
}

}  // extern "C"
