// The frame of a generated routine: its fixed blocks (common exit, resume
// block, missing-value exit, entry sequence), the opcodes that move through
// the frame (TERM_, RESET_, LINK_, RET_) and the calls out of generated code
// (FUNC_ with its PARM_ arguments, run-time routines on strings), per the
// System V AMD64 calling convention.
//
// The outgoing stack-argument area (`stack_size`) is rounded up to 16
// bytes, so that RSP is a multiple of 16 at every call out whatever the
// number of stack arguments.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "hs.h"
#include "vg.h"
#include "vggen.h"
#include "vginst.h"
#include "vgreg.h"
#include "wgint.h"
#include "xm.h"
#include "yp.h"

#define BAD(root) vvgassert((root), __LINE__)

namespace {

// Raw instructions of the fixed blocks: nothing is tracked there.
inline void MovImm(VGSEGHD* root, int reg, const void* value) {
  emit_r_i(root, I_MOV, reg, (RANGE) reinterpret_cast<intptr_t>(value), IF_QWORD);
}

// MOV RAX, address of the field; MOV [RAX], reg.
void StoreField(VGSEGHD* root, void* field, int reg) {
  MovImm(root, R_RAX, field);
  emit_m_r(root, I_MOV, 0x00, 0, 0, reg, IF_QWORD);
}

// MOV RSP, [address of the field], through a tracked constant.
void LoadRsp(VGSEGHD* root, void* field) {
  int t = lcnsrl(root, rl_int, (int64_t) reinterpret_cast<intptr_t>(field));
  int s;
  int m = vgmem(t, -1, 0, 0, &s);
  emit_r_m(root, I_MOV, R_RSP, m, s, 0, IF_QWORD);
  ulkr(root, t);
}

bool Present(const OPDESC* op) { return op->modifier & OPC_PRESENT; }

// Byte and 16-bit arguments are widened to 32 bits (bytes unsigned, shorts
// signed), as C callers do.
void Widen(VGSEGHD* root, int reg, int type) {
  if (type == WG_BYTE)
    emit_r_r(root, I_MOVZX, reg, reg, 0);
  else if (type == WG_SHORT)
    emit_r_r(root, I_MOVSX, reg, reg, IF_DWORD);
}

WG_PARM_LIST* NewParm(VGSEGHD* root) {
  WG_PARM_LIST* n = root->parmfree;
  if (n) {
    root->parmfree = n->next;
    return n;
  }
  return root->parmpool ? static_cast<WG_PARM_LIST*>(xmalloc(root->parmpool, sizeof *n, 0)) : nullptr;
}

void FreeParm(VGSEGHD* root, WG_PARM_LIST* n) {
  frop(root, n->op);
  n->op = nullptr;
  n->next = root->parmfree;
  root->parmfree = n;
}

bool IsAddressArg(int type) { return type == WG_CHAR || type == WG_CHARV || type == WG_AREA; }

// A char operand whose descriptor is known when the code is generated.
bool FixedDirect(const OPDESC* op) {
  return (op->modifier & OPC_FIXED) && !(op->modifier & OPC_DEREF) && op->addrmode == AM_ABS &&
         op->addr;
}

// The current length of a char operand into lenreg, its data pointer into
// datareg.
void StrArgs(VGSEGHD* root, OPDESC* op, int lenreg, int datareg) {
  if (FixedDirect(op)) {
    WGSTRING d;
    memcpy(&d, op->addr, sizeof d);
    lcns(root, lenreg, d.curlen);
    lcns(root, datareg, (int64_t) reinterpret_cast<intptr_t>(d.data));
    return;
  }
  ladr(root, R_RAX, op, 0);
  rclr(root, lenreg);
  rclr(root, datareg);
  emit_r_r(root, I_XOR, lenreg, lenreg, IF_QWORD);
  emit_r_m(root, I_MOVSX, lenreg, 0x40, 0, 2, IF_DWORD);  // MOVSX ECX, word [RAX+2]
  emit_r_m(root, I_MOV, datareg, 0x40, 0, 8, IF_QWORD);   // MOV RDX, [RAX+8]
  rclr(root, R_FLAGS);
}

void CallOut(VGSEGHD* root, void* routine) {
  int t = lcnsrl(root, rl_int, (int64_t) reinterpret_cast<intptr_t>(routine));
  emit_r(root, I_CALL, t, IF_DWORD);
  emit_r_r(root, I_MOVSXD, R_RAX, R_RAX, IF_QWORD);
  rclrall(root);
}

}  // namespace

extern "C" {

int32_t vvgprolog(VGSEGHD* root) {
  int32_t rc = hggtmem(root);
  if (rc) return rc;
  root->stack_size = 0;
  root->diss = wgoption(WGO_LISTING) ? 3 : 0;
  root->blk_miscont = 0;
  root->blk_miss = 0;
  if (root->diss) xpslog("vvgprolog: code stream header at 0x%p", (void*)root);

  // Block 0: the common exit.
  prel(root, REL_FRAMESIZE);
  emit_r_i(root, I_ADD, R_RSP, 8, IF_QWORD);
  static const int saved[] = {R_RBX, R_R12, R_R13, R_R14, R_R15, R_RBP};
  for (int r : saved) emit_r(root, I_POP, r, IF_QWORD);
  emit_none(root, I_RET, 0);
  cpyb(root);

  // The resume block: the substitute result into XMM0, then on at the
  // restart point in R15.
  if (root->flags & WG_RESTART) {
    root->blk_miscont = root->cbn;
    MovImm(root, R_RAX, &root->except_result);
    emit_r_m(root, I_MOVSD, R_XMM0, 0x00, 0, 0, IF_M64);
    MovImm(root, R_RAX, &root->fault_addr);
    emit_m_i(root, I_MOV, 0x00, 0, 0, 0, IF_QWORD);
    emit_r(root, I_JMP, R_R15, IF_DWORD);
    cpyb(root);
  }

  // The missing-value exit: the callback decides.
  if (root->flags & (WG_RESTART | WG_MISSEXIT)) {
    root->blk_miss = root->cbn;
    MovImm(root, R_R9, root->except_usrp);
    emit_r_r(root, I_XOR, R_R8, R_R8, IF_QWORD);
    MovImm(root, R_RCX, &root->except_lbl);
    emit_r_r(root, I_XOR, R_RDX, R_RDX, IF_QWORD);
    MovImm(root, R_RSI, &root->except_result);
    emit_r_i(root, I_MOV, R_RDI, 5, IF_QWORD);
    MovImm(root, R_RAX, reinterpret_cast<void*>(root->except_func));
    emit_r(root, I_CALL, R_RAX, IF_DWORD);
    emit_r_r(root, I_TEST, R_RAX, R_RAX, IF_DWORD);
    bout(root, TRG_JCC, 6, I_JCC, 15)->block = 0;  // JG: return the answer
    bout(root, TRG_JCC, 6, I_JCC, 4)->block = root->blk_miscont;  // JE: resume (or return 0)
    emit_r_i(root, I_CMP, R_RAX, -1, IF_DWORD);
    TRG* stop = bout(root, TRG_JCC, 6, I_JCC, 4);
    MovImm(root, R_RAX, &root->except_lbl);
    emit_r_m(root, I_MOV, R_RAX, 0x00, 0, 0, IF_QWORD);
    // Elsewhere in the routine no operation can be restarted.
    if (root->flags & WG_RESTART) emit_r_i(root, I_MOV, R_R15, 0, IF_DWORD);
    emit_r(root, I_JMP, R_RAX, IF_DWORD);
    cpyb(root);
    stop->block = root->cbn;
    MovImm(root, R_R10, reinterpret_cast<void*>(hgdelmiss));
    emit_r(root, I_CALL, R_R10, IF_DWORD);
    cpyb(root);
  }

  // The entry sequence; the body follows it.
  root->real_entry = root->cbn;
  emit_r(root, I_PUSH, R_RBP, IF_QWORD);
  emit_r_r(root, I_MOV, R_RBP, R_RSP, IF_QWORD);
  static const int pushed[] = {R_R15, R_R14, R_R13, R_R12, R_RBX};
  for (int r : pushed) emit_r(root, I_PUSH, r, IF_QWORD);
  prel(root, REL_FRAMESIZE);
  emit_r_i(root, I_SUB, R_RSP, 8, IF_QWORD);
  StoreField(root, &root->sp_restore, R_RSP);
  StoreField(root, &root->basereg, R_RBP);
  StoreField(root, &root->sp_reset, R_RSP);
  MovImm(root, R_RCX, root);
  // No operation to restart yet (the fault handler reads R15).
  if (root->flags & WG_RESTART) emit_r_i(root, I_MOV, R_R15, 0, IF_DWORD);
  return 0;
}

void vvgterm(VGSEGHD* root, PINST*) {
  OPDESC* a = &root->opa;
  OPDESC* r = &root->opr;
  TRG* skip = nullptr;
  if (Present(a)) {
    if (a->type != WG_INT) BAD(root);
    if (a->modifier & 0x200) {
      if ((int32_t)a->value.l == 0) return;  // never happens
    } else {
      testz(root, a, 1);
      skip = bout(root, TRG_JCC, 6, I_JCC, 4);  // over the rest when a is false
    }
  }
  if (!Present(r) || r->type != WG_INT) BAD(root);
  if (root->flags & WG_TERMSP) LoadRsp(root, &root->sp_reset);
  load(root, R_RAX, r);
  bout(root, TRG_JMP, 5, I_JMP, 0)->block = 0;
  if (skip) {
    skip->block = root->cbn;
    rclrall(root);  // what the exit path loaded is not there when a was false
  }
}

void vvgreset(VGSEGHD* root, PINST*) {
  OPDESC* a = &root->opa;
  OPDESC* r = &root->opr;
  if (!Present(a) || !(a->modifier & OPC_LIT) || a->value.l != 1) BAD(root);
  if (!Present(r) || r->type != WG_LABEL) BAD(root);
  LoadRsp(root, &root->sp_reset);
  // Every LINK_ level is gone: the innermost level is the entry's again.
  int t = lcnsrl(root, rl_int, (int64_t) reinterpret_cast<intptr_t>(&root->sp_restore));
  int s;
  int m = vgmem(t, -1, 0, 0, &s);
  emit_m_r(root, I_MOV, m, s, 0, R_RSP, IF_QWORD);
  ulkr(root, t);
  brlab(root, I_JMP, 0, r);
}

void vvglink(VGSEGHD* root, PINST*) {
  OPDESC* r = &root->opr;
  if (!Present(r)) BAD(root);
  rclr(root, R_RAX);
  lckr(root, R_RAX);
  TRG* ret = bout(root, TRG_LEA, 7, I_LEA, R_RAX);  // LEA RAX, [return point]
  emit_r(root, I_PUSH, R_RAX, IF_QWORD);
  prel(root, REL_FRAMESIZE);
  emit_r_i(root, I_SUB, R_RSP, 8, IF_QWORD);
  StoreField(root, &root->sp_restore, R_RSP);
  brlab(root, I_JMP, 0, r);
  cpyb(root);
  ret->block = root->cbn;
  StoreField(root, &root->sp_restore, R_RSP);
  rclrall(root);
}

void vvgret(VGSEGHD* root, PINST*) {
  prel(root, REL_FRAMESIZE);
  emit_r_i(root, I_ADD, R_RSP, 8, IF_QWORD);
  emit_none(root, I_RET, 0);
}

void vvgparm(VGSEGHD* root, PINST* pinst) {
  OPDESC* r = &root->opr;
  if (!Present(r)) BAD(root);
  WG_PARM_LIST* n = NewParm(root);
  if (!n) BAD(root);
  n->op = newop(root, r);
  if (!n->op) {
    n->next = root->parmfree;
    root->parmfree = n;
    BAD(root);
  }
  n->modifier = pinst->modifier;
  n->next = nullptr;
  WG_PARM_LIST** tail = &root->parms;
  while (*tail) tail = &(*tail)->next;
  *tail = n;
}

void vvgpushem(VGSEGHD* root) {
  // The stack arguments: the seventh integer and on, the ninth double and on.
  long ni = 0, nd = 0, nstack = 0;
  for (WG_PARM_LIST* n = root->parms; n; n = n->next) {
    if (n->op->type == WG_DOUBLE) {
      if (++nd > 8) ++nstack;
    } else if (++ni > 6) {
      ++nstack;
    }
  }
  long need = (8 * nstack + 15) & ~15L;
  if (need > root->stack_size) root->stack_size = need;

  int j = 0, k = 0, s = 0;
  while (WG_PARM_LIST* n = root->parms) {
    root->parms = n->next;
    OPDESC* op = n->op;
    int type = op->type;
    bool nodesc = n->modifier & WGNODESC;
    if (type != WG_DOUBLE) {
      int reg;
      bool direct = j < 6;
      if (IsAddressArg(type) && !nodesc) {
        reg = ladr(root, direct ? parm_regs[j] : selr(root, rl_int), op, 0);
      } else if (IsAddressArg(type)) {
        // The data pointer of the descriptor.
        reg = direct ? parm_regs[j] : selr(root, rl_int);
        rclr(root, reg);
        lckr(root, reg);
        int t = ladr(root, selr(root, rl_int), op, 8);
        int sib;
        int m = vgmem(t, -1, 0, 0, &sib);
        emit_r_m(root, I_MOV, reg, m, sib, 0, IF_QWORD);
        ulkr(root, t);
      } else {
        reg = direct ? load(root, parm_regs[j], op) : ldrl(root, vgrlist(type), op);
        Widen(root, reg, type);
      }
      if (direct) {
        ++j;
      } else {
        int sib;
        int m = vgmem(R_RSP, -1, 0, 8 * s, &sib);
        emit_m_r(root, I_MOV, m, sib, 8 * s, reg, IF_QWORD);
        ++s;
      }
    } else if (k < 8) {
      load(root, R_XMM0 + k, op);
      ++k;
    } else {
      int reg = ldrl(root, rl_double, op);
      int sib;
      int m = vgmem(R_RSP, -1, 0, 8 * s, &sib);
      emit_m_r(root, I_MOVSD, m, sib, 8 * s, reg, IF_M64);
      ++s;
    }
    FreeParm(root, n);
    ulkscratchargs(root);
  }
  lcns(root, R_RAX, k);  // the XMM registers used, for routines with variable arguments
}

void vvgfunc(VGSEGHD* root, PINST*) {
  OPDESC* a = &root->opa;
  OPDESC* r = &root->opr;
  if (!Present(a)) BAD(root);
  // Where the call is, for faults inside the called routine.
  int t1 = selr(root, rl_int);
  emit_r_m(root, I_LEA, t1, 0x05, 0, 0, IF_QWORD);  // LEA t1, [RIP+0]
  int t2 = lcnsrl(root, rl_int, (int64_t) reinterpret_cast<intptr_t>(&root->fault_addr));
  int s;
  int m = vgmem(t2, -1, 0, 0, &s);
  emit_m_r(root, I_MOV, m, s, 0, t1, IF_QWORD);
  ulkr(root, t1);
  ulkr(root, t2);

  vvgpushem(root);
  int c = ldrl(root, rl_int, a);
  emit_r(root, I_CALL, c, IF_DWORD);
  if (Present(r) && r->type == WG_INT) emit_r_r(root, I_MOVSXD, R_RAX, R_RAX, IF_QWORD);
  rclrall(root);
  if (Present(r)) rslt(root, r->type == WG_DOUBLE ? R_XMM0 : R_RAX);
}

void call_str(VGSEGHD* root, void* routine, OPDESC* op1, OPDESC* op2) {
  for (int r : {R_RCX, R_RDX, R_RSI, R_RDI}) lckr(root, r);
  StrArgs(root, op2, R_RCX, R_RDX);
  StrArgs(root, op1, R_RSI, R_RDI);
  CallOut(root, routine);
}

void call_strdesc2(VGSEGHD* root, void* routine, OPDESC* op1, OPDESC* op2) {
  ladr(root, R_RSI, op2, 0);
  ladr(root, R_RDI, op1, 0);
  CallOut(root, routine);
}

void call_strdesc3(VGSEGHD* root, void* routine, OPDESC* op1, OPDESC* op2, OPDESC* op3) {
  ladr(root, R_RDX, op3, 0);
  ladr(root, R_RSI, op2, 0);
  ladr(root, R_RDI, op1, 0);
  CallOut(root, routine);
}

void wgstop(VGSEGHD* codeparm, int rc) {
  codeparm->goto_lbl = nullptr;
  vghstop(codeparm, rc);
}

void hgdelmiss(void) {
  VGSEGHD* cp = vvggetcp();
  if (!cp) hsabort(WG_RC_MISSING);  // the routine was called directly
  wgstop(cp, WG_RC_MISSING);
}

}  // extern "C"
