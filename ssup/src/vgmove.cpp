// Moves, strings and record operations: MOV_, CAT_, PAD_, SMEAR_ and the
// operations that take their areas from the two IPARM_ instructions before
// them (MOVEGEN_, CMPGEN_, TRANS_), with the string primitives they share
// with the string compares: fixed-length moves, fills and compares either
// unrolled or with the string instructions, variable-length moves, and the
// loading of string descriptors.
//
// Work too irregular to expand inline calls a run-time routine (vvgrt.h)
// through a register holding its address; every such call ends with the
// caller-saved registers and the flags forgotten.
//
// Everything here runs under the code generator's lock during generation;
// inconsistencies end generation through vvgassert.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "hs.h"
#include "vg.h"
#include "vggen.h"
#include "vginst.h"
#include "vgreg.h"
#include "vvgrt.h"
#include "vzmp.h"
#include "wg.h"
#include "ztrans.h"

#define BAD(root) vvgassert((root), __LINE__)

namespace {

// The x86 condition codes for equal and not equal, in the form bout takes for a conditional jump.
constexpr int kCondE = 4;
constexpr int kCondNE = 5;
// Four ASCII blanks, so the low byte, word or dword of the same constant can fill a piece of that
// width.
constexpr int64_t kBlanks = 0x20202020;

bool Present(const OPDESC* op) { return op->modifier & OPC_PRESENT; }

// The operand is a constant at generation time, so its value can shape the generated code instead
// of being loaded by it.
bool Known(const OPDESC* op) { return Present(op) && op->addrmode == AM_VALUE; }

// A char operand whose descriptor is known when the code is generated.
bool FixedDirect(const OPDESC* op) {
  return (op->modifier & OPC_FIXED) && !(op->modifier & OPC_DEREF) && op->addrmode == AM_ABS &&
         op->addr;
}

// Reads the descriptor while code is being generated, so it may be used only where FixedDirect
// holds. The lengths and data pointer it returns become constants in the generated code.
WGSTRING Descriptor(const OPDESC* op) {
  WGSTRING d;
  memcpy(&d, op->addr, sizeof d);
  return d;
}

// The area k bytes further on.
OPDESC Shifted(VGSEGHD* root, const OPDESC* op, int64_t k) {
  // A shallow copy: base and index still belong to the original operand and must not be given back
  // through the copy.
  OPDESC o = *op;
  if (o.addrmode == AM_ABS) {
    o.offset += k;
    // For an absolute operand the address is rebuilt from the offset, so the two stay in step.
    o.addr = reinterpret_cast<char*>(o.offset);
  } else if (o.addrmode == AM_BASED) {
    o.offset += k;
  } else {
    BAD(root);
  }
  return o;
}

bool IsString(int inst) {
  return inst == I_CMPS || inst == I_SCAS || inst == I_MOVS || inst == I_STOS || inst == I_LODS;
}
bool IsCompare(int inst) { return inst == I_CMPS || inst == I_SCAS; }
bool UsesRax(int inst) { return inst == I_STOS || inst == I_SCAS || inst == I_LODS; }

// The REP form of a string instruction.
int RepOf(VGSEGHD* root, int inst) {
  switch (inst) {
    case I_CMPS: return I_REPE_CMPS;
    case I_SCAS: return I_REPE_SCAS;
    case I_MOVS: return I_REP_MOVS;
    case I_STOS: return I_REP_STOS;
    case I_LODS: return I_REP_LODS;
    default: BAD(root);
  }
}

// The operand-size flags for a piece of 4, 2 or 1 bytes. A word needs both flags, and a byte is
// the form without flags.
int WidthFlags(int bytes) { return bytes == 4 ? IF_DWORD : bytes == 2 ? IF_WORD | IF_DWORD : 0; }

// Branches to the end of a compare: all of them go to the block that
// starts after the sequence.
struct EndBranches {
  TRG* list = nullptr;
  // The target block does not exist yet, so the branch is chained through its link field until
  // Close fills it in.
  void Add(VGSEGHD* root, int cond) {
    TRG* t = bout(root, TRG_JCC, 6, I_JCC, cond);
    t->link = list;
    list = t;
  }
  void Close(VGSEGHD* root) {
    // Starts a new block even when no branch was added, so code that follows a closed sequence
    // begins at a block boundary.
    cpyb(root);
    for (TRG* t = list; t;) {
      TRG* n = t->link;
      t->link = nullptr;
      t->block = root->cbn;
      t = n;
    }
    list = nullptr;
  }
};

// A call of a run-time routine through a register holding its address.
void CallRoutine(VGSEGHD* root, const void* routine, int reg) {
  if (reg < 0) {
    reg = lcnsrl(root, rl_int, (int64_t) reinterpret_cast<intptr_t>(routine));
  } else {
    lckr(root, reg);
    lcns(root, reg, (int64_t) reinterpret_cast<intptr_t>(routine));
  }
  emit_r(root, I_CALL, reg, IF_DWORD);
  ulkr(root, reg);
}

// The value of an operand into a given (locked) register: constants as
// constants, others loaded.
void Value(VGSEGHD* root, int reg, OPDESC* op) {
  lckr(root, reg);
  if (Known(op))
    lcns(root, reg, op->value.l);
  else if (op->modifier & OPC_LITA)
    lcns(root, reg, op->offset);
  else
    load(root, reg, op);
}

// The single string instructions for n bytes (RDI, RSI, RCX loaded);
// compares branch to the end between them.
void Singles(VGSEGHD* root, int inst, long n, bool bytewise, EndBranches* end) {
  bool cmp = IsCompare(inst);
  while (n > 0) {
    int k;
    if (bytewise || n == 1)
      k = 1;
    else if (cmp)
      k = n == 1 ? 1 : n <= 3 ? 2 : 4;
    else
      k = n > 3 ? 4 : n >= 2 ? 2 : 1;
    emit_none(root, inst, WidthFlags(k));
    n -= k;
    // No branch follows the last compare, because its flags simply fall through to the end of the
    // sequence.
    if (cmp && n > 0) end->Add(root, kCondNE);
  }
}

}  // namespace

extern "C" {

// Gives the x86 mod value for a displacement: 0 for none, 1 for a signed byte, 2 for 32 bits. So
// 127 gives 1 and 128 gives 2.
int dmod(VGSEGHD*, int64_t offset) {
  if (offset == 0) return 0;
  return offset >= -128 && offset <= 127 ? 1 : 2;
}

// Expects RDI, and RSI for moves and compares, to be loaded already. Value should have four equal
// bytes, since tails and byte forms use only its low part. With STR_BYTE a compare ends on the
// first differing byte, so its flags give the order as well as equality; a little-endian dword
// compare gives only equality.
void rep_str(VGSEGHD* root, int inst, long n, int64_t value, int flags) {
  if (n < 0 || !IsString(inst)) BAD(root);
  bool bytewise = flags & STR_BYTE;
  bool cmp = IsCompare(inst);
  // The bytewise path for 16 bytes or more works by rechecking a dword that differed, which makes
  // sense only for compares.
  if (bytewise && !cmp && n >= 16) BAD(root);
  // For these lengths a compare is one REPE over bytes, where dwords, a word and a byte with
  // branches between them would take three or more instructions: 11 would split into 4, 4, 2 and
  // 1.
  bool repeb = !bytewise && cmp && (n == 7 || (n >= 9 && n <= 11));
  if (UsesRax(inst)) {
    rclr(root, R_RAX);
    lckr(root, R_RAX);
    // Only AL is read in these cases, so a byte move is enough. A bytewise scan of 16 bytes or
    // more also compares dwords and needs the whole of EAX.
    if (n == 1 || (bytewise && n < 16) || (repeb && inst == I_SCAS)) {
      emit_r_i(root, I_MOV, R_RAX, value & 0xFF, 0);
    } else if (n == 2 && value != 0) {
      emit_r_i(root, I_MOV, R_RAX, value & 0xFFFF, IF_WORD | IF_DWORD);
    } else {
      lcns(root, R_RAX, value);
    }
  }
  EndBranches end;
  bool rcx = false;
  if (!bytewise) {
    if (repeb) {
      lckr(root, R_RCX);
      lcns(root, R_RCX, n);
      rcx = true;
      emit_none(root, RepOf(root, inst), 0);
    } else {
      if (n >= 12) {
        lckr(root, R_RCX);
        lcns(root, R_RCX, n / 4);
        rcx = true;
        emit_none(root, RepOf(root, inst), IF_DWORD);
        // The remainder of 0 to 3 bytes is done by Singles. For 14 bytes that is three dwords and
        // one word.
        n %= 4;
        // A difference among the dwords must skip the tail, whose compare would otherwise
        // overwrite the flags.
        if (cmp && n > 0) end.Add(root, kCondNE);
      }
      Singles(root, inst, n, false, &end);
    }
  } else if (n >= 16) {
    long rest = n % 4;
    lckr(root, R_RCX);
    lcns(root, R_RCX, n / 4);
    rcx = true;
    emit_none(root, RepOf(root, inst), IF_DWORD);
    if (rest == 0) {
      // With no remainder, equal dwords mean equal strings, and the flags already say so.
      end.Add(root, kCondE);
    }
    // When all dwords were equal, only the remainder is left: RCX is 0 here and the pointers
    // already stand at the tail, so the back-up steps are jumped over.
    TRG* torest = rest ? bout(root, TRG_JCC, 6, I_JCC, kCondE) : nullptr;
    // Back up to the dword that differed and compare it byte by byte.
    emit_r_i(root, I_SUB, R_RDI, 4, IF_QWORD);
    if (inst == I_CMPS) emit_r_i(root, I_SUB, R_RSI, 4, IF_QWORD);
    // RCX counts the dwords after the one that differed; adding 1 takes that one in again, and the
    // shift turns dwords into bytes. For 18 bytes with a difference in the second dword, RCX goes
    // 2, 3, 12, and with the remainder of 2 becomes 14, the bytes from that dword to the end.
    emit_r(root, I_INC, R_RCX, IF_QWORD);
    emit_r_i(root, I_SHL, R_RCX, 2, IF_QWORD);
    if (torest) {
      cpyb(root);
      torest->block = root->cbn;
      // Both paths meet here, so this adds the tail either to 0 or to the bytes being rechecked.
      // The REPE that follows then sets the final flags.
      emit_r_i(root, I_ADD, R_RCX, rest, IF_QWORD);
    }
    emit_none(root, RepOf(root, inst), 0);
  } else if (cmp && n > 2) {
    lckr(root, R_RCX);
    lcns(root, R_RCX, n);
    rcx = true;
    emit_none(root, RepOf(root, inst), 0);
  } else {
    Singles(root, inst, n, true, &end);
  }
  end.Close(root);
  if (rcx) {
    rclr(root, R_RCX);
    ulkr(root, R_RCX);
  }
  if (UsesRax(inst)) {
    rclr(root, R_RAX);
    ulkr(root, R_RAX);
  }
  // The string instructions advanced the pointers, so nothing recorded for these registers holds
  // any longer.
  rclr(root, R_RSI);
  rclr(root, R_RDI);
  if (cmp) rclr(root, R_FLAGS);
}

// The count is a run-time value in RCX. It is split into count / 4 dwords and count % 4 bytes: 11
// gives two dwords and three bytes. RCX and RDI, and RSI for moves and compares, must be loaded
// and locked by the caller, who also releases them.
void rep_strv(VGSEGHD* root, int inst, int64_t value) {
  if (!IsString(inst)) BAD(root);
  if (!root->regs[R_RCX].usage || !root->regs[R_RDI].usage) BAD(root);
  if ((inst == I_MOVS || inst == I_CMPS) && !root->regs[R_RSI].usage) BAD(root);
  bool cmp = IsCompare(inst);
  if (UsesRax(inst)) {
    lckr(root, R_RAX);
    lcns(root, R_RAX, value);
  }
  // The count is copied before the shift because the remainder is needed after the first REP has
  // used up RCX.
  int c = selr(root, rl_int);
  emit_r_r(root, I_MOV, c, R_RCX, IF_QWORD);
  emit_r_i(root, I_AND, c, 3, IF_QWORD);
  // For a compare this must be the last instruction before the REP that changes flags. With a
  // count below 4 the shift leaves 0 and sets the zero flag; a REPE with RCX 0 keeps the flags, so
  // the branch below is not taken.
  emit_r_i(root, I_SHR, R_RCX, 2, IF_QWORD);
  emit_none(root, RepOf(root, inst), IF_DWORD);
  EndBranches end;
  if (cmp) end.Add(root, kCondNE);
  // A move leaves the flags alone, so when no bytes remain the second REPE does nothing and the
  // result of the dword compare stands.
  emit_r_r(root, I_MOV, R_RCX, c, IF_QWORD);
  emit_none(root, RepOf(root, inst), 0);
  end.Close(root);
  rclr(root, c);
  ulkr(root, c);
  if (UsesRax(inst)) {
    rclr(root, R_RAX);
    ulkr(root, R_RAX);
  }
  rclr(root, R_FLAGS);
  rclr(root, R_RCX);
  rclr(root, R_RSI);
  rclr(root, R_RDI);
}

// Moves, fills or compares n bytes at known operands, either with ordinary instructions or through
// rep_str. For moves and compares both operands are required; for fills and scans value takes the
// place of from. Without STR_UNROLL or STR_REP the length decides: up to 6 bytes or exactly 8 are
// unrolled, but bytewise only up to 2.
int str_con(VGSEGHD* root, int inst, OPDESC* from, OPDESC* to, long n, int64_t value, int flags) {
  if (n < 0 || !IsString(inst) || inst == I_LODS) BAD(root);
  if (!to || ((inst == I_MOVS || inst == I_CMPS) && !from)) BAD(root);
  bool bytewise = flags & STR_BYTE;
  bool unrolled;
  if (flags & STR_UNROLL)
    unrolled = true;
  else if (flags & STR_REP)
    unrolled = false;
  else
    unrolled = bytewise ? n < 3 : (n != 7 && n <= 8);
  bool cmp = IsCompare(inst);
  bool two = inst == I_MOVS || inst == I_CMPS;

  if (unrolled) {
    int t = -1, f = -1;
    if (two) {
      t = selr(root, rl_byte);
      f = ladr(root, selr(root, rl_int), from, 0);
    }
    int d = ladr(root, selr(root, rl_int), to, 0);
    EndBranches end;
    long o = 0;
    while (o < n) {
      long left = n - o;
      // Takes the widest piece that still fits: 7 bytes give pieces at offsets 0, 4 and 6.
      int k = bytewise || left == 1 ? 1 : left >= 4 ? 4 : 2;
      int w = WidthFlags(k);
      int s, m;
      if (two) {
        m = vgmem(f, -1, 0, o, &s);
        emit_r_m(root, I_MOV, t, m, s, (int)o, w);
        m = vgmem(d, -1, 0, o, &s);
        if (inst == I_MOVS)
          emit_m_r(root, I_MOV, m, s, (int)o, t, w);
        else
          emit_m_r(root, I_CMP, m, s, (int)o, t, w);
      } else {
        // The immediate is cut to the piece's width and sign-extended from there; blanks become
        // 0x2020 for a word and 0x20 for a byte.
        int64_t imm = k == 4 ? (int64_t)(int32_t)(uint32_t)value
                             : k == 2 ? (int64_t)(int16_t)(uint16_t)value : (int64_t)(int8_t)(uint8_t)value;
        m = vgmem(d, -1, 0, o, &s);
        emit_m_i(root, inst == I_STOS ? I_MOV : I_CMP, m, s, (int)o, imm, w);
      }
      o += k;
      if (cmp && o < n) end.Add(root, kCondNE);
    }
    end.Close(root);
    if (t >= 0) {
      rclr(root, t);
      ulkr(root, t);
    }
    if (f >= 0) ulkr(root, f);
    ulkr(root, d);
    if (cmp) {
      rclr(root, R_FLAGS);
      // 1 tells the caller that the flags compare the target with the source or value. CMPS and
      // SCAS subtract the other way round and return 0, so tests for less or greater must be
      // swapped according to this result.
      return 1;
    }
    return 0;
  }

  lckr(root, R_RDI);
  // STR_CONT means the pointers are already in place, usually left there by a preceding string
  // instruction, so they are not loaded again.
  if (!(flags & STR_CONT)) {
    ladr(root, R_RDI, to, 0);
    // The address is forgotten at once because the string instruction will move the register past
    // it.
    rclr(root, R_RDI);
  }
  if (two) {
    lckr(root, R_RSI);
    if (!(flags & STR_CONT)) {
      ladr(root, R_RSI, from, 0);
      rclr(root, R_RSI);
    }
  }
  rep_str(root, inst, n, value, flags);
  if (two)
    ulkr(root, R_RSI);
  else
    ulkr(root, R_RDI);
  return 0;
}

// Leaves the data pointer of a in RSI and that of b in RDI. Both stay locked so the string code
// can follow, until term_str releases them.
void init_str(VGSEGHD* root, OPDESC* a, OPDESC* b) {
  lckr(root, R_RSI);
  lckr(root, R_RDI);
  struct {
    OPDESC* op;
    int reg;
  } both[] = {{a, R_RSI}, {b, R_RDI}};
  for (auto& x : both) {
    if (FixedDirect(x.op)) {
      lcns(root, x.reg, (int64_t) reinterpret_cast<intptr_t>(Descriptor(x.op).data));
    } else {
      // The descriptor's address is loaded first, then the same register is overwritten with the
      // data pointer found 8 bytes into the descriptor.
      ladr(root, x.reg, x.op, 0);
      int s;
      int m = vgmem(x.reg, -1, 0, 8, &s);
      emit_r_m(root, I_MOV, x.reg, m, s, 8, IF_QWORD);
      // The register no longer holds the descriptor's address, so that record must go.
      rclr(root, x.reg);
    }
  }
}

void term_str(VGSEGHD* root) {
  ulkr(root, R_RSI);
  ulkr(root, R_RDI);
}

// Leaves in reg the length to compare, or a code when a string is empty: 0 for both, -3 for a
// alone, -1 for b alone. Lengths 5 and 3 give 3; 0 and 4 give -3. The register stays locked for
// the caller.
void min_str(VGSEGHD* root, int reg, OPDESC* a, int offset_a, OPDESC* b, int offset_b) {
  // The current lengths, sign-extended; constants when known now.
  int la = -1, lb = -1;
  int64_t ka = 0, kb = 0;
  bool fa = FixedDirect(a), fb = FixedDirect(b);
  if (fa) ka = Descriptor(a).curlen;
  if (fb) kb = Descriptor(b).curlen;
  if (fa && fb) {
    // With both descriptors known, the whole decision is made now and only a constant is loaded.
    int64_t v = ka == 0 && kb == 0 ? 0 : ka == 0 ? -3 : kb == 0 ? -1 : ka < kb ? ka : kb;
    lckr(root, reg);
    lcns(root, reg, v);
    return;
  }
  struct {
    OPDESC* op;
    int off;
    bool fixed;
    int64_t k;
    int* out;
  } both[] = {{a, offset_a, fa, ka, &la}, {b, offset_b, fb, kb, &lb}};
  lckr(root, reg);
  rclr(root, reg);
  for (auto& x : both) {
    int r = selr(root, rl_int);
    if (x.fixed) {
      lcns(root, r, x.k);
    } else {
      // The register for the descriptor's address is needed only until the length is read, so it
      // is released right away.
      int p = ladr(root, selr(root, rl_int), x.op, 0);
      int s;
      int m = vgmem(p, -1, 0, x.off, &s);
      emit_r_m(root, I_MOVSX, r, m, s, x.off, IF_QWORD);
      ulkr(root, p);
    }
    rclr(root, r);
    *x.out = r;
  }
  // reg = min(la, lb); then the empty cases.
  emit_r_r(root, I_MOV, reg, la, IF_QWORD);
  emit_r_r(root, I_CMP, la, lb, IF_QWORD);
  TRG* keep = bout(root, TRG_JCC, 6, I_JCC, 0xE);  // JLE: la is the smaller
  emit_r_r(root, I_MOV, reg, lb, IF_QWORD);
  cpyb(root);
  keep->block = root->cbn;
  EndBranches end;
  emit_r_r(root, I_TEST, la, la, IF_QWORD);
  // The two lengths are tested apart from the minimum, because a minimum of 0 does not tell which
  // string was empty.
  TRG* anotempty = bout(root, TRG_JCC, 6, I_JCC, kCondNE);
  // a empty: 0 when b is empty too, else -3.
  emit_r_r(root, I_TEST, lb, lb, IF_QWORD);
  end.Add(root, kCondE);  // reg is 0 already
  emit_r_i(root, I_MOV, reg, -3, IF_QWORD);
  TRG* done = bout(root, TRG_JMP, 5, I_JMP, 0);
  // Add makes only conditional branches, so this jump is linked into the list by hand for Close to
  // resolve.
  done->link = end.list;
  end.list = done;
  cpyb(root);
  anotempty->block = root->cbn;
  emit_r_r(root, I_TEST, lb, lb, IF_QWORD);
  // Neither string is empty here, so the minimum already in reg is the answer.
  end.Add(root, kCondNE);
  emit_r_i(root, I_MOV, reg, -1, IF_QWORD);
  end.Close(root);
  ulkr(root, la);
  ulkr(root, lb);
  rclr(root, R_FLAGS);
}

void mov_var(VGSEGHD* root, OPDESC* from, OPDESC* to, OPDESC* length) {
  // All three are locked before any is loaded, so that loading one operand does not take a
  // register meant for another; rep_strv insists on these locks too.
  for (int r : {R_RCX, R_RSI, R_RDI}) lckr(root, r);
  ladr(root, R_RSI, from, 0);
  ladr(root, R_RDI, to, 0);
  Value(root, R_RCX, length);
  rep_strv(root, I_MOVS, 0);
  for (int r : {R_RCX, R_RSI, R_RDI}) ulkr(root, r);
}

// ------------------------------------------------------------------ MOV_

void vvgmove(VGSEGHD* root, PINST* pinst) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  OPDESC* r = &root->opr;
  if (!Present(a) || !Present(r)) BAD(root);
  switch (pinst->type) {
    case WG_PTR:
    case WG_INT:
    case WG_DOUBLE:
    case WG_LABEL:
    case WG_LONG:
    case WG_BYTE:
    case WG_SHORT: {
      // Notes whether the flags already describe the source value, since the target will then have
      // the same value after the move. The lock that comes with a successful search is dropped at
      // once.
      bool flags = schr(root, R_FLAGS, a) != nullptr;
      if (flags) ulkr(root, R_FLAGS);
      int reg = ldrl(root, vgrlist(a->type), a);
      rslt(root, reg);
      // The search is repeated because the load or store may have changed the flags. If they still
      // describe the source, the target is added to the operands known for them, and a later test
      // of it can do without a compare. If newop gives nothing, only that saving is lost.
      if (flags && r->addrmode != AM_BASED && schr(root, R_FLAGS, a)) {
        OPDESC* c = newop(root, r);
        if (c) {
          c->lasticode = root->Icnt;
          c->next = root->regs[R_FLAGS].ophead.next;
          root->regs[R_FLAGS].ophead.next = c;
        }
        ulkr(root, R_FLAGS);
      }
      ulkr(root, reg);
      return;
    }
    case WG_CHAR: {
      if (FixedDirect(a) && FixedDirect(r)) {
        WGSTRING da = Descriptor(a), dr = Descriptor(r);
        // A negative maximum length counts as 0, so such a source gives only blanks and such a
        // target receives nothing.
        long la = da.maxlen < 0 ? 0 : da.maxlen, lr = dr.maxlen < 0 ? 0 : dr.maxlen;
        long m = la < lr ? la : lr, d = lr - m;
        // The mode follows the whole target length, so the move and the blank fill after it use
        // the same method and the fill can continue from RDI. A source of 5 and a target of 12
        // give a move of 5 and a fill of 7.
        int mode = (lr == 7 || lr > 8) ? STR_REP : STR_UNROLL;
        OPDESC from, to;
        mkabslong(root, (int64_t) reinterpret_cast<intptr_t>(da.data), &from);
        mkabslong(root, (int64_t) reinterpret_cast<intptr_t>(dr.data), &to);
        if (m > 0) {
          str_con(root, I_MOVS, &from, &to, m, 0, mode);
          if (d > 0) {
            OPDESC rest = Shifted(root, &to, m);
            str_con(root, I_STOS, nullptr, &rest, d, kBlanks, mode == STR_REP ? mode | STR_CONT : mode);
          }
        } else if (d > 0) {
          str_con(root, I_STOS, nullptr, &to, d, kBlanks, mode);
        }
      } else if (r->modifier & OPC_VARY) {
        // The source descriptor goes to RDI as the first argument and the target descriptor to RSI
        // as the second.
        for (int x : {R_RSI, R_RDI}) lckr(root, x);
        ladr(root, R_RSI, r, 0);
        ladr(root, R_RDI, a, 0);
        CallRoutine(root, reinterpret_cast<const void*>(vvgmvchar), -1);
        emit_r_r(root, I_MOVSXD, R_RAX, R_RAX, IF_QWORD);
        rclrall(root);
      } else {
        call_str(root, reinterpret_cast<void*>(vzMP), a, r);
      }
      break;
    }
    default:
      // For the remaining types b gives the number of bytes: a constant is expanded inline,
      // anything else is loaded into RCX by mov_var.
      if (Known(b))
        str_con(root, I_MOVS, a, r, (long)b->value.l, 0, STR_REP);
      else if (Present(b))
        mov_var(root, a, r, b);
      else
        BAD(root);
      break;
  }
  rslt(root, -2);
}

// The routine depends on the target: one for fixed-length results and one for the others. Each
// receives the descriptors of both sources and the target.
void vvgcat(VGSEGHD* root, PINST*) {
  OPDESC* a = &root->opa;
  OPDESC* b = &root->opb;
  OPDESC* r = &root->opr;
  if (!Present(a) || !Present(b) || !Present(r)) BAD(root);
  void* fn = (r->modifier & OPC_FIXED) ? reinterpret_cast<void*>(vvgcatf) : reinterpret_cast<void*>(vvgcatv);
  call_strdesc3(root, fn, a, b, r);
  rslt(root, -2);
}

void vvgpad(VGSEGHD* root, PINST*) {
  OPDESC* r = &root->opr;
  if (!Present(r)) BAD(root);
  lckr(root, R_RDI);
  ladr(root, R_RDI, r, 0);
  CallRoutine(root, reinterpret_cast<const void*>(vvgpadb), -1);
  emit_r_r(root, I_MOVSXD, R_RAX, R_RAX, IF_QWORD);
  rclrall(root);
  rslt(root, -2);
}

// Fills a whole segment, whose number must be a constant, with missing values when it is numeric
// and with blanks otherwise. Address and length are taken from the segment table now and built
// into the code.
void vvgsmear(VGSEGHD* root, PINST*) {
  OPDESC* r = &root->opr;
  if (!Known(r) || r->type != WG_INT) BAD(root);
  int64_t seg = r->value.l;
  if (seg < 0 || seg >= root->numsegments) BAD(root);
  const VGSEG* sg = &root->segments[seg];
  long len = sg->length;
  // An empty segment needs no code, and no register has been locked yet.
  if (len == 0) return;
  lckr(root, R_RDI);
  lcns(root, R_RDI, (int64_t) reinterpret_cast<intptr_t>(sg->address));
  if (sg->type != WG_V_NUM) {
    if (len % 4) BAD(root);
    rep_str(root, I_STOS, len, kBlanks, 0);
  } else {
    if (len % 8) BAD(root);
    lckr(root, R_RSI);
    // 44 "." values, 352 bytes.
    const int64_t dots = (int64_t) reinterpret_cast<intptr_t>(&missing_tbl.value[0]);
    constexpr long kChunk = 352;
    if (len <= kChunk) {
      lcns(root, R_RSI, dots);
      rep_str(root, I_MOVS, len, 0, 0);
    } else {
      lckr(root, R_RCX);
      // The loop does the odd part first and then whole chunks, counting one extra for the odd
      // part. For 1000 bytes the count is 3, and the passes move 296, 352 and 352 bytes.
      int c = lcnsrl(root, rl_int, len / kChunk + 1);
      // The odd part is counted in dwords, the unit of the REP MOVS below.
      long first = (len % kChunk) / 4;
      TRG* tonext = nullptr;
      if (first)
        lcns(root, R_RCX, first);
      else
        tonext = bout(root, TRG_JMP, 5, I_JMP, 0);
      cpyb(root);
      int loop = root->cbn;
      // Each pass starts again at the head of the table because MOVS has advanced RSI. RDI is left
      // alone and runs on through the segment.
      emit_r_i(root, I_MOV, R_RSI, dots, IF_QWORD);
      emit_none(root, I_REP_MOVS, IF_DWORD);
      cpyb(root);
      // With no odd part the code enters here, so the decrement removes the extra count before
      // anything is moved: 704 bytes start with 3 and make two passes.
      if (tonext) tonext->block = root->cbn;
      emit_r_i(root, I_MOV, R_RCX, kChunk / 4, IF_QWORD);
      emit_r(root, I_DEC, c, IF_QWORD);
      bout(root, TRG_JCC, 6, I_JCC, kCondNE)->block = loop;
      rclr(root, c);
      ulkr(root, c);
      ulkr(root, R_RCX);
    }
    ulkr(root, R_RSI);
  }
  ulkr(root, R_RDI);
  // The segment's values changed under whatever the registers hold.
  rclrall(root);
}

// ------------------------------------------------------------ IPARM_ areas

namespace {

// The source and target of an area operation, built by GetAreas from the two IPARM_ entries. The
// base and index copies inside them must go back through FreeAreas.
struct Areas {
  OPDESC src, dst;
  bool lsk, ldk;  // the lengths are known now
  long ls, ld;
};

static void GetAreas(VGSEGHD* root, int type, Areas* ar) {
  // The first entry describes the source and the second the target; each must have an address in a
  // and a length in r.
  if (root->ipcount != 2) BAD(root);
  IPDESC* s = &root->iparms[0];
  IPDESC* d = &root->iparms[1];
  if (!Present(&s->a) || !Present(&d->a) || !Present(&s->r) || !Present(&d->r)) BAD(root);
  mkbaseind(root, type, &s->a, &s->b, 1, &ar->src);
  mkbaseind(root, type, &d->a, &d->b, 1, &ar->dst);
  ar->lsk = Known(&s->r);
  ar->ldk = Known(&d->r);
  // An unknown length is held as -1, which cannot be mistaken for a constant because negative
  // constants are refused below.
  ar->ls = ar->lsk ? (long)s->r.value.l : -1;
  ar->ld = ar->ldk ? (long)d->r.value.l : -1;
  if ((ar->lsk && ar->ls < 0) || (ar->ldk && ar->ld < 0)) BAD(root);
}

// (source address, source length, target address, target length) into
// RDI, RSI, RDX, RCX, each locked as it is loaded.
static void AreaArgs(VGSEGHD* root, Areas* ar) {
  IPDESC* s = &root->iparms[0];
  IPDESC* d = &root->iparms[1];
  lckr(root, R_RDI);
  ladr(root, R_RDI, &ar->src, 0);
  // No lock is needed before this call, since Value locks the register itself.
  Value(root, R_RSI, &s->r);
  lckr(root, R_RDX);
  ladr(root, R_RDX, &ar->dst, 0);
  Value(root, R_RCX, &d->r);
}

// Gives back the operand copies of the two areas.
static void FreeAreas(VGSEGHD* root, Areas* ar) {
  for (OPDESC* o : {&ar->src, &ar->dst}) {
    frop(root, o->base);
    frop(root, o->index);
    // The pointers are cleared so that the areas cannot refer to operands already given back.
    o->base = o->index = nullptr;
  }
}

static void CallAndForget(VGSEGHD* root, const void* routine) {
  // R10 carries the routine's address because it is not an argument register, so the four loaded
  // arguments survive until the call.
  CallRoutine(root, routine, R_R10);
  rclr_scratch(root);
  for (int x : {R_RCX, R_RDX, R_RSI, R_RDI}) ulkr(root, x);
}

}  // namespace

void vvgmovegen(VGSEGHD* root, PINST* pinst) {
  int type = pinst->type;
  uint64_t mod = pinst->modifier;
  Areas ar;
  GetAreas(root, type, &ar);
  bool desc = mod & WGBLITA;
  // Inline code needs both lengths now and a plain copy; everything else goes to a routine that
  // gets the addresses and lengths as arguments.
  if (!ar.lsk || !ar.ldk || (mod & (WGCOLL | WGUPDAT | WGDECOLL | WGBLITA))) {
    bool upd = mod & WGUPDAT;
    const void* update = ar.lsk && ar.ldk && ar.ls == ar.ld ? reinterpret_cast<const void*>(vvgeqchup)
                                                            : reinterpret_cast<const void*>(vvgnechup);
    const void* fn;
    if (type == WG_DOUBLE) {
      // For doubles the order of these tests is the precedence: WGCOLL before WGDECOLL, and
      // WGUPDAT counts only when neither is set.
      if (mod & WGCOLL)
        fn = desc ? reinterpret_cast<const void*>(vvgmvcolldesc) : reinterpret_cast<const void*>(vvgmvcoll);
      else if (mod & WGDECOLL)
        fn = desc ? reinterpret_cast<const void*>(vvgmvdecolldesc) : reinterpret_cast<const void*>(vvgmvdecoll);
      else
        fn = upd ? reinterpret_cast<const void*>(vvgxtoyup) : reinterpret_cast<const void*>(vvgmvdbl);
    } else if (upd) {
      fn = update;
    } else if (type == WG_AREA && desc) {
      fn = reinterpret_cast<const void*>(vvgmvcollarea);
    } else {
      fn = reinterpret_cast<const void*>(vvgmvch);
    }
    AreaArgs(root, &ar);
    CallAndForget(root, fn);
  } else {
    long d = ar.ld - ar.ls;
    long m = ar.ls < ar.ld ? ar.ls : ar.ld;
    int mode = (ar.ld == 7 || ar.ld > 8) ? STR_REP : STR_UNROLL;
    if (type != WG_DOUBLE) {
      if (m > 0) {
        str_con(root, I_MOVS, &ar.src, &ar.dst, m, 0, mode);
        if (d > 0) {
          OPDESC rest = Shifted(root, &ar.dst, m);
          str_con(root, I_STOS, nullptr, &rest, d, kBlanks, mode == STR_REP ? mode | STR_CONT : mode);
        }
      } else if (d > 0) {
        str_con(root, I_STOS, nullptr, &ar.dst, d, kBlanks, mode);
      }
    } else {
      // Shortened doubles keep 3 to 8 bytes, and any other constant length is an inconsistency.
      if (ar.ls < 3 || ar.ls > 8 || ar.ld < 3 || ar.ld > 8) BAD(root);
      if (d < 0) {
        // On a little-endian machine the sign, exponent and leading mantissa bits are in the last
        // bytes, so shortening drops bytes from the front. From 8 to 3 bytes, the copy starts 5
        // bytes into the source.
        OPDESC from = Shifted(root, &ar.src, -d);
        str_con(root, I_MOVS, &from, &ar.dst, m, 0, mode);
      } else if (d > 0) {
        // Lengthening puts zeros in the low-order bytes first and the value behind them: from 3 to
        // 8 bytes, 5 zero bytes are followed by the 3 source bytes.
        OPDESC rest = Shifted(root, &ar.dst, d);
        if (mode == STR_REP) {
          str_con(root, I_STOS, nullptr, &ar.dst, d, 0, mode);
          // The fill has left RDI just behind the zeros, where the value belongs. STR_CONT skips
          // loading both pointers, so RSI has to be loaded here by hand.
          lckr(root, R_RDI);
          lckr(root, R_RSI);
          ladr(root, R_RSI, &ar.src, 0);
          rclr(root, R_RSI);
          str_con(root, I_MOVS, &ar.src, &rest, m, 0, mode | STR_CONT);
          ulkr(root, R_RDI);
        } else {
          str_con(root, I_STOS, nullptr, &ar.dst, d, 0, mode);
          str_con(root, I_MOVS, &ar.src, &rest, m, 0, mode);
        }
      } else {
        str_con(root, I_MOVS, &ar.src, &ar.dst, m, 0, mode);
      }
    }
  }
  FreeAreas(root, &ar);
  delold(root, root->Icnt);
}

void vvgcmpgen(VGSEGHD* root, PINST* pinst) {
  OPDESC* r = &root->opr;
  Areas ar;
  GetAreas(root, pinst->type, &ar);
  const void* fn;
  // Equal constant lengths need no padding rule, so memcmp does the work; the other cases pass
  // both lengths to vvgcgunk.
  if (ar.lsk && ar.ldk && ar.ls == ar.ld) {
    lckr(root, R_RDI);
    ladr(root, R_RDI, &ar.src, 0);
    lckr(root, R_RSI);
    ladr(root, R_RSI, &ar.dst, 0);
    lckr(root, R_RDX);
    lcns(root, R_RDX, ar.ls);
    fn = reinterpret_cast<const void*>(memcmp);
  } else {
    AreaArgs(root, &ar);
    fn = reinterpret_cast<const void*>(vvgcgunk);
  }
  // RAX is locked before the call so that it stays reserved for the result until rslt has taken
  // it.
  lckr(root, R_RAX);
  CallAndForget(root, fn);
  // Both routines deliver an int, which is sign-extended so that a negative result stays negative
  // in 64 bits.
  emit_r_r(root, I_MOVSXD, R_RAX, R_RAX, IF_QWORD);
  if (Present(r)) rslt(root, R_RAX);
  ulkr(root, R_RAX);
  rclr(root, R_FLAGS);
  FreeAreas(root, &ar);
}

// Converts data between representations through a routine chosen now. Each IPARM_ entry gives a
// pointer, a constant set of representation flags and a length, and the flags of both sides pick
// the routine.
void vvgtrans(VGSEGHD* root, PINST* pinst) {
  OPDESC* r = &root->opr;
  if (root->ipcount != 2) BAD(root);
  IPDESC* s = &root->iparms[0];
  IPDESC* d = &root->iparms[1];
  for (IPDESC* ip : {s, d}) {
    if (!Present(&ip->a) || ip->a.type != WG_PTR) BAD(root);
    if (!Present(&ip->r) || ip->r.type != WG_LONG) BAD(root);
    if (!Known(&ip->b)) BAD(root);
  }
  int type = pinst->type;
  if (type != WG_DOUBLE && type != WG_INT && type != WG_AREA) BAD(root);
  int64_t rs = s->b.value.l, rd = d->b.value.l;
  const void* fn = nullptr;
  if (type == WG_DOUBLE) {
    bool sn = rs & VG_REP_NATIVE, dn = rd & VG_REP_NATIVE;
    // Exactly one side must be native; a conversion between two foreign forms, or none at all, is
    // not generated.
    if (sn == dn) BAD(root);
    if (sn) {
      // The first matching flag wins, and a representation with none of these three flags goes to
      // the last routine.
      fn = (rd & VG_REP_IBMCHAR) ? reinterpret_cast<const void*>(vvgctdbl)
           : (rd & VG_REP_IBM)   ? reinterpret_cast<const void*>(vvgcidbl)
           : (rd & VG_REP_VAX)   ? reinterpret_cast<const void*>(vvgcvdbl)
                                 : reinterpret_cast<const void*>(vvgcedbl);
    } else {
      fn = (rs & VG_REP_IBMCHAR) ? reinterpret_cast<const void*>(vvgrtdbl)
           : (rs & VG_REP_IBM)   ? reinterpret_cast<const void*>(vvgridbl)
           : (rs & VG_REP_VAX)   ? reinterpret_cast<const void*>(vvgrvdbl)
                                 : reinterpret_cast<const void*>(vvgredbl);
    }
  } else if (type == WG_INT) {
    bool sn = rs & VG_REP_NATIVE, dn = rd & VG_REP_NATIVE;
    if (sn == dn) BAD(root);
    bool u = pinst->modifier & WGUNSIGNED;
    if ((rs & VG_REP_NATIVE) || (rs & VG_REP_LITTLE)) {
      // A native source with a target that is not little-endian takes vvgsrtint. Little-endian
      // data uses vvgbsint in both directions, and other foreign sources use vvgsctint.
      if ((rs & VG_REP_NATIVE) && !(rd & VG_REP_LITTLE))
        fn = u ? reinterpret_cast<const void*>(vvgsrtinu) : reinterpret_cast<const void*>(vvgsrtint);
      else
        fn = u ? reinterpret_cast<const void*>(vvgbsinu) : reinterpret_cast<const void*>(vvgbsint);
    } else {
      fn = u ? reinterpret_cast<const void*>(vvgsctinu) : reinterpret_cast<const void*>(vvgsctint);
    }
  } else {
    fn = reinterpret_cast<const void*>(vvgtxxlt);
  }
  // The argument registers and RAX are all reserved before the first load, because the operands
  // are loaded one after another and must not disturb each other.
  for (int x : {R_RAX, R_RDI, R_RSI, R_RDX, R_RCX, R_R8}) lckr(root, x);
  if (type == WG_DOUBLE) {
    // The fifth argument for doubles is the flag set of whichever side is marked IEEE, the source
    // being tested first, or 0 when neither is.
    int64_t code = (rs & VG_REP_IEEE) ? rs : (rd & VG_REP_IEEE) ? rd : 0;
    lcns(root, R_R8, code);
  } else if (type == WG_AREA) {
    // For areas the fifth argument is the optional first operand, with 0 passed when it is absent.
    if (Present(&root->opa))
      Value(root, R_R8, &root->opa);
    else
      lcns(root, R_R8, 0);
  }
  Value(root, R_RCX, &d->r);
  Value(root, R_RDX, &d->a);
  Value(root, R_RSI, &s->r);
  Value(root, R_RDI, &s->a);
  CallRoutine(root, fn, R_R10);
  rclr_scratch(root);
  for (int x : {R_RDI, R_RSI, R_RDX, R_RCX, R_R8}) ulkr(root, x);
  if (Present(r)) {
    // Whatever was recorded for RAX is forgotten before the routine's return value is stored from
    // it.
    rclr(root, R_RAX);
    rslt(root, R_RAX);
  }
  ulkr(root, R_RAX);
  delold(root, root->Icnt);
}

}  // extern "C"
